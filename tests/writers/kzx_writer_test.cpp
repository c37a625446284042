/*
 * Encodes synthetic indexed pictures with the KZX writer in both the bit-stream and the chunked
 * encoding, then reads each file back with the reference decoder and with the plug-in's own
 * decoders. MakePicture, Noise and Blocks build pictures from a pixel function, and the two
 * Colours overloads turn an input or a decoded picture into RGB values so that pictures can be
 * compared even where the chunked writer moved an index. The tests check header fields, the exact
 * bytes of a tiny picture, the zero word that closes a bit stream, compression against literals,
 * chunk limits and the move of index 255. They also check that a refused picture leaves the
 * caller's output vector untouched.
 */
#include "writers/kzx_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "core/byte_order.h"
#include "core/bitstream_decoder.h"
#include "core/chunk_decoder.h"
#include "core/kzx_layout.h"
#include "image/kzx_reference_decoder.h"
#include "writers/kzx_test_pictures.h"

namespace {

// Pixels are pushed row by row, so pixel (x, y) lands at y * width + x; later tests index pixels
// that way, e.g. pixels[65532] is column 532, row 65 of a 1000-wide picture. The pixel function
// must return indices below colours, or the writer refuses the picture.
IndexedPicture MakePicture(uint32_t width, uint32_t height, size_t colours,
                           const std::function<uint8_t(uint32_t x, uint32_t y)>& pixel) {
  IndexedPicture picture;
  picture.width = width;
  picture.height = height;
  picture.palette = DistinctPalette(colours);
  // The product is taken in size_t so a side of KzxLargestSide times a large other side does not
  // wrap in 32 bits.
  picture.pixels.reserve(static_cast<size_t>(width) * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) picture.pixels.push_back(pixel(x, y));
  }
  return picture;
}

IndexedPicture Noise(uint32_t width, uint32_t height, size_t colours, uint32_t seed) {
  std::mt19937 random(seed);
  // The lambda holds the generator by reference, so each pixel takes the next draw and a seed
  // always gives the same picture; the modulo keeps every index below colours, which must not be
  // zero.
  return MakePicture(width, height, colours, [&](uint32_t, uint32_t) {
    return static_cast<uint8_t>(random() % colours);
  });
}

// Rectangles over a background: areas, edges and repeats as in drawn art.
IndexedPicture Blocks(uint32_t width, uint32_t height, uint32_t seed) {
  // With a 256-colour palette, background index 3 and any byte drawn for a rectangle are valid
  // indices.
  IndexedPicture picture = MakePicture(width, height, 256, [](uint32_t, uint32_t) { return 3; });
  std::mt19937 random(seed);
  for (int i = 0; i < 40; ++i) {
    const uint32_t x0 = random() % width, y0 = random() % height;
    // A rectangle spans 1 to 40 pixels and is clipped at the edge: in a 3-wide picture with x0 = 2
    // and a draw of 39, x0 + 1 + 39 = 42 is cut to 3, leaving one column.
    const uint32_t x1 = std::min<uint32_t>(width, x0 + 1 + random() % 40);
    const uint32_t y1 = std::min<uint32_t>(height, y0 + 1 + random() % 40);
    const uint8_t colour = static_cast<uint8_t>(random());
    for (uint32_t y = y0; y < y1; ++y) {
      for (uint32_t x = x0; x < x1; ++x) picture.pixels[static_cast<size_t>(y) * width + x] = colour;
    }
  }
  return picture;
}

// One named picture of the round-trip table; the name goes into the failure trace.
struct PictureCase {
  const char* name;
  IndexedPicture picture;
};

