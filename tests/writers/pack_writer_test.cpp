/*
 * Tests the pack writer by building packs in memory and reading them back through the kzxpak
 * reader, entry by entry. It also pins the exact bytes of small packs in both layouts and checks
 * each refusal by its error text and by the caller's buffer being left as it was. WritePack is
 * checked on disk: it replaces an existing output only on success and leaves no other file behind.
 * Sparse files stand in for sources of a gigabyte or more, so the size limits are tested without
 * writing that data.
 */
#include "writers/pack_writer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/pack_layout.h"
#include "kzxpak.h"
#include "support/temp_dir.h"

namespace {

// The empty second field is the source path, so the entry's bytes are the given data. Entries
// written as {name, path, {}} elsewhere in these tests are read from that file instead.
PackEntrySource Entry(const std::string& name, const std::string& data) {
  return {name, "", std::vector<uint8_t>(data.begin(), data.end())};
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Counts the directory's own items, without recursing; the file tests use it to show that no
// temporary file survives a write.
size_t FilesIn(const std::filesystem::path& dir) {
  size_t files = 0;
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    (void)item;
    ++files;
  }
  return files;
}

// EXPECT rather than ASSERT so the helper can return a value; on failure it returns whatever
// BuildPack left, and the caller's later comparisons fail as well.
std::vector<uint8_t> BuildOrFail(const std::vector<PackEntrySource>& entries, int layout) {
  std::vector<uint8_t> pack;
  std::string error;
  EXPECT_TRUE(BuildPack(entries, layout, &pack, &error)) << error;
  return pack;
}

struct Listed {
  std::string name;
  std::vector<uint8_t> data;
};

// What a reader makes of a pack: the listing, then each entry found again
// by its catalogue record, as extraction does, and read.
std::vector<Listed> ReadBack(const std::vector<uint8_t>& pack, int layout) {
  // The probe must answer with the layout the pack was built in, not just any layout.
  EXPECT_EQ(pak_probe(pack.data(), pack.size()), layout);
  const pak_source source{pack.data(), nullptr, nullptr, pack.size()};
  pak* opened = nullptr;
  const kzxpak_reason reason = pak_open(&source, &opened);
  // A pack of no entries is read back as no entries.
  if (reason == KZXPAK_PAK_NO_ENTRIES) return {};
  EXPECT_EQ(reason, KZXPAK_OK);
  std::vector<Listed> entries;
  for (uint32_t i = 0; i < pak_entry_count(opened); ++i) {
    pak_entry listed;
    pak_entry found;
    // Starts at UINT32_MAX so that a lookup that never sets the index fails the check below
    // instead of passing by chance.
    uint32_t index = UINT32_MAX;
    EXPECT_EQ(pak_entry_at(opened, i, &listed), KZXPAK_OK);
    // Finding the entry again by its record position must land on the same index, so no two
    // records may share a position.
    EXPECT_EQ(pak_find_position(opened, listed.record_position, &found, &index), KZXPAK_OK);
    EXPECT_EQ(index, i);
    std::vector<uint8_t> data(found.size);
    size_t got = 0;
    EXPECT_EQ(pak_read(opened, i, 0, data.data(), data.size(), &got), KZXPAK_OK);
    // A short read ends the walk, so the list comes back shorter and the caller's size assertion
    // fails rather than comparing truncated data.
    if (got != data.size()) break;
    entries.push_back({found.name, data});
  }
  pak_close(opened);
  return entries;
}

TEST(PackWriter, EntriesListAndExtractBack) {
  const struct {
    const char* name;
    std::vector<PackEntrySource> entries;
    int layout;
  } cases[] = {
      {"layout 1, three entries", {Entry("A.TXT", "hi"), Entry("b", "x"), Entry("C.D", "abc")}, 1},
      {"layout 1, names of every shape",
       {Entry("ABCDEFGH.XYZ", "1"), Entry("a b.c d", "22"), Entry("A.B.C", "333"),
        Entry("#_09azAZ", ""), Entry("..X", "5"), Entry("last", "")},
       1},
      {"layout 2, one entry", {Entry("X.Y", "abc")}, 2},
      {"layout 2, empty entries first",
       {Entry("EMPTY", ""), Entry("E 2", ""), Entry("DATA.BIN", "xyz")},
       2},
      {"layout 2, no entries", {}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> pack = BuildOrFail(c.entries, c.layout);
    // Recognition reads 66 bytes before it looks at anything.
    EXPECT_GE(pack.size(), static_cast<size_t>(PackProbeLength));
    const std::vector<Listed> listed = ReadBack(pack, c.layout);
    // ASSERT ends the whole test, since indexing listed[i] by the expected count would run past a
    // shorter list.
    ASSERT_EQ(listed.size(), c.entries.size());
    for (size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(listed[i].name, c.entries[i].name);
      EXPECT_EQ(listed[i].data, c.entries[i].data);
    }
  }
}

TEST(PackWriter, LayoutOneBytes) {
  // Four records for three entries, since the count includes the closing record. Names are a
  // space-padded eight-character base and three-character extension with case kept, then a zero.
  // The data starts at 2 + 16 * 4 = 66 (0x42); "hi" ends at 0x44, "x" at 0x45 and "abc" at 0x48,
  // the closing record's position. At 72 bytes the pack needs no padding.
  const std::vector<uint8_t> expected = {
      0x04, 0x00,                                                  // four records
      'A', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 'T', 'X', 'T', 0,    // "A.TXT"
      0x42, 0x00, 0x00, 0x00,                                      // data at 2 + 16 * 4
      'b', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0,    // "b"
      0x44, 0x00, 0x00, 0x00,                                      //
      'C', 'o', 'd', 'e', ' ', ' ', ' ', ' ', 'd', ' ', ' ', 0,    // "Code.d"
      0x45, 0x00, 0x00, 0x00,                                      //
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0,    // closing record
      0x48, 0x00, 0x00, 0x00,                                      // the end of the data
      'h', 'i', 'x', 'a', 'b', 'c'};
  EXPECT_EQ(BuildOrFail({Entry("A.TXT", "hi"), Entry("b", "x"), Entry("Code.d", "abc")}, 1),
            expected);
}

TEST(PackWriter, LayoutTwoBytes) {
  // The 4-byte header and two 24-byte records put the data at 52 (0x34), and three bytes end it at
  // 55 (0x37). Those 55 bytes are shorter than the probe length, so zeros follow.
  std::vector<uint8_t> expected = {
      0x00, 0x40, 0x02, 0x00,                                      // marker, two records
      0, 0, 0, 0, 0x34, 0x00, 0x00, 0x00,                          // data at 24 * 2 + 4
      0, 0, 0, 0, 0x37, 0x00, 0x00, 0x00,                          // the end of the data
      'X', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 'Y', ' ', ' ', 0,    // "X.Y"
      0x03, 0x00, 0x00, 0x00,                                      // 3 bytes
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0,    // closing record
      0x00, 0x00, 0x00, 0x00,                                      //
      'a', 'b', 'c'};
  expected.resize(PackProbeLength, 0);  // padded to what recognition reads
  EXPECT_EQ(BuildOrFail({Entry("X.Y", "abc")}, 2), expected);
}

struct Refusal {
  const char* name;
  std::vector<PackEntrySource> entries;
  int layout;
  const char* says;
};

// The buffer is seeded with {7} so each case shows that a refusal neither clears nor fills the
// caller's vector; the error text is matched by substring.
void ExpectRefused(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> pack = {7};
    std::string error;
    EXPECT_FALSE(BuildPack(c.entries, c.layout, &pack, &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(pack, std::vector<uint8_t>{7});
  }
}

// withFirst puts the bad entry first so messages call it "entry 1", and three good entries follow
// it. In the case-only duplicate, "b" is entry 1 and "B" becomes entry 3 after A.
TEST(PackWriter, RefusesWhatAPackCannotHold) {
  const std::vector<PackEntrySource> three = {Entry("A", "1"), Entry("B", "2"), Entry("C", "3")};
  auto withFirst = [&](const PackEntrySource& first) {
    std::vector<PackEntrySource> entries = three;
    entries.insert(entries.begin(), first);
    return entries;
  };
  ExpectRefused({
      {"a character outside the set", withFirst(Entry("A-B.TXT", "x")), 2,
       "entry 1 (\"A-B.TXT\"): '-' cannot stand in a pack name"},
      {"a control byte", withFirst(Entry(std::string("A\x01"), "x")), 2, "the byte 0x01"},
      {"a byte above 0x7F", withFirst(Entry(std::string("A\xE9"), "x")), 1, "the byte 0xE9"},
      {"base of nine", withFirst(Entry("ABCDEFGHI.TXT", "x")), 2,
       "\"ABCDEFGHI\" has 9 characters before the extension"},
      {"extension of four", withFirst(Entry("A.TEXT", "x")), 2,
       "the extension \"TEXT\" has 4 characters"},
      {"no name", withFirst(Entry("", "x")), 2, "entry 1 (\"\") has no name"},
      {"nothing before the dot", withFirst(Entry(".TXT", "x")), 2, "nothing before its last dot"},
      {"a dot at the end", withFirst(Entry("README.", "x")), 2, "ends with a dot"},
      {"a space before the dot", withFirst(Entry("AB .TXT", "x")), 2, "space"},
      {"a space at the end", withFirst(Entry("AB.TX ", "x")), 2, "space"},
      {"the same name in other case", withFirst(Entry("b", "x")), 2,
       "entry 1 (\"b\") and entry 3 (\"B\") have the same name; names are compared without "
       "regard to case"},
      {"layout 1 with two entries", {Entry("A", "1"), Entry("B", "2")}, 1, "use layout 2"},
      {"layout 1 with an empty second entry",
       {Entry("A", "1"), Entry("B", ""), Entry("C", "3")}, 1,
       "entry 2 (\"B\") is empty: a layout-1 pack is recognised only when"},
      {"no layout 3", three, 3, "no pack layout 3"},
      {"a source file that is not there",
       withFirst({"GONE.BIN", "/nonexistent/tessel/gone.bin", {}}), 2,
       "entry 1 (\"GONE.BIN\"): /nonexistent/tessel/gone.bin: cannot open: "},
  });
}

// Names N0 to N65533 are distinct and at most six characters, so every one fits the
// eight-character base.
std::vector<PackEntrySource> Numbered(size_t count) {
  std::vector<PackEntrySource> entries(count);
  for (size_t i = 0; i < count; ++i) entries[i] = Entry("N" + std::to_string(i), "d");
  return entries;
}

// 65534 entries build and open in both layouts; adding one more must be refused, with 65535 named
// in the message.
TEST(PackWriter, CatalogueHoldsAtMost65534Entries) {
  for (int layout : {1, 2}) {
    SCOPED_TRACE(layout);
    std::vector<PackEntrySource> entries = Numbered(65534);
    const std::vector<uint8_t> pack = BuildOrFail(entries, layout);
    const pak_source source{pack.data(), nullptr, nullptr, pack.size()};
    pak* opened = nullptr;
    ASSERT_EQ(pak_open(&source, &opened), KZXPAK_OK);
    EXPECT_EQ(pak_entry_count(opened), 65534u);
    pak_close(opened);
    entries.push_back(Entry("ONEMORE", "d"));
    std::vector<uint8_t> refused;
    std::string error;
    EXPECT_FALSE(BuildPack(entries, layout, &refused, &error));
    EXPECT_NE(error.find("65535 entries are too many"), std::string::npos) << error;
  }
}

TEST(PackWriter, WritesThroughATemporaryFileAndStreamsSources) {
  TempDir dir;
  // Larger than one copy block, and not a whole number of them.
  std::vector<uint8_t> big(3 * 1024 * 1024 + 17);
  // Bytes vary with position and drift every 977 bytes, so a copy block written at the wrong
  // offset changes the result.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31 + i / 977);
  const std::string bigPath = dir.Write("big.bin", big);
  const std::vector<PackEntrySource> entries = {
      Entry("FIRST", "one"), {"BIG.BIN", bigPath, {}}, Entry("LAST.TXT", "three")};
  const std::string out = dir.File("out.pak");
  // An existing output is planted so the test shows that a successful write replaces it.
  dir.Write("out.pak", Bytes("an older pack"));

  std::string error;
  ASSERT_TRUE(WritePack(out, entries, 1, &error)) << error;
  const std::vector<uint8_t> written = ReadFileBytes(out);
  // Streaming from files must give exactly the bytes of the in-memory build.
  EXPECT_TRUE(written == BuildOrFail(entries, 1));
  const std::vector<Listed> listed = ReadBack(written, 1);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_TRUE(listed[1].data == big);
  // Nothing but the sources and the pack is left in the directory.
  EXPECT_EQ(FilesIn(dir.path()), 2u);
}

TEST(PackWriter, FailureLeavesTheOutputAsItWas) {
  TempDir dir;
  const std::string out = dir.File("out.pak");
  dir.Write("out.pak", Bytes("an older pack"));
  const struct {
    const char* name;
    std::vector<PackEntrySource> entries;
  } cases[] = {
      {"refused name", {Entry("A", "1"), Entry("B", "2"), Entry("C!", "3")}},
      {"missing source", {Entry("A", "1"), Entry("B", "2"), {"C", dir.File("none"), {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(WritePack(out, c.entries, 1, &error));
    EXPECT_NE(error.find("entry 3"), std::string::npos) << error;
    EXPECT_EQ(ReadFileBytes(out), Bytes("an older pack"));
    // Only out.pak remains, so the failed write left no temporary file.
    EXPECT_EQ(FilesIn(dir.path()), 1u);
  }
  std::string error;
  // A parent directory that does not exist fails at creation, before any entry is looked at.
  EXPECT_FALSE(WritePack(dir.File("no/such/dir/out.pak"), Numbered(3), 1, &error));
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

// Sizes come from the file system before a byte is copied, so what readers
// cannot take is refused at once, without reading it: an entry or a pack of
// 2 GiB or more, in either layout.
TEST(PackWriter, RefusesWhatReadersCannotAddress) {
  TempDir dir;
  // Grows an empty file to size without writing data; on failure it returns an empty string, which
  // skips the test below.
  auto sparse = [&](const std::string& name, uint64_t size) {
    const std::string path = dir.File(name);
    dir.Write(name, {});
    std::error_code failure;
    std::filesystem::resize_file(path, size, failure);
    return failure ? std::string() : path;
  };
  const std::string huge = sparse("huge.bin", uint64_t{1} << 31);
  const std::string half = sparse("half.bin", uint64_t{1} << 30);
  // Ends exactly at 2^31 behind a layout-1 catalogue of four records and two
  // one-byte entries.
  const std::string edge = sparse("edge.bin", (uint64_t{1} << 31) - 68);
  if (huge.empty() || half.empty() || edge.empty()) GTEST_SKIP() << "no sparse files here";
  // For the layout-2 case, two files of 2^30 make 2^31. Adding the 4-byte header and three 24-byte
  // records (two plus the closing one) gives 2147483648 + 76 = 2147483724.
  ExpectRefused({
      {"an entry of 2^31 bytes", {{"HUGE", huge, {}}}, 2,
       "entry 1 (\"HUGE\") holds 2147483648 bytes; a pack entry holds at most 2147483647"},
      {"layout 1 ends at 2^31", {Entry("A", "1"), Entry("B", "2"), {"EDGE", edge, {}}}, 1,
       "entry 3 (\"EDGE\") would end at byte 2147483648, past the 2147483647 bytes that a "
       "pack can hold"},
      {"layout 2 ends past 2^31", {{"HALF1", half, {}}, {"HALF2", half, {}}}, 2,
       "entry 2 (\"HALF2\") would end at byte 2147483724, past the 2147483647"},
  });

  const std::string out = dir.File("out.pak");
  std::string error;
  EXPECT_FALSE(WritePack(out, {{"HUGE", huge, {}}}, 2, &error));
  // rfind at 0 tests a prefix: WritePack puts the output path in front of the builder's message.
  EXPECT_EQ(error.rfind(out + ": entry 1 (\"HUGE\") holds 2147483648 bytes", 0), 0u) << error;
  // Three files means huge, half and edge only, so no output and no temporary file was created.
  EXPECT_EQ(FilesIn(dir.path()), 3u) << "only the sources";
}

}  // namespace
