/*
 * Recognises a pack's catalogue from its first PackProbeLength bytes and turns name fields into
 * display names. PackLayoutOf tries both layouts, layout 1 through the name and offset checks on
 * its first four records. PackCatalogueLength builds on it to size the catalogue.
 */
#include "core/pak_format.h"

#include <cstring>

#include "core/pack_layout.h"
#include "core/byte_order.h"

namespace {

// Signed data offsets of the first four records must strictly rise: 66, 100, 100 fails.
bool OffsetsAscend1(const uint8_t* p) {
  int32_t previous = LoadI32LE(p + PackRecordsOffset1 + PackDataOffsetInRecord1);
  for (size_t i = 1; i < PackMinimumCount1; ++i) {
    const int32_t offset =
        LoadI32LE(p + PackRecordsOffset1 + PackRecordSize1 * i + PackDataOffsetInRecord1);
    if (offset <= previous) return false;
    previous = offset;
  }
  return true;
}

bool NamesValid1(const uint8_t* p) {
  for (size_t i = 0; i < PackMinimumCount1; ++i) {
    if (!IsPackName(p + PackRecordsOffset1 + PackRecordSize1 * i)) return false;
  }
  return true;
}

}  // namespace

bool IsPackName(const uint8_t* nameField) {
  // The byte after the 11 characters must be zero, so 12 bytes are read.
  if (nameField[PackNameFieldLength] != 0) return false;
  for (size_t i = 0; i < PackNameFieldLength; ++i) {
    if (!IsPackNameCharacter(nameField[i])) return false;
  }
  return true;
}

int32_t PackLayoutOf(const uint8_t* p) {
  int32_t layout = PackLayoutNone;
  const uint32_t count2 = LoadU16LE(p + PackCountOffset2);
  // Record 0's data offset must equal the catalogue's end: count 3 gives 3 * 24 + 4 = 76.
  if (LoadU16LE(p) == PackLayout2Marker &&
      LoadU32LE(p + PackLocationsOffset2 + PackDataOffsetInLocation2) ==
          count2 * (PackLocationRecordSize2 + PackNameRecordSize2) + PackLocationsOffset2) {
    layout = PackLayout2;
  }
  // The two tests exclude each other: the layout-2 relation makes the tenth
  // character of record 0's name a zero byte, which no pack name holds.
  if (LoadU16LE(p + PackCountOffset1) >= PackMinimumCount1 && NamesValid1(p) &&
      OffsetsAscend1(p)) {
    layout = PackLayout1;
  }
  return layout;
}

size_t PackCatalogueLength(const uint8_t* p) {
  size_t length = 0;
  switch (PackLayoutOf(p)) {
    case PackLayout1:
      length = PackCatalogueLength1(LoadU16LE(p + PackCountOffset1));
      break;
    case PackLayout2:
      length = PackCatalogueLength2(LoadU16LE(p + PackCountOffset2));
      break;
    default:
      return 0;
  }
  // A short catalogue still reports the probe's length: a layout-2 count of 2 gives 52, raised to
  // 66.
  return length < PackProbeLength ? PackProbeLength : length;
}

void FormatPackName(const uint8_t* nameField, char* displayName) {
  size_t base = PackBaseLength;
  while (base > 0 && nameField[base - 1] == ' ') --base;
  size_t extension = PackExtensionLength;
  while (extension > 0 && nameField[PackBaseLength + extension - 1] == ' ') --extension;
  char* out = displayName;
  std::memcpy(out, nameField, base);
  out += base;
  if (extension > 0) {
    *out++ = '.';
    std::memcpy(out, nameField + PackBaseLength, extension);
    out += extension;
  }
  *out = '\0';
}

