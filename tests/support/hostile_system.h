// Conditions that a user's system can impose and that the Linux services
// must survive: a full disk, a file-size limit, a file cut short by another
// process. Linux only; a test that needs what the machine does not allow
// (mounting, as an ordinary user) is skipped.
#pragma once

#ifndef _WIN32

#include <sys/resource.h>
#include <sys/types.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

// Files may not grow past `bytes` while this lives (RLIMIT_FSIZE), and a
// write past the limit fails with EFBIG instead of ending the process with
// SIGXFSZ, as it would for a host that does not ignore the signal.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit previousLimit_;
  struct sigaction previousAction_;
};

// An address-space limit of what the process uses now plus `headroom`
// bytes (RLIMIT_AS), so that the next large allocations fail.
class MemoryLimit {
 public:
  explicit MemoryLimit(size_t headroom);
  ~MemoryLimit();
  MemoryLimit(const MemoryLimit&) = delete;
  MemoryLimit& operator=(const MemoryLimit&) = delete;

 private:
  struct rlimit previousLimit_;
};

// A tmpfs of `bytes` mounted on a fresh directory, unmounted and removed at
// the end. mounted() is false where the process may not mount (not root).
class SmallTmpfs {
 public:
  explicit SmallTmpfs(size_t bytes);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return path_; }
  // Fills what is left with one file, so that not one more block fits.
  void Fill() const;

 private:
  TempDir parent_;
  std::filesystem::path path_;
  bool mounted_ = false;
};

// Cuts the file to `size` bytes from a second process, as another program
// would while we read it: our own services refuse to cut a mapped file.
// False when that could not be done.
bool CutShortFromAnotherProcess(const std::string& path, off_t size);

// Whether this build runs under a sanitizer that reserves most of the
// address space up front, so that an address-space limit means nothing.
constexpr bool kSanitizedAddressSpace =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

#endif  // _WIN32
