/*
 * Builds KZX test inputs by hand, byte for byte. BitWriter places stream bit n at bit n % 8 of
 * byte n / 8, the layout OneBitReader reads, and writes each field most significant bit first.
 * Index and Count produce the codes that ReadIndex and ReadCount accept, while CountOnes can also
 * write one-bit counts that no valid code has. Chunk and BuildKzxFile store their header fields
 * little-endian and let a test give lengths that disagree with the bytes. The example picture is
 * assembled through BuildKzxFile.
 */
#include "image/kzx_test_support.h"

#include <algorithm>

#include "core/byte_order.h"

// Put(5, 3) on an empty writer gives the byte 0x05: the bits 1, 0, 1 land at bits 0, 1 and 2.
void BitWriter::Put(uint64_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(1 << (bits_ % 8));
    ++bits_;
  }
}

void BitWriter::Index(int index) {
  // The group's prefix comes first, then the index's offset from the group's first index in
  // fieldBits bits.
  const BitStreamIndexGroup& group = BitStreamIndexGroupOf(index);
  Put(group.prefix, group.prefixBits);
  Put(index - group.firstIndex, group.fieldBits);
}

void BitWriter::Count(uint32_t value) {
  int k = 0;
  while (BitStreamCountBase(k + 1) - 1 < value) ++k;  // the largest value of k ones
  // The loop stops at the first k whose range, BitStreamCountBase(k) to BitStreamCountBase(k + 1)
  // - 1, holds value; the remainder goes in k bits.
  CountOnes(k, value - BitStreamCountBase(k));
}

void BitWriter::CountOnes(int ones, uint32_t x) {
  for (int i = 0; i < ones; ++i) Put(1, 1);
  Put(0, 1);
  Put(x, ones);
}

std::vector<uint8_t> Chunk(const std::vector<uint8_t>& coded, uint16_t codedLength,
                           uint16_t signature) {
  std::vector<uint8_t> bytes;
  bytes.reserve(ChunkHeaderSize + coded.size());
  // Header bytes other than the signature and the coded length stay 0.
  bytes.resize(ChunkHeaderSize, 0);
  StoreU16LE(&bytes[0], signature);
  StoreU16LE(&bytes[ChunkCodedLengthOffset], codedLength);
  bytes.insert(bytes.end(), coded.begin(), coded.end());
  return bytes;
}

std::vector<uint8_t> Chunk(const std::vector<uint8_t>& coded) {
  // The coded length is the true size, cut to 16 bits.
  return Chunk(coded, static_cast<uint16_t>(coded.size()));
}

std::vector<uint8_t> BuildKzxFile(const KzxFileLayout& layout) {
  std::vector<uint8_t> file;
  file.reserve(KzxHeaderSize + layout.palette.size() + layout.extra.size() + layout.data.size());
  file.resize(KzxHeaderSize, 0);
  std::copy(KzxMagic, KzxMagic + KzxMagicLength, file.begin());
  StoreU16LE(&file[KzxEncodingOffset], layout.encoding);
  StoreU16LE(&file[KzxWidthOffset], layout.width);
  StoreU16LE(&file[KzxHeightOffset], layout.height);
  // The 0xFFFF sentinel derives the count from the palette bytes; any other value is written as
  // given, so a test can claim more or fewer entries than palette holds.
  StoreU16LE(&file[KzxPaletteCountOffset],
             layout.paletteCount == 0xFFFF ? static_cast<uint16_t>(layout.palette.size() / KzxPaletteEntrySize)
                                           : layout.paletteCount);
  StoreU16LE(&file[KzxExtraLengthOffset], static_cast<uint16_t>(layout.extra.size()));
  // A negative dataLength stores the real size; otherwise the given value is stored, even if it
  // disagrees with data.
  StoreU32LE(&file[KzxDataLengthOffset], layout.dataLength < 0 ? static_cast<uint32_t>(layout.data.size())
                                                                : static_cast<uint32_t>(layout.dataLength));
  // The order is palette, extra, data, so the data begins at the header size plus the palette and
  // extra lengths, where DecodeKzxForReference looks for it.
  file.insert(file.end(), layout.palette.begin(), layout.palette.end());
  file.insert(file.end(), layout.extra.begin(), layout.extra.end());
  file.insert(file.end(), layout.data.begin(), layout.data.end());
  return file;
}

const std::vector<uint8_t>& ExamplePictureData() {
  static const std::vector<uint8_t> data = {0x00, 0x01, 0x05, 0x87, 0x40, 0x28,
                                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  return data;
}

std::vector<uint8_t> ExamplePictureFile() {
  KzxFileLayout layout;
  layout.width = 4;
  layout.height = 3;
  layout.palette = {0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF};
  layout.extra = {0x00, 0x00, 0x00};
  layout.data = ExamplePictureData();
  return BuildKzxFile(layout);
}
