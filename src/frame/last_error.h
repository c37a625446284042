// The thread's last error after a failed export: the reason that the platform
// call which failed gave, so that a host can tell the user why (a full disk,
// a file cut short, a refused rename). The clean-up that follows a failure
// calls the platform too (unlocking, freeing, closing, deleting), and some of
// those calls set the last error themselves; a KeptLastError around them puts
// the reason back.
#pragma once

#include "platform/win32_api.h"

class KeptLastError {
 public:
  KeptLastError() : error_(GetLastError()) {}
  ~KeptLastError() { SetLastError(error_); }
  KeptLastError(const KeptLastError&) = delete;
  KeptLastError& operator=(const KeptLastError&) = delete;

 private:
  DWORD error_;
};
