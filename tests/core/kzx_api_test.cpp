// The KZX half of the library's C interface, called as a C program calls it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/byte_order.h"
#include "image/kzx_test_support.h"
#include "kzxpak.h"
#include "support/plugin_library.h"
#include "support/temp_dir.h"

namespace {

// The example picture: 4 x 3, rows top first.
const std::vector<uint8_t> kExamplePixels = {0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2};

// A file of the example's layout whose data block is `data`.
std::vector<uint8_t> PictureWith(const std::vector<uint8_t>& data, uint16_t width, uint16_t height,
                                 uint16_t encoding = KzxEncodingBitStream) {
  // The fields set here are the ones the tests vary, and BuildKzxFile supplies the rest. A
  // hand-made data block therefore sits behind a header that kzx_read_header accepts, as
  // ReasonsOfTheData asserts for each case.
  KzxFileLayout layout;
  layout.encoding = encoding;
  layout.width = width;
  layout.height = height;
  layout.palette = {1, 2, 3};
  layout.data = data;
  return BuildKzxFile(layout);
}

// Runs `write` on a fresh BitWriter and returns what it produced, so each case can spell out its
// bit-stream data block inline. The plain function pointer accepts only lambdas that capture
// nothing.
std::vector<uint8_t> Stream(void (*write)(BitWriter&)) {
  BitWriter writer;
  write(writer);
  return writer.Bytes();
}

// kzx_probe answers 1 or 0. A prefix of exactly KZX_PROBE_LENGTH bytes is enough for a yes and one
// byte fewer is not. A changed byte inside that prefix gives no, and null gives no whatever length
// comes with it.
TEST(KzxProbe, MagicOnly) {
  const std::vector<uint8_t> file = ExamplePictureFile();
  std::vector<uint8_t> wrong = file;
  // Index 9 lies inside the probed prefix, so this copy fails the probe even though every other
  // byte is the example picture's.
  wrong[9] = 0x20;
  const struct {
    const char* what;
    const void* bytes;
    size_t length;
    int32_t expected;
  } cases[] = {{"a picture", file.data(), file.size(), 1},
               {"its first ten bytes", file.data(), KZX_PROBE_LENGTH, 1},
               {"nine bytes", file.data(), KZX_PROBE_LENGTH - 1, 0},
               {"a wrong tenth byte", wrong.data(), wrong.size(), 0},
               {"null", nullptr, 100, 0}};
  for (const auto& c : cases) EXPECT_EQ(kzx_probe(c.bytes, c.length), c.expected) << c.what;
}

// Where the reader stops decides whether it fills the header. With too few bytes for the header
// nothing is written, but once the header is read the fields are filled even when the answer is a
// failure: no magic, a cut palette, or data outside the file. A short file without the magic
// answers NOT_KZX, while five bytes that match the magic answer HEADER_CUT.
TEST(KzxReadHeader, FieldsAndReasons) {
  const std::vector<uint8_t> example = ExamplePictureFile();
  std::vector<uint8_t> noMagic = example;
  noMagic[0] = 'X';
  std::vector<uint8_t> tooLong = example;
  // A stored length of 0x80000000 would also reach past the file's end. The expected DATA_TOO_LONG
  // therefore shows that the length is checked before the data's place.
  StoreU32LE(&tooLong[KzxDataLengthOffset], 0x80000000u);
  std::vector<uint8_t> chunked = example;
  StoreU16LE(&chunked[KzxEncodingOffset], 7);  // any value but the bit stream's
  // The example's data block is its last 12 bytes, so a length of dataOffset ends exactly where
  // the data starts. That still counts as data outside the file.
  const size_t dataOffset = example.size() - 12;
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    size_t length;
    kzxpak_reason reason;
    bool fieldsFilled;
  } cases[] = {
      {"the example", example, example.size(), KZXPAK_OK, true},
      {"chunks", chunked, chunked.size(), KZXPAK_OK, true},
      {"no magic, fields all the same", noMagic, noMagic.size(), KZXPAK_KZX_NOT_KZX, true},
      {"five bytes of something else", noMagic, 5, KZXPAK_KZX_NOT_KZX, false},
      {"five bytes of the magic", example, 5, KZXPAK_KZX_HEADER_CUT, false},
      {"cut inside the header", example, KzxHeaderSize - 1, KZXPAK_KZX_HEADER_CUT, false},
      {"cut inside the palette", example, KzxHeaderSize + 8, KZXPAK_KZX_PALETTE_CUT, true},
      {"cut inside the data", example, example.size() - 1, KZXPAK_KZX_DATA_OUTSIDE, true},
      {"cut where the data starts", example, dataOffset, KZXPAK_KZX_DATA_OUTSIDE, true},
      {"a data block of 2^31 bytes", tooLong, tooLong.size(), KZXPAK_KZX_DATA_TOO_LONG, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kzx_header header;
    // Filling with 0xEE makes an unwritten width read 0xEEEEEEEE, which is how the cases that
    // write nothing are told apart.
    std::memset(&header, 0xEE, sizeof header);
    EXPECT_EQ(kzx_read_header(c.file.data(), c.length, &header), c.reason);
    if (!c.fieldsFilled) {
      EXPECT_EQ(header.width, 0xEEEEEEEEu);
      continue;
    }
    EXPECT_EQ(header.width, 4u);
    EXPECT_EQ(header.height, 3u);
    EXPECT_EQ(header.palette_count, 3u);
    EXPECT_EQ(header.data_offset, dataOffset);
    // Only the chunked copy differs in encoding, and its stored 7 comes back as
    // KZX_ENCODING_CHUNKS.
    EXPECT_EQ(header.encoding, c.file == chunked ? KZX_ENCODING_CHUNKS : KZX_ENCODING_BIT_STREAM);
  }
  kzx_header header;
  // A null file or header pointer is reported as NULL_ARGUMENT rather than as some kind of cut
  // file.
  EXPECT_EQ(kzx_read_header(nullptr, 50, &header), KZXPAK_NULL_ARGUMENT);
  EXPECT_EQ(kzx_read_header(example.data(), example.size(), nullptr), KZXPAK_NULL_ARGUMENT);
}

// Whether a picture may be decoded: no pixels, or more than the limit, each
// with its reason, the empty picture before the limit.
TEST(KzxSizes, PicturePolicy) {
  // The limit is inclusive: 1000 x 3000 passes at exactly 3000000 and fails one below, and a limit
  // of 0 means none. Zero width or height is NO_PIXELS even with no limit or a limit of 1, so that
  // check comes first. The default limit lies between 16384 x 16384 = 268435456, which passes, and
  // 65535 x 65535 = 4294836225, which fails.
  const struct {
    uint32_t width, height;
    uint64_t limit;
    kzxpak_reason reason;
  } cases[] = {
      {1000, 3000, 3000000, KZXPAK_OK},
      {1000, 3000, 2999999, KZXPAK_KZX_TOO_MANY_PIXELS},
      {65535, 65535, 0, KZXPAK_OK},  // no limit
      {65535, 65535, KZX_DEFAULT_MAX_PIXELS, KZXPAK_KZX_TOO_MANY_PIXELS},
      {16384, 16384, KZX_DEFAULT_MAX_PIXELS, KZXPAK_OK},
      {1, 1, 1, KZXPAK_OK},
      {0, 100, 0, KZXPAK_KZX_NO_PIXELS},
      {100, 0, KZX_DEFAULT_MAX_PIXELS, KZXPAK_KZX_NO_PIXELS},
      {0, 0, 1, KZXPAK_KZX_NO_PIXELS},
  };
  for (const auto& c : cases) {
    kzx_header header = {};
    header.width = c.width;
    header.height = c.height;
    EXPECT_EQ(kzx_check_picture(&header, c.limit), c.reason)
        << c.width << " x " << c.height << " under " << c.limit;
  }
  EXPECT_EQ(kzx_check_picture(nullptr, 0), KZXPAK_NULL_ARGUMENT);
}

// kzx_check_pixel_limit applies the same inclusive limit, with 0 again meaning none.
TEST(KzxSizes, PixelLimitAndBlockSize) {
  kzx_header header = {};
  header.width = 1000;
  header.height = 3000;
  EXPECT_EQ(kzx_check_pixel_limit(&header, 3000000), KZXPAK_OK);
  EXPECT_EQ(kzx_check_pixel_limit(&header, 2999999), KZXPAK_KZX_TOO_MANY_PIXELS);
  EXPECT_EQ(kzx_check_pixel_limit(&header, 0), KZXPAK_OK);  // no limit
  EXPECT_EQ(kzx_check_pixel_limit(nullptr, 0), KZXPAK_NULL_ARGUMENT);

  // kzx_pixels_size gives stride x height, for example 1004 x 3000 = 3012000. A stride below the
  // width of 1000 is refused. So is SIZE_MAX / 2, whose product with 3000 would not fit in size_t.
  const struct {
    size_t stride;
    kzxpak_reason reason;
    size_t size;
  } cases[] = {{1000, KZXPAK_OK, 3000000},
               {1004, KZXPAK_OK, 3012000},
               {999, KZXPAK_BAD_ARGUMENT, 0},
               {SIZE_MAX / 2, KZXPAK_BAD_ARGUMENT, 0}};
  for (const auto& c : cases) {
    size_t size = 0;
    EXPECT_EQ(kzx_pixels_size(&header, c.stride, &size), c.reason) << c.stride;
    // size starts at 0, so for the refused strides this only shows that no other value was stored.
    EXPECT_EQ(size, c.size) << c.stride;
  }
  size_t size = 0;
  EXPECT_EQ(kzx_pixels_size(nullptr, 4, &size), KZXPAK_NULL_ARGUMENT);
  EXPECT_EQ(kzx_pixels_size(&header, 1000, nullptr), KZXPAK_NULL_ARGUMENT);
}

// The number of colours written is the smaller of the capacity and the file's three, and a
// capacity of 0 is allowed and writes none. Slots past the count keep their old contents.
TEST(KzxReadPalette, ColoursAsATableHoldsThem) {
  const std::vector<uint8_t> file = ExamplePictureFile();
  const struct {
    uint32_t capacity;
    uint32_t written;
  } cases[] = {{256, 3}, {2, 2}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capacity);
    // Four slots are filled with 9 so that any slot written by mistake shows. The example's
    // palette has three colours, so the fourth slot is never written.
    std::vector<kzx_colour> colours(4, kzx_colour{9, 9, 9, 9});
    uint32_t count = 77;
    ASSERT_EQ(kzx_read_palette(file.data(), file.size(), colours.data(), c.capacity, &count), KZXPAK_OK);
    EXPECT_EQ(count, c.written);
    for (uint32_t i = 0; i < 4; ++i) {
      // Colours sit right after the header, three bytes each, stored blue, green, red. The fourth
      // byte of each kzx_colour is set to 0.
      const uint8_t* stored = &file[KzxHeaderSize + 3 * i];
      if (i < c.written) {
        EXPECT_EQ(colours[i].blue, stored[0]);
        EXPECT_EQ(colours[i].green, stored[1]);
        EXPECT_EQ(colours[i].red, stored[2]);
        EXPECT_EQ(colours[i].unused, 0);
      } else {
        EXPECT_EQ(colours[i].blue, 9) << "left as it was";
      }
    }
  }
  kzx_colour colour;
  uint32_t count = 77;
  // KzxHeaderSize + 4 bytes hold one whole three-byte colour and part of the next, so the palette
  // is cut. count is set to 0 rather than left at 77.
  EXPECT_EQ(kzx_read_palette(file.data(), KzxHeaderSize + 4, &colour, 1, &count), KZXPAK_KZX_PALETTE_CUT);
  EXPECT_EQ(count, 0u);
  // With 20 bytes the header is cut, and that reason comes back even though the count pointer is
  // null.
  EXPECT_EQ(kzx_read_palette(file.data(), 20, &colour, 1, nullptr), KZXPAK_KZX_HEADER_CUT);
  EXPECT_EQ(kzx_read_palette(nullptr, 50, &colour, 1, nullptr), KZXPAK_NULL_ARGUMENT);
  EXPECT_EQ(kzx_read_palette(file.data(), file.size(), nullptr, 1, nullptr), KZXPAK_NULL_ARGUMENT);
}

