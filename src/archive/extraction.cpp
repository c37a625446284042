#include "archive/extraction.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "archive/path_operations.h"
#include "frame/host_arguments.h"
#include "frame/last_error.h"
#include "frame/movable_block.h"
#include "platform/files_by_handle.h"

namespace {

// Temporary names: the prefix, this many hex digits and ".TMP", 12
// characters. Random digits, so that nobody can take the names in advance;
// a name taken all the same is passed over for another.
constexpr int kTempNameDigits = 5;
constexpr int kTempNameTries = 16;

struct ExtractionRun {
  LPSTR destination;
  uint32_t flag;
  ProgressCallback progress;
  intptr_t userData;
  EntryLocator locator;
  EntryCopier copier;
  bool inputOpened = false;  // the operation ran: a pack file was mapped
  bool located = false;
};

// Where the entry's bytes are read from: the host's block, the view of the
// pack file that the locator read, or the pack file a piece at a time, each
// piece through a view of its own.
class EntrySource {
 public:
  // Takes the place the locator gave, relative to the record the dispatch
  // handed over. ResultBadData when the bytes are not all in the input.
  ResultCode Place(const InputView& input, const EntryData& data) {
    const bool before = data.fromRecord < 0;
    const uint64_t distance = before ? 0 - static_cast<uint64_t>(data.fromRecord)
                                     : static_cast<uint64_t>(data.fromRecord);
    if (input.file != nullptr) {
      const uint64_t record = input.fileOffset;
      if (before && distance > record) return ResultBadData;
      const uint64_t start = before ? record - distance : record + distance;
      if (start > input.file->size || static_cast<uint64_t>(data.size) > input.file->size - start) {
        return ResultBadData;
      }
      // An entry that lies wholly in the view the locator read, as a small
      // entry near its record does, is copied from there: a view of its own
      // would cost a mapping and an unmapping, with its flush of the
      // processors' address caches, which is most of a small entry's
      // extraction. Pages of that view that vanish are found when the input
      // is released, before the output is handed over, as a piece's are.
      const uint64_t viewLength = static_cast<uint64_t>(input.bounds.end - input.bounds.first);
      const uint64_t viewStart = record - static_cast<uint64_t>(input.data - input.bounds.first);
      if (input.bounds.KnowsFirst() && start >= viewStart &&
          static_cast<uint64_t>(data.size) <= viewLength &&
          start - viewStart <= viewLength - static_cast<uint64_t>(data.size)) {
        memory_ = input.bounds.first + (start - viewStart);
        return ResultOk;
      }
      file_ = input.file;
      fileOffset_ = start;
      return ResultOk;
    }
    // A place that would wrap around the address space is no place.
    const uintptr_t record = reinterpret_cast<uintptr_t>(input.data);
    if (distance > (before ? record : UINTPTR_MAX - record)) return ResultBadData;
    const uintptr_t step = static_cast<uintptr_t>(distance);
    memory_ = reinterpret_cast<const uint8_t*>(before ? record - step : record + step);
    if (!IsReadable(input.bounds, memory_, static_cast<uint64_t>(data.size))) return ResultBadData;
    return ResultOk;
  }

  // The length bytes that begin done bytes into the entry, or null with the
  // result to answer.
  const uint8_t* Piece(int32_t done, int32_t length, ResultCode* failure) {
    if (file_ == nullptr) return memory_ + done;
    const uint8_t* piece =
        window_.Map(file_->mapping, false, fileOffset_ + static_cast<uint64_t>(done),
                    static_cast<uint64_t>(length));
    if (piece == nullptr) *failure = ResultOfFailedMapping(ResultReadError);
    return piece;
  }
  // False when pages of the piece vanished while it was read.
  bool EndPiece() { return window_.Unmap(); }

