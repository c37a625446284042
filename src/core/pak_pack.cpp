// The PAK functions of the interface: a pack's catalogue read once into the
// list of its entries, and the entries' bytes read from memory in place or
// through the caller's read callback.
#include <cstring>
#include <new>
#include <vector>

#include "core/pack_layout.h"
#include "core/pak_catalogue.h"
#include "core/pak_format.h"
#include "core/byte_order.h"
#include "kzxpak.h"

static_assert(PAK_PROBE_LENGTH == PackProbeLength, "one probe length");
static_assert(PAK_CATALOGUE_MAX_LENGTH == PackCatalogueMaxLength, "one catalogue limit");
static_assert(PAK_NAME_CAPACITY == PackDisplayNameCapacity, "one name capacity");

// Nothing changes after pak_open: reading calls on one pak share it freely.
struct pak {
  pak_source source;
  std::vector<pak_entry> entries;
};

namespace {

// Reads `length` bytes at `offset` of the source into buffer: all of them,
// or KZXPAK_READ_FAILED (a failing callback, or a pack shorter than its size).
kzxpak_reason ReadExactly(const pak_source& source, uint64_t offset, uint8_t* buffer, size_t length) {
  // Nothing to read may come with no buffer at all, which memcpy must not see.
  if (length == 0) return KZXPAK_OK;
  if (source.bytes != nullptr) {
    std::memcpy(buffer, static_cast<const uint8_t*>(source.bytes) + offset, length);
    return KZXPAK_OK;
  }
  while (length > 0) {
    size_t got = 0;
    if (source.read(source.read_context, offset, buffer, length, &got) != 0) return KZXPAK_READ_FAILED;
    // Nothing, or more than asked, is no progress a loop can trust.
    if (got == 0 || got > length) return KZXPAK_READ_FAILED;
    offset += got;
    buffer += got;
    length -= got;
  }
  return KZXPAK_OK;
}

// The catalogue's bytes: in place for a pack in memory, else read into
// `held`. Only as much is read as the first bytes say the catalogue takes.
kzxpak_reason CatalogueBytes(const pak_source& source, std::vector<uint8_t>* held,
                             const uint8_t** catalogue, size_t* length) {
  const size_t available =
      static_cast<size_t>(source.size < PackCatalogueMaxLength ? source.size : PackCatalogueMaxLength);
  if (available < PackProbeLength) return KZXPAK_PAK_NOT_PAK;
  if (source.bytes != nullptr) {
    *catalogue = static_cast<const uint8_t*>(source.bytes);
    *length = available;
    return KZXPAK_OK;
  }
  uint8_t probe[PackProbeLength];
  kzxpak_reason reason = ReadExactly(source, 0, probe, PackProbeLength);
  if (reason != KZXPAK_OK) return reason;
  size_t wanted = PackCatalogueLength(probe);
  if (wanted == 0) return KZXPAK_PAK_NOT_PAK;
  if (wanted > available) wanted = available;
  try {
    held->resize(wanted);
  } catch (const std::bad_alloc&) {
    return KZXPAK_NO_MEMORY;
  }
  std::memcpy(held->data(), probe, PackProbeLength);
  reason = ReadExactly(source, PackProbeLength, held->data() + PackProbeLength,
                       wanted - PackProbeLength);
  if (reason != KZXPAK_OK) return reason;
  *catalogue = held->data();
  *length = wanted;
  return KZXPAK_OK;
}

// The entries of the catalogue at p, `length` bytes of it there, in
// catalogue order. Names and sizes are reported as stored; whether an
// entry's data can be read is asked when it is read.
kzxpak_reason ListEntries(const uint8_t* p, size_t length, std::vector<pak_entry>* entries) {
  PakCatalogueShape shape;
  const kzxpak_reason reason = ReadCatalogueShape(p, length, &shape);
  if (reason != KZXPAK_OK) return reason;
  try {
    entries->resize(shape.records - 1);
  } catch (const std::bad_alloc&) {
    return KZXPAK_NO_MEMORY;
  }
  for (uint32_t i = 0; i + 1 < shape.records; ++i) {
    pak_entry& entry = (*entries)[i];
    DecodeCatalogueEntry(p, shape, i, &entry, entry.name);
  }
  return KZXPAK_OK;
}

// Whether entry `index` can be read: the same answer for every reading call.
kzxpak_reason CheckEntry(const pak* pack, uint32_t index, const pak_entry** entry) {
  if (pack == nullptr) return KZXPAK_NULL_ARGUMENT;
  if (index >= pack->entries.size()) return KZXPAK_BAD_ARGUMENT;
  const pak_entry& e = pack->entries[index];
  const kzxpak_reason place = CheckEntryPlace(e);
  if (place != KZXPAK_OK) return place;
  if (e.data_offset + e.size > pack->source.size) return KZXPAK_PAK_DATA_OUTSIDE;
  *entry = &e;
  return KZXPAK_OK;
}

int FoldCase(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

bool NamesMatch(const char* a, const char* b, bool ignoreCase) {
  for (;; ++a, ++b) {
    const int x = ignoreCase ? FoldCase(static_cast<unsigned char>(*a)) : static_cast<unsigned char>(*a);
    const int y = ignoreCase ? FoldCase(static_cast<unsigned char>(*b)) : static_cast<unsigned char>(*b);
    if (x != y) return false;
    if (x == 0) return true;
  }
}

}  // namespace

kzxpak_reason ReadCatalogueShape(const uint8_t* p, size_t length, PakCatalogueShape* shape) {
  const int32_t layout = PackLayoutOf(p);
  if (layout == PackLayoutNone) return KZXPAK_PAK_NOT_PAK;
  const uint32_t n = LoadU16LE(p + (layout == PackLayout1 ? PackCountOffset1 : PackCountOffset2));
  // The last record only closes the catalogue: a catalogue of fewer than
  // two lists nothing, and nothing is a pack without entries.
  if (n < 2) return KZXPAK_PAK_NO_ENTRIES;
  if (PackCatalogueLength(p) > length) return KZXPAK_PAK_CATALOGUE_CUT;
  shape->layout = layout;
  shape->records = n;
  return KZXPAK_OK;
}

namespace {

// Entry i of layout 1 from its record and the data offset of the record after
// it: the PakLongestEntryRecord bytes at record. The display name goes to
// name.
void DecodeEntry1(const uint8_t* record, uint32_t i, pak_entry* entry, char* name) {
  entry->layout = PackLayout1;
  entry->record_position = static_cast<uint32_t>(PackRecordOffset1(i));
  entry->data_offset = LoadU32LE(record + PackDataOffsetInRecord1);
  // Offsets that do not ascend give the 32-bit difference, as stored.
  entry->size = LoadU32LE(record + PackRecordSize1 + PackDataOffsetInRecord1) -
                LoadU32LE(record + PackDataOffsetInRecord1);
  FormatPackName(record, name);
}

// Entry i of layout 2 from its location record and its name record. The
// display name goes to name.
void DecodeEntry2(const uint8_t* location, const uint8_t* nameRecord, uint32_t i, pak_entry* entry,
                  char* name) {
  entry->layout = PackLayout2;
  entry->record_position = static_cast<uint32_t>(PackLocationOffset2(i));
  entry->data_offset = LoadU32LE(location + PackDataOffsetInLocation2);
  entry->size = LoadU32LE(nameRecord + PackSizeInNameRecord2);
  FormatPackName(nameRecord, name);
}

}  // namespace

void DecodeCatalogueEntry(const uint8_t* p, const PakCatalogueShape& shape, uint32_t i,
                          pak_entry* entry, char* name) {
  if (shape.layout == PackLayout1) {
    DecodeEntry1(p + PackRecordOffset1(i), i, entry, name);
  } else {
    DecodeEntry2(p + PackLocationOffset2(i), p + PackNameRecordOffset2(shape.records, i), i, entry,
                 name);
  }
}

kzxpak_reason CatalogueEntryIndex(const PakCatalogueShape& shape, uint32_t position,
                                  uint32_t* index) {
  const bool first = shape.layout == PackLayout1;
  const uint32_t records = static_cast<uint32_t>(first ? PackRecordsOffset1 : PackLocationsOffset2);
  const uint32_t stride = static_cast<uint32_t>(first ? PackRecordSize1 : PackLocationRecordSize2);
  // The closing record, a place between records or outside them is none.
  if (position < records || (position - records) % stride != 0) return KZXPAK_PAK_NOT_A_RECORD;
  const uint32_t i = (position - records) / stride;
  if (i + 1 >= shape.records) return KZXPAK_PAK_NOT_A_RECORD;
  *index = i;
  return KZXPAK_OK;
}

kzxpak_reason CheckEntryPlace(const pak_entry& e) {
  // Layout-1 offsets and all sizes are signed 32-bit numbers: one that is
  // negative so taken places the entry before the pack or gives it a negative
  // size. Data that starts inside the catalogue is read as it lies: packs
  // that overlap an entry with their catalogue have always been extracted,
  // and hosts rely on getting those entries.
  const bool negativeOffset = e.layout == PackLayout1 && e.data_offset > INT32_MAX;
  if (negativeOffset || e.size > INT32_MAX) return KZXPAK_PAK_BAD_OFFSETS;
  return KZXPAK_OK;
}

kzxpak_reason PakEntryRecordsAt(const uint8_t* probe, uint32_t position, PakEntryRecords* records) {
  const int32_t layout = PackLayoutOf(probe);
  if (layout == PackLayoutNone) return KZXPAK_PAK_NOT_PAK;
  const PakCatalogueShape shape{
      layout, LoadU16LE(probe + (layout == PackLayout1 ? PackCountOffset1 : PackCountOffset2))};
  if (shape.records < 2) return KZXPAK_PAK_NO_ENTRIES;
  uint32_t i = 0;
  const kzxpak_reason reason = CatalogueEntryIndex(shape, position, &i);
  if (reason != KZXPAK_OK) return reason;
  records->shape = shape;
  records->index = i;
  records->recordAt = position;
  if (layout == PackLayout1) {
    records->recordLength = PakLongestEntryRecord;
    records->nameRecordAt = position;
    records->nameRecordLength = 0;
  } else {
    records->recordLength = PackLocationRecordSize2;
    records->nameRecordAt = static_cast<uint32_t>(PackNameRecordOffset2(shape.records, i));
    records->nameRecordLength = PackNameRecordSize2;
  }
  return KZXPAK_OK;
}

kzxpak_reason PakEntryFromRecords(const PakEntryRecords& records, const uint8_t* record,
                                  const uint8_t* nameRecord, pak_entry* entry, char* name) {
  if (records.shape.layout == PackLayout1) {
    DecodeEntry1(record, records.index, entry, name);
  } else {
    DecodeEntry2(record, nameRecord, records.index, entry, name);
  }
  return CheckEntryPlace(*entry);
}

extern "C" {

int32_t pak_probe(const void* bytes, size_t length) {
  if (bytes == nullptr || length < PAK_PROBE_LENGTH) return 0;
  return PackLayoutOf(static_cast<const uint8_t*>(bytes));
}

const char* pak_method_name(int32_t layout) {
  return layout == PackLayout1 || layout == PackLayout2 ? PackMethodNames[layout] : "";
}

kzxpak_reason pak_open(const pak_source* source, pak** opened) {
  if (opened != nullptr) *opened = nullptr;
  if (source == nullptr || opened == nullptr) return KZXPAK_NULL_ARGUMENT;
  if (source->bytes == nullptr && source->read == nullptr) return KZXPAK_NULL_ARGUMENT;
  if (source->bytes != nullptr && source->read != nullptr) return KZXPAK_BAD_ARGUMENT;
  if (source->size > PackLargestSize) return KZXPAK_PAK_TOO_LARGE;

  pak* pack = new (std::nothrow) pak;
  if (pack == nullptr) return KZXPAK_NO_MEMORY;
  pack->source = *source;
  std::vector<uint8_t> held;
  const uint8_t* catalogue = nullptr;
  size_t length = 0;
  kzxpak_reason reason = CatalogueBytes(*source, &held, &catalogue, &length);
  if (reason == KZXPAK_OK) reason = ListEntries(catalogue, length, &pack->entries);
  if (reason != KZXPAK_OK) {
    delete pack;
    return reason;
  }
  *opened = pack;
  return KZXPAK_OK;
}

void pak_close(pak* pack) { delete pack; }

uint32_t pak_entry_count(const pak* pack) {
  return pack != nullptr ? static_cast<uint32_t>(pack->entries.size()) : 0;
}

kzxpak_reason pak_entry_at(const pak* pack, uint32_t index, pak_entry* entry) {
  if (pack == nullptr || entry == nullptr) return KZXPAK_NULL_ARGUMENT;
  if (index >= pack->entries.size()) return KZXPAK_BAD_ARGUMENT;
  *entry = pack->entries[index];
  return KZXPAK_OK;
}

kzxpak_reason pak_find(const pak* pack, const char* name, int32_t match, pak_entry* entry,
                       uint32_t* index) {
  if (pack == nullptr || name == nullptr) return KZXPAK_NULL_ARGUMENT;
  if (match != PAK_MATCH_CASE && match != PAK_IGNORE_CASE) return KZXPAK_BAD_ARGUMENT;
  for (size_t i = 0; i < pack->entries.size(); ++i) {
    if (!NamesMatch(name, pack->entries[i].name, match == PAK_IGNORE_CASE)) continue;
    if (entry != nullptr) *entry = pack->entries[i];
    if (index != nullptr) *index = static_cast<uint32_t>(i);
    return KZXPAK_OK;
  }
  return KZXPAK_PAK_NOT_FOUND;
}

kzxpak_reason pak_find_position(const pak* pack, uint32_t position, pak_entry* entry,
                                uint32_t* index) {
  if (pack == nullptr) return KZXPAK_NULL_ARGUMENT;
  const PakCatalogueShape shape{pack->entries[0].layout,
                                static_cast<uint32_t>(pack->entries.size() + 1)};
  uint32_t i = 0;
  const kzxpak_reason reason = CatalogueEntryIndex(shape, position, &i);
  if (reason != KZXPAK_OK) return reason;
  if (entry != nullptr) *entry = pack->entries[i];
  if (index != nullptr) *index = i;
  return KZXPAK_OK;
}

kzxpak_reason pak_read(const pak* pack, uint32_t index, uint64_t offset, void* buffer,
                       size_t length, size_t* got) {
  if (got != nullptr) *got = 0;
  if (pack == nullptr || got == nullptr || (buffer == nullptr && length > 0)) {
    return KZXPAK_NULL_ARGUMENT;
  }
  const pak_entry* entry = nullptr;
  const kzxpak_reason reason = CheckEntry(pack, index, &entry);
  if (reason != KZXPAK_OK) return reason;
  if (offset > entry->size) return KZXPAK_BAD_ARGUMENT;
  const uint64_t left = entry->size - offset;
  const size_t n = left < length ? static_cast<size_t>(left) : length;
  const kzxpak_reason read =
      ReadExactly(pack->source, entry->data_offset + offset, static_cast<uint8_t*>(buffer), n);
  if (read != KZXPAK_OK) return read;
  *got = n;
  return KZXPAK_OK;
}

kzxpak_reason pak_entry_bytes(const pak* pack, uint32_t index, const uint8_t** bytes) {
  if (pack == nullptr || bytes == nullptr) return KZXPAK_NULL_ARGUMENT;
  if (pack->source.bytes == nullptr) return KZXPAK_BAD_ARGUMENT;
  const pak_entry* entry = nullptr;
  const kzxpak_reason reason = CheckEntry(pack, index, &entry);
  if (reason != KZXPAK_OK) return reason;
  *bytes = static_cast<const uint8_t*>(pack->source.bytes) + entry->data_offset;
  return KZXPAK_OK;
}

}  // extern "C"