// What one kzx_decode call left behind: its reason, the whole output block, and the progress calls
// the log recorded.
struct Decoded {
  kzxpak_reason reason;
  std::vector<uint8_t> pixels;
  std::vector<ProgressLog::Call> calls;
};

// Fills a stride x height block with `fill` so that bytes the decoder leaves alone stand out, and
// passes exactly that size as the block's size. Progress goes to a ProgressLog, and stopAt is
// handed to it. With stopAt 1 the second progress call is recorded and cancels, as
// CancelAndNoMagic shows.
Decoded Decode(const std::vector<uint8_t>& file, size_t stride, int32_t rowOrder, size_t height,
               int stopAt = -1, uint8_t fill = 0xA5) {
  ProgressLog log;
  log.stopAt = stopAt;
  Decoded out;
  out.pixels.assign(stride * height, fill);
  out.reason = kzx_decode(file.data(), file.size(), out.pixels.data(), out.pixels.size(), stride,
                          rowOrder, ProgressLog::Relay, &log);
  out.calls = log.calls;
  return out;
}

// The rows of a packed picture placed as a block of `stride`-byte rows in
// the given order, zero after each row's pixels.
std::vector<uint8_t> Placed(const std::vector<uint8_t>& packed, size_t width, size_t height,
                            size_t stride, int32_t rowOrder) {
  // Padding after each row's width is expected as 0, not the 0xA5 that Decode fills with. The
  // comparison therefore also checks that the decoder writes padding.
  std::vector<uint8_t> block(stride * height, 0);
  for (size_t row = 0; row < height; ++row) {
    // Bottom-up puts packed row 0 last: with height 3, packed rows 0, 1, 2 go to block rows 2, 1,
    // 0.
    const size_t to = rowOrder == KZX_ROWS_TOP_DOWN ? row : height - 1 - row;
    std::memcpy(&block[to * stride], &packed[row * width], width);
  }
  return block;
}