 private:
  const uint8_t* memory_ = nullptr;
  MappedFile* file_ = nullptr;
  uint64_t fileOffset_ = 0;
  MappedWindow window_;
};

// Copies the entry a piece at a time into block (memory output) or, when
// block is null, into the output file's mapping.
ResultCode CopyEntry(EntrySource* source, uint8_t* block, HANDLE outputMapping, int32_t size,
                     EntryCopier copier, intptr_t userData, ProgressCallback progress) {
  MappedWindow outputWindow;
  for (int32_t done = 0; done < size;) {
    const int32_t length = std::min(size - done, ExtractionPieceLength);
    ResultCode result = ResultOk;
    const uint8_t* from = source->Piece(done, length, &result);
    if (from == nullptr) return result;
    uint8_t* to = block != nullptr ? block + done
                                   : outputWindow.Map(outputMapping, true,
                                                      static_cast<uint64_t>(done),
                                                      static_cast<uint64_t>(length));
    if (to == nullptr) return ResultOfFailedMapping(ResultWriteError);
    result = copier(from, to, length, done, size, userData, progress);
    // Stores into pages that vanished never reached the file, and a copy of
    // pages of the pack that vanished is not the entry.
    if (!outputWindow.Unmap() && result == ResultOk) result = ResultWriteError;
    if (!source->EndPiece() && result == ResultOk) result = ResultReadError;
    if (result != ResultOk) return result;
    done += length;
  }
  return ResultOk;
}

ResultCode WriteToMemory(const InputView& input, EntrySource* source, int32_t size,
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
  ResultCode result = CopyEntry(source, output, nullptr, size, copier, userData, progress);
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
// entry is written, so that a second extraction of the same name fails. It
// is never written through: the entry arrives whole by a move. A failed
// extraction leaves an existing file as it was and no empty file of the
// entry's name where there was none.
class TargetFile {
 public:
  explicit TargetFile(LPCSTR path) : path_(path) {}
  ~TargetFile() {
    KeptLastError reason;
    if (handle_ != INVALID_HANDLE_VALUE) {
      if (created_) DeleteFileByHandle(handle_);
      CloseHandle(handle_);
    } else if (created_) {
      // Closed for a move that failed: the empty file that this call made
      // goes by its name, which it made in the destination itself.
      DeleteFileA(path_);
    }
  }
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  // Our services never follow a link when asked for write access, nor open a
  // FIFO or a device; on Windows the name's own reparse point is opened, and
  // only a file on disk is taken.
  bool Open() {
    handle_ = OpenName(CREATE_NEW);
    created_ = handle_ != INVALID_HANDLE_VALUE;
    // Only a file that is there already is opened instead; any other refusal
    // (no room for a name, no access) is the answer, with its reason.
    if (!created_ && GetLastError() == ERROR_FILE_EXISTS) handle_ = OpenName(OPEN_EXISTING);
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    // A read-only file is never replaced, though a process that may write
    // anything (root, under Wine) could open it and the move would replace
    // it. The open handle keeps the name from changing meanwhile.
    if (!created_ && (GetFileAttributesA(path_) & FILE_ATTRIBUTE_READONLY) != 0) {
      CloseHandle(handle_);
      handle_ = INVALID_HANDLE_VALUE;
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    return true;
  }
  // Closes the file, so that the complete new one can take its name: the
  // move replaces it, an empty file that this call made included.
  void Close() {
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  // The entry has taken the name.
  void Replaced() { created_ = false; }

 private:
  HANDLE OpenName(DWORD disposition) {
#ifdef _WIN32
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
#else
    const DWORD flags = FILE_ATTRIBUTE_NORMAL;
#endif
    HANDLE handle = CreateFileA(path_, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                disposition, flags, nullptr);
#ifdef _WIN32
    if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_DISK) {
      CloseHandle(handle);
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
#endif
    return handle;
  }

  LPCSTR path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool created_ = false;
};

// Random hex digits for a temporary name.
uint32_t TempNameNumber() {
  static std::atomic<uint32_t> calls{0};
  uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (uint64_t{calls.fetch_add(1)} << 40);
  try {
    std::random_device source;
    x ^= (uint64_t{source()} << 32) | source();
  } catch (...) {
    // Without a random source the clock still spreads names out.
  }
  x ^= x >> 31;
  x *= 0x9E3779B97F4A7C15u;
  x ^= x >> 29;
  return static_cast<uint32_t>(x);
}

// The temporary file that the entry is written into first. It is created
// under a new name, written through the handle that created it and moved
// into place by that handle, so that nothing another user puts at either
// name in the meantime is written, moved or deleted. Deleted, again through
// its handle, when it goes unless it was moved.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile() {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    KeptLastError reason;
    CloseMapping();
    if (!moved_) DeleteFileByHandle(handle_);
    CloseHandle(handle_);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Creates an empty file of a new name in the directory.
  bool Create(LPCSTR directory) {
    if (std::strlen(directory) > LongestExtractionDirectory) return false;
    for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
      char name[sizeof ExtractionTempPrefix + kTempNameDigits + 4];
      std::snprintf(name, sizeof name, "%s%05X.TMP", ExtractionTempPrefix,
                    static_cast<unsigned>(TempNameNumber() & 0xFFFFFu));
      std::memcpy(path_, directory, std::strlen(directory) + 1);
      if (!AppendFileName(path_, name, static_cast<int32_t>(sizeof path_))) return false;
      handle_ = CreateFileA(path_, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle_ != INVALID_HANDLE_VALUE) return true;
      if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return false;
  }
  // Makes the file size bytes long, with its room on disk reserved, and gives
  // the mapping to write it through; null with the last error set.
  HANDLE Reserve(int32_t size) {
    mapping_ = CreateFileMappingA(handle_, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size),
                                  nullptr);
    return mapping_;
  }
  // Gives the file the target's name, replacing what is there.
  bool MoveTo(LPCSTR targetPath) {
    CloseMapping();
    moved_ = MoveFileByHandle(handle_, targetPath);
    return moved_;
  }

 private:
  void CloseMapping() {
    if (mapping_ != nullptr) CloseHandle(mapping_);
    mapping_ = nullptr;
  }

  char path_[ExtractionPathBufferSize] = {};
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  HANDLE mapping_ = nullptr;
  bool moved_ = false;
};

// A refusal of the directory output, with the rule that refused it as the
// last error, so that the host can say which.
ResultCode RefuseOutput(DWORD rule) {
  SetLastError(rule);
  return ResultWriteError;
}

ResultCode WriteToDirectory(const InputView& input, EntrySource* source, LPCSTR displayName,
                            int32_t size, LPCSTR destination, ProgressCallback progress,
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
  if (destinationLength > LongestExtractionDirectory) return RefuseOutput(ERROR_FILENAME_EXCED_RANGE);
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
    const HANDLE mapping = temp.Reserve(size);
    if (mapping == nullptr) return ResultOfFailedMapping(ResultWriteError);
    const ResultCode result =
        CopyEntry(source, nullptr, mapping, size, copier, userData, progress);
    if (result != ResultOk) return result;
  }
  // Nor is a copy of a pack that was cut short while it was read the entry.
  if (!ReleaseInput(input)) return ResultReadError;

  // The new file replaces the old one in one step: a failed move leaves the
  // old file as it was.
  target.Close();
  if (!temp.MoveTo(targetPath)) return ResultWriteError;
  target.Replaced();
  return ResultOk;
}

ResultCode WriteEntryOutput(const InputView& input, EntrySource* source, LPCSTR displayName,
                            int32_t size, LPSTR destination, uint32_t flag,
                            ProgressCallback progress, intptr_t userData, EntryCopier copier) {
  const uint32_t outputKind = OutputKindOf(flag);
  if (outputKind != OutputKindMemory && outputKind != OutputKindDirectory) {
    return ResultNotImplemented;
  }
  if (outputKind == OutputKindMemory) {
    return WriteToMemory(input, source, size, destination, progress, userData, copier);
  }
  return WriteToDirectory(input, source, displayName, size, destination, progress, userData,
                          copier);
}

ResultCode RunExtraction(const InputView& input, void* context) {
  ExtractionRun* run = static_cast<ExtractionRun*>(context);
  run->inputOpened = true;
  char displayName[EntryNameBufferSize] = {};
  EntryData data;
  ResultCode result = run->locator(input.data, input.bounds, displayName, &data);
  // An entry is located only when all of its bytes are there (no entry has
  // a negative size): nothing is allocated or created for one that is not.
  EntrySource source;
  if (result == ResultOk) result = data.size < 0 ? ResultBadData : source.Place(input, data);
  if (result != ResultOk) return result;
  run->located = true;
  return WriteEntryOutput(input, &source, displayName, data.size, run->destination, run->flag,
                          run->progress, run->userData, run->copier);
}

}  // namespace

