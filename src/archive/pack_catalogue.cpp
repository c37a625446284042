#include "archive/pack_catalogue.h"

#include <algorithm>
#include <cstring>

#include "frame/byte_order.h"

const char kPackMethodNames[3][PackMethodNameLength] = {"", "QUIRNE1", "QUIRNE2"};

namespace {

// The walks back from a record may step in front of the input; the address
// is formed as a number so that nothing is assumed about it before
// IsReadable has judged it.
const uint8_t* StepBack(const uint8_t* p, size_t bytes) {
  return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(p) - bytes);
}

const uint8_t* StepForward(const uint8_t* p, uint64_t bytes) {
  return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(p) +
                                          static_cast<uintptr_t>(bytes));
}

// Reads going back from a record, with readability verified a block at a time
// instead of word by word: every byte from readableFrom_ up to limit_ is known
// readable. A block is 4 KiB and aligned, so that it lies within one page on
// every system; where a block is not wholly readable, the exact range alone is
// tested, so the answers are those of a test per read.
class BackwardReads {
 public:
  BackwardReads(const InputBounds& bounds, const uint8_t* knownFirst, const uint8_t* knownEnd)
      : bounds_(bounds),
        readableFrom_(reinterpret_cast<uintptr_t>(knownFirst)),
        limit_(reinterpret_cast<uintptr_t>(knownEnd)) {}

  bool CanRead(const uint8_t* p, size_t n) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    if (at >= readableFrom_ && at <= limit_ && n <= limit_ - at) return true;
    if (at < readableFrom_ && readableFrom_ - at <= kBlock && at + n <= limit_) {
      uintptr_t blockStart = at & ~(kBlock - 1);
      if (bounds_.KnowsFirst()) blockStart = std::max(blockStart, reinterpret_cast<uintptr_t>(bounds_.first));
      if (blockStart <= at &&
          IsReadable(bounds_, reinterpret_cast<const uint8_t*>(blockStart), readableFrom_ - blockStart)) {
        readableFrom_ = blockStart;
        return true;
      }
    }
    return IsReadable(bounds_, p, n);
  }

 private:
  static constexpr uintptr_t kBlock = 4096;
  const InputBounds& bounds_;
  uintptr_t readableFrom_;
  uintptr_t limit_;
};

// The index of the listed entry whose catalogue record is at record, in the
// catalogue of the given layout that starts at start (whose first 66 bytes
// recognition has read), or -1 when record is not such a record: the
// closing record, a place between records, or no record of it at all.
int64_t ListedEntryIndex(const uint8_t* start, int32_t layout, const uint8_t* record) {
  const bool first = layout == PackLayout1;
  const uint32_t n = LoadU16LE(start + (first ? PackCountOffset1 : PackCountOffset2));
  const uintptr_t recordsOffset = first ? PackRecordsOffset1 : PackLocationsOffset2;
  const uintptr_t stride = first ? PackRecordSize1 : PackLocationRecordSize2;
  const uintptr_t at = reinterpret_cast<uintptr_t>(record);
  const uintptr_t records = reinterpret_cast<uintptr_t>(start) + recordsOffset;
  if (at < records || (at - records) % stride != 0) return -1;
  const uintptr_t i = (at - records) / stride;
  return i + 1 < n ? static_cast<int64_t>(i) : -1;
}

// The catalogue that lists the record at record, if the pack starts at start.
PackCatalogue CatalogueListing(const uint8_t* start, const uint8_t* record,
                               const InputBounds& bounds) {
  const int32_t layout = DetectPackLayout(start, bounds);
  if (layout == PackLayoutNone || ListedEntryIndex(start, layout, record) < 0) return {};
  return PackCatalogue{layout, start};
}

// Walks back from a record, one record of stride bytes at a time, over the
// upper halves of the data offsets (dataOffset bytes into each record) to a
// 16-bit word that is greater than the word after it: in a pack whose offsets
// ascend, the first such word is the catalogue's count, countOffset bytes
// into the catalogue. A candidate that is not a catalogue listing the record
// (offsets that fall back make such words inside the records too) does not
// end the walk; leaving what can be read, or more records than a catalogue
// holds, does. reads knows the record's own bytes to be readable.
PackCatalogue WalkBackToCatalogue(const uint8_t* record, size_t stride, size_t dataOffset,
                                  size_t countOffset, const InputBounds& bounds,
                                  BackwardReads* reads) {
  const uint8_t* q = record + dataOffset + 2;
  for (uint32_t steps = 0; steps <= UINT16_MAX; ++steps) {
    const uint16_t w = LoadU16LE(q);
    q = StepBack(q, stride);
    if (!reads->CanRead(q, 2)) return {};
    if (w < LoadU16LE(q)) {
      const PackCatalogue found = CatalogueListing(StepBack(q, countOffset), record, bounds);
      if (found.layout != PackLayoutNone) return found;
    }
  }
  return {};
}

}  // namespace

int32_t DetectPackLayout(const uint8_t* p, const InputBounds& bounds) {
  if (!IsReadable(bounds, p, PackProbeLength)) return PackLayoutNone;
  return PackLayoutOf(p);
}

int32_t TestPackHeader(const uint8_t* header) { return DetectPackLayout(header, InputBounds{}); }

int32_t PackEntryCount(const uint8_t* p, const InputBounds& bounds) {
  switch (DetectPackLayout(p, bounds)) {
    case PackLayout1:
      return static_cast<int32_t>(LoadU16LE(p + PackCountOffset1)) - 1;
    case PackLayout2:
      return static_cast<int32_t>(LoadU16LE(p + PackCountOffset2)) - 1;
    default:
      return -1;
  }
}

ResultCode ReadablePackCatalogue(const uint8_t* p, const InputBounds& bounds, size_t* length) {
  if (DetectPackLayout(p, bounds) == PackLayoutNone) return ResultBadData;
  *length = PackCatalogueLength(p);
  return IsReadable(bounds, p, *length) ? ResultOk : ResultBadData;
}

ResultCode EnumeratePack(const uint8_t* p, const InputBounds& bounds, PackVisitor visitor,
                         void* context) {
  switch (DetectPackLayout(p, bounds)) {
    case PackLayout1: {
      const uint32_t n = LoadU16LE(p + PackCountOffset1);
      const uint8_t* records = p + PackRecordsOffset1;
      if (!IsReadable(bounds, records, uint64_t{PackRecordSize1} * n)) return ResultBadData;
      for (uint32_t i = 0; i + 1 < n; ++i) {
        const uint8_t* r = records + PackRecordSize1 * i;
        // Offsets that do not ascend give the 32-bit difference, as stored.
        const uint32_t size = LoadU32LE(r + PackRecordSize1 + PackDataOffsetInRecord1) -
                              LoadU32LE(r + PackDataOffsetInRecord1);
        const PackWalk step = visitor(
            PackLayout1, static_cast<uint32_t>(PackRecordsOffset1 + PackRecordSize1 * i), r, size,
            context);
        if (step == PackWalk::Stop) return ResultOk;
      }
      return ResultOk;
    }
    case PackLayout2: {
      const uint32_t n = LoadU16LE(p + PackCountOffset2);
      const uint8_t* locations = p + PackLocationsOffset2;
      // The location records and the name records after them, in one range.
      if (!IsReadable(bounds, locations,
                      uint64_t{PackLocationRecordSize2 + PackNameRecordSize2} * n)) {
        return ResultBadData;
      }
      const uint8_t* names = locations + PackLocationRecordSize2 * n;
      for (uint32_t i = 0; i + 1 < n; ++i) {
        const uint8_t* r = names + PackNameRecordSize2 * i;
        const PackWalk step =
            visitor(PackLayout2,
                    static_cast<uint32_t>(PackLocationsOffset2 + PackLocationRecordSize2 * i), r,
                    LoadU32LE(r + PackSizeInNameRecord2), context);
        if (step == PackWalk::Stop) return ResultOk;
      }
      return ResultOk;
    }
    default:
      return ResultBadData;
  }
}

PackCatalogue LocatePackCatalogue(const uint8_t* record, const InputBounds& bounds) {
  // Enough for a layout-1 record and the data offset of the record after it.
  constexpr size_t kRecordSpan = 2 * PackRecordSize1;
  if (!IsReadable(bounds, record, kRecordSpan)) return {};

  // A pack file begins at its first byte, and its positions count from
  // there: the catalogue is found at once, whatever the entry's index, and
  // whatever its name and offsets hold, so every entry that the listing
  // shows is found.
  if (bounds.KnowsFirst()) {
    const PackCatalogue atFirst = CatalogueListing(bounds.first, record, bounds);
    if (atFirst.layout != PackLayoutNone) return atFirst;
  }

  // Otherwise (a pack in the host's memory, or one further into its file)
  // the start is found by walking back. A record whose name passes the name
  // test is likely of layout 1, and that walk goes first; the other follows
  // when the first finds nothing, so that a layout-1 entry whose name fails
  // the test is found too.
  BackwardReads reads(bounds, record, record + kRecordSpan);
  const bool layout1First = IsPackName(record);
  for (const bool layout1 : {layout1First, !layout1First}) {
    const PackCatalogue found =
        layout1 ? WalkBackToCatalogue(record, PackRecordSize1, PackDataOffsetInRecord1,
                                      PackCountOffset1, bounds, &reads)
                : WalkBackToCatalogue(record, PackLocationRecordSize2, PackDataOffsetInLocation2,
                                      PackCountOffset2, bounds, &reads);
    if (found.layout != PackLayoutNone) return found;
  }
  return {};
}

ResultCode PlacePackEntry(const uint8_t* record, const InputBounds& bounds, char* displayName,
                          PackEntryPlace* place) {
  const PackCatalogue catalogue = LocatePackCatalogue(record, bounds);
  if (catalogue.layout == PackLayoutNone) return ResultBadData;
  // The catalogue was found as one that lists the record.
  const uint64_t index =
      static_cast<uint64_t>(ListedEntryIndex(catalogue.start, catalogue.layout, record));
  int32_t entrySize = 0;
  uint64_t dataOffset = 0;

  switch (catalogue.layout) {
    case PackLayout1: {
      // The name is not tested: the listing shows every entry's name as it
      // is stored, and the entry is extracted under the same one.
      const int32_t offset = LoadI32LE(record + PackDataOffsetInRecord1);
      // Data never comes before its catalogue; a negative offset would point
      // into whatever precedes the pack.
      if (offset < 0) return ResultBadData;
      entrySize = static_cast<int32_t>(LoadU32LE(record + PackRecordSize1 + PackDataOffsetInRecord1) -
                                       static_cast<uint32_t>(offset));
      FormatPackName(record, displayName);
      dataOffset = static_cast<uint32_t>(offset);
      break;
    }
    case PackLayout2: {
      const uint32_t n = LoadU16LE(catalogue.start + PackCountOffset2);
      const uint8_t* nameRecord =
          StepForward(catalogue.start, PackLocationsOffset2 + uint64_t{PackLocationRecordSize2} * n +
                                           uint64_t{PackNameRecordSize2} * index);
      if (!IsReadable(bounds, nameRecord, PackNameRecordSize2)) return ResultBadData;
      entrySize = static_cast<int32_t>(LoadU32LE(nameRecord + PackSizeInNameRecord2));
      FormatPackName(nameRecord, displayName);
      dataOffset = LoadU32LE(record + PackDataOffsetInLocation2);
      break;
    }
    default:
      return ResultBadData;
  }

  // A size that the offsets make negative is refused here rather than after
  // the output has been allocated or created.
  if (entrySize < 0) return ResultBadData;
  place->catalogueStart = catalogue.start;
  place->dataOffset = dataOffset;
  place->size = entrySize;
  return ResultOk;
}

ResultCode LocatePackEntry(const uint8_t* record, const InputBounds& bounds, char* displayName,
                           int32_t* size, const uint8_t** dataStart) {
  PackEntryPlace place;
  const ResultCode result = PlacePackEntry(record, bounds, displayName, &place);
  if (result != ResultOk) return result;
  // An entry is located only when all of its data can be read: data past the
  // input's end, or an offset that would wrap around the address space, is
  // refused here rather than after the output has been allocated or created.
  if (place.dataOffset > UINTPTR_MAX - reinterpret_cast<uintptr_t>(place.catalogueStart)) {
    return ResultBadData;
  }
  const uint8_t* data = StepForward(place.catalogueStart, place.dataOffset);
  if (!IsReadable(bounds, data, static_cast<uint64_t>(place.size))) return ResultBadData;
  *size = place.size;
  *dataStart = data;
  return ResultOk;
}
