// The stack protector's guard and failure handler for what the Windows builds
// deliver. The compiler's runtime for them (libssp) seeds its guard through
// ADVAPI32, a DLL that the plug-ins must not import; these take its place and
// need KERNEL32 alone. Linked into each delivered module as an object, so
// that the runtime's copies are never pulled in.
#include <stdint.h>
#include <windows.h>

// STATUS_STACK_BUFFER_OVERRUN: how Windows reports a broken stack cookie.
#define STACK_SMASHED_EXIT_CODE 0xC0000409u

// What every protected function stores below its frame and checks on return.
// A fixed value only until SeedStackGuard runs, before any code of ours.
uintptr_t __stack_chk_guard = (uintptr_t)0x5A3C96E1D2B4870Full;

// Mixes the bits of x into all of the result (a 64-bit finaliser).
static uint64_t Mixed(uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  return x ^ (x >> 33);
}

// Unpredictable enough for a canary, from what KERNEL32 offers: the clocks,
// the process and thread, and where ASLR put the stack and this module. The
// first constructor of the module, and not itself protected: the guard it
// changes must not be checked on its own return.
__attribute__((constructor(101), optimize("no-stack-protector"))) static void SeedStackGuard(void) {
  LARGE_INTEGER counter;
  FILETIME now;
  QueryPerformanceCounter(&counter);
  GetSystemTimeAsFileTime(&now);
  uint64_t seed = Mixed((uint64_t)counter.QuadPart);
  seed = Mixed(seed ^ (((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime));
  seed = Mixed(seed ^ (((uint64_t)GetCurrentProcessId() << 32) | GetCurrentThreadId()));
  seed = Mixed(seed ^ (uint64_t)(uintptr_t)&counter ^ ((uint64_t)(uintptr_t)&SeedStackGuard << 17));
  seed = Mixed(seed ^ GetTickCount());
  // A zero low byte: a string copy that runs over the canary cannot write
  // it back as it was.
  __stack_chk_guard = (uintptr_t)seed & ~(uintptr_t)0xFF;
}

// A protected function found its canary changed: the stack is overwritten,
// and nothing of this process can be trusted to run on.
__attribute__((noreturn)) void __stack_chk_fail(void) {
  TerminateProcess(GetCurrentProcess(), STACK_SMASHED_EXIT_CODE);
  __builtin_unreachable();
}
