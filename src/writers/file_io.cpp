#include "writers/file_io.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/win32_api.h"

#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr intptr_t kNoFile = -1;  // also INVALID_HANDLE_VALUE

// One read or write call moves at most this much, well within what every
// system call takes at once.
constexpr size_t kLargestTransfer = size_t{1} << 30;

// Temporary names: so many random characters that nobody can plant a file or
// a link under the name before it is created, and a few tries in case a name
// is taken all the same.
constexpr size_t kRandomNameLength = 12;
constexpr int kTemporaryNameTries = 16;

// The system calls, one small function each, so that the logic above them
// is written once. Each answers false with the reason left where
// LastErrorText finds it.
#ifdef _WIN32

HANDLE AsHandle(intptr_t file) { return reinterpret_cast<HANDLE>(file); }

std::string LastErrorText() { return WindowsErrorText(GetLastError()); }

bool OpenRegularFile(const std::string& path, intptr_t* file, std::string* error) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *error = path + ": is a directory, not a regular file";
    return false;
  }
  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = path + ": cannot open: " + LastErrorText();
    return false;
  }
  *file = reinterpret_cast<intptr_t>(handle);
  // Pipes and devices have names too.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    *error = path + ": is no regular file";
    return false;
  }
  return true;
}

bool ReadSome(intptr_t file, void* buffer, size_t size, size_t* got) {
  DWORD read = 0;
  const bool done = ReadFile(AsHandle(file), buffer, static_cast<DWORD>(size), &read, nullptr);
  *got = read;
  return done;
}

bool SeekTo(intptr_t file, uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(AsHandle(file), to, nullptr, FILE_BEGIN);
}

std::string NameOfOpenFile(intptr_t, const std::string& path) { return path; }

// Why what is at path must not be replaced, or nothing when there is nothing
// there or a regular file. Devices (NUL, CON, COM1) answer to a name in any
// directory; an open handle tells them apart.
std::string ProblemWithReplacing(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return "is a directory";
  }
  const HANDLE handle =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return "";
  const DWORD type = GetFileType(handle);
  CloseHandle(handle);
  return type == FILE_TYPE_DISK ? "" : "is a device or a pipe";
}

bool FileSize(intptr_t file, uint64_t* size) {
  LARGE_INTEGER bytes;
  if (!GetFileSizeEx(AsHandle(file), &bytes)) return false;
  *size = static_cast<uint64_t>(bytes.QuadPart);
  return true;
}

// CREATE_NEW fails on any existing name, a link included.
bool CreateNewFile(const std::string& name, intptr_t* file, bool* nameTaken) {
  const HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  *file = reinterpret_cast<intptr_t>(handle);
  const DWORD error = GetLastError();
  *nameTaken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
  return handle != INVALID_HANDLE_VALUE;
}

bool WriteSome(intptr_t file, const void* data, size_t size, size_t* written) {
  DWORD count = 0;
  const bool done = WriteFile(AsHandle(file), data, static_cast<DWORD>(size), &count, nullptr);
  *written = count;
  return done && count > 0;
}

bool FlushToDisk(intptr_t file) { return FlushFileBuffers(AsHandle(file)); }

bool CloseFile(intptr_t file) { return CloseHandle(AsHandle(file)); }

bool ReplaceFile(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

void RemoveFile(const std::string& name) { DeleteFileA(name.c_str()); }

#else

// strerror_r comes in two kinds; whichever the C library has, this picks the text.
[[maybe_unused]] const char* ChosenText(const char* gnuText, const char*) { return gnuText; }
[[maybe_unused]] const char* ChosenText(int xsiResult, const char* buffer) {
  return xsiResult == 0 ? buffer : "unknown error";
}

std::string LastErrorText() {
  char buffer[256] = {};
  return ChosenText(strerror_r(errno, buffer, sizeof buffer), buffer);
}

const char* KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "is a FIFO";
  if (S_ISSOCK(mode)) return "is a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
  return "is something else";
}

