// The Windows services that the format code calls, for WebAssembly.
//
// The page runs the catalogue operations and the decoders below the plug-ins'
// frames: it hands them bytes and bounds, never files, handles or the host's
// blocks. Of the services they call, only one is left: the read-access test
// behind IsReadable.
#include <cstdint>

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

}  // extern "C"
