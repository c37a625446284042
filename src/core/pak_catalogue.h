// The catalogue rules under pak_open, for a caller that holds a catalogue's
// bytes itself and wants one entry by its record without listing them all:
// the pack plug-in, which is asked for one entry at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pack_layout.h"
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

// Listed entry `index` of the catalogue at p, whose shape was read. Its
// display name goes to name, PAK_NAME_CAPACITY bytes of which only the name
// and its zero byte are written: entry->name, or a record of the caller's
// own, so that a lister formats each name once, where it is kept.
void DecodeCatalogueEntry(const uint8_t* p, const PakCatalogueShape& shape, uint32_t index,
                          pak_entry* entry, char* name);

// The listed entry whose record is at `position` from the catalogue's start,
// or KZXPAK_PAK_NOT_A_RECORD.
kzxpak_reason CatalogueEntryIndex(const PakCatalogueShape& shape, uint32_t position,
                                  uint32_t* index);

// Whether the entry's offsets place it anywhere: KZXPAK_PAK_BAD_OFFSETS for
// data before the pack or a negative size.
kzxpak_reason CheckEntryPlace(const pak_entry& entry);

// The longest run of bytes that holds one entry's record: a layout-1 record
// and the data offset of the record after it.
constexpr size_t PakLongestEntryRecord = 2 * PackRecordSize1;

// Where the records of one listed entry lie, counted from the catalogue's
// start: the only bytes that PakEntryFromRecords reads. A layout-2 entry has
// its name and size in a name record after all the location records; a
// layout-1 entry has none (nameRecordLength 0).
struct PakEntryRecords {
  PakCatalogueShape shape;
  uint32_t index = 0;
  uint32_t recordAt = 0;
  uint32_t recordLength = 0;  // at most PakLongestEntryRecord
  uint32_t nameRecordAt = 0;
  uint32_t nameRecordLength = 0;
};

// The records of the entry whose record is at `position` from the start of
// the catalogue whose first PAK_PROBE_LENGTH bytes are at probe, read from
// those bytes alone: KZXPAK_PAK_NOT_PAK, KZXPAK_PAK_NO_ENTRIES, or
// KZXPAK_PAK_NOT_A_RECORD. Whether the records can be read is the caller's to
// make sure, so that one holding the pack in memory places an entry of a
// large catalogue with no more reads than the first.
kzxpak_reason PakEntryRecordsAt(const uint8_t* probe, uint32_t position, PakEntryRecords* records);

// The entry from its records: record is the recordLength bytes at recordAt,
// nameRecord the nameRecordLength bytes at nameRecordAt (unused when there
// are none); the display name goes to name, as DecodeCatalogueEntry writes
// it. The entry as pak_open lists it, with the answer that reading it gets
// from its offsets (KZXPAK_PAK_BAD_OFFSETS); whether its data lies in the
// pack is the caller's to ask.
kzxpak_reason PakEntryFromRecords(const PakEntryRecords& records, const uint8_t* record,
                                  const uint8_t* nameRecord, pak_entry* entry, char* name);