bool OpenRegularFile(const std::string& path, intptr_t* file, std::string* error) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer, perhaps forever.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": cannot open: " + LastErrorText();
    return false;
  }
  *file = fd;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    *error = path + ": cannot open: " + LastErrorText();
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = path + ": " + KindOfFile(info.st_mode) + ", not a regular file";
    return false;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    *error = path + ": cannot open: " + LastErrorText();
    return false;
  }
  return true;
}

bool ReadSome(intptr_t file, void* buffer, size_t size, size_t* got) {
  ssize_t read;
  do {
    read = ::read(static_cast<int>(file), buffer, size);
  } while (read < 0 && errno == EINTR);
  *got = read > 0 ? static_cast<size_t>(read) : 0;
  return read >= 0;
}

bool SeekTo(intptr_t file, uint64_t offset) {
  return lseek(static_cast<int>(file), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

std::string NameOfOpenFile(intptr_t file, const std::string&) {
  return "/proc/self/fd/" + std::to_string(file);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Why what is at path must not be replaced, or nothing when there is nothing
// there or a regular file. A link is replaced, never followed, unless it
// leads to a device, a FIFO or a socket, or to one of our standard streams
// (/dev/stdout): its user means the stream, not the link.
std::string ProblemWithReplacing(const std::string& path) {
  struct stat own;
  if (lstat(path.c_str(), &own) != 0 || S_ISREG(own.st_mode)) return "";
  if (!S_ISLNK(own.st_mode)) return KindOfFile(own.st_mode);
  struct stat target;
  if (stat(path.c_str(), &target) != 0) return "";
  if (!S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode)) {
    return std::string("is a link to something that ") + KindOfFile(target.st_mode);
  }
  for (int stream = 0; stream <= 2; ++stream) {
    struct stat open;
    if (fstat(stream, &open) == 0 && SameFile(open, target)) {
      return "is a link to a standard stream of tessel's (- names standard output)";
    }
  }
  return "";
}

bool FileSize(intptr_t file, uint64_t* size) {
  struct stat info;
  if (fstat(static_cast<int>(file), &info) != 0) return false;
  *size = static_cast<uint64_t>(info.st_size);
  return true;
}

// O_EXCL fails on any existing name and never follows a link.
bool CreateNewFile(const std::string& name, intptr_t* file, bool* nameTaken) {
  *file = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  *nameTaken = *file < 0 && errno == EEXIST;
  return *file >= 0;
}

bool WriteSome(intptr_t file, const void* data, size_t size, size_t* written) {
  ssize_t count;
  do {
    count = ::write(static_cast<int>(file), data, size);
  } while (count < 0 && errno == EINTR);
  *written = count > 0 ? static_cast<size_t>(count) : 0;
  return count > 0;
}

bool FlushToDisk(intptr_t file) { return fsync(static_cast<int>(file)) == 0; }

bool CloseFile(intptr_t file) { return close(static_cast<int>(file)) == 0; }

bool ReplaceFile(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

void RemoveFile(const std::string& name) { unlink(name.c_str()); }

#endif

// Set once, before the command's threads start; read by every writer.
std::atomic<bool (*)()> stopRequested{nullptr};

std::string RandomName() {
  static constexpr char kCharacters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device source;
  std::uniform_int_distribution<size_t> pick(0, sizeof kCharacters - 2);
  std::string name;
  for (size_t i = 0; i < kRandomNameLength; ++i) name += kCharacters[pick(source)];
  return name;
}

}  // namespace

std::string WindowsErrorText(uint32_t code) {
  char text[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof text, nullptr);
  // System messages end in a full stop and a line break; ours go inside a line.
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == ' ' || text[length - 1] == '.')) {
    --length;
  }
  if (length == 0) return "error " + std::to_string(code);
  return std::string(text, length);
}

InputFile::~InputFile() {
  if (file_ != kNoFile) CloseFile(file_);
}

bool InputFile::Open(const std::string& path, std::string* error) {
  path_ = path;
  return OpenRegularFile(path, &file_, error);
}

