// Files as tessel and the writers read and write them. Inputs are read only
// when they are regular files: a FIFO or a device would block or never end.
// Outputs are written into a temporary file that takes the output's name only
// once it is complete. Errors come back as one line for a person that names
// the file and gives the system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The system's words for a Windows error code, as GetLastError gives it: on
// Windows the system's own message, on Linux the platform layer's, which
// speaks the same codes. "error N" for a code that has no words.
std::string WindowsErrorText(uint32_t code);

// A file opened for reading, closed when it goes.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens path for reading. Anything but a regular file (a directory, a FIFO,
  // a device) is refused at once, without waiting for a writer.
  bool Open(const std::string& path, std::string* error);
  // Reads up to size bytes; *got is less only at the end of the file.
  bool Read(void* buffer, size_t size, size_t* got, std::string* error);
  // True when nothing is left to read.
  bool AtEnd();
  // The file's size now.
  bool Size(uint64_t* size, std::string* error);
  // The next Read starts at this offset from the file's start.
  bool Seek(uint64_t offset, std::string* error);
  // A name by which another component (a plug-in) opens exactly this file: on
  // Linux the open descriptor's name under /proc, which no separator or drive
  // letter in the user's path can misdirect and no file swapped in under that
  // path can replace; on Windows the path as given.
  std::string StableName() const;

 private:
  std::string path_;
  intptr_t file_ = -1;  // a descriptor, or a HANDLE on Windows
};

// Reads the whole file.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// Reads at most limit bytes from the start of the file; fewer when it is shorter.
bool ReadFileStart(const std::string& path, size_t limit, std::vector<uint8_t>* bytes,
                   std::string* error);

// A directory that files are written into, made with any missing directory
// above it and held open while it is used.
class OutputDirectory {
 public:
  OutputDirectory() = default;
  ~OutputDirectory();
  OutputDirectory(const OutputDirectory&) = delete;
  OutputDirectory& operator=(const OutputDirectory&) = delete;

  bool Open(const std::string& path, std::string* error);
  // As InputFile::StableName: on Linux, while it is open, the directory we made
  // or found, whatever is renamed into its path meanwhile.
  std::string StableName() const;
  // Removes the directories that Open made and that are still empty, the
  // deepest first, so that work that wrote nothing leaves no empty folders
  // behind. One that holds anything, whoever put it there, stays.
  void RemoveMadeIfEmpty();

 private:
  // A directory that Open made: on Linux its name in the directory above,
  // held open; on Windows its path.
  struct MadeDirectory {
    intptr_t parent;
    std::string name;
  };

  std::string path_;
  intptr_t directory_ = -1;  // a descriptor on Linux; unused on Windows
  std::vector<MadeDirectory> made_;  // from the top down
};

// Why what stands at path must not be replaced by an output, in words that
// follow its name ("is a FIFO"), or nothing when it may be: nothing is
// there, or a regular file, or a link that is replaced rather than followed.
std::string WhyNotReplaceable(const std::string& path);

// Whether the user has asked the running command to stop. Once it answers
// true, an OutputFile writes nothing more and does not take its output's
// name: a stopped command publishes no output, whole or not, and leaves no
// temporary file. Until this is called nothing asks.
void StopOutputsWhen(bool (*stopRequested)());

// A file written under a temporary name in the output's directory and given
// the output's name by Commit. The temporary file is created exclusively,
// under a name that cannot be guessed, and never through a link, so nobody
// can make the writer write elsewhere. Only a regular file (or a link, which
// is replaced and not followed, unless it leads to a device or a FIFO) is
// ever replaced: a device, a FIFO, a socket or a directory of the output's
// name is refused and left as it was. Until Commit succeeds, a file of the
// output's name stays as it was; a file that goes without Commit takes its
// temporary file with it.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool Create(const std::string& path, std::string* error);
  bool Write(const void* data, size_t size, std::string* error);
  // Puts the data on the disk and gives the file the output's name, in place
  // of a file of that name, unless a stop was asked for meanwhile.
  bool Commit(std::string* error);

 private:
  // False, saying why, when what stands at the output's name must stay.
  bool MayReplace(std::string* error) const;
  // False, saying so, once the command was asked to stop.
  bool MayGoOn(std::string* error) const;
  void Abandon();

  std::string path_;
  std::string temporary_;
  intptr_t file_ = -1;  // a descriptor, or a HANDLE on Windows
};

struct OutputPart {
  const void* data;
  size_t size;
};

// Writes the parts one after another as one OutputFile.
bool WriteFileReplacing(const std::string& path, const std::vector<OutputPart>& parts,
                        std::string* error);
