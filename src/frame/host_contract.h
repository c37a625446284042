// The facts of the viewer's plug-in contract that both plug-ins, tessel and
// the tests must agree on: the kind codes, how much of a file IsSupported is
// shown, the longest path, and the flag word. Each is written here once;
// a host that builds a flag word uses HostFlag instead of shifting by hand.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32_api.h"

// GetPluginInfo's first string: which of the host's two interfaces a
// plug-in serves.
constexpr char ImagePluginKind[] = "00IN";
constexpr char ArchivePluginKind[] = "00AM";

// The first bytes of a file that a host hands IsSupported (zero-padded when
// the file is shorter), and so the most that a plug-in's probe may read.
constexpr int32_t ProbeBufferLength = 2048;

// The host's paths are MAX_PATH characters with the zero byte. A temporary
// file made by GetTempFileNameA takes 14 of them after its directory (the
// separator, a 3-letter prefix, 4 hex digits, ".TMP" and the zero byte), so
// a directory that an archive plug-in extracts into is at most this long.
constexpr size_t HostPathLimit = MAX_PATH;
constexpr size_t LongestHostPath = HostPathLimit - 1;
constexpr size_t TempFileNameLength = 14;
constexpr size_t LongestExtractionDirectory = HostPathLimit - TempFileNameLength;

// The flag word. Only the low 16 bits mean anything; the readers below look
// at nothing else, so bits 16 to 31 can never change an outcome.
enum InputKind : uint32_t { InputKindFile = 0, InputKindMemory = 1 };
enum OutputKind : uint32_t { OutputKindDirectory = 0, OutputKindMemory = 1 };
constexpr uint32_t InputKindMask = 0x7;
constexpr uint32_t OutputKindShift = 8;
constexpr uint32_t OutputKindMask = 0x7 << OutputKindShift;
constexpr uint32_t FlagIgnoreCase = 0x80;

// The output-kind bits of a flag word (any value, so that tests can name
// the kinds that no plug-in serves).
constexpr uint32_t OutputFlag(uint32_t output) {
  return (output << OutputKindShift) & OutputKindMask;
}
// A whole flag word; add FlagIgnoreCase for GetFileInfo's search.
constexpr uint32_t HostFlag(uint32_t input, uint32_t output = OutputKindDirectory) {
  return (input & InputKindMask) | OutputFlag(output);
}

constexpr uint32_t InputKindOf(uint32_t flag) { return flag & InputKindMask; }
constexpr uint32_t OutputKindOf(uint32_t flag) { return (flag & OutputKindMask) >> OutputKindShift; }
constexpr bool IgnoresCase(uint32_t flag) { return (flag & FlagIgnoreCase) != 0; }

static_assert(HostFlag(InputKindMemory, OutputKindMemory) == 0x101, "the flag word's layout");
static_assert(OutputKindOf(HostFlag(InputKindFile, 7)) == 7 && InputKindOf(HostFlag(7)) == 7,
              "every kind a flag word can hold reads back");
