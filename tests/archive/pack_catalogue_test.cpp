/*
 * Tests for pack recognition, catalogue listing, name formatting and entry location, driven by
 * packs from the fixture and by byte-level edits of them. Most inputs are checked twice. One check
 * passes the input's known bounds. The other copies the input into a GuardedBuffer and gives empty
 * bounds, so that only the platform's readability test stands between a reader and the guard page.
 * The local LocatePackEntry joins LocatePackEntryForExtraction to the readability check of the
 * entry's data, which is what extraction does with a record.
 */
#include "archive/pack_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "archive/pack_fixture.h"
#include "archive/pack_operations.h"
#include "support/guarded_buffer.h"

namespace {

// Bounds that span the whole vector, from its first byte to one past its last.
InputBounds BoundsOf(const std::vector<uint8_t>& bytes) {
  return InputBounds::Between(bytes.data(), bytes.data() + bytes.size());
}

// Bounds that end where the guarded buffer ends, so that reads through these bounds and through
// the guard page stop at the same byte.
InputBounds BoundsOf(const GuardedBuffer& buffer) {
  return InputBounds::Between(buffer.data(), buffer.end());
}

// Layout-1 pack of five entries, so that a fifth record follows the four that
// recognition examines.
std::vector<FixtureEntry> FiveEntries() {
  std::vector<FixtureEntry> entries = ThreeEntries();
  entries.push_back({"FOURTH  BIN", Pattern(40, 4)});
  entries.push_back({"FIFTH   BIN", Pattern(50, 5)});
  return entries;
}

// What extraction makes of a record: the locator's place, and the data there
// when all of it lies in the input.
ResultCode LocatePackEntry(const uint8_t* record, const InputBounds& bounds, char* name,
                           int32_t* size, const uint8_t** data) {
  EntryData place;
  // The locator gives a name and a place relative to the record; only a located record goes on to
  // the data check.
  const ResultCode located = LocatePackEntryForExtraction(record, bounds, name, &place);
  if (located != ResultOk) return located;
  // The start is summed in uintptr_t rather than by pointer arithmetic, so a place outside the
  // input still yields an address that IsReadable can refuse.
  const uint8_t* start = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(record) +
                                                          static_cast<uintptr_t>(place.fromRecord));
  // A record can be located while its data lies partly outside the bounds; that case is refused
  // here with ResultBadData, and size and data stay untouched.
  if (!IsReadable(bounds, start, static_cast<uint64_t>(place.size))) return ResultBadData;
  *size = place.size;
  *data = start;
  return ResultOk;
}

// Every byte value is tried at the field's first and last positions, 0 and 10, with 'A' elsewhere
// and a zero at 11. The byte is accepted only if it is nonzero and in the allowed set.
TEST(IsPackName, AcceptsExactlyTheNameCharacters) {
  const std::string allowed =
      " #.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
  for (int c = 0; c < 256; ++c) {
    for (size_t at : {size_t{0}, size_t{10}}) {
      uint8_t field[12];
      std::memset(field, 'A', 11);
      field[11] = 0;
      field[at] = static_cast<uint8_t>(c);
      const bool expected = c != 0 && allowed.find(static_cast<char>(c)) != std::string::npos;
      EXPECT_EQ(IsPackName(field), expected) << "byte " << c << " at " << at;
    }
  }
}

// The same 11 name bytes pass or fail depending only on the byte at index 11.
TEST(IsPackName, NeedsAZeroByteAfterTheField) {
  uint8_t field[12];
  std::memcpy(field, "README  TXT", 11);
  field[11] = 0;
  EXPECT_TRUE(IsPackName(field));
  field[11] = ' ';
  EXPECT_FALSE(IsPackName(field));
}

// One recognition case: a label, the input bytes, and the expected layout, where 0 means not a
// pack.
struct DetectCase {
  const char* what;
  std::vector<uint8_t> bytes;
  int32_t layout;
};

// Each helper takes the bytes by value and returns the edited copy, so the cases can nest edits,
// as the ascending negative offsets do.
std::vector<uint8_t> With(std::vector<uint8_t> bytes, size_t at, const std::string& text) {
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<ptrdiff_t>(at));
  return bytes;
}

