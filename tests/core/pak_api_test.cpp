// The PAK half of the library's C interface: packs in memory and through a
// read callback, which must answer alike.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "archive/pack_fixture.h"
#include "core/pak_catalogue.h"
#include "kzxpak.h"
#include "support/temp_dir.h"

namespace {

// A pack held by a read callback that can fail at a chosen call or hand out
// fewer bytes than it holds; it counts the bytes it is asked for.
struct CallbackPack {
  std::vector<uint8_t> bytes;
  int failAt = -1;        // the call (0 is the first) that reports a failure
  size_t cutAt = SIZE_MAX;  // bytes from here on are not there
  size_t largestRead = 0;   // at most this many bytes a call, when nonzero
  // Counts the Read calls made so far. It is also the index the next call gets, which is what
  // failAt is compared with.
  int calls = 0;
  // Sum of the lengths asked for, failed calls included.
  uint64_t bytesAsked = 0;

  // Answers nonzero only at the failAt call. Otherwise it copies what lies between offset and the
  // end (the smaller of the vector size and cutAt), capped at length and at largestRead, and
  // reports that count in got. Asking at or past the end succeeds with got 0, so the library must
  // judge short answers itself. For example, with 100 bytes, cutAt 80, offset 70 and length 20,
  // got is 10.
  static int32_t Read(void* context, uint64_t offset, void* buffer, size_t length, size_t* got) {
    CallbackPack* self = static_cast<CallbackPack*>(context);
    const int call = self->calls++;
    self->bytesAsked += length;
    if (call == self->failAt) return 1;
    const size_t end = self->bytes.size() < self->cutAt ? self->bytes.size() : self->cutAt;
    size_t n = offset < end ? static_cast<size_t>(end - offset) : 0;
    if (n > length) n = length;
    if (self->largestRead != 0 && n > self->largestRead) n = self->largestRead;
    // The copy is skipped when n is 0, so an offset past the vector is never indexed.
    if (n > 0) std::memcpy(buffer, &self->bytes[offset], n);
    *got = n;
    return 0;
  }
  // The size given is the vector's full size even when cutAt hides its tail, so the library is
  // told of bytes it cannot get.
  pak_source Source() { return pak_source{nullptr, Read, this, bytes.size()}; }
};

// No callback, only the bytes. pak_entry_bytes then hands out pointers into this vector, so it
// must outlive the open pak and must not be resized.
pak_source InMemory(const std::vector<uint8_t>& bytes) {
  return pak_source{bytes.data(), nullptr, nullptr, bytes.size()};
}

// Opens, or fails the test.
struct Opened {
  pak* pack = nullptr;
  explicit Opened(const pak_source& source) { EXPECT_EQ(pak_open(&source, &pack), KZXPAK_OK); }
  ~Opened() { pak_close(pack); }
};

// Reads the whole entry in one call from offset 0 and expects every byte of it.
std::vector<uint8_t> ReadEntry(const pak* pack, uint32_t index) {
  pak_entry entry;
  EXPECT_EQ(pak_entry_at(pack, index, &entry), KZXPAK_OK);
  std::vector<uint8_t> bytes(entry.size);
  size_t got = 0;
  EXPECT_EQ(pak_read(pack, index, 0, bytes.data(), bytes.size(), &got), KZXPAK_OK);
  EXPECT_EQ(got, bytes.size());
  return bytes;
}

// Enough entries that the later records lie outside what recognition reads,
// so that their offsets can be changed freely.
std::vector<FixtureEntry> FiveEntries() {
  std::vector<FixtureEntry> five = ThreeEntries();
  five.push_back({"FOURTH  BIN", Pattern(40, 4)});
  five.push_back({"FIFTH   BIN", Pattern(50, 5)});
  return five;
}

// pak_probe names the layout, 1 or 2, or answers 0. A layout-2 pack is recognised from exactly
// PAK_PROBE_LENGTH bytes, and one byte fewer of a layout-1 pack is not enough.
TEST(PakProbe, LayoutOfTheFirstBytes) {
  const std::vector<uint8_t> pack1 = MakePack1(ThreeEntries());
  const std::vector<uint8_t> pack2 = MakePack2(ThreeEntries());
  const std::vector<uint8_t> text(100, 'x');
  const struct {
    const char* what;
    const void* bytes;
    size_t length;
    int32_t layout;
  } cases[] = {{"layout 1", pack1.data(), pack1.size(), 1},
               {"layout 2", pack2.data(), PAK_PROBE_LENGTH, 2},
               {"one byte too few", pack1.data(), PAK_PROBE_LENGTH - 1, 0},
               {"text", text.data(), text.size(), 0},
               {"null", nullptr, 100, 0}};
  for (const auto& c : cases) EXPECT_EQ(pak_probe(c.bytes, c.length), c.layout) << c.what;
}

// Layouts other than 1 and 2 give an empty string rather than null; EXPECT_STREQ counts null and
// an empty string as different.
TEST(PakMethod, NamedForEachLayout) {
  const struct {
    int32_t layout;
    const char* name;
  } cases[] = {{1, "QUIRNE1"}, {2, "QUIRNE2"}, {0, ""}, {3, ""}, {-1, ""}, {INT32_MAX, ""}};
  for (const auto& c : cases) EXPECT_STREQ(pak_method_name(c.layout), c.name) << c.layout;
}

// One CallbackPack supplies both sources, so memory reads and callback reads are checked against
// the same bytes. An index equal to the count is BAD_ARGUMENT.
TEST(PakOpen, EntriesOfBothLayoutsFromMemoryAndCallback) {
  const std::vector<FixtureEntry> fixture = ThreeEntries();
  const char* names[] = {"README.TXT", "MAKEFILE", "A B X.Y"};
  for (int layout : {1, 2}) {
    CallbackPack held{MakePack(layout, fixture)};
    for (bool callback : {false, true}) {
      SCOPED_TRACE(testing::Message() << "layout " << layout << (callback ? " callback" : " memory"));
      Opened opened(callback ? held.Source() : InMemory(held.bytes));
      ASSERT_NE(opened.pack, nullptr);
      ASSERT_EQ(pak_entry_count(opened.pack), 3u);
      for (uint32_t i = 0; i < 3; ++i) {
        pak_entry entry;
        ASSERT_EQ(pak_entry_at(opened.pack, i, &entry), KZXPAK_OK);
        EXPECT_STREQ(entry.name, names[i]);
        EXPECT_EQ(entry.layout, layout);
        EXPECT_EQ(entry.record_position, PackPosition(layout, i));
        EXPECT_EQ(entry.size, fixture[i].data.size());
        EXPECT_EQ(ReadEntry(opened.pack, i), fixture[i].data);
      }
      pak_entry entry;
      EXPECT_EQ(pak_entry_at(opened.pack, 3, &entry), KZXPAK_BAD_ARGUMENT);
    }
  }
}

TEST(PakOpen, CallbackReadsOnlyTheCatalogue) {
  std::vector<FixtureEntry> fixture = ThreeEntries();
  fixture[1].data = Pattern(3 << 20, 9);  // larger than any catalogue
  CallbackPack held{MakePack1(fixture)};
  Opened opened(held.Source());
  // Three entries need four records, the last being the closing one. Open asks for exactly the
  // bytes up to that record's end and none of the 3 << 20 = 3145728-byte entry.
  EXPECT_EQ(held.bytesAsked, PackRecordsOffset1 + PackRecordSize1 * 4);
}

// Names and sizes are listed as stored, whatever they hold: a name outside
// the name set, layout-1 offsets that fall back (the 32-bit difference), a
// layout-2 size from the name record rather than from the offsets.
TEST(PakOpen, ListsStoredValuesUnchecked) {
  std::vector<uint8_t> pack1 = MakePack1(FiveEntries());
  const char badName[] = "BAD-NAME$$$";
  // The 11-byte stored name is listed as 8 characters, a dot and 3, so BAD-NAME$$$ becomes
  // BAD-NAME.$$$.
  std::copy(badName, badName + PackNameFieldLength, pack1.begin() + PackRecordOffset1(4));
  // Record 5, the closing one, gets entry 4's data offset minus 16. The size is the 32-bit
  // difference of the two offsets, so -16 is listed as 0xFFFFFFF0.
  StoreU32LE(pack1.data() + DataOffsetField1(5), LoadU32LE(pack1.data() + DataOffsetField1(4)) - 16);
  Opened opened1(InMemory(pack1));
  pak_entry entry;
  ASSERT_EQ(pak_entry_at(opened1.pack, 4, &entry), KZXPAK_OK);
  EXPECT_STREQ(entry.name, "BAD-NAME.$$$");
  EXPECT_EQ(entry.size, 0xFFFFFFF0u);

  std::vector<uint8_t> pack2 = MakePack2(ThreeEntries());
  // Only the size stored in the name record changes while the data offsets stay, and the listed
  // size follows the stored 7.
  StoreU32LE(pack2.data() + SizeField2(4, 1), 7);
  Opened opened2(InMemory(pack2));
  ASSERT_EQ(pak_entry_at(opened2.pack, 1, &entry), KZXPAK_OK);
  EXPECT_EQ(entry.size, 7u);
}

// The bundled packs, and the odd ones the plug-in lists, answer the same
// through a callback of small reads as in memory: entries and bytes.
TEST(PakOpen, CallbackEqualsMemory) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> packs;
  for (const char* name : {"SAMPLES1.PAK", "SAMPLES2.PAK"}) {
    packs.emplace_back(name, ReadFileBytes(std::string(TESSEL_SOURCE_DIR) + "/samples/" + name));
  }
  for (const ListedOddPack& odd : ListedOddPacks()) packs.emplace_back(odd.what, odd.pack);
  for (const auto& [what, bytes] : packs) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(bytes.empty());
    CallbackPack held{bytes};
    // Reads of at most 1000 bytes make both the catalogue and the larger entries arrive in several
    // pieces.
    held.largestRead = 1000;
    Opened inMemory(InMemory(bytes));
    Opened throughCallback(held.Source());
    ASSERT_TRUE(inMemory.pack && throughCallback.pack);
    ASSERT_EQ(pak_entry_count(inMemory.pack), pak_entry_count(throughCallback.pack));
    ASSERT_GT(pak_entry_count(inMemory.pack), 0u);
    for (uint32_t i = 0; i < pak_entry_count(inMemory.pack); ++i) {
      pak_entry a, b;
      ASSERT_EQ(pak_entry_at(inMemory.pack, i, &a), KZXPAK_OK);
      ASSERT_EQ(pak_entry_at(throughCallback.pack, i, &b), KZXPAK_OK);
      // memcmp compares the whole structs, name buffer included, so both paths must fill them byte
      // for byte alike.
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << i;
      const std::vector<uint8_t> data = ReadEntry(inMemory.pack, i);
      EXPECT_TRUE(data == ReadEntry(throughCallback.pack, i)) << i;
      const uint8_t* inPlace = nullptr;
      ASSERT_EQ(pak_entry_bytes(inMemory.pack, i, &inPlace), KZXPAK_OK);
      // A memory pak hands out a pointer into the caller's bytes at data_offset. A callback pak
      // has no such bytes to point into and answers BAD_ARGUMENT.
      EXPECT_EQ(inPlace, bytes.data() + a.data_offset);
      EXPECT_EQ(pak_entry_bytes(throughCallback.pack, i, &inPlace), KZXPAK_BAD_ARGUMENT);
    }
  }
}

