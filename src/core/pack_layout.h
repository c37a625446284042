// The facts of the pack layout, in one place for the plug-in that reads
// packs, the writer that builds them and the tests that check both. Nothing
// here but constants and the arithmetic that the format itself defines.
//
// A pack is a catalogue of fixed-size records with space-padded 8+3 names, in
// one of two layouts, followed by the entries' stored data. All numbers are
// little-endian. The record count of either layout includes a closing
// record, which is never listed: its data offset ends the last entry's data.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

enum PackLayout : int32_t { PackLayoutNone = 0, PackLayout1 = 1, PackLayout2 = 2 };

// Records, the closing one included, are counted in 16 bits.
constexpr size_t PackMostRecords = UINT16_MAX;

// Layout 1: a 16-bit count, then 16-byte records of name field and data offset.
constexpr size_t PackRecordSize1 = 16;
constexpr size_t PackCountOffset1 = 0;
constexpr size_t PackRecordsOffset1 = 2;
constexpr size_t PackDataOffsetInRecord1 = 12;
// A count below this is not layout 1: recognition looks at four records.
constexpr uint16_t PackMinimumCount1 = 4;

// Layout 2: a marker and a 16-bit count, then 8-byte location records, then
// 16-byte name records with each entry's size.
constexpr size_t PackMarkerOffset2 = 0;
constexpr uint16_t PackLayout2Marker = 0x4000;
constexpr size_t PackCountOffset2 = 2;
constexpr size_t PackLocationsOffset2 = 4;
constexpr size_t PackLocationRecordSize2 = 8;
constexpr size_t PackDataOffsetInLocation2 = 4;
constexpr size_t PackNameRecordSize2 = 16;
constexpr size_t PackSizeInNameRecord2 = 12;

// The method that listings name for the entries of each layout, indexed by
// PackLayout: at most 7 characters and a zero byte, as a host's record holds
// them.
constexpr size_t PackMethodNameLength = 8;
constexpr char PackMethodNames[3][PackMethodNameLength] = {"", "QUIRNE1", "QUIRNE2"};

// The name field: 8 base characters and 3 of extension, space padded, then a
// byte that must be zero for the name test.
constexpr size_t PackBaseLength = 8;
constexpr size_t PackExtensionLength = 3;
constexpr size_t PackNameFieldLength = PackBaseLength + PackExtensionLength;
constexpr char PackNamePadding = ' ';
// The longest display name, "BASENAME.EXT", and its zero byte.
constexpr size_t PackDisplayNameCapacity = 13;

// The characters a name field may hold: space, '#', '.', digits, letters of
// both cases and '_'; bit (c - 0x20) for character c.
constexpr uint8_t PackNameCharacters[12] = {0x09, 0x40, 0xFF, 0x03, 0xFE, 0xFF,
                                            0xFF, 0x87, 0xFE, 0xFF, 0xFF, 0x07};
constexpr bool IsPackNameCharacter(uint8_t c) {
  const uint8_t d = static_cast<uint8_t>(c - 0x20);
  return d <= 0x5F && (PackNameCharacters[d >> 3] & (1u << (d & 7))) != 0;
}

// The most bytes a catalogue takes from its start, with the largest count of
// either layout: the first this many bytes of a pack are all that listing it
// and placing its entries read.
constexpr size_t PackCatalogueMaxLength =
    std::max(PackRecordsOffset1 + PackRecordSize1 * PackMostRecords,
             PackLocationsOffset2 + (PackLocationRecordSize2 + PackNameRecordSize2) * PackMostRecords);

// The largest pack, and so the largest entry: readers take entry sizes and
// layout-1 offsets as signed 32-bit numbers.
constexpr uint64_t PackLargestSize = INT32_MAX;

// Bytes that recognition examines: the count and the first four records of
// layout 1, which also cover the layout-2 header.
constexpr int32_t PackProbeLength = 66;
static_assert(PackProbeLength == PackRecordsOffset1 + PackRecordSize1 * PackMinimumCount1,
              "recognition reads the count and the first four layout-1 records");

// Where the fields of entry i lie, from the catalogue start; records counts
// every record of a layout-2 catalogue, the closing one included.
constexpr size_t PackRecordOffset1(size_t i) { return PackRecordsOffset1 + PackRecordSize1 * i; }
constexpr size_t PackLocationOffset2(size_t i) {
  return PackLocationsOffset2 + PackLocationRecordSize2 * i;
}
constexpr size_t PackNameRecordOffset2(size_t records, size_t i) {
  return PackLocationOffset2(records) + PackNameRecordSize2 * i;
}
// The length of a catalogue of so many records: where a well-made pack's
// data starts.
constexpr size_t PackCatalogueLength1(size_t records) { return PackRecordOffset1(records); }
constexpr size_t PackCatalogueLength2(size_t records) {
  return PackNameRecordOffset2(records, records);
}
