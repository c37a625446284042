// How an export gets from the host's arguments to the bytes of its format: a
// file mapped whole, or a block of the host's memory. Format operations see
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
};

// A file opened and mapped whole, released together: by Release, which says
// whether the view stayed whole, or else when it goes.
struct MappedFile {
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE mapping = nullptr;
  uint8_t* view = nullptr;
  uint32_t size = 0;  // bytes in the view
  bool pagesLost = false;  // a release found that pages of the view vanished

  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // size 0: open an existing file for reading, shared for reading, and map all
  // of it. size > 0: create the file anew (replacing one of that name), not
  // shared, exactly size bytes long, mapped for writing. Gives the view, or
  // null with nothing left open (a created file stays on disk) and the last
  // error the failed call's, or ERROR_FILE_TOO_LARGE for a file of 4 GiB or
  // more, which no 32-bit view holds.
  uint8_t* Open(LPCSTR path, uint32_t requestedSize);
  // Unmaps and closes what is open; everything written is in the file after.
  // False when pages of the view vanished while it was mapped (another
  // process cut the file short): then what was read from the view, or
  // written to it, is not the file's, and the last error says so. Releasing
  // again does nothing and gives the same answer.
  bool Release();
};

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

// Runs the operation on the input the host named. File input: a name that
// cannot be read to its zero byte gives ResultMemoryError; the file is
// mapped for exactly the operation's run (or until it calls ReleaseInput),
// the data starts offsetOrSize bytes into it (an offset outside the file
// leaves nothing readable), ResultReadError when it cannot be opened or
// mapped, or when pages of it vanished while the operation read it, whatever
// the operation answered. Memory input: the data is source, its bounds as
// memorySize says. Other input kinds: ResultNotImplemented, nothing touched.
ResultCode DispatchInput(LPCSTR source, intptr_t offsetOrSize, uint32_t flag,
                         MemoryInputSize memorySize, InputOperation operation, void* context);

// A format test looks at the first bytes of a candidate file.
typedef int32_t (*FormatTest)(const uint8_t* header);

constexpr int32_t ProbeBufferLength = 2048;

// IsSupported's probe: headerSource is a file handle when its upper 16 bits are
// zero (probeLength bytes are read from its current position), otherwise the
// address of the file's first bytes. Answers the test's value, or 0 when the
// bytes cannot be had.
int32_t HeaderProbe(UINT_PTR headerSource, FormatTest test, int32_t probeLength);
