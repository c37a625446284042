/*
 * Decodes PNG bytes into a Picture and encodes an IndexedPicture as an 8-bit palette PNG with
 * libpng, entirely in memory, and reduces a grey or RGB picture to a palette with libimagequant.
 * The public function builds a state struct that holds the libpng handles, the byte buffer, the
 * row pointers and the last error text. It then calls a Read or Write helper that owns the setjmp,
 * so the state's destructor still runs after a longjmp. The custom I/O and error callbacks reach
 * that same struct through the io and error pointers given when libpng is created. Decoding yields
 * 8-bit samples with alpha removed; quantising feeds opaque RGBA to libimagequant and copies back
 * its palette and remapped indices.
 */
#include "png_io.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "libimagequant.h"

// libpng reports errors by longjmp to the function that called setjmp. So that
// the jump never skips a destructor, everything with one lives in a state
// object owned by the caller of that function, and the function itself keeps
// only plain values.

namespace {

// Shared by DecodePng, ReadPngRows and the read callbacks: offset is the next unread byte of file,
// message receives libpng's error text, and rows points into raw, so raw must not be resized once
// rows is filled.
struct PngReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const std::vector<uint8_t>* file = nullptr;
  size_t offset = 0;
  char message[200] = "";
  std::vector<uint8_t> raw;  // the decoded rows, before alpha is dropped
  std::vector<png_bytep> rows;

  // Frees the libpng read and info structs at whichever step decoding stopped; info is passed only
  // when it was created.
  ~PngReadState() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

// Copies the text into a fixed buffer with snprintf, cutting it to size - 1 characters, so storing
// it needs no allocation just before libpng jumps away.
void KeepMessage(char* to, size_t size, png_const_charp message) {
  std::snprintf(to, size, "%s", message != nullptr ? message : "unknown libpng error");
}

// Installed as the read error handler: it stores libpng's text in the state found through
// png_get_error_ptr, then jumps back to the setjmp in ReadPngRows, which then answers 0.
void OnReadError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngReadState*>(png_get_error_ptr(png));
  KeepMessage(state->message, sizeof state->message, message);
  png_longjmp(png, 1);
}

// Warnings concern chunks that no picture of ours needs; they are not errors.
void OnWarning(png_structp, png_const_charp) {}

// libpng's read callback, serving count bytes from the in-memory file. The test compares count
// with the bytes left instead of adding it to offset, so it cannot overflow; e.g. with a 100-byte
// file, offset 96 and count 8, 8 > 4 raises an error instead of reading past the end.
void ReadFromMemory(png_structp png, png_bytep out, size_t count) {
  auto* state = static_cast<PngReadState*>(png_get_io_ptr(png));
  if (count > state->file->size() - state->offset) png_error(png, "the file ends too early");
  std::memcpy(out, state->file->data() + state->offset, count);
  state->offset += count;
}