bool InputFile::Read(void* buffer, size_t size, size_t* got, std::string* error) {
  *got = 0;
  while (*got < size) {
    size_t read = 0;
    if (!ReadSome(file_, static_cast<char*>(buffer) + *got, std::min(size - *got, kLargestTransfer),
                  &read)) {
      *error = path_ + ": cannot read: " + LastErrorText();
      return false;
    }
    if (read == 0) break;
    *got += read;
  }
  return true;
}

bool InputFile::AtEnd() {
  uint8_t byte;
  size_t got = 0;
  std::string ignored;
  return Read(&byte, 1, &got, &ignored) && got == 0;
}

bool InputFile::Size(uint64_t* size, std::string* error) {
  if (FileSize(file_, size)) return true;
  *error = path_ + ": cannot learn its size: " + LastErrorText();
  return false;
}

bool InputFile::Seek(uint64_t offset, std::string* error) {
  if (SeekTo(file_, offset)) return true;
  *error = path_ + ": cannot read at byte " + std::to_string(offset) + ": " + LastErrorText();
  return false;
}

std::string InputFile::StableName() const { return NameOfOpenFile(file_, path_); }

OutputDirectory::~OutputDirectory() {
#ifndef _WIN32
  if (directory_ != kNoFile) close(static_cast<int>(directory_));
  for (const MadeDirectory& made : made_) close(static_cast<int>(made.parent));
#endif
}

#ifdef _WIN32

bool OutputDirectory::Open(const std::string& path, std::string* error) {
  path_ = path;
  namespace fs = std::filesystem;
  std::error_code ec;
  // The directories about to be made, from the deepest up.
  std::vector<MadeDirectory> missing;
  for (fs::path at = fs::absolute(fs::path(path), ec).lexically_normal();
       !ec && at.has_relative_path(); at = at.parent_path()) {
    if (!at.has_filename()) continue;  // a trailing separator
    if (fs::exists(at, ec) || ec) break;
    missing.push_back({kNoFile, at.string()});
  }
  fs::create_directories(fs::path(path), ec);
  if (ec) {
    *error = path + ": cannot create the directory: " + ec.message();
    return false;
  }
  made_.assign(missing.rbegin(), missing.rend());
  return true;
}

void OutputDirectory::RemoveMadeIfEmpty() {
  for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
    if (!RemoveDirectoryA(made->name.c_str())) break;
  }
  made_.clear();
}

#else

// Each missing directory is made and then opened without following a link,
// so that nobody can put a link where we made a directory and have us write
// elsewhere; directories that were there already the user named, links and all.
bool OutputDirectory::Open(const std::string& path, std::string* error) {
  path_ = path;
  const auto failed = [&](const std::string& step) {
    *error = path + ": cannot " + step + ": " + LastErrorText();
    return false;
  };
  int current =
      open(path.empty() || path[0] != '/' ? "." : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) return failed("open the directory");
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    int next = openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool madeHere = false;
    if (next < 0 && errno == ENOENT) {
      madeHere = mkdirat(current, part.c_str(), 0777) == 0;
      if (!madeHere && errno != EEXIST) {
        close(current);
        return failed("create the directory " + part);
      }
      next = openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    const int reason = errno;
    if (next >= 0 && madeHere) {
      made_.push_back({current, part});
    } else {
      close(current);
    }
    if (next < 0) {
      errno = reason;
      return failed("open the directory " + part);
    }
    current = next;
  }
  directory_ = current;
  return true;
}

// By the name in the directory above, which was held open since: nothing
// renamed or linked in above meanwhile can turn the removal elsewhere. A
// directory that is not empty is refused by the system itself.
void OutputDirectory::RemoveMadeIfEmpty() {
  for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
    if (unlinkat(static_cast<int>(made->parent), made->name.c_str(), AT_REMOVEDIR) != 0) break;
  }
}

#endif

std::string OutputDirectory::StableName() const {
  return directory_ == kNoFile ? path_ : NameOfOpenFile(directory_, path_);
}

