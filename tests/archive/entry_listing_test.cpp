// The listing frame and its collector, then GetArchiveInfo, GetFileInfo and
// IsSupported as the host sees them through the loaded plug-in.
#include "archive/entry_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/host_listing.h"
#include "archive/pack_fixture.h"
#include "host/plugin_api.h"
#include "support/guarded_buffer.h"
#include "support/plugin_library.h"
#include "support/temp_dir.h"

namespace {

constexpr uint32_t kMemory = HostFlag(InputKindMemory);
constexpr size_t kRecord = sizeof(ArchiveEntryInfo);

// A lister driven by its input: byte 0 is the count to reserve (0xFF: no
// reservation), byte 1 the number of records to commit.
ResultCode ScriptedLister(const InputView& input, EntrySink* sink) {
  // When the sink refuses a reservation or record, the lister still answers ResultOk; the refusing
  // sink keeps its own failure, which EntryList::Close puts ahead of the walk's result, as the
  // test further down checks.
  if (input.data[0] != 0xFF && !sink->Reserve(input.data[0])) return ResultOk;
  for (int i = 0; i < input.data[1]; ++i) {
    // Record hands out the slot to fill, or null once the sink can take no more.
    ArchiveEntryInfo* record = sink->Record();
    if (record == nullptr) return ResultOk;
    // Eight bytes copies the seven letters and their terminator, so a committed record never
    // starts with a zero byte, and the zero record that ends a list can be told apart by method[0]
    // alone.
    std::memcpy(record->method, "QUIRNE1", 8);
    // Names run E0, E1, …, so each record's place in the block can be checked by name.
    std::snprintf(record->fileName, sizeof record->fileName, "E%d", i);
    // A false Commit ends the walk: for a list it means failure, for an EntryFinder it means the
    // wanted name was matched.
    if (!sink->Commit()) return ResultOk;
  }
  return ResultOk;
}

// Block sizes are checked in whole records, whether the lister reserved exactly, reserved too
// many, reserved nothing or never reserved at all.
TEST(EntryCollector, ListGrowsAndAlwaysEndsInAZeroRecord) {
  const struct {
    uint8_t reserve;
    uint8_t commits;
    size_t blockRecords;
  } cases[] = {
      {3, 3, 5},     // reserved exactly: k entries, the terminator and one more
      {0xFF, 3, 5},  // grown one record at a time
      {5, 2, 6},     // more reserved than used
      {0, 2, 4},     // a lister that commits more than it reserved
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.reserve) + " reserved, " + std::to_string(c.commits));
    // The lister reads its reservation from byte 0 and its commit count from byte 1 of this memory
    // input.
    const uint8_t script[2] = {c.reserve, c.commits};
    HLOCAL list = nullptr;
    ASSERT_EQ(ListArchiveEntries(reinterpret_cast<LPCSTR>(script), 0, kMemory, &list,
                                 ScriptedLister),
              ResultOk);
    ASSERT_NE(list, nullptr);
    // LocalSize answers bytes, so the expected size is the record count times kRecord; with 3
    // reserved and 3 committed that is 5 records.
    EXPECT_EQ(LocalSize(list), c.blockRecords * kRecord);
    const auto* records = static_cast<const ArchiveEntryInfo*>(LocalLock(list));
    ASSERT_NE(records, nullptr);
    for (int i = 0; i < c.commits; ++i) {
      EXPECT_EQ(std::string(records[i].fileName), "E" + std::to_string(i));
    }
    // The record right after the last committed one must be the zero terminator, whatever was
    // reserved.
    EXPECT_EQ(records[c.commits].method[0], 0);
    LocalUnlock(list);
    // The caller owns the block the collector hands back and must free it.
    LocalFree(list);
  }
}

TEST(EntryCollector, AnEmptyListIsBadDataAndNoBlockRemains) {
  // Zero commits give ResultBadData whether nothing, four or no reservation was made.
  for (uint8_t reserve : {uint8_t{0}, uint8_t{4}, uint8_t{0xFF}}) {
    const uint8_t script[2] = {reserve, 0};
    // A non-null value that cannot be a real block, so the test sees that the call overwrote it
    // with null.
    HLOCAL list = reinterpret_cast<HLOCAL>(0x1234);
    EXPECT_EQ(ListArchiveEntries(reinterpret_cast<LPCSTR>(script), 0, kMemory, &list,
                                 ScriptedLister),
              ResultBadData);
    EXPECT_EQ(list, nullptr);
  }
}

