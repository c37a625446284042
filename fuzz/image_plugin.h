// What the fuzz targets of the image plug-in share: its exports as a host
// declares them, and a copy of the input that ends right before memory that
// cannot be read, so that a read past the input faults at once.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frame/host_interface.h"
#include "image/picture_info.h"

extern "C" {
int32_t WINAPI IsSupported(LPCSTR filePath, UINT_PTR headerSource);
ResultCode WINAPI GetPictureInfo(LPCSTR source, intptr_t offsetOrSize, uint32_t flag,
                                 PictureInfo* pictureInfo);
ResultCode WINAPI GetPicture(LPCSTR source, intptr_t offsetOrSize, uint32_t flag,
                             HLOCAL* bitmapInfoOut, HLOCAL* bitsOut, ProgressCallback progress,
                             intptr_t userData);
}

// The input's bytes, followed by at least guardBytes that cannot be read.
class GuardedInput {
 public:
  GuardedInput(const uint8_t* data, size_t size, size_t guardBytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t dataPages = (size + page - 1) / page;
    const size_t guardPages = (guardBytes + page - 1) / page + 1;
    length_ = (dataPages + guardPages) * page;
    void* mapped = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) std::abort();
    base_ = static_cast<uint8_t*>(mapped);
    mprotect(base_ + dataPages * page, guardPages * page, PROT_NONE);
    start_ = base_ + dataPages * page - size;
    if (size > 0) std::memcpy(start_, data, size);
  }
  ~GuardedInput() { munmap(base_, length_); }
  GuardedInput(const GuardedInput&) = delete;
  GuardedInput& operator=(const GuardedInput&) = delete;
  uint8_t* data() const { return start_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* start_ = nullptr;
  size_t length_ = 0;
};