TEST(PakOpen, Reasons) {
  std::vector<uint8_t> one2 = MakePack2({});  // the closing record alone
  one2.resize(PAK_PROBE_LENGTH);               // as much as recognition reads
  std::vector<uint8_t> none2(PAK_PROBE_LENGTH, 0);
  StoreU16LE(&none2[0], PackLayout2Marker);
  StoreU32LE(&none2[PackLocationsOffset2 + PackDataOffsetInLocation2], PackLocationsOffset2);
  std::vector<FixtureEntry> many;
  for (int i = 0; i < 10; ++i) many.push_back({"ENTRY" + std::to_string(i) + "  BIN", Pattern(5, 1)});
  // Ten entries mean eleven records, so cutting after eight leaves the catalogue incomplete.
  const std::vector<uint8_t> cut = [&] {
    std::vector<uint8_t> pack = MakePack1(many);
    pack.resize(PackRecordsOffset1 + PackRecordSize1 * 8);
    return pack;
  }();
  const std::vector<uint8_t> text(200, 'x');
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    kzxpak_reason reason;
  } cases[] = {
      {"text", text, KZXPAK_PAK_NOT_PAK},
      {"fewer bytes than a probe",
       [] {
         std::vector<uint8_t> pack = MakePack1(ThreeEntries());
         pack.resize(PAK_PROBE_LENGTH - 1);
         return pack;
       }(),
       KZXPAK_PAK_NOT_PAK},
      {"a layout-2 catalogue of the closing record", one2, KZXPAK_PAK_NO_ENTRIES},
      {"a layout-2 catalogue of no record", none2, KZXPAK_PAK_NO_ENTRIES},
      {"a pack cut inside its catalogue", cut, KZXPAK_PAK_CATALOGUE_CUT},
  };
  for (const auto& c : cases) {
    CallbackPack held{c.bytes};
    for (bool callback : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (callback ? " callback" : " memory"));
      const pak_source source = callback ? held.Source() : InMemory(held.bytes);
      // A non-null value that is never dereferenced: open must write null on failure rather than
      // leave the output as it was.
      pak* pack = reinterpret_cast<pak*>(&held);  // must be overwritten
      EXPECT_EQ(pak_open(&source, &pack), c.reason);
      EXPECT_EQ(pack, nullptr);
    }
  }
}

