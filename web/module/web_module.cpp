// The page's way into the format library: the functions its worker calls,
// compiled to WebAssembly together with kzxpak, the library every program
// that shows these formats is built on.
//
// The worker reads a file's bytes into this module's memory and asks the
// library about them: recognition, the header, decoding and the palette for a
// picture, the entries and an entry's place for a pack. Nothing here decides
// a question of either format. What goes back to the page is plain: JSON
// text for descriptions, entry lists and failures (the library's reason in
// plain words, then its name), and canvas-ready RGBA rows.
//
// Every text and record handed out is the caller's to free (WebFreeText,
// WebFreePicture); the module keeps no state between calls.
#include <emscripten.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "archive/pack_catalogue.h"
#include "frame/input_source.h"
#include "host/json_text.h"
#include "kzxpak.h"

#define WEB_EXPORT extern "C" EMSCRIPTEN_KEEPALIVE

// The worker's listener of decoding progress.
EM_JS(void, ReportDecodeProgress, (int32_t position, int32_t total), {
  if (Module.onDecodeProgress) Module.onDecodeProgress(position, total);
});

namespace {

enum WebKind : int32_t { WebKindOther = 0, WebKindPicture = 1, WebKindPack = 2 };

// A colour table of 8-bit pictures: every index has its entry.
constexpr uint32_t kColourCount = 256;

std::string Format(const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  return text;
}

std::string ErrorJson(const std::string& message) {
  return "{\"error\": " + JsonString(message) + "}";
}

// "the picture's data ends early (KZXPAK_KZX_DATA_ENDS_EARLY)".
std::string ReasonJson(kzxpak_reason reason) {
  return ErrorJson(std::string(kzxpak_reason_text(reason)) + " (" + kzxpak_reason_name(reason) + ")");
}

// A text the page frees with WebFreeText; null only when even that cannot be had.
char* HandOver(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The page never asks a decode to stop: it ends the worker instead.
int32_t ForwardProgress(void* /*context*/, int32_t done, int32_t total) {
  ReportDecodeProgress(done, total);
  return 0;
}

}  // namespace

// A decoded picture: its pixels, top row first, `width` bytes a row, and its
// colours (entries the palette leaves are black).
struct WebPicture {
  std::string text;  // JSON: the description, or {"error": ...}
  int32_t width = 0;
  int32_t height = 0;
  uint8_t* pixels = nullptr;  // one byte a pixel: an index into the table
  kzx_colour colours[kColourCount] = {};

  ~WebPicture() { std::free(pixels); }
};

WEB_EXPORT uint32_t WebProbeLength() { return ProbeBufferLength; }

WEB_EXPORT uint32_t WebPackHeadLength() { return PAK_CATALOGUE_MAX_LENGTH; }

WEB_EXPORT double WebDefaultPixelLimit() { return static_cast<double>(KZX_DEFAULT_MAX_PIXELS); }

// What a file is by its first WebProbeLength bytes, zero-padded when the file
// is shorter, as a viewer hands them to IsSupported.
WEB_EXPORT int32_t WebRecognise(const uint8_t* header) {
  if (kzx_probe(header, ProbeBufferLength) != 0) return WebKindPicture;
  if (pak_probe(header, ProbeBufferLength) != 0) return WebKindPack;
  return WebKindOther;
}

WEB_EXPORT void WebFreeText(char* text) { std::free(text); }

// Decodes the KZX file of `length` bytes at `file`, reporting progress to
// Module.onDecodeProgress. maxPixels 0 sets no limit. Null only when memory
// for the record itself cannot be had; otherwise WebPictureText says how it
// went.
WEB_EXPORT WebPicture* WebDecodePicture(const uint8_t* file, uint32_t length, double maxPixels) {
  WebPicture* picture = new (std::nothrow) WebPicture;
  if (picture == nullptr) return nullptr;

  kzx_header header;
  kzxpak_reason reason = kzx_read_header(file, length, &header);
  if (reason != KZXPAK_OK) {
    picture->text = ReasonJson(reason);
    return picture;
  }
  const double pixels = static_cast<double>(header.width) * header.height;
  if (pixels == 0) {
    picture->text = ErrorJson(Format("the picture has no pixels (%u x %u)", header.width, header.height));
    return picture;
  }
  if (maxPixels > 0 && pixels > maxPixels) {
    picture->text = ErrorJson(Format(
        "the picture has %.0f pixels (%u x %u), more than the limit of %.0f; add "
        "?max-pixels=N to the page's address to raise it (0: no limit)",
        pixels, header.width, header.height, maxPixels));
    return picture;
  }

  picture->pixels = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(pixels)));
  if (picture->pixels == nullptr) {
    picture->text = ReasonJson(KZXPAK_NO_MEMORY);
    return picture;
  }
  reason = kzx_decode(file, length, picture->pixels, static_cast<size_t>(pixels), header.width,
                      KZX_ROWS_TOP_DOWN, ForwardProgress, nullptr);
  if (reason == KZXPAK_OK) reason = kzx_read_palette(file, length, picture->colours, kColourCount, nullptr);
  if (reason != KZXPAK_OK) {
    picture->text = ReasonJson(reason);
    return picture;
  }
  picture->width = static_cast<int32_t>(header.width);
  picture->height = static_cast<int32_t>(header.height);
  const bool bitStream = header.encoding == KZX_ENCODING_BIT_STREAM;
  picture->text = Format("{\"width\": %u, \"height\": %u, \"encoding\": \"%s\", \"colours\": %u}",
                         header.width, header.height, bitStream ? "bit stream" : "chunked",
                         header.palette_count);
  return picture;
}

