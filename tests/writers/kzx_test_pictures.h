// What the tests that make KZX files with the writer share: a palette of
// distinct colours and an encoding that must succeed.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "writers/kzx_writer.h"

// Colours that differ from index to index (up to 256 of them).
inline std::vector<PaletteColor> DistinctPalette(size_t colours) {
  std::vector<PaletteColor> palette(colours);
  for (size_t i = 0; i < colours; ++i) {
    palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)};
  }
  return palette;
}

// The file, or empty with a test failure that says why the writer refused.
inline std::vector<uint8_t> EncodeOrFail(const IndexedPicture& picture, KzxEncoding encoding) {
  std::vector<uint8_t> file;
  std::string error;
  EXPECT_TRUE(EncodeKzx(picture, encoding, &file, &error)) << error;
  return file;
}
