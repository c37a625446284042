// A function with a local that must be 16-byte aligned, compiled twice: once
// with the build's flags, which realign the stack where a function needs it,
// and once assuming, as GCC does by default, that every caller aligned the
// stack to 16 bytes. It answers how far its local missed that alignment.
#include <cstdint>

#include "platform/win32_api.h"

extern "C" int32_t WINAPI STACK_PROBE_NAME() {
  alignas(16) volatile uint8_t local[16];
  local[0] = 1;
  uintptr_t address = reinterpret_cast<uintptr_t>(&local[0]);
  // Hides the declared alignment, so that the test is not folded away.
  asm("" : "+r"(address));
  return static_cast<int32_t>(address & 15);
}
