// How an export gets from the host's arguments to the bytes of its format: a
// file, of which as much is mapped as the operation reads, or a block of the
// host's memory. Format operations see
// only an InputView: a pointer to their first byte and the bounds within which
// they may read.
#pragma once

#include <cstdint>

#include "frame/host_interface.h"

// The extent of the input, as far as it is known. Reads are bounded by it and
// by the platform's read-access test.
struct InputBounds {
  enum Kind : uint8_t {
    Unknown,  // only the read-access test bounds reads (a block of the host's memory)
    EndOnly,  // nothing at or past end is read; where the input begins is not known
    Whole,    // from first to end (a mapped file)
  };
  Kind kind = Unknown;
  const uint8_t* first = nullptr;  // Whole only
  const uint8_t* end = nullptr;    // EndOnly and Whole

  static InputBounds Between(const uint8_t* first, const uint8_t* end) {
    return InputBounds{Whole, first, end};
  }
  static InputBounds EndingAt(const uint8_t* end) { return InputBounds{EndOnly, nullptr, end}; }
  bool KnowsFirst() const { return kind == Whole; }
};

// The one readable-range check of this tree: the n bytes at p lie inside the
// bounds (where they are known) and the platform says they can be read. An
// empty range is readable. Sizes are 64-bit so that no caller's sum can wrap.
bool IsReadable(const InputBounds& bounds, const void* p, uint64_t n);

struct MappedFile;

struct InputView {
  const uint8_t* data = nullptr;  // the first byte of the format's data
  InputBounds bounds;
  MappedFile* file = nullptr;     // file input: what the dispatch mapped
  uint64_t fileOffset = 0;        // file input: where data lies in the file
};

// Views of a file mapping must begin at a multiple of this (Windows'
// allocation granularity, the same on every system it runs on).
constexpr uint64_t MappingGranularity = 65536;

// A view of part of a file mapping, unmapped when it goes. A 32-bit process
// has too little address space for a file of a gigabyte or more, so large
// files are read and written a window at a time.
class MappedWindow {
 public:
  MappedWindow() = default;
  ~MappedWindow();
  MappedWindow(const MappedWindow&) = delete;
  MappedWindow& operator=(const MappedWindow&) = delete;

  // Maps the length bytes (at least 1) at offset of the mapping, in place of
  // what was mapped before; the view itself starts at the granularity below
  // offset. Gives the address of the byte at offset, or null with the last
  // error the failed call's (or that of the unmapping before it, when pages
  // of the earlier view vanished).
  uint8_t* Map(HANDLE mapping, bool writable, uint64_t offset, uint64_t length);
  // Unmaps the view; false when pages of it vanished while it was mapped
  // (another process cut the file short), with the last error saying so.
  // Unmapping nothing is true.
  bool Unmap();

 private:
  void* view_ = nullptr;
};

// A file opened for reading, shared for reading, with a mapping of all of it
// and one window that the dispatch hands to the operation; released together,
// by Release, which says whether every view stayed whole, or else when it goes.
struct MappedFile {
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE mapping = nullptr;
  uint64_t size = 0;  // of the file
  MappedWindow window;
  bool pagesLost = false;  // pages of a view vanished while it was mapped

  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Opens an existing file and makes its mapping, with no view yet. False
  // with nothing left open and the last error the failed call's, or
  // ERROR_FILE_TOO_LARGE for a file of 4 GiB or more, beyond the 32-bit
  // offsets that the host passes.
  bool Open(LPCSTR path);
  // Unmaps and closes what is open. False when pages of a view vanished while
  // it was mapped: then what was read from it is not the file's, and the last
  // error says so. Releasing again does nothing and gives the same answer.
  bool Release();
};

// The result of a failed mapping step: ResultNoMemory when the system had too
// little memory or address space for it (the last error says so), otherwise
// the given result.
ResultCode ResultOfFailedMapping(ResultCode otherwise);

// Releases a file input before the operation ends, so that a frame learns
// whether all it read was the file's before it hands anything over (false:
// pages vanished, nothing made from the input may be used, and the last error
// says why). The input must not be read after this. Memory input has nothing
// to release: true.
bool ReleaseInput(const InputView& input);

// The work of one export on its input, with the export's own context.
typedef ResultCode (*InputOperation)(const InputView& input, void* context);

// What offsetOrSize says of a memory input; the export decides.
enum class MemoryInputSize {
  // Nothing: the operation gets the block with unknown bounds, whatever
  // offsetOrSize holds.
  Unused,
  // The bytes at source that must be readable, and where the input ends:
  // ResultMemoryError before the operation runs when they are not (or the
  // size is negative); otherwise the operation gets bounds that end there,
  // with no first byte known.
  ReadableEnd,
};

// How much of a file input an operation reads around its data: the dispatch
// maps no more, so that what the operation needs of a file fits in memory
// however large the file is.
// A file larger than largestFile is refused before anything of it is read.
struct FileInputReach {
  uint64_t before = UINT64_MAX;       // bytes in front of the data
  uint64_t after = UINT64_MAX;        // bytes from the data on
  uint64_t largestFile = UINT64_MAX;  // bytes in the whole file
};

// Runs the operation on the input the host named. File input: a name that
// cannot be read to its zero byte gives ResultMemoryError; a file larger than
// reach allows gives ResultReadError with ERROR_FILE_TOO_LARGE; the part of the
// file that reach names is mapped for exactly the operation's run (or until
// it calls ReleaseInput), the data starts offsetOrSize bytes into the file
// (an offset outside the file leaves nothing readable), ResultReadError when
// it cannot be opened or mapped (ResultNoMemory when memory or address space
// ran short), or when pages of it vanished while the operation read it,
// whatever the operation answered. Memory input: the data is source, its
// bounds as memorySize says. Other input kinds: ResultNotImplemented, nothing
// touched.
ResultCode DispatchInput(LPCSTR source, intptr_t offsetOrSize, uint32_t flag,
                         MemoryInputSize memorySize, InputOperation operation, void* context,
                         FileInputReach reach = FileInputReach{});

// A format test looks at the first bytes of a candidate file.
typedef int32_t (*FormatTest)(const uint8_t* header);

// IsSupported's probe: headerSource is a file handle when its upper 16 bits are
// zero (probeLength bytes are read from its current position), otherwise the
// address of the file's first bytes. Answers the test's value, or 0 when the
// bytes cannot be had.
int32_t HeaderProbe(UINT_PTR headerSource, FormatTest test, int32_t probeLength);
