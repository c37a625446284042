// Every data export, run into every failure the system can hand it: for
// n = 1, 2, ... the n-th allocation, lock, mapping, creation, write or rename
// of the call fails, until the call gets through. After each failure the
// result is the one for what failed, the thread's last error is still the
// reason the failed call gave, nothing the call took is left (blocks,
// handles, views, files), and the host's locations hold what they should.
// Built with TESSEL_FAULT_INJECTION only, and run under AddressSanitizer and
// LeakSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/extraction_fixture.h"
#include "archive/pack_fixture.h"
#include "host/plugin_api.h"
#include "platform/posix/winsvc_test_hooks.h"
#include "support/guarded_buffer.h"
#include "support/plugin_library.h"
#include "support/temp_dir.h"
#include "writers/kzx_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFileInput = HostFlag(InputKindFile);
constexpr uint32_t kMemoryInput = HostFlag(InputKindMemory);
constexpr uint32_t kToMemory = OutputFlag(OutputKindMemory);
// What the host's locations hold before a call, to see whether it wrote them.
const HLOCAL kUntouched = reinterpret_cast<HLOCAL>(uintptr_t{0x5A5A5A5A});
// The entry of the fixture's pack that holds no bytes.
constexpr size_t kEmptyEntry = 3;

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The result an export gives when this call fails with this error.
ResultCode ResultWhenFailing(const std::string& call, DWORD error) {
  if (call == "LocalAlloc" || call == "LocalReAlloc") return ResultNoMemory;
  if (call == "LocalLock") return ResultMemoryError;
  // Too little memory to map the input or the output.
  if (error == ERROR_NOT_ENOUGH_MEMORY) return ResultNoMemory;
  if (EndsWith(call, " for reading")) return ResultReadError;
  // Creating, mapping, writing or moving the output.
  return ResultWriteError;
}

bool SameLive(const WinsvcLiveObjects& a, const WinsvcLiveObjects& b) {
  return a.movableBlocks == b.movableBlocks && a.handles == b.handles && a.views == b.views;
}

WinsvcLiveObjects Live() {
  WinsvcLiveObjects live;
  WinsvcCountLiveObjects(&live);
  return live;
}