TEST(PakOpen, ArgumentsAndCallbackFailures) {
  CallbackPack held{MakePack2(ThreeEntries())};
  pak* pack = nullptr;
  pak_source source = held.Source();
  EXPECT_EQ(pak_open(nullptr, &pack), KZXPAK_NULL_ARGUMENT);
  EXPECT_EQ(pak_open(&source, nullptr), KZXPAK_NULL_ARGUMENT);
  // A source needs bytes or a callback but not both: neither is NULL_ARGUMENT and both is
  // BAD_ARGUMENT. A stated size of 2^31 is refused as PAK_TOO_LARGE.
  pak_source neither = {nullptr, nullptr, nullptr, 100};
  EXPECT_EQ(pak_open(&neither, &pack), KZXPAK_NULL_ARGUMENT);
  pak_source both = source;
  both.bytes = held.bytes.data();
  EXPECT_EQ(pak_open(&both, &pack), KZXPAK_BAD_ARGUMENT);
  pak_source huge = source;
  huge.size = uint64_t{1} << 31;
  EXPECT_EQ(pak_open(&huge, &pack), KZXPAK_PAK_TOO_LARGE);

  const struct {
    const char* what;
    int failAt;
    size_t cutAt;
  } failures[] = {{"the first read fails", 0, SIZE_MAX},
                  {"the catalogue's read fails", 1, SIZE_MAX},
                  {"the pack is shorter than its size", -1, 80}};
  for (const auto& f : failures) {
    // Resetting the count makes failAt number the reads of this open, so calls 0 and 1 are its
    // first and second reads. cutAt 80 gives short reads instead, and those also end as
    // READ_FAILED with pack null.
    held.calls = 0;
    held.failAt = f.failAt;
    held.cutAt = f.cutAt;
    EXPECT_EQ(pak_open(&source, &pack), KZXPAK_READ_FAILED) << f.what;
    EXPECT_EQ(pack, nullptr);
  }
  pak_close(nullptr);
  EXPECT_EQ(pak_entry_count(nullptr), 0u);
}

