// tessel info, convert, encode and compare: pictures through the image
// plug-ins, and pictures into KZX files through our writer.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <thread>

#include "bmp_io.h"
#include "colour_reduction.h"
#include "commands.h"
#include "format_reasons.h"
#include "host/json_text.h"
#include "picture.h"
#include "plugin_host.h"
#include "progress_bar.h"
#include "writers/file_io.h"
#include "writers/kzx_writer.h"

#ifdef TESSEL_HAVE_PNG
#include "png_io.h"
#endif

namespace fs = std::filesystem;

namespace {

#ifndef TESSEL_HAVE_PNG
const char* const PngUnavailable = "PNG is not available in this build";
#endif

// Gives the extension with its dot, in lower case, for choosing a format by name: "Out.PNG" gives
// ".png", and a name without one gives an empty string.
std::string LowerExtension(const std::string& path) {
  std::string extension = fs::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// False when the file is shorter than the magic, so a one-byte file is never read past its end.
bool StartsWith(const std::vector<uint8_t>& bytes, const char* magic) {
  const size_t n = std::strlen(magic);
  return bytes.size() >= n && std::memcmp(bytes.data(), magic, n) == 0;
}

}  // namespace

// Zero for maxPixels means no limit. With a limit of 16000000, a 5000 x 4000 picture has 20000000
// pixels and gets the message; 4000 x 4000 gets an empty string.
std::string PixelLimitProblem(uint64_t width, uint64_t height, uint64_t maxPixels) {
  const uint64_t pixels = width * height;
  if (maxPixels == 0 || pixels <= maxPixels) return "";
  return "the picture is " + std::to_string(width) + " x " + std::to_string(height) + " pixels, " +
         std::to_string(pixels) + " in all, more than the limit of " + std::to_string(maxPixels) +
         "; --max-pixels raises the limit (0: no limit)";
}

namespace {

// A PNG's size from its header chunk, which comes first, so that a few
// kilobytes that inflate to gigabytes are refused before they are decoded.
// False when the file is too short to say; the decoder then refuses it.
bool PngSize(const std::vector<uint8_t>& file, uint64_t* width, uint64_t* height) {
  // A PNG starts with an 8-byte signature, then the first chunk's 4-byte length and 4-byte type.
  // So the IHDR type sits at 12 and its big-endian width and height at 16 and 20, and the file
  // needs at least 24 bytes.
  constexpr size_t HeaderTypeAt = 12;
  constexpr size_t WidthAt = 16;
  constexpr size_t HeightAt = 20;
  if (file.size() < HeightAt + 4 || std::memcmp(&file[HeaderTypeAt], "IHDR", 4) != 0) return false;
  const auto bigEndian = [&](size_t at) {
    return uint64_t{file[at]} << 24 | uint64_t{file[at + 1]} << 16 | uint64_t{file[at + 2]} << 8 |
           file[at + 3];
  };
  *width = bigEndian(WidthAt);
  *height = bigEndian(HeightAt);
  return true;
}

// A PNG or BMP file, told apart by its first bytes rather than its name. A
// picture of more than maxPixels pixels is refused: a PNG before it is
// decoded, a BMP (which holds every pixel it shows) once it is read.
bool LoadPicture(const std::string& path, uint64_t maxPixels, Picture* picture,
                 std::string* error) {
  std::vector<uint8_t> file;
  std::string name = path;
  // Standard input is read through the name StandardInputFile puts in place of path, while
  // messages keep the path the user gave.
  if (path == StandardInputName && !StandardInputFile(&name, error)) return false;
  if (!ReadWholeFile(name, &file, error)) return false;
  bool loaded = false;
  uint64_t width = 0, height = 0;
  if (StartsWith(file, "\x89PNG\r\n\x1a\n")) {
    *error = PngSize(file, &width, &height) ? PixelLimitProblem(width, height, maxPixels) : "";
    if (error->empty()) {
#ifdef TESSEL_HAVE_PNG
      loaded = DecodePng(file, picture, error);
#else
      *error = PngUnavailable;
#endif
    }
  } else if (StartsWith(file, "BM")) {
    loaded = DecodeBmp(file.data(), file.size(), picture, error);
  } else {
    *error = "not a PNG or BMP file";
  }
  // Checked again once decoded: for a BMP this is the only limit check, and for a PNG it is a
  // repeat.
  if (loaded) {
    *error = PixelLimitProblem(picture->width, picture->height, maxPixels);
    loaded = error->empty();
  }
  // Every failure, whether from reading, decoding or the limit, comes back prefixed with the path
  // as given.
  if (!loaded) *error = path + ": " + *error;
  return loaded;
}

// One input picture, its output path (or the standard output name) and the output format, as
// PlanConversions fills them.
struct ConvertJob {
  std::string input;
  std::string output;
  std::string format;
};

// The parts one after another into the output file, or to standard output.
bool WriteOutput(const std::string& output, const std::vector<OutputPart>& parts,
                 std::string* error) {
  // A file is replaced as a whole by WriteFileReplacing; standard output gets each part in order
  // and stops at the first failed write.
  if (output != StandardOutputName) return WriteFileReplacing(output, parts, error);
  for (const OutputPart& part : parts) {
    if (!WriteStandardOutput(part.data, part.size, error)) return false;
  }
  return true;
}

// The output of a decoded picture. BMP: the blocks exactly as the plug-in
// handed them over, behind a file header. PNG: the picture as 8-bit indices.
bool WriteConverted(const ConvertJob& job, ReceivedBlock& info, ReceivedBlock& bits,
                    const ProgressBar::Ticket* ticket, std::string* error) {
  // Both blocks must be locked before their data and sizes are read below.
  if (!info.Lock() || !bits.Lock()) {
    *error = "the plug-in's bitmap blocks cannot be locked";
    return false;
  }
  DibBlocks dib;
  dib.info = info.data();
  dib.infoSize = info.size();
  dib.bits = bits.data();
  dib.bitsSize = bits.size();
  // Even the blocks written unchanged are read first: a bitmap the plug-in got
  // wrong is reported, not stored.
  Picture picture;
  if (!DecodeDib(dib, &picture, error)) {
    *error = "the plug-in handed over a bitmap that cannot be used: " + *error;
    return false;
  }
  if (job.format == "bmp") {
    uint8_t header[BmpFileHeaderSize];
    // The BMP file header is built from the two block sizes, because the blocks follow it
    // unchanged.
    if (!MakeBmpFileHeader(info.size(), bits.size(), header, error)) return false;
    return WriteOutput(
        job.output,
        {{header, sizeof header}, {info.data(), info.size()}, {bits.data(), bits.size()}}, error);
  }
#ifdef TESSEL_HAVE_PNG
  // A true-colour picture is refused rather than reduced: only an exact indexing is done here.
  if (picture.kind != PictureKind::Indexed) {
    *error = "PNG output needs a palette picture; the plug-in handed over a true-colour one";
    return false;
  }
  IndexedPicture indexed;
  IndexExactly(picture, &indexed);
  std::vector<uint8_t> png;
  // Encoding reports its fraction straight to the item's bar; ConvertOne always passes a ticket
  // for this path.
  const auto progress = [&](double fraction) { ticket->bar->Report(*ticket, fraction); };
  return EncodePng(indexed, &png, error, progress) &&
         WriteOutput(job.output, {{png.data(), png.size()}}, error);
#else
  (void)ticket;
  *error = PngUnavailable;
  return false;
#endif
}

// The size the plug-in reports, checked before anything is decoded.
bool CheckPictureSize(const Plugin& plugin, PluginInput& source, uint64_t maxPixels) {
  const std::string& input = source.path();
  PictureInfo info{};
  // The plug-in's size is asked for before any decoding, so an oversized or empty picture is
  // refused without the cost of GetPicture.
  const ExportResult result =
      CallExport(plugin.getPictureInfo, source.pluginName(), intptr_t{0}, InputKindFile, &info);
  if (result.code != ResultOk) {
    ReportError(input +
                Refusal(plugin, "GetPictureInfo", result, PictureReason(result.code, source)));
    return false;
  }
  const std::string size = std::to_string(info.width) + " x " + std::to_string(info.height);
  // The plug-in gives signed sizes; they are cast to unsigned for the limit only after both are
  // known to be positive.
  if (info.width <= 0 || info.height <= 0) {
    ReportError(input + ": the picture is " + size + " pixels: it has no pixels to convert");
    return false;
  }
  const std::string problem = PixelLimitProblem(static_cast<uint64_t>(info.width),
                                                static_cast<uint64_t>(info.height), maxPixels);
  if (!problem.empty()) {
    ReportError(input + ": " + problem);
    return false;
  }
  return true;
}

// Where writing starts on an item's bar: a PNG's compression takes several
// times as long as the decoding, a BMP is the blocks as they are.
double WritingFrom(const std::string& format) { return format == "png" ? 0.2 : 0.9; }

// Handles one job from start to finish: finding the plug-in that recognises the input, checking
// the size, decoding into two blocks with progress on this item's bar, and writing. The ticket's
// address goes to the plug-in as its callback data, so the ticket must outlive the GetPicture
// call. Every failure is reported here, and false tells RunConvert the job failed.
bool ConvertOne(const PluginHost& host, const ConvertJob& job, uint64_t maxPixels, ProgressBar& bar,
                size_t item) {
  PluginInput input;
  const Plugin* plugin = FindPluginFor(host, PluginRole::Image, job.input, &input);
  if (plugin == nullptr || !CheckPictureSize(*plugin, input, maxPixels)) return false;
  ProgressBar::Ticket ticket = bar.Begin(item, job.input);
  // Decoding fills the first part of the item's bar, writing the rest.
  ticket.span = WritingFrom(job.format);
  HLOCAL infoHandle = nullptr;
  HLOCAL bitsHandle = nullptr;
  const ExportResult result =
      CallExport(plugin->getPicture, input.pluginName(), intptr_t{0}, InputKindFile, &infoHandle,
                 &bitsHandle, &ProgressBar::Callback, reinterpret_cast<intptr_t>(&ticket));
  // The blocks are ours only after ResultOk; after a failure the plug-in has
  // freed them, whatever it left in the handles.
  if (result.code != ResultOk) {
    bar.End(ticket);
    ReportError(job.input +
                Refusal(*plugin, "GetPicture", result, PictureReason(result.code, input)));
    return false;
  }
  // Wrapped before any later return, so the received blocks belong to these objects on every path
  // below, including the interrupted one.
  ReceivedBlock info(infoHandle);
  ReceivedBlock bits(bitsHandle);
  if (Interrupted()) return false;
  std::string error;
  // For PNG, writing fills the bar from 0.2 over the remaining 0.8; for BMP, from 0.9 over 0.1.
  bar.Step(&ticket, "writing " + job.output, WritingFrom(job.format), 1 - WritingFrom(job.format));
  const bool written = WriteConverted(job, info, bits, &ticket, &error);
  bar.End(ticket);
  if (!written) {
    ReportError(job.input + ": " + error);
    return false;
  }
  return true;
}

// Turns the command line into jobs before any plug-in is loaded, so usage mistakes are reported
// first.
bool PlanConversions(const ConvertOptions& options, std::vector<ConvertJob>* jobs) {
  if (options.outputDir.empty()) {
    if (options.files.size() != 2) {
      ReportError("convert takes IN OUT, or several inputs with -o DIR");
      return false;
    }
    ConvertJob job{options.files[0], options.files[1], options.format};
    // With no format and standard output as the target there is no extension to go by, so PNG is
    // chosen.
    if (job.format.empty() && job.output == StandardOutputName) job.format = "png";
    if (job.format.empty()) {
      const std::string extension = LowerExtension(job.output);
      if (extension != ".png" && extension != ".bmp") {
        ReportError(job.output +
                    ": cannot tell the output format; name it .png or .bmp, or use --format");
        return false;
      }
      // ".bmp" becomes "bmp", the form the format is compared against.
      job.format = extension.substr(1);
    }
    jobs->push_back(job);
  } else {
    std::error_code ec;
    // The directory is created before the outputs are checked, and a directory that already exists
    // is not an error.
    fs::create_directories(fs::path(options.outputDir), ec);
    if (ec) {
      ReportError(options.outputDir + ": cannot create the output directory: " + ec.message());
      return false;
    }
    const std::string format = options.format.empty() ? "png" : options.format;
    std::map<std::string, std::string> inputOf;
    for (const std::string& input : options.files) {
      const std::string output =
          (fs::path(options.outputDir) / fs::path(input).stem()).string() + "." + format;
      // Outputs are keyed by full path: with PNG output, a/x.bmp and b/x.png both become
      // DIR/x.png, and the second is refused before anything is converted.
      const auto [it, fresh] = inputOf.emplace(output, input);
      if (!fresh) {
        ReportError(input + " and " + it->second + " would both become " + output);
        return false;
      }
      jobs->push_back({input, output, format});
    }
  }
#ifndef TESSEL_HAVE_PNG
  // A build without PNG refuses any PNG job here, so a batch never stops part-way because of it.
  for (const ConvertJob& job : *jobs) {
    if (job.format == "png") {
      ReportError(std::string(PngUnavailable) + "; use --format bmp");
      return false;
    }
  }
#endif
  return true;
}

bool ParseCrop(const std::string& text, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h) {
  unsigned values[4];
  int consumed = 0;
  // %n records how many characters were read and does not count toward the 4, so comparing it with
  // the length refuses trailing text. "64x48+10+5" gives w 64, h 48, x 10, y 5, while
  // "64x48+10+5px" is refused. %u also accepts a minus sign and wraps the value, which is why any
  // '-' is refused.
  if (std::sscanf(text.c_str(), "%ux%u+%u+%u%n", &values[0], &values[1], &values[2], &values[3],
                  &consumed) != 4 ||
      static_cast<size_t>(consumed) != text.size() || text.find('-') != std::string::npos) {
    return false;
  }
  *w = values[0];
  *h = values[1];
  *x = values[2];
  *y = values[3];
  return true;
}

const char* EncodingName(KzxEncoding encoding) {
  return encoding == KzxEncoding::BitStream ? "bit-stream" : "chunked";
}

}  // namespace

// Decodes the whole picture as a viewer would and throws the blocks away. It returns an empty
// string on success, otherwise the refusal text, which starts with ": ". A null ticket decodes
// without progress.
std::string DecodeFault(const Plugin& plugin, PluginInput& input, ProgressBar::Ticket* ticket) {
  HLOCAL infoHandle = nullptr;
  HLOCAL bitsHandle = nullptr;
  const ExportResult result = CallExport(
      plugin.getPicture, input.pluginName(), intptr_t{0}, InputKindFile, &infoHandle, &bitsHandle,
      ticket != nullptr ? &ProgressBar::Callback : nullptr, reinterpret_cast<intptr_t>(ticket));
  if (result.code == ResultOk) {
    ReceivedBlock info(infoHandle);
    ReceivedBlock bits(bitsHandle);
    return "";
  }
  return Refusal(plugin, "GetPicture", result, PictureReason(result.code, input));
}

std::string ReasonNameIn(const std::string& words) {
  // The last "(KZXPAK_" is taken: "ends early (KZXPAK_KZX_DATA_ENDS_EARLY)" gives
  // "KZXPAK_KZX_DATA_ENDS_EARLY". When there is no such part, or no closing parenthesis, the
  // result is an empty string.
  const size_t at = words.rfind("(KZXPAK_");
  if (at == std::string::npos) return "";
  const size_t end = words.find(')', at);
  return end == std::string::npos ? "" : words.substr(at + 1, end - at - 1);
}

// An empty string stands for no value and becomes JSON null.
std::string JsonOrNull(const std::string& text) { return text.empty() ? "null" : JsonString(text); }

// Reports each picture as a line of text or a JSON object, carries on past any file that fails,
// and fails the run if any did. The plug-in gives the size and depth, the library reads the
// encoding and palette of KZX files, and a full decode decides whether the data is complete.
int RunInfo(const std::string& pluginDir, const std::vector<std::string>& files, bool json) {
  PluginHost host;
  if (!LoadPlugins(pluginDir, &host)) return ExitFailed;
  int status = ExitOk;
  ProgressBar bar(files.size());
  for (size_t item = 0; item < files.size(); ++item) {
    const std::string& file = files[item];
    PluginInput input;
    const Plugin* plugin = FindPluginFor(host, PluginRole::Image, file, &input);
    if (plugin == nullptr) {
      status = ExitFailed;
      continue;
    }
    PictureInfo info{};
    const ExportResult result =
        CallExport(plugin->getPictureInfo, input.pluginName(), intptr_t{0}, InputKindFile, &info);
    if (result.code != ResultOk) {
      ReportError(file +
                  Refusal(*plugin, "GetPictureInfo", result, PictureReason(result.code, input)));
      status = ExitFailed;
      continue;
    }
    // What the file says of itself, where it is KZX: the plug-in's answer
    // has no room for the encoding or the palette.
    std::string encoding;
    // -1 marks a palette count that was not read from a KZX header; it prints as null.
    long paletteColours = -1;
    std::vector<uint8_t> bytes;
    kzx_header header;
    if (input.ReadAll(&bytes) && kzx_probe(bytes.data(), bytes.size()) != 0 &&
        kzx_read_header(bytes.data(), bytes.size(), &header) == KZXPAK_OK) {
      encoding = header.encoding == KZX_ENCODING_BIT_STREAM ? "bit-stream"
                 : header.encoding == KZX_ENCODING_CHUNKS   ? "chunked"
                                                            : "unknown";
      paletteColours = static_cast<long>(header.palette_count);
    }
    // Whether all of the data is there and sound: decoded as a viewer would.
    std::string fault, state;
    // RunInfo takes no limit of its own, so DefaultMaxPixels decides whether the picture is
    // decoded at all.
    const std::string tooLarge =
        info.width > 0 && info.height > 0
            ? PixelLimitProblem(static_cast<uint64_t>(info.width),
                                static_cast<uint64_t>(info.height), DefaultMaxPixels)
            : "";
    if (!tooLarge.empty()) {
      state = "not decoded";
      fault = "more than " + std::to_string(DefaultMaxPixels) + " pixels";
    } else {
      ProgressBar::Ticket ticket = bar.Begin(item, file);
      fault = DecodeFault(*plugin, input, &ticket);
      bar.End(ticket);
      state = fault.empty() ? "complete" : "damaged";
      if (!fault.empty()) fault.erase(0, 2);  // ": "
    }
    if (json) {
      // One JSON object per line: fields with no value are null, and reason is the KZXPAK_ name
      // found in the message, if any.
      PrintOutputLine(Formatted(
          "{\"file\": %s, \"plugin\": %s, \"width\": %d, \"height\": %d, \"bits_per_pixel\": %d, "
          "\"encoding\": %s, \"palette_colours\": %s, \"state\": \"%s\", \"reason\": %s, "
          "\"message\": %s}",
          JsonString(file).c_str(), JsonString(plugin->fileName).c_str(), info.width, info.height,
          info.colorDepth, JsonOrNull(encoding).c_str(),
          paletteColours < 0 ? "null" : std::to_string(paletteColours).c_str(), state.c_str(),
          JsonOrNull(ReasonNameIn(fault)).c_str(), JsonOrNull(fault).c_str()));
      continue;
    }
    std::string details;
    if (!encoding.empty()) {
      details += ", " + encoding + " encoding, " + std::to_string(paletteColours) +
                 (paletteColours == 1 ? " colour" : " colours") + " in the palette";
    }
    details += ", " + state + (fault.empty() ? "" : ": " + fault);
    PrintOutputLine(Formatted("%s: %d x %d pixels, %d bits per pixel (%s)%s", file.c_str(),
                              info.width, info.height, info.colorDepth, plugin->fileName.c_str(),
                              details.c_str()));
  }
  return status;
}

// Converts each job once, spread over up to options.jobs threads, with the calling thread among
// them.
int RunConvert(const std::string& pluginDir, const ConvertOptions& options) {
  std::vector<ConvertJob> jobs;
  if (!PlanConversions(options, &jobs)) return ExitFailed;
  PluginHost host;
  if (!LoadPlugins(pluginDir, &host)) return ExitFailed;

  CatchInterrupt();
  ProgressBar bar(jobs.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&]() {
    // next++ is an atomic fetch, so each index goes to exactly one thread. A thread stops at the
    // end of the jobs or when the run is interrupted.
    for (size_t i = next++; i < jobs.size() && !Interrupted(); i = next++) {
      bool done = false;
      try {
        done = ConvertOne(host, jobs[i], options.maxPixels, bar, i);
      } catch (const std::bad_alloc&) {
        ReportError(jobs[i].input + ": out of memory");
      }
      if (!done) failed = true;
    }
  };
  // At least one thread and at most one per job: a jobs value of 8 with 3 inputs starts 2 workers
  // besides this thread.
  const size_t threads = std::min<size_t>(std::max(1u, options.jobs), jobs.size());
  std::vector<std::thread> workers;
  for (size_t t = 1; t < threads; ++t) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
  // An interruption outranks failures: the run reports only that it stopped.
  if (Interrupted()) {
    ReportError("stopped");
    return ExitInterrupted;
  }
  return failed ? ExitFailed : ExitOk;
}

int RunEncode(const EncodeOptions& options) {
  if (options.output == StandardOutputName) {
    ReportError("encode writes a file, not standard output (name a file, ./- for one named -)");
    return ExitUsage;
  }
  // Only "chunked" picks the chunked encoding; "auto" tries both, and any other value keeps the
  // bit stream.
  KzxEncoding only = KzxEncoding::BitStream;
  const bool automatic = options.encoding == "auto";
  if (options.encoding == "chunked") only = KzxEncoding::Chunked;

  // One bar through the steps; on a terminal, once they take a second.
  ProgressBar bar(1);
  // The bar starts before reading, so every step, loading included, shows on the one item.
  ProgressBar::Ticket ticket = bar.Begin(0, "reading " + options.input);
  Picture picture;
  std::string error;
  if (!LoadPicture(options.input, options.maxPixels, &picture, &error)) {
    ReportError(error);
    return ExitFailed;
  }
  if (!options.crop.empty()) {
    uint32_t x = 0, y = 0, w = 0, h = 0;
    if (!ParseCrop(options.crop, &x, &y, &w, &h)) {
      ReportError("--crop: " + options.crop + " is not of the form WxH+X+Y");
      return ExitUsage;
    }
    if (!CropPicture(&picture, x, y, w, h, &error)) {
      ReportError(options.input + ": " + error);
      return ExitFailed;
    }
  }
  // Shrinking happens after cropping, so the crop is given in the source picture's pixels.
  if (options.shrink > 1 && !ShrinkPicture(&picture, options.shrink, &error)) {
    ReportError(options.input + ": " + error);
    return ExitFailed;
  }
  if (picture.droppedTransparency) {
    ReportNote(options.input + ": transparency is dropped; a KZX picture has none");
  }
  // Choosing between the encodings, colours are reduced as for the bit
  // stream, which stores every index.
  const unsigned maxColours = ColourLimit(automatic ? KzxEncoding::BitStream : only);
  IndexedPicture indexed;
  bool reduced = false;
  bar.Step(&ticket, "reducing colours", 0.1, 0.7);
  // The quantiser's figure may step back as it starts a pass; the bar does not.
  const auto progress = [&, shown = 0.0](double fraction) mutable {
    if (fraction <= shown) return;
    shown = fraction;
    bar.Report(ticket, fraction);
  };
  if (!IndexPicture(picture, maxColours, options.dither, &indexed, &reduced, &error, progress)) {
    ReportError(options.input + ": " + error);
    return ExitFailed;
  }

  std::vector<uint8_t> best;
  KzxEncoding chosen = only;
  std::string reasons;
  for (KzxEncoding encoding : {KzxEncoding::BitStream, KzxEncoding::Chunked}) {
    if (!automatic && encoding != only) continue;
    bar.Step(
        &ticket,
        std::string("encoding ") + (encoding == KzxEncoding::BitStream ? "bit stream" : "chunked"),
        encoding == KzxEncoding::BitStream ? 0.8 : 0.9, 0.1);
    std::vector<uint8_t> file;
    if (!EncodeKzx(indexed, encoding, &file, &error)) {
      reasons += (reasons.empty() ? "" : "; ") + std::string(EncodingName(encoding)) + ": " + error;
      continue;
    }
    // The smaller file wins, and on equal sizes the bit stream, tried first, is kept. A failed
    // encoding only adds to reasons; the command fails only when none succeeds.
    if (best.empty() || file.size() < best.size()) {
      best.swap(file);
      chosen = encoding;
    }
  }
  if (best.empty()) {
    ReportError(options.input + ": cannot encode: " + reasons);
    return ExitFailed;
  }
  bar.Step(&ticket, "writing " + options.output, 1.0, 0);
  if (!WriteFileReplacing(options.output, {{best.data(), best.size()}}, &error)) {
    ReportError(error);
    return ExitFailed;
  }
  bar.End(ticket);
  // A quiet run writes the file and prints no summary.
  if (Quiet()) return ExitOk;
  PrintOutputLine(Formatted("%s: %u x %u pixels, %zu colours%s, %s encoding, %zu bytes",
                            options.output.c_str(), indexed.width, indexed.height,
                            indexed.palette.size(), reduced ? " (reduced)" : "",
                            EncodingName(chosen), best.size()));
  return ExitOk;
}

// Loads both pictures with no pixel limit and stops at the first pixel that differs.
int RunCompare(const std::string& first, const std::string& second, bool coloursOnly) {
  Picture a, b;
  std::string error;
  // A helper of the tests, which give it their own pictures: no limit.
  if (!LoadPicture(first, 0, &a, &error) || !LoadPicture(second, 0, &b, &error)) {
    ReportError(error);
    return ExitFailed;
  }
  if (a.width != b.width || a.height != b.height) {
    ReportError(first + " is " + std::to_string(a.width) + " x " + std::to_string(a.height) + ", " +
                second + " is " + std::to_string(b.width) + " x " + std::to_string(b.height));
    return ExitFailed;
  }
  // Indices are compared only when both are palette pictures and a colours-only comparison was not
  // asked for. Colours are compared at every pixel reached in any case, so equal indices with
  // different palettes still count as a difference.
  const bool indices =
      !coloursOnly && a.kind == PictureKind::Indexed && b.kind == PictureKind::Indexed;
  const size_t count = size_t{a.width} * a.height;
  auto where = [&](size_t i) {
    // Pixels are counted row by row: in a picture 10 pixels wide, pixel 23 is (3, 2).
    return "pixel (" + std::to_string(i % a.width) + ", " + std::to_string(i / a.width) + ")";
  };
  for (size_t i = 0; i < count; ++i) {
    if (indices && a.samples[i] != b.samples[i]) {
      ReportError(first + " and " + second + " differ at " + where(i) + ": index " +
                  std::to_string(a.samples[i]) + " against " + std::to_string(b.samples[i]));
      return ExitFailed;
    }
    PaletteColor ca{}, cb{};
    a.ColourAt(i, &ca);
    b.ColourAt(i, &cb);
    if (ca.red != cb.red || ca.green != cb.green || ca.blue != cb.blue) {
      char text[64];
      std::snprintf(text, sizeof text, ": #%02x%02x%02x against #%02x%02x%02x", ca.red, ca.green,
                    ca.blue, cb.red, cb.green, cb.blue);
      ReportError(first + " and " + second + " differ at " + where(i) + text);
      return ExitFailed;
    }
  }
  std::printf("%s and %s: same %s\n", first.c_str(), second.c_str(),
              indices ? "indices and colours" : "colours");
  return ExitOk;
}
