// tessel list, extract and cat: packs through the archive plug-ins; tessel
// pack: packs through our writer.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "archive/pack_catalogue.h"
#include "archive/path_operations.h"
#include "commands.h"
#include "entry_naming.h"
#include "format_reasons.h"
#include "frame/byte_order.h"
#include "host/json_text.h"
#include "plugin_host.h"
#include "progress_bar.h"
#include "writers/pack_writer.h"

namespace fs = std::filesystem;

namespace {

// A zero-terminated field of a record, never read past its width.
std::string FieldText(const uint8_t* field, size_t width) {
  const char* text = reinterpret_cast<const char*>(field);
  return std::string(text, strnlen(text, width));
}

PackEntry EntryFromRecord(const uint8_t* record) {
  PackEntry entry;
  entry.method =
      FieldText(record + offsetof(ArchiveEntryInfo, method), sizeof(ArchiveEntryInfo::method));
  entry.position = LoadU32LE(record + offsetof(ArchiveEntryInfo, position));
  entry.packedSize = LoadU32LE(record + offsetof(ArchiveEntryInfo, packedSize));
  entry.name =
      FieldText(record + offsetof(ArchiveEntryInfo, path), sizeof(ArchiveEntryInfo::path)) +
      FieldText(record + offsetof(ArchiveEntryInfo, fileName), sizeof(ArchiveEntryInfo::fileName));
  return entry;
}

}  // namespace

const Plugin* OpenPack(const PluginHost& host, const std::string& path, PluginInput* pack) {
  const Plugin* plugin = FindPluginFor(host, PluginRole::Archive, path, pack);
  if (plugin == nullptr) return nullptr;
  if (pack->size() > PackLargestSize) {
    ReportError(path + ": the file has " + std::to_string(pack->size()) +
                " bytes, larger than a pack can be (at most " + std::to_string(PackLargestSize) +
                ")");
    return nullptr;
  }
  return plugin;
}

bool ListEntries(const Plugin& plugin, PluginInput& pack, std::vector<PackEntry>* entries,
                 std::string* fault) {
  const auto failed = [&](const std::string& words) {
    if (fault != nullptr) {
      *fault = words;
    } else {
      ReportError(pack.path() + ": " + words);
    }
    return false;
  };
  HLOCAL handle = nullptr;
  const ExportResult result =
      CallExport(plugin.getArchiveInfo, pack.pluginName(), intptr_t{0}, InputKindFile, &handle);
  if (result.code != ResultOk) {
    return failed(
        Refusal(plugin, "GetArchiveInfo", result, PackReason(result.code, pack)).substr(2));
  }
  ReceivedBlock list(handle);
  if (!list.Lock()) {
    return failed(plugin.fileName + " handed over an entry list that cannot be locked");
  }
  size_t offset = 0;
  for (; offset + sizeof(ArchiveEntryInfo) <= list.size(); offset += sizeof(ArchiveEntryInfo)) {
    const uint8_t* record = list.data() + offset;
    if (record[0] == 0) return true;
    entries->push_back(EntryFromRecord(record));
  }
  ReportNote(pack.path() + ": the entry list of " + plugin.fileName + " has no end record");
  return true;
}

namespace {

// Entries found by name in a listing, as GetFileInfo finds them: the first in
// catalogue order whose name equals the wanted one, by lstrcmpA, or by
// lstrcmpiA when ignoring case. Looked up by the name's letters, not by
// walking the listing, so that k names cost k look-ups and not k walks.
class EntryIndex {
 public:
  explicit EntryIndex(const std::vector<PackEntry>& entries) : entries_(entries) {
    for (size_t i = 0; i < entries.size(); ++i) {
      byLetters_[AsciiLower(entries[i].name)].push_back(i);
    }
  }

  const PackEntry* Find(const std::string& wanted, bool ignoreCase) const {
    const auto same = [&](const PackEntry& entry) {
      return (ignoreCase ? lstrcmpiA(wanted.c_str(), entry.name.c_str())
                         : lstrcmpA(wanted.c_str(), entry.name.c_str())) == 0;
    };
    // Letters beyond ASCII may match by the code page's rules under another
    // key: those names are compared with every entry.
    const bool ascii =
        std::all_of(wanted.begin(), wanted.end(), [](unsigned char c) { return c < 0x80; });
    if (!ascii) {
      for (const PackEntry& entry : entries_) {
        if (same(entry)) return &entry;
      }
      return nullptr;
    }
    const auto found = byLetters_.find(AsciiLower(wanted));
    if (found == byLetters_.end()) return nullptr;
    for (size_t i : found->second) {
      if (same(entries_[i])) return &entries_[i];
    }
    return nullptr;
  }

