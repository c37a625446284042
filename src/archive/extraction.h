// The extraction frame of GetFile: the host's flag word, the progress calls,
// the two input kinds and the two outputs (a movable block, or a file in a
// directory written through a temporary file). It knows no format: a locator
// turns the address of an entry's catalogue record into the entry's name and
// where its bytes lie, and a copier moves them into the output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/host_interface.h"
#include "frame/input_source.h"

// The locator fills the name buffer (this many bytes, the width of
// ArchiveEntryInfo::fileName) with the entry's display name.
constexpr size_t EntryNameBufferSize = 200;
// Target and temporary paths: MAX_PATH characters and the zero byte.
constexpr size_t ExtractionPathBufferSize = 261;
// Prefix of the temporary file that the output is written into first.
constexpr char ExtractionTempPrefix[] = "BRV";

// Where a located entry's bytes lie: size bytes that begin fromRecord bytes
// after the entry's catalogue record (before it when negative). They need not
// lie in the bounds the locator was shown: the frame reaches them itself
// (from a pack file, in the locator's view when they lie there, else a
// window at a time), and refuses them (ResultBadData) before any output is
// made when they are not all in the input.
struct EntryData {
  int64_t fromRecord = 0;
  int32_t size = 0;
};

// record: the entry's catalogue record; bounds: the input's extent where it
// is known. On ResultOk the display name is in displayName and where the
// entry's bytes lie in *data.
typedef ResultCode (*EntryLocator)(const uint8_t* record, const InputBounds& bounds,
                                   char* displayName, EntryData* data);

// Copies the length bytes at source to output: the piece of an entry of size
// bytes that begins done bytes into it, calling progress as it goes. The
// frame hands the pieces over in order, each ExtractionPieceLength bytes long
// but the last, so a copier whose progress step divides that length calls
// the host exactly as over one copy of the whole entry.
typedef ResultCode (*EntryCopier)(const uint8_t* source, uint8_t* output, int32_t length,
                                  int32_t done, int32_t size, intptr_t userData,
                                  ProgressCallback progress);

// The most bytes of an entry that are mapped at once, from the pack and into
// the output file: memory stays bounded whatever the entry's size. A
// multiple of the mapping granularity, so that output views begin where
// views may.
constexpr int32_t ExtractionPieceLength = 8 << 20;
static_assert(ExtractionPieceLength % MappingGranularity == 0,
              "output pieces begin at the mapping granularity");

// GetFile: locates the entry that source (and offsetOrSize) name and writes it
// to the output that flag and destination name. Of a pack file only what the
// locator reads around the record (locatorReach) is mapped while the entry is
// located; its bytes are read from that view where they lie in it, else a
// piece at a time.
ResultCode ExtractionFrame(LPCSTR source, intptr_t offsetOrSize, LPSTR destination, uint32_t flag,
                           ProgressCallback progress, intptr_t userData, EntryLocator locator,
                           FileInputReach locatorReach, EntryCopier copier);

// Copies size bytes from source to output in steps of step bytes, calling
// progress (step * i, size) after each whole step i; the last, shorter part
// goes without a call. ResultBadData when the source bytes cannot be read,
// ResultCancelled when the host asks to stop.
ResultCode CopyInChunks(const uint8_t* source, uint8_t* output, int32_t size, intptr_t userData,
                        ProgressCallback progress, int32_t step);

// CopyInChunks for the piece of an entry of size bytes that begins done bytes
// into it (done a multiple of step), with the positions of a copy of the
// whole entry; the source bytes are known to be readable.
ResultCode CopyPieceInChunks(const uint8_t* source, uint8_t* output, int32_t length, int32_t done,
                             int32_t size, intptr_t userData, ProgressCallback progress,
                             int32_t step);