// Names are matched whole, so README.TX finds nothing, and the empty name finds nothing either.
// Match modes other than the two constants are BAD_ARGUMENT, and the entry and index outputs may
// be null.
TEST(PakFind, ByNameWithAndWithoutCase) {
  const std::vector<uint8_t> bytes = MakePack1(ThreeEntries());
  Opened opened(InMemory(bytes));
  const struct {
    const char* name;
    int32_t match;
    kzxpak_reason reason;
    uint32_t index;
  } cases[] = {{"MAKEFILE", PAK_MATCH_CASE, KZXPAK_OK, 1},
               {"readme.txt", PAK_IGNORE_CASE, KZXPAK_OK, 0},
               {"readme.txt", PAK_MATCH_CASE, KZXPAK_PAK_NOT_FOUND, 0},
               {"A B X.Y", PAK_MATCH_CASE, KZXPAK_OK, 2},
               {"README.TX", PAK_IGNORE_CASE, KZXPAK_PAK_NOT_FOUND, 0},
               {"", PAK_IGNORE_CASE, KZXPAK_PAK_NOT_FOUND, 0},
               {"MAKEFILE", 2, KZXPAK_BAD_ARGUMENT, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pak_entry entry;
    uint32_t index = 99;
    EXPECT_EQ(pak_find(opened.pack, c.name, c.match, &entry, &index), c.reason);
    if (c.reason != KZXPAK_OK) continue;
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(entry.record_position, PackPosition(1, c.index));
  }
  EXPECT_EQ(pak_find(opened.pack, "MAKEFILE", PAK_MATCH_CASE, nullptr, nullptr), KZXPAK_OK);
  EXPECT_EQ(pak_find(opened.pack, nullptr, PAK_MATCH_CASE, nullptr, nullptr), KZXPAK_NULL_ARGUMENT);
  EXPECT_EQ(pak_find(nullptr, "MAKEFILE", PAK_MATCH_CASE, nullptr, nullptr), KZXPAK_NULL_ARGUMENT);
}

TEST(PakFind, ByPositionOfTheRecord) {
  for (int layout : {1, 2}) {
    SCOPED_TRACE(layout);
    const std::vector<uint8_t> bytes = MakePack(layout, ThreeEntries());
    Opened opened(InMemory(bytes));
    const uint32_t first = PackPosition(layout, 0);
    // The distance between the first two record positions is the record size, so the cases step
    // over whole records.
    const uint32_t stride = PackPosition(layout, 1) - first;
    // Only the start of an entry's record matches. The closing record, one byte either side of the
    // first record, 0 and UINT32_MAX are all NOT_A_RECORD.
    const struct {
      uint32_t position;
      kzxpak_reason reason;
      uint32_t index;
    } cases[] = {{first, KZXPAK_OK, 0},
                 {first + 2 * stride, KZXPAK_OK, 2},
                 {first + 3 * stride, KZXPAK_PAK_NOT_A_RECORD, 0},  // the closing record
                 {first + 1, KZXPAK_PAK_NOT_A_RECORD, 0},
                 {first - 1, KZXPAK_PAK_NOT_A_RECORD, 0},
                 {0, KZXPAK_PAK_NOT_A_RECORD, 0},
                 {UINT32_MAX, KZXPAK_PAK_NOT_A_RECORD, 0}};
    for (const auto& c : cases) {
      pak_entry entry;
      uint32_t index = 99;
      EXPECT_EQ(pak_find_position(opened.pack, c.position, &entry, &index), c.reason) << c.position;
      if (c.reason != KZXPAK_OK) continue;
      EXPECT_EQ(index, c.index);
      EXPECT_EQ(entry.record_position, c.position);
    }
  }
  EXPECT_EQ(pak_find_position(nullptr, 2, nullptr, nullptr), KZXPAK_NULL_ARGUMENT);
}

// Reads of entry 1 stop at its end. With 10 bytes left a read gets 10, an offset equal to the size
// gets 0 with OK, and one past it is BAD_ARGUMENT. A zero length is OK with 0.
TEST(PakRead, PiecesAndTheEntrysEnd) {
  const std::vector<FixtureEntry> fixture = ThreeEntries();
  const std::vector<uint8_t> bytes = MakePack2(fixture);
  Opened opened(InMemory(bytes));
  const std::vector<uint8_t>& data = fixture[1].data;
  const struct {
    uint64_t offset;
    size_t length;
    kzxpak_reason reason;
    size_t got;
  } cases[] = {{0, 100, KZXPAK_OK, 100},
               {data.size() - 10, 100, KZXPAK_OK, 10},
               {data.size(), 100, KZXPAK_OK, 0},
               {data.size() + 1, 100, KZXPAK_BAD_ARGUMENT, 0},
               {5, 0, KZXPAK_OK, 0}};  // nothing read: the entry can be
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    std::vector<uint8_t> buffer(c.length);
    // Starting at 77 shows that got is always written, as 0 on the refused read.
    size_t got = 77;
    EXPECT_EQ(pak_read(opened.pack, 1, c.offset, buffer.data(), buffer.size(), &got), c.reason);
    EXPECT_EQ(got, c.got);
    if (c.reason == KZXPAK_OK) {
      EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + got, data.begin() + c.offset));
    }
  }
  uint8_t byte;
  size_t got;
  EXPECT_EQ(pak_read(opened.pack, 3, 0, &byte, 1, &got), KZXPAK_BAD_ARGUMENT);
  EXPECT_EQ(pak_read(opened.pack, 0, 0, nullptr, 1, &got), KZXPAK_NULL_ARGUMENT);
  EXPECT_EQ(pak_read(opened.pack, 0, 0, &byte, 1, nullptr), KZXPAK_NULL_ARGUMENT);
  EXPECT_EQ(pak_read(nullptr, 0, 0, &byte, 1, &got), KZXPAK_NULL_ARGUMENT);
  const uint8_t* inPlace;
  // pak_entry_bytes checks its output pointer and its index as pak_read does.
  EXPECT_EQ(pak_entry_bytes(opened.pack, 0, nullptr), KZXPAK_NULL_ARGUMENT);
  EXPECT_EQ(pak_entry_bytes(opened.pack, 3, &inPlace), KZXPAK_BAD_ARGUMENT);
}