// Regular files below dir, as "relative/path=contents".
std::vector<std::string> FilesBelow(const fs::path& dir) {
  std::vector<std::string> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(dir, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file()) continue;
    const std::vector<uint8_t> bytes = ReadFileBytes(it->path().string());
    files.push_back(fs::relative(it->path(), dir).string() + "=" +
                    std::string(bytes.begin(), bytes.end()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> BlockBytes(HLOCAL block) {
  std::vector<uint8_t> bytes(LocalSize(block));
  if (!bytes.empty()) {
    std::memcpy(bytes.data(), LocalLock(block), bytes.size());
    LocalUnlock(block);
  }
  return bytes;
}

struct Scenario {
  std::string what;
  std::function<void()> prepare;  // before every call: the state the call starts from
  std::function<ResultCode()> call;
  // The host's side after a failure of the named call, and after success
  // (where it also frees what was handed over).
  std::function<void(const std::string& failedCall)> checkFailure;
  std::function<void()> checkSuccess;
};

class FaultInjection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bromvale_.loaded() && pelko_.loaded());
    getArchiveInfo_ = bromvale_.Export<GetArchiveInfoFn>("GetArchiveInfo");
    getFileInfo_ = bromvale_.Export<GetFileInfoFn>("GetFileInfo");
    getFile_ = bromvale_.Export<GetFileFn>("GetFile");
    getPictureInfo_ = pelko_.Export<GetPictureInfoFn>("GetPictureInfo");
    getPicture_ = pelko_.Export<GetPictureFn>("GetPicture");

    pack_ = MakePack(2, entries_);
    packPath_ = temp_.Write("pack.pak", pack_);

    IndexedPicture picture;
    picture.width = 37;
    picture.height = 23;
    for (uint32_t i = 0; i < picture.width * picture.height; ++i) {
      picture.pixels.push_back(static_cast<uint8_t>((i * 7 + i / 37) % 16));
    }
    for (int c = 0; c < 16; ++c) {
      picture.palette.push_back({static_cast<uint8_t>(c * 16), static_cast<uint8_t>(255 - c), 9});
    }
    std::string error;
    ASSERT_TRUE(EncodeKzx(picture, KzxEncoding::BitStream, &kzx_, &error)) << error;
    kzxPath_ = temp_.Write("picture.kzx", kzx_);
    out_ = temp_.path() / "out";
  }

  void RunIntoEveryFailure(const Scenario& scenario) {
    const WinsvcLiveObjects baseline = Live();
    for (unsigned n = 1;; ++n) {
      SCOPED_TRACE(scenario.what + ": counted call " + std::to_string(n) + " fails");
      ASSERT_LT(n, 1000u) << "the call never got through";
      if (scenario.prepare) scenario.prepare();
      WinsvcFailCall(n);
      SetLastError(ERROR_SUCCESS);
      const ResultCode result = scenario.call();
      const DWORD lastError = GetLastError();
      DWORD injectedError = 0;
      const char* failed = WinsvcFailedCall(&injectedError);
      WinsvcFailCall(0);
      if (failed == nullptr) {
        EXPECT_EQ(result, ResultOk);
        scenario.checkSuccess();
        EXPECT_TRUE(SameLive(Live(), baseline));
        return;
      }
      SCOPED_TRACE(failed);
      EXPECT_EQ(result, ResultWhenFailing(failed, injectedError));
      EXPECT_EQ(lastError, injectedError);
      EXPECT_TRUE(SameLive(Live(), baseline));
      scenario.checkFailure(failed);
    }
  }

  // A directory output: out/a/b, missing, so that it is created; or out
  // holding an old file of the entry's name.
  Scenario ExtractToDirectory(uint32_t input, bool oldFileThere, size_t entry) {
    const std::string name = entry == kEmptyEntry ? "EMPTY.TXT" : "MAKEFILE";
    const std::string entryBytes(entries_[entry].data.begin(), entries_[entry].data.end());
    const fs::path destination = oldFileThere ? out_ : out_ / "a" / "b";
    const std::vector<std::string> before =
        oldFileThere ? std::vector<std::string>{name + "=old"} : std::vector<std::string>{};
    Scenario s;
    s.what = "GetFile of " + name + " to a directory, " +
             (input == kFileInput ? "file" : "memory") + " input" +
             (oldFileThere ? ", over an old file" : "");
    s.prepare = [=] {
      fs::remove_all(out_);
      fs::create_directory(out_);
      if (oldFileThere) temp_.Write("out/" + name, Bytes("old"));
    };
    s.call = [=] {
      memoryPack_ = std::make_unique<GuardedBuffer>(pack_);
      const uint32_t position = PackPosition(2, entry);
      const std::string target = ServicePath(destination);
      std::vector<char> writable(target.begin(), target.end());
      writable.push_back('\0');
      if (input == kFileInput) {
        return getFile_(packPath_.c_str(), position, writable.data(), kFileInput, nullptr, 0);
      }
      return getFile_(reinterpret_cast<LPCSTR>(memoryPack_->data() + position),
                      static_cast<intptr_t>(pack_.size() - position), writable.data(),
                      kMemoryInput, nullptr, 0);
    };
    // The old file is replaced in one step, by the move: after any failure it
    // is as it was, and nothing else is left.
    s.checkFailure = [=](const std::string&) { EXPECT_EQ(FilesBelow(out_), before); };
    s.checkSuccess = [=] {
      EXPECT_EQ(FilesBelow(out_),
                std::vector<std::string>{
                    fs::relative(destination / name, out_).string() + "=" + entryBytes});
    };
    return s;
  }

  Scenario ExtractToMemory(uint32_t input, size_t entry) {
    Scenario s;
    s.what = "GetFile of entry " + std::to_string(entry) + " to memory, " +
             (input == kFileInput ? "file" : "memory") + " input";
    s.call = [=] {
      memoryPack_ = std::make_unique<GuardedBuffer>(pack_);
      block_ = kUntouched;
      const uint32_t position = PackPosition(2, entry);
      LPSTR destination = reinterpret_cast<LPSTR>(&block_);
      if (input == kFileInput) {
        return getFile_(packPath_.c_str(), position, destination, kFileInput | kToMemory, nullptr,
                        0);
      }
      return getFile_(reinterpret_cast<LPCSTR>(memoryPack_->data() + position),
                      static_cast<intptr_t>(pack_.size() - position), destination,
                      kMemoryInput | kToMemory, nullptr, 0);
    };
    // The first view of a pack file to fail is that of its catalogue, before
    // the block is asked for; the next one a piece of the entry's bytes.
    auto packViewFailures = std::make_shared<int>(0);
    s.checkFailure = [=](const std::string& failed) {
      // Nothing written until the block is filled; a copy that turns out to
      // be void, or whose bytes cannot be mapped, leaves 0. (An empty entry
      // needs no copy: its pack is released before its block is asked for.)
      const bool copyFailed =
          failed == "UnmapViewOfFile for reading" ||
          (failed == "MapViewOfFile for reading" && (*packViewFailures)++ > 0);
      if (copyFailed && entry != kEmptyEntry) {
        EXPECT_EQ(block_, nullptr);
      } else {
        EXPECT_EQ(block_, kUntouched);
      }
    };
    s.checkSuccess = [=] {
      ASSERT_NE(block_, kUntouched);
      EXPECT_EQ(BlockBytes(block_), entries_[entry].data);
      LocalFree(block_);
    };
    return s;
  }

  Scenario ListEntries(uint32_t input) {
    Scenario s;
    s.what = std::string("GetArchiveInfo, ") + (input == kFileInput ? "file" : "memory") + " input";
    s.call = [=] {
      memoryPack_ = std::make_unique<GuardedBuffer>(pack_);
      block_ = kUntouched;
      const LPCSTR source =
          input == kFileInput ? packPath_.c_str() : reinterpret_cast<LPCSTR>(memoryPack_->data());
      return getArchiveInfo_(source, 0, input, &block_);
    };
    s.checkFailure = [=](const std::string&) { EXPECT_EQ(block_, nullptr); };
    s.checkSuccess = [=] {
      ASSERT_NE(block_, kUntouched);
      const std::vector<uint8_t> list = BlockBytes(block_);
      ASSERT_GE(list.size(), 5 * sizeof(ArchiveEntryInfo));
      const auto* records = reinterpret_cast<const ArchiveEntryInfo*>(list.data());
      EXPECT_STREQ(records[1].fileName, "MAKEFILE");
      EXPECT_EQ(records[4].method[0], 0);
      LocalFree(block_);
    };
    return s;
  }

  Scenario FindEntry() {
    Scenario s;
    s.what = "GetFileInfo, file input";
    s.call = [=] {
      std::memset(&record_, 0x5A, sizeof record_);
      return getFileInfo_(packPath_.c_str(), 0, "makefile", kFileInput | FlagIgnoreCase, &record_);
    };
    s.checkFailure = [=](const std::string&) {
      const ArchiveEntryInfo zero{};
      EXPECT_EQ(std::memcmp(&record_, &zero, sizeof zero), 0);
    };
    s.checkSuccess = [=] { EXPECT_STREQ(record_.fileName, "MAKEFILE"); };
    return s;
  }

  Scenario ReportPictureInfo() {
    Scenario s;
    s.what = "GetPictureInfo, file input";
    s.call = [=] {
      std::memset(&pictureInfo_, 0x5A, sizeof pictureInfo_);
      return getPictureInfo_(kzxPath_.c_str(), 0, kFileInput, &pictureInfo_);
    };
    s.checkFailure = [=](const std::string&) {
      PictureInfo untouched;
      std::memset(&untouched, 0x5A, sizeof untouched);
      EXPECT_EQ(std::memcmp(&pictureInfo_, &untouched, sizeof untouched), 0);
    };
    s.checkSuccess = [=] {
      EXPECT_EQ(pictureInfo_.width, 37);
      EXPECT_EQ(pictureInfo_.height, 23);
    };
    return s;
  }

  Scenario DecodePicture(uint32_t input) {
    // The first LocalAlloc to fail is the information block's, the next the
    // pixel block's.
    auto localAllocFailures = std::make_shared<int>(0);
    Scenario s;
    s.what = std::string("GetPicture, ") + (input == kFileInput ? "file" : "memory") + " input";
    s.call = [=] {
      memoryPicture_ = std::make_unique<GuardedBuffer>(kzx_);
      block_ = kUntouched;
      bits_ = kUntouched;
      const LPCSTR source =
          input == kFileInput ? kzxPath_.c_str() : reinterpret_cast<LPCSTR>(memoryPicture_->data());
      return getPicture_(source, 0, input, &block_, &bits_, nullptr, 0);
    };
    s.checkFailure = [=](const std::string& failed) {
      // Before the information block is asked for, neither location is
      // written; once it has been, both hold 0, the pixel block's only once
      // that block was asked for too.
      const bool beforeBlocks = EndsWith(failed, " for reading") && failed.rfind("Unmap", 0) != 0;
      const bool infoBlockFailed = failed == "LocalAlloc" && (*localAllocFailures)++ == 0;
      EXPECT_EQ(block_, beforeBlocks ? kUntouched : nullptr);
      EXPECT_EQ(bits_, beforeBlocks || infoBlockFailed ? kUntouched : nullptr);
    };
    s.checkSuccess = [=] {
      ASSERT_NE(block_, kUntouched);
      EXPECT_EQ(LocalSize(block_), 40u + 4 * 256);
      EXPECT_EQ(LocalSize(bits_), 40u * 23);
      LocalFree(block_);
      LocalFree(bits_);
    };
    return s;
  }

  PluginLibrary bromvale_{"Bromvale"};
  PluginLibrary pelko_{"Pelko"};
  GetArchiveInfoFn getArchiveInfo_ = nullptr;
  GetFileInfoFn getFileInfo_ = nullptr;
  GetFileFn getFile_ = nullptr;
  GetPictureInfoFn getPictureInfo_ = nullptr;
  GetPictureFn getPicture_ = nullptr;

  TempDir temp_;
  // MAKEFILE, entry 1, takes more than two copy steps.
  const std::vector<FixtureEntry> entries_ = [] {
    std::vector<FixtureEntry> entries = ThreeEntries();
    entries.push_back({"EMPTY   TXT", {}});
    return entries;
  }();
  std::vector<uint8_t> pack_;
  std::string packPath_;
  std::vector<uint8_t> kzx_;
  std::string kzxPath_;
  fs::path out_;

  std::unique_ptr<GuardedBuffer> memoryPack_;
  std::unique_ptr<GuardedBuffer> memoryPicture_;
  HLOCAL block_ = nullptr;
  HLOCAL bits_ = nullptr;
  ArchiveEntryInfo record_{};
  PictureInfo pictureInfo_{};
};

