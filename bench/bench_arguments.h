// The command line of the benchmarks: flags such as --quick, options that
// take a value such as --plugins DIR, and (for those that take them) file
// names. One reading for all, so that they agree on what they accept.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

struct BenchFlag {
  const char* name;
  bool* set;
};

struct BenchValue {
  const char* name;
  std::string* value;
};

// False for an argument the benchmark does not take, an option without its
// value, or a file name where files is null.
inline bool ReadBenchArguments(int argc, char** argv, std::initializer_list<BenchFlag> flags,
                               std::initializer_list<BenchValue> values,
                               std::vector<const char*>* files = nullptr) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    bool known = false;
    for (const BenchFlag& flag : flags) {
      if (arg == flag.name) *flag.set = known = true;
    }
    for (const BenchValue& option : values) {
      if (!known && arg == option.name && i + 1 < argc) {
        *option.value = argv[++i];
        known = true;
      }
    }
    if (known) continue;
    if (files == nullptr || arg.rfind("--", 0) == 0) return false;
    files->push_back(argv[i]);
  }
  return true;
}