 private:
  const std::vector<PackEntry>& entries_;
  std::unordered_map<std::string, std::vector<size_t>> byLetters_;
};

void ReportMissing(const std::string& pack, const std::string& name, bool ignoreCase) {
  ReportError(pack + ": no entry named " + Printable(name) +
              (ignoreCase ? "" : " (--ignore-case compares without regard to case)"));
}

// An entry's bytes straight from the pack, in bounded pieces whatever its
// size: the plug-in's GetFile to memory needs a block of the entry's size.
// The format library reads the catalogue once, from the very file that the
// plug-in listed, and places the entry; the data is then read from there.
class EntryStreamer {
 public:
  explicit EntryStreamer(PluginInput& pack) : pack_(pack), library_(pack) {}

  // Hands the entry's bytes to sink one piece after another. False after an
  // error line; sink says itself why it failed. Stops early, answering true,
  // once tessel is asked to stop.
  bool Stream(const PackEntry& entry, const std::function<bool(const uint8_t*, size_t)>& sink) {
    const std::string what = pack_.path() + ": entry " + Printable(entry.name) + ": ";
    pak_entry placed;
    const kzxpak_reason reason = library_.Place(entry.position, &placed);
    if (reason != KZXPAK_OK) {
      ReportError(what + ReasonWords(reason));
      return false;
    }
    // The record must place the entry the plug-in listed there.
    if (entry.name != placed.name) {
      ReportError(what + "its catalogue record names " + Printable(placed.name));
      return false;
    }
    std::string error;
    if (!pack_.file().Seek(placed.data_offset, &error)) {
      ReportError(error);
      return false;
    }
    const uint64_t size = placed.size;
    constexpr size_t Piece = size_t{1} << 20;
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(size, Piece)));
    for (uint64_t left = size; left > 0 && !Interrupted();) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(left, Piece));
      size_t got = 0;
      if (!pack_.file().Read(piece.data(), want, &got, &error)) {
        ReportError(error);
        return false;
      }
      if (got < want) {
        ReportError(what + "the pack was cut short while it was read: " +
                    std::to_string(size - left + got) + " of " + std::to_string(size) + " bytes");
        return false;
      }
      if (!sink(piece.data(), got)) return false;
      left -= got;
    }
    return true;
  }

 private:
  PluginInput& pack_;
  LibraryPack library_;
};

// GetFile's verdict on an entry, as Refusal words it; for a name refused,
// which rule it breaks, whether the plug-in says so by its last error or
// tessel sees the name fail.
std::string ExtractionRefusal(const Plugin& plugin, const std::string& name,
                              const ExportResult& result, const std::string& reason) {
  const bool nameRefused = result.lastError == LastErrorInvalidName ||
                           (result.code == ResultWriteError && !IsPlainFileName(name.c_str()));
  if (!nameRefused) return Refusal(plugin, "GetFile", result, reason);
  const std::string why = "the entry's name " + Printable(name) + " is refused: " + NameRule(name);
  if (!Verbose()) return ": " + why;
  return ": " + plugin.fileName + " GetFile answered " + ResultCodeText(result.code) + ": " + why;
}

// An entry under its spare name, through our own writer, since the plug-in
// writes an entry under its own name only.
bool ExtractUnderSpareName(const std::string& pack, EntryStreamer& streamer,
                           const ExtractionItem& item, const OutputDirectory& directory,
                           const std::string& shownDirectory) {
  OutputFile file;
  std::string error;
  const std::string target = directory.StableName() + "/" + item.spareName;
  const auto failed = [&]() {
    // The writer names the file by the directory's stable name; the user
    // knows the directory by theirs.
    if (error.compare(0, target.size(), target) == 0) error.erase(0, target.size() + 2);
    ReportError(pack + ": entry " + Printable(item.entry->name) + " as " +
                Printable(item.spareName) + " into " + shownDirectory + ": " + error);
    return false;
  };
  if (!file.Create(target, &error)) return failed();
  const bool copied = streamer.Stream(*item.entry, [&](const uint8_t* data, size_t size) {
    return file.Write(data, size, &error) || failed();
  });
  if (!copied || Interrupted()) return false;
  return file.Commit(&error) || failed();
}

}  // namespace

