// GetFile as the host sees it, through the loaded plug-in, and the parts of
// the extraction frame that no well-formed pack reaches.
#include "archive/extraction.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "archive/extraction_fixture.h"
#include "archive/host_listing.h"
#include "archive/pack_fixture.h"
#include "host/plugin_api.h"
#include "support/guarded_buffer.h"
#include "support/plugin_library.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFileInput = HostFlag(InputKindFile);
constexpr uint32_t kMemoryInput = HostFlag(InputKindMemory);
constexpr uint32_t kToDirectory = OutputFlag(OutputKindDirectory);
constexpr uint32_t kToMemory = OutputFlag(OutputKindMemory);

std::vector<uint8_t> BlockBytes(HLOCAL block) {
  const size_t size = LocalSize(block);
  if (size == 0) return {};
  const auto* bytes = static_cast<const uint8_t*>(LocalLock(block));
  std::vector<uint8_t> copy(bytes, bytes + size);
  LocalUnlock(block);
  return copy;
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const fs::path& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path.string());
  return std::string(bytes.begin(), bytes.end());
}

class BromvaleExtraction : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin_.loaded()) << plugin_.file();
    getFile_ = plugin_.Export<GetFileFn>("GetFile");
    ASSERT_NE(getFile_, nullptr);
  }

  // A pack file of the given entries, at the start of its file.
  std::string PackFile(int layout, const std::vector<FixtureEntry>& entries,
                       const std::string& name = "pack.pak") {
    return temp_.Write(name, MakePack(layout, entries));
  }

  ResultCode Extract(LPCSTR source, intptr_t offsetOrSize, void* destination, uint32_t flag,
                     ProgressLog* log) {
    return getFile_(source, offsetOrSize, static_cast<LPSTR>(destination), flag,
                    log != nullptr ? ProgressLog::Record : nullptr, reinterpret_cast<intptr_t>(log));
  }

  PluginLibrary plugin_{"Bromvale"};
  GetFileFn getFile_ = nullptr;
  TempDir temp_;
};

// Every path of a whole copy: both inputs, both outputs, sizes around the
// progress step, with and without a callback.
TEST_F(BromvaleExtraction, CopiesEveryEntryWithItsProgressCalls) {
  const std::vector<FixtureEntry> entries = {{"STEPS   BIN", Pattern(2 * 1024 + 452, 1)},
                                             {"EXACT   BIN", Pattern(2048, 2)},
                                             {"SMALL   BIN", Pattern(1000, 3)},
                                             {"EMPTY   BIN", {}},
                                             {"ONE     BIN", Pattern(1, 4)}};
  const char* names[] = {"STEPS.BIN", "EXACT.BIN", "SMALL.BIN", "EMPTY.BIN", "ONE.BIN"};
  for (int layout : {1, 2}) {
    const std::vector<uint8_t> pack = MakePack(layout, entries);
    const std::string packPath = temp_.Write("p" + std::to_string(layout) + ".pak", pack);
    GuardedBuffer memory(pack);
    for (size_t i = 0; i < entries.size(); ++i) {
      const uint32_t position = PackPosition(layout, i);
      const int32_t size = static_cast<int32_t>(entries[i].data.size());
      for (uint32_t input : {kFileInput, kMemoryInput}) {
        const LPCSTR source = input == kFileInput
                                  ? packPath.c_str()
                                  : reinterpret_cast<LPCSTR>(memory.data() + position);
        const intptr_t offsetOrSize =
            input == kFileInput ? position : static_cast<intptr_t>(pack.size() - position);
        for (bool withProgress : {true, false}) {
          SCOPED_TRACE(std::string(names[i]) + " layout " + std::to_string(layout) + " input " +
                       std::to_string(input) + (withProgress ? " with progress" : ""));
          ProgressLog log;
          ProgressLog* logged = withProgress ? &log : nullptr;

          HLOCAL block = nullptr;
          ASSERT_EQ(Extract(source, offsetOrSize, &block, input | kToMemory, logged), ResultOk);
          ASSERT_NE(block, nullptr);
          EXPECT_EQ(LocalSize(block), static_cast<size_t>(size));
          EXPECT_EQ(BlockBytes(block), entries[i].data);
          LocalFree(block);
          if (withProgress) {
            EXPECT_EQ(log.calls, CopyCalls(size));
          }

          log.calls.clear();
          const fs::path out = temp_.path() / ("out" + std::to_string(input));
          ASSERT_EQ(Extract(source, offsetOrSize, const_cast<char*>(ServicePath(out).c_str()),
                            input | kToDirectory, logged),
                    ResultOk);
          EXPECT_EQ(ReadFileBytes((out / names[i]).string()), entries[i].data);
          if (withProgress) {
            EXPECT_EQ(log.calls, CopyCalls(size));
          }
        }
      }
    }
  }
}

