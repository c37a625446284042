/*
 * Scoped changes to the process's limits and mounts that let tests make writes, allocations and
 * file reads fail on demand, plus a helper that truncates a file from a forked child.
 * FileSizeLimit and MemoryLimit save the limit they change in their constructors and put it back
 * in their destructors, so the change lasts only as long as the object. SmallTmpfs mounts inside a
 * TempDir it owns and unmounts in its destructor, before that directory is removed. Everything
 * here is POSIX or Linux only and is compiled out on Windows.
 */
#include "support/hostile_system.h"

#ifndef _WIN32

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <vector>

// The signal is ignored before the limit is lowered, so no write between the two steps can end the
// process, and the old action is saved first so the destructor can restore it. Only the soft limit
// changes; the hard limit is kept, and setrlimit fails when bytes is above it.
FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &previousAction_);
  getrlimit(RLIMIT_FSIZE, &previousLimit_);
  struct rlimit limit = previousLimit_;
  limit.rlim_cur = bytes;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("cannot limit file sizes");
}

// Restores the limit before the signal action, the reverse of the constructor's order.
FileSizeLimit::~FileSizeLimit() {
  setrlimit(RLIMIT_FSIZE, &previousLimit_);
  sigaction(SIGXFSZ, &previousAction_, nullptr);
}

// Only the soft limit is set, to VmSize plus headroom: a line "VmSize: 20480 kB" with a headroom
// of 1 MiB gives 20971520 + 1048576 = 22020096 bytes.
MemoryLimit::MemoryLimit(size_t headroom) {
  // VmSize in /proc/self/status, in KiB: the address space in use now.
  size_t inUse = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // rfind at position 0 matches only a line that starts with the key; stoull skips the spaces
    // after the colon and stops at the unit.
    if (line.rfind("VmSize:", 0) == 0) inUse = std::stoull(line.substr(7)) * 1024;
  }
  // A missing status file or VmSize line leaves 0, which would otherwise set a limit of just the
  // headroom.
  if (inUse == 0) throw std::runtime_error("cannot read the address space in use");
  getrlimit(RLIMIT_AS, &previousLimit_);
  struct rlimit limit = previousLimit_;
  limit.rlim_cur = inUse + headroom;
  if (setrlimit(RLIMIT_AS, &limit) != 0) throw std::runtime_error("cannot limit the address space");
}

MemoryLimit::~MemoryLimit() { setrlimit(RLIMIT_AS, &previousLimit_); }

// path_ can be built from parent_ because parent_ is declared before it, so it is constructed
// first.
SmallTmpfs::SmallTmpfs(size_t bytes) : path_(parent_.path() / "tmpfs") {
  std::filesystem::create_directory(path_);
  const std::string options = "size=" + std::to_string(bytes);
  // A failed mount, for example without the right to mount, is not an error: mounted_ stays false
  // and callers check mounted() to skip.
  mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallTmpfs::~SmallTmpfs() {
  // Before the directory goes with parent_.
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
}

void SmallTmpfs::Fill() const {
  const int fd = open((path_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot fill the tmpfs");
  const std::vector<char> block(4096, 'f');
  // Writes 4096-byte blocks until write returns 0 or -1, which on a full tmpfs is the first write
  // with no room left.
  while (write(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
}

bool CutShortFromAnotherProcess(const std::string& path, off_t size) {
  const pid_t child = fork();
  // The child reports truncate's result only through its exit status, and _exit runs none of the
  // atexit handlers it shares with the parent.
  if (child == 0) _exit(truncate(path.c_str(), size) == 0 ? 0 : 1);
  int status = 0;
  // A failed fork returns -1 and gives false without waiting; otherwise only a normal exit with
  // status 0 counts.
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

#endif  // _WIN32