TEST(KzxDecode, RowOrdersAndStrides) {
  const std::vector<uint8_t> file = ExamplePictureFile();
  for (int32_t order : {KZX_ROWS_TOP_DOWN, KZX_ROWS_BOTTOM_UP}) {
    // Stride 4 has no padding and 8 pads each row with 4 bytes. Stride 7 shows that a stride which
    // is not a multiple of 4 is accepted.
    for (size_t stride : {4, 8, 7}) {
      SCOPED_TRACE(testing::Message() << "order " << order << " stride " << stride);
      const Decoded out = Decode(file, stride, order, 3);
      ASSERT_EQ(out.reason, KZXPAK_OK);
      EXPECT_EQ(out.pixels, Placed(kExamplePixels, 4, 3, stride, order));
      // There is one progress call per row whatever the order or stride. The first number rises by
      // the width 4 from 0, and the second stays at the picture's 12 pixels.
      EXPECT_EQ(Describe(out.calls), "(0,12)(4,12)(8,12)");
    }
  }
}

// Each stream or chunk is built to reach the one failure its case names. Every header still reads,
// so the failure comes from the data.
TEST(KzxDecode, ReasonsOfTheData) {
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    kzxpak_reason reason;
  } cases[] = {
      {"a copy from the row above the first",
       PictureWith(Stream([](BitWriter& w) {
                     w.Literal(1);
                     w.Flag(false);
                     w.Index(1);
                     w.Count(0);
                   }),
                   4, 3),
       KZXPAK_KZX_COPY_BEFORE_START},
      {"a copy past the last pixel",
       PictureWith(Stream([](BitWriter& w) {
                     w.Literal(1);
                     w.Flag(false);
                     w.Index(0);
                     w.Count(3);
                   }),
                   4, 1),
       KZXPAK_KZX_COPY_PAST_END},
      {"a flag beyond the data", PictureWith(Stream([](BitWriter& w) { w.Literal(3); }), 4, 1),
       KZXPAK_KZX_DATA_ENDS_EARLY},
      {"23 one-bits in a count code",
       PictureWith(Stream([](BitWriter& w) {
                     w.Literal(1);
                     w.Flag(false);
                     w.Index(0);
                     // The 32 zero bits after the count code keep the stream from running out. The
                     // reason is then the code itself rather than DATA_ENDS_EARLY.
                     w.CountOnes(23, 0);
                     w.Put(0, 32);
                   }),
                   64, 64),
       KZXPAK_KZX_BAD_CODE},
      {"a chunk of the wrong signature", PictureWith(Chunk({1}, 1, 0x4358), 4, 1, 2),
       KZXPAK_KZX_BAD_CHUNK},
      {"an escape from before the first pixel", PictureWith(Chunk({3, 0xFF, 2, 0}), 8, 1, 2),
       KZXPAK_KZX_COPY_BEFORE_START},
      {"an escape past the last pixel", PictureWith(Chunk({3, 0xFF, 1, 2}), 5, 1, 2),
       KZXPAK_KZX_COPY_PAST_END},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kzx_header header;
    ASSERT_EQ(kzx_read_header(c.file.data(), c.file.size(), &header), KZXPAK_OK);
    // A stride of width + 1 and bottom-up order make sure that padding and reversed rows are also
    // cleared after a failure.
    const Decoded out = Decode(c.file, header.width + 1, KZX_ROWS_BOTTOM_UP, header.height);
    EXPECT_EQ(out.reason, c.reason);
    // Every byte, padding included, goes from the 0xA5 fill to 0, so a failure found while
    // decoding never leaves part of a picture behind.
    EXPECT_EQ(out.pixels, std::vector<uint8_t>(out.pixels.size(), 0)) << "zero after a failure";
  }
}