std::vector<uint8_t> WithU32(std::vector<uint8_t> bytes, size_t at, uint32_t value) {
  StoreU32LE(bytes.data() + at, value);
  return bytes;
}

std::vector<uint8_t> WithU16(std::vector<uint8_t> bytes, size_t at, uint16_t value) {
  StoreU16LE(bytes.data() + at, value);
  return bytes;
}

TEST(DetectPackLayout, RecognisesBothLayoutsAndNothingElse) {
  const std::vector<uint8_t> pack1 = MakePack1(FiveEntries());
  const std::vector<uint8_t> pack2 = MakePack2(ThreeEntries());
  // A minimal layout-2 probe: the marker, a count left at zero, and a first data offset equal to
  // the catalogue length for zero records.
  std::vector<uint8_t> emptyPack2(PackProbeLength, 0);
  StoreU16LE(emptyPack2.data() + PackMarkerOffset2, PackLayout2Marker);
  StoreU32LE(emptyPack2.data() + DataOffsetField2(0), PackCatalogueLength2(0));

  // Offsets are compared as signed values. 0x80000000 is negative and so falls below record 0's
  // offset, while four ascending negative offsets still pass. Only records 0 to 3 are examined, so
  // a bad name in record 4 leaves layout 1 recognised.
  const std::vector<DetectCase> cases = {
      {"layout 1", pack1, 1},
      {"layout 2", pack2, 2},
      {"layout-2 count 0 with offset 4", emptyPack2, 2},
      {"layout-2 offset one past the catalogue",
       WithU32(pack2, DataOffsetField2(0), PackCatalogueLength2(4) + 1), 0},
      {"layout-2 marker wrong", WithU16(pack2, PackMarkerOffset2, PackLayout2Marker + 1), 0},
      {"count of 3", WithU16(pack1, PackCountOffset1, PackMinimumCount1 - 1), 0},
      {"'-' in record 0", With(pack1, PackRecordOffset1(0) + 3, "-"), 0},
      {"'-' in record 3", With(pack1, PackRecordOffset1(3) + 10, "-"), 0},
      {"'-' in record 4 is not examined", With(pack1, PackRecordOffset1(4), "-"), 1},
      {"nonzero byte after record 3's name", WithU16(pack1, PackRecordOffset1(3) + PackNameFieldLength, 0x0001), 0},
      {"two equal offsets", WithU32(pack1, DataOffsetField1(1), LoadU32LE(pack1.data() + DataOffsetField1(0))), 0},
      {"offset of 2^31 is negative, below record 0's",
       WithU32(pack1, DataOffsetField1(1), 0x80000000u), 0},
      {"ascending negative offsets",
       WithU32(WithU32(WithU32(WithU32(pack1, DataOffsetField1(0), 0x80000000u),
                               DataOffsetField1(1), 0x80000001u),
                       DataOffsetField1(2), 0x80000002u),
               DataOffsetField1(3), 0x80000003u),
       1},
      {"all zero", std::vector<uint8_t>(PackProbeLength, 0), 0},
  };
  // Both recognisers must agree. DetectPackLayout works from known bounds, and TestPackHeader
  // works on a guarded copy without any bounds.
  for (const DetectCase& c : cases) {
    EXPECT_EQ(DetectPackLayout(c.bytes.data(), BoundsOf(c.bytes)), c.layout) << c.what;
    GuardedBuffer guarded(c.bytes);
    EXPECT_EQ(TestPackHeader(guarded.data()), c.layout) << c.what << " (header test)";
  }
}

TEST(DetectPackLayout, NeedsAll66BytesReadable) {
  const std::vector<uint8_t> pack1 = MakePack1(ThreeEntries());
  // Cut one byte short of the fourth record's offset: against a guard page,
  // and within known bounds.
  GuardedBuffer guarded(pack1.data(), PackProbeLength - 1);
  EXPECT_EQ(TestPackHeader(guarded.data()), 0);
  EXPECT_EQ(DetectPackLayout(guarded.data(), BoundsOf(guarded)), 0);
  // Here the vector holds the whole pack, so the refusal comes from the shortened bounds alone,
  // one byte short of PackProbeLength.
  InputBounds bounds = BoundsOf(pack1);
  bounds.end = bounds.first + PackProbeLength - 1;
  EXPECT_EQ(DetectPackLayout(pack1.data(), bounds), 0);
}

