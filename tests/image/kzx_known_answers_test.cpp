// Known answers for the KZX pixel encodings, worked out by hand from the
// encodings' description: the bits and bytes below are written out as a
// person reads them, and the pixels they must give are written out too.
// Nothing here comes from kzx_layout.h, so that a wrong neighbour, index
// code or count code there (which the reference decoder and the decoders
// would share, and agree on) is caught. Every form of each decoder and the
// reference decoder must give these pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image/decoder_forms.h"
#include "image/kzx_reference_decoder.h"

namespace {

// A data block from its bits in reading order: '0' and '1', anything else
// only for the eye. Bit i of the stream is bit i mod 8 of byte i / 8 (the
// least significant first). Zero bytes are added up to padTo.
std::vector<uint8_t> Bits(const std::string& text, size_t padTo = 0) {
  std::vector<uint8_t> bytes;
  size_t bit = 0;
  for (char c : text) {
    if (c != '0' && c != '1') continue;
    if (bit % 8 == 0) bytes.push_back(0);
    if (c == '1') bytes.back() |= static_cast<uint8_t>(1u << (bit % 8));
    ++bit;
  }
  if (bytes.size() < padTo) bytes.resize(padTo, 0);
  return bytes;
}

// An 8-bit literal as it is read: most significant bit first.
std::string Literal(uint8_t value) {
  std::string bits;
  for (int i = 7; i >= 0; --i) bits += ((value >> i) & 1) ? '1' : '0';
  return bits + ' ';
}

constexpr uint8_t kUncleared = 0xA5;

void ExpectBitStreamGives(const std::vector<uint8_t>& data, int32_t width, int32_t height,
                          const std::vector<uint8_t>& pixels) {
  const size_t size = static_cast<size_t>(width) * height;
  ASSERT_EQ(pixels.size(), size) << "the case's own pixels";
  std::vector<uint8_t> work(size, 0);
  EXPECT_EQ(ReferenceBitStream(data.data(), static_cast<int32_t>(data.size()), work.data(), width,
                               height, nullptr, nullptr),
            KZXPAK_OK)
      << "reference";
  EXPECT_EQ(work, pixels) << "reference";
  for (const auto& form : kBitStreamForms) {
    std::vector<uint8_t> block(data);  // exact size: a read past it is caught by the sanitizers
    work.assign(size, kUncleared);
    EXPECT_EQ(form.decode(block.data(), static_cast<int32_t>(block.size()), work.data(), width,
                          height, nullptr, nullptr),
              KZXPAK_OK)
        << form.name;
    EXPECT_EQ(work, pixels) << form.name;
  }
}

void ExpectChunksGive(const std::vector<uint8_t>& data, const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> work(pixels.size(), 0);
  EXPECT_EQ(ReferenceChunks(data.data(), static_cast<int32_t>(data.size()), work.data(),
                            pixels.size(), nullptr, nullptr),
            KZXPAK_OK)
      << "reference";
  EXPECT_EQ(work, pixels) << "reference";
  for (const auto& form : kChunkForms) {
    std::vector<uint8_t> block(data);
    work.assign(pixels.size(), kUncleared);
    EXPECT_EQ(form.decode(block.data(), static_cast<int32_t>(block.size()), work.data(),
                          pixels.size(), nullptr, nullptr),
              KZXPAK_OK)
        << form.name;
    EXPECT_EQ(work, pixels) << form.name;
  }
}

// Each of the 14 neighbours, in a picture 5 pixels wide, where their
// distances all differ: literal pixels 20 to 2E, one per token, then a token
// whose literal is 2F and whose run copies 4 pixels from the neighbour and
// fills the 5 x 4 picture (so no end marker is read). Index codes are
// "0 b" for 0 and 1, "1 0 xx" for 2 to 5 and "1 1 xxx" for 6 to 13; the
// count is "1 1 0 00" (3: four pixels) for indexes 0 and 1, whose copies are
// a pixel longer than their count, and "1 0 1" (2: four pixels) for the rest.
TEST(KzxKnownAnswers, EachNeighbourOfTheBitStream) {
  const struct {
    int index;
    const char* distance;  // for the reader: pixels back, with w = 5
    const char* indexCode;
    const char* countCode;
    std::vector<uint8_t> copied;  // pixels 16 to 19
  } cases[] = {
      {0, "1", "0 0", "1 1 0 00", {0x2F, 0x2F, 0x2F, 0x2F}},
      {1, "w = 5", "0 1", "1 1 0 00", {0x2B, 0x2C, 0x2D, 0x2E}},
      {2, "2", "1 0 00", "1 0 1", {0x2E, 0x2F, 0x2E, 0x2F}},
      {3, "w + 1 = 6", "1 0 01", "1 0 1", {0x2A, 0x2B, 0x2C, 0x2D}},
      {4, "w - 1 = 4", "1 0 10", "1 0 1", {0x2C, 0x2D, 0x2E, 0x2F}},
      {5, "2w = 10", "1 0 11", "1 0 1", {0x26, 0x27, 0x28, 0x29}},
      {6, "w + 2 = 7", "1 1 000", "1 0 1", {0x29, 0x2A, 0x2B, 0x2C}},
      {7, "w - 2 = 3", "1 1 001", "1 0 1", {0x2D, 0x2E, 0x2F, 0x2D}},
      {8, "2w + 2 = 12", "1 1 010", "1 0 1", {0x24, 0x25, 0x26, 0x27}},
      {9, "2w + 1 = 11", "1 1 011", "1 0 1", {0x25, 0x26, 0x27, 0x28}},
      {10, "2w - 1 = 9", "1 1 100", "1 0 1", {0x27, 0x28, 0x29, 0x2A}},
      {11, "2w - 2 = 8", "1 1 101", "1 0 1", {0x28, 0x29, 0x2A, 0x2B}},
      {12, "3w = 15", "1 1 110", "1 0 1", {0x21, 0x22, 0x23, 0x24}},
      {13, "3w + 1 = 16", "1 1 111", "1 0 1", {0x20, 0x21, 0x22, 0x23}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("index " + std::to_string(c.index) + ", " + c.distance + " back");
    std::string bits;
    std::vector<uint8_t> pixels;
    for (uint8_t value = 0x20; value <= 0x2E; ++value) {
      bits += Literal(value) + "1 ";
      pixels.push_back(value);
    }
    bits += Literal(0x2F) + "0 " + c.indexCode + " " + c.countCode;
    pixels.push_back(0x2F);
    pixels.insert(pixels.end(), c.copied.begin(), c.copied.end());
    // 32 bytes: the group holds one token, and the group test between them
    // (the word past the one being read is counted as read) stops nothing
    // before the copy.
    ExpectBitStreamGives(Bits(bits, 32), 5, 4, pixels);
  }
}

// Count codes of several lengths, each repeating the literal 5A by index 0
// (one pixel back), so that the picture, one row, fills with the copy: its
// width is 1 + v + 1. k one-bits, a zero and k bits x give 2^k - 1 + x.
TEST(KzxKnownAnswers, CountCodesOfTheBitStream) {
  const struct {
    const char* countCode;
    int32_t value;
  } cases[] = {
      {"0", 0},
      {"1 0 0", 1},
      {"1 0 1", 2},
      {"1 1 0 00", 3},
      {"1 1 0 11", 6},
      {"1 1 1 0 000", 7},
      {"1 1 1 1 0 1111", 30},
      {"1 1 1 1 1 1 1 1 1 1 0 0000000001", 1024},
      {"1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 0 1000000000000000", 98303},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.countCode);
    const int32_t width = 1 + c.value + 1;
    ExpectBitStreamGives(Bits(Literal(0x5A) + "0 0 0 " + c.countCode), width, 1,
                         std::vector<uint8_t>(static_cast<size_t>(width), 0x5A));
  }
}

// Literals, flags and the end of a run: the flag 1 ends a token, 0 opens a
// run, and a run ends with its previous index code repeated, after which a
// new token starts with its literal. The blocks are padded to 8 bytes, so
// that the group test between tokens stops nothing early.
TEST(KzxKnownAnswers, LiteralsFlagsAndTheEndOfARun) {
  const struct {
    const char* what;
    const char* bits;
    int32_t width;
    std::vector<uint8_t> pixels;
  } cases[] = {
      {"three literals, the last filling the picture", "10110100 1  00000001 1  11111111", 3,
       {0xB4, 0x01, 0xFF}},
      // A, B; index 0 count 0 (B once); index 2 count 0 (two pixels from 2
      // back: B B); index 2 again ends the run; the literal C fills.
      {"a run of two commands and its end marker",
       "00001010 1  00001011 0  0 0 0  1 0 00 0  1 0 00  00001100", 6,
       {0x0A, 0x0B, 0x0B, 0x0B, 0x0B, 0x0C}},
      // Index 0 twice in a row: the second is the end marker, not a copy.
      {"the same index at once ends the run", "01000000 0  0 0 0  0 0  01000001", 3,
       {0x40, 0x40, 0x41}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectBitStreamGives(Bits(c.bits, 8), c.width, 1, c.pixels);
  }
}

// A chunk: the signature bytes 43 58 ("CX"), the coded length at bytes 6
// and 7 (little-endian), then the coded bytes.
std::vector<uint8_t> Chunk(uint16_t codedLength, const std::vector<uint8_t>& coded) {
  std::vector<uint8_t> chunk(10 + coded.size(), 0);
  chunk[0] = 0x43;
  chunk[1] = 0x58;
  chunk[6] = static_cast<uint8_t>(codedLength & 0xFF);
  chunk[7] = static_cast<uint8_t>(codedLength >> 8);
  std::copy(coded.begin(), coded.end(), chunk.begin() + 10);
  return chunk;
}

std::vector<uint8_t> Repeated(const std::vector<uint8_t>& pattern, size_t times) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), pattern.begin(), pattern.end());
  return out;
}

