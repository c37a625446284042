#include "archive/pack_operations.h"

#include <cstring>

#include "archive/pack_catalogue.h"

ResultCode ListPack(const InputView& input, EntrySink* sink) {
  const int32_t count = PackEntryCount(input.data, input.bounds);
  if (count < 0) return ResultBadData;
  // One record more than the entries: the last commit then finds room, and
  // the list, which ends with the same two zero records either way, is not
  // copied to grow by one at the very end. A pack without entries reserves
  // none, and its empty list is refused.
  if (!sink->Reserve(count > 0 ? count + 1 : 0)) return ResultOk;
  return EnumeratePack(input.data, input.bounds, FillEntryInfo, sink);
}

PackWalk FillEntryInfo(int32_t layout, uint32_t position, const uint8_t* nameField, uint32_t size,
                       void* context) {
  EntrySink* sink = static_cast<EntrySink*>(context);
  ArchiveEntryInfo* record = sink->Record();
  if (record == nullptr) return PackWalk::Stop;
  // Only the name's own bytes: the rest of fileName keeps what it held.
  FormatPackName(nameField, record->fileName);
  std::memcpy(record->method, kPackMethodNames[layout], sizeof record->method);
  record->position = position;
  record->packedSize = size;
  record->unpackedSize = size;
  record->timeStamp = 0;
  std::memset(record->path, 0, sizeof record->path);
  record->checksum = 0;
  return sink->Commit() ? PackWalk::Continue : PackWalk::Stop;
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
  PackEntryPlace place;
  const ResultCode result = PlacePackEntry(record, bounds, displayName, &place);
  if (result != ResultOk) return result;
  // The catalogue starts in front of the record, less than
  // PackCatalogueMaxLength bytes before it, and its offsets are below 2^32:
  // the difference fits.
  const uint64_t recordFromStart =
      reinterpret_cast<uintptr_t>(record) - reinterpret_cast<uintptr_t>(place.catalogueStart);
  data->fromRecord = static_cast<int64_t>(place.dataOffset) - static_cast<int64_t>(recordFromStart);
  data->size = place.size;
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
