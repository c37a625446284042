// How tessel names the files of a pack's entries (entry_naming.h).
#include "entry_naming.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <unordered_set>

#include "archive/path_operations.h"
#include "commands.h"
#include "plugin_host.h"

std::string AsciiLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

namespace {

// The name under which an entry's file shows in a directory: on Windows,
// names that differ only in letter case or in trailing dots and spaces are
// one file.
std::string FileKey(const std::string& name) {
#ifdef _WIN32
  std::string key = AsciiLower(name);
  while (!key.empty() && (key.back() == '.' || key.back() == ' ')) key.pop_back();
  return key;
#else
  return name;
#endif
}

// A name for the later of two entries of one name: "NAME~2.EXT", the first
// number that names no entry of the pack and no file of this run. Numbers
// already tried for the name are not tried again, so that a pack of one
// name many times over costs no more than one of many names.
std::string SpareName(const std::string& name, const std::unordered_set<std::string>& taken,
                      std::unordered_map<std::string, unsigned>* nextNumber) {
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string extension = stem.size() == name.size() ? "" : name.substr(stem.size());
  unsigned& n = nextNumber->emplace(FileKey(name), 2).first->second;
  for (;; ++n) {
    const std::string candidate = stem + "~" + std::to_string(n) + extension;
    if (taken.count(FileKey(candidate)) == 0) return candidate;
  }
}

}  // namespace

std::vector<ExtractionItem> PlanExtraction(const std::vector<const PackEntry*>& chosen,
                                           const std::vector<PackEntry>& all) {
  std::unordered_set<std::string> taken;
  for (const PackEntry& entry : all) taken.insert(FileKey(entry.name));
  std::unordered_map<std::string, const PackEntry*> written;
  std::unordered_map<std::string, unsigned> nextNumber;
  std::vector<ExtractionItem> items;
  for (const PackEntry* entry : chosen) {
    ExtractionItem item{entry, ""};
    const auto [earlier, fresh] = written.emplace(FileKey(entry->name), entry);
    if (!fresh && IsPlainFileName(entry->name.c_str())) {
      item.spareName = SpareName(entry->name, taken, &nextNumber);
      taken.insert(FileKey(item.spareName));
      written.emplace(FileKey(item.spareName), entry);
      ReportWarning("entries " + Printable(earlier->second->name) + " (position " +
                    std::to_string(earlier->second->position) + ") and " + Printable(entry->name) +
                    " (position " + std::to_string(entry->position) +
                    ") would be one file; the later is written as " + Printable(item.spareName));
    }
    items.push_back(item);
  }
  return items;
}

std::string NameRule(const std::string& name) {
  if (name.empty()) return "it is empty";
  if (std::any_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20; })) {
    return "it holds a control character";
  }
  if (name.find_first_of("\\/:") != std::string::npos) {
    return "it holds a backslash, a slash or a colon, which would lead out of the directory";
  }
  if (name.find_first_not_of(". ") == std::string::npos) {
    return "it is made of dots and spaces alone, which name a directory, not a file";
  }
  if (!IsPlainFileName(name.c_str())) {
    return "it is a device name (such as CON, NUL or COM1), which Windows opens as a device in "
           "any directory";
  }
  return "it is no plain file name";
}