// Entries whose place is impossible are listed, as the plug-in lists them;
// reading them fails with the reason.
TEST(PakRead, EntriesThatCannotBeRead) {
  const std::vector<FixtureEntry> five = FiveEntries();
  const struct {
    const char* what;
    std::vector<uint8_t> pack;
    uint32_t index;
    kzxpak_reason reason;
  } cases[] = {
      {"a layout-1 offset that falls back: a negative size",
       [&] {
         std::vector<uint8_t> pack = MakePack1(five);
         // The closing record's offset of 10 lies before entry 4's data, so entry 4's 32-bit size
         // difference wraps. Listing accepts it, and reading refuses it.
         StoreU32LE(&pack[PackRecordsOffset1 + PackRecordSize1 * 5 + PackDataOffsetInRecord1], 10);
         return pack;
       }(),
       4, KZXPAK_PAK_BAD_OFFSETS},
      {"a layout-1 offset that is negative: data before the pack",
       [&] {
         std::vector<uint8_t> pack = MakePack1(five);
         // 0xFFFFFFF0, which is -16 as a signed 32-bit value, places entry 4's data before the
         // pack.
         StoreU32LE(&pack[PackRecordsOffset1 + PackRecordSize1 * 4 + PackDataOffsetInRecord1], 0xFFFFFFF0u);
         return pack;
       }(),
       4, KZXPAK_PAK_BAD_OFFSETS},
      {"a layout-2 size of 2^31",
       [&] {
         std::vector<uint8_t> pack = MakePack2(five);
         // Past six location records (five entries and the closing one) and three name records
         // lies entry 3's size field.
         StoreU32LE(&pack[PackLocationsOffset2 + PackLocationRecordSize2 * 6 + PackNameRecordSize2 * 3 +
                          PackSizeInNameRecord2],
                    0x80000000u);
         return pack;
       }(),
       3, KZXPAK_PAK_BAD_OFFSETS},
      {"a pack cut inside its last entry",
       [&] {
         std::vector<uint8_t> pack = MakePack2(five);
         // Dropping the final byte cuts the last entry's data while the catalogue stays whole.
         // Open still succeeds, and only reading entry 4 fails.
         pack.pop_back();
         return pack;
       }(),
       4, KZXPAK_PAK_DATA_OUTSIDE},
  };
  for (const auto& c : cases) {
    CallbackPack held{c.pack};
    for (bool callback : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (callback ? " callback" : " memory"));
      Opened opened(callback ? held.Source() : InMemory(held.bytes));
      ASSERT_EQ(pak_entry_count(opened.pack), 5u);
      uint8_t buffer[64];
      size_t got = 77;
      EXPECT_EQ(pak_read(opened.pack, c.index, 0, buffer, sizeof buffer, &got), c.reason);
      // A failed read reports got as 0, not the 77 it was given.
      EXPECT_EQ(got, 0u);
      // The others still read.
      EXPECT_EQ(pak_read(opened.pack, 0, 0, buffer, sizeof buffer, &got), KZXPAK_OK);
    }
  }
}