// Widths 1, 2, 3, 255, 256 and 300, with flat areas, stripes, noise and the longest allowed row
// and column, so both encodings meet short rows, long runs and many colours.
std::vector<PictureCase> RoundTripPictures() {
  return {
      {"one pixel", MakePicture(1, 1, 1, [](uint32_t, uint32_t) { return 0; })},
      {"worked example 4x3",
       MakePicture(4, 3, 3, [](uint32_t x, uint32_t y) { return y == 2 ? 2 : x % 2; })},
      {"noise 1 wide", Noise(1, 300, 4, 1)},
      {"noise 2 wide", Noise(2, 200, 3, 2)},
      {"noise 3 wide", Noise(3, 100, 200, 3)},
      {"noise 255 wide", Noise(255, 20, 2, 4)},
      {"noise 256 wide", Noise(256, 20, 255, 5)},
      {"noise 300 wide", Noise(300, 17, 16, 6)},
      {"flat 1 wide", MakePicture(1, 500, 2, [](uint32_t, uint32_t) { return 1; })},
      {"flat 2 wide", MakePicture(2, 500, 2, [](uint32_t, uint32_t) { return 1; })},
      {"flat 300 wide", MakePicture(300, 200, 256, [](uint32_t, uint32_t) { return 255; })},
      {"vertical stripes 1 wide", MakePicture(1, 64, 2, [](uint32_t, uint32_t y) { return y % 2; })},
      {"vertical stripes 2 wide", MakePicture(2, 64, 2, [](uint32_t x, uint32_t) { return x; })},
      {"vertical stripes 3 wide",
       MakePicture(3, 64, 3, [](uint32_t x, uint32_t y) { return (x + y) % 3; })},
      {"horizontal stripes 255 wide",
       MakePicture(255, 40, 5, [](uint32_t, uint32_t y) { return y / 3 % 5; })},
      {"diagonal stripes 256 wide",
       MakePicture(256, 40, 7, [](uint32_t x, uint32_t y) { return (x + 2 * y) / 5 % 7; })},
      {"gradient 300 wide",
       MakePicture(300, 50, 255, [](uint32_t x, uint32_t y) { return (x + y) % 255; })},
      {"checker 300 wide",
       MakePicture(300, 30, 2, [](uint32_t x, uint32_t y) { return (x / 4 + y / 4) % 2; })},
      {"blocks", Blocks(300, 120, 7)},
      {"blocks narrow", Blocks(3, 300, 8)},
      {"longest row", MakePicture(KzxLargestSide, 1, 3, [](uint32_t x, uint32_t) { return x / 500 % 3; })},
      {"longest column", MakePicture(1, KzxLargestSide, 3, [](uint32_t, uint32_t y) { return y / 7 % 3; })},
  };
}

// The colours a decoded picture shows, as 0xRRGGBB, so that a moved index
// still compares equal.
uint32_t Rgb(uint8_t red, uint8_t green, uint8_t blue) {
  // Packs the three channels as 0xRRGGBB, e.g. (0x10, 0x20, 0x30) gives 0x102030.
  return (static_cast<uint32_t>(red) << 16) | (static_cast<uint32_t>(green) << 8) | blue;
}

// Colours the input picture shows, looked up through its own palette.
std::vector<uint32_t> Colours(const IndexedPicture& picture) {
  std::vector<uint32_t> colours;
  for (uint8_t index : picture.pixels) {
    const PaletteColor& c = picture.palette[index];
    colours.push_back(Rgb(c.red, c.green, c.blue));
  }
  return colours;
}

std::vector<uint32_t> Colours(const ReferencePicture& decoded) {
  std::vector<uint32_t> colours;
  for (uint8_t index : decoded.pixels) {
    // The decoded palette keeps three bytes per entry, stored blue, green, red, so red is read at
    // at + 2. An index past the decoded palette gives 0 rather than reading outside it, and so
    // shows up as a colour mismatch.
    const size_t at = 3 * static_cast<size_t>(index);
    colours.push_back(at + 3 > decoded.palette.size()
                          ? 0
                          : Rgb(decoded.palette[at + 2], decoded.palette[at + 1], decoded.palette[at]));
  }
  return colours;
}

