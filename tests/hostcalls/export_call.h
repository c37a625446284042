// How the host checks call a plug-in's exports. In the 32-bit Windows build
// every call goes through CallWithStackAt, which leaves the stack aligned to
// 4 bytes only, as older hosts do; elsewhere the call is a plain one.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "platform/win32_api.h"

#if defined(_WIN32) && defined(__i386__)
#define TESSEL_MISALIGNED_CALLS 1

// Calls the WINAPI function with count 32-bit arguments so that the stack
// pointer is offset (0 to 12) more than a multiple of 16 at the call
// instruction; a caller that keeps the stack aligned has it at a multiple of
// 16 there. Gives the function's 32-bit result; *unbalanced is the number of
// bytes the stack pointer differed by after the call from where the arguments
// began: 0 when the function removed exactly its arguments.
extern "C" uint32_t CallWithStackAt(const void* function, const uint32_t* arguments, uint32_t count,
                                    uint32_t offset, int32_t* unbalanced);

// Where the host checks put the stack pointer for every export call: aligned
// to 4 bytes only, as older hosts leave it.
constexpr uint32_t HostStackOffset = 4;
#endif

// An export's misuse of the stack, found by CallExport.
struct StackFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <typename T>
uint32_t AsArgumentWord(T value) {
  static_assert(sizeof(T) <= 4, "32-bit arguments only");
  if constexpr (std::is_pointer_v<T>) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
  } else {
    return static_cast<uint32_t>(value);
  }
}

// Calls an export (a WINAPI function pointer answering a 32-bit value: an
// int32_t or a ResultCode) with its arguments, as described above. Throws
// StackFault when the export left the stack unbalanced.
template <typename Result, typename... Params, typename... Args>
Result CallExport(const char* name, Result(WINAPI* function)(Params...), Args... args) {
  static_assert(sizeof...(Params) == sizeof...(Args), "one argument per parameter");
  static_assert(sizeof(Result) == 4, "32-bit results only");
#ifdef TESSEL_MISALIGNED_CALLS
  const uint32_t words[] = {AsArgumentWord(static_cast<Params>(args))..., 0};
  int32_t unbalanced = 0;
  const uint32_t result = CallWithStackAt(reinterpret_cast<const void*>(function), words,
                                          sizeof...(Params), HostStackOffset, &unbalanced);
  if (unbalanced != 0) {
    throw StackFault(std::string(name) + " left the stack " + std::to_string(unbalanced) +
                     " bytes off after removing its arguments");
  }
  return static_cast<Result>(static_cast<int32_t>(result));
#else
  (void)name;
  return function(static_cast<Params>(args)...);
#endif
}
