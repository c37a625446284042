// The KZX functions of the interface: the header's checks, the palette, and
// decoding through the two decoders into the caller's pixel block.
#include <cstring>

#include "core/byte_order.h"
#include "core/bitstream_decoder.h"
#include "core/chunk_decoder.h"
#include "core/kzx_layout.h"
#include "kzxpak.h"

namespace {

// The header's fields, when its 26 bytes are there.
void FillHeader(const uint8_t* file, kzx_header* header) {
  header->width = LoadU16LE(file + KzxWidthOffset);
  header->height = LoadU16LE(file + KzxHeightOffset);
  header->encoding = LoadU16LE(file + KzxEncodingOffset) == KzxEncodingBitStream
                         ? KZX_ENCODING_BIT_STREAM
                         : KZX_ENCODING_CHUNKS;
  header->palette_count = LoadU16LE(file + KzxPaletteCountOffset);
  header->data_offset = KzxHeaderSize + uint64_t{KzxPaletteEntrySize} * header->palette_count +
                        LoadU16LE(file + KzxExtraLengthOffset);
  header->data_length = LoadU32LE(file + KzxDataLengthOffset);
}

bool MagicMatches(const uint8_t* file, size_t length) {
  const size_t compared = length < KzxMagicLength ? length : KzxMagicLength;
  return std::memcmp(file, KzxMagic, compared) == 0;
}

// Every check but the magic's, which the plug-in has never made on decoding
// (its host probes first): the header, the palette and the data block are in
// the file, and the block is no longer than the decoders count.
kzxpak_reason CheckExtent(size_t length, const kzx_header& header) {
  if (length < KzxHeaderSize) return KZXPAK_KZX_HEADER_CUT;
  if (KzxHeaderSize + uint64_t{KzxPaletteEntrySize} * header.palette_count > length) {
    return KZXPAK_KZX_PALETTE_CUT;
  }
  if (header.data_length > INT32_MAX) return KZXPAK_KZX_DATA_TOO_LONG;
  if (header.data_offset + header.data_length > length) return KZXPAK_KZX_DATA_OUTSIDE;
  return KZXPAK_OK;
}

// The header as decoding and the palette need it: the magic is not asked.
kzxpak_reason ReadHeaderTrusted(const uint8_t* file, size_t length, kzx_header* header) {
  if (length < KzxHeaderSize) return KZXPAK_KZX_HEADER_CUT;
  FillHeader(file, header);
  return CheckExtent(length, *header);
}

// Exchanges the n bytes at a with the n bytes at b, which do not overlap: in
// blocks of a fixed size, which compilers move in registers, then the rest.
void SwapBytes(uint8_t* a, uint8_t* b, size_t n) {
  constexpr size_t kBlock = 32;
  uint8_t held[kBlock];
  for (; n >= kBlock; n -= kBlock, a += kBlock, b += kBlock) {
    std::memcpy(held, a, kBlock);
    std::memcpy(a, b, kBlock);
    std::memcpy(b, held, kBlock);
  }
  for (size_t i = 0; i < n; ++i) {
    const uint8_t byte = a[i];
    a[i] = b[i];
    b[i] = byte;
  }
}

// The decoders write the rows top first, packed from the block's start. They
// go to their places, turned over for a bottom-up block, each `stride` bytes
// after the one before, and the bytes after each row's pixels become 0.
void PlaceRows(uint8_t* block, size_t width, size_t rows, size_t stride, bool bottomUp) {
  if (bottomUp) {
    for (size_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
      SwapBytes(block + top * width, block + bottom * width, width);
    }
  }
  if (stride == width) return;
  // From the last row down, each row's place begins no earlier than where
  // it lies, and ends before the rows already moved.
  for (size_t k = rows; k-- > 0;) {
    std::memmove(block + k * stride, block + k * width, width);
    std::memset(block + k * stride + width, 0, stride - width);
  }
}

}  // namespace

