// The Windows services that the format code calls, for WebAssembly.
//
// The page runs the catalogue operations and the decoders below the plug-ins'
// frames: it hands them bytes and bounds, never files, handles or the host's
// blocks. Of the services they call, only two are left: the read-access test
// behind IsReadable, and the fixed memory of the decoder's work buffer.
#include <cstdint>
#include <cstdlib>

#include "platform/win32_api.h"

namespace {

constexpr uint64_t WasmPageSize = 65536;

}  // namespace

extern "C" {

// Linear memory has no protected pages: every byte below its current end can
// be read, and none past it. Address 0 is readable memory here, but it is the
// null pointer to every caller, so it is refused as on Windows.
BOOL WINAPI IsBadReadPtr(LPCVOID address, UINT_PTR bytes) {
  if (bytes == 0) return FALSE;
  // 64-bit: a memory of 4 GiB ends at 2^32.
  const uint64_t start = reinterpret_cast<uintptr_t>(address);
  const uint64_t end = uint64_t{__builtin_wasm_memory_size(0)} * WasmPageSize;
  return start == 0 || start >= end || bytes > end - start;
}

// Fixed blocks only: the handle is the address.
HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
  if ((flags & ~GMEM_ZEROINIT) != GMEM_FIXED) return nullptr;
  // A 0-byte block is still a distinct, freeable address.
  const SIZE_T size = bytes == 0 ? 1 : bytes;
  return (flags & GMEM_ZEROINIT) != 0 ? std::calloc(1, size) : std::malloc(size);
}

HGLOBAL WINAPI GlobalFree(HGLOBAL block) {
  std::free(block);
  return nullptr;
}

}  // extern "C"
