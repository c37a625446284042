// What both plug-ins share with the host: result codes and the progress
// callback, with the contract's facts (the flag word among them). Every
// export answers through these.
#pragma once

#include <cstdint>
#include <type_traits>

#include "frame/host_contract.h"
#include "platform/win32_api.h"

// The result of every data export and every internal step: signed, 32 bits
// wide at the export boundary whatever the compiler, and any value a foreign
// plug-in answers is one the type can hold. The first nonzero code ends an
// operation and reaches the host unchanged.
enum ResultCode : int32_t {
  ResultOk = 0,
  ResultCancelled = 1,
  ResultNoMatch = 2,
  ResultBadData = 3,
  ResultNoMemory = 4,
  ResultMemoryError = 5,
  ResultReadError = 6,
  // 7 is never produced.
  ResultInternalError = 8,
  ResultWriteError = 9,
  ResultTruncatedData = 10,
  ResultNotImplemented = -1,
};

// The host's callback: (position, total, userData); nonzero asks us to stop.
// userData is the host's own value, handed back unchanged; it is as wide as a
// pointer so that a 64-bit host can pass one (4 bytes in the product).
typedef int32_t(WINAPI* ProgressCallback)(int32_t position, int32_t total, intptr_t userData);

// The one place a progress call is made. A null callback is never called and
// counts as an answer of 0. True when the host asked to stop.
inline bool ProgressAsksToStop(ProgressCallback progress, int32_t position, int32_t total,
                               intptr_t userData) {
  return progress != nullptr && progress(position, total, userData) != 0;
}

// The value 4 bytes wide in every record that crosses the host boundary.
static_assert(sizeof(ResultCode) == 4, "result codes are 32-bit");
static_assert(std::is_same<std::underlying_type<ResultCode>::type, int32_t>::value,
              "result codes are returned as a signed 32-bit value");
