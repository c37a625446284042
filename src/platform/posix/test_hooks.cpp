// The services that tests use to look behind the Windows interface
// (winsvc_test_hooks.h).
#include <cstring>

#include "winsvc_internal.h"
#include "winsvc_test_hooks.h"

extern "C" void WinsvcCountLiveObjects(WinsvcLiveObjects* counts) {
  counts->movableBlocks = winsvc::CountMemoryBlocks();
  winsvc::CountHandlesAndViews(&counts->handles, &counts->views);
}

#ifdef TESSEL_FAULT_INJECTION

namespace {

// Every field is thread_local, so each thread counts its own calls, fails its own n-th call and
// runs only its own hook.
thread_local unsigned failingCall = 0;
thread_local unsigned countedCalls = 0;
thread_local const char* failedCall = nullptr;
thread_local DWORD failedCallError = ERROR_SUCCESS;
thread_local const char* hookedCall = nullptr;
thread_local void (*hook)(void*) = nullptr;
thread_local void* hookContext = nullptr;

}  // namespace

namespace winsvc {

// The hook runs before the count, and the last error is restored afterwards, so whatever the hook
// calls leaves this call's error as it was. The count starts at 1, so a failingCall of 0 never
// matches and no call fails.
bool InjectedFailure(const char* call, DWORD error) {
  if (hook != nullptr && std::strcmp(call, hookedCall) == 0) {
    const DWORD lastError = GetLastError();
    hook(hookContext);
    SetLastError(lastError);
  }
  ++countedCalls;
  if (countedCalls != failingCall) return false;
  failedCall = call;
  failedCallError = error;
  SetLastError(error);
  return true;
}

}  // namespace winsvc

// Resetting the count makes n relative to now, and clearing the name makes WinsvcFailedCall answer
// null until the chosen call fails.
extern "C" void WinsvcFailCall(unsigned n) {
  failingCall = n;
  countedCalls = 0;
  failedCall = nullptr;
}

extern "C" void WinsvcBeforeCall(const char* call, void (*callHook)(void*), void* context) {
  hookedCall = call;
  hook = callHook;
  hookContext = context;
}

extern "C" unsigned WinsvcCountedCalls(void) { return countedCalls; }

extern "C" const char* WinsvcFailedCall(DWORD* error) {
  if (error != nullptr) *error = failedCallError;
  return failedCall;
}

#endif
