// The decoders against the plain reference decoders (kzx_reference_decoder), on
// many generated streams: valid ones of every width from 1 up, the same with
// bits flipped, cut short or grown, random bytes, cancellations, and streams
// shaped like real pictures (mostly literals, short copies) large enough for
// the fast loops. Result codes and progress calls must always agree, and the
// pixels too whenever decoding succeeds. Every form of each decoder that the
// machine runs is checked, each on a work buffer that does not come cleared:
// the 32-bit words of a build without SSE2 on any machine, the i686
// product's own code (64-bit words in register pairs, the SSE2 scan) as
// "this build's" in the win32 build, and the SIMD128 scan in the web build
// (run under Node.js by scripts/test-web.sh); and the word copy both use
// against the pixel copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/byte_order.h"
#include "core/bit_count.h"
#include "image/decoder_forms.h"
#include "image/kzx_test_support.h"
#include "core/pixel_copy.h"

namespace {

struct Outcome {
  kzxpak_reason result;
  std::vector<uint8_t> pixels;
  std::vector<ProgressLog::Call> calls;
};

// The work buffer starts as `fill`: the reference decoders need it cleared,
// the decoders must not.
template <typename Decoder>
Outcome Decode(Decoder decoder, const std::vector<uint8_t>& data, size_t size, int stopAt,
               uint8_t fill) {
  ProgressLog log;
  log.stopAt = stopAt;
  Outcome out;
  out.pixels.assign(size, fill);
  std::vector<uint8_t> block(data);  // exact size: a read past it is caught by the sanitizers
  out.result = decoder(block.data(), static_cast<int32_t>(block.size()), out.pixels.data(),
                       ProgressLog::Relay, &log);
  out.calls = log.calls;
  return out;
}

constexpr uint8_t kUncleared = 0xA5;

void ExpectSame(const Outcome& fast, const Outcome& reference, bool emptyData) {
  ASSERT_EQ(fast.result, reference.result);
  ASSERT_EQ(Describe(fast.calls), Describe(reference.calls));
  // From an empty data block nothing is written at all.
  if (reference.result == KZXPAK_OK && !emptyData) {
    ASSERT_EQ(fast.pixels, reference.pixels);
  }
}

// Every form of the bit-stream decoder against the reference on one stream.
void CheckBitStream(const std::vector<uint8_t>& data, int32_t width, int32_t height, int stopAt) {
  const size_t size = static_cast<size_t>(width) * height;
  const Outcome reference = Decode(
      [width, height](const uint8_t* d, int32_t n, uint8_t* work, kzxpak_progress_fn p, void* u) {
        return ReferenceBitStream(d, n, work, width, height, p, u);
      },
      data, size, stopAt, 0);
  for (const auto& form : kBitStreamForms) {
    SCOPED_TRACE(form.name);
    const BitStreamDecoder decode = form.decode;
    const Outcome fast = Decode(
        [=](const uint8_t* d, int32_t n, uint8_t* work, kzxpak_progress_fn p, void* u) {
          return decode(d, n, work, width, height, p, u);
        },
        data, size, stopAt, kUncleared);
    ExpectSame(fast, reference, data.empty());
    if (testing::Test::HasFatalFailure()) return;
  }
}

// Every form of the chunk decoder against the reference on one data block.
void CheckChunks(const std::vector<uint8_t>& data, size_t size, int stopAt) {
  const Outcome reference = Decode(
      [size](const uint8_t* d, int32_t n, uint8_t* work, kzxpak_progress_fn p, void* u) {
        return ReferenceChunks(d, n, work, size, p, u);
      },
      data, size, stopAt, 0);
  for (const auto& form : kChunkForms) {
    SCOPED_TRACE(form.name);
    const ChunkDecoder decode = form.decode;
    const Outcome fast = Decode(
        [=](const uint8_t* d, int32_t n, uint8_t* work, kzxpak_progress_fn p, void* u) {
          return decode(d, n, work, size, p, u);
        },
        data, size, stopAt, kUncleared);
    ExpectSame(fast, reference, data.empty());
    if (testing::Test::HasFatalFailure()) return;
  }
}

int64_t Distance(int index, int64_t w) { return BitStreamDistance(index, w); }

// A copy length from short (most) to long, at least minimum, at most room.
int64_t PickLength(std::mt19937& rng, int64_t minimum, int64_t room) {
  const int64_t limits[] = {4, 16, 300, room};
  int64_t limit = limits[rng() % 4];
  if (limit > room) limit = room;
  if (limit < minimum) return minimum;
  return minimum + static_cast<int64_t>(rng() % static_cast<uint32_t>(limit - minimum + 1));
}

// A valid bit stream for a width x height picture. With some chance it stops
// before the picture is full; it may carry trailing bits.
std::vector<uint8_t> ValidBitStream(std::mt19937& rng, int32_t width, int32_t height) {
  BitWriter w;
  const int64_t size = static_cast<int64_t>(width) * height;
  const int colours = 1 + static_cast<int>(rng() % 255);
  const bool stopEarly = rng() % 8 == 0;
  const int64_t stopAt = stopEarly ? static_cast<int64_t>(rng() % static_cast<uint32_t>(size)) : size;
  int64_t o = 0;
  while (o < stopAt) {
    w.Literal(static_cast<uint8_t>(rng() % colours));
    if (++o == size) break;
    std::vector<int> usable;
    for (int index = 0; index < BitStreamDistanceCount; ++index) {
      const int64_t d = Distance(index, width);
      const int64_t minimum = BitStreamShortestCopy(index);
      if (d >= 1 && d <= o && minimum <= size - o) usable.push_back(index);
    }
    if (usable.empty() || rng() % 3 == 0) {
      w.Flag(true);
      continue;
    }
    w.Flag(false);
    int previous = -1;
    const int commands = 1 + static_cast<int>(rng() % 4);
    for (int c = 0; c < commands && o < size; ++c) {
      std::vector<int> choices;
      for (int index : usable) {
        if (index != previous && Distance(index, width) <= o) choices.push_back(index);
      }
      if (choices.empty()) break;
      const int index = choices[rng() % choices.size()];
      const int64_t minimum = BitStreamShortestCopy(index);
      if (minimum > size - o) break;
      const int64_t length = PickLength(rng, minimum, size - o);
      w.Index(index);
      w.Count(static_cast<uint32_t>(length - minimum));
      o += length;
      previous = index;
    }
    if (o == size) break;
    w.Index(previous);
  }
  const int trailing = static_cast<int>(rng() % 40);
  for (int i = 0; i < trailing; ++i) w.Put(rng() & 1, 1);
  return w.Bytes();
}

void PushEscape(std::vector<uint8_t>& coded, size_t distance, size_t count) {
  coded.push_back(ChunkEscape);
  coded.push_back(static_cast<uint8_t>(distance));
  coded.push_back(static_cast<uint8_t>(count - ChunkEscapeMinLength));
}

// Appends a chunk of the coded bytes, declaring up to two bytes less when it
// ends in an escape (the chunk rule takes the escape whole all the same).
void AppendChunk(std::mt19937& rng, const std::vector<uint8_t>& coded, std::vector<uint8_t>* data) {
  size_t declared = coded.size();
  if (declared >= ChunkEscapeBytes && coded[declared - ChunkEscapeBytes] == ChunkEscape) declared -= rng() % 3;
  const std::vector<uint8_t> chunk = Chunk(coded, static_cast<uint16_t>(declared));
  data->insert(data->end(), chunk.begin(), chunk.end());
}

// A valid chunked data block; escapes may overrun a chunk's coded length by
// their two parameter bytes, as the chunk rule allows.
std::vector<uint8_t> ValidChunks(std::mt19937& rng, size_t size) {
  std::vector<uint8_t> data;
  size_t o = 0;
  const int colours = 1 + static_cast<int>(rng() % 255);
  while (o < size) {
    std::vector<uint8_t> coded;
    const size_t target = rng() % 6 == 0 ? 0 : 1 + rng() % 300;
    while (coded.size() < target && o < size) {
      const bool escape = o > 0 && size - o >= 3 && rng() % 3 == 0;
      if (!escape) {
        coded.push_back(static_cast<uint8_t>(rng() % colours % 255));
        ++o;
        continue;
      }
      const size_t maxDistance = o < 255 ? o : 255;
      // Distance 0 now and then: pixels without a value from the stream.
      const size_t distance = rng() % 16 == 0 ? 0 : 1 + rng() % maxDistance;
      const size_t room = size - o < 258 ? size - o : 258;
      const size_t count = 3 + rng() % (room - 2);
      PushEscape(coded, distance, count);
      o += count;
    }
    AppendChunk(rng, coded, &data);
    if (rng() % 20 == 0) break;  // stop before the picture is full
  }
  return data;
}

std::vector<uint8_t> Mutate(std::mt19937& rng, std::vector<uint8_t> data) {
  switch (rng() % 4) {
    case 0:  // flip bits
      for (int i = 1 + static_cast<int>(rng() % 3); i > 0 && !data.empty(); --i) {
        data[rng() % data.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      }
      break;
    case 1:  // cut short
      data.resize(data.empty() ? 0 : rng() % data.size());
      break;
    case 2:  // grow by random bytes
      for (int i = static_cast<int>(rng() % 12); i > 0; --i) data.push_back(static_cast<uint8_t>(rng()));
      break;
    default:  // overwrite a byte
      if (!data.empty()) data[rng() % data.size()] = static_cast<uint8_t>(rng());
      break;
  }
  return data;
}

std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t maxLength) {
  std::vector<uint8_t> data(rng() % (maxLength + 1));
  for (uint8_t& byte : data) byte = static_cast<uint8_t>(rng());
  return data;
}

int32_t PickWidth(std::mt19937& rng) {
  const uint32_t kind = rng() % 4;
  if (kind == 0) return 1 + static_cast<int32_t>(rng() % 2);  // 1 and 2: the narrow neighbours
  if (kind == 1) return 3 + static_cast<int32_t>(rng() % 8);
  return 1 + static_cast<int32_t>(rng() % 90);
}

// A stream shaped like the photographs and game art that KZX files hold:
// from a third to nearly all tokens a literal alone, often in long
// stretches; runs of one to a few commands, nine in ten near neighbours (the
// pixel to the left, the row above) with copies of 1 to 4 pixels, now and
// then a long copy whose count code is too long for one lookup.
std::vector<uint8_t> PictureLikeBitStream(std::mt19937& rng, int32_t width, int32_t height) {
  BitWriter w;
  const int64_t size = static_cast<int64_t>(width) * height;
  const uint32_t aloneInHundred = 30 + rng() % 66;
  const bool stopEarly = rng() % 8 == 0;
  const int64_t stopAt = stopEarly ? static_cast<int64_t>(rng() % static_cast<uint32_t>(size)) : size;
  int64_t o = 0;
  while (o < stopAt) {
    w.Literal(static_cast<uint8_t>(rng()));
    if (++o == size) break;
    if (rng() % 100 < aloneInHundred || o <= 3 * static_cast<int64_t>(width) + 1) {
      w.Flag(true);
      continue;
    }
    w.Flag(false);
    int previous = -1;
    const int commands = 1 + static_cast<int>(rng() % 3) * static_cast<int>(rng() % 3);
    for (int c = 0; c < commands && o < size; ++c) {
      int index;
      do {
        const uint32_t kind = rng() % 10;
        index = kind < 4 ? 0 : kind < 7 ? 1 : kind < 9 ? 3 + static_cast<int>(rng() % 2)
                                                      : 2 + static_cast<int>(rng() % 12);
      } while (index == previous);
      const int64_t minimum = BitStreamShortestCopy(index);
      if (minimum > size - o) break;
      int64_t length = minimum + static_cast<int64_t>(rng() % 4);
      if (rng() % 100 == 0) length = minimum + static_cast<int64_t>(rng() % 5000);
      if (length > size - o) length = size - o;
      w.Index(index);
      w.Count(static_cast<uint32_t>(length - minimum));
      o += length;
      previous = index;
    }
    if (o == size) break;
    if (previous < 0) {
      // No command fitted: the run still needs one, the pixel to the left.
      w.Index(0);
      w.Count(0);
      ++o;
      previous = 0;
      if (o == size) break;
    }
    w.Index(previous);
  }
  const int trailing = static_cast<int>(rng() % 40);
  for (int i = 0; i < trailing; ++i) w.Put(rng() & 1, 1);
  return w.Bytes();
}

// A chunked data block shaped like real pictures: literal runs of a few
// pixels between escapes, now and then none (escapes in a row) or a long
// one; escapes mostly short copies from near neighbours, with parameter
// bytes of 255 now and then (which are not escapes); chunks of every length
// up to the largest, escapes sometimes running past a chunk's coded length.
std::vector<uint8_t> PictureLikeChunks(std::mt19937& rng, size_t size, size_t width) {
  std::vector<uint8_t> data;
  const uint32_t meanRun = 1 + rng() % 24;
  const size_t largestChunk = rng() % 2 == 0 ? 0xFFFF : 16 + rng() % 3000;
  size_t o = 0;
  while (o < size) {
    std::vector<uint8_t> coded;
    const size_t target = 1 + rng() % largestChunk;
    while (coded.size() + 3 <= target && o < size) {
      size_t run = rng() % 4 == 0 ? 0 : rng() % (2 * meanRun);
      if (rng() % 50 == 0) run = rng() % 400;
      for (size_t i = 0; i < run && o < size; ++i, ++o) coded.push_back(static_cast<uint8_t>(rng() % 255));
      if (o == 0 || size - o < 3) continue;
      const size_t reach = o < 255 ? o : 255;
      size_t distance;
      const uint32_t kind = rng() % 20;
      if (kind < 6) {
        distance = 1;
      } else if (kind < 10) {
        distance = 2 + rng() % 7;
      } else if (kind < 14) {
        distance = width - 1 + rng() % 3;
      } else if (kind < 15) {
        distance = 255;
      } else if (kind < 16) {
        distance = 0;
      } else {
        distance = 1 + rng() % 255;
      }
      if (distance > reach) distance = reach;
      size_t count = 3 + rng() % 6;
      if (rng() % 20 == 0) count = rng() % 2 == 0 ? 258 : 3 + rng() % 256;
      if (count > size - o) count = size - o;
      PushEscape(coded, distance, count);
      o += count;
    }
    AppendChunk(rng, coded, &data);
    if (rng() % 30 == 0) break;  // stop before the picture is full
  }
  return data;
}

// The offsets of the escape bytes of a chunked data block, read as the
// decoder reads it.
std::vector<size_t> EscapeOffsets(const std::vector<uint8_t>& data) {
  std::vector<size_t> offsets;
  size_t p = 0;
  while (p + ChunkHeaderSize <= data.size()) {
    const size_t codedLength = LoadU16LE(&data[p + ChunkCodedLengthOffset]);
    p += ChunkHeaderSize;
    for (size_t k = 0; k < codedLength && p < data.size(); ++k, ++p) {
      if (data[p] != ChunkEscape) continue;
      offsets.push_back(p);
      p += 2;
      k += 2;
    }
  }
  return offsets;
}

// The word copy against the one-pixel-at-a-time copy it stands for, at
// every distance up to a few words (0 included, which gives zeros) and
// every length up to a few words, in both word sizes.
template <typename Word>
void CheckCopyWithSlack() {
  constexpr size_t kBefore = 40, kLongest = 40;
  for (size_t distance = 0; distance <= kBefore; ++distance) {
    for (size_t length = 1; length <= kLongest; ++length) {
      std::vector<uint8_t> expected(kBefore + kLongest + sizeof(Word));
      for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<uint8_t>(i < kBefore ? 1 + i : 0xEE);
      std::vector<uint8_t> copied = expected;
      for (size_t j = 0; j < length; ++j) {
        expected[kBefore + j] = distance == 0 ? 0 : expected[kBefore - distance + j];
      }
      CopyPixelsWithSlack<Word>(copied.data() + kBefore, distance, length);
      SCOPED_TRACE(testing::Message() << sizeof(Word) << "-byte words, distance " << distance << " length " << length);
      ASSERT_TRUE(std::equal(expected.begin(), expected.begin() + kBefore + length, copied.begin()));
    }
  }
}

TEST(DecoderEquivalence, WordCopyMatchesThePixelCopy) {
  CheckCopyWithSlack<uint32_t>();
  if (HasFatalFailure()) return;
  CheckCopyWithSlack<uint64_t>();
}

// The count the i686 product makes of its 64-bit words, a half at a time,
// against a bit-by-bit count: most of all where the halves meet.
TEST(DecoderEquivalence, TrailingZerosByHalvesMatchBitByBit) {
  const uint64_t words[] = {1,
                            0x8000'0000u,
                            0x1'0000'0000u,
                            0x1'8000'0000u,
                            0x8000'0000'0000'0000u,
                            0xFFFF'FFFF'0000'0000u,
                            0x0000'0100'0000'0000u,
                            0xFFFF'FFFF'FFFF'FFFFu,
                            0x0000'0000'0000'1000u};
  for (const uint64_t word : words) {
    uint32_t expected = 0;
    while (((word >> expected) & 1) == 0) ++expected;
    EXPECT_EQ(CountTrailingZerosByHalves(word), expected) << std::hex << word;
  }
}

TEST(DecoderEquivalence, BitStreamMatchesTheOneBitReader) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 6000; ++round) {
    const int32_t width = PickWidth(rng);
    const int32_t height = 1 + static_cast<int32_t>(rng() % 40);
    std::vector<uint8_t> data;
    switch (round % 4) {
      case 0:
      case 1:
        data = ValidBitStream(rng, width, height);
        break;
      case 2:
        data = Mutate(rng, ValidBitStream(rng, width, height));
        break;
      default:
        data = RandomBytes(rng, 80);
        break;
    }
    const int stopAt = rng() % 10 == 0 ? static_cast<int>(rng() % 4) : -1;
    SCOPED_TRACE(testing::Message() << "round " << round << " width " << width << " height "
                                    << height << " bytes " << data.size());
    CheckBitStream(data, width, height, stopAt);
    if (HasFatalFailure()) return;
  }
}

