// Loading plug-ins as the viewer does: every library in one directory that
// answers GetPluginInfo, reached only through its exports.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/host_contract.h"
#include "frame/movable_block.h"
#include "host/plugin_api.h"
#include "writers/file_io.h"

struct Plugin {
  std::string fileName;  // the library's file name, which names it to the user
  std::string kindCode, description, pattern, typeName;
  HMODULE module = nullptr;
  GetPluginInfoFn getPluginInfo = nullptr;
  IsSupportedFn isSupported = nullptr;
  GetPictureInfoFn getPictureInfo = nullptr;
  GetPictureFn getPicture = nullptr;
  GetArchiveInfoFn getArchiveInfo = nullptr;
  GetFileInfoFn getFileInfo = nullptr;
  GetFileFn getFile = nullptr;

  // An image plug-in with the exports tessel calls.
  bool IsImage() const;
  bool IsArchive() const;
};

enum class PluginRole { Any, Image, Archive };

class PluginHost {
 public:
  PluginHost() = default;
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // Loads every plug-in library of the directory, in file-name order (Linux:
  // lib*.so but our platform library; Windows: *.dll). Libraries that do not
  // load or have no GetPluginInfo are skipped, with a note in skipped(). False
  // when the directory cannot be read.
  bool LoadDirectory(const std::string& directory, std::string* error);

  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }
  const std::vector<std::string>& skipped() const { return skipped_; }

  // The first plug-in of the role whose IsSupported accepts the header.
  const Plugin* FindFor(const std::string& path, const std::vector<uint8_t>& header,
                        PluginRole role) const;

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<std::string> skipped_;
};

// A movable block that a plug-in handed over with ResultOk, now ours: unlocked
// and freed when it goes, read only within the size the allocator reports.
class ReceivedBlock {
 public:
  explicit ReceivedBlock(HLOCAL handle) : block_(handle) {}

  // Locks the block. False when there is none or it cannot be locked; an
  // empty block gives true, size 0 and no bytes.
  bool Lock();
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  MovableBlock block_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// The directory tessel's executable lies in.
std::string ExecutableDirectory();
// Where tessel loads plug-ins from unless told: the folder an install gives
// them (TESSEL_INSTALLED_PLUGINS, from tessel's own directory) where it is,
// else tessel's own directory, as in a build or a delivery.
std::string DefaultPluginDirectory();

// The input name that stands for standard input.
constexpr const char* StandardInputName = "-";

// A name under which standard input can be opened as a regular file: the
// file itself when it is one, else a copy of its bytes in a file without a
// name, made the first time. False, saying why, on Windows or when it cannot
// be read.
bool StandardInputFile(std::string* name, std::string* error);

// A file that tessel hands to a plug-in: opened here once (a regular file, or
// refused), and named to the plug-in by InputFile::StableName, so that the
// plug-in reads the very file tessel looked at, and the user's bytes name
// exactly that file, a backslash or a "C:" in a Linux file name included.
class PluginInput {
 public:
  // Opens the file (- : standard input) and reads its first ProbeBufferLength
  // bytes, zero-padded, as a viewer hands them to IsSupported.
  bool Open(const std::string& path, std::string* error);

  const std::string& path() const { return path_; }  // as the user gave it
  const char* pluginName() const { return pluginName_.c_str(); }
  const std::vector<uint8_t>& header() const { return header_; }
  uint64_t size() const { return size_; }
  InputFile& file() { return file_; }
  // The whole file from its start; false when it cannot be read or held.
  bool ReadAll(std::vector<uint8_t>* bytes);

 private:
  std::string path_;
  std::string pluginName_;
  std::vector<uint8_t> header_;
  uint64_t size_ = 0;
  InputFile file_;
};

// Asks one plug-in's IsSupported about a header that PluginInput read.
int32_t AskIsSupported(const Plugin& plugin, const std::string& path,
                       const std::vector<uint8_t>& header);

// What an export answered, and the thread's last error as the export left it.
struct ExportResult {
  ResultCode code;
  uint32_t lastError;
};

// Calls an export with the thread's last error cleared first, so that what it
// holds afterwards comes from within this call: where a system call failed,
// the system's reason.
template <typename Export, typename... Args>
ExportResult CallExport(Export exportFunction, Args... args) {
  SetLastError(ERROR_SUCCESS);
  const ResultCode code = exportFunction(args...);
  return {code, GetLastError()};
}

// Last errors that the plug-ins set for reasons of their own (Windows's numbers).
constexpr uint32_t LastErrorNotEnoughMemory = 8;
constexpr uint32_t LastErrorOutOfMemory = 14;
constexpr uint32_t LastErrorInvalidName = 123;
constexpr uint32_t LastErrorFilenameExceedsRange = 206;
constexpr uint32_t LastErrorFileTooLarge = 223;

// "GetPicture answered ResultBadData (3): <meaning>", for error lines; for the
// results that a failed system call brings, the system's reason follows, and
// for the plug-ins' own reasons plain words.
std::string DescribeResult(const char* exportName, const ExportResult& result);
// The same without the export and the code: "out of memory", "the file cannot
// be opened or read: Permission denied".
std::string ResultWords(const ExportResult& result);

// A name from a plug-in made safe to print on a terminal: bytes that are not
// printable ASCII become \xNN.
std::string Printable(const std::string& text);

// A path as a plug-in wants it for a directory it creates: absolute, in
// Windows form (backslash separators), in the ANSI code page.
std::string PluginDirectoryPath(const std::string& path);

// A file's path in such a directory, joined as an archive plug-in joins it.
std::string JoinedPluginPath(const std::string& directory, const std::string& name);