// From a pack file, an entry's bytes are read in the view that the locator
// mapped around its record where they lie wholly in it, and through views of
// their own otherwise: entries inside that view, across its end and beyond
// it all extract whole, with the same progress calls.
TEST_F(BromvaleExtraction, EntriesInsideAcrossAndBeyondTheLocatorsView) {
  // The view reaches PackCatalogueMaxLength bytes past the record. The entry
  // across its end runs on for pages, so that a read past the view leaves
  // what is mapped rather than reading on in the view's last page.
  const size_t catalogue = PackCatalogueLength1(6);
  const size_t viewEnd2 = PackPosition(1, 2) + PackCatalogueMaxLength;
  const size_t firstSize = 1000;
  const size_t fillerSize = viewEnd2 - 100 - catalogue - firstSize;
  const std::vector<FixtureEntry> entries = {{"NEAR    BIN", Pattern(firstSize, 1)},
                                             {"FILLER  BIN", Pattern(fillerSize, 2)},
                                             {"ACROSS  BIN", Pattern(3 * 4096, 3)},
                                             {"BEYOND  BIN", Pattern(500, 4)},
                                             {"LAST    BIN", Pattern(10, 5)}};
  const std::vector<uint8_t> pack = MakePack1(entries);
  ASSERT_EQ(LoadU32LE(pack.data() + DataOffsetField1(2)), viewEnd2 - 100);
  ASSERT_GT(LoadU32LE(pack.data() + DataOffsetField1(3)), PackPosition(1, 3) + PackCatalogueMaxLength);
  const std::string packPath = temp_.Write("view.pak", pack);
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].nameField);
    ProgressLog log;
    HLOCAL block = nullptr;
    ASSERT_EQ(Extract(packPath.c_str(), PackPosition(1, i), &block, kFileInput | kToMemory, &log),
              ResultOk);
    EXPECT_EQ(BlockBytes(block), entries[i].data);
    LocalFree(block);
    EXPECT_EQ(log.calls, CopyCalls(static_cast<int32_t>(entries[i].data.size())));
  }
}

// Whatever the listing shows extracts to the entry's data, from the file and
// from the host's copy, though its name or its offsets are unlike those of a
// well-made pack.
TEST_F(BromvaleExtraction, EveryListedEntryExtracts) {
  const GetArchiveInfoFn getArchiveInfo = plugin_.Export<GetArchiveInfoFn>("GetArchiveInfo");
  ASSERT_NE(getArchiveInfo, nullptr);
  for (const ListedOddPack& odd : ListedOddPacks()) {
    SCOPED_TRACE(odd.what);
    const std::string packPath = temp_.Write(odd.fileName, odd.pack);
    const HostListing listed = ListThroughHost(getArchiveInfo, packPath.c_str(), 0, kFileInput);
    ASSERT_EQ(listed.result, ResultOk);
    ASSERT_EQ(listed.records.size(), odd.entries.size());
    // The host's copy ends where its memory does, before and after: a walk
    // back to the catalogue that assumes the wrong layout leaves the pack at
    // its start and goes on as far as the platform finds memory readable,
    // which would otherwise be whatever the test's heap holds there.
    GuardedBuffer memory(odd.pack.data(), odd.pack.size(), 1, true);
    for (size_t i = 0; i < listed.records.size(); ++i) {
      const uint32_t position = listed.records[i].position;
      ASSERT_EQ(listed.records[i].unpackedSize, odd.entries[i].data.size());
      for (uint32_t input : {kFileInput, kMemoryInput}) {
        SCOPED_TRACE("entry " + std::to_string(i) + " input " + std::to_string(input));
        const LPCSTR source = input == kFileInput
                                  ? packPath.c_str()
                                  : reinterpret_cast<LPCSTR>(memory.data() + position);
        const intptr_t offsetOrSize =
            input == kFileInput ? position : static_cast<intptr_t>(odd.pack.size() - position);
        HLOCAL block = nullptr;
        ASSERT_EQ(Extract(source, offsetOrSize, &block, input | kToMemory, nullptr), ResultOk);
        EXPECT_EQ(BlockBytes(block), odd.entries[i].data);
        LocalFree(block);
      }
    }
  }
}