// Every prefix of one stream: the data block ends at every possible place,
// inside every kind of code, and in every state of the fast loop when it
// hands over to the careful one.
TEST(DecoderEquivalence, BitStreamCutAtEveryByte) {
  std::mt19937 rng(7);
  for (int32_t width : {1, 2, 5, 64, 67}) {
    const int32_t height = 4096 / width;
    const std::vector<uint8_t> whole = width > 64 ? PictureLikeBitStream(rng, width, height)
                                                  : ValidBitStream(rng, width, height);
    for (size_t length = 0; length <= whole.size(); ++length) {
      SCOPED_TRACE(testing::Message() << "width " << width << " length " << length);
      const std::vector<uint8_t> data(whole.begin(), whole.begin() + length);
      CheckBitStream(data, width, height, -1);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(DecoderEquivalence, ChunksCutAtEveryByte) {
  std::mt19937 rng(11);
  const size_t width = 67;
  const size_t size = width * 61;
  const std::vector<uint8_t> whole = PictureLikeChunks(rng, size, width);
  for (size_t length = 0; length <= whole.size(); ++length) {
    SCOPED_TRACE(testing::Message() << "length " << length);
    CheckChunks(std::vector<uint8_t>(whole.begin(), whole.begin() + length), size, -1);
    if (HasFatalFailure()) return;
  }
}

TEST(DecoderEquivalence, ChunksMatchTheByteReader) {
  std::mt19937 rng(19700101);
  for (int round = 0; round < 6000; ++round) {
    const size_t size = 1 + rng() % (rng() % 4 == 0 ? 20000 : 400);
    std::vector<uint8_t> data;
    switch (round % 4) {
      case 0:
      case 1:
        data = ValidChunks(rng, size);
        break;
      case 2:
        data = Mutate(rng, ValidChunks(rng, size));
        break;
      default:
        // Random coded bytes behind a good header, and now and then no header.
        data = RandomBytes(rng, 120);
        if (rng() % 4 != 0) data = Chunk(data, static_cast<uint16_t>(rng() % 130));
        break;
    }
    const int stopAt = rng() % 10 == 0 ? static_cast<int>(rng() % 4) : -1;
    SCOPED_TRACE(testing::Message() << "round " << round << " size " << size << " bytes "
                                    << data.size());
    CheckChunks(data, size, stopAt);
    if (HasFatalFailure()) return;
  }
}

// Pictures of real sizes, so that the fast loops run long stretches and
// meet group and chunk boundaries, the end of the data and the end of the
// picture in every state; some cut short or with a bit flipped, some
// cancelled.
TEST(DecoderEquivalence, BitStreamShapedLikePictures) {
  std::mt19937 rng(640480);
  for (int round = 0; round < 400; ++round) {
    const int32_t width = 8 + static_cast<int32_t>(rng() % 700);
    const int32_t height = 1 + static_cast<int32_t>(rng() % (40000 / width + 1));
    std::vector<uint8_t> data = PictureLikeBitStream(rng, width, height);
    if (round % 3 == 2) data = Mutate(rng, data);
    const int stopAt = rng() % 10 == 0 ? static_cast<int>(rng() % 4) : -1;
    SCOPED_TRACE(testing::Message() << "round " << round << " width " << width << " height "
                                    << height << " bytes " << data.size());
    CheckBitStream(data, width, height, stopAt);
    if (HasFatalFailure()) return;
  }
}

TEST(DecoderEquivalence, ChunksShapedLikePictures) {
  std::mt19937 rng(480640);
  for (int round = 0; round < 400; ++round) {
    const size_t width = 8 + rng() % 700;
    const size_t size = width * (1 + rng() % (60000 / width + 1));
    std::vector<uint8_t> data = PictureLikeChunks(rng, size, width);
    if (round % 3 == 2) data = Mutate(rng, data);
    const int stopAt = rng() % 10 == 0 ? static_cast<int>(rng() % 4) : -1;
    SCOPED_TRACE(testing::Message() << "round " << round << " size " << size << " bytes "
                                    << data.size());
    CheckChunks(data, size, stopAt);
    if (HasFatalFailure()) return;
  }
}

// Escapes whose parameter bytes are 0xFF or 0xFE, then literals that are
// mostly 0xFE: the bytes that the word scan's subtraction borrows into and
// takes for escapes until the decoder tells them apart, at every place in
// a word and a window.
TEST(DecoderEquivalence, ChunksWithBytes0xFEAfterEscapes) {
  std::mt19937 rng(254);
  for (int round = 0; round < 200; ++round) {
    const size_t size = 2000 + rng() % 6000;
    std::vector<uint8_t> coded;
    size_t o = 0;
    while (o < size) {
      const size_t run = rng() % 12;
      for (size_t i = 0; i < run && o < size; ++i, ++o) {
        coded.push_back(static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 255 : 0xFE));
      }
      if (size - o < 3) continue;
      const size_t distance = o >= 0xFF ? 0xFE + rng() % 2 : rng() % (o + 1);
      size_t count = 3 + (rng() % 2 == 0 ? 0xFE + rng() % 2 : rng() % 8);
      if (count > size - o) count = size - o;
      PushEscape(coded, distance, count);
      o += count;
    }
    SCOPED_TRACE(testing::Message() << "round " << round << " size " << size);
    CheckChunks(Chunk(coded), size, -1);
    if (HasFatalFailure()) return;
  }
}

// The last escapes of a picture made to copy 258 pixels, more than are
// left: the fast loop meets them while the picture still has room for most
// tokens, and must stop with bad data before writing past the last pixel.
TEST(DecoderEquivalence, ChunkEscapesRunningPastThePicture) {
  std::mt19937 rng(258);
  for (int round = 0; round < 40; ++round) {
    const size_t width = 64 + rng() % 200;
    const size_t size = width * (20 + rng() % 20);
    std::vector<uint8_t> data;
    do {
      data = PictureLikeChunks(rng, size, width);
    } while (EscapeOffsets(data).size() < 30);
    const std::vector<size_t> escapes = EscapeOffsets(data);
    for (size_t e = escapes.size() - 30; e < escapes.size(); ++e) {
      std::vector<uint8_t> grown = data;
      grown[escapes[e] + 2] = 0xFF;
      SCOPED_TRACE(testing::Message() << "round " << round << " escape at " << escapes[e]);
      CheckChunks(grown, size, -1);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
