// The pack format's operations in the shapes the listing and extraction
// frames take them. The exports hand these to the frames and do nothing else.
#pragma once

#include <cstdint>

#include "archive/entry_listing.h"
#include "archive/extraction.h"
#include "archive/pack_catalogue.h"
#include "kzxpak.h"

// Progress is reported after every this many bytes of an entry's copy.
constexpr int32_t PackCopyStep = 1024;

// The lister of both listing exports: reserves room for the catalogue's count,
// then fills and commits one record per entry.
ResultCode ListPack(const InputView& input, EntrySink* sink);

// A listed entry's fields into its record, all but the name, which the
// library writes there as it decodes the entry.
void FillEntryInfo(const pak_entry& entry, ArchiveEntryInfo* record);

// What the listing exports read of a pack file: the catalogue, which lies
// within PackCatalogueMaxLength bytes of the pack's start. A file larger than
// any pack (PackLargestSize) is refused, here and by the locator, before a
// byte of it is read.
FileInputReach PackListingReach();

// The locator of GetFile: the entry whose record is at record, placed by the
// library from its catalogue (found by walking back from the record where
// need be), giving where the entry's data lies relative to its record, which
// need not be in what the locator was shown. ResultBadData for a record that
// is not a listed entry's, or offsets that place the entry before the pack
// or give it a negative size; data that starts inside the catalogue is
// extracted as it lies.
ResultCode LocatePackEntryForExtraction(const uint8_t* record, const InputBounds& bounds,
                                        char* displayName, EntryData* data);

// What the locator reads of a pack file around the record: the catalogue,
// which lies within PackCatalogueMaxLength bytes on either side.
FileInputReach PackLocatorReach();

// The copier of GetFile: a piece of the entry's bytes, with a progress call
// after every PackCopyStep bytes of the whole entry.
ResultCode CopyPackEntry(const uint8_t* source, uint8_t* output, int32_t length, int32_t done,
                         int32_t size, intptr_t userData, ProgressCallback progress);