// A pack file larger than any pack can be (its entries' offsets and sizes are
// signed 32-bit numbers) is refused, listed or extracted, with the reason;
// a file of exactly the largest size is read. The files are sparse: only the
// catalogue is written.
TEST_F(BromvaleExtraction, RefusesPackFilesLargerThanAPackCanBe) {
  const GetArchiveInfoFn getArchiveInfo = plugin_.Export<GetArchiveInfoFn>("GetArchiveInfo");
  ASSERT_NE(getArchiveInfo, nullptr);
  const std::vector<FixtureEntry> entries = ThreeEntries();
  const struct {
    uint64_t size;
    ResultCode result;
  } cases[] = {{PackLargestSize, ResultOk},
               {PackLargestSize + 1, ResultReadError},
               {uint64_t{5} << 30, ResultReadError}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string packPath = PackFile(1, entries, "large.pak");
    fs::resize_file(FilesystemPath(packPath), c.size);
    SetLastError(ERROR_SUCCESS);
    const HostListing listed = ListThroughHost(getArchiveInfo, packPath.c_str(), 0, kFileInput);
    EXPECT_EQ(listed.result, c.result);
    // A success may leave any last error; a refusal leaves its reason.
    const DWORD reason = ERROR_FILE_TOO_LARGE;
    if (c.result != ResultOk) {
      EXPECT_EQ(GetLastError(), reason);
    }
    HLOCAL block = nullptr;
    EXPECT_EQ(Extract(packPath.c_str(), PackPosition(1, 0), &block, kToMemory, nullptr), c.result);
    if (c.result != ResultOk) {
      EXPECT_EQ(GetLastError(), reason);
    }
    LocalFree(block);
  }
}

TEST_F(BromvaleExtraction, ReplacesAnExistingFileWholly) {
  const std::string packPath = PackFile(1, ThreeEntries());
  const fs::path out = temp_.path() / "out";
  fs::create_directory(out);
  WriteText(out / "README.TXT", std::string(5000, 'o'));
  // With and without a trailing backslash: the same file.
  for (const std::string& destination : {ServicePath(out), ServicePath(out) + "\\"}) {
    ASSERT_EQ(Extract(packPath.c_str(), PackPosition(1, 0), const_cast<char*>(destination.c_str()),
                      kToDirectory, nullptr),
              ResultOk);
    EXPECT_EQ(ReadFileBytes((out / "README.TXT").string()), ThreeEntries()[0].data);
    EXPECT_EQ(Listing(out), std::vector<std::string>{"README.TXT"});
  }
}