extern "C" {

int32_t kzx_probe(const void* bytes, size_t length) {
  if (bytes == nullptr || length < KZX_PROBE_LENGTH) return 0;
  return std::memcmp(bytes, KzxMagic, KzxMagicLength) == 0 ? 1 : 0;
}

kzxpak_reason kzx_read_header(const void* file, size_t length, kzx_header* header) {
  if (file == nullptr || header == nullptr) return KZXPAK_NULL_ARGUMENT;
  const uint8_t* bytes = static_cast<const uint8_t*>(file);
  if (length >= KzxHeaderSize) FillHeader(bytes, header);
  if (!MagicMatches(bytes, length)) return KZXPAK_KZX_NOT_KZX;
  if (length < KzxHeaderSize) return KZXPAK_KZX_HEADER_CUT;
  return CheckExtent(length, *header);
}

kzxpak_reason kzx_check_pixel_limit(const kzx_header* header, uint64_t max_pixels) {
  if (header == nullptr) return KZXPAK_NULL_ARGUMENT;
  if (max_pixels != 0 && uint64_t{header->width} * header->height > max_pixels) {
    return KZXPAK_KZX_TOO_MANY_PIXELS;
  }
  return KZXPAK_OK;
}

kzxpak_reason kzx_check_picture(const kzx_header* header, uint64_t max_pixels) {
  if (header == nullptr) return KZXPAK_NULL_ARGUMENT;
  if (header->width == 0 || header->height == 0) return KZXPAK_KZX_NO_PIXELS;
  return kzx_check_pixel_limit(header, max_pixels);
}

kzxpak_reason kzx_read_palette(const void* file, size_t length, kzx_colour* colours,
                               uint32_t capacity, uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (file == nullptr || (colours == nullptr && capacity > 0)) return KZXPAK_NULL_ARGUMENT;
  const uint8_t* bytes = static_cast<const uint8_t*>(file);
  if (length < KzxHeaderSize) return KZXPAK_KZX_HEADER_CUT;
  const uint32_t stored = LoadU16LE(bytes + KzxPaletteCountOffset);
  const uint8_t* palette = bytes + KzxHeaderSize;
  // Only the palette is needed: a picture whose data is damaged still has
  // its colours.
  if (uint64_t{KzxPaletteEntrySize} * stored > length - KzxHeaderSize) return KZXPAK_KZX_PALETTE_CUT;
  const uint32_t written = stored < capacity ? stored : capacity;
  for (uint32_t i = 0; i < written; ++i) {
    // The file stores blue, green, red: the order of a colour-table entry.
    const uint8_t* stored_colour = palette + KzxPaletteEntrySize * i;
    colours[i].blue = stored_colour[0];
    colours[i].green = stored_colour[1];
    colours[i].red = stored_colour[2];
    colours[i].unused = 0;
  }
  if (count != nullptr) *count = written;
  return KZXPAK_OK;
}

kzxpak_reason kzx_pixels_size(const kzx_header* header, size_t stride, size_t* size) {
  if (header == nullptr || size == nullptr) return KZXPAK_NULL_ARGUMENT;
  if (stride < header->width) return KZXPAK_BAD_ARGUMENT;
  if (header->height != 0 && stride > SIZE_MAX / header->height) return KZXPAK_BAD_ARGUMENT;
  *size = stride * header->height;
  return KZXPAK_OK;
}

kzxpak_reason kzx_decode(const void* file, size_t length, uint8_t* pixels, size_t pixels_size,
                         size_t stride, int32_t row_order, kzxpak_progress_fn progress,
                         void* progress_context) {
  if (file == nullptr || (pixels == nullptr && pixels_size > 0)) return KZXPAK_NULL_ARGUMENT;
  if (row_order != KZX_ROWS_TOP_DOWN && row_order != KZX_ROWS_BOTTOM_UP) return KZXPAK_BAD_ARGUMENT;
  const uint8_t* bytes = static_cast<const uint8_t*>(file);
  kzx_header header;
  kzxpak_reason reason = ReadHeaderTrusted(bytes, length, &header);
  if (reason != KZXPAK_OK) return reason;
  size_t needed = 0;
  reason = kzx_pixels_size(&header, stride, &needed);
  if (reason != KZXPAK_OK) return reason;
  if (pixels_size < needed) return KZXPAK_BUFFER_TOO_SMALL;

  const size_t size = size_t{header.width} * header.height;
  if (size == 0) {  // no pixel to decode; rows 0 pixels wide still have their padding
    if (needed > 0) std::memset(pixels, 0, needed);
    return KZXPAK_OK;
  }
  // The decoders write the picture top row first, rows packed, into the
  // pixel block itself: no second block to allocate, fault in and copy.
  const uint8_t* data = bytes + header.data_offset;
  const int32_t dataLength = static_cast<int32_t>(header.data_length);
  reason = header.encoding == KZX_ENCODING_BIT_STREAM
               ? DecodeBitStream(data, dataLength, pixels, static_cast<int32_t>(header.width),
                                 static_cast<int32_t>(header.height), progress, progress_context)
               : DecodeChunks(data, dataLength, pixels, size, progress, progress_context);
  if (reason != KZXPAK_OK) {
    std::memset(pixels, 0, needed);
    return reason;
  }
  // An empty data block decodes to nothing: every pixel is undecoded.
  if (dataLength == 0) std::memset(pixels, 0, size);
  PlaceRows(pixels, header.width, header.height, stride, row_order == KZX_ROWS_BOTTOM_UP);
  return KZXPAK_OK;
}

}  // extern "C"