// Fills state->raw with 8-bit samples of 1 to 4 channels, and the picture's
// size, kind and palette. Answers the channel count, or 0 after an error.
int ReadPngRows(PngReadState& state, Picture* picture) {
  // Any longjmp from the libpng calls below resumes here with a nonzero value; this function keeps
  // only plain locals, so the jump skips no destructor.
  if (setjmp(png_jmpbuf(state.png))) return 0;
  // Makes png_read_info reject a picture wider or taller than KzxLargestSide before any row memory
  // is sized from its header.
  png_set_user_limits(state.png, KzxLargestSide, KzxLargestSide);
  png_read_info(state.png, state.info);

  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colourType = 0;
  png_get_IHDR(state.png, state.info, &width, &height, &bitDepth, &colourType, nullptr, nullptr,
               nullptr);
  picture->palette.clear();
  picture->droppedTransparency = false;
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp entries = nullptr;
    int count = 0;
    if (png_get_PLTE(state.png, state.info, &entries, &count) == 0 || count < 1) {
      png_error(state.png, "the palette picture has no palette");
    }
    for (int i = 0; i < count; ++i) {
      picture->palette.push_back({entries[i].red, entries[i].green, entries[i].blue});
    }
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    if (png_get_tRNS(state.png, state.info, &alpha, &alphaCount, nullptr) != 0) {
      // Any palette entry with alpha below 255 marks the picture, even an entry no pixel uses; the
      // alpha values themselves are not kept.
      for (int i = 0; i < alphaCount; ++i) picture->droppedTransparency |= alpha[i] != 0xFF;
    }
    png_set_packing(state.png);  // one index per byte
    picture->kind = PictureKind::Indexed;
  } else {
    // A tRNS chunk on a grey or RGB picture becomes a real alpha channel, so DecodePng can see the
    // transparent pixels when it drops that channel.
    if (png_get_valid(state.png, state.info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(state.png);
    // Together with png_set_strip_16, this gives every grey or RGB picture 8-bit samples: 1-, 2-
    // and 4-bit grey is widened and 16-bit samples lose their low byte.
    if (bitDepth < 8) png_set_expand_gray_1_2_4_to_8(state.png);
    png_set_strip_16(state.png);
    picture->kind = (colourType & PNG_COLOR_MASK_COLOR) != 0 ? PictureKind::Rgb : PictureKind::Grey;
  }
  // Lets png_read_image assemble interlaced pictures into complete rows; png_read_update_info then
  // makes the channel count and row size reflect every transform set above.
  png_set_interlace_handling(state.png);
  png_read_update_info(state.png, state.info);

  const int channels = png_get_channels(state.png, state.info);
  const size_t rowBytes = png_get_rowbytes(state.png, state.info);
  // DecodePng's sample copy assumes exactly channels bytes per pixel with no padding; e.g. width
  // 10 with 4 channels must give 40 bytes per row.
  if (rowBytes != size_t{width} * channels) png_error(state.png, "unexpected row layout");
  state.raw.resize(rowBytes * height);
  state.rows.resize(height);
  // Each row pointer points into the single raw buffer, so the decoded rows end up contiguous, top
  // to bottom.
  for (png_uint_32 y = 0; y < height; ++y) state.rows[y] = &state.raw[y * rowBytes];
  png_read_image(state.png, state.rows.data());
  picture->width = width;
  picture->height = height;
  return channels;
}

// Counterpart of PngReadState for EncodePng and WritePngRows: file receives the encoded bytes,
// palette holds the entries up to the highest index used, and rows points into the caller's
// pixels, which must outlive the write.
struct PngWriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<uint8_t>* file = nullptr;
  char message[200] = "";
  std::vector<png_color> palette;
  std::vector<png_bytep> rows;

  ~PngWriteState() {
    if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  }
};

// Stores libpng's text and jumps back to the setjmp in WritePngRows, which then answers false.
void OnWriteError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngWriteState*>(png_get_error_ptr(png));
  KeepMessage(state->message, sizeof state->message, message);
  png_longjmp(png, 1);
}

// Appends each block that libpng produces. std::bad_alloc is caught, and png_error is called only
// after the catch block has ended, so the longjmp never leaves a C++ handler.
void WriteToMemory(png_structp png, png_bytep data, size_t count) {
  auto* state = static_cast<PngWriteState*>(png_get_io_ptr(png));
  bool stored = true;
  try {
    state->file->insert(state->file->end(), data, data + count);
  } catch (const std::bad_alloc&) {
    stored = false;
  }
  if (!stored) png_error(png, "out of memory");
}

// Output goes to a vector, so libpng's flush request has nothing to do.
void FlushNothing(png_structp) {}