// The reference decoder's reading of a file the writer made. An escape at
// distance 0 gives pixels no value from the stream: a writer has no reason
// to make one.
ReferencePicture DecodeWritten(const std::vector<uint8_t>& file) {
  // Reads the file and records a failure if any escape at distance 0 was met.
  ReferencePicture decoded = DecodeKzxForReference(file);
  EXPECT_EQ(decoded.trace.zeroDistanceEscapes, 0u);
  return decoded;
}

// Both encodings, so that each round trip runs once per encoding.
const KzxEncoding kEncodings[] = {KzxEncoding::BitStream, KzxEncoding::Chunked};

const char* Name(KzxEncoding encoding) {
  return encoding == KzxEncoding::BitStream ? "bit stream" : "chunked";
}

// For each picture and each encoding: header fields, file length, decoded pixels and colours, and
// agreement between the reference decoder and the plug-in's decoder.
TEST(KzxWriter, PicturesComeBackFromBothEncodings) {
  for (const PictureCase& c : RoundTripPictures()) {
    for (KzxEncoding encoding : kEncodings) {
      SCOPED_TRACE(std::string(c.name) + ", " + Name(encoding));
      const std::vector<uint8_t> file = EncodeOrFail(c.picture, encoding);
      ASSERT_GE(file.size(), KzxHeaderSize);
      const ReferencePicture decoded = DecodeWritten(file);
      // The reference decoder reports the chunked encoding as 0.
      EXPECT_EQ(decoded.encoding, encoding == KzxEncoding::BitStream ? KzxEncodingBitStream : 0);
      EXPECT_EQ(LoadU16LE(&file[KzxUnusedOffset]), 0);
      EXPECT_EQ(LoadU16LE(&file[KzxExtraLengthOffset]), 0);  // no extra bytes
      EXPECT_EQ(decoded.width, c.picture.width);
      EXPECT_EQ(decoded.height, c.picture.height);
      EXPECT_EQ(LoadU16LE(&file[KzxPaletteCountOffset]), c.picture.palette.size());
      // The data block ends the file.
      const size_t dataStart = KzxHeaderSize + KzxPaletteEntrySize * c.picture.palette.size();
      // Header, then three bytes per palette entry, then the data block; nothing may follow the
      // data block.
      EXPECT_EQ(file.size(), dataStart + LoadU32LE(&file[KzxDataLengthOffset]));
      ASSERT_EQ(decoded.result, KZXPAK_OK);
      EXPECT_EQ(decoded.trace.written, c.picture.pixels.size());
      // Colours rather than indices, because the chunked writer may move index 255 to another
      // index.
      EXPECT_TRUE(Colours(decoded) == Colours(c.picture));
      if (encoding == KzxEncoding::BitStream) {
        // Only the bit stream keeps the caller's indices unchanged.
        EXPECT_EQ(decoded.pixels, c.picture.pixels);
      }
      // The plug-in's decoder agrees.
      std::vector<uint8_t> work(c.picture.pixels.size());
      const uint8_t* data = &file[dataStart];
      const int32_t dataLength = static_cast<int32_t>(LoadU32LE(&file[KzxDataLengthOffset]));
      // The bit-stream decoder needs the width and the height, while the chunk decoder takes only
      // the size of its output buffer.
      const kzxpak_reason result =
          encoding == KzxEncoding::BitStream
              ? DecodeBitStream(data, dataLength, work.data(), static_cast<int32_t>(c.picture.width),
                                static_cast<int32_t>(c.picture.height), nullptr, nullptr)
              : DecodeChunks(data, dataLength, work.data(), work.size(), nullptr, nullptr);
      EXPECT_EQ(result, KZXPAK_OK);
      // The plug-in's decoder must give exactly the indices the reference decoder gave.
      EXPECT_EQ(work, decoded.pixels);
    }
  }
}

