// The catalogue rules under pak_open, for a caller that holds a catalogue's
// bytes itself and wants one entry by its record without listing them all:
// the pack plug-in, which is asked for one entry at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kzxpak.h"

struct PakCatalogueShape {
  int32_t layout = 0;
  uint32_t records = 0;  // the closing record included
};

// The layout and record count of the catalogue at p, `length` bytes of it
// there (at least PAK_PROBE_LENGTH): KZXPAK_PAK_NOT_PAK, KZXPAK_PAK_NO_ENTRIES
// for one that lists none, KZXPAK_PAK_CATALOGUE_CUT when its records run
// past length.
kzxpak_reason ReadCatalogueShape(const uint8_t* p, size_t length, PakCatalogueShape* shape);

// Listed entry `index` of the catalogue at p, whose shape was read.
void DecodeCatalogueEntry(const uint8_t* p, const PakCatalogueShape& shape, uint32_t index,
                          pak_entry* entry);

// The listed entry whose record is at `position` from the catalogue's start,
// or KZXPAK_PAK_NOT_A_RECORD.
kzxpak_reason CatalogueEntryIndex(const PakCatalogueShape& shape, uint32_t position,
                                  uint32_t* index);

// Whether the entry's offsets place it anywhere: KZXPAK_PAK_BAD_OFFSETS for
// data before the pack or a negative size.
kzxpak_reason CheckEntryPlace(const pak_entry& entry);

// The entry whose record is at `position` from the start of the pack in
// `source`, as pak_open and pak_find_position would give it, with the answer
// that reading it gets from its offsets (KZXPAK_PAK_BAD_OFFSETS). Only the
// first bytes and the entry's own records are read, so that finding one
// entry of a large catalogue costs no more than finding the first; whether
// its data lies in the pack is the caller's to ask.
kzxpak_reason PakEntryAtRecord(const pak_source& source, uint32_t position, pak_entry* entry);