TEST_F(FaultInjection, Extraction) {
  for (uint32_t input : {kFileInput, kMemoryInput}) {
    for (size_t entry : {size_t{1}, kEmptyEntry}) {
      RunIntoEveryFailure(ExtractToDirectory(input, false, entry));
      RunIntoEveryFailure(ExtractToDirectory(input, true, entry));
      RunIntoEveryFailure(ExtractToMemory(input, entry));
    }
  }
}

// Another user who can write the destination swaps names while an entry is
// extracted over an old file: the temporary file's name for a link to a
// file elsewhere (the victim), or for a hard link of it, or the target's
// name for a link. Nothing reaches the victim: the entry is written through
// the handle that created the temporary file, and only that file is moved.
enum class Swap { TempForLink, TempForHardLink, TargetForLink };

struct SwapRun {
  fs::path out;
  fs::path victim;
  fs::path moved;  // where the temporary file goes when its name is taken
  Swap swap;
  bool done = false;
};

void SwapNames(void* context) {
  SwapRun* run = static_cast<SwapRun*>(context);
  if (run->done) return;
  run->done = true;
  fs::path temp;
  for (const auto& item : fs::directory_iterator(run->out)) {
    if (item.path().filename().string().rfind("BRV", 0) == 0) temp = item.path();
  }
  ASSERT_FALSE(temp.empty());
  switch (run->swap) {
    case Swap::TempForLink:
      fs::rename(temp, run->moved);
      fs::create_symlink(run->victim, temp);
      break;
    case Swap::TempForHardLink:
      fs::rename(temp, run->moved);
      fs::create_hard_link(run->victim, temp);
      break;
    case Swap::TargetForLink:
      fs::remove(run->out / "MAKEFILE");
      fs::create_symlink(run->victim, run->out / "MAKEFILE");
      break;
  }
}