ResultCode ExtractionFrame(LPCSTR source, intptr_t offsetOrSize, LPSTR destination, uint32_t flag,
                           ProgressCallback progress, intptr_t userData, EntryLocator locator,
                           FileInputReach locatorReach, EntryCopier copier) {
  if (!IsCallableProgress(progress)) return RefuseHostPointer();
  if (ProgressAsksToStop(progress, 0, 1, userData)) return ResultCancelled;

  // A pack in the host's memory: the host names where it ends (offsetOrSize
  // bytes on from the entry's record) but not where it begins, so the walk
  // back to the catalogue start is bounded by the read-access test alone
  // while nothing past the end is read.
  ExtractionRun run{destination, flag, progress, userData, locator, copier};
  const ResultCode result = DispatchInput(source, offsetOrSize, flag, MemoryInputSize::ReadableEnd,
                                          RunExtraction, &run, locatorReach);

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

ResultCode CopyInChunks(const uint8_t* source, uint8_t* output, int32_t size, intptr_t userData,
                        ProgressCallback progress, int32_t step) {
  if (size < 0 || !IsReadable(InputBounds{}, source, static_cast<uint64_t>(size))) {
    return ResultBadData;
  }
  return CopyPieceInChunks(source, output, size, 0, size, userData, progress, step);
}

ResultCode CopyPieceInChunks(const uint8_t* source, uint8_t* output, int32_t length, int32_t done,
                             int32_t size, intptr_t userData, ProgressCallback progress,
                             int32_t step) {
  if (step <= 0 || done % step != 0) return ResultInternalError;
  const int32_t steps = length / step;
  for (int32_t i = 1; i <= steps; ++i) {
    std::memcpy(output, source, static_cast<size_t>(step));
    source += step;
    output += step;
    if (ProgressAsksToStop(progress, done + step * i, size, userData)) return ResultCancelled;
  }
  std::memcpy(output, source, static_cast<size_t>(length - steps * step));
  return ResultOk;
}
