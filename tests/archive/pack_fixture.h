// Packs built byte by byte, so that tests can make both well-formed packs and
// the broken ones that the readers must refuse.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/pack_catalogue.h"
#include "core/byte_order.h"

struct FixtureEntry {
  std::string nameField;  // the stored 11 bytes, such as "README  TXT"
  std::vector<uint8_t> data;
};

inline std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Deterministic data that differs from entry to entry and from byte to byte.
inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return data;
}

inline void PutNameField(uint8_t* field, const std::string& nameField) {
  for (size_t i = 0; i < PackNameFieldLength; ++i) field[i] = i < nameField.size() ? nameField[i] : ' ';
}

// Layout 1: a count of entries + 1, one record per entry, a closing record
// whose offset ends the last entry's data, then the data.
inline std::vector<uint8_t> MakePack1(const std::vector<FixtureEntry>& entries) {
  const size_t n = entries.size() + 1;
  std::vector<uint8_t> pack(PackCatalogueLength1(n), 0);
  StoreU16LE(pack.data() + PackCountOffset1, static_cast<uint16_t>(n));
  for (size_t i = 0; i < n; ++i) {
    uint8_t* record = pack.data() + PackRecordOffset1(i);
    PutNameField(record, i < entries.size() ? entries[i].nameField : "");
    StoreU32LE(record + PackDataOffsetInRecord1, static_cast<uint32_t>(pack.size()));
    if (i < entries.size()) pack.insert(pack.end(), entries[i].data.begin(), entries[i].data.end());
  }
  return pack;
}

// Layout 2: the marker, a count of entries + 1, location records, name
// records with sizes, then the data. The last record is never listed.
inline std::vector<uint8_t> MakePack2(const std::vector<FixtureEntry>& entries) {
  const size_t n = entries.size() + 1;
  std::vector<uint8_t> pack(PackCatalogueLength2(n), 0);
  StoreU16LE(pack.data() + PackMarkerOffset2, PackLayout2Marker);
  StoreU16LE(pack.data() + PackCountOffset2, static_cast<uint16_t>(n));
  for (size_t i = 0; i < n; ++i) {
    uint8_t* location = pack.data() + PackLocationOffset2(i);
    uint8_t* nameRecord = pack.data() + PackNameRecordOffset2(n, i);
    StoreU32LE(location + PackDataOffsetInLocation2, static_cast<uint32_t>(pack.size()));
    PutNameField(nameRecord, i < entries.size() ? entries[i].nameField : "");
    if (i < entries.size()) {
      StoreU32LE(nameRecord + PackSizeInNameRecord2, static_cast<uint32_t>(entries[i].data.size()));
      pack.insert(pack.end(), entries[i].data.begin(), entries[i].data.end());
    }
  }
  return pack;
}

inline std::vector<uint8_t> MakePack(int layout, const std::vector<FixtureEntry>& entries) {
  return layout == 1 ? MakePack1(entries) : MakePack2(entries);
}

// The offset of entry i's catalogue record: what the listing reports.
inline uint32_t PackPosition(int layout, size_t i) {
  return static_cast<uint32_t>(layout == 1 ? PackRecordOffset1(i) : PackLocationOffset2(i));
}

// Where the fields of entry i lie, for tests that change one; records counts
// every record of a layout-2 catalogue, the closing one included.
inline size_t DataOffsetField1(size_t i) { return PackRecordOffset1(i) + PackDataOffsetInRecord1; }
inline size_t DataOffsetField2(size_t i) {
  return PackLocationOffset2(i) + PackDataOffsetInLocation2;
}
inline size_t SizeField2(size_t records, size_t i) {
  return PackNameRecordOffset2(records, i) + PackSizeInNameRecord2;
}

// Three small entries, the fewest that a layout-1 pack can hold.
inline std::vector<FixtureEntry> ThreeEntries() {
  return {{"README  TXT", Pattern(10, 1)}, {"MAKEFILE   ", Pattern(2 * 1024 + 452, 2)},
          {"A B X   Y  ", Pattern(3, 3)}};
}

// Layout 2 with the entries' data stored in the order given (a permutation
// of their indices) rather than in catalogue order; recognition needs entry
// 0's data first.
inline std::vector<uint8_t> MakePack2StoredInOrder(const std::vector<FixtureEntry>& entries,
                                                   const std::vector<size_t>& storedOrder) {
  const size_t n = entries.size() + 1;
  std::vector<uint8_t> pack = MakePack2(entries);
  pack.resize(PackLocationsOffset2 + (PackLocationRecordSize2 + PackNameRecordSize2) * n);
  for (size_t i : storedOrder) {
    StoreU32LE(pack.data() + PackLocationsOffset2 + PackLocationRecordSize2 * i +
                   PackDataOffsetInLocation2,
               static_cast<uint32_t>(pack.size()));
    pack.insert(pack.end(), entries[i].data.begin(), entries[i].data.end());
  }
  StoreU32LE(pack.data() + PackLocationsOffset2 + PackLocationRecordSize2 * (n - 1) +
                 PackDataOffsetInLocation2,
             static_cast<uint32_t>(pack.size()));
  return pack;
}

// Packs that list every entry although not every record looks like one of a
// well-made pack: recognition and the listing look no further than they
// must, so extraction must find each listed entry all the same.
struct ListedOddPack {
  const char* what;
  const char* fileName;  // for tests that write it out
  std::vector<FixtureEntry> entries;
  std::vector<uint8_t> pack;
};

inline std::vector<ListedOddPack> ListedOddPacks() {
  std::vector<ListedOddPack> packs;
  std::vector<FixtureEntry> five = ThreeEntries();
  five.push_back({"FOURTH  BIN", Pattern(40, 4)});
  five.push_back({"FIF-TH  BIN", Pattern(50, 5)});
  packs.push_back({"a fifth layout-1 name that fails the name test", "DASHED.PAK", five,
                   MakePack1(five)});

  five.back().nameField = "ODD\x01     X";
  std::vector<uint8_t> marked = MakePack1(five);
  marked[PackRecordsOffset1 + PackRecordSize1 * 4 + PackNameFieldLength] = 0x7F;
  packs.push_back({"a fifth layout-1 name of a control byte, no zero after it", "MARKED.PAK",
                   five, marked});

  // Entries larger than 64 KiB, stored out of order, so that the upper
  // halves of their data offsets fall back.
  std::vector<FixtureEntry> large;
  for (uint8_t i = 0; i < 5; ++i) {
    large.push_back({"LARGE" + std::to_string(i) + "  BIN", Pattern(70000 + i, i)});
  }
  packs.push_back({"layout-2 data offsets that fall back", "SHUFFLED.PAK", large,
                   MakePack2StoredInOrder(large, {0, 3, 1, 4, 2})});

  // Packs like this have always been extracted: the entry is the bytes where
  // its offset points, the catalogue's own included.
  std::vector<FixtureEntry> overlapping = ThreeEntries();
  std::vector<uint8_t> inside = MakePack2(overlapping);
  constexpr size_t kInsideOffset = 8;
  StoreU32LE(&inside[PackLocationOffset2(1) + PackDataOffsetInLocation2], kInsideOffset);
  overlapping[1].data.assign(inside.begin() + kInsideOffset,
                             inside.begin() + kInsideOffset + overlapping[1].data.size());
  packs.push_back({"layout-2 data that starts inside the catalogue", "INSIDE.PAK", overlapping,
                   inside});
  return packs;
}
