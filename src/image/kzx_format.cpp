#include "image/kzx_format.h"

#include <cstring>

#include "frame/byte_order.h"
#include "image/bitstream_decoder.h"
#include "image/chunk_decoder.h"

namespace {

bool HeaderReadable(const InputView& input) {
  return IsReadable(input.bounds, input.data, KzxHeaderSize);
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

// The file's first row is the top of the picture; the bitmap is bottom-up.
// The rows, decoded top first and packed from the block's start, go to
// their places: the bottom row first, each `stride` bytes after the one
// below, and the bytes after each row's pixels become 0.
void TurnRowsOver(uint8_t* block, size_t width, size_t rows, size_t stride) {
  for (size_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
    SwapBytes(block + top * width, block + bottom * width, width);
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

int32_t TestKzxHeader(const uint8_t* header) {
  return std::memcmp(header, KzxMagic, KzxMagicLength) == 0 ? 1 : 0;
}

ResultCode FillPictureInfo(const InputView& input, PictureInfo* info) {
  if (!HeaderReadable(input)) return ResultBadData;
  info->left = 0;
  info->top = 0;
  info->width = LoadU16LE(input.data + KzxWidthOffset);
  info->height = LoadU16LE(input.data + KzxHeightOffset);
  info->xDensity = 1;
  info->yDensity = 1;
  info->colorDepth = KzxColorDepth;
  info->textHandle = 0;
  return ResultOk;
}

ResultCode FillPalette(const InputView& input, uint8_t* colorTable, uint32_t entryCapacity) {
  if (!HeaderReadable(input)) return ResultBadData;
  const uint32_t paletteCount = LoadU16LE(input.data + KzxPaletteCountOffset);
  const uint8_t* palette = input.data + KzxHeaderSize;
  if (!IsReadable(input.bounds, palette, uint64_t{KzxPaletteEntrySize} * paletteCount)) {
    return ResultBadData;
  }
  const uint32_t entries = paletteCount < entryCapacity ? paletteCount : entryCapacity;
  for (uint32_t i = 0; i < entries; ++i) {
    // The file stores blue, green, red: the order of a colour-table entry.
    std::memcpy(colorTable + 4 * i, palette + KzxPaletteEntrySize * i, KzxPaletteEntrySize);
  }
  return ResultOk;
}

ResultCode DecodePixels(const InputView& input, uint8_t* pixels, int32_t stride, int32_t height,
                        ProgressCallback progress, intptr_t userData) {
  if (!HeaderReadable(input)) return ResultBadData;
  const uint8_t* header = input.data;
  const uint32_t width = LoadU16LE(header + KzxWidthOffset);
  const uint32_t rows = LoadU16LE(header + KzxHeightOffset);
  // The pixel block was sized from the same header; one that does not fit
  // the picture is not written into.
  if (height < 0 || static_cast<uint32_t>(height) != rows || stride < 0 ||
      static_cast<uint32_t>(stride) < width) {
    return ResultBadData;
  }

  const uint64_t dataOffset = KzxHeaderSize +
                              uint64_t{KzxPaletteEntrySize} * LoadU16LE(header + KzxPaletteCountOffset) +
                              LoadU16LE(header + KzxExtraLengthOffset);
  const uint32_t dataLength = LoadU32LE(header + KzxDataLengthOffset);
  // The decoders and the progress calls count in signed 32 bits.
  if (dataLength > INT32_MAX) return ResultBadData;
  if (dataOffset > UINTPTR_MAX - reinterpret_cast<uintptr_t>(header)) return ResultBadData;
  const uint8_t* data = header + dataOffset;
  if (!IsReadable(input.bounds, data, dataLength)) return ResultBadData;

  const uint64_t size = uint64_t{width} * rows;
  const uint64_t blockBytes = uint64_t{rows} * static_cast<uint32_t>(stride);
  if (size == 0) return ResultOk;  // no pixel to decode
  if (blockBytes > SIZE_MAX) return ResultBadData;

  // The decoders write the picture top row first, rows packed, into the
  // pixel block itself: no second block to allocate, fault in and copy.
  const int32_t length = static_cast<int32_t>(dataLength);
  ResultCode result;
  if (LoadU16LE(header + KzxEncodingOffset) == KzxEncodingBitStream) {
    result = DecodeBitStream(data, length, pixels, static_cast<int32_t>(width),
                             static_cast<int32_t>(rows), progress, userData);
  } else {
    result = DecodeChunks(data, length, pixels, static_cast<size_t>(size), progress, userData);
  }
  if (result != ResultOk) {
    std::memset(pixels, 0, static_cast<size_t>(blockBytes));
    return result;
  }
  // An empty data block decodes to nothing: every pixel is undecoded.
  if (dataLength == 0) std::memset(pixels, 0, static_cast<size_t>(size));
  TurnRowsOver(pixels, width, rows, static_cast<uint32_t>(stride));
  return ResultOk;
}
