// Reading packs (their layout is in pack_layout.h): recognition, the
// catalogue walk and where each entry's data lies.
//
// This code sees bytes and their bounds only. Every range it reads is first
// passed to IsReadable with the bounds of the input it was handed, so a pack
// in a mapped file is never read outside the view, and a pack in the host's
// memory only where the platform says it can be read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pak_format.h"
#include "archive/pack_layout.h"
#include "frame/host_interface.h"
#include "frame/input_source.h"

// The method name stored in every listed record, indexed by PackLayout.
constexpr size_t PackMethodNameLength = 8;
extern const char kPackMethodNames[3][PackMethodNameLength];

// The layout of the catalogue that starts at p, or PackLayoutNone when the 66
// bytes there are not readable or not a pack.
int32_t DetectPackLayout(const uint8_t* p, const InputBounds& bounds);

// DetectPackLayout as IsSupported's header test: bounds are unknown there, and
// only the platform's read-access test limits the 66 bytes.
int32_t TestPackHeader(const uint8_t* header);

// The number of listed entries of the catalogue at p, or -1 when it is not a
// pack (a layout-2 count of 0 included).
int32_t PackEntryCount(const uint8_t* p, const InputBounds& bounds);

// The length of the catalogue that starts at p, once all of it has been
// found readable within bounds: the bytes the library is handed as the pack
// in memory. ResultBadData when the first bytes are not a pack's or the
// catalogue cannot all be read.
ResultCode ReadablePackCatalogue(const uint8_t* p, const InputBounds& bounds, size_t* length);

// A visitor's answer after each entry: go on to the next, or end the walk.
// A visitor that stops for a reason of its own (a match, a failure) keeps
// that reason itself: the walk only reports on the catalogue.
enum class PackWalk : int32_t { Continue, Stop };

// Called once per listed entry, in catalogue order. position is the offset of
// the entry's catalogue record from the catalogue start.
typedef PackWalk (*PackVisitor)(int32_t layout, uint32_t position, const uint8_t* nameField,
                                uint32_t size, void* context);

// Walks the entries of the catalogue at p: ResultOk when every entry was
// visited or the visitor ended the walk, ResultBadData when it is not a pack
// or its records cannot be read.
ResultCode EnumeratePack(const uint8_t* p, const InputBounds& bounds, PackVisitor visitor,
                         void* context);

struct PackCatalogue {
  int32_t layout = PackLayoutNone;
  const uint8_t* start = nullptr;
};

// Finds the catalogue that lists the entry whose catalogue record is at
// record: where the bounds know the input's first byte (a pack file), the
// catalogue that starts there, found at once; otherwise, or when that one
// does not list the record, by walking back over the data offsets, which
// finds the start of a pack whose offsets ascend. Never reads outside
// bounds. Layout 0 when no catalogue lists the record.
PackCatalogue LocatePackCatalogue(const uint8_t* record, const InputBounds& bounds);

// Where an entry's data lies by its catalogue record.
struct PackEntryPlace {
  const uint8_t* catalogueStart = nullptr;
  uint64_t dataOffset = 0;  // of the first data byte, from catalogueStart
  int32_t size = 0;
};

// The entry whose catalogue record is at record, from the catalogue's bytes
// alone: its display name (a buffer of at least PackDisplayNameCapacity
// bytes) and where its data lies, which need not be inside bounds, so that a
// reader holding only a pack's first PackCatalogueMaxLength bytes can fetch
// an entry itself. Names are not tested, as the listing does not test them.
// ResultBadData when the record is not that of a listed entry, or the
// offsets give the entry a negative size or data before the catalogue.
ResultCode PlacePackEntry(const uint8_t* record, const InputBounds& bounds, char* displayName,
                          PackEntryPlace* place);

// PlacePackEntry for an input that holds the data too: the entry's size and
// the address of its first data byte. ResultBadData also when the entry's
// data does not lie wholly in the input.
ResultCode LocatePackEntry(const uint8_t* record, const InputBounds& bounds, char* displayName,
                           int32_t* size, const uint8_t** dataStart);