namespace {

bool ReadUpTo(const std::string& path, size_t limit, std::vector<uint8_t>* bytes,
              std::string* error) {
  InputFile file;
  if (!file.Open(path, error)) return false;
  bytes->clear();
  constexpr size_t kStep = size_t{1} << 16;
  while (bytes->size() < limit) {
    const size_t want = std::min(kStep, limit - bytes->size());
    const size_t before = bytes->size();
    bytes->resize(before + want);
    size_t got = 0;
    const bool read = file.Read(bytes->data() + before, want, &got, error);
    bytes->resize(before + got);
    if (!read) return false;
    if (got < want) break;
  }
  return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  return ReadUpTo(path, bytes->max_size(), bytes, error);
}

bool ReadFileStart(const std::string& path, size_t limit, std::vector<uint8_t>* bytes,
                   std::string* error) {
  return ReadUpTo(path, limit, bytes, error);
}

std::string WhyNotReplaceable(const std::string& path) { return ProblemWithReplacing(path); }

void StopOutputsWhen(bool (*requested)()) { stopRequested = requested; }

OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::Create(const std::string& path, std::string* error) {
  Abandon();
  path_ = path;
  if (!MayReplace(error)) return false;
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    std::string candidate;
    try {
      candidate = path + ".tessel-" + RandomName() + ".tmp";
    } catch (const std::exception& e) {
      *error = path + ": cannot make a temporary name: " + e.what();
      return false;
    }
    bool nameTaken = false;
    if (CreateNewFile(candidate, &file_, &nameTaken)) {
      temporary_ = candidate;
      return true;
    }
    if (!nameTaken) break;
  }
  *error = path + ": cannot create a temporary file beside it: " + LastErrorText();
  return false;
}

bool OutputFile::Write(const void* data, size_t size, std::string* error) {
  if (!MayGoOn(error)) {
    Abandon();
    return false;
  }
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    size_t written = 0;
    if (!WriteSome(file_, next, std::min(size, kLargestTransfer), &written)) {
      *error = path_ + ": cannot write: " + LastErrorText();
      Abandon();
      return false;
    }
    next += written;
    size -= written;
  }
  return true;
}

bool OutputFile::Commit(std::string* error) {
  std::string failed;
  // A file renamed before its data reaches the disk can come back empty
  // after a crash, with the old file gone.
  if (!FlushToDisk(file_)) failed = "cannot write: " + LastErrorText();
  if (!CloseFile(file_) && failed.empty()) failed = "cannot write: " + LastErrorText();
  file_ = kNoFile;
  // Looked at again: what stood there may have changed while we wrote, and
  // the user may have asked us to stop while the data went to the disk.
  if (failed.empty() && (!MayGoOn(error) || !MayReplace(error))) {
    Abandon();
    return false;
  }
  if (failed.empty() && !ReplaceFile(temporary_, path_)) {
    failed = "cannot give the written file this name: " + LastErrorText();
  }
  if (!failed.empty()) {
    *error = path_ + ": " + failed;
    Abandon();
    return false;
  }
  temporary_.clear();
  return true;
}

bool OutputFile::MayReplace(std::string* error) const {
  const std::string problem = WhyNotReplaceable(path_);
  if (problem.empty()) return true;
  *error = path_ + ": " + problem + "; only a regular file is replaced, so it is left as it is";
  return false;
}

bool OutputFile::MayGoOn(std::string* error) const {
  bool (*const requested)() = stopRequested;
  if (requested == nullptr || !requested()) return true;
  *error = path_ + ": stopped before it was complete, so it is not written";
  return false;
}

void OutputFile::Abandon() {
  if (file_ != kNoFile) CloseFile(file_);
  file_ = kNoFile;
  if (!temporary_.empty()) RemoveFile(temporary_);
  temporary_.clear();
}

bool WriteFileReplacing(const std::string& path, const std::vector<OutputPart>& parts,
                        std::string* error) {
  OutputFile file;
  if (!file.Create(path, error)) return false;
  for (const OutputPart& part : parts) {
    if (!file.Write(part.data, part.size, error)) return false;
  }
  return file.Commit(error);
}
