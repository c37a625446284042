/*
 * Lets the plug-in exports read their input the same way whether the host names a file or hands
 * over a block of memory. For a file, DispatchInput opens it with MappedFile, maps only the window
 * that the operation's FileInputReach needs around the offset, runs the operation on an InputView,
 * and then releases the file. For memory, it tests the host's block before the operation sees it.
 * IsReadable checks a range against a view's InputBounds and then against the platform's access
 * test, and HeaderProbe answers a format test from either a handle or a pointer.
 */
#include "frame/input_source.h"

#include <algorithm>
#include <cstring>

#include "frame/host_arguments.h"
#include "frame/last_error.h"

// Known bounds are checked first: the range must end at or before bounds.end and, when the first
// byte is known, start at or after it. Writing the test as n > end - start avoids the overflow
// that start + n could cause.
bool IsReadable(const InputBounds& bounds, const void* p, uint64_t n) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  if (bounds.kind != InputBounds::Unknown) {
    const uintptr_t end = reinterpret_cast<uintptr_t>(bounds.end);
    if (start > end || n > end - start) return false;
    if (bounds.KnowsFirst() && start < reinterpret_cast<uintptr_t>(bounds.first)) return false;
  }
  if (n == 0) return true;
  // An empty range passes above, even for a null pointer; this test keeps start + n from wrapping
  // before the platform test runs.
  if (n > UINTPTR_MAX - start) return false;
  return !IsBadReadPtr(p, static_cast<UINT_PTR>(n));
}

MappedWindow::~MappedWindow() {
  KeptLastError reason;
  Unmap();
}

// Any earlier view is unmapped first, and a failed unmap returns null. MapViewOfFile needs a view
// that starts on the allocation granularity, so the view starts at the offset rounded down and
// grows by the difference. If the granularity is 65536, offset 70000 gives a view from 65536 that
// is 4464 + length long, and the pointer returned is the view plus 4464.
uint8_t* MappedWindow::Map(HANDLE mapping, bool writable, uint64_t offset, uint64_t length) {
  if (!Unmap()) return nullptr;
  const uint64_t viewStart = offset - offset % MappingGranularity;
  const uint64_t viewLength = offset - viewStart + length;
  // A length of 0 would make MapViewOfFile map to the end of the mapping, and on a 32-bit build a
  // view can be too large for SIZE_T. Both set ERROR_NOT_ENOUGH_MEMORY, which
  // ResultOfFailedMapping turns into ResultNoMemory.
  if (length == 0 || viewLength > SIZE_MAX) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  view_ = MapViewOfFile(mapping, writable ? FILE_MAP_WRITE : FILE_MAP_READ,
                        static_cast<DWORD>(viewStart >> 32), static_cast<DWORD>(viewStart),
                        static_cast<SIZE_T>(viewLength));
  if (view_ == nullptr) return nullptr;
  return static_cast<uint8_t*>(view_) + (offset - viewStart);
}

// view_ is cleared even when the unmap fails, so a later call does not try to unmap it again. The
// failure still reaches the caller through the return value.
bool MappedWindow::Unmap() {
  if (view_ == nullptr) return true;
  const bool whole = UnmapViewOfFile(view_) != 0;
  view_ = nullptr;
  return whole;
}

MappedFile::~MappedFile() {
  KeptLastError reason;
  Release();
}

bool MappedFile::Open(LPCSTR path) {
  pagesLost = false;
  file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD high = 0;
  // GetFileSize also returns INVALID_FILE_SIZE for a file whose low word really is 0xFFFFFFFF, so
  // only a nonzero last error marks a failure.
  const DWORD low = GetFileSize(file, &high);
  // Offsets and sizes that the host passes are 32-bit, as in the product.
  if ((low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) || high != 0) {
    if (high != 0) SetLastError(ERROR_FILE_TOO_LARGE);
    KeptLastError reason;
    Release();
    return false;
  }
  size = low;
  // Sizes 0 and 0 map the whole file. The platform refuses to map an empty file, so an empty file
  // ends here with its handle closed.
  mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) {
    KeptLastError reason;
    Release();
    return false;
  }
  return true;
}