bool WritePngRows(PngWriteState& state, const IndexedPicture& picture,
                  const StepProgress& progress) {
  // Answers false after a longjmp from any libpng call below; the error text is then in
  // state.message.
  if (setjmp(png_jmpbuf(state.png))) return false;
  png_set_IHDR(state.png, state.info, picture.width, picture.height, 8, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The palette's length is the highest index used plus one, so the PLTE chunk carries no unused
  // trailing entries.
  png_set_PLTE(state.png, state.info, state.palette.data(), static_cast<int>(state.palette.size()));
  png_write_info(state.png, state.info);
  // Row by row, so that a large picture's compression can show how far it is.
  for (uint32_t y = 0; y < picture.height; ++y) {
    png_write_row(state.png, state.rows[y]);
    // Reports after every 64 rows; e.g. a 200-row picture reports 0.32, 0.64 and 0.96 after rows
    // 64, 128 and 192.
    if (progress && y % 64 == 63) progress(static_cast<double>(y + 1) / picture.height);
  }
  png_write_end(state.png, nullptr);
  return true;
}

// Lets std::unique_ptr free libimagequant objects with their own destroy functions, so every early
// return in QuantizePicture releases what it made.
template <typename T, void (*Destroy)(T*)>
struct LiqDeleter {
  void operator()(T* p) const { Destroy(p); }
};
using LiqAttr = std::unique_ptr<liq_attr, LiqDeleter<liq_attr, liq_attr_destroy>>;
using LiqImage = std::unique_ptr<liq_image, LiqDeleter<liq_image, liq_image_destroy>>;
using LiqResult = std::unique_ptr<liq_result, LiqDeleter<liq_result, liq_result_destroy>>;

}  // namespace

// The 8-byte signature is checked before any libpng setup, so a file that is not a PNG gets a
// plain message instead of a libpng one.
bool DecodePng(const std::vector<uint8_t>& file, Picture* picture, std::string* error) {
  if (file.size() < 8 || png_sig_cmp(file.data(), 0, 8) != 0) {
    *error = "not a PNG file";
    return false;
  }
  PngReadState state;
  state.file = &file;
  // Passes &state as the error pointer so OnReadError can reach message; state is a local here and
  // does not move while libpng runs.
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnReadError, OnWarning);
  if (state.png != nullptr) state.info = png_create_info_struct(state.png);
  // One test covers both failures, because a null png leaves info null too.
  if (state.info == nullptr) {
    *error = "out of memory";
    return false;
  }
  png_set_read_fn(state.png, &state, ReadFromMemory);
  const int channels = ReadPngRows(state, picture);
  if (channels == 0) {
    *error = std::string("bad PNG file: ") + state.message;
    return false;
  }

  const size_t count = size_t{picture->width} * picture->height;
  if (picture->kind == PictureKind::Indexed) {
    for (size_t i = 0; i < count; ++i) {
      // Every index is checked against the palette length, so a picture is returned only if all
      // its indices lie within the palette; e.g. a 4-entry palette with a pixel of 5 fails, and
      // the message names both numbers.
      if (state.raw[i] >= picture->palette.size()) {
        *error = "the PNG picture uses colour " + std::to_string(state.raw[i]) +
                 ", beyond its palette of " + std::to_string(picture->palette.size());
        return false;
      }
    }
    picture->samples.swap(state.raw);
    return true;
  }
  // Grey or RGB, with or without alpha: keep the colour channels.
  const size_t colourChannels = picture->BytesPerPixel();
  // No alpha channel, so the decoded rows are already the result.
  if (static_cast<size_t>(channels) == colourChannels) {
    picture->samples.swap(state.raw);
    return true;
  }
  picture->samples.resize(count * colourChannels);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* from = &state.raw[i * channels];
    std::copy(from, from + colourChannels, &picture->samples[i * colourChannels]);
    // Alpha is the last channel of each pixel, right after the colours; e.g. grey with alpha has
    // channels 2 and colourChannels 1, so from[1] is the alpha, and any value below 255 sets
    // droppedTransparency.
    picture->droppedTransparency |= from[colourChannels] != 0xFF;
  }
  return true;
}

// HighestIndexUsed decides how many palette entries are written. The palette and row pointers are
// built before libpng starts, so WritePngRows makes only libpng calls between its setjmp and a
// possible longjmp.
bool EncodePng(const IndexedPicture& picture, std::vector<uint8_t>* file, std::string* error,
               const StepProgress& progress) {
  uint8_t highest = 0;
  if (!HighestIndexUsed(picture, &highest, error)) return false;
  PngWriteState state;
  state.file = file;
  // Cleared first, so the bytes that WriteToMemory appends make up the whole file.
  file->clear();
  for (size_t i = 0; i <= highest; ++i) {
    const PaletteColor& c = picture.palette[i];
    state.palette.push_back({c.red, c.green, c.blue});
  }
  state.rows.resize(picture.height);
  for (uint32_t y = 0; y < picture.height; ++y) {
    // libpng only reads the rows it writes, but takes them as non-const.
    state.rows[y] = const_cast<png_bytep>(&picture.pixels[size_t{y} * picture.width]);
  }
  state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnWriteError, OnWarning);
  if (state.png != nullptr) state.info = png_create_info_struct(state.png);
  if (state.info == nullptr) {
    *error = "out of memory";
    return false;
  }
  png_set_write_fn(state.png, &state, WriteToMemory, FlushNothing);
  if (!WritePngRows(state, picture, progress)) {
    *error = std::string("cannot make the PNG file: ") + state.message;
    return false;
  }
  return true;
}

