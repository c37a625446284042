// How fast the KZX decoders run as WebAssembly, next to the same decoders
// built natively, on the same KZX files.
//
// One source, built twice: natively with the benchmarks (build/native/bench)
// and to WebAssembly with the web page (build/web/bench, run under Node.js).
// Each build times the decoder alone (DecodeBitStream or DecodeChunks into a
// work buffer it reuses, no progress callback): the median of timed batches.
// The native build drives the run: for each file it measures itself, then
// runs the WebAssembly build under Node on the same file, in several rounds,
// so that the two builds take turns and a change in the machine's load falls
// on both alike; each figure is the median of its rounds. Both builds also
// hash the pixels they decoded, and a picture whose hashes differ fails the
// run. It prints megapixels per second of both, their ratio, and the
// geometric means over the files.
//
// Usage: wasm_bench [--quick] --wasm WASM_BENCH_JS [--node NODE] FILE.kzx...
//        wasm_bench --one [--quick] FILE.kzx   (one file: "pixels seconds hash")
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_arguments.h"
#include "core/byte_order.h"
#include "core/bitstream_decoder.h"
#include "core/chunk_decoder.h"
#include "core/kzx_layout.h"

namespace {

struct Picture {
  std::vector<uint8_t> file;
  uint32_t width = 0;
  uint32_t height = 0;
  bool bitStream = false;
  const uint8_t* data = nullptr;  // the pixel data block
  int32_t dataLength = 0;
};

bool ReadFile(const char* path, std::vector<uint8_t>* bytes) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes->insert(bytes->end(), buffer, buffer + n);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

// The header's fields, and the data block where the decode driver finds it:
// after the header, the palette and the extra bytes.
bool LoadPicture(const char* path, Picture* picture) {
  if (!ReadFile(path, &picture->file) || picture->file.size() < KzxHeaderSize ||
      std::memcmp(picture->file.data(), KzxMagic, KzxMagicLength) != 0) {
    return false;
  }
  const uint8_t* header = picture->file.data();
  picture->width = LoadU16LE(header + KzxWidthOffset);
  picture->height = LoadU16LE(header + KzxHeightOffset);
  picture->bitStream = LoadU16LE(header + KzxEncodingOffset) == KzxEncodingBitStream;
  const size_t dataOffset = KzxHeaderSize + KzxPaletteEntrySize * LoadU16LE(header + KzxPaletteCountOffset) +
                            LoadU16LE(header + KzxExtraLengthOffset);
  const uint32_t dataLength = LoadU32LE(header + KzxDataLengthOffset);
  if (dataOffset > picture->file.size() || dataLength > picture->file.size() - dataOffset) return false;
  picture->data = header + dataOffset;
  picture->dataLength = static_cast<int32_t>(dataLength);
  return picture->width > 0 && picture->height > 0;
}

bool Decode(const Picture& picture, std::vector<uint8_t>* work) {
  const kzxpak_reason result =
      picture.bitStream
          ? DecodeBitStream(picture.data, picture.dataLength, work->data(), static_cast<int32_t>(picture.width),
                            static_cast<int32_t>(picture.height), nullptr, nullptr)
          : DecodeChunks(picture.data, picture.dataLength, work->data(), work->size(), nullptr, nullptr);
  return result == KZXPAK_OK;
}

// FNV-1a of the decoded pixels: the two builds must agree on every picture.
uint64_t Hash(const std::vector<uint8_t>& pixels) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (uint8_t byte : pixels) hash = (hash ^ byte) * 0x100000001B3ull;
  return hash;
}

struct Measurement {
  double pixels = 0;
  double seconds = 0;  // per decode, the median of the samples
  uint64_t hash = 0;
};

// How long a measurement takes: batches of decodes at least minSeconds long,
// `samples` of them.
struct Effort {
  int samples;
  double minSeconds;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool Measure(const char* path, const Effort& effort, Measurement* out) {
  Picture picture;
  if (!LoadPicture(path, &picture)) return false;
  std::vector<uint8_t> work(static_cast<size_t>(picture.width) * picture.height, 0);
  if (!Decode(picture, &work)) return false;
  out->pixels = static_cast<double>(work.size());
  out->hash = Hash(work);

  using Clock = std::chrono::steady_clock;
  int batch = 1;
  for (;;) {
    const auto start = Clock::now();
    for (int i = 0; i < batch; ++i) Decode(picture, &work);
    if (std::chrono::duration<double>(Clock::now() - start).count() >= effort.minSeconds ||
        batch >= (1 << 20)) {
      break;
    }
    batch *= 2;
  }
  std::vector<double> times;
  for (int s = 0; s < effort.samples; ++s) {
    const auto start = Clock::now();
    for (int i = 0; i < batch; ++i) Decode(picture, &work);
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count() / batch);
  }
  out->seconds = Median(times);
  return true;
}

