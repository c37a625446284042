// The exports as a host calls them when the system turns against them: the
// disk fills up or a file-size limit is reached while an entry is extracted,
// another process cuts short the file being read. The host must survive
// each, get a clear result and the reason as the thread's last error, and
// find nothing left behind. (Memory that runs out: out_of_memory_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "archive/extraction_fixture.h"
#include "archive/pack_fixture.h"
#include "host/plugin_api.h"
#include "platform/posix/winsvc_test_hooks.h"
#include "support/hostile_system.h"
#include "support/plugin_library.h"
#include "support/temp_dir.h"
#include "writers/kzx_test_pictures.h"
#include "writers/kzx_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFileInput = HostFlag(InputKindFile);
constexpr uint32_t kToMemory = OutputFlag(OutputKindMemory);
const HLOCAL kUntouched = reinterpret_cast<HLOCAL>(uintptr_t{0x5A5A5A5A});

WinsvcLiveObjects Live() {
  WinsvcLiveObjects live;
  WinsvcCountLiveObjects(&live);
  return live;
}

bool operator==(const WinsvcLiveObjects& a, const WinsvcLiveObjects& b) {
  return a.movableBlocks == b.movableBlocks && a.handles == b.handles && a.views == b.views;
}

// The names of the files in dir, with their sizes.
std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> files;
  for (const auto& item : fs::directory_iterator(dir)) {
    files.push_back(item.path().filename().string() + ":" + std::to_string(fs::file_size(item)));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A picture whose compressed data spans many pages: indices that do not
// repeat in any pattern the encoder could use.
std::vector<uint8_t> NoisyPicture(uint32_t width, uint32_t height) {
  IndexedPicture picture;
  picture.width = width;
  picture.height = height;
  uint32_t state = 12345;
  for (uint32_t i = 0; i < width * height; ++i) {
    state = state * 1103515245u + 12345u;
    picture.pixels.push_back(static_cast<uint8_t>(state >> 24));
  }
  picture.palette = DistinctPalette(256);
  return EncodeOrFail(picture, KzxEncoding::BitStream);
}

class HostileConditions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bromvale_.loaded() && pelko_.loaded());
    getFile_ = bromvale_.Export<GetFileFn>("GetFile");
    getPicture_ = pelko_.Export<GetPictureFn>("GetPicture");
  }

  ResultCode ExtractToDirectory(const std::string& pack, uint32_t position, const fs::path& dir,
                                ProgressLog* log) {
    std::string destination = ServicePath(dir);
    return getFile_(pack.c_str(), position, destination.data(), kFileInput, ProgressLog::Record,
                    reinterpret_cast<intptr_t>(log));
  }

  PluginLibrary bromvale_{"Bromvale"};
  PluginLibrary pelko_{"Pelko"};
  GetFileFn getFile_ = nullptr;
  GetPictureFn getPicture_ = nullptr;
  TempDir temp_;
};

