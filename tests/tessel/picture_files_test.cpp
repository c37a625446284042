// The BMP reader takes files from anywhere and bitmaps from any plug-in: every
// malformed one must come back as a clear refusal, never as a read outside
// the bytes given. And the picture helpers must not lose a colour.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "bmp_io.h"
#include "core/byte_order.h"
#include "picture.h"
#include "support/guarded_buffer.h"

namespace {

// The fields of a BMP info header and what follows it; the defaults make a 3 x 2 picture at 8 bits
// with 4 palette entries, so each case sets only what it changes.
struct BmpLayout {
  uint32_t headerSize = 40;
  int32_t width = 3;
  int32_t height = 2;
  uint16_t bitCount = 8;
  uint32_t compression = 0;
  uint32_t coloursUsed = 4;     // 0 would mean all 2^bitCount
  uint32_t paletteEntries = 4;  // entries actually stored
  std::vector<uint32_t> masks;  // stored after a 40-byte header
  std::vector<uint8_t> pixels;  // rows as stored, padded by the caller
};

// A BMP file laid out as BmpLayout says, whether or not that makes sense.
std::vector<uint8_t> MakeBmp(const BmpLayout& layout) {
  // The header starts all zero at its declared size, so fields never set here stay 0, and a size
  // of 124 leaves room for masks inside the header.
  std::vector<uint8_t> info(layout.headerSize, 0);
  StoreU32LE(&info[0], layout.headerSize);
  StoreU32LE(&info[4], static_cast<uint32_t>(layout.width));
  StoreU32LE(&info[8], static_cast<uint32_t>(layout.height));
  StoreU16LE(&info[12], 1);
  StoreU16LE(&info[14], layout.bitCount);
  StoreU32LE(&info[16], layout.compression);
  StoreU32LE(&info[32], layout.coloursUsed);
  for (size_t i = 0; i < layout.masks.size(); ++i) {
    // Masks go inside the header when it can hold three of them from offset 40 (52 bytes and up)
    // and are appended after a 40-byte header otherwise; either way they start at file offset 14 +
    // 40 = 54.
    if (layout.headerSize >= 52) {
      StoreU32LE(&info[40 + 4 * i], layout.masks[i]);
    } else {
      info.resize(info.size() + 4);
      StoreU32LE(&info[info.size() - 4], layout.masks[i]);
    }
  }
  // With the default 4 entries the last one, i = 3, is stored as blue 90, green 60, red 30.
  for (uint32_t i = 0; i < layout.paletteEntries; ++i) {
    // blue, green, red, reserved: entry i is (red 10 i, green 20 i, blue 30 i)
    info.insert(info.end(), {static_cast<uint8_t>(30 * i), static_cast<uint8_t>(20 * i),
                             static_cast<uint8_t>(10 * i), 0});
  }
  // BmpFileHeaderSize bytes are reserved first and filled by MakeBmpFileHeader from the sizes of
  // the info block and the pixels; those two then follow in that order.
  std::vector<uint8_t> file(BmpFileHeaderSize);
  std::string error;
  MakeBmpFileHeader(info.size(), layout.pixels.size(), file.data(), &error);
  file.insert(file.end(), info.begin(), info.end());
  file.insert(file.end(), layout.pixels.begin(), layout.pixels.end());
  return file;
}

// Samples are expected as one index per pixel for Indexed and red, green, blue per pixel for Rgb,
// top row first however the rows are stored.
TEST(DecodeBmp, ReadsEveryDepthTopRowFirst) {
  struct Case {
    const char* what;
    BmpLayout layout;
    PictureKind kind;
    std::vector<uint8_t> samples;
  };
  BmpLayout eightBit;  // stored bottom row first, each row padded to 4 bytes
  // Rows are 3 indices and one padding byte: the bottom row stored first is 3 2 1, the top row 0 1
  // 2, so top row first the samples are 0 1 2 3 2 1.
  eightBit.pixels = {3, 2, 1, 0, 0, 1, 2, 0};
  BmpLayout topDown = eightBit;
  // A negative height means the rows are stored top row first, so the same bytes read 3 2 1 then 0
  // 1 2.
  topDown.height = -2;
  BmpLayout oneBit;
  oneBit.bitCount = 1;
  // Ten pixels at one bit take 2 bytes, padded to 4; with the leftmost pixel in the highest bit,
  // 0xA0 0x40 gives 1 0 1 0 0 0 0 0 then 0 1.
  oneBit.width = 10;
  oneBit.height = 1;
  oneBit.coloursUsed = 0;  // all 2
  oneBit.paletteEntries = 2;
  oneBit.pixels = {0xA0, 0x40, 0, 0};  // 1010 0000 01
  BmpLayout fourBit;
  fourBit.bitCount = 4;
  fourBit.height = 1;
  fourBit.coloursUsed = 3;
  fourBit.paletteEntries = 3;
  // Two indices a byte, high nibble first: 0x12 gives 1 and 2, and the high nibble of 0x00 gives
  // the third pixel 0.
  fourBit.pixels = {0x12, 0x00, 0, 0};
  BmpLayout rgb24;
  rgb24.bitCount = 24;
  // Each stored pixel is blue, green, red, so the bottom row 1 2 3 4 5 6 reads as red 3 green 2
  // blue 1 and red 6 green 5 blue 4, and comes last in the samples.
  rgb24.width = 2;
  rgb24.coloursUsed = 0;
  rgb24.paletteEntries = 0;
  // bottom row, then top row; blue, green, red; 2 bytes of padding each
  rgb24.pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  BmpLayout rgb32 = rgb24;
  rgb32.bitCount = 32;
  // Four bytes a pixel need no row padding at width 2; the fourth byte of each pixel is ignored,
  // so the expected samples equal the 24-bit case's.
  rgb32.pixels = {1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99, 10, 11, 12, 99};
  BmpLayout masked = rgb32;
  masked.compression = 3;
  // Bit fields (compression 3) with red, green and blue masks in this order describe the same
  // layout as plain 32-bit, so the samples stay the same.
  masked.masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
  BmpLayout v5 = masked;
  // At 124 bytes the header holds the masks itself, so MakeBmp writes them at offset 40 inside it
  // rather than after it.
  v5.headerSize = 124;

  const Case cases[] = {
      {"8-bit bottom-up", eightBit, PictureKind::Indexed, {0, 1, 2, 3, 2, 1}},
      {"8-bit top-down", topDown, PictureKind::Indexed, {3, 2, 1, 0, 1, 2}},
      {"1-bit", oneBit, PictureKind::Indexed, {1, 0, 1, 0, 0, 0, 0, 0, 0, 1}},
      {"4-bit, 3 colours used", fourBit, PictureKind::Indexed, {1, 2, 0}},
      {"24-bit", rgb24, PictureKind::Rgb, {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}},
      {"32-bit", rgb32, PictureKind::Rgb, {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}},
      {"32-bit masks", masked, PictureKind::Rgb, {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}},
      {"32-bit masks, v5 header", v5, PictureKind::Rgb, {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Picture picture;
    std::string error;
    const std::vector<uint8_t> file = MakeBmp(c.layout);
    ASSERT_TRUE(DecodeBmp(file.data(), file.size(), &picture, &error)) << error;
    EXPECT_EQ(picture.kind, c.kind);
    EXPECT_EQ(picture.samples, c.samples);
    // Only indexed results carry a palette; its last entry is checked against the formula MakeBmp
    // wrote it with.
    if (c.kind == PictureKind::Indexed) {
      ASSERT_EQ(picture.palette.size(), c.layout.paletteEntries);
      const PaletteColor last = picture.palette.back();
      const uint8_t i = static_cast<uint8_t>(c.layout.paletteEntries - 1);
      EXPECT_EQ(last.red, 10 * i);
      EXPECT_EQ(last.green, 20 * i);
      EXPECT_EQ(last.blue, 30 * i);
    }
  }
}

// Each case differs from one good file in one respect, and every file sits right before an
// unreadable page.
TEST(DecodeBmp, RefusesMalformedFiles) {
  BmpLayout good;
  good.pixels = {3, 2, 1, 0, 0, 1, 2, 0};
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
  };
  // Rebuilds the whole file from a changed copy of the good layout, so the file header stays
  // consistent with the rest.
  auto with = [&](auto change) {
    BmpLayout layout = good;
    change(layout);
    return MakeBmp(layout);
  };
  const std::vector<uint8_t> file = MakeBmp(good);
  // Overwrites one little-endian 32-bit field of the good file and leaves everything else, so the
  // headers disagree with each other or with the file's size.
  auto patched = [&](size_t offset, uint32_t value) {
    std::vector<uint8_t> bytes = file;
    StoreU32LE(&bytes[offset], value);
    return bytes;
  };

  // Offsets 10 and 14 hold the pixel offset and the info header's size; the good file has its
  // pixels at 14 + 40 + 16 = 70, so a header size of 108 would run to byte 122, past that offset.
  const Case cases[] = {
      {"empty", {}},
      {"file header only", std::vector<uint8_t>(file.begin(), file.begin() + 14)},
      {"not BM", patched(0, 0x4D58)},
      {"pixel offset past the end", patched(10, static_cast<uint32_t>(file.size() + 1))},
      {"pixel offset inside the file header", patched(10, 10)},
      // claims more header than stands before the pixels
      {"header longer than the space for it", patched(14, 108)},
      {"OS/2 header", patched(14, 12)},
      {"width 0", with([](BmpLayout& s) { s.width = 0; })},
      {"negative width", with([](BmpLayout& s) { s.width = -3; })},
      {"height 0", with([](BmpLayout& s) { s.height = 0; })},
      {"height INT32_MIN",
       with([](BmpLayout& s) { s.height = std::numeric_limits<int32_t>::min(); })},
      {"wider than KZX allows", with([](BmpLayout& s) { s.width = 65536; })},
      {"16-bit", with([](BmpLayout& s) {
         // 16 bits a pixel is expected to be refused even with a layout that stores no palette for
         // it.
         s.bitCount = 16;
         s.paletteEntries = 0;
       })},
      {"run-length coded", with([](BmpLayout& s) { s.compression = 1; })},
      {"more colours than the depth has", with([](BmpLayout& s) { s.coloursUsed = 300; })},
      {"palette cut short", with([](BmpLayout& s) {
         // coloursUsed still says 4, but the file ends where those palette entries should begin.
         s.paletteEntries = 0;
         s.pixels.clear();
       })},
      {"last row short by one byte", with([](BmpLayout& s) { s.pixels.resize(6); })},
      {"index beyond the palette", with([](BmpLayout& s) {
         // The pixels still use index 3, beyond a palette of 2.
         s.coloursUsed = 2;
         s.paletteEntries = 2;
       })},
      {"32-bit with other masks", with([](BmpLayout& s) {
         s.bitCount = 32;
         s.compression = 3;
         s.paletteEntries = 0;
         s.masks = {0xFF, 0xFF00, 0xFF0000};
         // 24 bytes are the 3 x 2 pixels at 4 bytes each, so only the mask order is wrong.
         s.pixels.assign(24, 0);
       })},
      {"masks cut short", with([](BmpLayout& s) {
         s.bitCount = 32;
         s.compression = 3;
         s.paletteEntries = 0;
         // One mask where bit fields need three: the pixels follow it directly, so the other two
         // would have to come out of the pixel bytes.
         s.masks = {0xFF0000};
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file ends right before a page that cannot be read.
    GuardedBuffer guarded(c.file);
    Picture picture;
    std::string error;
    EXPECT_FALSE(DecodeBmp(guarded.data(), guarded.size(), &picture, &error));
    // A refusal must also say why.
    EXPECT_FALSE(error.empty());
  }
}

// The blocks of a plug-in's bitmap are read where they lie, so a bitmap whose
// header promises more than its blocks hold must be caught before the read.
TEST(DecodeDib, StopsAtTheEndOfEachBlock) {
  BmpLayout layout;
  layout.pixels = {3, 2, 1, 0, 0, 1, 2, 0};
  const std::vector<uint8_t> file = MakeBmp(layout);
  // The info block is the file without its 14-byte file header and without the 8 pixel bytes at
  // its end; the bits block is those 8 bytes.
  const std::vector<uint8_t> infoBytes(file.begin() + 14, file.end() - 8);
  const std::vector<uint8_t> bitsBytes(file.end() - 8, file.end());
  struct Case {
    size_t infoCut, bitsCut;
    bool readable;
  };
  // The last stored row is the top row, 3 indices and 1 padding byte, so cutting 1 byte of bits
  // loses only padding, cutting 2 loses a pixel, and cutting 1 from the info block loses part of
  // the palette.
  const Case cases[] = {
      {0, 0, true},
      {0, 1, true},  // the last row's padding may be missing
      {0, 2, false},
      {1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "info less " << c.infoCut << ", bits less " << c.bitsCut);
    // Each block ends right before an unreadable page, so a read past its cut end faults.
    GuardedBuffer info(infoBytes.data(), infoBytes.size() - c.infoCut);
    GuardedBuffer bits(bitsBytes.data(), bitsBytes.size() - c.bitsCut);
    DibBlocks dib{info.data(), info.size(), bits.data(), bits.size()};
    Picture picture;
    std::string error;
    EXPECT_EQ(DecodeDib(dib, &picture, &error), c.readable) << error;
  }
}

// Sets only kind, size and samples and leaves the palette empty; the samples must fit kind, width
// and height.
Picture MakePicture(PictureKind kind, uint32_t width, uint32_t height,
                    std::vector<uint8_t> samples) {
  Picture picture;
  picture.kind = kind;
  picture.width = width;
  picture.height = height;
  picture.samples = std::move(samples);
  return picture;
}

// Compares each pixel's colour from Picture::ColourAt with the colour its index names, checking
// first that the index lies inside the palette.
void ExpectSameColours(const Picture& picture, const IndexedPicture& indexed) {
  ASSERT_EQ(indexed.pixels.size(), size_t{picture.width} * picture.height);
  for (size_t i = 0; i < indexed.pixels.size(); ++i) {
    PaletteColor want{};
    ASSERT_TRUE(picture.ColourAt(i, &want));
    ASSERT_LT(indexed.pixels[i], indexed.palette.size());
    const PaletteColor got = indexed.palette[indexed.pixels[i]];
    EXPECT_EQ(got.red, want.red) << "pixel " << i;
    EXPECT_EQ(got.green, want.green) << "pixel " << i;
    EXPECT_EQ(got.blue, want.blue) << "pixel " << i;
  }
}

TEST(IndexExactly, KeepsEveryColourOfGreyAndFewColourPictures) {
  const Picture grey = MakePicture(PictureKind::Grey, 4, 1, {255, 0, 128, 0});
  IndexedPicture indexed;
  ASSERT_TRUE(IndexExactly(grey, &indexed));
  EXPECT_EQ(indexed.palette.size(), 3u);  // only the levels in use
  ExpectSameColours(grey, indexed);

  std::vector<uint8_t> rgb;
  // Red runs 0 to 255 with green its complement, so all 256 colours differ and exactly fill a
  // 256-entry palette.
  for (int i = 0; i < 256; ++i) rgb.insert(rgb.end(), {uint8_t(i), uint8_t(255 - i), 7});
  const Picture full = MakePicture(PictureKind::Rgb, 256, 1, rgb);
  ASSERT_TRUE(IndexExactly(full, &indexed));
  EXPECT_EQ(indexed.palette.size(), 256u);
  ExpectSameColours(full, indexed);

  rgb.insert(rgb.end(), {1, 2, 3});  // a 257th colour
  EXPECT_FALSE(IndexExactly(MakePicture(PictureKind::Rgb, 257, 1, rgb), &indexed));
}

TEST(CropPicture, CutsInsideAndRefusesRectanglesThatStickOut) {
  struct Case {
    uint32_t x, y, w, h;
    bool fits;
  };
  const Case cases[] = {
      {1, 1, 2, 1, true},
      {0, 0, 3, 2, true},
      {2, 0, 2, 1, false},
      {0, 0, 0, 1, false},
      {0xFFFFFFFFu, 0, 2, 1, false},  // x + w wraps in 32 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "+" << c.x << "+" << c.y);
    // Each sample equals its position, so after a crop the first sample is y * 3 + x: a 2 x 1 crop
    // at (1, 1) starts with 4.
    Picture picture = MakePicture(PictureKind::Grey, 3, 2, {0, 1, 2, 3, 4, 5});
    std::string error;
    ASSERT_EQ(CropPicture(&picture, c.x, c.y, c.w, c.h, &error), c.fits);
    if (c.fits) {
      EXPECT_EQ(picture.width, c.w);
      EXPECT_EQ(picture.samples.front(), c.y * 3 + c.x);
    } else {
      // A refused crop leaves the picture as it was.
      EXPECT_EQ(picture.width, 3u);
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(ShrinkPicture, AveragesColoursAndKeepsIndices) {
  Picture rgb = MakePicture(PictureKind::Rgb, 2, 2, {0, 0, 0, 10, 20, 30, 1, 2, 3, 255, 255, 255});
  std::string error;
  // Halving a 2 x 2 picture averages each channel with rounding: red 266 / 4 = 66.5 gives 67,
  // green 277 / 4 = 69.25 gives 69, blue 288 / 4 gives 72.
  ASSERT_TRUE(ShrinkPicture(&rgb, 2, &error));
  EXPECT_EQ(rgb.samples, (std::vector<uint8_t>{67, 69, 72}));  // rounded means

  // An odd edge is dropped; an index is never averaged into another.
  Picture indexed = MakePicture(PictureKind::Indexed, 3, 3, {9, 1, 1, 1, 1, 1, 1, 1, 1});
  // Indices up to 9 need a palette of at least 10 entries.
  indexed.palette.resize(10);
  ASSERT_TRUE(ShrinkPicture(&indexed, 2, &error));
  EXPECT_EQ(indexed.width, 1u);
  // The output pixel's 2 x 2 block holds 9, 1, 1, 1, and the expected index is the top-left 9, not
  // the more common 1.
  EXPECT_EQ(indexed.samples, (std::vector<uint8_t>{9}));

  EXPECT_FALSE(ShrinkPicture(&indexed, 2, &error));  // nothing left of 1 x 1
  EXPECT_FALSE(error.empty());
}

}  // namespace
