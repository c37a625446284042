// Views whose pages may vanish, and the SIGBUS handler that keeps the
// process alive when they do.
//
// On Windows a mapped file cannot be cut short, so a view's pages stay for as
// long as the view. On Linux another process may truncate the file; touching
// a page of a view past the file's new end raises SIGBUS, whose default
// action kills the process: a host would die of one bad file. Instead, the
// handler puts private zero pages (readable, and writable for a writable
// view) over the view from the faulting page to its end, marks the view, and
// returns, so that the access is made again and finds zeros. Whoever mapped
// the view learns of it when unmapping (UnmapViewOfFile fails with
// ERROR_READ_FAULT or ERROR_WRITE_FAULT) and discards what it made from the
// view. A write view is marked too: what was stored into the zero pages never
// reaches the file.
//
// Why zeros over the rest of the view and not only the faulting page: the
// file is cut short, so every later page is gone as well, and one fault per
// page of a large view would cost a signal each.
//
// The handler runs in any thread at any moment, so it takes no lock and
// allocates nothing: views are kept in a fixed table of slots that it reads
// with atomic loads, and it calls only mmap and sigaction. A fault outside
// every watched view is not ours: it goes on to the handler that was there
// before ours, or, if there was none, ends the process as it would have.
#include <errno.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "winsvc_internal.h"

namespace {

// More views at once than any host maps; MapViewOfFile fails beyond.
constexpr size_t kMaxWatchedViews = 16384;

struct WatchedView {
  std::atomic<uintptr_t> base{0};  // 0: a free slot
  std::atomic<size_t> length{0};
  std::atomic<bool> writable{false};
  std::atomic<bool> lostPages{false};
};

WatchedView watched[kMaxWatchedViews];
// One past the highest slot ever used: the handler looks no further.
std::atomic<size_t> slotsInUse{0};

struct sigaction previousAction;
size_t pageSize = 4096;

WatchedView* FindWatched(uintptr_t address) {
  const size_t used = slotsInUse.load(std::memory_order_acquire);
  for (size_t i = 0; i < used; ++i) {
    const uintptr_t base = watched[i].base.load(std::memory_order_acquire);
    if (base != 0 && address >= base &&
        address - base < watched[i].length.load(std::memory_order_relaxed)) {
      return &watched[i];
    }
  }
  return nullptr;
}

// What would have happened without us.
void PassOn(int signal, siginfo_t* info, void* context) {
  if (previousAction.sa_flags & SA_SIGINFO) {
    if (previousAction.sa_sigaction != nullptr) previousAction.sa_sigaction(signal, info, context);
    return;
  }
  const bool fromAccess = info != nullptr && info->si_code > 0;
  if (previousAction.sa_handler == SIG_IGN && !fromAccess) return;
  if (previousAction.sa_handler == SIG_DFL || previousAction.sa_handler == SIG_IGN) {
    // The default action: a fault by an access ends the process when the
    // access is made again on return (the kernel does not let a fault be
    // ignored); one sent by a process is raised once more.
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(SIGBUS, &defaultAction, nullptr);
    if (!fromAccess) raise(SIGBUS);
    return;
  }
  previousAction.sa_handler(signal);
}

void OnBusError(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  // Only a fault of an access has an address; one sent by kill() is not ours.
  if (info != nullptr && info->si_code > 0) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    WatchedView* view = FindWatched(address);
    if (view != nullptr) {
      const uintptr_t base = view->base.load(std::memory_order_relaxed);
      const uintptr_t end = base + view->length.load(std::memory_order_relaxed);
      const uintptr_t page = address & ~static_cast<uintptr_t>(pageSize - 1);
      const int protection =
          view->writable.load(std::memory_order_relaxed) ? (PROT_READ | PROT_WRITE) : PROT_READ;
      void* zeros = mmap(reinterpret_cast<void*>(page), end - page, protection,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      if (zeros != MAP_FAILED) {
        view->lostPages.store(true, std::memory_order_release);
        errno = savedErrno;
        return;
      }
    }
  }
  errno = savedErrno;
  PassOn(signal, info, context);
}

bool InstallHandler() {
  pageSize = winsvc::PageSize();
  struct sigaction action = {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  // One call, so that the handler in place is taken over and no other one
  // can come in between.
  return sigaction(SIGBUS, &action, &previousAction) == 0;
}

}  // namespace

namespace winsvc {

// Called with the handle table's lock held, so slots are claimed by one
// thread at a time; the handler may read them meanwhile.
bool WatchView(void* base, size_t length, bool writable) {
  // Installed with the first view, so that a process that maps nothing keeps
  // its signal handling as it was.
  static const bool installed = InstallHandler();
  if (!installed) return false;
  const size_t used = slotsInUse.load(std::memory_order_relaxed);
  size_t slot = 0;
  while (slot < used && watched[slot].base.load(std::memory_order_relaxed) != 0) ++slot;
  if (slot == kMaxWatchedViews) return false;
  watched[slot].length.store(length, std::memory_order_relaxed);
  watched[slot].writable.store(writable, std::memory_order_relaxed);
  watched[slot].lostPages.store(false, std::memory_order_relaxed);
  watched[slot].base.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
  if (slot == used) slotsInUse.store(used + 1, std::memory_order_release);
  return true;
}

bool UnwatchView(void* base) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(base);
  const size_t used = slotsInUse.load(std::memory_order_relaxed);
  for (size_t i = 0; i < used; ++i) {
    if (watched[i].base.load(std::memory_order_relaxed) == at) {
      const bool lost = watched[i].lostPages.load(std::memory_order_acquire);
      watched[i].base.store(0, std::memory_order_release);
      return lost;
    }
  }
  return false;
}

void NoteUnreadablePage(const void* address) {
  WatchedView* view = FindWatched(reinterpret_cast<uintptr_t>(address));
  if (view != nullptr) view->lostPages.store(true, std::memory_order_release);
}

}  // namespace winsvc