// The chunked encoding: a literal byte is a pixel; FF, a distance d and a
// length code m copy m + 3 pixels from d back, one at a time.
TEST(KzxKnownAnswers, EscapesOfTheChunkedEncoding) {
  std::vector<uint8_t> longest;  // 255 literals, then the farthest escape
  for (int i = 0; i < 255; ++i) longest.push_back(static_cast<uint8_t>(i + 1 == 0xFF ? 0 : i + 1));
  std::vector<uint8_t> longestPixels = longest;
  longest.insert(longest.end(), {0xFF, 0xFF, 0x00});
  longestPixels.insert(longestPixels.end(), {0x01, 0x02, 0x03});
  const std::vector<uint8_t> longestCopy = {0x01, 0x02, 0x03, 0xFF, 0x03, 0xFF};  // 258 pixels
  const struct {
    const char* what;
    std::vector<uint8_t> data;
    std::vector<uint8_t> pixels;
  } cases[] = {
      {"literals only", Chunk(3, {0x00, 0x7F, 0xFE}), {0x00, 0x7F, 0xFE}},
      {"a row copied from 4 back", Chunk(7, {0x05, 0x06, 0x07, 0x08, 0xFF, 0x04, 0x01}),
       {0x05, 0x06, 0x07, 0x08, 0x05, 0x06, 0x07, 0x08}},
      {"the shortest copy, from 1 back", Chunk(4, {0x09, 0xFF, 0x01, 0x00}),
       {0x09, 0x09, 0x09, 0x09}},
      {"a pair repeated from 2 back", Chunk(5, {0x01, 0x02, 0xFF, 0x02, 0x02}),
       {0x01, 0x02, 0x01, 0x02, 0x01, 0x02, 0x01}},
      {"three repeated from 3 back", Chunk(5, {0x01, 0x02, 0x03, 0xFF, 0x03, 0x01}),
       {0x01, 0x02, 0x03, 0x01, 0x02, 0x03, 0x01}},
      {"the longest copy", Chunk(6, longestCopy), Repeated({0x01, 0x02, 0x03}, 87)},
      {"the farthest copy, 255 back", Chunk(258, longest), longestPixels},
      // The escape starts at the chunk's last coded byte and is taken whole;
      // the next header follows it.
      {"an escape across the end of its chunk",
       [] {
         std::vector<uint8_t> d = Chunk(2, {0x01, 0xFF, 0x01, 0x00});
         const std::vector<uint8_t> next = Chunk(1, {0x02});
         d.insert(d.end(), next.begin(), next.end());
         return d;
       }(),
       {0x01, 0x01, 0x01, 0x01, 0x02}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectChunksGive(c.data, c.pixels);
  }
}

}  // namespace