// These calls are refused before the block is touched, so it keeps its 0xA5 fill, and a null
// progress callback and context are accepted. A block one byte short of 3 x 4 is BUFFER_TOO_SMALL,
// and a row order other than the two constants is BAD_ARGUMENT. A file cut in its data is refused
// here as DATA_OUTSIDE, with nothing written.
TEST(KzxDecode, ReasonsOfTheCall) {
  const std::vector<uint8_t> file = ExamplePictureFile();
  std::vector<uint8_t> pixels(12, 0xA5);
  const struct {
    const char* what;
    const void* file;
    size_t length;
    uint8_t* pixels;
    size_t pixelsSize;
    size_t stride;
    int32_t order;
    kzxpak_reason reason;
  } cases[] = {
      {"no file", nullptr, 50, pixels.data(), 12, 4, KZX_ROWS_TOP_DOWN, KZXPAK_NULL_ARGUMENT},
      {"no pixels", file.data(), file.size(), nullptr, 12, 4, KZX_ROWS_TOP_DOWN, KZXPAK_NULL_ARGUMENT},
      {"a row order of 2", file.data(), file.size(), pixels.data(), 12, 4, 2, KZXPAK_BAD_ARGUMENT},
      {"a stride below the width", file.data(), file.size(), pixels.data(), 12, 3, KZX_ROWS_TOP_DOWN,
       KZXPAK_BAD_ARGUMENT},
      {"a block one byte short", file.data(), file.size(), pixels.data(), 11, 4, KZX_ROWS_TOP_DOWN,
       KZXPAK_BUFFER_TOO_SMALL},
      {"a file cut in its data", file.data(), file.size() - 1, pixels.data(), 12, 4, KZX_ROWS_TOP_DOWN,
       KZXPAK_KZX_DATA_OUTSIDE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kzx_decode(c.file, c.length, c.pixels, c.pixelsSize, c.stride, c.order, nullptr, nullptr),
              c.reason)
        << c.what;
    EXPECT_EQ(pixels, std::vector<uint8_t>(12, 0xA5)) << c.what << ": nothing written";
  }
}