TEST(EntryCollector, AListThatCannotTakeARecordSaysWhyAndKeepsNoBlock) {
  EntryList unopened;  // no block: nothing may be reserved or filled
  // A list that was never opened has no block, so it refuses every reservation, record and commit.
  EXPECT_FALSE(unopened.Reserve(3));
  EXPECT_EQ(unopened.Record(), nullptr);
  EXPECT_FALSE(unopened.Commit());
  HLOCAL block = reinterpret_cast<HLOCAL>(0x1234);
  // Even failing, Close still clears the caller's block handle.
  EXPECT_EQ(unopened.Close(ResultOk, &block), ResultInternalError);
  EXPECT_EQ(block, nullptr);

  EntryList list;
  ASSERT_EQ(list.Open(), ResultOk);
  ASSERT_NE(list.Record(), nullptr);
  EXPECT_TRUE(list.Commit());
  // A negative count is refused and puts the list into a failed state with ResultInternalError.
  EXPECT_FALSE(list.Reserve(-1));
  EXPECT_EQ(list.failure(), ResultInternalError);
  // Once failed, the list takes nothing more, and its failure outranks the walk's.
  EXPECT_EQ(list.Record(), nullptr);
  EXPECT_FALSE(list.Commit());
  // The walk reported ResultBadData, yet Close answers the list's own ResultInternalError.
  EXPECT_EQ(list.Close(ResultBadData, &block), ResultInternalError);
  EXPECT_EQ(block, nullptr);
}

TEST(EntryCollector, AnEmptyListClosesAsBadData) {
  EntryList list;
  ASSERT_EQ(list.Open(), ResultOk);
  HLOCAL block = reinterpret_cast<HLOCAL>(0x1234);
  // An opened list with no committed record closes as ResultBadData and hands out no block, the
  // same answer ListArchiveEntries gives an empty walk.
  EXPECT_EQ(list.Close(ResultOk, &block), ResultBadData);
  EXPECT_EQ(block, nullptr);
}

TEST(EntryCollector, FinderWritesIntoTheTargetAndStopsAtAWholeName) {
  ArchiveEntryInfo target{};
  EntryFinder finder(&target, "README.TXT", false);
  // The finder hands out the caller's own record, so each entry the lister fills lands straight in
  // the target.
  EXPECT_EQ(finder.Record(), &target);
  // The finder accepts any reservation, since it never holds more than one record.
  EXPECT_TRUE(finder.Reserve(1000));
  // The directory part counts: "DOCS" + "README.TXT" is not "README.TXT".
  std::strcpy(target.fileName, "README.TXT");
  std::strcpy(target.path, "DOCS");
  EXPECT_TRUE(finder.Commit());
  EXPECT_FALSE(finder.found());
  // Fields that fill their whole width are not read past.
  std::memset(target.path, 'P', sizeof target.path);
  std::memset(target.fileName, 'F', sizeof target.fileName);
  EXPECT_TRUE(finder.Commit());
  EXPECT_FALSE(finder.found());
  std::memset(target.path, 0, sizeof target.path);
  std::strcpy(target.fileName, "README.TXT");
  // Only a whole name with an empty path matches; Commit then answers false to end the walk, and
  // found() turns true with the match left in the target.
  EXPECT_FALSE(finder.Commit());
  EXPECT_TRUE(finder.found());

  // With no wanted name nothing can match, so every Commit lets the walk go on.
  EntryFinder nameless(&target, nullptr, false);
  EXPECT_TRUE(nameless.Commit());
  EXPECT_FALSE(nameless.found());
}

// A lister that fails at once with the code its input's first byte holds.
ResultCode FailingLister(const InputView& input, EntrySink*) {
  return static_cast<ResultCode>(input.data[0]);
}

TEST(EntryCollector, FindAnswersTheFailureThatEndedTheWalk) {
  // Not one of them may pass for the match that also ends a walk.
  for (ResultCode failure : {ResultCancelled, ResultBadData, ResultNoMemory, ResultReadError}) {
    SCOPED_TRACE(failure);
    // The code travels as the script's single byte, so each value tested must fit in a uint8_t.
    const uint8_t script[1] = {static_cast<uint8_t>(failure)};
    ArchiveEntryInfo record{};
    EXPECT_EQ(FindArchiveEntry(reinterpret_cast<LPCSTR>(script), 0, "E0", kMemory, &record,
                               FailingLister),
              failure);
  }
}

