// A progress callback that records every call, for the tests and host checks
// of both plug-ins: it can stop the work at a chosen call and run an action
// during another (to change the world while an export is busy).
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "frame/host_interface.h"

struct ProgressLog {
  struct Call {
    int32_t position;
    int32_t total;
    bool operator==(const Call& other) const {
      return position == other.position && total == other.total;
    }
    bool operator!=(const Call& other) const { return !(*this == other); }
  };
  std::vector<Call> calls;
  int stopAt = -1;    // answer nonzero to this call (0 is the first); never when negative
  int actionAt = -1;  // run `action` during this call, before answering
  std::function<void()> action;

  // Pass Record as the callback and this as its userData.
  intptr_t UserData() { return reinterpret_cast<intptr_t>(this); }
  static int32_t WINAPI Record(int32_t position, int32_t total, intptr_t userData);
  // The same for the format library's callback: pass Relay, and this as its
  // context.
  static int32_t Relay(void* context, int32_t done, int32_t total);
};

// "(position,total)" for each call, in order.
std::string Describe(const std::vector<ProgressLog::Call>& calls);
std::ostream& operator<<(std::ostream& out, const ProgressLog::Call& call);