// An entry larger than what is left, into a small tmpfs or under a file-size
// limit: the space is reserved when the temporary file is sized, so the
// failure comes there, as a write error, and not as a fault in the copy.
TEST_F(HostileConditions, ExtractingOntoAFullDisk) {
  const std::vector<FixtureEntry> entries = {{"BIG     BIN", Pattern(2 << 20, 1)},
                                             {"SMALL   TXT", Pattern(44, 2)},
                                             {"MORE    TXT", Pattern(3, 3)}};
  const std::string pack = temp_.Write("full.pak", MakePack(2, entries));
  enum class Disk { kSizeLimit, kSmallTmpfs, kFullTmpfs };
  struct Case {
    const char* what;
    Disk disk;
    size_t entry;
    bool oldFile;  // an old file of the entry's name is there
    DWORD reason;
  } cases[] = {
      {"2 MiB under a 1 MiB file-size limit", Disk::kSizeLimit, 0, false, ERROR_FILE_TOO_LARGE},
      {"2 MiB over an old file, under the limit", Disk::kSizeLimit, 0, true, ERROR_FILE_TOO_LARGE},
      {"44 bytes under a limit of 0", Disk::kSizeLimit, 1, false, ERROR_FILE_TOO_LARGE},
      {"2 MiB into a 1 MiB tmpfs", Disk::kSmallTmpfs, 0, false, ERROR_DISK_FULL},
      {"44 bytes into a full tmpfs", Disk::kFullTmpfs, 1, false, ERROR_DISK_FULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<SmallTmpfs> disk;
    fs::path out = temp_.path() / "out";
    if (c.disk == Disk::kSizeLimit) {
      fs::remove_all(out);
      fs::create_directory(out);
    } else {
      disk = std::make_unique<SmallTmpfs>(1 << 20);
      if (!disk->mounted()) {
        std::cout << "skipped, cannot mount a tmpfs here (not root): " << c.what << "\n";
        continue;
      }
      out = disk->path();
      if (c.disk == Disk::kFullTmpfs) disk->Fill();
    }
    const std::string name = c.entry == 0 ? "BIG.BIN" : "SMALL.TXT";
    if (c.oldFile) temp_.Write(fs::relative(out / name, temp_.path()).string(), Bytes("old"));
    const std::vector<std::string> before = FilesIn(out);
    const WinsvcLiveObjects live = Live();

    ProgressLog log;
    ResultCode result;
    DWORD reason;
    {
      std::unique_ptr<FileSizeLimit> limit;
      if (c.disk == Disk::kSizeLimit) limit = std::make_unique<FileSizeLimit>(c.entry == 0 ? 1 << 20 : 0);
      result = ExtractToDirectory(pack, PackPosition(2, c.entry), out, &log);
      reason = GetLastError();
    }
    EXPECT_EQ(result, ResultWriteError);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(FilesIn(out), before);
    EXPECT_EQ(log.calls, (Calls{{0, 1}, {1, 1}}));
    EXPECT_TRUE(Live() == live);
  }
}

// Another process cuts the input short while the export reads it; the
// progress callback does it at a known point of the copy or the decode.
TEST_F(HostileConditions, ReadingAFileThatAnotherProcessCutsShort) {
  enum class Output { kDirectory, kDirectoryOverOldFile, kMemory, kBitmap };
  struct Case {
    const char* what;
    Output output;
    off_t cutTo;
  } cases[] = {
      {"GetFile to a directory, cut to nothing", Output::kDirectory, 0},
      {"GetFile to a directory, cut inside the entry", Output::kDirectory, 5000},
      {"GetFile over an old file", Output::kDirectoryOverOldFile, 5000},
      {"GetFile to memory", Output::kMemory, 0},
      {"GetPicture, cut to nothing", Output::kBitmap, 0},
      {"GetPicture, cut inside the data", Output::kBitmap, 20000},
  };
  const std::vector<FixtureEntry> entries = {{"ENTRY   BIN", Pattern(256 * 1024, 1)},
                                             {"OTHER   BIN", Pattern(10, 2)},
                                             {"THIRD   BIN", Pattern(10, 3)}};
  const fs::path out = temp_.path() / "out";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out);
    fs::create_directory(out);
    if (c.output == Output::kDirectoryOverOldFile) temp_.Write("out/ENTRY.BIN", Bytes("old"));
    const std::vector<std::string> before = FilesIn(out);
    const WinsvcLiveObjects live = Live();

    const bool picture = c.output == Output::kBitmap;
    const std::string input = picture ? temp_.Write("cut.kzx", NoisyPicture(512, 512))
                                      : temp_.Write("cut.pak", MakePack(2, entries));
    ProgressLog log;
    // The opening call is 0; the cut comes with the second position the
    // copy or the decoder reports.
    log.actionAt = 2;
    bool cut = false;
    log.action = [&] { cut = CutShortFromAnotherProcess(input, c.cutTo); };
    const intptr_t userData = reinterpret_cast<intptr_t>(&log);
    HLOCAL block = kUntouched;
    HLOCAL bits = kUntouched;
    ResultCode result;
    switch (c.output) {
      case Output::kDirectory:
      case Output::kDirectoryOverOldFile:
        result = ExtractToDirectory(input, PackPosition(2, 0), out, &log);
        break;
      case Output::kMemory:
        result = getFile_(input.c_str(), PackPosition(2, 0), reinterpret_cast<LPSTR>(&block),
                          kFileInput | kToMemory, ProgressLog::Record, userData);
        break;
      case Output::kBitmap:
        result = getPicture_(input.c_str(), 0, kFileInput, &block, &bits, ProgressLog::Record, userData);
        break;
    }
    const DWORD reason = GetLastError();
    ASSERT_TRUE(cut) << "the cut never came";
    EXPECT_EQ(result, ResultReadError);
    EXPECT_EQ(reason, static_cast<DWORD>(ERROR_READ_FAULT));
    EXPECT_EQ(FilesIn(out), before);
    if (c.output == Output::kMemory || picture) {
      EXPECT_EQ(block, nullptr);
    }
    if (picture) {
      EXPECT_EQ(bits, nullptr);
      EXPECT_NE(log.calls.back(), (ProgressLog::Call{1, 1}));  // no closing call after a failure
    }
    EXPECT_TRUE(Live() == live);
  }
}

// Extractions on four threads at once, two of whose packs are cut short
// while they are copied: each thread's outcome is its own.
TEST_F(HostileConditions, FourThreadsExtractWhileTwoPacksAreCutShort) {
  constexpr int kThreads = 4;
  const std::vector<FixtureEntry> entries = {{"ENTRY   BIN", Pattern(64 * 1024, 1)},
                                             {"OTHER   BIN", Pattern(10, 2)},
                                             {"THIRD   BIN", Pattern(10, 3)}};
  const std::vector<uint8_t> pack = MakePack(2, entries);
  const std::string entryBytes(entries[0].data.begin(), entries[0].data.end());
  const WinsvcLiveObjects live = Live();
  for (int round = 0; round < 5; ++round) {
    std::vector<std::string> packs;
    std::vector<fs::path> outs;
    for (int t = 0; t < kThreads; ++t) {
      packs.push_back(temp_.Write("pack" + std::to_string(t) + ".pak", pack));
      outs.push_back(temp_.path() / ("out" + std::to_string(t)));
      fs::remove_all(outs.back());
      fs::create_directory(outs.back());
    }
    std::vector<ResultCode> results(kThreads);
    std::vector<DWORD> reasons(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ProgressLog log;
        if (t % 2 == 1) {
          log.actionAt = 2;
          log.action = [&] { truncate(packs[t].c_str(), 0); };
        }
        results[t] = ExtractToDirectory(packs[t], PackPosition(2, 0), outs[t], &log);
        reasons[t] = GetLastError();
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
      SCOPED_TRACE("round " + std::to_string(round) + ", thread " + std::to_string(t));
      if (t % 2 == 1) {
        EXPECT_EQ(results[t], ResultReadError);
        EXPECT_EQ(reasons[t], static_cast<DWORD>(ERROR_READ_FAULT));
        EXPECT_EQ(FilesIn(outs[t]), std::vector<std::string>{});
      } else {
        EXPECT_EQ(results[t], ResultOk);
        const std::vector<uint8_t> bytes = ReadFileBytes((outs[t] / "ENTRY.BIN").string());
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), entryBytes);
      }
    }
  }
  EXPECT_TRUE(Live() == live);
}

}  // namespace
