#include "archive/pack_catalogue.h"

#include <algorithm>

#include "core/byte_order.h"
#include "core/pak_catalogue.h"

namespace {

// The walks back from a record may step in front of the input; the address
// is formed as a number so that nothing is assumed about it before
// IsReadable has judged it.
const uint8_t* StepBack(const uint8_t* p, size_t bytes) {
  return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(p) - bytes);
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

// The catalogue that lists the record at record, if the pack starts at start.
PackCatalogue CatalogueListing(const uint8_t* start, const uint8_t* record,
                               const InputBounds& bounds) {
  const int32_t layout = DetectPackLayout(start, bounds);
  if (layout == PackLayoutNone) return {};
  // A record in front of the start, or further from it than any catalogue
  // reaches, is none of its records.
  const uintptr_t at = reinterpret_cast<uintptr_t>(record);
  const uintptr_t first = reinterpret_cast<uintptr_t>(start);
  if (at < first || at - first > PackCatalogueMaxLength) return {};
  const PakCatalogueShape shape{
      layout, LoadU16LE(start + (layout == PackLayout1 ? PackCountOffset1 : PackCountOffset2))};
  uint32_t index = 0;
  if (CatalogueEntryIndex(shape, static_cast<uint32_t>(at - first), &index) != KZXPAK_OK) return {};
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

ResultCode ReadablePackCatalogue(const uint8_t* p, const InputBounds& bounds, size_t* length) {
  if (DetectPackLayout(p, bounds) == PackLayoutNone) return ResultBadData;
  *length = PackCatalogueLength(p);
  return IsReadable(bounds, p, *length) ? ResultOk : ResultBadData;
}

PackCatalogue LocatePackCatalogue(const uint8_t* record, const InputBounds& bounds) {
  if (!IsReadable(bounds, record, PakLongestEntryRecord)) return {};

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
  BackwardReads reads(bounds, record, record + PakLongestEntryRecord);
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
