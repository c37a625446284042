// How tessel names the files of a pack's entries, for `extract` and `mount`
// alike: a user who extracts a pack and one who mounts it see the same names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One entry of a pack as tessel names and reports it.
struct PackEntry {
  std::string name;  // path and file name joined, as the plug-in matches them
  std::string method;
  uint32_t position = 0;  // of its catalogue record
  uint32_t packedSize = 0;
};

std::string AsciiLower(std::string text);

// What one entry's file is written or shown as: the entry, and the name it
// takes when an earlier entry took its own (empty: its own name).
struct ExtractionItem {
  const PackEntry* entry;
  std::string spareName;
};

// Plans the files of one run so that no file overwrites or hides another and
// every entry has one: the later entry of a name, and an entry whose name
// cannot name a file, goes under the library's spare name "NAME~2.EXT", with
// a warning that names both entries, or the rule the name breaks.
std::vector<ExtractionItem> PlanExtraction(const std::vector<const PackEntry*>& chosen,
                                           const std::vector<PackEntry>& all);

// Which rule a name that cannot name a file breaks, in the library's words.
std::string NameRule(const std::string& name);
