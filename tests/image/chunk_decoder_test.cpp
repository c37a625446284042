/*
 * Checks the chunk decoder on hand-made data blocks built from Chunk and joined in order. Each
 * case decodes into a zeroed work buffer of a given size and compares the result code, the pixels
 * when given, and the progress calls. Those calls come once per chunk reached, as (offset of that
 * chunk's header, length of the whole block). Cancellation and inputs with nothing to decode are
 * tested apart.
 */
#include "core/chunk_decoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "image/kzx_test_support.h"

namespace {

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct Case {
  const char* name;
  std::vector<uint8_t> data;
  size_t size;
  kzxpak_reason result;
  std::vector<uint8_t> pixels;  // the whole work buffer, checked when not empty
  // With a 10-byte header, a header-only chunk then a one-byte chunk make a 21-byte block, and the
  // calls are (0,21) then (10,21).
  std::vector<ProgressLog::Call> calls;
};

// An escape is 0xFF, a distance byte, then the count less 3. For example, {0xFF, 0x04, 0x01}
// copies 4 pixels from 4 back, repeating 5 6 7 8. A second chunk that fails its header still gets
// no call of its own, as the swapped-signature case shows.
std::vector<Case> Cases() {
  return {
      {"escape copies the first row",
       Chunk({0x05, 0x06, 0x07, 0x08, 0xFF, 0x04, 0x01}), 8, KZXPAK_OK,
       {5, 6, 7, 8, 5, 6, 7, 8}, {{0, 17}}},
      {"distance 1 repeats the last pixel", Chunk({0x09, 0xFF, 0x01, 0x02}), 6, KZXPAK_OK,
       {9, 9, 9, 9, 9, 9}, {{0, 14}}},
      {"data used up before the picture is full",
       Join({Chunk({0x09, 0xFF, 0x01, 0x02}), Chunk({0x0A, 0xFF, 0x07, 0x00})}), 12, KZXPAK_OK,
       {9, 9, 9, 9, 9, 9, 0x0A, 9, 9, 9, 0, 0}, {{0, 28}, {14, 28}}},
      {"an escape at a chunk's last coded bytes is taken whole",
       Join({Chunk({0x01, 0xFF, 0x01, 0x00}, 2), Chunk({0x02})}), 5, KZXPAK_OK,
       {1, 1, 1, 1, 2}, {{0, 25}, {14, 25}}},
      {"distance 0 gives pixels no value from the stream",
       Chunk({0x04, 0xFF, 0x00, 0x00, 0x05}), 5, KZXPAK_OK, {4, 0, 0, 0, 5}, {{0, 15}}},
      {"escape parameters beyond the block", Chunk({0x03, 0xFF, 0x01}, 3), 8, KZXPAK_KZX_BAD_CHUNK, {},
       {{0, 13}}},
      {"escape from before the first pixel", Chunk({0x03, 0xFF, 0x02, 0x00}), 8, KZXPAK_KZX_COPY_BEFORE_START,
       {}, {{0, 14}}},
      {"escape past the last pixel", Chunk({0x03, 0xFF, 0x01, 0x02}), 5, KZXPAK_KZX_COPY_PAST_END, {},
       {{0, 14}}},
      {"second chunk with its signature bytes swapped",
       Join({Chunk({0x01}), Chunk({0x02}, 1, 0x4358)}), 4, KZXPAK_KZX_BAD_CHUNK, {}, {{0, 22}}},
      {"picture full in the middle of a chunk: the rest is never read",
       Join({Chunk({0x01, 0x02, 0xFF, 0xFF}, 4), {0x00, 0x00}}), 2, KZXPAK_OK, {1, 2}, {{0, 16}}},
      {"a header-only chunk, then another",
       Join({Chunk({}), Chunk({0x07})}), 1, KZXPAK_OK, {7}, {{0, 21}, {10, 21}}},
      {"header cut short", Join({Chunk({0x01}), {0x43, 0x58, 0, 0}}), 4, KZXPAK_KZX_BAD_CHUNK, {},
       {{0, 15}}},
      {"coded bytes beyond the block", Chunk({0x01, 0x02}, 5), 8, KZXPAK_KZX_BAD_CHUNK, {}, {{0, 12}}},
      {"a literal may not be 255 but a pixel may reach 254",
       Chunk({0xFE, 0xFF, 0x01, 0x00}), 4, KZXPAK_OK, {0xFE, 0xFE, 0xFE, 0xFE}, {{0, 14}}},
  };
}

TEST(ChunkDecoder, Cases) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    ProgressLog log;
    // The buffer starts at zero, so pixels the data never reaches stay 0, as the "data used up"
    // case expects for its last two.
    std::vector<uint8_t> pixels(c.size, 0);
    const kzxpak_reason result = DecodeChunks(c.data.data(), static_cast<int32_t>(c.data.size()),
                                           pixels.data(), c.size, ProgressLog::Relay, &log);
    EXPECT_EQ(result, c.result);
    if (!c.pixels.empty()) {
      EXPECT_EQ(pixels, c.pixels);
    }
    EXPECT_EQ(Describe(log.calls), Describe(c.calls));
  }
}

TEST(ChunkDecoder, CancelAtAChunk) {
  const std::vector<uint8_t> data = Join({Chunk({0x01, 0x02}), Chunk({0x03, 0x04})});
  // A stopAt of 0 cancels at the first chunk's call and 1 at the second. The cancelling call is
  // itself logged, hence stopAt + 1 calls.
  for (int stopAt = 0; stopAt < 2; ++stopAt) {
    ProgressLog log;
    log.stopAt = stopAt;
    std::vector<uint8_t> pixels(8, 0);
    EXPECT_EQ(DecodeChunks(data.data(), static_cast<int32_t>(data.size()), pixels.data(), 8,
                           ProgressLog::Relay, &log),
              KZXPAK_CANCELLED);
    EXPECT_EQ(log.calls.size(), static_cast<size_t>(stopAt + 1));
  }
}

TEST(ChunkDecoder, NothingToDecode) {
  const std::vector<uint8_t> data = Chunk({0x01});
  uint8_t pixel = 0x77;
  ProgressLog log;
  // A zero data length and, next, a zero picture size each return OK. Neither writes the pixel or
  // reports progress.
  EXPECT_EQ(DecodeChunks(data.data(), 0, &pixel, 1, ProgressLog::Relay, &log), KZXPAK_OK);
  EXPECT_EQ(DecodeChunks(data.data(), 11, &pixel, 0, ProgressLog::Relay, &log), KZXPAK_OK);
  EXPECT_EQ(pixel, 0x77);
  EXPECT_TRUE(log.calls.empty());
}

}  // namespace
