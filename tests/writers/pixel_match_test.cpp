#include "writers/pixel_match.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Stretches of 20 equal pixels in which b differs from a at one pixel (or
// none): around each edge of the eight-pixel loads and in the byte-wise tail.
TEST(MatchingPixels, StopsAtTheFirstDifferenceOrTheLimit) {
  struct Case {
    size_t differAt;  // 20: nowhere
    size_t limit;
    size_t expected;
  };
  const Case cases[] = {
      {0, 20, 0},  {1, 20, 1},   {7, 20, 7},   {8, 20, 8},   {9, 20, 9},
      {15, 20, 15}, {16, 20, 16}, {19, 20, 19}, {20, 20, 20}, {20, 16, 16},
      {20, 7, 7},  {12, 12, 12}, {12, 13, 12}, {5, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> a(20, 9), b(20, 9);
    if (c.differAt < b.size()) b[c.differAt] = 4;
    EXPECT_EQ(MatchingPixels(a.data(), b.data(), c.limit), c.expected)
        << "difference at " << c.differAt << ", limit " << c.limit;
  }
}

// The searches compare a stretch with itself a few pixels back: a run of one
// colour matches at every distance, a pattern of period 3 at multiples of 3.
TEST(MatchingPixels, OverlappingStretchesOfOnePicture) {
  std::vector<uint8_t> pixels(40);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = i < 30 ? static_cast<uint8_t>(i % 3) : 7;
  EXPECT_EQ(MatchingPixels(&pixels[3], &pixels[0], 37), 27u);
  EXPECT_EQ(MatchingPixels(&pixels[6], &pixels[3], 34), 24u);
  EXPECT_EQ(MatchingPixels(&pixels[4], &pixels[2], 36), 0u);
  EXPECT_EQ(MatchingPixels(&pixels[31], &pixels[30], 9), 9u);
}

}  // namespace