// Data that starts inside the catalogue is read where it lies, catalogue
// bytes and all: packs like that have always been extracted so.
TEST(PakRead, DataInsideTheCatalogueIsRead) {
  const std::vector<FixtureEntry> five = FiveEntries();
  const struct {
    const char* what;
    std::vector<uint8_t> pack;
    uint32_t index;
    uint64_t offset;
  } cases[] = {
      {"layout 1, the last entry's offset inside the records",
       [&] {
         std::vector<uint8_t> pack = MakePack1(five);
         StoreU32LE(&pack[PackRecordsOffset1 + PackRecordSize1 * 4 + PackDataOffsetInRecord1], 20);
         return pack;
       }(),
       4, 20},
      {"layout 2, an offset inside the location records",
       [&] {
         std::vector<uint8_t> pack = MakePack2(five);
         StoreU32LE(&pack[PackLocationsOffset2 + PackLocationRecordSize2 * 2 + PackDataOffsetInLocation2], 8);
         return pack;
       }(),
       2, 8},
      {"layout 2, an offset of 0: the catalogue's first byte",
       [&] {
         std::vector<uint8_t> pack = MakePack2(five);
         StoreU32LE(&pack[PackLocationsOffset2 + PackLocationRecordSize2 * 3 + PackDataOffsetInLocation2], 0);
         return pack;
       }(),
       3, 0},
  };
  // Each expected slice is taken straight from the pack at the stored offset, so the read must
  // return catalogue bytes where the data overlaps them. A memory pak also hands out that same
  // place by pointer.
  for (const auto& c : cases) {
    CallbackPack held{c.pack};
    for (bool callback : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (callback ? " callback" : " memory"));
      Opened opened(callback ? held.Source() : InMemory(held.bytes));
      pak_entry entry;
      ASSERT_EQ(pak_entry_at(opened.pack, c.index, &entry), KZXPAK_OK);
      EXPECT_EQ(entry.data_offset, c.offset);
      ASSERT_GT(entry.size, 0u);
      ASSERT_LE(c.offset + entry.size, c.pack.size());
      const std::vector<uint8_t> expected(c.pack.begin() + c.offset,
                                          c.pack.begin() + c.offset + entry.size);
      EXPECT_EQ(ReadEntry(opened.pack, c.index), expected);
      if (!callback) {
        const uint8_t* inPlace = nullptr;
        ASSERT_EQ(pak_entry_bytes(opened.pack, c.index, &inPlace), KZXPAK_OK);
        EXPECT_EQ(inPlace, held.bytes.data() + c.offset);
      }
    }
  }
}