// The current directory moved into a folder while it lives, so that relative
// destinations land there.
class CurrentDirectoryIn {
 public:
  explicit CurrentDirectoryIn(const fs::path& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~CurrentDirectoryIn() { fs::current_path(previous_); }
  CurrentDirectoryIn(const CurrentDirectoryIn&) = delete;
  CurrentDirectoryIn& operator=(const CurrentDirectoryIn&) = delete;

 private:
  fs::path previous_;
};

// Destinations as hosts write them: absolute or relative, with either
// separator, with or without a trailing one; the folder there already,
// missing, or missing with folders above it missing too.
TEST_F(BromvaleExtraction, ExtractsIntoFoldersOfEveryForm) {
  const std::vector<FixtureEntry> entries = ThreeEntries();
  const std::string packPath = PackFile(1, entries);
  const CurrentDirectoryIn inTemp(temp_.path());
  fs::create_directory(temp_.path() / "present");
  const struct {
    bool exists;         // the folder is there before the call
    const char* levels;  // missing folders below it, '|' for the separator
  } shapes[] = {{true, ""}, {false, ""}, {false, "|one|two"}};
  int serial = 0;
  for (const bool absolute : {true, false}) {
    for (const char separator : {'\\', '/'}) {
      for (const auto& shape : shapes) {
        // A fresh name for each folder that is made, so that each case
        // starts from nothing.
        std::string relative = shape.exists ? "present" : "case" + std::to_string(serial++);
        for (const char* c = shape.levels; *c != '\0'; ++c) relative += *c == '|' ? separator : *c;
        for (const bool trailing : {false, true}) {
          std::string destination = absolute ? ServicePath(temp_.path()) + separator : "";
          destination += relative + (trailing ? std::string(1, separator) : "");
          SCOPED_TRACE(destination);
          ASSERT_EQ(Extract(packPath.c_str(), PackPosition(1, 0), &destination[0], kToDirectory,
                            nullptr),
                    ResultOk);
          const fs::path folder = temp_.path() / FilesystemPath(relative);
          EXPECT_EQ(ReadFileBytes((folder / "README.TXT").string()), entries[0].data);
          EXPECT_EQ(Listing(folder), std::vector<std::string>{"README.TXT"});
        }
      }
    }
  }
}

// While the copy runs, the entry's bytes go into a temporary file of ours
// beside the (already created) target; at the end it takes the target's name.
TEST_F(BromvaleExtraction, WritesThroughATemporaryFileBesideTheTarget) {
  const std::string packPath = PackFile(1, ThreeEntries());
  const fs::path out = temp_.path() / "out";
  std::vector<std::string> duringCopy;
  ProgressLog log;
  log.actionAt = 1;  // after the first 1024-byte step of MAKEFILE
  log.action = [&] { duringCopy = Listing(out); };
  ASSERT_EQ(Extract(packPath.c_str(), PackPosition(1, 1),
                    const_cast<char*>(ServicePath(out).c_str()), kToDirectory, &log),
            ResultOk);
  ASSERT_EQ(duringCopy.size(), 2u);
  // BRV, five random hex digits, .TMP.
  EXPECT_TRUE(std::regex_match(duringCopy[0],
                               std::regex("BRV[0-9A-F]{5}\\.TMP")))
      << duringCopy[0];
  EXPECT_EQ(duringCopy[1], "MAKEFILE");
  EXPECT_EQ(Listing(out), std::vector<std::string>{"MAKEFILE"});
}

TEST_F(BromvaleExtraction, RefusesWhatCannotBeWrittenAndChangesNothing) {
  const std::string packPath = PackFile(1, ThreeEntries());
  const fs::path out = temp_.path() / "out";
  fs::create_directory(out);
  WriteText(out / "README.TXT", "keep me");
  fs::permissions(out / "README.TXT", fs::perms::owner_read | fs::perms::group_read |
                                          fs::perms::others_read);
  fs::create_directory(out / "MAKEFILE");  // a directory of the entry's name
  const std::string destination = ServicePath(out);
  for (size_t entry : {0, 1}) {
    ProgressLog log;
    EXPECT_EQ(Extract(packPath.c_str(), PackPosition(1, entry),
                      const_cast<char*>(destination.c_str()), kToDirectory, &log),
              ResultWriteError)
        << entry;
    EXPECT_EQ(log.calls, (Calls{{0, 1}, {1, 1}}));
  }
  EXPECT_EQ(ReadText(out / "README.TXT"), "keep me");
  EXPECT_EQ(Listing(out), (std::vector<std::string>{"MAKEFILE", "README.TXT"}));
}

#ifndef _WIN32
// What stands at the entry's name and is not a regular file is neither
// followed, written into nor replaced: a link to a file elsewhere, a FIFO
// that nobody reads (which must not make the call wait either).
TEST_F(BromvaleExtraction, RefusesATargetThatIsALinkOrAFifo) {
  const std::string packPath = PackFile(1, ThreeEntries());
  const fs::path out = temp_.path() / "out";
  fs::create_directory(out);
  const fs::path victim = temp_.path() / "victim";
  WriteText(victim, "victim");
  fs::create_symlink(victim, out / "README.TXT");
  ASSERT_EQ(mkfifo((out / "MAKEFILE").c_str(), 0600), 0);
  const std::string destination = ServicePath(out);
  for (size_t entry : {0, 1}) {
    EXPECT_EQ(Extract(packPath.c_str(), PackPosition(1, entry),
                      const_cast<char*>(destination.c_str()), kToDirectory, nullptr),
              ResultWriteError)
        << entry;
  }
  EXPECT_EQ(ReadText(victim), "victim");
  EXPECT_TRUE(fs::is_symlink(out / "README.TXT"));
  EXPECT_TRUE(fs::is_fifo(out / "MAKEFILE"));
  EXPECT_EQ(Listing(out), (std::vector<std::string>{"MAKEFILE", "README.TXT"}));
}
#endif

TEST_F(BromvaleExtraction, CancellingLeavesNoTraceAndTheOldFile) {
  const std::vector<FixtureEntry> entries = ThreeEntries();  // entry 1 has two whole steps
  const std::string packPath = PackFile(2, entries);
  const fs::path out = temp_.path() / "out";
  fs::create_directory(out);
  WriteText(out / "README.TXT", "old");
  const std::string destination = ServicePath(out);

  // Cancelled at the start: nothing opened or created, no closing call.
  {
    const fs::path fresh = temp_.path() / "fresh";
    HLOCAL block = reinterpret_cast<HLOCAL>(0x1234);
    std::string freshPath = ServicePath(fresh);
    void* destinations[] = {&block, &freshPath[0]};
    for (uint32_t output : {kToMemory, kToDirectory}) {
      ProgressLog log;
      log.stopAt = 0;
      EXPECT_EQ(Extract(packPath.c_str(), PackPosition(2, 1), destinations[output == kToDirectory],
                        output, &log),
                ResultCancelled);
      EXPECT_EQ(log.calls, (Calls{{0, 1}}));
    }
    EXPECT_EQ(block, reinterpret_cast<HLOCAL>(0x1234));
    EXPECT_FALSE(fs::exists(fresh));
  }
  // Cancelled after the second step.
  const int32_t size = static_cast<int32_t>(entries[1].data.size());
  const Calls cancelled{{0, 1}, {1024, size}, {2048, size}, {1, 1}};
  {
    ProgressLog log;
    log.stopAt = 2;
    HLOCAL block = reinterpret_cast<HLOCAL>(0x1234);
    EXPECT_EQ(Extract(packPath.c_str(), PackPosition(2, 1), &block, kToMemory, &log),
              ResultCancelled);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(log.calls, cancelled);
  }
  // In a directory, whether or not a file of the entry's name existed: no
  // temporary file, the old file as it was, and no empty file where there
  // was none.
  for (bool existed : {false, true}) {
    if (existed) WriteText(out / "MAKEFILE", "old makefile");
    ProgressLog log;
    log.stopAt = 2;
    EXPECT_EQ(Extract(packPath.c_str(), PackPosition(2, 1), const_cast<char*>(destination.c_str()),
                      kToDirectory, &log),
              ResultCancelled);
    EXPECT_EQ(log.calls, cancelled);
    EXPECT_EQ(Listing(out), existed ? (std::vector<std::string>{"MAKEFILE", "README.TXT"})
                                    : std::vector<std::string>{"README.TXT"});
    if (existed) {
            EXPECT_EQ(ReadText(out / "MAKEFILE"), "old makefile");
          }
  }
  EXPECT_EQ(ReadText(out / "README.TXT"), "old");
}

TEST_F(BromvaleExtraction, ASecondExtractionOfTheSameNameFailsWhileTheFirstWrites) {
  const std::vector<FixtureEntry> entries = ThreeEntries();
  const std::string packPath = PackFile(1, entries);
  const std::string destination = ServicePath(temp_.path() / "out");
  ResultCode second = ResultOk;
  ProgressLog first;
  first.actionAt = 1;  // during the copy of the first
  first.action = [&] {
    second = Extract(packPath.c_str(), PackPosition(1, 1), const_cast<char*>(destination.c_str()),
                     kToDirectory, nullptr);
  };
  EXPECT_EQ(Extract(packPath.c_str(), PackPosition(1, 1), const_cast<char*>(destination.c_str()),
                    kToDirectory, &first),
            ResultOk);
  EXPECT_EQ(second, ResultWriteError);
  EXPECT_EQ(ReadFileBytes((temp_.path() / "out" / "MAKEFILE").string()), entries[1].data);
  EXPECT_EQ(Listing(temp_.path() / "out"), std::vector<std::string>{"MAKEFILE"});
}

TEST_F(BromvaleExtraction, RefusesNamesThatLeaveTheDestination) {
  // Layout-2 names pass no name test.
  const char* fields[] = {"..\\..\\EVIL", "C:EVIL     ", "..         ", ".          ",
                          "           ", "A/B        ", "TAB\tX      ", "CON        ",
                          "NUL     TXT", "STAR*   TXT", "WHAT?      "};
  std::vector<FixtureEntry> entries;
  for (const char* field : fields) entries.push_back({field, Pattern(10, 1)});
  const std::string packPath = PackFile(2, entries);
  const fs::path out = temp_.path() / "deep" / "out";
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(fields[i]);
    ProgressLog log;
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(Extract(packPath.c_str(), PackPosition(2, i),
                      const_cast<char*>(ServicePath(out).c_str()), kToDirectory, &log),
              ResultWriteError);
    // The host can tell this refusal from a folder it cannot write.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    EXPECT_EQ(log.calls, (Calls{{0, 1}, {1, 1}}));
    // Refused before anything was created, the destination included.
    EXPECT_EQ(Listing(temp_.path()), std::vector<std::string>{"pack.pak"});
    // To memory the name does not matter.
    HLOCAL block = nullptr;
    EXPECT_EQ(Extract(packPath.c_str(), PackPosition(2, i), &block, kToMemory, nullptr), ResultOk);
    LocalFree(block);
  }
}

