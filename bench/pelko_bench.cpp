// How fast Pelko turns the pictures KZX files really hold into bitmaps, next
// to libpng and libspng decoding the same pictures from PNG, and to LZ4 and
// memcpy moving as many bytes.
//
// The pictures are those of the test corpus, made as users make them: the
// palette pictures as they are, grey and RGB ones reduced to a palette by
// tessel's own colour reduction (libimagequant, default settings and
// dithering), separately for each encoding, as `tessel encode --encoding`
// does. Each becomes a KZX file with EncodeKzx, an 8-bit palette PNG as
// `tessel convert` writes it (libpng, default settings), and an LZ4 block of
// its index bytes, all in memory. Before anything is timed, every method must
// give the picture back.
//
// For each picture and encoding, side by side (the methods take turns, batch
// by batch, so that a change in the machine's load falls on all alike; each
// figure is the median of the batches, timed in the processor time of the
// thread, so that other processes on the shared machine do not count):
// - GetPicture: Pelko loaded as a host loads it, from memory, with the
//   host's LocalFree of both blocks;
// - decoder: DecodeBitStream or DecodeChunks alone, into a buffer it reuses;
// - dec 32-bit: the same decoders in the forms of a 32-bit build without
//   SSE2 (a 32-bit bit buffer, chunks scanned a 32-bit word at a time),
//   compiled here and timed beside this build's on the same machine. The
//   i686 product, which requires SSE2, takes this build's forms (a 64-bit
//   buffer and the SSE2 scan; see RegisterWord and NativeChunkScanner);
// - libpng and libspng: the PNG to 8-bit indices, into a new buffer each time
//   as a viewer decodes every picture it shows;
// - LZ4: LZ4_decompress_safe of the index bytes into a reused buffer;
// - memcpy: the index bytes into a reused buffer.
// The ratios compare GetPicture with libpng and libspng, the decoder alone
// with LZ4, and the 32-bit forms with this build's; geometric means are taken over the pictures. The peak heap
// use of one GetPicture is counted by wrapping the process's allocator, next
// to the bound it must keep: a work buffer of the picture's size plus the two
// blocks handed over.
//
// Usage: pelko_bench [--quick] [--only NAME] [--plugins DIR] [--corpus DIR]
#include <lz4.h>
#include <malloc.h>
#include <png.h>
#include <spng.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_arguments.h"
#include "colour_reduction.h"
#include "core/byte_order.h"
#include "host/plugin_api.h"
#include "core/bitstream_decoder.h"
#include "core/bitstream_decoder_forms.h"
#include "core/chunk_decoder.h"
#include "core/chunk_decoder_forms.h"
#include "core/kzx_layout.h"
#include "png_io.h"
#include "writers/kzx_writer.h"

// The heap in use, counted through the allocator while `armed`: every block
// by its usable size, so that a free takes back what its allocation added.
namespace heap {
bool armed = false;
int64_t inUse = 0;
int64_t peak = 0;

void Added(void* block) {
  if (!armed || block == nullptr) return;
  inUse += static_cast<int64_t>(malloc_usable_size(block));
  peak = std::max(peak, inUse);
}

void Removed(void* block) {
  if (armed && block != nullptr) inUse -= static_cast<int64_t>(malloc_usable_size(block));
}
}  // namespace heap

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

// The executable's definitions take the place of the C library's for every
// library of the process, the plug-in and its platform library included.
void* malloc(size_t bytes) {
  void* block = __libc_malloc(bytes);
  heap::Added(block);
  return block;
}

void* calloc(size_t count, size_t bytes) {
  void* block = __libc_calloc(count, bytes);
  heap::Added(block);
  return block;
}

void* realloc(void* old, size_t bytes) {
  heap::Removed(old);
  void* block = __libc_realloc(old, bytes);
  // A failed realloc leaves the old block as it was.
  heap::Added(block != nullptr || bytes == 0 ? block : old);
  return block;
}

void free(void* block) {
  heap::Removed(block);
  __libc_free(block);
}
}