// Listing reads the catalogue in place: all of it must be readable, with
// the input's bounds known or only the platform's test to go by.
TEST(ReadablePackCatalogue, TheWholeCatalogueOrNothing) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t length;  // 0: refused
  };
  std::vector<uint8_t> long1 = MakePack1(FiveEntries());
  // The header and the first records stay intact, so recognition succeeds. The count of 200 puts
  // records past the input's end, and listing must refuse the whole catalogue.
  StoreU16LE(long1.data() + PackCountOffset1, 200);  // records past the end of the input
  std::vector<uint8_t> long2 = MakePack2(ThreeEntries());
  // The location records fit, the name records do not.
  long2.resize(PackCatalogueLength2(4));
  StoreU16LE(long2.data() + PackCountOffset2, 5);
  // The first data offset matches a five-record catalogue, so the header still reads as layout 2.
  // The refusal must come from the name records lying beyond the resized end.
  StoreU32LE(long2.data() + DataOffsetField2(0), PackCatalogueLength2(5));
  // Five entries make six records. Cutting the pack to the catalogue alone drops all data, yet
  // listing still succeeds with exactly that length.
  const std::vector<uint8_t> exact1 = [] {
    std::vector<uint8_t> pack = MakePack1(FiveEntries());
    pack.resize(PackCatalogueLength1(6));
    return pack;
  }();
  const Case cases[] = {{"layout-1 count past the end", long1, 0},
                        {"layout-2 name records past the end", long2, 0},
                        {"not a pack", std::vector<uint8_t>(100, 0), 0},
                        {"layout 1, the catalogue alone", exact1, PackCatalogueLength1(6)},
                        {"layout 2", MakePack2(ThreeEntries()), PackCatalogueLength2(4)}};
  for (const Case& c : cases) {
    GuardedBuffer guarded(c.bytes);
    // Empty bounds leave only the platform's readability test. Results must match those with the
    // guarded buffer's bounds.
    for (bool known : {true, false}) {
      size_t length = 0;
      const ResultCode result = ReadablePackCatalogue(
          guarded.data(), known ? BoundsOf(guarded) : InputBounds{}, &length);
      EXPECT_EQ(result, c.length != 0 ? ResultOk : ResultBadData) << c.what << " known " << known;
      if (c.length != 0) {
        EXPECT_EQ(length, c.length) << c.what;
      }
    }
  }
}

// The 8-byte base and 3-byte extension each lose their trailing spaces, and inner spaces are kept.
// A dot appears only when the extension is nonempty: "MAKEFILE   " gives "MAKEFILE", while "
// TXT" gives ".TXT".
TEST(FormatPackName, RemovesOnlyTrailingPadding) {
  const struct {
    const char* field;
    const char* name;
  } cases[] = {{"README  TXT", "README.TXT"}, {"MAKEFILE   ", "MAKEFILE"},
               {"A B X   Y  ", "A B X.Y"},    {"        TXT", ".TXT"},
               {"           ", ""},           {"readme  t x", "readme.t x"},
               {"ABCDEFGHIJK", "ABCDEFGH.IJK"}};
  for (const auto& c : cases) {
    char name[PackDisplayNameCapacity];
    // The 0x7F fill makes a missing terminator fail EXPECT_STREQ instead of matching stale bytes.
    std::memset(name, 0x7F, sizeof name);
    FormatPackName(reinterpret_cast<const uint8_t*>(c.field), name);
    EXPECT_STREQ(name, c.name) << '"' << c.field << '"';
  }
}

