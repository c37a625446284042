// tessel's commands. Each answers the process exit code: 0 done, 1 failed
// (after one line on stderr per failure), 130 stopped by Ctrl-C.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "colour_reduction.h"
#include "host/plugin_api.h"
#include "kzxpak.h"

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
constexpr int ExitInterrupted = 130;

class PluginHost;
class PluginInput;
struct Plugin;
enum class PluginRole;

// Prints "tessel: <message>" on stderr.
void ReportError(const std::string& message);
// Prints "tessel: note: <message>" on stderr.
void ReportNote(const std::string& message);
// Prints "tessel: warning: <message>" on stderr: something the user did not
// ask for happened, and the command still did its work.
void ReportWarning(const std::string& message);

// Writes to standard output, in binary. False, saying why, when it cannot.
bool WriteStandardOutput(const void* data, size_t size, std::string* error);
// Standard output at the end of a command: anything that could not be
// written, or a close that fails, fails the command with a message. Answers
// the command's exit code, ExitFailed in place of ExitOk after such a failure.
int FinishStandardOutput(int status);
// The output name that stands for standard output.
constexpr const char* StandardOutputName = "-";

// Loads the plug-ins of pluginDir (empty: the directory of tessel itself).
// False, after an error line, when the directory cannot be read or holds none.
bool LoadPlugins(const std::string& pluginDir, PluginHost* host);

// Opens the file and finds the plug-in of the role that accepts it, as a
// viewer finds it; null, after an error line, when the file cannot be read or
// none accepts it.
const Plugin* FindPluginFor(const PluginHost& host, PluginRole role, const std::string& path,
                            PluginInput* input);

// tessel's version, then each plug-in's file name and identity strings; a
// plug-in directory that cannot be read is a note, not a failure.
int RunVersion(const std::string& pluginDir);
int RunPlugins(const std::string& pluginDir);
int RunProbe(const std::string& pluginDir, const std::vector<std::string>& files);
int RunInfo(const std::string& pluginDir, const std::vector<std::string>& files);

struct ConvertOptions {
  std::vector<std::string> files;  // IN OUT, or the inputs when outputDir is set
  std::string outputDir;
  std::string format;  // "png", "bmp", or empty: from OUT's extension (png with outputDir)
  unsigned jobs = 1;
  uint64_t maxPixels = KZX_DEFAULT_MAX_PIXELS;  // 0: no limit
};
int RunConvert(const std::string& pluginDir, const ConvertOptions& options);

struct EncodeOptions {
  std::string input;
  std::string output;
  std::string encoding = "auto";  // auto, bitstream or chunked
  std::string crop;               // WxH+X+Y, or empty
  unsigned shrink = 1;
  float dither = DefaultDither;
  uint64_t maxPixels = KZX_DEFAULT_MAX_PIXELS;  // 0: no limit
};
int RunEncode(const EncodeOptions& options);

int RunCompare(const std::string& first, const std::string& second, bool coloursOnly);

int RunList(const std::string& pluginDir, const std::string& pack, bool json);

struct ExtractOptions {
  std::string pack;
  std::vector<std::string> names;  // empty: every entry
  std::string outputDir = ".";
  bool ignoreCase = false;
};
int RunExtract(const std::string& pluginDir, const ExtractOptions& options);

int RunCat(const std::string& pluginDir, const std::string& pack, const std::string& name,
           bool ignoreCase);

int RunPack(const std::string& output, const std::vector<std::string>& files, int layout);

struct MountOptions {
  std::string pack;
  std::string directory;
  bool foreground = false;
};
// Serves the pack's entries as the files of a read-only folder until it is
// unmounted. Built where FUSE 3 is (TESSEL_HAVE_MOUNT).
int RunMount(const MountOptions& options);
