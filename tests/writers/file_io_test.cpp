#include "writers/file_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "support/temp_dir.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<std::string> NamesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(dir)) {
    names.push_back(item.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(OutputFile, TakesTheNameOnlyWhenCommitted) {
  TempDir dir;
  const std::string out = dir.File("out.bin");
  dir.Write("out.bin", Bytes("older"));
  std::string error;
  {
    // Two writers of one name at once each have a temporary file of their own.
    OutputFile first, second;
    ASSERT_TRUE(first.Create(out, &error)) << error;
    ASSERT_TRUE(second.Create(out, &error)) << error;
    ASSERT_TRUE(first.Write("new", 3, &error)) << error;
    EXPECT_EQ(NamesIn(dir.path()).size(), 3u);
    EXPECT_EQ(ReadFileBytes(out), Bytes("older"));
  }
  // Neither was committed: both temporary files went with them.
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"out.bin"});
  EXPECT_EQ(ReadFileBytes(out), Bytes("older"));

  EXPECT_TRUE(WriteFileReplacing(out, {{"new ", 4}, {"", 0}, {"data", 4}}, &error)) << error;
  EXPECT_EQ(ReadFileBytes(out), Bytes("new data"));
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"out.bin"});
}

TEST(OutputFile, SaysWhatFailedAndWhy) {
  TempDir dir;
  std::string error;
  const std::string inMissing = dir.File("missing") + "/out.bin";
  EXPECT_FALSE(WriteFileReplacing(inMissing, {{"x", 1}}, &error));
  EXPECT_EQ(error.rfind(inMissing + ": cannot create a temporary file beside it: ", 0), 0u)
      << error;
  EXPECT_EQ(error.find("error "), std::string::npos) << "a reason in words: " << error;

  // A directory of the output's name is not replaced by a file, and is
  // refused before anything is written.
  fs::create_directory(dir.path() / "taken");
  const std::string taken = dir.File("taken");
  EXPECT_FALSE(WriteFileReplacing(taken, {{"x", 1}}, &error));
  EXPECT_EQ(error,
            taken + ": is a directory; only a regular file is replaced, so it is left as it is");
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"taken"});
}

#ifndef _WIN32

// A link where the output goes is replaced, never written through.
TEST(OutputFile, ReplacesALinkWithoutFollowingIt) {
  TempDir dir;
  const std::string victim = dir.Write("victim", Bytes("keep me"));
  fs::create_directory(dir.path() / "out");
  const std::string out = dir.File("out") + "/result";
  fs::create_symlink(victim, out);
  std::string error;
  ASSERT_TRUE(WriteFileReplacing(out, {{"output", 6}}, &error)) << error;
  EXPECT_FALSE(fs::is_symlink(out));
  EXPECT_EQ(ReadFileBytes(out), Bytes("output"));
  EXPECT_EQ(ReadFileBytes(victim), Bytes("keep me"));
}

// A full disk, had without mounting one: a file-size limit makes writes past
// it fail as they would on a full disk. SIGXFSZ is ignored, as tessel does,
// so that the write reports the failure instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    struct rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
    savedHandler_ = signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, savedHandler_);
  }

 private:
  struct rlimit saved_;
  void (*savedHandler_)(int);
};

TEST(OutputFile, AFullDiskLeavesTheOlderFileAndNoTemporaryOne) {
  TempDir dir;
  const std::string out = dir.File("out.bin");
  dir.Write("out.bin", Bytes("older"));
  const std::vector<uint8_t> big(64 * 1024, 'x');
  std::string error;
  {
    FileSizeLimit limit(4096);
    EXPECT_FALSE(WriteFileReplacing(out, {{big.data(), big.size()}}, &error));
  }
  EXPECT_EQ(error, out + ": cannot write: " + std::strerror(EFBIG));
  EXPECT_EQ(ReadFileBytes(out), Bytes("older"));
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"out.bin"});
}

TEST(InputFile, RefusesWhatIsNoRegularFileAtOnce) {
  TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string says;
  } cases[] = {
      {fifo, ": is a FIFO, not a regular file"},
      {dir.path().string(), ": is a directory, not a regular file"},
      {"/dev/null", ": is a device, not a regular file"},
      {dir.File("none"), std::string(": cannot open: ") + std::strerror(ENOENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<uint8_t> bytes;
    std::string error;
    // With no writer at the FIFO, an open that waited would never return.
    EXPECT_FALSE(ReadWholeFile(c.path, &bytes, &error));
    EXPECT_EQ(error, c.path + c.says);
  }
}

// Only a regular file is ever replaced: what else stands at the output's name
// when the writer starts, or turns up there while it writes, stays.
TEST(OutputFile, LeavesWhatIsNoRegularFile) {
  const struct {
    const char* when;
    bool beforeCreate;
  } cases[] = {{"there before", true}, {"put there while writing", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    TempDir dir;
    const std::string out = dir.File("out.png");
    if (c.beforeCreate) {
      ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
    }
    OutputFile file;
    std::string error;
    const bool created = file.Create(out, &error);
    EXPECT_EQ(created, !c.beforeCreate);
    if (created) {
      ASSERT_TRUE(file.Write("data", 4, &error)) << error;
      ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
      EXPECT_FALSE(file.Commit(&error));
    }
    EXPECT_EQ(error, out + ": is a FIFO; only a regular file is replaced, so it is left as it is");
    struct stat info;
    ASSERT_EQ(lstat(out.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"out.png"});
  }
}

// The directory is made, then reached by its stable name even when another
// is renamed into its path.
TEST(OutputDirectory, MakesMissingDirectoriesAndHoldsTheOneItMade) {
  TempDir dir;
  OutputDirectory output;
  std::string error;
  ASSERT_TRUE(output.Open(dir.File("a") + "/b\\c:d", &error)) << error;
  ASSERT_TRUE(fs::is_directory(dir.path() / "a" / "b\\c:d"));
  fs::rename(dir.path() / "a", dir.path() / "moved");
  fs::create_directories(dir.path() / "a" / "b\\c:d");
  ASSERT_TRUE(WriteFileReplacing(output.StableName() + "/x", {{"x", 1}}, &error)) << error;
  EXPECT_TRUE(fs::exists(dir.path() / "moved" / "b\\c:d" / "x"));
  EXPECT_FALSE(fs::exists(dir.path() / "a" / "b\\c:d" / "x"));

  const std::string file = dir.Write("file", Bytes("x"));
  EXPECT_FALSE(output.Open(file + "/below", &error));
  EXPECT_NE(error.find(": cannot open the directory "), std::string::npos) << error;
}

#endif

TEST(WindowsErrorText, GivesTheSystemsWords) {
  const uint32_t diskFull = 112;  // ERROR_DISK_FULL
#ifdef _WIN32
  EXPECT_NE(WindowsErrorText(diskFull), "error 112");
  EXPECT_FALSE(WindowsErrorText(diskFull).empty());
#else
  // Our platform layer speaks in the words of the errno value behind a code.
  EXPECT_EQ(WindowsErrorText(diskFull), std::strerror(ENOSPC));
#endif
  EXPECT_EQ(WindowsErrorText(0xDEAD), "error 57005");
}

}  // namespace