TEST_F(BromvaleExtraction, ResultsAndProgressCallsOfEachFailure) {
  std::vector<FixtureEntry> entries = ThreeEntries();
  entries.push_back({"ABCDEFGHIJK", Pattern(5, 5)});  // the longest display name
  const std::vector<uint8_t> pack = MakePack(1, entries);
  const std::string packPath = temp_.Write("pack.pak", pack);
  std::vector<uint8_t> pastEnd = pack;  // the last entry's data runs past the end
  pastEnd.resize(pastEnd.size() - 1);
  const std::string pastEndPath = temp_.Write("past.pak", pastEnd);
  const std::string missingPath = temp_.File("missing.pak");
  GuardedBuffer memory(pack);
  const LPCSTR memoryRecord = reinterpret_cast<LPCSTR>(memory.data() + PackPosition(1, 0));
  const intptr_t memoryRest = static_cast<intptr_t>(pack.size() - PackPosition(1, 0));
  const LPCSTR lastRecord = reinterpret_cast<LPCSTR>(memory.data() + PackPosition(1, 3));
  const intptr_t lastRest = static_cast<intptr_t>(pack.size() - PackPosition(1, 3));

  // Destinations too long for their paths: one of 261 characters; one of 247,
  // a character more than leaves room for a temporary file's name; and one of
  // 248 (what Windows lets CreateDirectoryA make) that with the 12-character
  // name is 260, with the separator 261. (No shorter destination and name are
  // too long together: the temporary name needs more room than any name.)
  const std::string base = ServicePath(temp_.path());
  const std::string tooLong = base + "\\" + std::string(260 - base.size(), 'L');
  auto nested = [&](size_t length) {
    std::string path = base;
    while (path.size() < length) {
      path += "\\" + std::string(std::min<size_t>(100, length - 1 - path.size()), 'd');
    }
    return path;
  };
  const std::string noRoomForTemporary = nested(247);
  const std::string noRoomForName = nested(248);
  const std::string out = ServicePath(temp_.path() / "out");
  HLOCAL block = reinterpret_cast<HLOCAL>(0x1234);

  const Calls both{{0, 1}, {1, 1}};
  const Calls startOnly{{0, 1}};
  const struct {
    const char* what;
    LPCSTR source;
    intptr_t offsetOrSize;
    void* destination;
    uint32_t flag;
    ResultCode result;
    Calls calls;
    DWORD lastError = ERROR_SUCCESS;  // the reason a host is given, where it is ours to give
  } cases[] = {
      {"input kind 2", packPath.c_str(), 2, &block, 2 | kToMemory, ResultNotImplemented, both},
      {"output kind 2", packPath.c_str(), 2, &block, 0x200, ResultNotImplemented, both},
      {"output kind 7, memory input", memoryRecord, memoryRest, &block, kMemoryInput | OutputFlag(7),
       ResultNotImplemented, both},
      {"output kind 2, pack missing", missingPath.c_str(), 2, &block, 0x200, ResultReadError,
       startOnly},
      {"output kind 2, no entry there", packPath.c_str(), 3, &block, 0x200, ResultBadData, both},
      {"pack missing", missingPath.c_str(), 2, &block, kToMemory, ResultReadError, startOnly},
      {"no entry at the offset", packPath.c_str(), 5, &block, kToMemory, ResultBadData, both},
      {"offset past the end", packPath.c_str(), 1 << 20, &block, kToMemory, ResultBadData, both},
      {"memory: no entry there", memoryRecord + 1, memoryRest - 1, &block,
       kMemoryInput | kToMemory, ResultBadData, startOnly},
      {"memory: size past the readable end", memoryRecord, memoryRest + 1, &block,
       kMemoryInput | kToMemory, ResultMemoryError, startOnly},
      {"memory: negative size", memoryRecord, -1, &block, kMemoryInput | kToMemory,
       ResultMemoryError, startOnly},
      // Readable, but past the end of the block the host named.
      {"memory: data past the size given", lastRecord, lastRest - 1, &block,
       kMemoryInput | kToMemory, ResultBadData, startOnly},
      {"data past the end of the pack", pastEndPath.c_str(),
       static_cast<intptr_t>(PackPosition(1, 3)), &block, kToMemory, ResultBadData, both},
      {"handle location not writable", packPath.c_str(), 2, nullptr, kToMemory, ResultMemoryError,
       both, ERROR_NOACCESS},
      {"destination of 261 characters", packPath.c_str(), 2, const_cast<char*>(tooLong.c_str()),
       kToDirectory, ResultWriteError, both, ERROR_FILENAME_EXCED_RANGE},
      {"destination without room for a temporary name", packPath.c_str(), 2,
       const_cast<char*>(noRoomForTemporary.c_str()), kToDirectory, ResultWriteError, both,
       ERROR_FILENAME_EXCED_RANGE},
      {"destination and name longer than 259", packPath.c_str(),
       static_cast<intptr_t>(PackPosition(1, 3)), const_cast<char*>(noRoomForName.c_str()),
       kToDirectory, ResultWriteError, both, ERROR_FILENAME_EXCED_RANGE},
      {"empty destination", packPath.c_str(), 2, const_cast<char*>(""), kToDirectory,
       ResultWriteError, both, ERROR_PATH_NOT_FOUND},
      {"data past the end, to a directory", pastEndPath.c_str(),
       static_cast<intptr_t>(PackPosition(1, 3)), const_cast<char*>(out.c_str()), kToDirectory,
       ResultBadData, both},
  };
  for (const auto& c : cases) {
    ProgressLog log;
    block = reinterpret_cast<HLOCAL>(0x1234);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(Extract(c.source, c.offsetOrSize, c.destination, c.flag, &log), c.result) << c.what;
    if (c.lastError != ERROR_SUCCESS) {
      EXPECT_EQ(GetLastError(), c.lastError) << c.what;
    }
    EXPECT_EQ(log.calls, c.calls) << c.what;
    EXPECT_EQ(block, reinterpret_cast<HLOCAL>(0x1234)) << c.what << ": handle location untouched";
  }
  // Nothing was made: no folder of a path too long, none for data that was
  // not there.
  EXPECT_EQ(Listing(temp_.path()), (std::vector<std::string>{"pack.pak", "past.pak"}));
}

