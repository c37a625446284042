// tessel --version, plugins, probe: what the plug-ins say about themselves
// and about files.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "plugin_host.h"
#include "progress_bar.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {
// Read through Quiet and Verbose, which every report and Refusal consult.
Verbosity verbosity = Verbosity::Normal;
}  // namespace

void SetVerbosity(Verbosity chosen) {
  verbosity = chosen;
  // Going quiet also hides the progress bar, as well as the notes and warnings that check Quiet
  // below.
  if (chosen == Verbosity::Quiet) HideProgress();
}

bool Quiet() { return verbosity == Verbosity::Quiet; }

bool Verbose() { return verbosity == Verbosity::Verbose; }

// Errors are printed even when quiet; notes and warnings are not.
void ReportError(const std::string& message) { PrintLine("tessel: " + message); }

void ReportNote(const std::string& message) {
  if (!Quiet()) PrintLine("tessel: note: " + message);
}

void ReportWarning(const std::string& message) {
  if (!Quiet()) PrintLine("tessel: warning: " + message);
}

std::string Formatted(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  // The first pass, with no buffer, only measures, and it uses up the argument list, which is why
  // a copy is kept for the second pass. For output "12 x 5" the length is 6 and the string holds 6
  // characters; the second pass may write size + 1 bytes because a std::string keeps room for its
  // terminating null. A negative length gives an empty string.
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  return text;
}

std::string Refusal(const Plugin& plugin, const char* exportName, const ExportResult& result,
                    const std::string& reason) {
  // A verbose run names the plug-in's file and describes its raw result before the library's
  // reason. Otherwise the library's reason stands alone, or the result in words when there is no
  // reason. The reasons built in format_reasons are empty or start with ": ", so the text can
  // follow a file name.
  if (Verbose()) return ": " + plugin.fileName + " " + DescribeResult(exportName, result) + reason;
  return reason.empty() ? ": " + ResultWords(result) : reason;
}

namespace {

std::string StandardOutputProblem(int error) {
  return "cannot write to standard output" +
         (error != 0 ? ": " + std::string(std::strerror(error)) : std::string());
}

}  // namespace

bool WriteStandardOutput(const void* data, size_t size, std::string* error) {
#ifdef _WIN32
  // On Windows, standard output is switched to binary mode once, on the first write, so that bytes
  // such as a PNG's line feeds are not changed into carriage return pairs.
  static const bool binary = _setmode(_fileno(stdout), _O_BINARY) != -1;
  (void)binary;
#endif
  // errno is cleared so that a short write that sets no error is reported without a stale system
  // message.
  errno = 0;
  if (size == 0 || std::fwrite(data, 1, size, stdout) == size) return true;
  *error = StandardOutputProblem(errno);
  return false;
}

int FinishStandardOutput(int status) {
  errno = 0;
  // A failed write may have happened long before, and a close can fail too
  // (a full disk, a file system on a network): each would lose output.
  const bool failedBefore = std::ferror(stdout) != 0;
  int error = std::fflush(stdout) != 0 ? errno : 0;
  const bool flushed = error == 0 && !failedBefore;
  // stdout is closed even when the flush failed, and the first error number found is the one
  // reported.
  if (std::fclose(stdout) != 0 && error == 0) error = errno;
  if (flushed && error == 0) return status;
  // A command that failed has said why already, perhaps for this very reason.
  if (status != ExitOk) return status;
  ReportError(StandardOutputProblem(error));
  return ExitFailed;
}

bool LoadPlugins(const std::string& pluginDir, PluginHost* host) {
  // An empty directory name stands for the default plug-in directory.
  const std::string directory = pluginDir.empty() ? DefaultPluginDirectory() : pluginDir;
  std::string error;
  if (!host->LoadDirectory(directory, &error)) {
    ReportError(error);
    return false;
  }
  if (host->plugins().empty()) {
    ReportError("no plug-ins in " + directory + " (choose the directory with --plugins)");
    return false;
  }
  return true;
}

const Plugin* FindPluginFor(const PluginHost& host, PluginRole role, const std::string& path,
                            PluginInput* input) {
  std::string error;
  if (!input->Open(path, &error)) {
    ReportError(error);
    return nullptr;
  }
  const Plugin* plugin = host.FindFor(path, input->header(), role);
  if (plugin == nullptr) {
    ReportError(path + (role == PluginRole::Archive
                            ? ": not a pack that any archive plug-in recognises"
                            : ": not a picture that any image plug-in recognises"));
  }
  return plugin;
}

// Plug-ins are loaded here only to list them: a directory that cannot be read, or holds none,
// gives a note, and the version is still printed with success.
int RunVersion(const std::string& pluginDir) {
  std::printf("tessel %s\n", TESSEL_VERSION);
  const std::string directory = pluginDir.empty() ? DefaultPluginDirectory() : pluginDir;
  PluginHost host;
  std::string error;
  if (!host.LoadDirectory(directory, &error)) {
    ReportNote(error);
  } else if (host.plugins().empty()) {
    ReportNote("no plug-ins in " + directory);
  }
  for (const auto& plugin : host.plugins()) {
    std::printf("%s: %s (%s, %s, %s)\n", plugin->fileName.c_str(),
                Printable(plugin->description).c_str(), Printable(plugin->kindCode).c_str(),
                Printable(plugin->pattern).c_str(), Printable(plugin->typeName).c_str());
  }
  return ExitOk;
}

int RunPlugins(const std::string& pluginDir) {
  PluginHost host;
  if (!LoadPlugins(pluginDir, &host)) return ExitFailed;
  for (const auto& plugin : host.plugins()) {
    std::printf("%s\n  kind:        %s\n  description: %s\n  pattern:     %s\n  type name:   %s\n",
                plugin->fileName.c_str(), Printable(plugin->kindCode).c_str(),
                Printable(plugin->description).c_str(), Printable(plugin->pattern).c_str(),
                Printable(plugin->typeName).c_str());
  }
  // Plug-ins that were passed over are listed after the loaded ones, as notes that a quiet run
  // hides.
  for (const std::string& note : host.skipped()) ReportNote("skipped " + note);
  return ExitOk;
}

int RunProbe(const std::string& pluginDir, const std::vector<std::string>& files) {
  PluginHost host;
  if (!LoadPlugins(pluginDir, &host)) return ExitFailed;
  int status = ExitOk;
  for (const std::string& file : files) {
    PluginInput input;
    std::string error;
    if (!input.Open(file, &error)) {
      ReportError(error);
      status = ExitFailed;
      continue;
    }
    const Plugin* plugin = host.FindFor(file, input.header(), PluginRole::Any);
    // A file that no plug-in recognises is an answer, not a failure. Only a file that cannot be
    // opened makes the run fail, and the remaining files are still probed.
    if (plugin == nullptr) {
      std::printf("%s: not recognised\n", file.c_str());
    } else {
      std::printf("%s: %s (%s)\n", file.c_str(), plugin->fileName.c_str(),
                  Printable(plugin->typeName).c_str());
    }
  }
  return status;
}
