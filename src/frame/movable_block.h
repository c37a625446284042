// A movable block, owned until it is handed over: one that a plug-in makes
// for the host, or one that a host received from a plug-in. A failure path
// simply returns, and the block goes, unlocked and freed, with the thread's
// last error still the reason of the failure.
#pragma once

#include <cstdint>

#include "frame/last_error.h"
#include "platform/win32_api.h"

class MovableBlock {
 public:
  MovableBlock() = default;
  // Takes over a block that was handed over, unlocked; null is none.
  explicit MovableBlock(HLOCAL received) : handle_(received) {}
  ~MovableBlock() {
    if (handle_ == nullptr) return;
    KeptLastError reason;
    if (data_ != nullptr) LocalUnlock(handle_);
    LocalFree(handle_);
  }
  MovableBlock(const MovableBlock&) = delete;
  MovableBlock& operator=(const MovableBlock&) = delete;

  // False, with nothing held, when the block cannot be had.
  bool Allocate(UINT flags, SIZE_T bytes) {
    handle_ = LocalAlloc(flags, bytes);
    return handle_ != nullptr;
  }
  // The block's bytes, or null when it cannot be locked (a block of 0 bytes
  // never can).
  uint8_t* Lock() {
    data_ = static_cast<uint8_t*>(LocalLock(handle_));
    return data_;
  }
  HLOCAL handle() const { return handle_; }
  // Unlocks the block and gives it away: from here on it is the host's.
  // Unlocking may set the last error; it is kept.
  HLOCAL HandOver() {
    KeptLastError reason;
    if (data_ != nullptr) LocalUnlock(handle_);
    data_ = nullptr;
    const HLOCAL handle = handle_;
    handle_ = nullptr;
    return handle;
  }

 private:
  HLOCAL handle_ = nullptr;
  uint8_t* data_ = nullptr;
};
