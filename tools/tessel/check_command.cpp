// tessel check: each file met as a viewer meets it, through the plug-ins:
// a picture decoded whole, every entry of a pack read out, and each entry
// that is a KZX picture decoded too. Made for scripts over many files: one
// line per fault, a summary, and an exit status that says whether all was
// well.
#include <cstdio>

#include "commands.h"
#include "entry_naming.h"
#include "format_reasons.h"
#include "host/json_text.h"
#include "plugin_host.h"
#include "progress_bar.h"

namespace {

struct Fault {
  std::string entry;  // empty: the file itself
  std::string words;  // "the pack ends inside its catalogue (KZXPAK_PAK_CATALOGUE_CUT)"
};

// Holds what Check found for one file. The entries and pictures counts are filled only for packs
// and are printed as null otherwise.
struct Verdict {
  std::string kind;  // "picture", "pack", or empty: neither
  size_t entries = 0;
  size_t pictures = 0;  // entries that are KZX pictures
  std::vector<Fault> faults;
};

// Checks files one at a time. file_ and verdict_ hold the current file's state and are reset at
// the start of each Check, so one Checker serves a whole run.
class Checker {
 public:
  Checker(const PluginHost& host, const CheckOptions& options, ProgressBar& bar)
      : host_(host), options_(options), bar_(bar) {}

  Verdict Check(const std::string& file, size_t item) {
    file_ = file;
    verdict_ = Verdict{};
    PluginInput input;
    std::string error;
    if (!input.Open(file, &error)) {
      // The file's name leads the line already.
      if (error.compare(0, file.size() + 2, file + ": ") == 0) error.erase(0, file.size() + 2);
      AddFault("", error);
      return verdict_;
    }
    const Plugin* plugin = host_.FindFor(file, input.header(), PluginRole::Any);
    // The progress item is begun only once the file is open, and every path below reaches End.
    ProgressBar::Ticket ticket = bar_.Begin(item, file);
    if (plugin == nullptr) {
      AddFault("", "not a picture or a pack that any plug-in recognises");
    } else if (plugin->IsImage()) {
      verdict_.kind = "picture";
      CheckPicture(*plugin, input, &ticket);
    } else if (plugin->IsArchive()) {
      verdict_.kind = "pack";
      CheckPack(*plugin, input, &ticket);
    } else {
      AddFault("", plugin->fileName + " recognises it but lacks the exports to read it");
    }
    bar_.End(ticket);
    return verdict_;
  }

 private:
  // Each fault is printed as an error line as soon as it is found, and is also kept for the JSON
  // record and the summary.
  void AddFault(const std::string& entry, const std::string& words) {
    verdict_.faults.push_back({entry, words});
    ReportError(file_ + (entry.empty() ? "" : ": entry " + Printable(entry)) + ": " + words);
  }

  void CheckPicture(const Plugin& plugin, PluginInput& input, ProgressBar::Ticket* ticket) {
    PictureInfo info{};
    const ExportResult result =
        CallExport(plugin.getPictureInfo, input.pluginName(), intptr_t{0}, InputKindFile, &info);
    if (result.code != ResultOk) {
      AddFault(
          "",
          Refusal(plugin, "GetPictureInfo", result, PictureReason(result.code, input)).substr(2));
      return;
    }
    // The size checks come before the decode, so an empty or too large picture is reported without
    // asking the plug-in for its pixels.
    if (info.width <= 0 || info.height <= 0) {
      AddFault("", "the picture is " + std::to_string(info.width) + " x " +
                       std::to_string(info.height) + " pixels: it has no pixels");
      return;
    }
    const std::string problem = PixelLimitProblem(
        static_cast<uint64_t>(info.width), static_cast<uint64_t>(info.height), options_.maxPixels);
    if (!problem.empty()) {
      AddFault("", problem);
      return;
    }
    const std::string fault = DecodeFault(plugin, input, ticket);
    if (!fault.empty()) AddFault("", fault.substr(2));
  }

