// The page's way into the format code: the functions its worker calls,
// compiled to WebAssembly together with the plug-ins' own KZX and pack
// sources.
//
// The worker reads a file's bytes into this module's memory and calls the
// format operations on them below the plug-ins' frames: recognition as
// IsSupported does it, FillPictureInfo, DecodePixels and FillPalette for a
// picture, EnumeratePack and PlacePackEntry for a pack. Nothing here decides a
// question of either format. What goes back to the page is plain: JSON text
// for descriptions, entry lists and failures (in the words tessel uses for
// result codes), and canvas-ready RGBA rows.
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
#include "frame/byte_order.h"
#include "frame/input_source.h"
#include "host/json_text.h"
#include "host/plugin_api.h"
#include "image/kzx_format.h"
#include "image/picture_frame.h"

#define WEB_EXPORT extern "C" EMSCRIPTEN_KEEPALIVE

// The worker's listener of decoding progress.
EM_JS(void, ReportDecodeProgress, (int32_t position, int32_t total), {
  if (Module.onDecodeProgress) Module.onDecodeProgress(position, total);
});

namespace {

enum WebKind : int32_t { WebKindOther = 0, WebKindPicture = 1, WebKindPack = 2 };

InputView ViewOf(const uint8_t* bytes, uint32_t length) {
  InputView view;
  view.data = bytes;
  view.bounds = InputBounds::Between(bytes, bytes + length);
  return view;
}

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

// A text the page frees with WebFreeText; null only when even that cannot be had.
char* HandOver(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The page never asks a decode to stop: it ends the worker instead.
int32_t WINAPI ForwardProgress(int32_t position, int32_t total, intptr_t /*userData*/) {
  ReportDecodeProgress(position, total);
  return 0;
}

}  // namespace

// A decoded picture: the pixel block as DecodePixels writes it (bottom row
// first, `width` bytes a row) and the colour table of the bitmap as
// FillPalette fills it (blue, green, red, unused; entries it leaves are 0).
struct WebPicture {
  std::string text;  // JSON: the description, or {"error": ...}
  int32_t width = 0;
  int32_t height = 0;
  uint8_t* pixels = nullptr;  // one byte a pixel: an index into the table
  uint8_t colorTable[(size_t{1} << KzxColorDepth) * ColorTableEntrySize] = {};

  ~WebPicture() { std::free(pixels); }
};

WEB_EXPORT uint32_t WebProbeLength() { return ProbeBufferLength; }

WEB_EXPORT uint32_t WebPackHeadLength() { return PackCatalogueMaxLength; }

WEB_EXPORT double WebDefaultPixelLimit() { return static_cast<double>(DefaultMaxPixels); }

// What a file is by its first WebProbeLength bytes, zero-padded when the file
// is shorter, as a viewer hands them to IsSupported.
WEB_EXPORT int32_t WebRecognise(const uint8_t* header) {
  if (TestKzxHeader(header) != 0) return WebKindPicture;
  if (TestPackHeader(header) != PackLayoutNone) return WebKindPack;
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
  const InputView input = ViewOf(file, length);

  PictureInfo info;
  ResultCode result = FillPictureInfo(input, &info);
  if (result != ResultOk) {
    picture->text = ErrorJson(ResultCodeText(result));
    return picture;
  }
  const double pixels = static_cast<double>(info.width) * info.height;
  if (pixels == 0) {
    picture->text = ErrorJson(Format("the picture has no pixels (%d x %d)", info.width, info.height));
    return picture;
  }
  if (maxPixels > 0 && pixels > maxPixels) {
    picture->text = ErrorJson(Format(
        "the picture has %.0f pixels (%d x %d), more than the limit of %.0f; add "
        "?max-pixels=N to the page's address to raise it (0: no limit)",
        pixels, info.width, info.height, maxPixels));
    return picture;
  }

  picture->pixels = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(pixels)));
  if (picture->pixels == nullptr) {
    picture->text = ErrorJson(ResultCodeText(ResultNoMemory));
    return picture;
  }
  result = DecodePixels(input, picture->pixels, info.width, info.height, ForwardProgress, 0);
  if (result == ResultOk) {
    result = FillPalette(input, picture->colorTable,
                         static_cast<uint32_t>(ColorTableEntries(info.colorDepth)));
  }
  if (result != ResultOk) {
    picture->text = ErrorJson(ResultCodeText(result));
    return picture;
  }
  picture->width = info.width;
  picture->height = info.height;
  const bool bitStream = LoadU16LE(file + KzxEncodingOffset) == KzxEncodingBitStream;
  picture->text = Format("{\"width\": %d, \"height\": %d, \"encoding\": \"%s\", \"colours\": %u}",
                         info.width, info.height, bitStream ? "bit stream" : "chunked",
                         LoadU16LE(file + KzxPaletteCountOffset));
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
    const uint8_t* row = picture->pixels + static_cast<size_t>(picture->height - 1 - y) * width;
    for (size_t x = 0; x < width; ++x) {
      const uint8_t* entry = picture->colorTable + ColorTableEntrySize * row[x];
      rgba[0] = entry[2];
      rgba[1] = entry[1];
      rgba[2] = entry[0];
      rgba[3] = 0xFF;
      rgba += 4;
    }
  }
  return rowCount;
}

