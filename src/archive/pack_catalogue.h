// The plug-in's side of reading packs: recognition of the first bytes, the
// catalogue made sure readable before the library reads it, and the walk
// back from an entry's record to its catalogue. What the records say is the
// library's to read.
//
// This code sees bytes and their bounds only. Every range it reads is first
// passed to IsReadable with the bounds of the input it was handed, so a pack
// in a mapped file is never read outside the view, and a pack in the host's
// memory only where the platform says it can be read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pak_format.h"
#include "core/pack_layout.h"
#include "frame/host_interface.h"
#include "frame/input_source.h"

// The layout of the catalogue that starts at p, or PackLayoutNone when the 66
// bytes there are not readable or not a pack.
int32_t DetectPackLayout(const uint8_t* p, const InputBounds& bounds);

// DetectPackLayout as IsSupported's header test: bounds are unknown there, and
// only the platform's read-access test limits the 66 bytes.
int32_t TestPackHeader(const uint8_t* header);

// The length of the catalogue that starts at p, once all of it has been
// found readable within bounds: the bytes the library is handed as the pack
// in memory. ResultBadData when the first bytes are not a pack's or the
// catalogue cannot all be read.
ResultCode ReadablePackCatalogue(const uint8_t* p, const InputBounds& bounds, size_t* length);

struct PackCatalogue {
  int32_t layout = PackLayoutNone;
  const uint8_t* start = nullptr;
};

// Finds the catalogue that lists the entry whose catalogue record is at
// record: where the bounds know the input's first byte (a pack file), the
// catalogue that starts there, found at once; otherwise, or when that one
// does not list the record, by walking back over the data offsets, which
// finds the start of a pack whose offsets ascend. Never reads outside
// bounds. Layout 0 when no catalogue lists the record. A catalogue found has
// its first PackProbeLength bytes, and PakLongestEntryRecord bytes at the
// record, readable within bounds.
PackCatalogue LocatePackCatalogue(const uint8_t* record, const InputBounds& bounds);