WEB_EXPORT const char* WebPictureText(const WebPicture* picture) { return picture->text.c_str(); }

// Rows firstRow to firstRow + rowCount - 1, counted from the top, as RGBA
// (4 bytes a pixel, alpha 255) into `rgba`: what a canvas takes. Returns the
// rows written: none when the picture did not decode or the rows lie outside.
WEB_EXPORT int32_t WebPictureRgba(const WebPicture* picture, int32_t firstRow, int32_t rowCount,
                                  uint8_t* rgba) {
  if (picture->pixels == nullptr || firstRow < 0 || rowCount < 0 ||
      rowCount > picture->height - firstRow) {
    return 0;
  }
  const size_t width = static_cast<size_t>(picture->width);
  for (int32_t y = firstRow; y < firstRow + rowCount; ++y) {
    const uint8_t* row = picture->pixels + static_cast<size_t>(y) * width;
    for (size_t x = 0; x < width; ++x) {
      const kzx_colour& colour = picture->colours[row[x]];
      rgba[0] = colour.red;
      rgba[1] = colour.green;
      rgba[2] = colour.blue;
      rgba[3] = 0xFF;
      rgba += 4;
    }
  }
  return rowCount;
}

// The picture shrunk to width x height (at most its own size) as RGBA into
// `rgba`: each pixel the even average of the colours of the block of the
// picture's pixels it covers, so that a thumbnail of fine detail neither
// aliases nor flickers. Returns 1, or 0 when the picture did not decode or
// the size is not one it can shrink to.
WEB_EXPORT int32_t WebPictureShrunkRgba(const WebPicture* picture, int32_t width, int32_t height,
                                        uint8_t* rgba) {
  if (picture->pixels == nullptr || width < 1 || height < 1 || width > picture->width ||
      height > picture->height) {
    return 0;
  }
  const uint64_t sourceWidth = static_cast<uint64_t>(picture->width);
  const uint64_t sourceHeight = static_cast<uint64_t>(picture->height);
  // Sums of one row of blocks, red, green, blue and the count, per column.
  // 64 bits: a block of a large picture shrunk far holds billions of pixels.
  uint64_t* sums = static_cast<uint64_t*>(std::calloc(static_cast<size_t>(width) * 4, sizeof(uint64_t)));
  if (sums == nullptr) return 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint64_t top = y * sourceHeight / height;
    const uint64_t bottom = (y + 1) * sourceHeight / height;
    std::memset(sums, 0, static_cast<size_t>(width) * 4 * sizeof(uint64_t));
    for (uint64_t row = top; row < bottom; ++row) {
      const uint8_t* pixels = picture->pixels + row * sourceWidth;
      for (int32_t x = 0; x < width; ++x) {
        const uint64_t left = x * sourceWidth / width;
        const uint64_t right = (x + 1) * sourceWidth / width;
        uint64_t* sum = sums + 4 * x;
        for (uint64_t column = left; column < right; ++column) {
          const kzx_colour& colour = picture->colours[pixels[column]];
          sum[0] += colour.red;
          sum[1] += colour.green;
          sum[2] += colour.blue;
        }
        sum[3] += right - left;
      }
    }
    for (int32_t x = 0; x < width; ++x) {
      const uint64_t* sum = sums + 4 * x;
      const uint64_t n = sum[3];
      rgba[0] = static_cast<uint8_t>((sum[0] + n / 2) / n);
      rgba[1] = static_cast<uint8_t>((sum[1] + n / 2) / n);
      rgba[2] = static_cast<uint8_t>((sum[2] + n / 2) / n);
      rgba[3] = 0xFF;
      rgba += 4;
    }
  }
  std::free(sums);
  return 1;
}