TEST_F(FaultInjection, NamesSwappedWhileExtractingReachNothingElse) {
  const struct {
    const char* what;
    const char* beforeCall;
    Swap swap;
    ResultCode result;
  } cases[] = {
      {"temporary name to a link before the entry is written", "CreateFileMappingA for writing",
       Swap::TempForLink, ResultWriteError},
      {"temporary name to a hard link before the move", "WinsvcMoveFileByHandle",
       Swap::TempForHardLink, ResultWriteError},
      {"target name to a link before the move", "WinsvcMoveFileByHandle", Swap::TargetForLink,
       ResultOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    fs::create_directory(out_);
    temp_.Write("out/MAKEFILE", Bytes("old"));
    SwapRun run{out_, temp_.path() / "victim", temp_.path() / "moved", c.swap};
    fs::remove(run.moved);
    temp_.Write("victim", Bytes("victim"));
    std::string destination = ServicePath(out_);
    WinsvcBeforeCall(c.beforeCall, SwapNames, &run);
    const ResultCode result = getFile_(packPath_.c_str(), PackPosition(2, 1), &destination[0],
                                       kFileInput, nullptr, 0);
    WinsvcBeforeCall(c.beforeCall, nullptr, nullptr);
    EXPECT_TRUE(run.done);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(ReadFileBytes((temp_.path() / "victim").string()), Bytes("victim"));
    if (c.result == ResultOk) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out_ / "MAKEFILE")));
      EXPECT_EQ(ReadFileBytes((out_ / "MAKEFILE").string()), entries_[1].data);
    } else {
      // The old file stays; the entry went where its file was moved.
      EXPECT_EQ(ReadFileBytes((out_ / "MAKEFILE").string()), Bytes("old"));
      EXPECT_EQ(ReadFileBytes(run.moved.string()), entries_[1].data);
    }
  }
}

TEST_F(FaultInjection, Listing) {
  RunIntoEveryFailure(ListEntries(kFileInput));
  RunIntoEveryFailure(ListEntries(kMemoryInput));
  RunIntoEveryFailure(FindEntry());
}

TEST_F(FaultInjection, Pictures) {
  RunIntoEveryFailure(ReportPictureInfo());
  RunIntoEveryFailure(DecodePicture(kFileInput));
  RunIntoEveryFailure(DecodePicture(kMemoryInput));
}

}  // namespace
