// What Windows promises of mappings and Linux does not give by itself: a
// file extended for a mapping has its space, and a mapped file cannot be
// cut short under a view. Here another process does cut it short, and the
// disk is full or the file size limited.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/winsvc_test_hooks.h"
#include "platform/win32_api.h"
#include "scratch_dir.h"
#include "support/hostile_system.h"

namespace {

const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

// A file, a mapping and a view of all of it, released in reverse order.
struct MappedForTest {
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE mapping = nullptr;
  uint8_t* view = nullptr;

  MappedForTest(const std::string& path, bool writable, DWORD size = 0) {
    file = CreateFileA(path.c_str(), writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    mapping = CreateFileMappingA(file, nullptr, writable ? PAGE_READWRITE : PAGE_READONLY, 0, size,
                                 nullptr);
    if (mapping == nullptr) return;
    view = static_cast<uint8_t*>(
        MapViewOfFile(mapping, writable ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, 0));
  }
  // UnmapViewOfFile's answer, with the last error it left.
  BOOL Unmap(DWORD* error) {
    SetLastError(ERROR_SUCCESS);
    const BOOL unmapped = UnmapViewOfFile(view);
    *error = GetLastError();
    view = nullptr;
    return unmapped;
  }
  ~MappedForTest() {
    if (view != nullptr) UnmapViewOfFile(view);
    if (mapping != nullptr) CloseHandle(mapping);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
};

std::string Pages(size_t count, char fill) { return std::string(count * kPage, fill); }

uint64_t SumOf(const uint8_t* bytes, size_t size) {
  uint64_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum += bytes[i];
  return sum;
}

class WatchedViews : public ::testing::Test {
 protected:
  ScratchDir dir;
};

TEST_F(WatchedViews, PagesThatVanishReadAsZeroAndTheViewReportsIt) {
  struct Case {
    const char* what;
    bool writable;
    bool touchLostPage;
    BOOL unmapped;
    DWORD error;
  } cases[] = {
      {"read view, lost page read", false, true, FALSE, ERROR_READ_FAULT},
      {"write view, lost page written", true, true, FALSE, ERROR_WRITE_FAULT},
      {"read view, lost pages never touched", false, false, TRUE, ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.WriteFile("f", Pages(5, 'a'));
    MappedForTest mapped(dir.Windows("f"), c.writable);
    ASSERT_NE(mapped.view, nullptr);
    EXPECT_EQ(mapped.view[0], 'a');
    ASSERT_TRUE(CutShortFromAnotherProcess(dir.Posix("f"), static_cast<off_t>(kPage)));
    EXPECT_EQ(mapped.view[kPage - 1], 'a');  // still the file's
    if (c.touchLostPage) {
      volatile uint8_t* lost = mapped.view + 3 * kPage;
      if (c.writable) *lost = 'w';
      EXPECT_EQ(*lost, c.writable ? 'w' : 0);
      EXPECT_EQ(mapped.view[4 * kPage], 0);
    }
    DWORD error = 0;
    EXPECT_EQ(mapped.Unmap(&error), c.unmapped);
    EXPECT_EQ(error, c.error);
    // What went into the zero pages never reached the file.
    EXPECT_EQ(dir.ReadFile("f"), Pages(1, 'a'));
  }
}

// The access test meets a vanished page without faulting; the view is
// marked all the same.
TEST_F(WatchedViews, TheAccessTestMarksAVanishedPage) {
  dir.WriteFile("f", Pages(4, 'a'));
  MappedForTest mapped(dir.Windows("f"), false);
  ASSERT_NE(mapped.view, nullptr);
  EXPECT_FALSE(IsBadReadPtr(mapped.view, 4 * kPage));
  ASSERT_TRUE(CutShortFromAnotherProcess(dir.Posix("f"), 0));
  EXPECT_TRUE(IsBadReadPtr(mapped.view + 2 * kPage, 10));
  DWORD error = 0;
  EXPECT_FALSE(mapped.Unmap(&error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_READ_FAULT));
}

// Views on four threads at once, two of whose files are cut short: each
// thread sees only its own view fail.
TEST_F(WatchedViews, ViewsOnSeveralThreadsFailAlone) {
  constexpr int kThreads = 4;
  constexpr size_t kFilePages = 32;
  for (int t = 0; t < kThreads; ++t) {
    dir.WriteFile("f" + std::to_string(t), Pages(kFilePages, static_cast<char>(t + 1)));
  }
  struct Outcome {
    uint64_t sum = 0;
    BOOL unmapped = TRUE;
    DWORD error = 0;
  };
  for (int round = 0; round < 10; ++round) {
    std::vector<Outcome> outcomes(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const std::string name = "f" + std::to_string(t);
        MappedForTest mapped(dir.Windows(name), false);
        ++ready;
        while (ready.load() < kThreads) {
        }
        if (mapped.view == nullptr) return;
        // The odd threads' files lose all but their first page.
        if (t % 2 == 1) truncate(dir.Posix(name).c_str(), static_cast<off_t>(kPage));
        outcomes[t].sum = SumOf(mapped.view, kFilePages * kPage);
        outcomes[t].unmapped = mapped.Unmap(&outcomes[t].error);
        // Whole again for the next round.
        if (t % 2 == 1) dir.WriteFile(name, Pages(kFilePages, static_cast<char>(t + 1)));
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
      SCOPED_TRACE("round " + std::to_string(round) + ", thread " + std::to_string(t));
      const uint64_t pagesRead = t % 2 == 1 ? 1 : kFilePages;
      EXPECT_EQ(outcomes[t].sum, pagesRead * kPage * static_cast<uint64_t>(t + 1));
      EXPECT_EQ(outcomes[t].unmapped, t % 2 == 1 ? FALSE : TRUE);
      if (t % 2 == 1) {
        EXPECT_EQ(outcomes[t].error, static_cast<DWORD>(ERROR_READ_FAULT));
      }
    }
  }
  WinsvcLiveObjects live;
  WinsvcCountLiveObjects(&live);
  EXPECT_EQ(live.views, 0u);
}

// A SIGBUS that is not ours: a file mapped behind the services' back and
// cut short.
[[noreturn]] void FaultOutsideOurViews(const ScratchDir& dir) {
  dir.WriteFile("other", Pages(2, 'o'));
  const int fd = open(dir.Posix("other").c_str(), O_RDONLY);
  auto* page = static_cast<volatile uint8_t*>(mmap(nullptr, 2 * kPage, PROT_READ, MAP_SHARED, fd, 0));
  if (!CutShortFromAnotherProcess(dir.Posix("other"), 0)) _exit(5);
  (void)page[kPage];
  _exit(3);  // not reached: the fault ends the process or its handler does
}

// Which fault the handler below was called for.
volatile sig_atomic_t faultStage = 0;

// First a fault in one of our views, which the services take care of; then
// one outside them, which must reach what was there before the services.
[[noreturn]] void FaultInOurViewThenOutside(const ScratchDir& dir) {
  dir.WriteFile("ours", Pages(2, 'a'));
  {
    MappedForTest mapped(dir.Windows("ours"), false);
    if (!CutShortFromAnotherProcess(dir.Posix("ours"), 0)) _exit(5);
    faultStage = 1;
    if (mapped.view == nullptr || mapped.view[kPage] != 0) _exit(4);
  }
  fprintf(stderr, "survived the fault in our view\n");
  faultStage = 2;
  FaultOutsideOurViews(dir);
}

// 42 for the fault outside our views, 41 had ours reached it.
extern "C" void ExitWithStage(int) { _exit(40 + faultStage); }

TEST_F(WatchedViews, FaultsOutsideOurViewsGoToTheHandlerBeforeOurs) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // Each in a fresh process, so that the services install their handler on
  // top of the one set here.
  EXPECT_EXIT(
      {
        struct sigaction action = {};
        action.sa_handler = ExitWithStage;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, nullptr);
        FaultInOurViewThenOutside(dir);
      },
      ::testing::ExitedWithCode(42), "survived the fault in our view");
  EXPECT_EXIT(
      {
        signal(SIGBUS, SIG_DFL);
        FaultInOurViewThenOutside(dir);
      },
      ::testing::KilledBySignal(SIGBUS), "survived the fault in our view");
}

TEST(Reservation, AFileSizeLimitFailsTheMappingThatGrowsAFile) {
  ScratchDir dir;
  dir.WriteFile("f", "abc");
  FileSizeLimit limit(64 * 1024);
  {
    MappedForTest tooLarge(dir.Windows("f"), true, 1 << 20);
    EXPECT_EQ(tooLarge.mapping, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
  }
  EXPECT_EQ(dir.ReadFile("f"), "abc");
  {
    MappedForTest fits(dir.Windows("f"), true, 32 * 1024);
    ASSERT_NE(fits.view, nullptr);
    std::memcpy(fits.view + 32 * 1024 - 3, "xyz", 3);
  }
  EXPECT_EQ(dir.ReadFile("f"), "abc" + std::string(32 * 1024 - 6, '\0') + "xyz");
}

TEST(Reservation, AFullDiskFailsTheMappingThatGrowsAFile) {
  SmallTmpfs disk(1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (not root)";
  struct Case {
    const char* what;
    std::string contents;
    DWORD size;
    bool fillFirst;
  } cases[] = {{"larger than the disk", "abc", 2 << 20, false},
               {"44 bytes on a full disk", "", 44, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = (disk.path() / c.what).string();
    std::ofstream(file) << c.contents;
    if (c.fillFirst) disk.Fill();
    MappedForTest mapped(file, true, c.size);
    EXPECT_EQ(mapped.mapping, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(std::filesystem::file_size(file), c.contents.size());
  }
}

}  // namespace
