// The picture frame with stand-in operations: the input it is given is a
// FakePicture in memory that says what each operation answers and records
// what the frame asked of them.
#include "image/picture_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "image/kzx_test_support.h"

namespace {

// Filled in by the fake operations as the frame calls them, so a test can check which operations
// ran, in what order and with what sizes.
struct Seen {
  std::string order;  // I, D, P: the operations in the order they ran
  // Stays -1 until the decode runs, which tells an unrun decode apart from one given real sizes.
  int32_t stride = -1;
  int32_t height = -1;
  uint32_t entries = 0;
  // The host's two locations, read while the pixels are decoded.
  const HLOCAL* headerLocation = nullptr;
  // Both stay null unless a test points them at Built's handles; FakeDecode checks only
  // headerLocation and then reads through bitsLocation too, so set both or neither.
  const HLOCAL* bitsLocation = nullptr;
  HLOCAL headerWhileDecoding = nullptr;
  HLOCAL bitsWhileDecoding = nullptr;
};

// A picture described in memory: its address is what the tests pass to the frame as the input, and
// the three results choose what each fake operation answers.
struct FakePicture {
  PictureInfo info;
  ResultCode infoResult;
  ResultCode decodeResult;
  ResultCode paletteResult;
  Seen* seen;
};

// Casts back the address of the FakePicture given to BuildPicture or ReportPictureInfo; the fakes
// depend on that address reaching them as input.data for memory input of size 0.
const FakePicture& Fake(const InputView& input) {
  return *reinterpret_cast<const FakePicture*>(input.data);
}

ResultCode FakeInfo(const InputView& input, PictureInfo* info) {
  const FakePicture& fake = Fake(input);
  fake.seen->order += "I";
  // The record is written only on success, so a failing info leaves the caller's bytes as they
  // were, which InfoGoesStraightIntoTheRecord relies on.
  if (fake.infoResult == ResultOk) *info = fake.info;
  return fake.infoResult;
}

// Row k (from the bottom) gets bytes 0x10 + k over the row's pixel bytes.
ResultCode FakeDecode(const InputView& input, uint8_t* pixels, int32_t stride, int32_t height,
                      ProgressCallback progress, intptr_t userData) {
  const FakePicture& fake = Fake(input);
  // Stride and height are recorded before anything can fail, so StrideAndBitmapHeader sees what
  // the frame chose.
  fake.seen->order += "D";
  fake.seen->stride = stride;
  fake.seen->height = height;
  // Captures the host's handles while the blocks exist but the build has not yet returned.
  if (fake.seen->headerLocation != nullptr) {
    fake.seen->headerWhileDecoding = *fake.seen->headerLocation;
    fake.seen->bitsWhileDecoding = *fake.seen->bitsLocation;
  }
  // Progress (5,10) is reported before the decode result is looked at, which is why a failing
  // decode still logs "(0,1)(5,10)"; a run with stopAt 1 is asked to stop here and comes back
  // cancelled.
  if (ProgressAsksToStop(progress, 5, 10, userData)) return ResultCancelled;
  if (fake.decodeResult != ResultOk) return fake.decodeResult;
  // Only the bytes the pixels occupy are filled: for 1 bit and width 33, (33 + 7) / 8 = 5 of an
  // 8-byte stride, so the padding the test expects to be 0 must come from the frame.
  const int32_t rowBytes = (fake.info.colorDepth * fake.info.width + 7) / 8;
  for (int32_t k = 0; k < height; ++k) std::memset(pixels + k * stride, 0x10 + k, rowBytes);
  return ResultOk;
}

ResultCode FakePalette(const InputView& input, uint8_t* table, uint32_t entries) {
  const FakePicture& fake = Fake(input);
  fake.seen->order += "P";
  fake.seen->entries = entries;
  if (fake.paletteResult != ResultOk) return fake.paletteResult;
  // Three bytes of each four-byte entry get 0xC0 + i % 16 (entry 17 gets 0xC1); the fourth is
  // left, so a nonzero reserved byte could only come from the frame.
  for (uint32_t i = 0; i < entries; ++i) std::memset(table + 4 * i, 0xC0 + i % 16, 3);
  return ResultOk;
}

const PictureOperations kFakeOperations = {FakeInfo, FakeDecode, FakePalette};

// Zeroes the whole struct first, padding included, then describes a valid picture whose three
// operations all succeed; tests change single results afterwards.
FakePicture MakeFake(int32_t width, int32_t height, int16_t depth, Seen* seen) {
  FakePicture fake;
  std::memset(&fake, 0, sizeof fake);
  fake.info.width = width;
  fake.info.height = height;
  fake.info.xDensity = fake.info.yDensity = 1;
  fake.info.colorDepth = depth;
  fake.infoResult = fake.decodeResult = fake.paletteResult = ResultOk;
  fake.seen = seen;
  return fake;
}

// A non-null marker preset in the host's locations: a result still equal to it shows the frame
// never wrote there, while nullptr shows it wrote a null.
const HLOCAL kUntouched = reinterpret_cast<HLOCAL>(static_cast<intptr_t>(0x5A5A));

// Where Build leaves the result, both handles and, on success, copies of both blocks taken before
// they were freed.
struct Built {
  ResultCode result;
  HLOCAL header = kUntouched;
  HLOCAL bits = kUntouched;
  std::vector<uint8_t> headerBytes;  // the information block, when handed over
  std::vector<uint8_t> bitsBytes;    // the pixel block, when handed over
  ProgressLog log;
};

// Runs the frame on a fake in memory; takes over and frees the blocks.
void Build(const FakePicture& fake, Built* out, int stopAt = -1) {
  // In the tests, stopAt 0 cancels at the frame's first report (0,1) and stopAt 1 at the decode's
  // (5,10); the default -1 is what the uncancelled cases use.
  out->log.stopAt = stopAt;
  out->result = BuildPicture(kFakeOperations, reinterpret_cast<LPCSTR>(&fake), 0, InputKindMemory,
                             &out->header, &out->bits, ProgressLog::Record, out->log.UserData());
  // A failed run leaves the handles as the frame left them, unfreed, so tests can compare them
  // with kUntouched or nullptr.
  if (out->result != ResultOk) return;
  // Copies each block in full, LocalSize bytes, so the size checks see exactly what was allocated;
  // the ASSERT_NE inside only leaves Build, not the calling test.
  for (auto [handle, bytes] : {std::pair{out->header, &out->headerBytes}, std::pair{out->bits, &out->bitsBytes}}) {
    const SIZE_T size = LocalSize(handle);
    const uint8_t* p = static_cast<const uint8_t*>(LocalLock(handle));
    ASSERT_NE(p, nullptr);
    bytes->assign(p, p + size);
    LocalUnlock(handle);
    // LocalFree returns null when the block was freed.
    EXPECT_EQ(LocalFree(handle), nullptr);
  }
}

TEST(PictureFrame, BlocksForEachDepth) {
  const struct {
    int16_t depth;
    ResultCode result;
    size_t headerBlock;
    const char* order;
  } cases[] = {{1, ResultOk, 48, "IDP"},  {4, ResultOk, 104, "IDP"},
               {8, ResultOk, 1064, "IDP"}, {24, ResultOk, 40, "ID"},
               {16, ResultNotImplemented, 0, "I"}, {32, ResultNotImplemented, 0, "I"},
               {0, ResultNotImplemented, 0, "I"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    Seen seen;
    Built built;
    // A 3 by 2 picture; the header block is 40 bytes plus 4 per palette entry: depth 1 gives 2
    // entries and 48 bytes, depth 4 gives 16 and 104, depth 8 gives 256 and 1064, and other depths
    // stop right after info with the locations untouched.
    Build(MakeFake(3, 2, c.depth, &seen), &built);
    EXPECT_EQ(built.result, c.result);
    EXPECT_EQ(seen.order, c.order);
    if (c.result != ResultOk) {
      EXPECT_EQ(built.header, kUntouched);
      EXPECT_EQ(built.bits, kUntouched);
      EXPECT_EQ(Describe(built.log.calls), "(0,1)");
      continue;
    }
    EXPECT_EQ(built.headerBytes.size(), c.headerBlock);
    // For depth 24 this is (40 - 40) / 4 = 0, matching a palette that was never asked for.
    EXPECT_EQ(seen.entries, (c.headerBlock - 40) / 4);
    // Every entry the palette wrote, and nothing in the reserved bytes.
    for (size_t i = 0; 40 + 4 * i < built.headerBytes.size(); ++i) {
      EXPECT_EQ(built.headerBytes[40 + 4 * i], 0xC0 + i % 16);
      EXPECT_EQ(built.headerBytes[40 + 4 * i + 3], 0);
    }
    // A successful build reports (0,1) at the start, the decode's (5,10), then (1,1) at the end.
    EXPECT_EQ(Describe(built.log.calls), "(0,1)(5,10)(1,1)");
  }
}

// The stride is the row's pixel bytes rounded up to a multiple of 4: depth 8 and width 641 give
// 644, depth 1 and width 33 give 5 bytes and so 8, depth 24 and width 2 give 6 and so 8.
TEST(PictureFrame, StrideAndBitmapHeader) {
  const struct {
    int16_t depth;
    int32_t width;
    int32_t stride;
  } cases[] = {{8, 1, 4},   {8, 4, 4},  {8, 5, 8},  {8, 640, 640}, {8, 641, 644}, {1, 1, 4},
               {1, 32, 4},  {1, 33, 8}, {4, 9, 8},  {24, 1, 4},    {24, 2, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << " bits, " << c.width << " wide");
    Seen seen;
    Built built;
    Build(MakeFake(c.width, 3, c.depth, &seen), &built);
    ASSERT_EQ(built.result, ResultOk);
    EXPECT_EQ(seen.stride, c.stride);
    EXPECT_EQ(seen.height, 3);
    // The pixel block holds exactly stride times height bytes, with no extra room.
    ASSERT_EQ(built.bitsBytes.size(), static_cast<size_t>(c.stride) * 3);
    const uint8_t* h = built.headerBytes.data();
    // The header's fields in order: its own size 40, width, height, one plane, depth, compression
    // 0, image size stride times height, then four zero fields up to byte 40.
    EXPECT_EQ(LoadU32LE(h + 0), 40u);
    EXPECT_EQ(LoadI32LE(h + 4), c.width);
    EXPECT_EQ(LoadI32LE(h + 8), 3);
    EXPECT_EQ(LoadU16LE(h + 12), 1);
    EXPECT_EQ(LoadU16LE(h + 14), c.depth);
    EXPECT_EQ(LoadU32LE(h + 16), 0u);
    EXPECT_EQ(LoadU32LE(h + 20), static_cast<uint32_t>(c.stride) * 3);
    for (int offset = 24; offset < 40; offset += 4) EXPECT_EQ(LoadU32LE(h + offset), 0u) << offset;
    // The rows as the decode wrote them, and 0 after each row's pixel bytes.
    const int32_t rowBytes = (c.depth * c.width + 7) / 8;
    for (int32_t k = 0; k < 3; ++k) {
      for (int32_t x = 0; x < c.stride; ++x) {
        EXPECT_EQ(built.bitsBytes[k * c.stride + x], x < rowBytes ? 0x10 + k : 0) << k << "," << x;
      }
    }
  }
}

// Sizes that give no block: zero-sized blocks end in a memory error and overflowing or negative
// sizes in lack of memory, all before the decode runs.
TEST(PictureFrame, PicturesWhoseBlocksCannotBeHad) {
  const struct {
    const char* name;
    int32_t width;
    int32_t height;
    int16_t depth;
    ResultCode result;
  } cases[] = {
      {"no columns", 0, 5, 8, ResultMemoryError},  // a block of 0 bytes cannot be locked
      {"no rows", 5, 0, 8, ResultMemoryError},
      {"over 4 GiB of pixels", 65536, 65536, 8, ResultNoMemory},
      {"a row over 2 GiB", 1000000000, 1, 24, ResultNoMemory},
      {"negative width", -4, 2, 8, ResultNoMemory},
      {"negative height", 4, -2, 8, ResultNoMemory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    Built built;
    Build(MakeFake(c.width, c.height, c.depth, &seen), &built);
    EXPECT_EQ(built.result, c.result);
    EXPECT_EQ(seen.order, "I") << "never decoded";
    // Unlike a failing info, these failures write null into both locations.
    EXPECT_EQ(built.header, nullptr);
    EXPECT_EQ(built.bits, nullptr);
  }
}

// Whether the locations are written depends on how far the build got: failures before the blocks
// exist leave them untouched, later ones leave both null.
TEST(PictureFrame, FailuresAndWhatTheyLeave) {
  const struct {
    const char* name;
    ResultCode info, decode, palette;
    int stopAt;
    ResultCode result;
    bool locationsWritten;  // both 0 when true, untouched when false
    const char* order;
    const char* calls;
  } cases[] = {
      {"cancelled at once", ResultOk, ResultOk, ResultOk, 0, ResultCancelled, false, "", "(0,1)"},
      {"info fails", ResultBadData, ResultOk, ResultOk, -1, ResultBadData, false, "I", "(0,1)"},
      {"decode fails", ResultOk, ResultTruncatedData, ResultOk, -1, ResultTruncatedData, true, "ID",
       "(0,1)(5,10)"},
      {"cancelled while decoding", ResultOk, ResultOk, ResultOk, 1, ResultCancelled, true, "ID",
       "(0,1)(5,10)"},
      {"palette fails", ResultOk, ResultOk, ResultBadData, -1, ResultBadData, true, "IDP",
       "(0,1)(5,10)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    FakePicture fake = MakeFake(4, 4, 8, &seen);
    fake.infoResult = c.info;
    fake.decodeResult = c.decode;
    fake.paletteResult = c.palette;
    Built built;
    Build(fake, &built, c.stopAt);
    EXPECT_EQ(built.result, c.result);
    EXPECT_EQ(seen.order, c.order);
    EXPECT_EQ(Describe(built.log.calls), c.calls);
    const HLOCAL expected = c.locationsWritten ? nullptr : kUntouched;
    EXPECT_EQ(built.header, expected);
    EXPECT_EQ(built.bits, expected);
  }
}

// A host may look at its locations from its progress callback: each
// handle is there from the moment its block exists.
TEST(PictureFrame, HandlesAreInTheirLocationsWhileDecoding) {
  Seen seen;
  Built built;
  // Pointing the fake at Built's own handles lets FakeDecode read what the host would see from
  // inside the build.
  seen.headerLocation = &built.header;
  seen.bitsLocation = &built.bits;
  Build(MakeFake(4, 4, 8, &seen), &built);
  ASSERT_EQ(built.result, ResultOk);
  // Equal values show the handles were stored before decoding, not only when the build returned.
  EXPECT_EQ(seen.headerWhileDecoding, built.header);
  EXPECT_EQ(seen.bitsWhileDecoding, built.bits);
}

// Null locations and unknown input kinds are refused before any operation runs.
TEST(PictureFrame, UnwritableLocationsAreRefused) {
  Seen seen;
  const FakePicture fake = MakeFake(4, 4, 8, &seen);
  HLOCAL handle = kUntouched;
  ProgressLog log;
  EXPECT_EQ(BuildPicture(kFakeOperations, reinterpret_cast<LPCSTR>(&fake), 0, InputKindMemory, nullptr,
                         &handle, ProgressLog::Record, log.UserData()),
            ResultMemoryError);
  EXPECT_EQ(BuildPicture(kFakeOperations, reinterpret_cast<LPCSTR>(&fake), 0, InputKindMemory, &handle,
                         nullptr, ProgressLog::Record, log.UserData()),
            ResultMemoryError);
  // Neither refused call wrote the location it was given.
  EXPECT_EQ(handle, kUntouched);
  EXPECT_EQ(seen.order, "") << "nothing was opened";
  EXPECT_EQ(ReportPictureInfo(kFakeOperations, reinterpret_cast<LPCSTR>(&fake), 0, InputKindMemory,
                              nullptr),
            ResultMemoryError);
  // An input kind the frame does not know is refused before anything else.
  EXPECT_EQ(BuildPicture(kFakeOperations, reinterpret_cast<LPCSTR>(&fake), 0, 2, nullptr, nullptr,
                         ProgressLog::Record, log.UserData()),
            ResultNotImplemented);
  EXPECT_EQ(ReportPictureInfo(kFakeOperations, reinterpret_cast<LPCSTR>(&fake), 0, 3, nullptr),
            ResultNotImplemented);
}

TEST(PictureFrame, InfoGoesStraightIntoTheRecord) {
  Seen seen;
  FakePicture fake = MakeFake(7, 9, 8, &seen);
  alignas(8) PictureInfo info;  // packed: aligned here so that gtest can bind its fields
  // Filling with 0x55 makes any field the frame leaves alone read as 0x55555555.
  std::memset(&info, 0x55, sizeof info);
  ASSERT_EQ(ReportPictureInfo(kFakeOperations, reinterpret_cast<LPCSTR>(&fake), 0, InputKindMemory, &info),
            ResultOk);
  EXPECT_EQ(info.width, 7);
  EXPECT_EQ(info.height, 9);
  fake.infoResult = ResultBadData;
  std::memset(&info, 0x55, sizeof info);
  EXPECT_EQ(ReportPictureInfo(kFakeOperations, reinterpret_cast<LPCSTR>(&fake), 0, InputKindMemory, &info),
            ResultBadData);
  // A failing info leaves the record as it was; the frame does not clear it.
  EXPECT_EQ(info.width, 0x55555555);
  EXPECT_EQ(ReportPictureInfo(kFakeOperations, reinterpret_cast<LPCSTR>(&fake), 0, 2, &info),
            ResultNotImplemented);
}

}  // namespace