// A copier that fails after its output was made, as a copy whose data turns
// out unreadable would.
ResultCode FailingCopier(const uint8_t*, uint8_t* output, int32_t length, int32_t, int32_t,
                         intptr_t, ProgressCallback) {
  std::memset(output, 'x', static_cast<size_t>(length));
  return ResultBadData;
}

// The entry is the 64 bytes from the record on.
ResultCode FixedLocator(const uint8_t*, const InputBounds&, char* displayName, EntryData* data) {
  std::strcpy(displayName, "OUT.BIN");
  data->fromRecord = 0;
  data->size = 64;
  return ResultOk;
}

TEST(ExtractionFrame, AFailedCopyFreesItsOutput) {
  TempDir temp;
  const std::vector<uint8_t> record(64, 0);
  HLOCAL block = reinterpret_cast<HLOCAL>(0x1234);
  EXPECT_EQ(ExtractionFrame(reinterpret_cast<LPCSTR>(record.data()), 64,
                            reinterpret_cast<LPSTR>(&block), kMemoryInput | kToMemory, nullptr, 0,
                            FixedLocator, FileInputReach{}, FailingCopier),
            ResultBadData);
  EXPECT_EQ(block, nullptr);

  const fs::path out = temp.path() / "out";
  fs::create_directory(out);
  WriteText(out / "OUT.BIN", "old");
  for (bool existed : {true, false}) {
    if (!existed) fs::remove(out / "OUT.BIN");
    EXPECT_EQ(ExtractionFrame(reinterpret_cast<LPCSTR>(record.data()), 64,
                              const_cast<char*>(ServicePath(out).c_str()), kMemoryInput, nullptr, 0,
                              FixedLocator, FileInputReach{}, FailingCopier),
              ResultBadData);
    EXPECT_EQ(Listing(out), existed ? std::vector<std::string>{"OUT.BIN"} : std::vector<std::string>{});
    if (existed) {
            EXPECT_EQ(ReadText(out / "OUT.BIN"), "old");
          }
  }
}

