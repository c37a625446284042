// The host checks: every export of both plug-ins called as the viewer calls
// it, on the samples and on damaged copies of them, each outcome kept as a
// record of named fields (results, written records, blocks, progress calls,
// extracted files). The native build writes the records; the 32-bit Windows
// build computes its own and compares them byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CaseField {
  std::string name;
  std::string bytes;
};

struct CaseRecord {
  std::string name;
  std::vector<CaseField> fields;

  void Add(const std::string& field, std::string bytes) {
    fields.push_back({field, std::move(bytes)});
  }
  void Add(const std::string& field, const void* data, size_t size) {
    Add(field, std::string(static_cast<const char*>(data), size));
  }
};

// Directories as the Windows services take them (backslash separators): the
// loaded plug-ins, the inputs that WriteHostInputs made, and an empty
// directory for the extractions.
struct HostDirectories {
  std::string plugins;
  std::string inputs;
  std::string scratch;
};

// Copies the samples the cases use from samplesDir into inputsDir (ordinary
// paths), with the damaged copies and a file of no format. False, with a
// reason, when one cannot be read or written.
bool WriteHostInputs(const std::string& samplesDir, const std::string& inputsDir,
                     std::string* error);

// Runs every case. A case whose export misused the stack, or that could not
// be set up, gets a field "fault" saying so. False, with a reason, when the
// plug-ins cannot be loaded.
bool RunHostCases(const HostDirectories& directories, std::vector<CaseRecord>* records,
                  std::string* error);

// Records as one file: per field, its name and its length each on a line,
// then its bytes and a newline; a field named kCaseField opens each record
// and holds its name.
constexpr const char* kCaseField = "#case";
std::string SerializeRecords(const std::vector<CaseRecord>& records);
bool ParseRecords(const std::string& text, std::vector<CaseRecord>* records);