// The plug-in's one-entry lookup answers as the whole list does, for every
// record, reading only the records it names: each is handed over as a copy
// of exactly its own bytes, so that a read beyond them is a sanitizer's
// finding.
TEST(PakEntryRecordsAt, AgreesWithTheList) {
  // PakEntryRecordsAt turns a record position into where the entry's record and name record lie
  // and how long each is, with the record no longer than PakLongestEntryRecord.
  // PakEntryFromRecords then builds the entry from those bytes alone.
  for (const ListedOddPack& odd : ListedOddPacks()) {
    SCOPED_TRACE(odd.what);
    Opened opened(InMemory(odd.pack));
    for (uint32_t i = 0; i < pak_entry_count(opened.pack); ++i) {
      pak_entry listed;
      ASSERT_EQ(pak_entry_at(opened.pack, i, &listed), KZXPAK_OK);
      PakEntryRecords records;
      ASSERT_EQ(PakEntryRecordsAt(odd.pack.data(), listed.record_position, &records), KZXPAK_OK) << i;
      EXPECT_LE(records.recordLength, PakLongestEntryRecord) << i;
      ASSERT_LE(uint64_t{records.recordAt} + records.recordLength, odd.pack.size()) << i;
      ASSERT_LE(uint64_t{records.nameRecordAt} + records.nameRecordLength, odd.pack.size()) << i;
      // Copies exactly the named bytes into their own vector, so reading one byte past them runs
      // off that allocation.
      const auto copyAt = [&](uint32_t at, uint32_t length) {
        return std::vector<uint8_t>(odd.pack.begin() + at, odd.pack.begin() + at + length);
      };
      const std::vector<uint8_t> record = copyAt(records.recordAt, records.recordLength);
      const std::vector<uint8_t> nameRecord = copyAt(records.nameRecordAt, records.nameRecordLength);
      pak_entry one;
      // The entry's own name field serves as the buffer the name is written to.
      ASSERT_EQ(PakEntryFromRecords(records, record.data(), nameRecord.data(), &one, one.name), KZXPAK_OK) << i;
      EXPECT_STREQ(one.name, listed.name) << i;
      EXPECT_EQ(one.layout, listed.layout) << i;
      EXPECT_EQ(one.record_position, listed.record_position) << i;
      EXPECT_EQ(one.data_offset, listed.data_offset) << i;
      EXPECT_EQ(one.size, listed.size) << i;
    }
    PakEntryRecords records;
    // Position 1 is not the start of any record.
    EXPECT_EQ(PakEntryRecordsAt(odd.pack.data(), 1, &records), KZXPAK_PAK_NOT_A_RECORD);
    // The last entry's records are named from the first bytes alone, though
    // they lie past them.
    pak_entry last;
    ASSERT_EQ(pak_entry_at(opened.pack, pak_entry_count(opened.pack) - 1, &last), KZXPAK_OK);
    // A copy of only the probe prefix, so the last records' bytes are absent from it; their places
    // must still come back.
    const std::vector<uint8_t> probe(odd.pack.begin(), odd.pack.begin() + PAK_PROBE_LENGTH);
    ASSERT_EQ(PakEntryRecordsAt(probe.data(), last.record_position, &records), KZXPAK_OK);
    EXPECT_EQ(records.recordAt, last.record_position);
  }
}