TEST(CopyInChunks, StepsAndTheirProgress) {
  const std::vector<uint8_t> source = Pattern(5000, 9);
  const struct {
    int32_t size;
    int32_t step;
    int stopAt;  // -1: never
    ResultCode result;
    Calls calls;
  } cases[] = {
      {5000, 1024, -1, ResultOk,
       {{1024, 5000}, {2048, 5000}, {3072, 5000}, {4096, 5000}}},
      {4096, 2048, -1, ResultOk, {{2048, 4096}, {4096, 4096}}},
      {1023, 1024, -1, ResultOk, {}},
      {0, 1024, -1, ResultOk, {}},
      {5000, 1024, 1, ResultCancelled, {{1024, 5000}, {2048, 5000}}},
      {-1, 1024, -1, ResultBadData, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " by " + std::to_string(c.step));
    std::vector<uint8_t> output(5000, 0);
    ProgressLog log;
    log.stopAt = c.stopAt;
    EXPECT_EQ(CopyInChunks(source.data(), output.data(), c.size, reinterpret_cast<intptr_t>(&log),
                           ProgressLog::Record, c.step),
              c.result);
    EXPECT_EQ(log.calls, c.calls);
    if (c.result == ResultOk) {
      EXPECT_TRUE(std::equal(source.begin(), source.begin() + c.size, output.begin()));
      EXPECT_TRUE(std::all_of(output.begin() + c.size, output.end(), [](uint8_t b) { return b == 0; }));
    }
  }
  // Source bytes that run into a guard page: nothing is copied.
  GuardedBuffer guarded(source.data(), 100);
  std::vector<uint8_t> output(200, 0);
  EXPECT_EQ(CopyInChunks(guarded.data(), output.data(), 101, 0, nullptr, 1024), ResultBadData);
  EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace
