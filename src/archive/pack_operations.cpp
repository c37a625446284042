#include "archive/pack_operations.h"

#include <cstring>

#include "archive/pack_catalogue.h"
#include "core/pak_catalogue.h"
#include "frame/byte_order.h"
#include "frame/host_result.h"

namespace {

// A pak over a catalogue's bytes, closed when it goes.
class CataloguePak {
 public:
  CataloguePak() = default;
  CataloguePak(const CataloguePak&) = delete;
  CataloguePak& operator=(const CataloguePak&) = delete;
  ~CataloguePak() { pak_close(pack_); }

  // The catalogue at p, tested readable within bounds, as the pack in memory:
  // its records are all that listing reads, the entries' data lies beyond.
  // The library's reason, or KZXPAK_READ_FAILED for bytes that are not there.
  kzxpak_reason Open(const uint8_t* p, const InputBounds& bounds) {
    size_t length = 0;
    if (ReadablePackCatalogue(p, bounds, &length) != ResultOk) return KZXPAK_READ_FAILED;
    const pak_source source{p, nullptr, nullptr, length};
    return pak_open(&source, &pack_);
  }
  const pak* get() const { return pack_; }

 private:
  pak* pack_ = nullptr;
};

// The bytes of a catalogue in the input, for the library to read a few
// records of: each range only once the platform finds it readable within
// the input's bounds. Bytes that are not there are a failed read, which the
// locator answers as bad data, as for any other fault of the input.
struct CatalogueReads {
  const uint8_t* start;
  const InputBounds& bounds;

  static int32_t Read(void* context, uint64_t offset, void* buffer, size_t length, size_t* got) {
    const CatalogueReads* reads = static_cast<const CatalogueReads*>(context);
    // Formed as a number: IsReadable judges the address before it is used.
    const uint8_t* at = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(reads->start) +
                                                         static_cast<uintptr_t>(offset));
    if (!IsReadable(reads->bounds, at, length)) return 1;
    std::memcpy(buffer, at, length);
    *got = length;
    return 0;
  }
};

// The host's code for the library's reason about a catalogue in the input:
// bytes that could not be read there are the input's fault, as any other.
ResultCode CatalogueResultOf(kzxpak_reason reason) {
  return reason == KZXPAK_READ_FAILED ? ResultBadData : HostResultOf(reason);
}

}  // namespace

ResultCode ListPack(const InputView& input, EntrySink* sink) {
  CataloguePak pack;
  const kzxpak_reason opened = pack.Open(input.data, input.bounds);
  // A catalogue that lists nothing is a walk that finds nothing: the list
  // refuses it as bad data, a search answers that nothing matched. Hosts
  // have always had bad data from both for a layout-2 catalogue of no
  // records at all (not even the closing one): no pack to search. Its count
  // was read and found readable when the catalogue was opened.
  if (opened == KZXPAK_PAK_NO_ENTRIES) {
    return LoadU16LE(input.data + PackCountOffset2) == 0 ? ResultBadData : ResultOk;
  }
  if (opened != KZXPAK_OK) return CatalogueResultOf(opened);
  const uint32_t count = pak_entry_count(pack.get());
  // One record more than the entries: the last commit then finds room, and
  // the list, which ends with the same two zero records either way, is not
  // copied to grow by one at the very end.
  if (!sink->Reserve(static_cast<int32_t>(count) + 1)) return ResultOk;
  for (uint32_t i = 0; i < count; ++i) {
    pak_entry entry;
    if (pak_entry_at(pack.get(), i, &entry) != KZXPAK_OK) return ResultInternalError;
    if (!FillEntryInfo(entry, sink)) break;
  }
  return ResultOk;
}

bool FillEntryInfo(const pak_entry& entry, EntrySink* sink) {
  ArchiveEntryInfo* record = sink->Record();
  if (record == nullptr) return false;
  // Only the name's own bytes: the rest of fileName keeps what it held.
  std::memcpy(record->fileName, entry.name, std::strlen(entry.name) + 1);
  std::memcpy(record->method, kPackMethodNames[entry.layout], sizeof record->method);
  record->position = entry.record_position;
  record->packedSize = entry.size;
  record->unpackedSize = entry.size;
  record->timeStamp = 0;
  std::memset(record->path, 0, sizeof record->path);
  record->checksum = 0;
  return sink->Commit();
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
  // The library reads only the entry's records, each tested readable first.
  CatalogueReads reads{catalogue.start, bounds};
  const pak_source source{nullptr, CatalogueReads::Read, &reads, PackCatalogueMaxLength};
  pak_entry entry;
  const kzxpak_reason reason = PakEntryAtRecord(source, recordFromStart, &entry);
  if (reason != KZXPAK_OK) return CatalogueResultOf(reason);
  std::memcpy(displayName, entry.name, std::strlen(entry.name) + 1);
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
