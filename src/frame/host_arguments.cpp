#include "frame/host_arguments.h"

#include <cstdint>
#include <cstring>

namespace {

// Tested a block at a time: 4 KiB, aligned, lies within one page on every
// system, so a block is readable or not as a whole, and a string is never
// probed past the block that holds its zero byte.
constexpr uintptr_t kBlock = 4096;

}  // namespace

bool IsReadableString(LPCSTR s) {
  if (s == nullptr) return false;
  uintptr_t at = reinterpret_cast<uintptr_t>(s);
  for (;;) {
    const uintptr_t blockEnd = (at | (kBlock - 1)) + 1;  // 0 at the top of the address space
    const size_t length = static_cast<size_t>(blockEnd - at);
    const void* block = reinterpret_cast<const void*>(at);
    if (IsBadReadPtr(block, length)) return false;
    if (std::memchr(block, 0, length) != nullptr) return true;
    if (blockEnd == 0) return false;
    at = blockEnd;
  }
}

bool IsCallableProgress(ProgressCallback progress) {
  return progress == nullptr || !IsBadReadPtr(reinterpret_cast<const void*>(progress), 1);
}

ResultCode RefuseHostPointer() {
  SetLastError(ERROR_NOACCESS);
  return ResultMemoryError;
}