class BromvaleListing : public ::testing::Test {
 protected:
  // The test stops at once if the plug-in did not load or any of the three exports is missing.
  void SetUp() override {
    ASSERT_TRUE(plugin_.loaded()) << plugin_.file();
    isSupported_ = plugin_.Export<IsSupportedFn>("IsSupported");
    getArchiveInfo_ = plugin_.Export<GetArchiveInfoFn>("GetArchiveInfo");
    getFileInfo_ = plugin_.Export<GetFileInfoFn>("GetFileInfo");
    ASSERT_TRUE(isSupported_ && getArchiveInfo_ && getFileInfo_);
  }

  // Lists the pack and gives the records before the terminator, checking
  // the block's shape on the way.
  std::vector<ArchiveEntryInfo> List(LPCSTR source, intptr_t offsetOrSize, uint32_t flag) {
    const HostListing listing = ListThroughHost(getArchiveInfo_, source, offsetOrSize, flag);
    EXPECT_EQ(listing.result, ResultOk);
    if (listing.result != ResultOk) return {};
    // The block holds the entries, the zero terminator and one record more, so its size is always
    // two records above the count listed.
    EXPECT_EQ(listing.blockRecords, listing.records.size() + 2);
    EXPECT_TRUE(listing.endsInZeroRecord);
    return listing.records;
  }

  PluginLibrary plugin_{"Bromvale"};
  IsSupportedFn isSupported_ = nullptr;
  GetArchiveInfoFn getArchiveInfo_ = nullptr;
  GetFileInfoFn getFileInfo_ = nullptr;
  TempDir dir_;
};

// Packs store entries unpacked, so both sizes equal the data length, and no time stamp, checksum
// or path is filled in.
void ExpectRecord(const ArchiveEntryInfo& record, int layout, size_t index, const char* name,
                  uint32_t size) {
  SCOPED_TRACE(name);
  // The method names the layout, and its eighth byte must be the terminator.
  EXPECT_STREQ(record.method, layout == 1 ? "QUIRNE1" : "QUIRNE2");
  EXPECT_EQ(record.method[7], 0);
  EXPECT_EQ(record.position, PackPosition(layout, index));
  EXPECT_EQ(record.packedSize, size);
  EXPECT_EQ(record.unpackedSize, size);
  EXPECT_EQ(record.timeStamp, 0u);
  EXPECT_EQ(record.checksum, 0u);
  // The whole width of path is compared, so a stray byte after a terminator would fail too.
  EXPECT_EQ(std::string(record.path, sizeof record.path), std::string(sizeof record.path, '\0'));
  EXPECT_STREQ(record.fileName, name);
}

TEST_F(BromvaleListing, ListsBothLayoutsFromMemoryAndFromFiles) {
  // The names the listing answers for ThreeEntries, in pack order.
  const char* names[] = {"README.TXT", "MAKEFILE", "A B X.Y"};
  for (int layout : {1, 2}) {
    const std::vector<FixtureEntry> entries = ThreeEntries();
    const std::vector<uint8_t> pack = MakePack(layout, entries);
    // The pack 128 bytes into its file, and at the end of guarded memory.
    std::vector<uint8_t> file(128 + pack.size(), 'z');
    std::copy(pack.begin(), pack.end(), file.begin() + 128);
    const std::string path = dir_.Write("embedded" + std::to_string(layout) + ".bin", file);
    GuardedBuffer memory(pack);
    for (int source = 0; source < 3; ++source) {
      SCOPED_TRACE("layout " + std::to_string(layout) + " source " + std::to_string(source));
      // Sources are a file at offset 128, guarded memory given -5 as its size, and the file again
      // with unrelated flag bits set; every one must list the same three records.
      const std::vector<ArchiveEntryInfo> listed =
          source == 0 ? List(path.c_str(), 128, 0)
          : source == 1 ? List(reinterpret_cast<LPCSTR>(memory.data()), -5, kMemory)
                        // Bits outside the input kind change nothing.
                        : List(path.c_str(), 128, 0x10000 | FlagIgnoreCase | OutputFlag(OutputKindMemory));
      ASSERT_EQ(listed.size(), entries.size());
      for (size_t i = 0; i < listed.size(); ++i) {
        ExpectRecord(listed[i], layout, i, names[i], static_cast<uint32_t>(entries[i].data.size()));
      }
    }
  }
}

