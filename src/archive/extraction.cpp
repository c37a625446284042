#include "archive/extraction.h"

#include <cstring>

#include "archive/path_operations.h"
#include "frame/host_arguments.h"
#include "frame/last_error.h"
#include "frame/movable_block.h"

namespace {

// The longest directory that a temporary file's name still fits after.
constexpr size_t kTempDirectoryLimit = MAX_PATH - 14;

struct ExtractionRun {
  LPSTR destination;
  uint32_t flag;
  ProgressCallback progress;
  intptr_t userData;
  EntryLocator locator;
  EntryCopier copier;
  void* entryContext;
  bool inputOpened = false;  // the operation ran: a pack file was mapped
  bool located = false;
};

ResultCode RunExtraction(const InputView& input, void* context) {
  ExtractionRun* run = static_cast<ExtractionRun*>(context);
  run->inputOpened = true;
  char displayName[EntryNameBufferSize] = {};
  int32_t size = 0;
  const ResultCode result =
      run->locator(input.data, input.bounds, displayName, &size, run->entryContext);
  if (result != ResultOk) return result;
  run->located = true;
  return WriteEntryOutput(input, displayName, size, run->entryContext, run->destination,
                          run->flag, run->progress, run->userData, run->copier);
}

ResultCode WriteToMemory(const InputView& input, int32_t size, void* entryContext,
                         LPSTR destination, ProgressCallback progress, intptr_t userData,
                         EntryCopier copier) {
  HLOCAL* blockOut = reinterpret_cast<HLOCAL*>(destination);
  if (IsBadWritePtr(blockOut, sizeof *blockOut)) return RefuseHostPointer();
  MovableBlock block;
  if (size == 0) {
    // An empty entry is an empty block: a handle the host can free. Such a
    // block cannot be locked, and there is nothing to copy into it.
    if (!ReleaseInput(input)) return ResultReadError;
    if (!block.Allocate(LMEM_MOVEABLE, 0)) return ResultNoMemory;
    *blockOut = block.HandOver();
    return ResultOk;
  }
  if (!block.Allocate(LMEM_MOVEABLE, static_cast<SIZE_T>(size))) return ResultNoMemory;
  uint8_t* output = block.Lock();
  if (output == nullptr) return ResultMemoryError;
  ResultCode result = copier(input.data, output, size, entryContext, userData, progress);
  // The block goes to the host only when the pack stayed whole while it was read.
  if (result == ResultOk && !ReleaseInput(input)) result = ResultReadError;
  if (result != ResultOk) {
    *blockOut = nullptr;
    return result;
  }
  *blockOut = block.HandOver();
  return ResultOk;
}

// The target file of a directory output, held open without sharing while the
// entry is written, so that a second extraction of the same name fails. A
// failed extraction leaves an existing file as it was and no empty file of
// the entry's name where there was none.
class TargetFile {
 public:
  explicit TargetFile(LPCSTR path) : path_(path) {}
  ~TargetFile() {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    KeptLastError reason;
    CloseHandle(handle_);
    if (created_) DeleteFileA(path_);
  }
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  bool Open() {
    handle_ = CreateFileA(path_, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    created_ = handle_ != INVALID_HANDLE_VALUE;
    // Only a file that is there already is opened instead; any other refusal
    // (no room for a name, no access) is the answer, with its reason.
    if (!created_ && GetLastError() == ERROR_FILE_EXISTS) {
      handle_ = CreateFileA(path_, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    return handle_ != INVALID_HANDLE_VALUE;
  }
  // It did not exist before this call.
  bool created() const { return created_; }
  // Closes the file and deletes it, to make room for the complete new one.
  void Clear() {
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    DeleteFileA(path_);
  }

 private:
  LPCSTR path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool created_ = false;
};

// The temporary file that the entry is written into first, deleted when it
// goes unless it was kept.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile() {
    if (path_[0] == '\0' || kept_) return;
    KeptLastError reason;
    DeleteFileA(path_);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Creates an empty file of a new name in the directory.
  bool Create(LPCSTR directory) {
    // GetTempFileNameA needs room for its own "XXXXXXXX.TMP"-style name
    // after the directory: a longer directory is refused before the call.
    if (std::strlen(directory) > kTempDirectoryLimit) return false;
    if (GetTempFileNameA(directory, ExtractionTempPrefix, 0, path_) != 0) return true;
    path_[0] = '\0';
    return false;
  }
  LPCSTR path() const { return path_; }
  // The file is no longer this call's to delete: it took the entry's name, or
  // it is all that is left of the entry.
  void Keep() { kept_ = true; }

 private:
  char path_[ExtractionPathBufferSize] = {};
  bool kept_ = false;
};

// A refusal of the directory output, with the rule that refused it as the
// last error, so that the host can say which.
ResultCode RefuseOutput(DWORD rule) {
  SetLastError(rule);
  return ResultWriteError;
}

ResultCode WriteToDirectory(const InputView& input, LPCSTR displayName, int32_t size,
                            void* entryContext, LPCSTR destination, ProgressCallback progress,
                            intptr_t userData, EntryCopier copier) {
  if (!IsReadableString(destination)) return RefuseHostPointer();
  // Names come from the pack: one that could reach outside the destination
  // is refused before anything is created.
  if (!IsPlainFileName(displayName)) return RefuseOutput(ERROR_INVALID_NAME);
  // An empty destination would put the file in the root of the current drive.
  if (destination[0] == '\0') return RefuseOutput(ERROR_PATH_NOT_FOUND);

  // Both paths must fit before the first directory is made: a refusal for
  // length leaves no empty folder behind.
  char targetPath[ExtractionPathBufferSize];
  const size_t destinationLength = std::strlen(destination);
  if (destinationLength > kTempDirectoryLimit) return RefuseOutput(ERROR_FILENAME_EXCED_RANGE);
  std::memcpy(targetPath, destination, destinationLength + 1);
  if (!AppendFileName(targetPath, displayName, static_cast<int32_t>(sizeof targetPath))) {
    return RefuseOutput(ERROR_FILENAME_EXCED_RANGE);
  }
  if (!PrepareDirectory(destination)) return ResultWriteError;

  // From here on every failure leaves the directory as it was: the temporary
  // file goes first, then the target, if this call created it.
  TargetFile target(targetPath);
  if (!target.Open()) return ResultWriteError;
  TemporaryFile temp;
  if (!temp.Create(destination)) return ResultWriteError;

  // The temporary file was made empty; an empty entry needs no mapping.
  if (size > 0) {
    MappedFile output;
    if (output.Open(temp.path(), static_cast<uint32_t>(size)) == nullptr) return ResultWriteError;
    ResultCode result = copier(input.data, output.view, size, entryContext, userData, progress);
    // Stores into pages that vanished never reached the file.
    if (!output.Release() && result == ResultOk) result = ResultWriteError;
    if (result != ResultOk) return result;
  }
  // Nor is a copy of a pack that was cut short while it was read the entry.
  if (!ReleaseInput(input)) return ResultReadError;

  // The old file goes only now that the new one is complete.
  target.Clear();
  if (MoveFileA(temp.path(), targetPath)) {
    temp.Keep();
    return ResultOk;
  }
  // The complete data stays in the temporary file when an old file is gone:
  // it is all that is left of the entry. When the old file could not be
  // deleted (it is read-only, say), or there was none, nothing of the user's
  // is lost and the temporary file would only be litter.
  KeptLastError reason;
  if (!target.created() && GetFileAttributesA(targetPath) == INVALID_FILE_ATTRIBUTES) temp.Keep();
  return ResultWriteError;
}

}  // namespace

ResultCode ExtractionFrame(LPCSTR source, intptr_t offsetOrSize, LPSTR destination, uint32_t flag,
                           ProgressCallback progress, intptr_t userData, EntryLocator locator,
                           EntryCopier copier, void* entryContext) {
  if (!IsCallableProgress(progress)) return RefuseHostPointer();
  if (ProgressAsksToStop(progress, 0, 1, userData)) return ResultCancelled;

  // A pack in the host's memory: the host names where it ends (offsetOrSize
  // bytes on from the entry's record) but not where it begins, so the walk
  // back to the catalogue start is bounded by the read-access test alone
  // while nothing past the end is read.
  ExtractionRun run{destination, flag, progress, userData, locator, copier, entryContext};
  const ResultCode result =
      DispatchInput(source, offsetOrSize, flag, MemoryInputSize::ReadableEnd, RunExtraction, &run);

  // No closing call when nothing was begun: a pack file that could not be
  // mapped, a block of memory that could not be read, or an entry in memory
  // that could not be located.
  const uint32_t inputKind = InputKindOf(flag);
  bool closingCall = true;
  if (inputKind == InputKindFile) closingCall = run.inputOpened;
  if (inputKind == InputKindMemory) closingCall = run.located;
  if (closingCall) {
    // The host's callback should not cost it the reason of a failure.
    KeptLastError reason;
    ProgressAsksToStop(progress, 1, 1, userData);
  }
  return result;
}

ResultCode WriteEntryOutput(const InputView& input, LPCSTR displayName, int32_t size,
                            void* entryContext, LPSTR destination, uint32_t flag,
                            ProgressCallback progress, intptr_t userData, EntryCopier copier) {
  const uint32_t outputKind = OutputKindOf(flag);
  if (outputKind != OutputKindMemory && outputKind != OutputKindDirectory) {
    return ResultNotImplemented;
  }
  // No entry has a negative size; nothing is allocated or created for one.
  if (size < 0) return ResultBadData;
  if (outputKind == OutputKindMemory) {
    return WriteToMemory(input, size, entryContext, destination, progress, userData, copier);
  }
  return WriteToDirectory(input, displayName, size, entryContext, destination, progress, userData,
                          copier);
}

ResultCode CopyInChunks(const uint8_t* source, uint8_t* output, int32_t size, intptr_t userData,
                        ProgressCallback progress, int32_t step) {
  if (size < 0 || !IsReadable(InputBounds{}, source, static_cast<uint64_t>(size))) {
    return ResultBadData;
  }
  if (step <= 0) return ResultInternalError;
  const int32_t steps = size / step;
  for (int32_t i = 1; i <= steps; ++i) {
    std::memcpy(output, source, static_cast<size_t>(step));
    source += step;
    output += step;
    if (ProgressAsksToStop(progress, step * i, size, userData)) return ResultCancelled;
  }
  std::memcpy(output, source, static_cast<size_t>(size - steps * step));
  return ResultOk;
}
