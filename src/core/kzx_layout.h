// The facts of the KZX file layout and its two pixel encodings, in one place
// for the plug-in that reads the format, the writer that produces it and the
// tests that check both. Nothing here but constants and the arithmetic that
// the format itself defines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kzxpak.h"

// Header: all numbers little-endian.
constexpr size_t KzxMagicLength = 10;
constexpr uint8_t KzxMagic[KzxMagicLength] = {0x2E, 0x38, 0x42, 0x69, 0x74,
                                              0x56, 0x61, 0x73, 0x6B, 0x00};
constexpr size_t KzxHeaderSize = 26;
constexpr size_t KzxEncodingOffset = 10;
constexpr size_t KzxWidthOffset = 14;
constexpr size_t KzxHeightOffset = 16;
constexpr size_t KzxPaletteCountOffset = 18;
constexpr size_t KzxExtraLengthOffset = 20;
constexpr size_t KzxDataLengthOffset = 22;
// Bytes 12 and 13 are read by nobody; writers leave them 0.
constexpr size_t KzxUnusedOffset = 12;
// The one encoding value that selects the bit stream; every other value
// selects chunks.
constexpr uint16_t KzxEncodingBitStream = 256;
constexpr size_t KzxPaletteEntrySize = 3;
// The furthest a data block can start from the file's first byte: the
// largest palette and the most extra bytes.
constexpr size_t KzxFurthestDataStart = KzxHeaderSize + KzxPaletteEntrySize * 0xFFFF + 0xFFFF;
constexpr int16_t KzxColorDepth = 8;
// Width and height are 16-bit fields: the largest side a picture can have.
constexpr uint32_t KzxLargestSide = 0xFFFF;
// Pixels are 8-bit palette indexes: the most colours a picture can show.
constexpr size_t KzxColourCount = KZX_COLOUR_COUNT;

// Bit-stream encoding. Stream bits fill each byte from bit 0 up; a field of
// n bits is read most significant bit first.
//
// A token is an 8-bit literal, then (unless the picture is full) a flag: 1
// ends the token, 0 opens a run of copy commands. A command is an index
// code, which names a neighbour, and a count code, which gives the copy's
// length; a run ends with the previous command's index code repeated.
constexpr uint32_t BitStreamLiteralBits = 8;
constexpr uint32_t BitStreamFlagBits = 1;
// The two values of the flag after a literal.
constexpr uint32_t BitStreamTokenEnds = 1;
constexpr uint32_t BitStreamRunFollows = 0;

// The fourteen neighbours a copy reads from, as rows up and columns to the
// left (negative: to the right) of the next pixel.
constexpr int BitStreamDistanceCount = 14;
constexpr int8_t BitStreamRowsBack[BitStreamDistanceCount] = {0, 1, 0, 1, 1, 2, 1,
                                                               1, 2, 2, 2, 2, 3, 3};
constexpr int8_t BitStreamColumnsBack[BitStreamDistanceCount] = {1, 0, 2, 1, -1, 0, 2,
                                                                  -2, 2, 1, -1, -2, 0, 1};
// How many pixels back neighbour `index` lies in a picture `width` pixels
// wide. In pictures 1 or 2 pixels wide some come out at 0 or -1.
constexpr int64_t BitStreamDistance(int index, int64_t width) {
  return BitStreamRowsBack[index] * width + BitStreamColumnsBack[index];
}

// Index codes come in three groups: a prefix, then a field that picks an
// index from the group's first on. "0 b" is index b, "1 0 xx" 2 + x, "1 1
// xxx" 6 + x.
struct BitStreamIndexGroup {
  uint8_t prefix;  // read most significant bit first
  uint8_t prefixBits;
  uint8_t fieldBits;
  uint8_t firstIndex;
};
constexpr int BitStreamIndexGroupCount = 3;
constexpr BitStreamIndexGroup BitStreamIndexGroups[BitStreamIndexGroupCount] = {
    {0x0, 1, 1, 0}, {0x2, 2, 2, 2}, {0x3, 2, 3, 6}};
// The longest index code.
constexpr uint32_t BitStreamMaxIndexBits = 5;

// The group of index 0 to 13.
constexpr const BitStreamIndexGroup& BitStreamIndexGroupOf(int index) {
  return index < BitStreamIndexGroups[1].firstIndex   ? BitStreamIndexGroups[0]
         : index < BitStreamIndexGroups[2].firstIndex ? BitStreamIndexGroups[1]
                                                      : BitStreamIndexGroups[2];
}

// A count code is k one-bits, a zero bit, then k bits of x: the value
// 2^k - 1 + x. A copy is that value plus the shortest copy of its index
// pixels long.
constexpr uint32_t BitStreamCountBase(uint32_t k) { return (1u << k) - 1; }
constexpr int BitStreamShortestCopy(int index) { return index < 2 ? 1 : 2; }
// A count code has at most this many one-bits before its zero bit.
constexpr int BitStreamMaxCountPrefix = 22;
// The largest value a count code can hold.
constexpr uint32_t BitStreamMaxCountValue = BitStreamCountBase(BitStreamMaxCountPrefix + 1) - 1;

// Tokens come in groups, with a progress call before each.
constexpr uint32_t BitStreamGroupTokens(uint32_t dataLength) { return dataLength / 64 + 1; }
// Between groups the read position is the offset just past the 32-bit word
// that holds the next unread bit; decoding stops once it reaches the
// data block's length.
constexpr uint32_t BitStreamWordBytes = 4;
constexpr uint64_t BitStreamReadPosition(uint64_t bitsRead) {
  return BitStreamWordBytes * (bitsRead / (8 * BitStreamWordBytes) + 1);
}

// Chunked encoding.
constexpr size_t ChunkHeaderSize = 10;
constexpr uint16_t ChunkSignature = 0x5843;  // "CX"
constexpr size_t ChunkCodedLengthOffset = 6;
constexpr size_t ChunkMaxCodedLength = 0xFFFF;
// A coded byte is a literal pixel, or this byte, which starts a three-byte
// escape: the byte, a distance of up to 255 pixels back, and a length code.
constexpr uint8_t ChunkEscape = 0xFF;
constexpr size_t ChunkEscapeBytes = 3;
constexpr size_t ChunkEscapeMaxDistance = 255;
constexpr size_t ChunkEscapeMinLength = 3;  // an escape copies its length code + 3 pixels
constexpr size_t ChunkEscapeMaxLength = ChunkEscapeMinLength + 255;