  void CheckPack(const Plugin& plugin, PluginInput& pack, ProgressBar::Ticket* ticket) {
    std::vector<PackEntry> entries;
    std::string fault;
    if (!ListEntries(plugin, pack, &entries, &fault)) {
      AddFault("", fault);
      return;
    }
    verdict_.entries = entries.size();
    // The loop stops between entries on Ctrl-C, and RunCheck then discards the half-checked file's
    // verdict.
    for (size_t i = 0; i < entries.size() && !Interrupted(); ++i) {
      const PackEntry& entry = entries[i];
      // Reports the fraction of entries done before this one: entry 3 of 12 reports 0.25.
      bar_.Report(*ticket, static_cast<double>(i) / entries.size());
      // Into memory, as a viewer reads an entry it shows.
      HLOCAL handle = nullptr;
      const ExportResult result =
          CallExport(plugin.getFile, pack.pluginName(), static_cast<intptr_t>(entry.position),
                     reinterpret_cast<LPSTR>(&handle), HostFlag(InputKindFile, OutputKindMemory),
                     ProgressCallback{nullptr}, intptr_t{0});
      // An entry that cannot be read is a fault, but the walk goes on through the remaining
      // entries.
      if (result.code != ResultOk) {
        AddFault(entry.name,
                 Refusal(plugin, "GetFile", result, EntryReason(result.code, pack, entry.position))
                     .substr(2));
        continue;
      }
      ReceivedBlock block(handle);
      if (!block.Lock()) {
        AddFault(entry.name, plugin.fileName + " handed over a block that cannot be locked");
        continue;
      }
      // A block whose size differs from the catalogue's packed size is a fault, and the entry goes
      // no further.
      if (block.size() != entry.packedSize) {
        AddFault(entry.name, plugin.fileName + " handed over " + std::to_string(block.size()) +
                                 " bytes of an entry of " + std::to_string(entry.packedSize));
        continue;
      }
      // Entries the probe does not take for KZX pictures are only read; they count in entries but
      // not in pictures.
      if (kzx_probe(block.data(), block.size()) == 0) continue;
      // The library decodes it, bounded by the block: an image plug-in
      // reading memory learns no size.
      ++verdict_.pictures;
      const kzxpak_reason reason =
          PictureDataReason(block.data(), block.size(), options_.maxPixels);
      if (reason != KZXPAK_OK) AddFault(entry.name, ReasonWords(reason));
    }
  }

  const PluginHost& host_;
  const CheckOptions& options_;
  ProgressBar& bar_;
  std::string file_;
  Verdict verdict_;
};

// Prints one JSON object per file. A fault's entry is null for faults of the file itself, and its
// reason is the KZXPAK_ name at the end of the words, or null. The entries and pictures fields are
// null unless the file is a pack.
void PrintJson(const std::string& file, const Verdict& verdict) {
  std::string faults;
  for (const Fault& fault : verdict.faults) {
    faults += std::string(faults.empty() ? "" : ", ") + "{\"entry\": " + JsonOrNull(fault.entry) +
              ", \"reason\": " + JsonOrNull(ReasonNameIn(fault.words)) +
              ", \"message\": " + JsonString(fault.words) + "}";
  }
  const bool pack = verdict.kind == "pack";
  PrintOutputLine(
      Formatted("{\"file\": %s, \"kind\": %s, \"ok\": %s, \"entries\": %s, \"pictures\": %s, "
                "\"faults\": [%s]}",
                JsonString(file).c_str(), JsonOrNull(verdict.kind).c_str(),
                verdict.faults.empty() ? "true" : "false",
                pack ? std::to_string(verdict.entries).c_str() : "null",
                pack ? std::to_string(verdict.pictures).c_str() : "null", faults.c_str()));
}

// Called only under -v; files with faults have already had their error lines.
void PrintGood(const std::string& file, const Verdict& verdict) {
  if (verdict.kind == "pack") {
    PrintOutputLine(Formatted("%s: ok, a pack of %zu %s, %zu of them KZX pictures", file.c_str(),
                              verdict.entries, verdict.entries == 1 ? "entry" : "entries",
                              verdict.pictures));
  } else {
    PrintOutputLine(Formatted("%s: ok, a picture", file.c_str()));
  }
}

}  // namespace

int RunCheck(const std::string& pluginDir, const CheckOptions& options) {
  PluginHost host;
  // When loading fails, LoadPlugins has already printed why.
  if (!LoadPlugins(pluginDir, &host)) return ExitFailed;
  CatchInterrupt();
  ProgressBar bar(options.files.size());
  Checker checker(host, options, bar);
  size_t good = 0, checked = 0;
  for (size_t i = 0; i < options.files.size() && !Interrupted(); ++i) {
    const Verdict verdict = checker.Check(options.files[i], i);
    // A file cut short by Ctrl-C is neither counted nor printed.
    if (Interrupted()) break;
    ++checked;
    if (verdict.faults.empty()) ++good;
    if (options.json) {
      PrintJson(options.files[i], verdict);
    } else if (verdict.faults.empty() && Verbose()) {
      PrintGood(options.files[i], verdict);
    }
  }
  if (Interrupted()) {
    ReportError("stopped");
    return ExitInterrupted;
  }
  // The summary is printed only for text output, and not under -q.
  if (!options.json && !Quiet()) {
    PrintOutputLine(Formatted("%zu %s checked: %zu good, %zu with faults", checked,
                              checked == 1 ? "file" : "files", good, checked - good));
  }
  // Any file with a fault fails the whole run; when no files are checked, good equals checked and
  // the run succeeds.
  return good == checked ? ExitOk : ExitFailed;
}