namespace {

// "812 B", "1.5 KiB", "37 MiB": a size for a person, as ls -h gives it.
std::string ReadableSize(uint64_t bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double size = static_cast<double>(bytes);
  size_t unit = 0;
  while (size >= 1024 && unit + 1 < sizeof units / sizeof units[0]) {
    size /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0 || size >= 9.95) {
    std::snprintf(text, sizeof text, "%.0f %s", size, units[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", size, units[unit]);
  }
  return text;
}

void SortEntries(const std::string& key, std::vector<PackEntry>* entries) {
  const auto by = [&](auto less) { std::stable_sort(entries->begin(), entries->end(), less); };
  if (key == "name") {
    by([](const PackEntry& a, const PackEntry& b) { return a.name < b.name; });
  } else if (key == "size") {  // largest first, as ls -S
    by([](const PackEntry& a, const PackEntry& b) { return a.packedSize > b.packedSize; });
  } else if (key == "position") {
    by([](const PackEntry& a, const PackEntry& b) { return a.position < b.position; });
  }
}

}  // namespace

int RunList(const std::string& pluginDir, const ListOptions& options) {
  PluginHost host;
  if (!LoadPlugins(pluginDir, &host)) return ExitFailed;
  PluginInput pack;
  const Plugin* plugin = OpenPack(host, options.pack, &pack);
  std::vector<PackEntry> entries;
  if (plugin == nullptr || !ListEntries(*plugin, pack, &entries)) return ExitFailed;
  SortEntries(options.sort, &entries);

  if (options.json) {
    for (const PackEntry& entry : entries) {
      std::printf("{\"name\": %s, \"size\": %u, \"position\": %u, \"method\": %s}\n",
                  JsonString(entry.name).c_str(), entry.packedSize, entry.position,
                  JsonString(entry.method).c_str());
    }
    return ExitOk;
  }
  const auto sizeText = [&](uint64_t size) {
    return options.readable ? ReadableSize(size) : std::to_string(size);
  };
  std::vector<std::string> names, sizes;
  uint64_t total = 0;
  size_t nameWidth = 4, sizeWidth = 4, positionWidth = 8;
  for (const PackEntry& entry : entries) {
    names.push_back(Printable(entry.name));
    sizes.push_back(sizeText(entry.packedSize));
    total += entry.packedSize;
    nameWidth = std::max(nameWidth, names.back().size());
    sizeWidth = std::max(sizeWidth, sizes.back().size());
    positionWidth = std::max(positionWidth, std::to_string(entry.position).size());
  }
  // With -h, a total line closes the table, as du -ch has it.
  const std::string totalName =
      "total, " + std::to_string(entries.size()) + (entries.size() == 1 ? " entry" : " entries");
  if (options.readable) {
    nameWidth = std::max(nameWidth, totalName.size());
    sizeWidth = std::max(sizeWidth, sizeText(total).size());
  }
  std::printf("%-*s  %*s  %*s  %s\n", static_cast<int>(nameWidth), "NAME",
              static_cast<int>(sizeWidth), "SIZE", static_cast<int>(positionWidth), "POSITION",
              "METHOD");
  for (size_t i = 0; i < entries.size(); ++i) {
    std::printf("%-*s  %*s  %*u  %s\n", static_cast<int>(nameWidth), names[i].c_str(),
                static_cast<int>(sizeWidth), sizes[i].c_str(), static_cast<int>(positionWidth),
                entries[i].position, Printable(entries[i].method).c_str());
  }
  if (options.readable) {
    std::printf("%-*s  %*s\n", static_cast<int>(nameWidth), totalName.c_str(),
                static_cast<int>(sizeWidth), sizeText(total).c_str());
  }
  return ExitOk;
}

int RunExtract(const std::string& pluginDir, const ExtractOptions& options) {
  PluginHost host;
  if (!LoadPlugins(pluginDir, &host)) return ExitFailed;
  PluginInput pack;
  const Plugin* plugin = OpenPack(host, options.pack, &pack);
  std::vector<PackEntry> entries;
  if (plugin == nullptr || !ListEntries(*plugin, pack, &entries)) return ExitFailed;

  int status = ExitOk;
  std::vector<const PackEntry*> chosen;
  if (options.names.empty()) {
    for (const PackEntry& entry : entries) chosen.push_back(&entry);
  } else {
    const EntryIndex index(entries);
    std::unordered_set<const PackEntry*> named;
    for (const std::string& name : options.names) {
      const PackEntry* entry = index.Find(name, options.ignoreCase);
      if (entry == nullptr) {
        ReportMissing(options.pack, name, options.ignoreCase);
        status = ExitFailed;
      } else if (named.insert(entry).second) {
        chosen.push_back(entry);
      }
    }
  }
  if (chosen.empty()) return status;

  // The limits of a Windows path hold for the directory as the user names it,
  // whichever name the plug-in is handed.
  const std::string destination = PluginDirectoryPath(options.outputDir);
  if (destination.size() > LongestExtractionDirectory) {
    ReportError(options.outputDir + ": the directory's absolute path has " +
                std::to_string(destination.size()) + " characters; extraction takes at most " +
                std::to_string(LongestExtractionDirectory) + ", so that the temporary file's " +
                "path fits in the " + std::to_string(LongestHostPath) + " of a Windows path");
    return ExitFailed;
  }
  OutputDirectory directory;
  std::string error;
  if (!directory.Open(options.outputDir, &error)) {
    ReportError(error);
    return ExitFailed;
  }
  // An absolute path in Windows form: the plug-in creates missing directories
  // only along backslashes, and only from an existing root.
  const std::string pluginDestination = PluginDirectoryPath(directory.StableName());
  const std::vector<ExtractionItem> items = PlanExtraction(chosen, entries);

  EntryStreamer streamer(pack);
  CatchInterrupt();
  ProgressBar bar(items.size());
  for (size_t i = 0; i < items.size() && !Interrupted(); ++i) {
    const PackEntry& entry = *items[i].entry;
    const std::string target = JoinedPluginPath(destination, entry.name);
    if (target.size() > LongestHostPath) {
      ReportError(options.pack + ": entry " + Printable(entry.name) + " into " + options.outputDir +
                  ": the path " + Printable(target) + " has " + std::to_string(target.size()) +
                  " characters; a Windows path holds at most " + std::to_string(LongestHostPath));
      status = ExitFailed;
      continue;
    }
    ProgressBar::Ticket ticket = bar.Begin(i, Printable(entry.name));
    if (!items[i].spareName.empty()) {
      if (!ExtractUnderSpareName(options.pack, streamer, items[i], directory, options.outputDir)) {
        status = ExitFailed;
      }
      bar.End(ticket);
      continue;
    }
    // GetFile takes a writable string; the plug-in does not change it.
    std::vector<char> pluginDirectory(pluginDestination.begin(), pluginDestination.end());
    pluginDirectory.push_back('\0');
    const ExportResult result =
        CallExport(plugin->getFile, pack.pluginName(), static_cast<intptr_t>(entry.position),
                   pluginDirectory.data(), HostFlag(InputKindFile, OutputKindDirectory),
                   &ProgressBar::Callback, reinterpret_cast<intptr_t>(&ticket));
    bar.End(ticket);
    if (result.code != ResultOk && !(result.code == ResultCancelled && Interrupted())) {
      ReportError(options.pack + ": entry " + Printable(entry.name) + " into " + options.outputDir +
                  ExtractionRefusal(*plugin, entry.name, result,
                                    EntryReason(result.code, pack, entry.position)));
      status = ExitFailed;
    }
  }
  if (Interrupted()) {
    ReportError("stopped");
    return ExitInterrupted;
  }
  return status;
}

int RunCat(const std::string& pluginDir, const std::string& path, const std::string& name,
           bool ignoreCase) {
  PluginHost host;
  if (!LoadPlugins(pluginDir, &host)) return ExitFailed;
  PluginInput pack;
  const Plugin* plugin = OpenPack(host, path, &pack);
  std::vector<PackEntry> entries;
  if (plugin == nullptr || !ListEntries(*plugin, pack, &entries)) return ExitFailed;
  const PackEntry* entry = EntryIndex(entries).Find(name, ignoreCase);
  if (entry == nullptr) {
    ReportMissing(path, name, ignoreCase);
    return ExitFailed;
  }
  CatchInterrupt();
  const bool copied = EntryStreamer(pack).Stream(*entry, [](const uint8_t* data, size_t size) {
    std::string error;
    if (WriteStandardOutput(data, size, &error)) return true;
    ReportError(error);
    return false;
  });
  if (Interrupted()) {
    ReportError("stopped");
    return ExitInterrupted;
  }
  return copied ? ExitOk : ExitFailed;
}

int RunPack(const std::string& output, const std::vector<std::string>& files, int layout) {
  if (output == StandardOutputName) {
    ReportError("pack writes a file, not standard output (name a file, ./- for one named -)");
    return ExitUsage;
  }
  std::vector<PackEntrySource> entries;
  for (const std::string& file : files) {
    PackEntrySource entry;
    entry.name = fs::path(file).filename().string();
    entry.path = file;
    entries.push_back(std::move(entry));
  }
  std::string error;
  if (!WritePack(output, entries, layout, &error)) {
    ReportError(error);
    return ExitFailed;
  }
  if (Quiet()) return ExitOk;
  std::printf("%s: %zu entries, layout %d\n", output.c_str(), entries.size(), layout);
  return ExitOk;
}