TEST_F(BromvaleListing, FailuresLeaveNoList) {
  const std::vector<uint8_t> pack1 = MakePack1(ThreeEntries());
  std::vector<uint8_t> truncated = pack1;
  // Cut to 70 bytes, still enough for recognition to read, so the pack is recognised but its
  // catalogue cannot be read whole.
  truncated.resize(70);
  StoreU16LE(truncated.data(), 40);
  const std::string packPath = dir_.Write("good.pak", pack1);
  const std::string emptyPath = dir_.Write("empty.pak", {});
  const std::string notPackPath = dir_.Write("text.pak", Bytes(std::string(100, 'x')));
  const std::string truncatedPath = dir_.Write("short.pak", truncated);
  std::vector<uint8_t> onlyClosing2 = MakePack2({});  // count 1: no entries
  onlyClosing2.resize(80);                             // all that recognition reads
  const std::string missing = dir_.File("missing.pak");
  const struct {
    const char* what;
    LPCSTR source;
    intptr_t offset;
    uint32_t flag;
    ResultCode result;
  } cases[] = {
      {"not a pack", notPackPath.c_str(), 0, 0, ResultBadData},
      {"catalogue past the end", truncatedPath.c_str(), 0, 0, ResultBadData},
      {"layout-2 count of 1", reinterpret_cast<LPCSTR>(onlyClosing2.data()), 0, kMemory,
       ResultBadData},
      {"offset past the end of the file", packPath.c_str(), 100000, 0, ResultBadData},
      {"missing file", missing.c_str(), 0, 0, ResultReadError},
      {"empty file", emptyPath.c_str(), 0, 0, ResultReadError},
      {"input kind 2", packPath.c_str(), 0, 2, ResultNotImplemented},
      {"input kind 7", packPath.c_str(), 0, 7, ResultNotImplemented},
  };
  for (const auto& c : cases) {
    // Every failing case must replace this value with null, so no block is left for the caller.
    HLOCAL list = reinterpret_cast<HLOCAL>(0x1234);
    EXPECT_EQ(getArchiveInfo_(c.source, c.offset, c.flag, &list), c.result) << c.what;
    EXPECT_EQ(list, nullptr) << c.what;
  }
  // With nowhere to put the list, the export answers ResultMemoryError.
  EXPECT_EQ(getArchiveInfo_(packPath.c_str(), 0, 0, nullptr), ResultMemoryError);
}

TEST_F(BromvaleListing, FindsTheFirstEntryOfAName) {
  std::vector<FixtureEntry> entries = ThreeEntries();
  // A second README.TXT at index 3 checks that lookup stops at the first entry of a name.
  entries.push_back({"README  TXT", Pattern(99, 9)});  // the same name again
  for (int layout : {1, 2}) {
    const std::vector<uint8_t> pack = MakePack(layout, entries);
    const std::string path = dir_.Write("find" + std::to_string(layout) + ".pak", pack);
    const struct {
      const char* wanted;
      uint32_t flag;
      ResultCode result;
      // On ResultNoMatch the walk ran through every entry, so the record holds the last one, index
      // 3.
      size_t index;  // of the entry left in the record
    } cases[] = {
        {"README.TXT", 0, ResultOk, 0},
        {"readme.txt", 0, ResultNoMatch, 3},
        {"readme.txt", FlagIgnoreCase, ResultOk, 0},
        {"README", FlagIgnoreCase, ResultNoMatch, 3},
        {"A B X.Y", 0, ResultOk, 2},
        {"makefile", FlagIgnoreCase, ResultOk, 1},
        {"", 0, ResultNoMatch, 3},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.wanted) + " layout " + std::to_string(layout));
      ArchiveEntryInfo info;
      // Filling with 0x55 makes any byte the export leaves unwritten stand out.
      std::memset(&info, 0x55, sizeof info);
      EXPECT_EQ(getFileInfo_(path.c_str(), 0, c.wanted, c.flag, &info), c.result);
      EXPECT_EQ(info.position, PackPosition(layout, c.index));
      EXPECT_EQ(info.packedSize, entries[c.index].data.size());
      // Only the name's own bytes are written; the rest was cleared first.
      EXPECT_EQ(info.fileName[sizeof info.fileName - 1], 0);
    }
  }
}