TEST(LocatePackEntryForExtraction, NeedsOnlyTheFirstCatalogueMaxLengthBytes) {
  // The largest catalogue of each layout, with the last entry's data beyond
  // the first PackCatalogueMaxLength bytes: those bytes place the entry,
  // whose data extraction then finds out of bounds.
  for (int layout : {1, 2}) {
    // One byte each, so that the layout-1 offsets ascend as recognition wants.
    std::vector<FixtureEntry> entries(UINT16_MAX - 1, {"ONE     BIN", {7}});
    // UINT16_MAX - 1 entries give UINT16_MAX records, the largest count the 16-bit field holds.
    // The 600000-byte last entry pushes its data past PackCatalogueMaxLength.
    entries.back() = {"LAST    BIN", Pattern(600000, 9)};
    const std::vector<uint8_t> pack = MakePack(layout, entries);
    ASSERT_GT(pack.size(), PackCatalogueMaxLength);
    const InputBounds head =
        InputBounds::Between(pack.data(), pack.data() + PackCatalogueMaxLength);
    const size_t position = PackPosition(layout, entries.size() - 1);
    const uint8_t* record = pack.data() + position;
    char name[PackDisplayNameCapacity] = {};
    EntryData place;
    // Locating succeeds even though the bounds cover only the first PackCatalogueMaxLength bytes,
    // since the record and what it reads all lie within them.
    ASSERT_EQ(LocatePackEntryForExtraction(record, head, name, &place), ResultOk)
        << "layout " << layout;
    EXPECT_STREQ(name, "LAST.BIN");
    ASSERT_EQ(place.size, 600000);
    // The place is relative to the record, so the record's position is added to find the data in
    // the pack.
    const uint64_t dataOffset = position + place.fromRecord;
    ASSERT_LE(dataOffset + place.size, pack.size());
    EXPECT_EQ(std::vector<uint8_t>(pack.begin() + dataOffset, pack.begin() + dataOffset + place.size),
              entries.back().data);

    int32_t size = 0;
    const uint8_t* data = nullptr;
    // The same record with short bounds is refused only at the data check; with the whole pack's
    // bounds, the data pointer is exactly where the place says.
    EXPECT_EQ(LocatePackEntry(record, head, name, &size, &data), ResultBadData);
    EXPECT_EQ(LocatePackEntry(record, BoundsOf(pack), name, &size, &data), ResultOk);
    EXPECT_EQ(data, pack.data() + dataOffset);
  }
}

// Every listed entry is found from its record's offset in both layouts, with and without known
// bounds, and its formatted name and bytes match what the fixture stored.
TEST(LocatePackEntry, FindsEveryListedEntryFromItsRecord) {
  for (int layout : {1, 2}) {
    const std::vector<FixtureEntry> entries = FiveEntries();
    const std::vector<uint8_t> pack = MakePack(layout, entries);
    GuardedBuffer guarded(pack);
    const char* names[] = {"README.TXT", "MAKEFILE", "A B X.Y", "FOURTH.BIN", "FIFTH.BIN"};
    for (bool known : {true, false}) {
      const InputBounds bounds = known ? BoundsOf(guarded) : InputBounds{};
      for (size_t i = 0; i < entries.size(); ++i) {
        char name[PackDisplayNameCapacity] = {};
        // Starting size at -1 and data at null makes an untouched output show up in the checks
        // below.
        int32_t size = -1;
        const uint8_t* data = nullptr;
        ASSERT_EQ(LocatePackEntry(guarded.data() + PackPosition(layout, i), bounds, name, &size,
                                  &data),
                  ResultOk)
            << "layout " << layout << " entry " << i << " known bounds " << known;
        EXPECT_STREQ(name, names[i]);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(data, data + size), entries[i].data);
      }
    }
  }
}