namespace {

struct Options {
  bool quick = false;
  std::string only;  // a picture's name, or empty for all
  std::string plugins = TESSEL_PLUGIN_DIR;
  std::string corpus = TESSEL_CORPUS_DIR;
};

bool ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>* bytes) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.string().c_str(), "rb"), std::fclose);
  if (!file) return false;
  bytes->clear();
  uint8_t buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
    bytes->insert(bytes->end(), buffer, buffer + n);
  }
  return std::ferror(file.get()) == 0;
}

// --- The reference decoders ---

struct PngSource {
  const std::vector<uint8_t>* bytes;
  size_t at;
};

void ReadPngBytes(png_structp png, png_bytep out, png_size_t length) {
  PngSource* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > source->bytes->size() - source->at) png_error(png, "read past the end");
  std::memcpy(out, source->bytes->data() + source->at, length);
  source->at += length;
}

// libpng, from the file in memory to rows of 8-bit indices.
bool DecodeWithLibpng(const std::vector<uint8_t>& file, uint8_t* pixels) {
  PngSource source = {&file, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, ReadPngBytes);
  png_read_info(png, info);
  const uint32_t width = png_get_image_width(png, info);
  const uint32_t height = png_get_image_height(png, info);
  for (uint32_t y = 0; y < height; ++y) png_read_row(png, pixels + size_t{y} * width, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// libspng, the same.
bool DecodeWithSpng(const std::vector<uint8_t>& file, uint8_t* pixels, size_t pixelBytes) {
  spng_ctx* context = spng_ctx_new(0);
  if (context == nullptr) return false;
  size_t size = 0;
  const bool ok = spng_set_png_buffer(context, file.data(), file.size()) == 0 &&
                  spng_decoded_image_size(context, SPNG_FMT_PNG, &size) == 0 && size == pixelBytes &&
                  spng_decode_image(context, pixels, size, SPNG_FMT_PNG, 0) == 0;
  spng_ctx_free(context);
  return ok;
}

// --- Pelko ---

struct Pelko {
  HMODULE module = nullptr;
  GetPictureFn getPicture = nullptr;
};

// GetPicture from memory; the pixel rows, top first, into `pixels` when given.
bool DecodeWithPelko(const Pelko& pelko, const std::vector<uint8_t>& file, const IndexedPicture& picture,
                     std::vector<uint8_t>* pixels) {
  HLOCAL header = nullptr;
  HLOCAL bits = nullptr;
  if (pelko.getPicture(reinterpret_cast<LPCSTR>(file.data()), static_cast<intptr_t>(file.size()), InputKindMemory,
                       &header, &bits, nullptr, 0) != ResultOk) {
    return false;
  }
  if (pixels != nullptr) {
    const size_t width = picture.width;
    const size_t stride = (width + 3) & ~size_t{3};
    const uint8_t* block = static_cast<const uint8_t*>(LocalLock(bits));
    pixels->resize(width * picture.height);
    for (size_t k = 0; k < picture.height; ++k) {
      std::memcpy(&(*pixels)[(picture.height - 1 - k) * width], block + k * stride, width);
    }
    LocalUnlock(bits);
  }
  LocalFree(bits);
  LocalFree(header);
  return true;
}

// A pair of decoders, one for each encoding.
struct DecoderForms {
  kzxpak_reason (*bitStream)(const uint8_t* data, int32_t dataLength, uint8_t* work, int32_t width,
                             int32_t height, kzxpak_progress_fn progress, void* context);
  kzxpak_reason (*chunks)(const uint8_t* data, int32_t dataLength, uint8_t* work, size_t size,
                          kzxpak_progress_fn progress, void* context);
};
// This build's, and the forms that a 32-bit build without SSE2 chooses (see
// RegisterWord and NativeChunkScanner).
constexpr DecoderForms kThisBuildsForms = {DecodeBitStream, DecodeChunks};
constexpr DecoderForms k32BitForms = {DecodeBitStreamAs<uint32_t>,
                                      DecodeChunksAs<WordScanner<uint32_t>, uint32_t>};

// The decoder the file's header names, alone, on its data block.
kzxpak_reason DecodeAlone(const std::vector<uint8_t>& file, uint8_t* work,
                          const DecoderForms& forms = kThisBuildsForms) {
  const uint8_t* header = file.data();
  const int32_t width = LoadU16LE(header + KzxWidthOffset);
  const int32_t height = LoadU16LE(header + KzxHeightOffset);
  const uint8_t* data = header + KzxHeaderSize + KzxPaletteEntrySize * LoadU16LE(header + KzxPaletteCountOffset) +
                        LoadU16LE(header + KzxExtraLengthOffset);
  const int32_t dataLength = static_cast<int32_t>(LoadU32LE(header + KzxDataLengthOffset));
  if (LoadU16LE(header + KzxEncodingOffset) == KzxEncodingBitStream) {
    return forms.bitStream(data, dataLength, work, width, height, nullptr, nullptr);
  }
  return forms.chunks(data, dataLength, work, size_t(width) * height, nullptr, nullptr);
}

// True when `decoded` is `expected` with its indices perhaps renumbered one
// for one (the chunked encoding moves index 255 to a free one).
bool SamePicture(const std::vector<uint8_t>& decoded, const std::vector<uint8_t>& expected) {
  if (decoded.size() != expected.size()) return false;
  std::array<int, 256> forward, backward;
  forward.fill(-1);
  backward.fill(-1);
  for (size_t i = 0; i < decoded.size(); ++i) {
    const uint8_t from = expected[i], to = decoded[i];
    if (forward[from] < 0 && backward[to] < 0) {
      forward[from] = to;
      backward[to] = from;
    }
    if (forward[from] != to || backward[to] != from) return false;
  }
  return true;
}

// What the bound on GetPicture's heap use allows beyond the work buffer and
// the two blocks: the allocator's rounding of each block and the handles'
// records, a few hundred bytes, counted in the peak as the allocator keeps them.
constexpr size_t kBookkeeping = 4096;

// --- Timing ---

// The processor time this thread has used, in seconds: the machine is
// shared, and time spent running other processes must not count.
double ThreadSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Seconds per call of each method: the median of `samples` timed batches,
// each batch long enough (minSeconds) for the clock to resolve it. The
// methods take turns batch by batch.
std::vector<double> MeasureTogether(const std::vector<std::function<void()>>& calls, int samples,
                                    double minSeconds) {
  std::vector<int> batches;
  for (const auto& call : calls) {
    int batch = 1;
    for (;;) {
      const double start = ThreadSeconds();
      for (int i = 0; i < batch; ++i) call();
      if (ThreadSeconds() - start >= minSeconds || batch >= (1 << 20)) break;
      batch *= 2;
    }
    batches.push_back(batch);
  }
  std::vector<std::vector<double>> times(calls.size());
  for (int s = 0; s < samples; ++s) {
    for (size_t m = 0; m < calls.size(); ++m) {
      const double start = ThreadSeconds();
      for (int i = 0; i < batches[m]; ++i) calls[m]();
      times[m].push_back((ThreadSeconds() - start) / batches[m]);
    }
  }
  std::vector<double> medians;
  for (auto& sampleTimes : times) {
    std::sort(sampleTimes.begin(), sampleTimes.end());
    medians.push_back(sampleTimes[sampleTimes.size() / 2]);
  }
  return medians;
}

// Keeps the compiler from dropping a result nobody reads.
void Use(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

enum Method { GetPicture, Decoder, Decoder32, Libpng, Libspng, Lz4, Memcpy, MethodCount };
constexpr const char* kMethodNames[MethodCount] = {"GetPicture", "decoder", "dec 32-bit", "libpng",
                                                   "libspng",    "LZ4",     "memcpy"};

struct Row {
  std::string name;
  bool small = false;  // too small to time meaningfully: reported apart, not in the means
  size_t pixels = 0;
  std::string skipped;  // why the picture has no figures in this encoding
  double seconds[MethodCount] = {};
  int64_t peakBytes = 0;
  int64_t boundBytes = 0;
  size_t kzxBytes = 0;
  size_t pngBytes = 0;
  size_t lz4Bytes = 0;

  double Speed(Method m) const { return pixels / seconds[m] / 1e6; }
  double Ratio(Method slower, Method faster) const { return seconds[slower] / seconds[faster]; }
};

// The ratios the goals are stated in.
struct RatioColumn {
  const char* title;
  Method reference;
  Method ours;
};
constexpr RatioColumn kRatios[] = {{"GP/libpng", Libpng, GetPicture},
                                   {"GP/libspng", Libspng, GetPicture},
                                   {"dec/LZ4", Lz4, Decoder},
                                   {"32/64 dec", Decoder, Decoder32}};

void PrintHeading() {
  std::printf("%-24s %8s", "picture", "pixels");
  for (const char* name : kMethodNames) std::printf(" %10s", name);
  for (const RatioColumn& ratio : kRatios) std::printf(" %10s", ratio.title);
  std::printf(" %9s %9s %8s %8s %8s\n", "peak KiB", "bound KiB", "KZX KiB", "PNG KiB", "LZ4 KiB");
}

void PrintRow(const Row& row) {
  std::printf("%-24s %8zu", row.name.c_str(), row.pixels);
  if (!row.skipped.empty()) {
    std::printf(" not timed: %s\n", row.skipped.c_str());
    return;
  }
  for (int m = 0; m < MethodCount; ++m) std::printf(" %10.1f", row.Speed(static_cast<Method>(m)));
  for (const RatioColumn& ratio : kRatios) std::printf(" %9.2fx", row.Ratio(ratio.reference, ratio.ours));
  std::printf(" %9.0f %9.0f %8.0f %8.0f %8.0f\n", row.peakBytes / 1024.0, row.boundBytes / 1024.0,
              row.kzxBytes / 1024.0, row.pngBytes / 1024.0, row.lz4Bytes / 1024.0);
}

// Geometric means of the speeds and ratios over the timed pictures that are
// not small; the GetPicture ratio against libpng is returned.
double PrintMeans(const std::vector<Row>& rows) {
  double logSpeed[MethodCount] = {};
  double logRatio[std::size(kRatios)] = {};
  int count = 0;
  for (const Row& row : rows) {
    if (row.small || !row.skipped.empty()) continue;
    ++count;
    for (int m = 0; m < MethodCount; ++m) logSpeed[m] += std::log(row.Speed(static_cast<Method>(m)));
    for (size_t r = 0; r < std::size(kRatios); ++r) {
      logRatio[r] += std::log(row.Ratio(kRatios[r].reference, kRatios[r].ours));
    }
  }
  if (count == 0) return 0;
  char title[40];
  std::snprintf(title, sizeof title, "geometric mean of %d", count);
  std::printf("%-33s", title);
  for (double sum : logSpeed) std::printf(" %10.1f", std::exp(sum / count));
  for (double sum : logRatio) std::printf(" %9.2fx", std::exp(sum / count));
  std::printf("\n");
  return std::exp(logRatio[0] / count);
}

// --- Pictures ---

struct Source {
  std::string name;  // folder/stem
  bool small;
  Picture picture;
};

std::vector<Source> LoadCorpus(const Options& options, int* failures) {
  std::vector<Source> sources;
  for (const char* folder : {"art", "photo", "small"}) {
    const std::filesystem::path dir = std::filesystem::path(options.corpus) / folder;
    if (!std::filesystem::is_directory(dir)) continue;
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().extension() == ".png") paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
      Source source{std::string(folder) + "/" + path.stem().string(), std::string(folder) == "small", {}};
      if (!options.only.empty() && source.name.find(options.only) == std::string::npos) continue;
      std::vector<uint8_t> file;
      std::string error;
      if (!ReadWholeFile(path, &file) || !DecodePng(file, &source.picture, &error)) {
        std::fprintf(stderr, "%s: cannot be read: %s\n", path.string().c_str(), error.c_str());
        ++*failures;
        continue;
      }
      sources.push_back(std::move(source));
    }
  }
  return sources;
}

// Makes the picture into what each method reads, checks that each gives it
// back, then times them together.
Row MeasurePicture(const Pelko& pelko, const Source& source, KzxEncoding encoding, int samples, double minSeconds,
                   std::string* fault) {
  Row row;
  row.name = source.name;
  row.small = source.small;
  IndexedPicture picture;
  bool reduced = false;
  std::string error;
  if (!IndexPicture(source.picture, ColourLimit(encoding), DefaultDither, &picture, &reduced, &error)) {
    *fault = "cannot be reduced: " + error;
    return row;
  }
  row.pixels = picture.pixels.size();
  std::vector<uint8_t> kzx, png;
  if (!EncodeKzx(picture, encoding, &kzx, &error)) {
    row.skipped = error;  // a palette picture this encoding cannot hold
    return row;
  }
  if (!EncodePng(picture, &png, &error)) {
    *fault = "cannot be made a PNG: " + error;
    return row;
  }
  const size_t pixelBytes = picture.pixels.size();
  std::vector<char> lz4(static_cast<size_t>(LZ4_compressBound(static_cast<int>(pixelBytes))));
  lz4.resize(static_cast<size_t>(LZ4_compress_default(reinterpret_cast<const char*>(picture.pixels.data()), lz4.data(),
                                                      static_cast<int>(pixelBytes), static_cast<int>(lz4.size()))));
  row.kzxBytes = kzx.size();
  row.pngBytes = png.size();
  row.lz4Bytes = lz4.size();

  std::vector<uint8_t> decoded(pixelBytes);
  std::vector<uint8_t> reused(pixelBytes);
  const auto gives = [&](bool ok, const std::vector<uint8_t>& out, const char* method) {
    if (!ok || !SamePicture(out, picture.pixels)) *fault = std::string(method) + " does not give the picture back";
    return fault->empty();
  };
  if (!gives(DecodeWithPelko(pelko, kzx, picture, &decoded), decoded, "GetPicture") ||
      !gives(DecodeAlone(kzx, reused.data()) == KZXPAK_OK, reused, "the decoder alone") ||
      !gives(DecodeAlone(kzx, reused.data(), k32BitForms) == KZXPAK_OK, reused,
             "the 32-bit decoder alone") ||
      !gives(DecodeWithLibpng(png, decoded.data()), decoded, "libpng") ||
      !gives(DecodeWithSpng(png, decoded.data(), pixelBytes), decoded, "libspng") ||
      !gives(LZ4_decompress_safe(lz4.data(), reinterpret_cast<char*>(decoded.data()), static_cast<int>(lz4.size()),
                                 static_cast<int>(pixelBytes)) == static_cast<int>(pixelBytes),
             decoded, "LZ4")) {
    return row;
  }

  heap::peak = heap::inUse = 0;
  heap::armed = true;
  DecodeWithPelko(pelko, kzx, picture, nullptr);
  heap::armed = false;
  row.peakBytes = heap::peak;
  const size_t stride = (picture.width + 3) & ~size_t{3};
  row.boundBytes = static_cast<int64_t>(pixelBytes + 40 + 4 * 256 + stride * picture.height + kBookkeeping);

  std::vector<std::function<void()>> calls(MethodCount);
  calls[GetPicture] = [&] { DecodeWithPelko(pelko, kzx, picture, nullptr); };
  calls[Decoder] = [&] {
    DecodeAlone(kzx, reused.data());
    Use(reused.data());
  };
  calls[Decoder32] = [&] {
    DecodeAlone(kzx, reused.data(), k32BitForms);
    Use(reused.data());
  };
  calls[Libpng] = [&] {
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[pixelBytes]);
    DecodeWithLibpng(png, pixels.get());
    Use(pixels.get());
  };
  calls[Libspng] = [&] {
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[pixelBytes]);
    DecodeWithSpng(png, pixels.get(), pixelBytes);
    Use(pixels.get());
  };
  calls[Lz4] = [&] {
    LZ4_decompress_safe(lz4.data(), reinterpret_cast<char*>(reused.data()), static_cast<int>(lz4.size()),
                        static_cast<int>(pixelBytes));
    Use(reused.data());
  };
  calls[Memcpy] = [&] {
    std::memcpy(reused.data(), picture.pixels.data(), pixelBytes);
    Use(reused.data());
  };
  const std::vector<double> medians = MeasureTogether(calls, samples, minSeconds);
  std::copy(medians.begin(), medians.end(), row.seconds);
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ReadBenchArguments(argc, argv, {{"--quick", &options.quick}},
                          {{"--only", &options.only}, {"--plugins", &options.plugins}, {"--corpus", &options.corpus}})) {
    std::fprintf(stderr, "usage: %s [--quick] [--only NAME] [--plugins DIR] [--corpus DIR]\n", argv[0]);
    return 2;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);  // rows and complaints in the order they come
  const int samples = options.quick ? 3 : 15;
  const double minSeconds = options.quick ? 0.002 : 0.01;

  Pelko pelko;
  const std::string library = options.plugins + "/libpelko.so";
  pelko.module = LoadLibraryA(library.c_str());
  if (pelko.module != nullptr) {
    pelko.getPicture = reinterpret_cast<GetPictureFn>(GetProcAddress(pelko.module, "GetPicture"));
  }
  if (pelko.getPicture == nullptr) {
    std::fprintf(stderr, "cannot load GetPicture from %s\n", library.c_str());
    return 1;
  }
  int failures = 0;
  const std::vector<Source> sources = LoadCorpus(options, &failures);
  if (sources.empty()) {
    std::fprintf(stderr, "no pictures in %s\n", options.corpus.c_str());
    return 1;
  }

  std::printf("Decoding from memory to 8-bit indices: megapixels per second, median of %d batches%s.\n", samples,
              options.quick ? " (quick run)" : "");
  std::printf("Ratios are speed over speed (above 1: ours is faster); GP is GetPicture, dec the decoder alone;\n"
              "dec 32-bit is the decoder in a 32-bit build's forms without SSE2, and 32/64 dec its speed over\n"
              "this build's; the i686 product requires SSE2 and takes this build's forms.\n");
  double means[2] = {0, 0};
  for (KzxEncoding encoding : {KzxEncoding::BitStream, KzxEncoding::Chunked}) {
    const bool chunked = encoding == KzxEncoding::Chunked;
    std::printf("\n%s encoding (pictures reduced to at most %u colours)\n", chunked ? "Chunked" : "Bit-stream",
                ColourLimit(encoding));
    PrintHeading();
    std::vector<Row> rows;
    for (bool small : {false, true}) {
      for (const Source& source : sources) {
        if (source.small != small) continue;
        if (small && rows.size() > 0 && !rows.back().small) {
          std::printf("too small to time meaningfully, not in the means:\n");
        }
        std::string fault;
        Row row = MeasurePicture(pelko, source, encoding, samples, minSeconds, &fault);
        if (!fault.empty()) {
          std::fprintf(stderr, "%s: %s\n", source.name.c_str(), fault.c_str());
          ++failures;
          continue;
        }
        PrintRow(row);
        if (row.peakBytes > row.boundBytes) {
          std::fprintf(stderr, "%s: GetPicture's peak heap use is above its bound\n", source.name.c_str());
          ++failures;
        }
        rows.push_back(std::move(row));
      }
    }
    means[chunked] = PrintMeans(rows);
  }

  std::printf("\nGoals, GetPicture against libpng, geometric means: bit stream %.2fx (goal 1.50x, aim 2.50x), "
              "chunked %.2fx (goal 3.00x, aim 5.00x)\n",
              means[0], means[1]);
  std::printf("and the chunked decoder alone at half of LZ4's speed or more (dec/LZ4 >= 0.50x).\n");
  FreeLibrary(pelko.module);
  return failures == 0 ? 0 : 1;
}