// Two pixels and three colours, compared byte for byte against a file built by hand.
TEST(KzxWriter, HeaderPaletteAndDataOfATinyPicture) {
  IndexedPicture picture;
  picture.width = 2;
  picture.height = 1;
  picture.pixels = {1, 2};
  picture.palette = {{0x10, 0x20, 0x30}, {0x40, 0x50, 0x60}, {0x70, 0x80, 0x90}};
  const std::vector<uint8_t> head = {0x2E, 0x38, 0x42, 0x69, 0x74, 0x56, 0x61, 0x73, 0x6B, 0x00};
  const std::vector<uint8_t> sizes = {0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00};
  // Each palette entry is written blue, green, red: the colour (0x10, 0x20, 0x30) becomes 0x30,
  // 0x20, 0x10.
  const std::vector<uint8_t> palette = {0x30, 0x20, 0x10, 0x60, 0x50, 0x40, 0x90, 0x80, 0x70};
  // Builds the expected file in order: head, encoding field, sizes, data length, palette, data.
  auto expected = [&](std::vector<uint8_t> encoding, std::vector<uint8_t> dataLength,
                      std::vector<uint8_t> data) {
    std::vector<uint8_t> file = head;
    for (const std::vector<uint8_t>& part : {encoding, sizes, dataLength, palette, data}) {
      file.insert(file.end(), part.begin(), part.end());
    }
    return file;
  };
  // Literal 1, flag 1, literal 2 and no flag after the last pixel: 17 bits,
  // then the zero word the reader's group test needs.
  EXPECT_EQ(EncodeOrFail(picture, KzxEncoding::BitStream),
            expected({0x00, 0x01}, {0x08, 0, 0, 0}, {0x80, 0x81, 0x00, 0, 0, 0, 0, 0}));
  // The chunked data block is 12 bytes, hence a data length of 0x0C, against 8 bytes (0x08) for
  // the bit stream.
  EXPECT_EQ(EncodeOrFail(picture, KzxEncoding::Chunked),
            expected({0x00, 0x00}, {0x0C, 0, 0, 0},
                     {0x43, 0x58, 0, 0, 0, 0, 0x02, 0x00, 0, 0, 0x01, 0x02}));
}

// The reader stops between groups once the word with its next bit is the
// last of the block; without the closing zero word some pictures would lose
// their last pixels. This also shows the reference decoder keeps that rule, so
// the round trips above mean something.
TEST(KzxWriter, BitStreamCarriesTheWordThatTheGroupTestNeeds) {
  // Counts the pictures that lose pixels when the closing word is left out; widths 7 to 26, five
  // rows each.
  int cutShort = 0;
  for (uint32_t seed = 0; seed < 20; ++seed) {
    const IndexedPicture picture = Noise(7 + seed, 5, 4, seed);
    const std::vector<uint8_t> file = EncodeOrFail(picture, KzxEncoding::BitStream);
    const uint32_t dataLength = LoadU32LE(&file[KzxDataLengthOffset]);
    const uint8_t* data = &file[KzxHeaderSize + KzxPaletteEntrySize * picture.palette.size()];
    // The bit-stream block is made of whole 4-byte words.
    ASSERT_EQ(dataLength % 4, 0u);
    // The last word is all zero: nothing is coded in it.
    EXPECT_EQ(LoadU32LE(data + dataLength - 4), 0u);
    std::vector<uint8_t> pixels(picture.pixels.size());
    ReferenceTrace trimmed;
    // Decodes as if the block ended one word early.
    const kzxpak_reason result =
        ReferenceBitStream(data, static_cast<int32_t>(dataLength - 4), pixels.data(),
                           static_cast<int32_t>(picture.width), static_cast<int32_t>(picture.height),
                           nullptr, nullptr, &trimmed);
    // Cut short, never damaged.
    EXPECT_TRUE(result == KZXPAK_OK || result == KZXPAK_KZX_DATA_ENDS_EARLY) << result;
    if (trimmed.written < picture.pixels.size()) ++cutShort;
  }
  // At least one of the 20 pictures must come out short, or the test would not show that the
  // closing word is needed.
  EXPECT_GT(cutShort, 0);
}

