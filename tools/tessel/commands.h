// tessel's commands. Each answers the process exit code: 0 done, 1 failed
// (after one line on stderr per failure), 130 stopped by Ctrl-C.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "colour_reduction.h"
#include "host/plugin_api.h"
#include "progress_bar.h"

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
constexpr int ExitInterrupted = 130;

class PluginHost;
class PluginInput;
struct Plugin;
struct ExportResult;
struct PackEntry;
enum class PluginRole;

// How much tessel says: -q leaves errors and what a command was asked for;
// -v adds the plug-in and its result code to error lines.
enum class Verbosity { Quiet, Normal, Verbose };
void SetVerbosity(Verbosity verbosity);
bool Quiet();
bool Verbose();

// Prints "tessel: <message>" on stderr.
void ReportError(const std::string& message);
// Prints "tessel: note: <message>" on stderr, unless quiet.
void ReportNote(const std::string& message);
// Prints "tessel: warning: <message>" on stderr, unless quiet: something the user did not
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

// ": WORDS" after a file's name when a plug-in refused it: the library's
// reason for the data (`reason`, as PictureReason gives it) or else the
// result's meaning; under -v the plug-in's name, the export and its result
// code come first, as "libpelko.so GetPicture answered ResultBadData (3): ...".
std::string Refusal(const Plugin& plugin, const char* exportName, const ExportResult& result,
                    const std::string& reason);

// Opens the file and finds the plug-in of the role that accepts it, as a
// viewer finds it; null, after an error line, when the file cannot be read or
// none accepts it.
const Plugin* FindPluginFor(const PluginHost& host, PluginRole role, const std::string& path,
                            PluginInput* input);

// The pack, opened and recognised; null after an error line. A file larger
// than any pack is refused here, before a plug-in would map it.
const Plugin* OpenPack(const PluginHost& host, const std::string& path, PluginInput* pack);
// Every entry through GetArchiveInfo: the list is walked record by record up
// to the record with a zero first byte, and never past the block's end.
// False after an error line, or, given `fault`, with the words there instead.
bool ListEntries(const Plugin& plugin, PluginInput& pack, std::vector<PackEntry>* entries,
                 std::string* fault = nullptr);

// Why a picture of this size is refused, or nothing when it is within the
// limit (0: none).
std::string PixelLimitProblem(uint64_t width, uint64_t height, uint64_t maxPixels);

// Decodes the picture whole through its plug-in, as a viewer shows it, and
// lets the bitmap go: empty when it decoded, else ": WORDS" as Refusal gives
// them. ticket: the progress bar's item, or null.
std::string DecodeFault(const Plugin& plugin, PluginInput& input, ProgressBar::Ticket* ticket);

// "KZXPAK_..." from the end of such words, or empty.
std::string ReasonNameIn(const std::string& words);

// printf into a string.
std::string Formatted(const char* format, ...)
#if defined(__MINGW32__)
    // tessel's stdio is MinGW's own, which knows %zu, not the system's.
    __attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// A JSON string, or null for an empty one.
std::string JsonOrNull(const std::string& text);

// tessel's version, then each plug-in's file name and identity strings; a
// plug-in directory that cannot be read is a note, not a failure.
int RunVersion(const std::string& pluginDir);
int RunPlugins(const std::string& pluginDir);
int RunProbe(const std::string& pluginDir, const std::vector<std::string>& files);
int RunInfo(const std::string& pluginDir, const std::vector<std::string>& files, bool json);
// Decodes every picture and reads every entry of every pack through the
// plug-ins, and decodes each entry that is a KZX picture: one error line per
// fault, then a summary; ExitFailed when anything was at fault.
struct CheckOptions {
  std::vector<std::string> files;
  bool json = false;
  uint64_t maxPixels = DefaultMaxPixels;  // 0: no limit
};
int RunCheck(const std::string& pluginDir, const CheckOptions& options);

struct ConvertOptions {
  std::vector<std::string> files;  // IN OUT, or the inputs when outputDir is set
  std::string outputDir;
  std::string format;  // "png", "bmp", or empty: from OUT's extension (png with outputDir)
  unsigned jobs = 1;
  uint64_t maxPixels = DefaultMaxPixels;  // 0: no limit
};
int RunConvert(const std::string& pluginDir, const ConvertOptions& options);

struct EncodeOptions {
  std::string input;
  std::string output;
  std::string encoding = "auto";  // auto, bitstream or chunked
  std::string crop;               // WxH+X+Y, or empty
  unsigned shrink = 1;
  float dither = DefaultDither;
  uint64_t maxPixels = DefaultMaxPixels;  // 0: no limit
};
int RunEncode(const EncodeOptions& options);

int RunCompare(const std::string& first, const std::string& second, bool coloursOnly);

struct ListOptions {
  std::string pack;
  bool json = false;
  bool readable = false;  // -h: sizes in KiB, MiB, GiB and a total line
  std::string sort;       // name, size, position, or empty: as stored
};
int RunList(const std::string& pluginDir, const ListOptions& options);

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
