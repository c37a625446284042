// The pack rules that need nothing but the bytes in front of them: the name
// test, the display name and recognition. The library builds on them, and
// so does the plug-in's catalogue code, which first makes sure the bytes can
// be read.
#pragma once

#include <cstddef>
#include <cstdint>

// True when the 11 bytes at nameField are all allowed name characters and the
// byte after them is zero. Reads 12 bytes.
bool IsPackName(const uint8_t* nameField);

// The display name of a name field, "BASE.EXT" without the padding, into a
// buffer of at least PackDisplayNameCapacity bytes.
void FormatPackName(const uint8_t* nameField, char* displayName);

// The bytes the catalogue whose first PackProbeLength bytes are at probe
// takes from its start, its closing record included: never fewer than
// PackProbeLength, 0 when they are not a pack's. Reads exactly those bytes.
size_t PackCatalogueLength(const uint8_t* probe);

// The layout (1 or 2) of the catalogue whose first PackProbeLength bytes are
// at probe, or 0 when they are not a pack's. Reads exactly those bytes.
int32_t PackLayoutOf(const uint8_t* probe);
