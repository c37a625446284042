// The library's reasons as the host's result codes, and the host's progress
// callback as the library's: the two things every plug-in frame translates.
#pragma once

#include <cstdint>

#include "frame/host_interface.h"
#include "kzxpak.h"

// The result code the host has always had for each reason: a picture whose
// data ends early (or holds a count code too long to end) is truncated data,
// every other fault of the input is bad data.
inline ResultCode HostResultOf(kzxpak_reason reason) {
  switch (reason) {
    case KZXPAK_OK:
      return ResultOk;
    case KZXPAK_CANCELLED:
      return ResultCancelled;
    case KZXPAK_NO_MEMORY:
      return ResultNoMemory;
    case KZXPAK_READ_FAILED:
      return ResultReadError;
    case KZXPAK_KZX_DATA_ENDS_EARLY:
    case KZXPAK_KZX_BAD_CODE:
      return ResultTruncatedData;
    default:
      return ResultBadData;
  }
}

// The host's callback and its value, handed to the library as its context.
struct HostProgress {
  ProgressCallback callback;
  intptr_t userData;

  // The library's callback for a HostProgress context: the host's answer,
  // call for call.
  static int32_t Relay(void* context, int32_t done, int32_t total) {
    const HostProgress* host = static_cast<const HostProgress*>(context);
    return ProgressAsksToStop(host->callback, done, total, host->userData) ? 1 : 0;
  }
};
