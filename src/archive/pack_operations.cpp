#include "archive/pack_operations.h"

#include <cstring>

#include "archive/pack_catalogue.h"
#include "core/pak_catalogue.h"
#include "core/byte_order.h"
#include "frame/host_result.h"

namespace {

// A record further into the catalogue may lie beyond the input; the address
// is formed as a number so that nothing is assumed about it before
// IsReadable has judged it.
const uint8_t* StepForward(const uint8_t* p, uint32_t bytes) {
  return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(p) + bytes);
}

// The library writes a display name of up to PAK_NAME_CAPACITY bytes straight
// into the host's record and the extraction frame's name buffer.
static_assert(sizeof(ArchiveEntryInfo::fileName) >= PAK_NAME_CAPACITY, "a record holds any name");
static_assert(EntryNameBufferSize >= PAK_NAME_CAPACITY, "the frame's buffer holds any name");

// The host's code for the library's reason about a catalogue in the input:
// bytes that could not be read there are the input's fault, as any other.
ResultCode CatalogueResultOf(kzxpak_reason reason) {
  return reason == KZXPAK_READ_FAILED ? ResultBadData : HostResultOf(reason);
}

}  // namespace

ResultCode ListPack(const InputView& input, EntrySink* sink) {
  // The whole catalogue is tested readable once, and its records are then
  // decoded straight into the sink's records: a list of its own would cost
  // more than the listing.
  size_t length = 0;
  if (ReadablePackCatalogue(input.data, input.bounds, &length) != ResultOk) return ResultBadData;
  PakCatalogueShape shape;
  const kzxpak_reason opened = ReadCatalogueShape(input.data, length, &shape);
  // A catalogue that lists nothing is a walk that finds nothing: the list
  // refuses it as bad data, a search answers that nothing matched. Hosts
  // have always had bad data from both for a layout-2 catalogue of no
  // records at all (not even the closing one): no pack to search. Its count
  // was found readable with the catalogue.
  if (opened == KZXPAK_PAK_NO_ENTRIES) {
    return LoadU16LE(input.data + PackCountOffset2) == 0 ? ResultBadData : ResultOk;
  }
  if (opened != KZXPAK_OK) return CatalogueResultOf(opened);
  const uint32_t count = shape.records - 1;
  // One record more than the entries: the last commit then finds room, and
  // the list, which ends with the same two zero records either way, is not
  // copied to grow by one at the very end.
  if (!sink->Reserve(static_cast<int32_t>(count) + 1)) return ResultOk;
  for (uint32_t i = 0; i < count; ++i) {
    ArchiveEntryInfo* record = sink->Record();
    if (record == nullptr) break;
    // The name straight into the record: only its own bytes, the rest of
    // fileName keeps what it held.
    pak_entry entry;
    DecodeCatalogueEntry(input.data, shape, i, &entry, record->fileName);
    FillEntryInfo(entry, record);
    if (!sink->Commit()) break;
  }
  return ResultOk;
}

void FillEntryInfo(const pak_entry& entry, ArchiveEntryInfo* record) {
  std::memcpy(record->method, PackMethodNames[entry.layout], sizeof record->method);
  record->position = entry.record_position;
  record->packedSize = entry.size;
  record->unpackedSize = entry.size;
  record->timeStamp = 0;
  std::memset(record->path, 0, sizeof record->path);
  record->checksum = 0;
}

FileInputReach PackListingReach() {
  FileInputReach reach;
  reach.before = 0;
  reach.after = PackCatalogueMaxLength;
  reach.largestFile = PackLargestSize;
  return reach;
}

ResultCode LocatePackEntryForExtraction(const uint8_t* record, const InputBounds& bounds,
                                        char* displayName, EntryData* data) {
  const PackCatalogue catalogue = LocatePackCatalogue(record, bounds);
  if (catalogue.layout == PackLayoutNone) return ResultBadData;
  // The catalogue was found in front of the record, as one that lists it,
  // and its offsets are below 2^32: the differences fit.
  const uint32_t recordFromStart = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record) -
                                                         reinterpret_cast<uintptr_t>(catalogue.start));
  // The locator tested the catalogue's first bytes and the longest record
  // readable; a layout-2 entry's name record lies further on, and is tested
  // here. The library then reads those bytes where they lie.
  PakEntryRecords records;
  kzxpak_reason reason = PakEntryRecordsAt(catalogue.start, recordFromStart, &records);
  if (reason != KZXPAK_OK) return CatalogueResultOf(reason);
  const uint8_t* nameRecord = StepForward(catalogue.start, records.nameRecordAt);
  if (!IsReadable(bounds, nameRecord, records.nameRecordLength)) return ResultBadData;
  pak_entry entry;
  reason = PakEntryFromRecords(records, record, nameRecord, &entry, displayName);
  if (reason != KZXPAK_OK) return CatalogueResultOf(reason);
  data->fromRecord = static_cast<int64_t>(entry.data_offset) - static_cast<int64_t>(recordFromStart);
  data->size = static_cast<int32_t>(entry.size);
  return ResultOk;
}

FileInputReach PackLocatorReach() {
  FileInputReach reach;
  reach.before = PackCatalogueMaxLength;
  reach.after = PackCatalogueMaxLength;
  reach.largestFile = PackLargestSize;
  return reach;
}

ResultCode CopyPackEntry(const uint8_t* source, uint8_t* output, int32_t length, int32_t done,
                         int32_t size, intptr_t userData, ProgressCallback progress) {
  return CopyPieceInChunks(source, output, length, done, size, userData, progress, PackCopyStep);
}