WEB_EXPORT void WebFreePicture(WebPicture* picture) { delete picture; }

namespace {

// The head of a pack, as the page holds it: the pack is fileSize bytes, of
// which the first headLength are here. Only the catalogue is read, and it
// lies in the head; a read beyond it fails rather than reading past it.
struct PackHead {
  const uint8_t* bytes;
  uint32_t length;

  static int32_t Read(void* context, uint64_t offset, void* buffer, size_t length, size_t* got) {
    const PackHead* head = static_cast<const PackHead*>(context);
    if (offset > head->length || length > head->length - offset) return 1;
    std::memcpy(buffer, head->bytes + offset, length);
    *got = length;
    return 0;
  }
};

// Opens the pack whose head is given, or says why not.
kzxpak_reason OpenHead(PackHead* head, double fileSize, pak** opened) {
  const pak_source source = {nullptr, PackHead::Read, head, static_cast<uint64_t>(fileSize)};
  return pak_open(&source, opened);
}

}  // namespace

// The entries of the pack whose first headLength bytes are at head (all of
// it, or at least its first WebPackHeadLength bytes): {"entries": [{"name",
// "size", "position", "method", "offset"}, ...]} in catalogue order, the
// fields of `tessel list --json` and where the entry's data starts, so that
// the page can look at every entry's first bytes without placing each; or
// {"error": ...}.
WEB_EXPORT char* WebListPack(const uint8_t* head, uint32_t headLength) {
  PackHead held = {head, headLength};
  pak* pack = nullptr;
  const kzxpak_reason reason = OpenHead(&held, headLength, &pack);
  if (reason != KZXPAK_OK) return HandOver(ReasonJson(reason));
  std::string entries;
  for (uint32_t i = 0; i < pak_entry_count(pack); ++i) {
    pak_entry entry;
    pak_entry_at(pack, i, &entry);
    if (!entries.empty()) entries += ", ";
    entries += Format("{\"name\": %s, \"size\": %u, \"position\": %u, \"method\": %s, \"offset\": %.0f}",
                      JsonString(entry.name).c_str(), entry.size, entry.record_position,
                      JsonString(kPackMethodNames[entry.layout]).c_str(),
                      static_cast<double>(entry.data_offset));
  }
  pak_close(pack);
  return HandOver("{\"entries\": [" + entries + "]}");
}

// Where the entry listed at `position` lies in the pack file of fileSize bytes
// whose head is at head, as for WebListPack: {"name", "offset", "size"}, the
// offset from the file's first byte; or {"error": ...} when the catalogue
// refuses the entry or its data does not lie wholly in the file.
WEB_EXPORT char* WebPlaceEntry(const uint8_t* head, uint32_t headLength, double fileSize,
                               uint32_t position) {
  PackHead held = {head, headLength};
  pak* pack = nullptr;
  kzxpak_reason reason = OpenHead(&held, fileSize, &pack);
  pak_entry entry;
  uint32_t index = 0;
  if (reason == KZXPAK_OK) reason = pak_find_position(pack, position, &entry, &index);
  // Reading nothing asks whether the entry's bytes can be read.
  size_t got = 0;
  if (reason == KZXPAK_OK) reason = pak_read(pack, index, 0, nullptr, 0, &got);
  pak_close(pack);
  if (reason != KZXPAK_OK) return HandOver(ReasonJson(reason));
  return HandOver(Format("{\"name\": %s, \"offset\": %.0f, \"size\": %u}",
                         JsonString(entry.name).c_str(), static_cast<double>(entry.data_offset),
                         entry.size));
}