// Every pixel becomes opaque RGBA through ColourAt, the input form liq_image_create_rgba takes;
// rgba is declared before image, so its buffer lasts as long as image does.
bool QuantizePicture(const Picture& picture, unsigned maxColours, float dither,
                     IndexedPicture* indexed, std::string* error, const StepProgress& progress) {
  const size_t count = size_t{picture.width} * picture.height;
  std::vector<uint8_t> rgba(4 * count);
  for (size_t i = 0; i < count; ++i) {
    PaletteColor c{};
    picture.ColourAt(i, &c);
    rgba[4 * i] = c.red;
    rgba[4 * i + 1] = c.green;
    rgba[4 * i + 2] = c.blue;
    rgba[4 * i + 3] = 0xFF;
  }
  LiqAttr attr(liq_attr_create());
  // A colour count that liq_set_max_colors refuses is reported as a failure to set up the
  // quantiser.
  if (!attr || liq_set_max_colors(attr.get(), static_cast<int>(maxColours)) != LIQ_OK) {
    *error = "cannot set up the colour quantiser";
    return false;
  }
  LiqImage image(liq_image_create_rgba(attr.get(), rgba.data(), static_cast<int>(picture.width),
                                       static_cast<int>(picture.height), 0));
  if (!image) {
    *error = "the colour quantiser does not take a " + std::to_string(picture.width) + " x " +
             std::to_string(picture.height) + " picture";
    return false;
  }
  // The quantiser's own progress, 0 to 100 % of finding the palette and then
  // of mapping the picture to it: half of the step each.
  struct Halves {
    const StepProgress* progress;
    double from;
  } palettePart{&progress, 0.0}, mappingPart{&progress, 0.5};
  // A lambda without captures, so it converts to the plain function pointer the callbacks take. It
  // maps each half's 0 to 100 percent onto 0 to 0.5; e.g. 40 percent of the mapping half reports
  // 0.5 + 0.2 = 0.7.
  const auto report = [](float percent, void* user) {
    const auto* half = static_cast<const Halves*>(user);
    (*half->progress)(half->from + std::clamp(percent / 200.0, 0.0, 0.5));
    return 1;  // go on
  };
  // Registered only when there is a progress function, because report calls it without checking.
  if (progress) liq_attr_set_progress_callback(attr.get(), report, &palettePart);
  liq_result* rawResult = nullptr;
  if (liq_image_quantize(image.get(), attr.get(), &rawResult) != LIQ_OK) {
    *error = "the colour quantiser failed";
    return false;
  }
  // The unique_ptr takes ownership only after quantising succeeds, when rawResult is set.
  LiqResult result(rawResult);
  // dither runs from 0, no dithering, to 1, full dithering, when the picture is mapped.
  liq_set_dithering_level(result.get(), dither);
  if (progress) liq_result_set_progress_callback(result.get(), report, &mappingPart);
  indexed->width = picture.width;
  indexed->height = picture.height;
  indexed->pixels.resize(count);
  if (liq_write_remapped_image(result.get(), image.get(), indexed->pixels.data(),
                               indexed->pixels.size()) != LIQ_OK) {
    *error = "the colour quantiser failed to map the picture";
    return false;
  }
  const liq_palette* palette = liq_get_palette(result.get());
  indexed->palette.clear();
  // The remapped pixels index these entries in order, so they are copied in the same order.
  for (unsigned i = 0; i < palette->count; ++i) {
    indexed->palette.push_back(
        {palette->entries[i].r, palette->entries[i].g, palette->entries[i].b});
  }
  return true;
}
