// How tessel names the files of a pack's entries (entry_naming.h).
#include "entry_naming.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <unordered_set>

#include "commands.h"
#include "kzxpak.h"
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

// A name for an entry whose own is taken or cannot name a file: the
// library's spare name with the first number that names no entry of the
// pack and no file of this run. Numbers already tried for the name are not
// tried again, so that a pack of one name many times over costs no more than
// one of many names.
std::string SpareName(const std::string& name, const std::unordered_set<std::string>& taken,
                      std::unordered_map<std::string, uint32_t>* nextNumber) {
  uint32_t& n = nextNumber->emplace(FileKey(name), 2).first->second;
  std::vector<char> candidate(name.size() + 16);
  for (;; ++n) {
    pak_spare_file_name(name.c_str(), n, candidate.data(), candidate.size());
    if (taken.count(FileKey(candidate.data())) == 0) return candidate.data();
  }
}

}  // namespace

std::vector<ExtractionItem> PlanExtraction(const std::vector<const PackEntry*>& chosen,
                                           const std::vector<PackEntry>& all) {
  std::unordered_set<std::string> taken;
  for (const PackEntry& entry : all) taken.insert(FileKey(entry.name));
  std::unordered_map<std::string, const PackEntry*> written;
  std::unordered_map<std::string, uint32_t> nextNumber;
  std::vector<ExtractionItem> items;
  for (const PackEntry* entry : chosen) {
    ExtractionItem item{entry, ""};
    const kzxpak_reason rule = pak_check_file_name(entry->name.c_str());
    const auto [earlier, fresh] =
        rule == KZXPAK_OK ? written.emplace(FileKey(entry->name), entry)
                          : std::make_pair(written.end(), false);
    if (rule != KZXPAK_OK || !fresh) {
      item.spareName = SpareName(entry->name, taken, &nextNumber);
      taken.insert(FileKey(item.spareName));
      written.emplace(FileKey(item.spareName), entry);
    }
    if (rule != KZXPAK_OK) {
      ReportWarning("entry " + Printable(entry->name) + " (position " +
                    std::to_string(entry->position) + "): " + kzxpak_reason_text(rule) +
                    "; its file is named " + Printable(item.spareName));
    } else if (!fresh) {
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
  return kzxpak_reason_text(pak_check_file_name(name.c_str()));
}