#ifndef __EMSCRIPTEN__
// A word for a shell command line, in single quotes.
std::string Quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The WebAssembly build's measurement of one file, run under Node.
bool MeasureUnderNode(const std::string& node, const std::string& script, const char* path, bool quick,
                      Measurement* out) {
  const std::string command =
      Quoted(node) + " " + Quoted(script) + " --one" + (quick ? " --quick " : " ") + Quoted(path);
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  const int status = pclose(pipe);
  unsigned long long hash = 0;
  return read && status == 0 && std::sscanf(line, "%lf %lf %llx", &out->pixels, &out->seconds, &hash) == 3 &&
         (out->hash = hash, true);
}

std::string PictureName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
#endif

int Usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s [--quick] --wasm WASM_BENCH_JS [--node NODE] FILE.kzx...\n"
               "       %s --one [--quick] FILE.kzx\n",
               self, self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false, one = false;
  std::string script, node = "node";
  std::vector<const char*> files;
  if (!ReadBenchArguments(argc, argv, {{"--quick", &quick}, {"--one", &one}},
                          {{"--wasm", &script}, {"--node", &node}}, &files)) {
    return Usage(argv[0]);
  }

  // Per round: a short measurement by each build, the two taking turns, so
  // that a change in the machine's load falls on both alike.
  const Effort effort = quick ? Effort{3, 0.005} : Effort{5, 0.02};

  if (one) {
    Measurement m;
    if (files.size() != 1) return Usage(argv[0]);
    if (!Measure(files[0], effort, &m)) {
      std::fprintf(stderr, "%s: not a KZX picture that decodes\n", files[0]);
      return 1;
    }
    std::printf("%.0f %.9g %016llx\n", m.pixels, m.seconds, static_cast<unsigned long long>(m.hash));
    return 0;
  }

#ifdef __EMSCRIPTEN__
  return Usage(argv[0]);
#else
  if (script.empty() || files.empty()) return Usage(argv[0]);
  const int rounds = quick ? 3 : 7;
  std::printf("The KZX decoders alone, natively and as WebAssembly under Node.js (%s); megapixels per second,\n"
              "median of %d rounds, each the median of %d timed batches per build\n\n",
              node.c_str(), rounds, effort.samples);
  std::printf("%-34s %-10s %9s %9s %9s %7s\n", "picture", "encoding", "pixels", "native", "wasm", "ratio");
  int failures = 0;
  double logSum[2] = {0, 0};  // bit stream, chunked
  int counted[2] = {0, 0};
  for (const char* path : files) {
    Measurement native, wasm;
    std::vector<double> nativeTimes, wasmTimes;
    const char* failure = nullptr;
    for (int r = 0; r < rounds && failure == nullptr; ++r) {
      if (!Measure(path, effort, &native)) {
        failure = "not a KZX picture that decodes";
      } else if (!MeasureUnderNode(node, script, path, quick, &wasm)) {
        failure = "the WebAssembly build did not measure it";
      } else if (wasm.hash != native.hash || wasm.pixels != native.pixels) {
        failure = "the WebAssembly build decoded other pixels";
      }
      nativeTimes.push_back(native.seconds);
      wasmTimes.push_back(wasm.seconds);
    }
    if (failure != nullptr) {
      std::fprintf(stderr, "%s: %s\n", path, failure);
      ++failures;
      continue;
    }
    native.seconds = Median(nativeTimes);
    wasm.seconds = Median(wasmTimes);
    Picture picture;
    LoadPicture(path, &picture);
    const int encoding = picture.bitStream ? 0 : 1;
    const double ratio = native.seconds / wasm.seconds;
    logSum[encoding] += std::log(ratio);
    ++counted[encoding];
    std::printf("%-34s %-10s %9.0f %9.1f %9.1f %6.2fx\n", PictureName(path).c_str(),
                picture.bitStream ? "bit stream" : "chunked", native.pixels, native.pixels / native.seconds / 1e6,
                wasm.pixels / wasm.seconds / 1e6, ratio);
  }
  std::printf("\nWebAssembly speed as a share of native (geometric mean; goal: at least 0.50x):\n");
  const char* names[2] = {"bit stream", "chunked"};
  for (int e = 0; e < 2; ++e) {
    if (counted[e] > 0) std::printf("  %-10s %5.2fx over %d pictures\n", names[e], std::exp(logSum[e] / counted[e]), counted[e]);
  }
  if (counted[0] + counted[1] > 0) {
    std::printf("  %-10s %5.2fx\n", "both", std::exp((logSum[0] + logSum[1]) / (counted[0] + counted[1])));
  }
  return failures == 0 ? 0 : 1;
#endif
}