// pagesLost is reset only by Open. A second Release, such as the one the destructor makes after
// DispatchInput's own, still returns false after a failed unmap.
bool MappedFile::Release() {
  if (!window.Unmap()) pagesLost = true;
  {
    KeptLastError reason;
    if (mapping != nullptr) CloseHandle(mapping);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  mapping = nullptr;
  file = INVALID_HANDLE_VALUE;
  size = 0;
  return !pagesLost;
}

ResultCode ResultOfFailedMapping(ResultCode otherwise) {
  return GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? ResultNoMemory : otherwise;
}

bool ReleaseInput(const InputView& input) {
  return input.file == nullptr || input.file->Release();
}

namespace {

// Maps the part of the file that the operation reads around offset and
// describes it for the operation. An offset outside the file names no bytes
// at all: the operation then finds nothing readable and answers as for any
// unreadable input.
ResultCode MapFileInput(MappedFile* input, intptr_t offset, FileInputReach reach,
                        InputView* view) {
  // With size 1000, offset 600, reach.before 100 and reach.after 300, the window runs from 500 to
  // 900 and data is start + 100. An offset outside the file maps up to one granularity from 0,
  // with empty bounds.
  const bool inside = offset >= 0 && static_cast<uint64_t>(offset) < input->size;
  const uint64_t at = inside ? static_cast<uint64_t>(offset) : 0;
  const uint64_t first = at - std::min(reach.before, at);
  const uint64_t end = inside ? at + std::min(reach.after, input->size - at)
                              : std::min(input->size, MappingGranularity);
  const uint8_t* start = input->window.Map(input->mapping, false, first, end - first);
  if (start == nullptr) return ResultOfFailedMapping(ResultReadError);
  view->file = input;
  view->fileOffset = at;
  view->data = start + (at - first);
  view->bounds = InputBounds::Between(start, inside ? start + (end - first) : start);
  return ResultOk;
}

}  // namespace

// On every early return after Open, input's destructor closes the handles. In memory mode,
// offsetOrSize is a byte count only for ReadableEnd; otherwise the view keeps its default bounds.
// Input kinds 2 to 7 fit the mask but answer ResultNotImplemented.
ResultCode DispatchInput(LPCSTR source, intptr_t offsetOrSize, uint32_t flag,
                         MemoryInputSize memorySize, InputOperation operation, void* context,
                         FileInputReach reach) {
  switch (InputKindOf(flag)) {
    case InputKindFile: {
      if (!IsReadableString(source)) return RefuseHostPointer();
      MappedFile input;
      if (!input.Open(source)) return ResultOfFailedMapping(ResultReadError);
      if (input.size > reach.largestFile) {
        SetLastError(ERROR_FILE_TOO_LARGE);
        return ResultReadError;
      }
      InputView view;
      const ResultCode mapped = MapFileInput(&input, offsetOrSize, reach, &view);
      if (mapped != ResultOk) return mapped;
      const ResultCode result = operation(view, context);
      // Whatever the operation made of a file that changed under it is void;
      // an operation that hands something over has released the input first
      // and seen this itself.
      if (!input.Release()) return ResultReadError;
      return result;
    }
    case InputKindMemory: {
      InputView view;
      view.data = reinterpret_cast<const uint8_t*>(source);
      if (memorySize == MemoryInputSize::ReadableEnd) {
        if (offsetOrSize < 0 ||
            !IsReadable(InputBounds{}, source, static_cast<uint64_t>(offsetOrSize))) {
          return RefuseHostPointer();
        }
        view.bounds = InputBounds::EndingAt(view.data + offsetOrSize);
      }
      return operation(view, context);
    }
    default:
      return ResultNotImplemented;
  }
}

// Returns 0, meaning no match, for a length outside 1 to ProbeBufferLength and for any read or
// access failure.
int32_t HeaderProbe(UINT_PTR headerSource, FormatTest test, int32_t probeLength) {
  if (probeLength <= 0 || probeLength > ProbeBufferLength) return 0;
  // A value below 65536 is taken as a file handle to read from, and anything larger as the address
  // of probeLength bytes that are tested before the format test sees them.
  if ((static_cast<uint64_t>(headerSource) >> 16) == 0) {
    // Bytes the handle did not deliver stay zero, so no answer depends on
    // what happened to be on the stack.
    uint8_t buffer[ProbeBufferLength] = {};
    DWORD bytesRead = 0;
    const HANDLE handle = reinterpret_cast<HANDLE>(headerSource);
    if (!ReadFile(handle, buffer, static_cast<DWORD>(probeLength), &bytesRead, nullptr) ||
        bytesRead == 0) {
      return 0;
    }
    return test(buffer);
  }
  const uint8_t* header = reinterpret_cast<const uint8_t*>(headerSource);
  if (IsBadReadPtr(header, static_cast<UINT_PTR>(probeLength))) return 0;
  return test(header);
}