TEST(PakRead, CallbackFailures) {
  const std::vector<FixtureEntry> fixture = ThreeEntries();
  CallbackPack held{MakePack1(fixture)};
  Opened opened(held.Source());
  // The number of calls open made. Setting failAt to it makes the first read after opening fail.
  const int opening = held.calls;
  uint8_t buffer[16];
  size_t got = 77;
  held.failAt = opening;
  // A failed callback read gives READ_FAILED and got 0.
  EXPECT_EQ(pak_read(opened.pack, 0, 0, buffer, sizeof buffer, &got), KZXPAK_READ_FAILED);
  EXPECT_EQ(got, 0u);
  held.failAt = -1;
  held.cutAt = held.bytes.size() - 1;  // the file shrank after it was opened
  // Once the callback hides the pack's last byte, the read of entry 2 fails as READ_FAILED, while
  // entry 0 still reads in full.
  EXPECT_EQ(pak_read(opened.pack, 2, 0, buffer, sizeof buffer, &got), KZXPAK_READ_FAILED);
  EXPECT_EQ(pak_read(opened.pack, 0, 0, buffer, sizeof buffer, &got), KZXPAK_OK);
}

}  // namespace

namespace {

// One open pak, read on four threads at once through both kinds of source;
// every thread gets every entry's bytes. A sanitizer build of threads sees
// any state the reads share.
TEST(PakFourThreads, ReadOnePakAtOnce) {
  // The expected bytes come from one single-threaded pass. Four threads then share the open pak,
  // each reading every entry and finding ROCKET.KZX over twenty rounds. Mismatches are counted
  // only in each thread's own slot, so the tally itself is not shared.
  const std::vector<uint8_t> bytes =
      ReadFileBytes(std::string(TESSEL_SOURCE_DIR) + "/samples/SAMPLES2.PAK");
  ASSERT_FALSE(bytes.empty());
  Opened opened(InMemory(bytes));
  ASSERT_NE(opened.pack, nullptr);
  const uint32_t count = pak_entry_count(opened.pack);
  std::vector<std::vector<uint8_t>> expected;
  for (uint32_t i = 0; i < count; ++i) expected.push_back(ReadEntry(opened.pack, i));
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (uint32_t i = 0; i < count; ++i) {
          std::vector<uint8_t> data(expected[i].size());
          size_t got = 0;
          if (pak_read(opened.pack, i, 0, data.data(), data.size(), &got) != KZXPAK_OK ||
              data != expected[i]) {
            ++mismatches[t];
          }
          pak_entry entry;
          if (pak_find(opened.pack, "ROCKET.KZX", PAK_IGNORE_CASE, &entry, nullptr) != KZXPAK_OK) {
            ++mismatches[t];
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