WEB_EXPORT void WebFreePicture(WebPicture* picture) { delete picture; }

namespace {

PackWalk AddEntryJson(int32_t layout, uint32_t position, const uint8_t* nameField, uint32_t size,
                      void* context) {
  std::string& json = *static_cast<std::string*>(context);
  char name[PackDisplayNameCapacity];
  FormatPackName(nameField, name);
  if (json.back() != '[') json += ", ";
  json += Format("{\"name\": %s, \"size\": %u, \"position\": %u, \"method\": %s}",
                 JsonString(name).c_str(), size, position,
                 JsonString(kPackMethodNames[layout]).c_str());
  return PackWalk::Continue;
}

}  // namespace

// The entries of the pack whose first headLength bytes are at head (all of
// it, or at least its first WebPackHeadLength bytes): {"entries": [{"name",
// "size", "position", "method"}, ...]} in catalogue order, the fields of
// `tessel list --json`; or {"error": ...}.
WEB_EXPORT char* WebListPack(const uint8_t* head, uint32_t headLength) {
  const InputView input = ViewOf(head, headLength);
  std::string entries = "[";
  const ResultCode result = EnumeratePack(input.data, input.bounds, AddEntryJson, &entries);
  if (result != ResultOk) return HandOver(ErrorJson(ResultCodeText(result)));
  return HandOver("{\"entries\": " + entries + "]}");
}

// Where the entry listed at `position` lies in the pack file of fileSize bytes
// whose head is at head, as for WebListPack: {"name", "offset", "size"}, the
// offset from the file's first byte; or {"error": ...} when the catalogue
// refuses the entry or its data does not lie wholly in the file.
WEB_EXPORT char* WebPlaceEntry(const uint8_t* head, uint32_t headLength, double fileSize,
                               uint32_t position) {
  if (position >= headLength) return HandOver(ErrorJson(ResultCodeText(ResultBadData)));
  const InputView input = ViewOf(head, headLength);
  char name[PackDisplayNameCapacity];
  PackEntryPlace place;
  const ResultCode result = PlacePackEntry(head + position, input.bounds, name, &place);
  if (result != ResultOk) return HandOver(ErrorJson(ResultCodeText(result)));
  const double offset = static_cast<double>(place.catalogueStart - head) +
                        static_cast<double>(place.dataOffset);
  if (offset + place.size > fileSize) return HandOver(ErrorJson(ResultCodeText(ResultBadData)));
  return HandOver(Format("{\"name\": %s, \"offset\": %.0f, \"size\": %d}", JsonString(name).c_str(),
                         offset, place.size));
}