// Each picture's data must take less than the given share of a literals-only coding.
TEST(KzxWriter, BitStreamCompressesClearlyBetterThanLiterals) {
  const struct {
    const char* name;
    IndexedPicture picture;
    double mostOfLiterals;  // data bits as a share of literal-only bits
  } cases[] = {
      {"flat", MakePicture(300, 200, 2, [](uint32_t, uint32_t) { return 1; }), 0.01},
      {"blocks", Blocks(320, 240, 11), 0.15},
      {"gradient", MakePicture(256, 64, 256, [](uint32_t x, uint32_t y) { return (x + y) % 256; }),
       0.15},
      {"few-colour noise", Noise(200, 100, 2, 12), 0.8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = EncodeOrFail(c.picture, KzxEncoding::BitStream);
    // A literal costs 8 bits and a flag 1 bit, with no flag after the last pixel: for 2 pixels
    // that is 8 + 1 + 8 = 17 = 9 * 2 - 1, matching the tiny picture above.
    const double literalBits = 9.0 * c.picture.pixels.size() - 1;
    EXPECT_LT(8.0 * LoadU32LE(&file[KzxDataLengthOffset]), c.mostOfLiterals * literalBits);
  }
}

// A copy longer than one count code holds, and many search blocks.
TEST(KzxWriter, LargeFlatPictureComesBack) {
  // 16,777,216 pixels, all index 0 except pixel (0, 0), which is 1.
  const IndexedPicture picture =
      MakePicture(4096, 4096, 2, [](uint32_t x, uint32_t y) { return x == 0 && y == 0; });
  for (KzxEncoding encoding : kEncodings) {
    SCOPED_TRACE(Name(encoding));
    const std::vector<uint8_t> file = EncodeOrFail(picture, encoding);
    const ReferencePicture decoded = DecodeWritten(file);
    ASSERT_EQ(decoded.result, KZXPAK_OK);
    EXPECT_EQ(decoded.trace.written, picture.pixels.size());
    EXPECT_TRUE(decoded.pixels == picture.pixels);
  }
}

TEST(KzxWriter, ChunksHoldWholeEscapesWithinSixteenBits) {
  // 65533 pixels that no escape can shorten, then a flat run: the first
  // escape would start at the chunk's last two coded bytes.
  const uint32_t width = 1000, height = 66;
  // Before pixel 65533 the indices rise from 0 to 254 and then fall back, in turns of 255 pixels;
  // from pixel 65533 on, every pixel is 17.
  IndexedPicture picture = MakePicture(width, height, 255, [&](uint32_t x, uint32_t y) {
    const uint32_t i = y * width + x;
    if (i >= 65533) return static_cast<uint8_t>(17);
    return static_cast<uint8_t>(i / 255 % 2 == 0 ? i % 255 : 254 - i % 255);
  });
  // Pixel 65532 (column 532, row 65) also becomes 17, so the flat run starts one pixel before
  // 65533.
  picture.pixels[65532] = 17;
  const std::vector<uint8_t> file = EncodeOrFail(picture, KzxEncoding::Chunked);
  const ReferencePicture decoded = DecodeWritten(file);
  ASSERT_EQ(decoded.result, KZXPAK_OK);
  EXPECT_EQ(decoded.pixels, picture.pixels);
  ASSERT_GE(decoded.trace.chunks.size(), 2u);
  // The first chunk codes exactly the 65533 pixels before the run.
  EXPECT_EQ(decoded.trace.chunks[0].codedLength, 65533u);
  for (const ReferenceTrace::Chunk& chunk : decoded.trace.chunks) {
    // Every chunk ends where its coded bytes end, so no escape runs past its chunk.
    EXPECT_EQ(chunk.consumed, chunk.codedLength);
  }
}

// All 256 palette entries exist, but index 7 is never used, while pixel 7 uses 255.
TEST(KzxWriter, ChunkedMovesIndex255ToAFreeIndex) {
  IndexedPicture picture = MakePicture(16, 16, 256, [](uint32_t x, uint32_t y) {
    const uint32_t i = y * 16 + x;
    return static_cast<uint8_t>(i == 7 ? 255 : i);  // index 7 is free
  });
  const IndexedPicture original = picture;
  const std::vector<uint8_t> file = EncodeOrFail(picture, KzxEncoding::Chunked);
  // The writer takes the picture as const, and this checks that its pixels still match the copy.
  EXPECT_EQ(picture.pixels, original.pixels);  // the caller's picture stays
  const ReferencePicture decoded = DecodeWritten(file);
  ASSERT_EQ(decoded.result, KZXPAK_OK);
  EXPECT_TRUE(Colours(decoded) == Colours(original));
  // Pixels 7 and 255 both held index 255, and both now decode as the free index 7.
  EXPECT_EQ(decoded.pixels[7], 7);
  EXPECT_EQ(decoded.pixels[255], 7);
  // The palette keeps all 256 entries after the move.
  EXPECT_EQ(LoadU16LE(&file[KzxPaletteCountOffset]), 256);
}

TEST(KzxWriter, RefusesWhatAKzxFileCannotHold) {
  // Every index from 0 to 255 is used, so the chunked encoding has no free index to move 255 to.
  IndexedPicture allIndices = MakePicture(16, 16, 256, [](uint32_t x, uint32_t y) {
    return static_cast<uint8_t>(y * 16 + x);
  });
  IndexedPicture shortPixels = Noise(10, 10, 4, 1);
  shortPixels.pixels.pop_back();
  IndexedPicture bigPalette = Noise(10, 10, 4, 1);
  bigPalette.palette = DistinctPalette(KzxColourCount + 1);
  IndexedPicture pastPalette = Noise(10, 10, 4, 1);
  // In a 10-wide picture, pixel 23 is column 3, row 2; index 4 lies past a 4-colour palette.
  pastPalette.pixels[23] = 4;
  auto sized = [](uint32_t width, uint32_t height) {
    IndexedPicture picture;
    picture.width = width;
    picture.height = height;
    picture.palette = DistinctPalette(2);
    // Pixels are filled in only up to 131072, so the huge sizes allocate nothing; those cases
    // expect the size message, not a pixel-count one.
    if (static_cast<uint64_t>(width) * height <= 65536 * 2) {
      picture.pixels.assign(static_cast<size_t>(width) * height, 0);
    }
    return picture;
  };
  const struct {
    const char* name;
    IndexedPicture picture;
    KzxEncoding encoding;
    const char* says;
  } cases[] = {
      {"zero width", sized(0, 5), KzxEncoding::BitStream, "at least one pixel"},
      {"zero height", sized(5, 0), KzxEncoding::Chunked, "at least one pixel"},
      {"too wide", sized(KzxLargestSide + 1, 1), KzxEncoding::BitStream, "at most 65535"},
      {"too high", sized(1, KzxLargestSide + 1), KzxEncoding::Chunked, "at most 65535"},
      {"more pixels than a reader takes", sized(KzxLargestSide, KzxLargestSide), KzxEncoding::BitStream,
       "at most 2147483647"},
      {"pixels missing", shortPixels, KzxEncoding::BitStream, "holds 99 pixel bytes"},
      {"257 colours", bigPalette, KzxEncoding::Chunked, "at most 256"},
      {"index past the palette", pastPalette, KzxEncoding::BitStream,
       "column 3, row 2 uses colour 4, but the palette has only 4"},
      {"chunked with all 256 indices", allIndices, KzxEncoding::Chunked,
       "use the bit-stream encoding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The vector starts non-empty so that the test can show a refusal leaves it as it was.
    std::vector<uint8_t> file = {1, 2, 3};
    std::string error;
    EXPECT_FALSE(EncodeKzx(c.picture, c.encoding, &file, &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(file, (std::vector<uint8_t>{1, 2, 3}));
  }
  // All 256 indices are fine for the bit stream.
  const ReferencePicture decoded = DecodeWritten(EncodeOrFail(allIndices, KzxEncoding::BitStream));
  EXPECT_EQ(decoded.pixels, allIndices.pixels);
}

}  // namespace
