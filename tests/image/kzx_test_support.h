// What the image tests share: writers of bit streams, chunks and whole KZX
// files, built by hand so that a test can make any stream, sound or not; the
// recording progress callback; and the plain reference decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "frame/host_interface.h"
#include "core/kzx_layout.h"
#include "image/kzx_reference_decoder.h"
#include "support/progress_log.h"

// Writes a bit stream: stream bits fill each byte from bit 0 up; a field of
// n bits goes most significant bit first.
class BitWriter {
 public:
  void Put(uint64_t value, int bits);
  void Literal(uint8_t pixel) { Put(pixel, BitStreamLiteralBits); }
  void Flag(bool endsToken) {
    Put(endsToken ? BitStreamTokenEnds : BitStreamRunFollows, BitStreamFlagBits);
  }
  void Index(int index);                 // the index code of index 0 to 13
  void Count(uint32_t value);            // the count code of value
  void CountOnes(int ones, uint32_t x);  // ones one-bits, a zero, then `ones` bits of x
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  uint64_t BitCount() const { return bits_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t bits_ = 0;
};

// A chunk: its 10-byte header with the given signature and coded length,
// then the coded bytes.
std::vector<uint8_t> Chunk(const std::vector<uint8_t>& coded, uint16_t codedLength,
                           uint16_t signature = ChunkSignature);
std::vector<uint8_t> Chunk(const std::vector<uint8_t>& coded);

// A KZX file: header, palette (3 bytes an entry), extra bytes, data block.
// dataLength is the data's size unless given.
struct KzxFileLayout {
  uint16_t encoding = KzxEncodingBitStream;
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<uint8_t> palette;
  std::vector<uint8_t> extra;
  std::vector<uint8_t> data;
  int64_t dataLength = -1;
  uint16_t paletteCount = 0xFFFF;  // 0xFFFF: palette.size() / 3
};
std::vector<uint8_t> BuildKzxFile(const KzxFileLayout& layout);

// The small example picture everything is checked on first: 4 x 3 pixels,
// three colours, three extra bytes, a 12-byte bit-stream data block; 50 bytes.
std::vector<uint8_t> ExamplePictureFile();
const std::vector<uint8_t>& ExamplePictureData();
