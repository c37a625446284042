/*
 * Checks a Win32 file layer that runs on a POSIX system: CreateFileA with its dispositions, modes
 * and sharing rules, ReadFile, handle values, file mappings, and moves and deletions by handle.
 * Each test works in the fixture's ScratchDir, naming files through dir.Windows for the calls
 * under test and through dir.Posix for setup and checks made with POSIX calls and std::filesystem,
 * such as chmod, mkfifo and symlinks. Most checks pin the exact GetLastError code, and files are
 * read back afterwards to show that refused calls left them unchanged.
 */
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32_api.h"
#include "scratch_dir.h"

namespace {

constexpr DWORD kRW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShareRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Opens with no security attributes, normal attributes and no template, the only shape the layer
// accepts, so tests vary just access, sharing and disposition.
HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
  return CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// gtest builds a new fixture for each test, so each test gets its own ScratchDir.
class Files : public ::testing::Test {
 protected:
  ScratchDir dir;
};

// Windows' values of what the tree never asks CreateFileA for.
constexpr DWORD kCreateAlways = 2;
constexpr DWORD kOpenAlways = 4;
constexpr DWORD kTruncateExisting = 5;
constexpr DWORD kGenericAll = 0x10000000u;
constexpr DWORD kFileReadData = 0x1u;
constexpr DWORD kFileAppendData = 0x4u;
constexpr DWORD kFileAttributeReadOnly = 0x1u;
constexpr DWORD kFileFlagDeleteOnClose = 0x04000000u;
constexpr DWORD kFileFlagOpenReparsePoint = 0x00200000u;

// Only CREATE_NEW and OPEN_EXISTING are served; every other disposition, 0 included, fails with
// ERROR_INVALID_PARAMETER whether or not the file exists.
TEST_F(Files, Dispositions) {
  struct Case {
    const char* what;
    bool exists;
    DWORD disposition;
    bool opens;
    DWORD error;
    const char* contentsAfter;
  } cases[] = {
      {"create new, missing", false, CREATE_NEW, true, ERROR_SUCCESS, ""},
      {"create new, present", true, CREATE_NEW, false, ERROR_FILE_EXISTS, "old"},
      {"open existing, missing", false, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, "<missing>"},
      {"open existing, present", true, OPEN_EXISTING, true, ERROR_SUCCESS, "old"},
      // The dispositions that nothing here uses are refused, whatever is there.
      {"create always, missing", false, kCreateAlways, false, ERROR_INVALID_PARAMETER, "<missing>"},
      {"create always, present", true, kCreateAlways, false, ERROR_INVALID_PARAMETER, "old"},
      {"open always, missing", false, kOpenAlways, false, ERROR_INVALID_PARAMETER, "<missing>"},
      {"open always, present", true, kOpenAlways, false, ERROR_INVALID_PARAMETER, "old"},
      {"truncate existing, present", true, kTruncateExisting, false, ERROR_INVALID_PARAMETER,
       "old"},
      {"zero", true, 0, false, ERROR_INVALID_PARAMETER, "old"},
  };
  for (const Case& c : cases) {
    // Clears what the previous case left, so each case starts with the file present or absent as
    // its row says.
    std::filesystem::remove(dir.Posix("f"));
    if (c.exists) dir.WriteFile("f", "old");
    // A junk last error first, so a successful open must itself set ERROR_SUCCESS to pass the
    // check below.
    SetLastError(0xDEAD);
    HANDLE file = Open(dir.Windows("f"), kRW, 0, c.disposition);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
    if (file != INVALID_HANDLE_VALUE) {
      EXPECT_NE(file, nullptr);
      CloseHandle(file);
    }
    // CREATE_NEW on a missing name leaves an empty file, and refused dispositions neither create
    // nor truncate.
    EXPECT_EQ(dir.ReadFile("f"), c.contentsAfter) << c.what;
  }
}

// Access rights, attributes and flags beyond the ones the tree passes, and a
// security descriptor or template, are refused before the name is looked at.
TEST_F(Files, RefusesModesNothingHereUses) {
  dir.WriteFile("f", "old");
  const struct {
    const char* what;
    DWORD access;
    DWORD disposition;
    DWORD attributes;
    bool security;
    bool templateFile;
  } cases[] = {
      {"all access", kGenericAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, false, false},
      {"read data", kFileReadData, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, false, false},
      {"append data", GENERIC_READ | kFileAppendData, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, false,
       false},
      {"read-only attribute", kRW, CREATE_NEW, kFileAttributeReadOnly, false, false},
      {"delete on close", kRW | DELETE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | kFileFlagDeleteOnClose,
       false, false},
      {"open reparse point", GENERIC_READ, OPEN_EXISTING,
       FILE_ATTRIBUTE_NORMAL | kFileFlagOpenReparsePoint, false, false},
      {"security descriptor", GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, true, false},
      {"template", GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, false, true},
  };
  // Its address serves as a non-null security attributes pointer, which the call is expected to
  // refuse.
  int placeholder = 0;
  for (const auto& c : cases) {
    // Each mode is tried on an existing and on a missing name, so the refusal cannot depend on
    // looking the name up.
    for (const std::string& name : {std::string("f"), std::string("new")}) {
      SCOPED_TRACE(std::string(c.what) + ", " + name);
      SetLastError(0xDEAD);
      EXPECT_EQ(CreateFileA(dir.Windows(name).c_str(), c.access, 0,
                            c.security ? &placeholder : nullptr, c.disposition, c.attributes,
                            c.templateFile ? reinterpret_cast<HANDLE>(4) : nullptr),
                INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
  }
  // No refused call changed the existing file or created the missing one.
  EXPECT_EQ(dir.ReadFile("f"), "old");
  EXPECT_FALSE(std::filesystem::exists(dir.Posix("new")));
  // Attributes of 0 stand for normal ones.
  HANDLE file = CreateFileA(dir.Windows("f").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
}

TEST_F(Files, MissingDirectoryAndDirectoryAsFile) {
  // A missing parent gives ERROR_PATH_NOT_FOUND, for opening and creating alike.
  EXPECT_EQ(Open(dir.Windows("none\\f"), GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(Open(dir.Windows("none\\f"), kRW, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  for (DWORD access : {static_cast<DWORD>(GENERIC_READ), kRW}) {
    // The directory itself cannot be opened as a file, even for reading with full sharing.
    EXPECT_EQ(Open(dir.Windows(), access, kShareRW, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(Open("", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
}

// A second open succeeds only if each handle's access is allowed by the other's share mode: first
// reading while sharing both, second writing while sharing reading opens, but a second reading
// while sharing nothing fails because it would shut out the first's reading.
TEST_F(Files, SharingBetweenTwoHandles) {
  struct Case {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
  } cases[] = {
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {kRW, 0, GENERIC_READ, kShareRW, false},
      {GENERIC_READ, FILE_SHARE_READ, kRW, kShareRW, false},  // first does not share writing
      {GENERIC_READ, kShareRW, GENERIC_WRITE, FILE_SHARE_READ, true},
      {GENERIC_READ, kShareRW, GENERIC_READ, 0, false},  // second would exclude the first
      {GENERIC_WRITE, FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_WRITE, false},
      {0, 0, kRW, 0, true},  // no data access restricts nobody
      {kRW, 0, 0, 0, true},
  };
  dir.WriteFile("f", "data");
  for (const Case& c : cases) {
    HANDLE first = Open(dir.Windows("f"), c.firstAccess, c.firstShare, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // The second open names the file by its POSIX path, so sharing must hold for the file
    // whichever spelling of its name is used.
    HANDLE second = Open(dir.Posix("f"), c.secondAccess, c.secondShare, OPEN_EXISTING);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens)
        << std::hex << c.firstAccess << "/" << c.firstShare << " then " << c.secondAccess << "/"
        << c.secondShare;
    if (second != INVALID_HANDLE_VALUE) {
      CloseHandle(second);
    } else {
      // A refused second open reports ERROR_SHARING_VIOLATION rather than access denied.
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    CloseHandle(first);
  }
  // Once closed, the file is free again.
  HANDLE again = Open(dir.Windows("f"), kRW, 0, OPEN_EXISTING);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);
}

// The holder shares only reading, so both an open asking for writing and deletion and a plain
// DeleteFileA are refused as sharing violations, and the file keeps its contents.
TEST_F(Files, RefusedReplacementLeavesTheFileAlone) {
  dir.WriteFile("f", "keep me");
  HANDLE holder = Open(dir.Windows("f"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(dir.Windows("f"), kRW | DELETE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(DeleteFileA(dir.Windows("f").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(holder);
  EXPECT_EQ(dir.ReadFile("f"), "keep me");
}

TEST_F(Files, OnlyOneOfTwoSimultaneousExclusiveOpensWins) {
  dir.WriteFile("same", "");
  // Repeated 50 times since one round could pass by luck of scheduling.
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> opened{0};
    std::vector<HANDLE> handles(2, INVALID_HANDLE_VALUE);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      // Each thread writes only its own element of handles and the count is atomic, so the threads
      // share nothing else.
      threads.emplace_back([&, t] {
        handles[t] = Open(dir.Windows("same"), kRW, 0, OPEN_EXISTING);
        if (handles[t] != INVALID_HANDLE_VALUE) ++opened;
      });
    }
    for (auto& thread : threads) thread.join();
    // Read only after both joins: in every round exactly one of the two exclusive opens may
    // succeed.
    ASSERT_EQ(opened.load(), 1) << "round " << round;
    for (HANDLE h : handles) {
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  }
}

// Mode 0444 shows as FILE_ATTRIBUTE_READONLY and nothing else; since root may write any file at
// the POSIX level, these refusals have to come from the layer checking that attribute itself.
TEST_F(Files, ReadOnlyFileRefusesWritingAndDeletionEvenForRoot) {
  dir.WriteFile("ro", "locked");
  chmod(dir.Posix("ro").c_str(), 0444);
  EXPECT_EQ(GetFileAttributesA(dir.Windows("ro").c_str()), FILE_ATTRIBUTE_READONLY);
  for (DWORD access : {kRW, static_cast<DWORD>(GENERIC_WRITE)}) {
    EXPECT_EQ(Open(dir.Windows("ro"), access, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE) << access;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << access;
  }
  EXPECT_FALSE(DeleteFileA(dir.Windows("ro").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The refused opens and deletion left the contents alone.
  EXPECT_EQ(dir.ReadFile("ro"), "locked");
  HANDLE reader = Open(dir.Windows("ro"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
}

TEST_F(Files, ReadsOnFromWhereItStoppedAndNeedsReadAccess) {
  dir.WriteFile("f", "0123456789");
  HANDLE file = Open(dir.Windows("f"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(file, nullptr), 10u);
  char buffer[16] = {};
  // Preset to 99 so the check below proves ReadFile set the count.
  DWORD count = 99;
  ASSERT_TRUE(ReadFile(file, buffer, 4, &count, nullptr));
  EXPECT_EQ(std::string(buffer, count), "0123");
  // The second read resumes at offset 4 and gets the 6 remaining bytes though 16 were asked for.
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(std::string(buffer, count), "456789");
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(count, 0u);  // at the end: success with nothing
  CloseHandle(file);

  // Opened for writing only, so reading through it must fail although the file holds data.
  HANDLE writer = Open(dir.Windows("f"), GENERIC_WRITE, 0, OPEN_EXISTING);
  EXPECT_FALSE(ReadFile(writer, buffer, 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(writer);
}

// 40 files and a mapping of each all get distinct nonzero handles below 0x10000 (shifting right by
// 16 leaves 0), with files and mappings drawn from one set of numbers.
TEST_F(Files, HandlesAreSmallNumbersTellableFromAddresses) {
  std::set<HANDLE> seen;
  std::vector<HANDLE> open;
  for (int i = 0; i < 40; ++i) {
    HANDLE file = Open(dir.Windows("f" + std::to_string(i)), kRW, 0, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(file) >> 16, 0u);
    EXPECT_TRUE(seen.insert(file).second);
    open.push_back(file);
    // A one-byte writable mapping of the new empty file, which grows the file to that size.
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 1, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(mapping) >> 16, 0u);
    EXPECT_TRUE(seen.insert(mapping).second);
    open.push_back(mapping);
  }
  for (HANDLE h : open) EXPECT_TRUE(CloseHandle(h));
}

TEST_F(Files, UnknownHandlesAreRejected) {
  HANDLE file = Open(dir.Windows("f"), kRW, 0, CREATE_NEW);
  ASSERT_TRUE(CloseHandle(file));
  char buffer[4];
  DWORD count;
  // A closed handle, null, INVALID_HANDLE_VALUE, a stack address and two small numbers are each
  // refused by every call below; only CloseHandle's error code is checked.
  const HANDLE stale[] = {file, nullptr, INVALID_HANDLE_VALUE, buffer,
                          reinterpret_cast<HANDLE>(0xFFFF), reinterpret_cast<HANDLE>(0xFFFC)};
  for (HANDLE h : stale) {
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ReadFile(h, buffer, 4, &count, nullptr));
    EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(CreateFileMappingA(h, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    EXPECT_EQ(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0), nullptr);
  }
}

TEST_F(Files, WritableMappingMakesTheFileExactlyItsSize) {
  HANDLE file = Open(dir.Windows("out"), kRW, 0, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // 70000 bytes, more than 65536, on an empty file opened for writing; the mapping extends the
  // file to that size.
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 70000, nullptr);
  ASSERT_NE(mapping, nullptr);
  char* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // Writes "tail" and its terminating NUL into bytes 69995 to 69999, the last five, so any
  // shortfall or excess in the file's size shows.
  memcpy(view + 69995, "tail", 5);
  EXPECT_TRUE(UnmapViewOfFile(view));
  // A view is unmapped once; a second call on the same address fails.
  EXPECT_FALSE(UnmapViewOfFile(view));
  CloseHandle(mapping);
  CloseHandle(file);
  // Read after both handles are closed, the file is exactly 70000 bytes long.
  const std::string contents = dir.ReadFile("out");
  ASSERT_EQ(contents.size(), 70000u);
  EXPECT_EQ(contents.substr(69995), std::string("tail", 5));
}

TEST_F(Files, MappingFailures) {
  dir.WriteFile("empty", "");
  dir.WriteFile("small", "abc");
  HANDLE empty = Open(dir.Windows("empty"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  HANDLE small = Open(dir.Windows("small"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  // Size 0 asks for the whole file, and an empty file gives nothing to map, so the call fails with
  // ERROR_FILE_INVALID.
  EXPECT_EQ(CreateFileMappingA(empty, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_INVALID));
  // Growing the file needs a writable mapping, and that a writable handle.
  EXPECT_EQ(CreateFileMappingA(small, nullptr, PAGE_READONLY, 0, 4, nullptr), nullptr);
  // A writable mapping from a handle opened only for reading is refused with ERROR_ACCESS_DENIED
  // even without growing the file.
  EXPECT_EQ(CreateFileMappingA(small, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  HANDLE mapping = CreateFileMappingA(small, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  // A read-only mapping gives no writable view.
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 4), nullptr);  // past the end
  // None of the refused calls grew or changed the three-byte file.
  EXPECT_EQ(dir.ReadFile("small"), "abc");
  CloseHandle(mapping);
  CloseHandle(small);
  CloseHandle(empty);
}

// The file handle and the mapping handle are both closed before the view is read; the view alone
// keeps the mapped bytes reachable.
TEST_F(Files, MappingOutlivesItsFileHandleAndProtectsTheFile) {
  dir.WriteFile("in", "mapped bytes");
  HANDLE file = Open(dir.Windows("in"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  ASSERT_TRUE(CloseHandle(file));
  const char* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(CloseHandle(mapping));
  EXPECT_EQ(std::string(view, 12), "mapped bytes");
  // Deleting the file would pull the pages from under the view.
  EXPECT_FALSE(DeleteFileA(dir.Windows("in").c_str()));
  EXPECT_EQ(std::string(view, 12), "mapped bytes");
  EXPECT_TRUE(UnmapViewOfFile(view));
  // Once the last view is gone the file can be deleted.
  EXPECT_TRUE(DeleteFileA(dir.Windows("in").c_str()));
}

}  // namespace

namespace {

// Opens that may change a file act on the name itself: a link there is
// refused, never followed, and nothing is opened for writing but a regular
// file (without waiting on a FIFO that nobody reads).
TEST_F(Files, OpensThatMayChangeAFileNeitherFollowLinksNorOpenSpecialFiles) {
  dir.WriteFile("victim", "victim");
  // "link" points at an existing file and "dangling" at a name that does not exist.
  std::filesystem::create_symlink(dir.Posix("victim"), dir.Posix("link"));
  std::filesystem::create_symlink(dir.Posix("absent"), dir.Posix("dangling"));
  ASSERT_EQ(mkfifo(dir.Posix("fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    DWORD access;
    DWORD disposition;
    DWORD error;  // ERROR_SUCCESS: it opens
  } cases[] = {
      {"link", GENERIC_READ, OPEN_EXISTING, ERROR_SUCCESS},  // reading follows links
      {"link", kRW, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {"link", GENERIC_WRITE, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {"link", GENERIC_READ | DELETE, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {"link", kRW, CREATE_NEW, ERROR_FILE_EXISTS},
      {"dangling", kRW, CREATE_NEW, ERROR_FILE_EXISTS},  // not made at the link's target
      {"fifo", kRW, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {"fifo", GENERIC_WRITE, OPEN_EXISTING, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.access) + " " +
                 std::to_string(c.disposition));
    // Sharing 0 throughout; any write or delete request on a link or FIFO should fail with
    // ERROR_ACCESS_DENIED, and CREATE_NEW on any link with ERROR_FILE_EXISTS, since the name is
    // taken.
    HANDLE file = Open(dir.Windows(c.name), c.access, 0, c.disposition);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.error == ERROR_SUCCESS);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
    } else {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  // Nothing reached the link's target, the dangling link's target was not created, and the FIFO is
  // still a FIFO.
  EXPECT_EQ(dir.ReadFile("victim"), "victim");
  EXPECT_FALSE(std::filesystem::exists(dir.Posix("absent")));
  EXPECT_TRUE(std::filesystem::is_fifo(dir.Posix("fifo")));
}

// A file moved or deleted through its handle, only while the name it was
// opened with still stands for it.
TEST_F(Files, MovesAndDeletionsByHandle) {
  // What each case does to the file system between the open and the move.
  enum Before { Nothing, OwnNameSwapped, OwnNameHardLinked, NewNameIsFile, NewNameIsDirectory,
                NewNameIsReadOnly, NewNameIsLink };
  const struct {
    const char* what;
    Before before;
    bool moves;
    DWORD error;
  } cases[] = {
      {"plain move", Nothing, true, ERROR_SUCCESS},
      {"own name swapped for a link", OwnNameSwapped, false, ERROR_ACCESS_DENIED},
      {"own name swapped for a hard link", OwnNameHardLinked, false, ERROR_ACCESS_DENIED},
      {"over a file", NewNameIsFile, true, ERROR_SUCCESS},
      {"over a directory", NewNameIsDirectory, false, ERROR_ACCESS_DENIED},
      {"over a read-only file", NewNameIsReadOnly, false, ERROR_ACCESS_DENIED},
      {"over a link, which goes", NewNameIsLink, true, ERROR_SUCCESS},
  };
  dir.WriteFile("victim", "victim");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all also takes away a directory or link left at these names by the previous case;
    // victim is kept through all cases.
    for (const char* name : {"tmp", "new", "moved"}) std::filesystem::remove_all(dir.Posix(name));
    // The handle is opened with DELETE as well as reading and writing, and is used for both the
    // move and the deletion.
    HANDLE file = Open(dir.Windows("tmp"), kRW | DELETE, 0, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    switch (c.before) {
      // The handle's file moves to "moved" and "tmp" becomes a link to victim, so the name the
      // handle was opened with now stands for another file.
      case OwnNameSwapped:
        std::filesystem::rename(dir.Posix("tmp"), dir.Posix("moved"));
        std::filesystem::create_symlink(dir.Posix("victim"), dir.Posix("tmp"));
        break;
      // Here "tmp" becomes a second name for victim itself, which is still refused since it is not
      // the handle's own file.
      case OwnNameHardLinked:
        std::filesystem::rename(dir.Posix("tmp"), dir.Posix("moved"));
        std::filesystem::create_hard_link(dir.Posix("victim"), dir.Posix("tmp"));
        break;
      case NewNameIsFile:
        dir.WriteFile("new", "old");
        break;
      case NewNameIsDirectory:
        std::filesystem::create_directory(dir.Posix("new"));
        break;
      case NewNameIsReadOnly:
        dir.WriteFile("new", "old");
        std::filesystem::permissions(dir.Posix("new"), std::filesystem::perms::owner_read);
        break;
      // A link at the new name is replaced by the move; the check after the loop body shows its
      // target victim is untouched.
      case NewNameIsLink:
        std::filesystem::create_symlink(dir.Posix("victim"), dir.Posix("new"));
        break;
      case Nothing:
        break;
    }
    // Cleared first so that a move expected to give ERROR_SUCCESS is judged on the code it leaves.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(WinsvcMoveFileByHandle(file, dir.Windows("new").c_str()) != 0, c.moves);
    EXPECT_EQ(GetLastError(), c.error);
    // The handle deletes its own file under the name it has, and nothing
    // that was put in its place.
    const bool swapped = c.before == OwnNameSwapped || c.before == OwnNameHardLinked;
    // After a successful move the handle's name is the new one, which is why "new" is gone
    // afterwards.
    EXPECT_EQ(WinsvcDeleteFileByHandle(file) != 0, !swapped);
    CloseHandle(file);
    EXPECT_EQ(dir.ReadFile("victim"), "victim");
    if (c.moves) {
      EXPECT_FALSE(std::filesystem::exists(dir.Posix("new")));
    }
    if (swapped) {
      // The handle's file is still at "moved", empty as created, and "tmp" still leads to victim.
      EXPECT_EQ(dir.ReadFile("moved"), "");
      EXPECT_EQ(dir.ReadFile("tmp"), "victim");
    }
  }
}

}  // namespace
