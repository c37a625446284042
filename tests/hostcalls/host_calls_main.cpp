// host_calls: the host checks of the plug-ins.
//   host_calls record PLUGIN_DIR SAMPLES_DIR DATA_DIR
//     (native build) writes the inputs to DATA_DIR/inputs and what the native
//     plug-ins made of them to DATA_DIR/expected.rec;
//   host_calls check PLUGIN_DIR DATA_DIR
//     (32-bit Windows build) runs the same cases through the plug-ins of
//     PLUGIN_DIR, with the stack aligned to 4 bytes only, and compares.
// Both end with "N passed, M failed" and exit 1 when anything failed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "export_call.h"
#include "host_cases.h"

namespace fs = std::filesystem;

#ifdef TESSEL_MISALIGNED_CALLS
// Helpers reached only through CallWithStackAt below. The first reports (ESP + 4) mod 16 at its
// entry; the other two report how far a 16-byte aligned local of theirs is off.
extern "C" int32_t WINAPI EntryStackOffset();
extern "C" int32_t WINAPI AlignedLocalOffsetRealigned();
extern "C" int32_t WINAPI AlignedLocalOffsetAssumingAlignment();
#endif

namespace {

// Totals shared by every verdict of a run, including the misalignment checks and a failure to load
// the plug-ins, and printed at the end of Record or Check.
int passed = 0;
int failed = 0;

// Only failures are printed, with the detail after a colon when there is one.
void Verdict(bool ok, const std::string& what, const std::string& detail = "") {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    std::printf("FAIL %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  }
}

// Paths as the services take them.
std::string ServicePath(std::string path) {
#ifndef _WIN32
  // On non-Windows builds forward slashes become backslashes, so a path built with std::filesystem
  // takes the backslash form the service paths use; FilesystemPath in host_cases.cpp turns it back
  // for file access.
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
#endif
  return path;
}

// A field's bytes for a message: short printable text as it is, otherwise
// its size and the first difference.
std::string Describe(const std::string& bytes) {
  // Text of up to 120 bytes with no NUL or newline is shown in quotes; anything else, such as
  // pixel data, only as its size, so each FAIL message stays on one line.
  if (bytes.size() <= 120 && bytes.find_first_of(std::string("\0\n", 2)) == std::string::npos) {
    return "\"" + bytes + "\"";
  }
  return std::to_string(bytes.size()) + " bytes";
}

// Adds the first index where the common prefix differs, e.g. "abc" against "abd" gives "first
// differing at byte 2"; for "ab" against "abc" no byte is named, and only the two values show the
// difference.
std::string Difference(const CaseField& expected, const CaseField& actual) {
  std::string text = "expected " + Describe(expected.bytes) + ", got " + Describe(actual.bytes);
  const size_t common = std::min(expected.bytes.size(), actual.bytes.size());
  for (size_t i = 0; i < common; ++i) {
    if (expected.bytes[i] != actual.bytes[i])
      return text + ", first differing at byte " + std::to_string(i);
  }
  return text;
}

// What kept a case from running, or "".
std::string FaultOf(const CaseRecord& record) {
  // A fault field is one Case added when a case body threw; its bytes are the exception text.
  for (const CaseField& field : record.fields) {
    if (field.name == "fault") return field.bytes;
  }
  return "";
}

// Returns "" for a match, otherwise the first reason found: a fault in the native run first, so a
// case that never worked there is not blamed on this build, then a fault here, then the field
// count, then the name and bytes of each field in order.
std::string CompareRecords(const CaseRecord& expected, const CaseRecord& actual) {
  if (!FaultOf(expected).empty()) return "in the native run: " + FaultOf(expected);
  if (!FaultOf(actual).empty()) return FaultOf(actual);
  if (expected.fields.size() != actual.fields.size()) {
    return std::to_string(actual.fields.size()) + " fields, expected " +
           std::to_string(expected.fields.size());
  }
  for (size_t i = 0; i < expected.fields.size(); ++i) {
    const CaseField& e = expected.fields[i];
    const CaseField& a = actual.fields[i];
    if (e.name != a.name) return "field " + a.name + " where " + e.name + " was expected";
    if (e.bytes != a.bytes) return e.name + ": " + Difference(e, a);
  }
  return "";
}

bool Run(const std::string& pluginDir, const std::string& dataDir, const std::string& scratch,
         std::vector<CaseRecord>* records) {
  // The scratch directory is emptied first so folder listings see only files this run wrote;
  // errors are ignored here and surface later as failed cases.
  std::error_code ec;
  fs::remove_all(scratch, ec);
  fs::create_directories(scratch, ec);
  // The plug-ins get all three directories in service form; the inputs are the ones Record wrote
  // under DATA_DIR.
  const HostDirectories directories{ServicePath(pluginDir),
                                    ServicePath((fs::path(dataDir) / "inputs").string()),
                                    ServicePath(scratch)};
  std::string error;
  // False means the libraries or their exports could not be loaded; that counts as one failure and
  // no cases are recorded.
  if (!RunHostCases(directories, records, &error)) {
    Verdict(false, "loading the plug-ins", error);
    return false;
  }
  return true;
}

int Record(const std::string& pluginDir, const std::string& samplesDir,
           const std::string& dataDir) {
  std::string error;
  // The inputs are rewritten on every record, so the data directory holds exactly the bytes the
  // check build will read.
  if (!WriteHostInputs(samplesDir, (fs::path(dataDir) / "inputs").string(), &error)) {
    Verdict(false, "writing the inputs", error);
  } else {
    std::vector<CaseRecord> records;
    if (Run(pluginDir, dataDir, (fs::path(dataDir) / "scratch-record").string(), &records)) {
      for (const CaseRecord& record : records) {
        // A case that faulted natively counts as failed here but is still written out, so Check
        // later reports it as "in the native run".
        Verdict(FaultOf(record).empty(), record.name, FaultOf(record));
      }
      const std::string text = SerializeRecords(records);
      // Binary and truncating, since field bytes may hold any byte and a shorter run must not
      // leave old text at the end.
      std::ofstream out(fs::path(dataDir) / "expected.rec", std::ios::binary | std::ios::trunc);
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      Verdict(static_cast<bool>(out), "writing expected.rec");
    }
  }
  std::printf("host calls recorded: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

#ifdef TESSEL_MISALIGNED_CALLS
// The calls really arrive with the stack aligned to 4 bytes only, and a
// library that assumed more would go wrong: its 16-byte aligned local lands
// off alignment, while the same code built as the plug-ins are stays aligned.
void CheckTheMisalignment() {
  // Calls a function that takes no arguments with the stack moved by stackOffset; the unbalanced
  // result is not examined.
  auto offsetAt = [](int32_t(WINAPI * function)(), uint32_t stackOffset) {
    int32_t unbalanced = 0;
    return static_cast<int32_t>(CallWithStackAt(reinterpret_cast<const void*>(function), nullptr, 0,
                                                stackOffset, &unbalanced));
  };
  // First confirms the harness itself: entered with HostStackOffset, the entry helper must report
  // exactly that offset, and with offset 0 it must report 0.
  const int32_t entry = offsetAt(EntryStackOffset, HostStackOffset);
  Verdict(entry == static_cast<int32_t>(HostStackOffset), "exports are entered misaligned",
          "(ESP + 4) mod 16 is " + std::to_string(entry));
  Verdict(offsetAt(EntryStackOffset, 0) == 0, "an aligned call is entered aligned");
  Verdict(offsetAt(AlignedLocalOffsetAssumingAlignment, 0) == 0,
          "code assuming alignment is fine when called aligned");
  // The helper built to assume alignment must land off when called misaligned, and the realigning
  // build must land on 0. Together these show the checks really reach code in the misaligned
  // state.
  const int32_t assuming = offsetAt(AlignedLocalOffsetAssumingAlignment, HostStackOffset);
  Verdict(assuming != 0, "code assuming alignment goes wrong when called as the checks call",
          "its aligned local is off by " + std::to_string(assuming));
  const int32_t realigned = offsetAt(AlignedLocalOffsetRealigned, HostStackOffset);
  Verdict(realigned == 0, "code built as the plug-ins are copes",
          "its aligned local is off by " + std::to_string(realigned));
}
#endif

int Check(const std::string& pluginDir, const std::string& dataDir) {
#ifdef TESSEL_MISALIGNED_CALLS
  CheckTheMisalignment();
#endif
  // !in catches a file that could not be opened; an empty or unparsable file gets the same
  // verdict.
  std::ifstream in(fs::path(dataDir) / "expected.rec", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<CaseRecord> expected;
  if (!in || text.empty() || !ParseRecords(text, &expected)) {
    Verdict(false, "reading expected.rec", "missing or malformed; run the native record first");
  } else {
    std::vector<CaseRecord> actual;
    if (Run(pluginDir, dataDir, (fs::path(dataDir) / "scratch-check").string(), &actual)) {
      std::map<std::string, const CaseRecord*> byName;
      // Records run here are looked up by case name; a later record with the same name replaces an
      // earlier one.
      for (const CaseRecord& record : actual) byName[record.name] = &record;
      for (const CaseRecord& record : expected) {
        const auto found = byName.find(record.name);
        if (found == byName.end()) {
          Verdict(false, record.name, "not run here");
          continue;
        }
        const std::string difference = CompareRecords(record, *found->second);
        Verdict(difference.empty(), record.name, difference);
        // Erasing each match leaves in byName only the cases run here that have no expected
        // record, and these are reported after the loop.
        byName.erase(found);
      }
      for (const auto& [name, record] : byName) Verdict(false, name, "no expected record");
    }
  }
  std::printf("host calls: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // args drops the program name. Usage errors return 2, apart from the 1 returned for failed
  // checks.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "record") return Record(args[1], args[2], args[3]);
  if (args.size() == 3 && args[0] == "check") return Check(args[1], args[2]);
  std::fprintf(stderr,
               "usage: host_calls record PLUGIN_DIR SAMPLES_DIR DATA_DIR\n"
               "       host_calls check PLUGIN_DIR DATA_DIR\n");
  return 2;
}
