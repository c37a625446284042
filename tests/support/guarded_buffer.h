// Test memory whose last byte sits right before a page that cannot be read, so
// that any read past the end faults at once instead of passing unnoticed.
// The unreadable stretch can be made wider (for inputs whose fields name
// offsets far beyond their end) and can also lie before the first byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class GuardedBuffer {
 public:
  explicit GuardedBuffer(const std::vector<uint8_t>& bytes);
  // At least unreadableAfter bytes after the last cannot be read, and with
  // pageBefore the page before the first neither.
  GuardedBuffer(const uint8_t* bytes, size_t size, size_t unreadableAfter = 1,
                bool pageBefore = false);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // The first byte of the guard page.
  uint8_t* end() const { return data_ + size_; }

 private:
  uint8_t* base_ = nullptr;
  size_t mapped_ = 0;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};