TEST(LocatePackEntry, RefusesWhatIsNotAListedEntry) {
  struct Case {
    const char* what;
    std::vector<uint8_t> pack;
    size_t record;
  };
  const std::vector<uint8_t> pack1 = MakePack1(FiveEntries());
  const std::vector<uint8_t> pack2 = MakePack2(FiveEntries());
  std::vector<uint8_t> past1 = pack1;  // the closing offset beyond the end
  // The closing record's offset ends the last entry, so one byte beyond the pack's size puts entry
  // 4's data past the end.
  StoreU32LE(past1.data() + DataOffsetField1(5), static_cast<uint32_t>(past1.size() + 1));
  std::vector<uint8_t> past2 = pack2;  // the last entry's size one too many
  // SizeField2(6, 4) is entry 4's size in a six-record catalogue. 51 is one more than its 50
  // stored bytes.
  StoreU32LE(past2.data() + SizeField2(6, 4), 51);
  std::vector<uint8_t> backwards = pack1;  // offsets that fall back: a negative size
  StoreU32LE(backwards.data() + DataOffsetField1(5),
             LoadU32LE(backwards.data() + DataOffsetField1(4)) - 1);
  std::vector<uint8_t> before = pack1;  // the fifth entry's data 16 bytes before the pack
  // Read as signed, 0xFFFFFFF0 is -16. With the closing offset at 0, the fifth entry would be the
  // 16 bytes before the pack's first byte.
  StoreU32LE(before.data() + DataOffsetField1(4), 0xFFFFFFF0u);
  StoreU32LE(before.data() + DataOffsetField1(5), 0);
  // Refused records include the closing ones, which are never listed, and offsets 8 or 4 bytes
  // into a record. A position inside the data is refused too, as are the edited packs above.
  const Case cases[] = {
      {"layout-1 closing record", pack1, PackPosition(1, 5)},
      {"data before the catalogue", before, PackPosition(1, 4)},
      {"layout-2 last record", pack2, PackPosition(2, 5)},
      {"between layout-1 records", pack1, PackPosition(1, 2) + 8},
      {"between layout-2 records", pack2, PackPosition(2, 2) + 4},
      {"inside the data", pack1, pack1.size() - 40},
      {"layout-1 data past the end", past1, PackPosition(1, 4)},
      {"layout-2 data past the end", past2, PackPosition(2, 4)},
      {"layout-1 offsets that fall back", backwards, PackPosition(1, 4)},
  };
  for (const Case& c : cases) {
    GuardedBuffer guarded(c.pack);
    for (bool known : {true, false}) {
      char name[PackDisplayNameCapacity];
      int32_t size = 0;
      const uint8_t* data = nullptr;
      EXPECT_EQ(LocatePackEntry(guarded.data() + c.record, known ? BoundsOf(guarded) : InputBounds{},
                                name, &size, &data),
                ResultBadData)
          << c.what << " known bounds " << known;
    }
  }
}

TEST(LocatePackEntry, NeverWalksInFrontOfTheInput) {
  // Offsets whose upper halves are not below the count: the walk back passes
  // the count and would go on in front of the pack. With the input's first
  // byte known it stops there (a sanitizer build sees any read before it).
  // The pack starts a byte into the input, so that the walk is needed.
  std::vector<FixtureEntry> entries = ThreeEntries();
  std::vector<uint8_t> input = MakePack1(entries);
  // Adding 0x00100000 raises each offset's upper half to at least 0x0010, above the count of 4.
  // The offsets still ascend, so recognition still accepts the pack.
  for (size_t i = 0; i < 4; ++i) {
    uint8_t* offset = input.data() + DataOffsetField1(i);
    StoreU32LE(offset, LoadU32LE(offset) + 0x00100000u);
  }
  // The leading 0xFF makes the pack start one byte after the input's first byte, so a walk back
  // has one byte before it can leave the input.
  input.insert(input.begin(), 0xFF);
  const uint8_t* pack = input.data() + 1;
  ASSERT_EQ(DetectPackLayout(pack, BoundsOf(input)), 1);
  for (size_t i = 0; i < entries.size(); ++i) {
    char name[PackDisplayNameCapacity];
    int32_t size = 0;
    const uint8_t* data = nullptr;
    // Every record is refused once the walk back meets the input's first byte.
    EXPECT_EQ(LocatePackEntry(pack + PackPosition(1, i), BoundsOf(input), name, &size, &data),
              ResultBadData);
  }
  // A record whose first 32 bytes leave the input is not even looked at.
  const std::vector<uint8_t> small = MakePack1(ThreeEntries());
  InputBounds cut = BoundsOf(small);
  // The bounds end 31 bytes into record 2, one byte short of the 32 the record needs.
  cut.end = cut.first + PackPosition(1, 2) + 31;
  EXPECT_EQ(LocatePackCatalogue(small.data() + PackPosition(1, 2), cut).layout, 0);
}

}  // namespace
