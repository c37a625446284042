/*
 * Allocates anonymous read-write pages, with VirtualAlloc on Windows and mmap elsewhere. It makes
 * the pages after the data inaccessible, and with pageBefore the first page too. The caller's
 * bytes are then copied so that the last one ends right at the start of the inaccessible pages.
 * base_ and mapped_ record the whole region so that the destructor can release it in one call.
 */
#include "support/guarded_buffer.h"

#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {
size_t PageSize() {
#ifdef _WIN32
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
#else
  return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}
}  // namespace

GuardedBuffer::GuardedBuffer(const std::vector<uint8_t>& bytes)
    : GuardedBuffer(bytes.data(), bytes.size()) {}

GuardedBuffer::GuardedBuffer(const uint8_t* bytes, size_t size, size_t unreadableAfter,
                             bool pageBefore)
    : size_(size) {
  const size_t page = PageSize();
  const size_t pagesBefore = pageBefore ? 1 : 0;
  // Both counts round up to whole pages. With a page of 4096, size 3 and unreadableAfter 1: 1 data
  // page and 1 guard page, mapped_ 8192, guardAt 4096, and data_ at base_ + 4093.
  const size_t dataPages = (size + page - 1) / page;
  // Even unreadableAfter 0 gets one guard page.
  const size_t pagesAfter = unreadableAfter == 0 ? 1 : (unreadableAfter + page - 1) / page;
  mapped_ = (pagesBefore + dataPages + pagesAfter) * page;
  const size_t guardAt = (pagesBefore + dataPages) * page;
#ifdef _WIN32
  base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, mapped_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (base_ == nullptr) throw std::runtime_error("VirtualAlloc failed");
  DWORD old;
  VirtualProtect(base_ + guardAt, pagesAfter * page, PAGE_NOACCESS, &old);
  if (pageBefore) VirtualProtect(base_, page, PAGE_NOACCESS, &old);
#else
  void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
  base_ = static_cast<uint8_t*>(p);
  mprotect(base_ + guardAt, pagesAfter * page, PROT_NONE);
  if (pageBefore) mprotect(base_, page, PROT_NONE);
#endif
  // The data ends right at guardAt, so data_[size] is the first unreadable byte. With size 0,
  // data_ points at the guard and nothing is copied.
  data_ = base_ + guardAt - size;
  if (size > 0) std::memcpy(data_, bytes, size);
}

GuardedBuffer::~GuardedBuffer() {
#ifdef _WIN32
  // MEM_RELEASE frees the whole region that VirtualAlloc returned, and it requires a size of 0.
  VirtualFree(base_, 0, MEM_RELEASE);
#else
  munmap(base_, mapped_);
#endif
}