// Rows of no pixels are padding alone, and padding is written.
TEST(KzxDecode, PicturesOfNoPixels) {
  for (const auto& [width, height] : {std::pair{0, 4}, std::pair{4, 0}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    const std::vector<uint8_t> file =
        PictureWith(Chunk({1, 2, 3}), static_cast<uint16_t>(width), static_cast<uint16_t>(height), 2);
    // Stride width + 3 gives a 0 x 4 picture four rows of 3 padding bytes, all written as 0 over
    // the fill. A 4 x 0 picture has an empty block. Neither makes a progress call.
    const Decoded out = Decode(file, width + 3, KZX_ROWS_TOP_DOWN, height);
    EXPECT_EQ(out.reason, KZXPAK_OK);
    EXPECT_EQ(out.pixels, std::vector<uint8_t>(out.pixels.size(), 0));
    EXPECT_TRUE(out.calls.empty());
  }
}

TEST(KzxDecode, CancelAndNoMagic) {
  const std::vector<uint8_t> file = ExamplePictureFile();
  // With stopAt 1 the second progress call cancels. The decode ends with CANCELLED, and the block
  // is zeroed as after any failure found while decoding.
  const Decoded cancelled = Decode(file, 4, KZX_ROWS_TOP_DOWN, 3, 1);
  EXPECT_EQ(cancelled.reason, KZXPAK_CANCELLED);
  EXPECT_EQ(Describe(cancelled.calls), "(0,12)(4,12)");
  EXPECT_EQ(cancelled.pixels, std::vector<uint8_t>(12, 0));

  // Decoding trusts the caller about the magic, as the plug-in always has.
  std::vector<uint8_t> noMagic = file;
  noMagic[0] = 'X';
  const Decoded out = Decode(noMagic, 4, KZX_ROWS_TOP_DOWN, 3);
  EXPECT_EQ(out.reason, KZXPAK_OK);
  // Top-down with stride 4 has no padding, so the block equals the packed pixels.
  EXPECT_EQ(out.pixels, kExamplePixels);
}

// One path under TESSEL_SOURCE_DIR's samples folder for each bundled .kzx picture named here.
std::vector<std::string> SampleKzxFiles() {
  std::vector<std::string> files;
  for (const char* name : {"astro", "checker", "chelsea", "coffee", "foo3x5", "hubble", "palette", "rocket"}) {
    files.push_back(std::string(TESSEL_SOURCE_DIR) + "/samples/" + name + ".kzx");
  }
  return files;
}

// On the bundled samples the library gives the plug-in's bitmap rows, bottom
// up in 4-byte strides, and the reference decoder's pixels top down.
TEST(KzxDecode, SamplesAsThePluginAndTheReferenceDecodeThem) {
  // The plug-in is loaded at run time and its GetPicture export is called directly. If either is
  // missing the test fails rather than being skipped.
  PluginLibrary plugin("Pelko");
  ASSERT_TRUE(plugin.loaded()) << plugin.file();
  const auto getPicture = plugin.Export<GetPictureFn>("GetPicture");
  ASSERT_NE(getPicture, nullptr);
  for (const std::string& path : SampleKzxFiles()) {
    SCOPED_TRACE(path);
    const std::vector<uint8_t> file = ReadFileBytes(path);
    ASSERT_FALSE(file.empty());
    kzx_header header;
    ASSERT_EQ(kzx_read_header(file.data(), file.size(), &header), KZXPAK_OK);

    HLOCAL info = nullptr, bits = nullptr;
    // The file is handed over in memory. On success the plug-in returns two local-memory handles,
    // which the test frees after copying the bitmap rows out.
    ASSERT_EQ(getPicture(reinterpret_cast<LPCSTR>(file.data()), 0, InputKindMemory, &info, &bits,
                         nullptr, 0),
              ResultOk);
    const uint8_t* pluginBits = static_cast<const uint8_t*>(LocalLock(bits));
    // LocalSize gives the block's size, so the whole bitmap, padding included, becomes the
    // expected bytes.
    const std::vector<uint8_t> expected(pluginBits, pluginBits + LocalSize(bits));
    LocalUnlock(bits);
    LocalFree(bits);
    LocalFree(info);

    // Rounds the width up to a multiple of 4, as bitmap rows are: width 5 gives 8, and width 8
    // stays 8.
    const size_t stride = (header.width + 3) & ~size_t{3};
    const Decoded bottomUp = Decode(file, stride, KZX_ROWS_BOTTOM_UP, header.height);
    ASSERT_EQ(bottomUp.reason, KZXPAK_OK);
    // EXPECT_TRUE on == keeps gtest from printing both whole pictures when they differ.
    EXPECT_TRUE(bottomUp.pixels == expected);

    const ReferencePicture reference = DecodeKzxForReference(file);
    ASSERT_EQ(reference.result, KZXPAK_OK);
    // The reference decoder's pixels have no padding, so the stride here is the width itself.
    const Decoded topDown = Decode(file, header.width, KZX_ROWS_TOP_DOWN, header.height);
    ASSERT_EQ(topDown.reason, KZXPAK_OK);
    EXPECT_TRUE(topDown.pixels == reference.pixels);
  }
}

}  // namespace

namespace {

// One file decoded on four threads at once, each into its own block, with
// its own progress log: every thread gets the same pixels and calls.
TEST(KzxFourThreads, DecodeOneFileAtOnce) {
  // The single-threaded decode sets what every thread must match. Each thread decodes five times
  // into its own block and log, counting mismatches only in its own slot. No element is written by
  // two threads, and the check runs after join.
  const std::vector<uint8_t> file = ReadFileBytes(std::string(TESSEL_SOURCE_DIR) + "/samples/astro.kzx");
  kzx_header header;
  ASSERT_EQ(kzx_read_header(file.data(), file.size(), &header), KZXPAK_OK);
  const Decoded expected = Decode(file, header.width, KZX_ROWS_TOP_DOWN, header.height);
  ASSERT_EQ(expected.reason, KZXPAK_OK);
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        const Decoded out = Decode(file, header.width, KZX_ROWS_TOP_DOWN, header.height);
        if (out.reason != KZXPAK_OK || out.pixels != expected.pixels ||
            Describe(out.calls) != Describe(expected.calls)) {
          ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
