// tessel mount: a pack as a read-only folder, through FUSE.
//
// The catalogue is read once, when the pack is mounted; every read of a file
// then goes to the pack's own bytes through the format library, straight
// into the buffer of FUSE's reply, so no entry is ever held in memory whole. The
// entries' files are named exactly as `tessel extract` names them.
//
// The pack stays open by its descriptor for as long as it is mounted. A pack
// that is changed in place or cut short meanwhile answers EIO on every read
// from then on: its size and modification time are checked against those it
// was mounted with, and a read that finds fewer bytes than the catalogue
// promised fails too.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "archive/path_operations.h"
#include "commands.h"
#include "entry_naming.h"
#include "kzxpak.h"
#include "plugin_host.h"

namespace {

// What a mount serves: the open pack, and each shown file's entry.
struct MountedPack {
  int descriptor = -1;
  struct stat opened = {};  // the pack as it was when mounted
  pak* pack = nullptr;
  std::vector<std::string> names;                    // in catalogue order
  std::vector<uint32_t> entryOf;                     // entry index of names[i]
  std::vector<uint32_t> sizeOf;                      // bytes of names[i]
  std::unordered_map<std::string, size_t> byName;    // index into names
};

MountedPack& Mounted() {
  return *static_cast<MountedPack*>(fuse_get_context()->private_data);
}

// The pack's bytes for the library, by pread on its descriptor: fewer than
// asked only where the file ends.
int32_t ReadPack(void* context, uint64_t offset, void* buffer, size_t length, size_t* got) {
  const int descriptor = *static_cast<const int*>(context);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = pread(descriptor, static_cast<uint8_t*>(buffer) + done, length - done,
                            static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  *got = done;
  return 0;
}

// Whether the pack is still the file that was mounted: not written to, not
// cut short or grown.
bool Unchanged(const MountedPack& mounted) {
  struct stat now;
  if (fstat(mounted.descriptor, &now) != 0) return false;
  return now.st_size == mounted.opened.st_size &&
         now.st_mtim.tv_sec == mounted.opened.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == mounted.opened.st_mtim.tv_nsec;
}

const size_t* FileIndex(const char* path) {
  if (path[0] != '/') return nullptr;
  const auto found = Mounted().byName.find(path + 1);
  return found == Mounted().byName.end() ? nullptr : &found->second;
}

int GetAttributes(const char* path, struct stat* attributes, fuse_file_info*) {
  const MountedPack& mounted = Mounted();
  *attributes = {};
  attributes->st_uid = mounted.opened.st_uid;
  attributes->st_gid = mounted.opened.st_gid;
  attributes->st_atim = mounted.opened.st_atim;
  attributes->st_mtim = mounted.opened.st_mtim;
  attributes->st_ctim = mounted.opened.st_ctim;
  if (std::strcmp(path, "/") == 0) {
    attributes->st_mode = S_IFDIR | 0555;
    attributes->st_nlink = 2;
    return 0;
  }
  const size_t* index = FileIndex(path);
  if (index == nullptr) return -ENOENT;
  attributes->st_mode = S_IFREG | 0444;
  attributes->st_nlink = 1;
  attributes->st_size = mounted.sizeOf[*index];
  attributes->st_blocks = (attributes->st_size + 511) / 512;
  return 0;
}

int ReadDirectory(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                  fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOTDIR;
  fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
  fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
  for (const std::string& name : Mounted().names) {
    if (fill(buffer, name.c_str(), nullptr, 0, fuse_fill_dir_flags{}) != 0) break;
  }
  return 0;
}

int Open(const char* path, fuse_file_info* file) {
  const size_t* index = FileIndex(path);
  if (index == nullptr) return -ENOENT;
  if ((file->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  if (!Unchanged(Mounted())) return -EIO;
  file->fh = *index;
  return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
  const MountedPack& mounted = Mounted();
  if (offset < 0) return -EINVAL;
  if (!Unchanged(mounted)) return -EIO;
  // Past the end there is nothing to read, which the library calls a wrong
  // offset.
  if (static_cast<uint64_t>(offset) >= mounted.sizeOf[file->fh]) return 0;
  size_t got = 0;
  const kzxpak_reason reason =
      pak_read(mounted.pack, mounted.entryOf[file->fh], static_cast<uint64_t>(offset), buffer,
               size, &got);
  if (reason != KZXPAK_OK) return -EIO;
  return static_cast<int>(got);
}

// Everything that would change the pack: the mount is read-only.
int RefuseWrite(const char*, const char*, size_t, off_t, fuse_file_info*) { return -EROFS; }
int RefuseCreate(const char*, mode_t, fuse_file_info*) { return -EROFS; }
int RefuseTruncate(const char*, off_t, fuse_file_info*) { return -EROFS; }
int RefusePath(const char*) { return -EROFS; }
int RefuseMode(const char*, mode_t) { return -EROFS; }
int RefuseRename(const char*, const char*, unsigned int) { return -EROFS; }

fuse_operations Operations() {
  fuse_operations operations = {};
  operations.getattr = GetAttributes;
  operations.readdir = ReadDirectory;
  operations.open = Open;
  operations.read = Read;
  operations.write = RefuseWrite;
  operations.create = RefuseCreate;
  operations.truncate = RefuseTruncate;
  operations.unlink = RefusePath;
  operations.rmdir = RefusePath;
  operations.mkdir = RefuseMode;
  operations.rename = RefuseRename;
  return operations;
}

// Lists the pack and names its files as `tessel extract` names them. An
// entry that extract would refuse for its name is not shown, with a warning
// that says which rule the name breaks.
bool NameFiles(const std::string& path, MountedPack* mounted) {
  std::vector<PackEntry> entries;
  std::vector<uint32_t> sizes;
  const uint32_t count = pak_entry_count(mounted->pack);
  for (uint32_t i = 0; i < count; ++i) {
    pak_entry entry;
    const kzxpak_reason reason = pak_entry_at(mounted->pack, i, &entry);
    if (reason != KZXPAK_OK) {
      ReportError(path + ": entry " + std::to_string(i) + ": " + kzxpak_reason_text(reason));
      return false;
    }
    PackEntry named;
    named.name = entry.name;
    named.position = entry.record_position;
    named.packedSize = entry.size;
    entries.push_back(std::move(named));
  }
  std::vector<const PackEntry*> all;
  for (const PackEntry& entry : entries) all.push_back(&entry);
  for (const ExtractionItem& item : PlanExtraction(all, entries)) {
    const std::string name = item.spareName.empty() ? item.entry->name : item.spareName;
    if (!IsPlainFileName(name.c_str())) {
      ReportWarning(path + ": entry " + Printable(item.entry->name) + " (position " +
                    std::to_string(item.entry->position) + ") is not shown, since its name is refused: " + NameRule(name));
      continue;
    }
    mounted->byName.emplace(name, mounted->names.size());
    mounted->names.push_back(name);
    mounted->entryOf.push_back(static_cast<uint32_t>(item.entry - entries.data()));
    mounted->sizeOf.push_back(item.entry->packedSize);
  }
  return true;
}

// Opens and lists the pack; false after an error line.
bool OpenPack(const std::string& path, MountedPack* mounted) {
  // Without waiting: opening a FIFO for reading would wait for a writer.
  mounted->descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (mounted->descriptor < 0) {
    ReportError(path + ": cannot be opened: " + std::strerror(errno));
    return false;
  }
  if (fstat(mounted->descriptor, &mounted->opened) != 0 || !S_ISREG(mounted->opened.st_mode)) {
    ReportError(path + ": is no regular file");
    return false;
  }
  pak_source source = {};
  source.read = ReadPack;
  source.read_context = &mounted->descriptor;
  source.size = static_cast<uint64_t>(mounted->opened.st_size);
  const kzxpak_reason reason = pak_open(&source, &mounted->pack);
  if (reason != KZXPAK_OK) {
    ReportError(path + ": " + kzxpak_reason_text(reason));
    return false;
  }
  return NameFiles(path, mounted);
}

void ClosePack(MountedPack* mounted) {
  pak_close(mounted->pack);
  if (mounted->descriptor >= 0) close(mounted->descriptor);
}

// The FUSE device, which a container or a machine without the module lacks.
constexpr const char* FuseDevice = "/dev/fuse";

}  // namespace

int RunMount(const MountOptions& options) {
  struct stat directory;
  if (stat(options.directory.c_str(), &directory) != 0 || !S_ISDIR(directory.st_mode)) {
    ReportError(options.directory + ": is no directory to mount on");
    return ExitFailed;
  }
  // The server leaves the current directory for the root before it serves,
  // and unmounts by the path it mounted: a relative one would then name
  // another folder, and the mount would be left behind at the end.
  char* absolute = realpath(options.directory.c_str(), nullptr);
  if (absolute == nullptr) {
    ReportError(options.directory + ": " + std::strerror(errno));
    return ExitFailed;
  }
  const std::string mountPoint = absolute;
  std::free(absolute);
  if (access(FuseDevice, R_OK | W_OK) != 0) {
    ReportError(std::string("cannot mount: ") + FuseDevice + " " +
                (errno == ENOENT ? "is missing (this system has no FUSE, or it is not loaded)"
                                 : "cannot be opened: " + std::string(std::strerror(errno))));
    return ExitFailed;
  }
  MountedPack mounted;
  if (!OpenPack(options.pack, &mounted)) {
    ClosePack(&mounted);
    return ExitFailed;
  }

  fuse_args arguments = FUSE_ARGS_INIT(0, nullptr);
  // fsname shows the pack in the mount table; commas would split the options.
  std::string fsname = options.pack;
  for (char& c : fsname) {
    if (c == ',' || c == '\\') c = '_';
  }
  const std::string mountOptions = "ro,default_permissions,subtype=tessel,fsname=" + fsname;
  const fuse_operations operations = Operations();
  fuse* session = nullptr;
  int status = ExitFailed;
  if (fuse_opt_add_arg(&arguments, "tessel") == 0 && fuse_opt_add_arg(&arguments, "-o") == 0 &&
      fuse_opt_add_arg(&arguments, mountOptions.c_str()) == 0) {
    session = fuse_new(&arguments, &operations, sizeof operations, &mounted);
  }
  if (session == nullptr) {
    ReportError(options.directory + ": cannot mount: FUSE refused its options");
  } else if (fuse_mount(session, mountPoint.c_str()) != 0) {
    ReportError(options.directory + ": cannot mount (FUSE said why above)");
  } else {
    // In the background unless asked: the command returns once the folder
    // is mounted, and the server ends when it is unmounted.
    if (fuse_daemonize(options.foreground ? 1 : 0) == 0 &&
        fuse_set_signal_handlers(fuse_get_session(session)) == 0) {
      // Ctrl-C, SIGTERM and SIGHUP end the loop, and fusermount3 -u ends
      // it too; either way the folder is unmounted below. It answers the
      // signal's number after a signal, which is a clean end.
      // Several threads: the kernel asks for the pages ahead of a reader
      // while the last ones are still being copied, and reads of the pack
      // may run at once (the library allows it; nothing here changes after
      // mounting). One thread serves a long read at about half the speed.
      status = fuse_loop_mt(session, 0) >= 0 ? ExitOk : ExitFailed;
      fuse_remove_signal_handlers(fuse_get_session(session));
    }
    fuse_unmount(session);
  }
  if (session != nullptr) fuse_destroy(session);
  fuse_opt_free_args(&arguments);
  ClosePack(&mounted);
  return status;
}