TEST_F(BromvaleListing, FindFailures) {
  const std::vector<uint8_t> pack = MakePack1(ThreeEntries());
  std::vector<uint8_t> onlyClosing2 = MakePack2({});
  onlyClosing2.resize(80);
  // Layout 2 without even the closing record: the locations end (at 4)
  // where they start.
  std::vector<uint8_t> noRecords2(80, 0);
  // A layout-2 marker and a first location whose data offset points at the location table itself,
  // so the location list is empty.
  StoreU16LE(noRecords2.data() + PackMarkerOffset2, PackLayout2Marker);
  StoreU32LE(noRecords2.data() + PackLocationOffset2(0) + PackDataOffsetInLocation2,
             static_cast<uint32_t>(PackLocationsOffset2));
  const std::string path = dir_.Write("f.pak", pack);
  const struct {
    const char* what;
    LPCSTR source;
    LPCSTR wanted;
    uint32_t flag;
    ResultCode result;
  } cases[] = {
      {"input kind 2", path.c_str(), "README.TXT", 2, ResultNotImplemented},
      {"not a pack", reinterpret_cast<LPCSTR>(onlyClosing2.data()) + 1, "README.TXT", kMemory,
       ResultBadData},
      {"no entries", reinterpret_cast<LPCSTR>(onlyClosing2.data()), "README.TXT", kMemory,
       ResultNoMatch},
      {"no records at all", reinterpret_cast<LPCSTR>(noRecords2.data()), "README.TXT", kMemory,
       ResultBadData},
      {"no name", path.c_str(), nullptr, 0, ResultNoMatch},
  };
  for (const auto& c : cases) {
    ArchiveEntryInfo info;
    std::memset(&info, 0x55, sizeof info);
    EXPECT_EQ(getFileInfo_(c.source, 0, c.wanted, c.flag, &info), c.result) << c.what;
    // Every failure and every unmatched name must leave the record all zero; only the null-name
    // case is not checked, since there is no name to clear it for.
    if (c.result != ResultNoMatch || c.wanted != nullptr) {
      const ArchiveEntryInfo zero{};
      EXPECT_EQ(std::memcmp(&info, &zero, kRecord), 0) << c.what << ": record cleared";
    }
  }
  // With no record to fill, the export answers ResultMemoryError before reading the pack.
  EXPECT_EQ(getFileInfo_(path.c_str(), 0, "README.TXT", 0, nullptr), ResultMemoryError);
}

TEST_F(BromvaleListing, IsSupportedLooksAtTheFirstBytesOnly) {
  const std::vector<uint8_t> pack1 = MakePack1(ThreeEntries());
  const std::vector<uint8_t> pack2 = MakePack2(ThreeEntries());
  GuardedBuffer memory1(pack1);
  GuardedBuffer memory2(pack2);
  // One byte short of what recognition reads, ending at the guard page, so reading further would
  // fault.
  GuardedBuffer short1(pack1.data(), PackProbeLength - 1);
  EXPECT_EQ(isSupported_(nullptr, reinterpret_cast<UINT_PTR>(memory1.data())), 1);
  // The name argument is not looked at: a .txt name still gives layout 2.
  EXPECT_EQ(isSupported_("x.txt", reinterpret_cast<UINT_PTR>(memory2.data())), 2);
  EXPECT_EQ(isSupported_("x.pak", reinterpret_cast<UINT_PTR>(short1.data())), 0);

  const struct {
    std::vector<uint8_t> bytes;
    int32_t layout;
  } files[] = {{pack1, 1}, {pack2, 2}, {{}, 0}, {std::vector<uint8_t>(pack1.begin(), pack1.begin() + 40), 0}};
  int n = 0;
  for (const auto& f : files) {
    const std::string path = dir_.Write("probe" + std::to_string(n++), f.bytes);
    // The second argument may also be an open file handle, which IsSupported reads through.
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(isSupported_(nullptr, reinterpret_cast<UINT_PTR>(handle)), f.layout) << path;
    CloseHandle(handle);
  }
}

}  // namespace
