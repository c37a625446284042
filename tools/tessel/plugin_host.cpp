/*
 * Finds, loads and queries plug-in libraries only through their exported functions, and prepares
 * the files and paths handed to them. LoadDirectory loads each matching library in file-name order
 * and keeps those that export GetPluginInfo as Plugin records; FindFor later asks their
 * IsSupported in that same order. The destructor frees every loaded library, so no Plugin pointer
 * may outlive its host. PluginInput opens an input once, with StandardInputFile turning "-" into a
 * file, and the remaining functions put an export's result into words and shape names and paths
 * for plug-ins and the terminal.
 */
#include "plugin_host.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "writers/file_io.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#endif

namespace fs = std::filesystem;

namespace {

// Export addresses come back untyped; void (*)() converts to any function
// pointer type without a cast warning.
template <typename Fn>
Fn Export(HMODULE module, const char* name) {
  // GetProcAddress gives null for a missing export and the casts keep it null, so a Plugin field
  // is null exactly when the library lacks that export.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

bool IsPluginFileName(const std::string& name) {
#ifdef _WIN32
  // Needs at least one character before the four-character extension; the comparison ignores case,
  // so "X.DLL" counts.
  if (name.size() < 5) return false;
  std::string extension = name.substr(name.size() - 4);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".dll";
#else
  // Our platform library sits beside the plug-ins but is none.
  return name.size() > 6 && name.compare(0, 3, "lib") == 0 &&
         name.compare(name.size() - 3, 3, ".so") == 0 && name != "libwinsvc.so";
#endif
}

std::string IdentityString(const Plugin& plugin, int32_t index) {
  char buffer[256] = {};
  plugin.getPluginInfo(index, buffer, static_cast<int32_t>(sizeof buffer));
  // Trust the terminator we can see, not the count the plug-in answers.
  return std::string(buffer, strnlen(buffer, sizeof buffer - 1));
}

bool HasKind(const Plugin& plugin, const char* kind) { return plugin.kindCode == kind; }

}  // namespace

bool Plugin::IsImage() const {
  // A plug-in takes this role only if its kind code matches and every export that role calls was
  // found, so callers need not test them for null.
  return HasKind(*this, ImagePluginKind) && isSupported != nullptr && getPictureInfo != nullptr &&
         getPicture != nullptr;
}

bool Plugin::IsArchive() const {
  return HasKind(*this, ArchivePluginKind) && isSupported != nullptr && getArchiveInfo != nullptr &&
         getFileInfo != nullptr && getFile != nullptr;
}

PluginHost::~PluginHost() {
  // Every module here loaded successfully; the function pointers of its Plugin point into it and
  // cannot be called afterwards.
  for (auto& plugin : plugins_) FreeLibrary(plugin->module);
}

bool PluginHost::LoadDirectory(const std::string& directory, std::string* error) {
  std::error_code ec;
  std::vector<fs::path> candidates;
  // Iteration stops at the first directory error; an entry whose type cannot be read counts as not
  // a regular file and is passed over.
  for (fs::directory_iterator it(fs::path(directory), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code typeError;
    if (it->is_regular_file(typeError) && IsPluginFileName(it->path().filename().string())) {
      candidates.push_back(it->path());
    }
  }
  if (ec) {
    *error = "cannot read the plug-in directory " + directory + ": " + ec.message();
    return false;
  }
  // Sorting fixes the load order, which decides which plug-in FindFor picks when several accept
  // the same file.
  std::sort(candidates.begin(), candidates.end());

  for (const fs::path& candidate : candidates) {
    const std::string path = fs::absolute(candidate, ec).string();
    const std::string fileName = candidate.filename().string();
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
      skipped_.push_back(fileName + ": cannot be loaded");
      continue;
    }
    auto plugin = std::make_unique<Plugin>();
    plugin->fileName = fileName;
    plugin->module = module;
    plugin->getPluginInfo = Export<GetPluginInfoFn>(module, "GetPluginInfo");
    if (plugin->getPluginInfo == nullptr) {
      skipped_.push_back(fileName + ": no GetPluginInfo, not a plug-in");
      FreeLibrary(module);
      continue;
    }
    // These exports may be missing; IsImage and IsArchive decide later which roles the plug-in can
    // take.
    plugin->isSupported = Export<IsSupportedFn>(module, "IsSupported");
    plugin->getPictureInfo = Export<GetPictureInfoFn>(module, "GetPictureInfo");
    plugin->getPicture = Export<GetPictureFn>(module, "GetPicture");
    plugin->getArchiveInfo = Export<GetArchiveInfoFn>(module, "GetArchiveInfo");
    plugin->getFileInfo = Export<GetFileInfoFn>(module, "GetFileInfo");
    plugin->getFile = Export<GetFileFn>(module, "GetFile");
    // Strings 0 to 3 of GetPluginInfo; the kind code is what IsImage and IsArchive compare, and an
    // index the plug-in leaves unanswered gives an empty string because the buffer starts zeroed.
    plugin->kindCode = IdentityString(*plugin, 0);
    plugin->description = IdentityString(*plugin, 1);
    plugin->pattern = IdentityString(*plugin, 2);
    plugin->typeName = IdentityString(*plugin, 3);
    plugins_.push_back(std::move(plugin));
  }
  return true;
}

const Plugin* PluginHost::FindFor(const std::string& path, const std::vector<uint8_t>& header,
                                  PluginRole role) const {
  for (const auto& plugin : plugins_) {
    // With PluginRole::Any neither test applies, so any plug-in with IsSupported is asked; the
    // first nonzero answer wins.
    if (role == PluginRole::Image && !plugin->IsImage()) continue;
    if (role == PluginRole::Archive && !plugin->IsArchive()) continue;
    if (plugin->isSupported != nullptr && AskIsSupported(*plugin, path, header) != 0) {
      return plugin.get();
    }
  }
  return nullptr;
}

bool ReceivedBlock::Lock() {
  if (block_.handle() == nullptr) return false;
  // A second call keeps the first lock rather than locking again.
  if (data_ != nullptr) return true;
  size_ = LocalSize(block_.handle());
  // An empty block counts as locked with no data, and the block itself is never locked.
  if (size_ == 0) return true;
  data_ = block_.Lock();
  // A failed lock resets the size, so size() never reports bytes that data() cannot reach.
  if (data_ == nullptr) size_ = 0;
  return data_ != nullptr;
}

std::string DefaultPluginDirectory() {
  const std::string own = ExecutableDirectory();
#ifdef TESSEL_INSTALLED_PLUGINS
  std::error_code ec;
  const fs::path installed = fs::path(own) / TESSEL_INSTALLED_PLUGINS;
  // Used only when that folder exists; lexically_normal folds parts such as ".." in the configured
  // name.
  if (fs::is_directory(installed, ec)) return installed.lexically_normal().string();
#endif
  return own;
}

std::string ExecutableDirectory() {
#ifdef _WIN32
  char buffer[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  // A length of MAX_PATH or more means the name was cut short, and the current directory is given
  // instead, as on Linux when /proc/self/exe cannot be read.
  if (length == 0 || length >= MAX_PATH) return ".";
  return fs::path(std::string(buffer, length)).parent_path().string();
#else
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
#endif
}

bool StandardInputFile(std::string* name, std::string* error) {
#ifdef _WIN32
  (void)name;
  *error = "-: standard input cannot stand for a file on Windows; name the file";
  return false;
#else
  // Standard input is read once: every later "-" of the command gets the same bytes.
  static int held = -1;
  static std::string failure;
  // held < 0 with no failure means not yet tried; once either is set, every later call returns the
  // same name or the same reason without reading again.
  if (held < 0 && failure.empty()) {
    struct stat status;
    // A regular file can be opened again through its descriptor, so it needs no copy.
    if (fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode)) {
      held = STDIN_FILENO;  // a redirection from a file: that file itself
    } else {
      // A pipe or a terminal: its bytes into a file without a name, which
      // nobody else can open, and which goes when tessel ends.
      const char* directory = std::getenv("TMPDIR");
      if (directory == nullptr || *directory == '\0') directory = "/tmp";
      int copy = open(directory, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
      // memfd_create gives an in-memory file when the temporary directory's file system refuses
      // O_TMPFILE.
      if (copy < 0) copy = memfd_create("tessel-standard-input", MFD_CLOEXEC);
      if (copy < 0) failure = std::string("cannot make a file to hold it: ") + std::strerror(errno);
      std::vector<char> buffer(size_t{1} << 20);
      // Reads in 1 MiB chunks until end of input; EINTR repeats the same call.
      while (copy >= 0 && failure.empty()) {
        const ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
          failure = std::string("cannot read: ") + std::strerror(errno);
          break;
        }
        // write may take fewer bytes than asked, so the loop resumes from done until the whole
        // chunk is kept.
        for (ssize_t done = 0; done < got && failure.empty();) {
          const ssize_t wrote = write(copy, buffer.data() + done, static_cast<size_t>(got - done));
          if (wrote < 0 && errno == EINTR) continue;
          if (wrote < 0) failure = std::string("cannot keep its bytes: ") + std::strerror(errno);
          if (wrote > 0) done += wrote;
        }
      }
      if (failure.empty()) {
        held = copy;
      } else if (copy >= 0) {
        close(copy);
      }
    }
  }
  if (held < 0) {
    *error = "-: standard input: " + failure;
    return false;
  }
  *name = "/proc/self/fd/" + std::to_string(held);
  return true;
#endif
}

bool PluginInput::Open(const std::string& path, std::string* error) {
  path_ = path;
  std::string name = path;
  // For "-" the name becomes the /proc/self/fd path, while path_ keeps "-" for messages.
  if (path == StandardInputName && !StandardInputFile(&name, error)) return false;
  if (!file_.Open(name, error) || !file_.Size(&size_, error)) return false;
  // Zero-filled first, so a file shorter than ProbeBufferLength leaves zeros after its bytes,
  // which is why the count read is not kept.
  header_.assign(ProbeBufferLength, 0);
  size_t got = 0;
  if (!file_.Read(header_.data(), header_.size(), &got, error)) return false;
  pluginName_ = file_.StableName();
  return true;
}

bool PluginInput::ReadAll(std::vector<uint8_t>* bytes) {
  std::string error;
  size_t got = 0;
  try {
    // A size too large to hold throws bad_alloc, which becomes false.
    bytes->resize(static_cast<size_t>(size_));
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!file_.Seek(0, &error) || !file_.Read(bytes->data(), bytes->size(), &got, &error))
    return false;
  // Trimmed to the bytes actually read when fewer came than the size measured at Open.
  bytes->resize(got);
  return true;
}

int32_t AskIsSupported(const Plugin& plugin, const std::string& path,
                       const std::vector<uint8_t>& header) {
  // A heap address always has bits above the low 16 set, so the plug-in takes
  // it for an address, not for a file handle.
  return plugin.isSupported(path.c_str(), reinterpret_cast<UINT_PTR>(header.data()));
}

std::string DescribeResult(const char* exportName, const ExportResult& result) {
  return std::string(exportName) + " answered " + ResultCodeName(result.code) + " (" +
         std::to_string(result.code) + "): " + ResultWords(result);
}

std::string ResultWords(const ExportResult& result) {
  const ResultCode code = result.code;
  std::string text = ResultCodeMeaning(code);
  // Only these come from a system call that failed; after the others the
  // last error tells nothing about the result.
  const bool fromSystem = code == ResultReadError || code == ResultWriteError ||
                          code == ResultNoMemory || code == ResultMemoryError;
  // Memory last errors replace the system's text whatever the code; a file-too-large one does so
  // too, except after ResultWriteError, where it falls through to the system's reason.
  switch (result.lastError) {
    case LastErrorNotEnoughMemory:
    case LastErrorOutOfMemory:
      return text + ": not enough memory";
    case LastErrorFilenameExceedsRange:
      return text + ": the path is longer than a Windows path may be";
    case LastErrorFileTooLarge:
      // After a write the file-size limit (EFBIG) says so; after a read the
      // input is beyond what the format describes.
      if (code != ResultWriteError) return text + ": the file is larger than a pack can be";
      break;
    default:
      break;
  }
  // ERROR_SUCCESS after the call means the export set no last error, so nothing is added.
  if (fromSystem && result.lastError != ERROR_SUCCESS) {
    text += ": " + WindowsErrorText(result.lastError);
  }
  return text;
}

std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    // Printable ASCII runs from space to tilde; every other byte, from 0x7F up included, becomes
    // four characters, e.g. 0x1B gives \x1B, which with its terminator fills the five-byte buffer.
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

std::string PluginDirectoryPath(const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(path), ec);
  // When no absolute form can be had, the path is used as given.
  if (ec) absolute = fs::path(path);
  std::string windowsForm = absolute.lexically_normal().string();
  // Example: /tmp/out/../pack becomes \tmp\pack after normalising and swapping separators.
  std::replace(windowsForm.begin(), windowsForm.end(), '/', '\\');
  return windowsForm;
}

std::string JoinedPluginPath(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '\\') return directory + name;
  return directory + "\\" + name;
}
