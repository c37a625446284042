// tessel mount: a pack as a read-only folder, through FUSE.
//
// The catalogue is read once, when the pack is mounted, and the format
// library places every entry then: where its bytes start in the pack and how
// many there are. A read is answered with exactly that range of the pack, so
// no entry is ever held in memory whole. The entries' files are named
// exactly as `tessel extract` names them.
//
// Files are read through the kernel's page cache, which keeps what was read
// between opens: a file read again, or by another reader, costs no round
// trip to this server, and files can be mapped shared as well as private.
// A read that does reach the server is answered with the bytes copied once,
// by the kernel, from the pack's own pages; where tessel runs as root, the
// kernel reads ahead up to 1 MiB a request (WidenReadahead).
//
// The pack stays open by its descriptor for as long as it is mounted. A pack
// that is changed in place or cut short meanwhile answers EIO on every open
// and read from then on: its size and modification time are checked against
// those it was mounted with, and a read that finds fewer bytes than the
// catalogue promised fails too. So that nothing stale is read from the
// cache either, the server watches the pack and, at its first change, drops
// every page that the kernel keeps of its files.
#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include <fuse_lowlevel.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <new>
#include <thread>
#include <unordered_map>

#include "commands.h"
#include "entry_naming.h"
#include "kzxpak.h"
#include "plugin_host.h"

namespace {

// One file of the folder: an entry as the library placed it.
struct ShownFile {
  std::string name;
  uint32_t entry;       // the library's index
  uint32_t size;        // bytes
  uint64_t dataOffset;  // of its first byte in the pack
};

// What a mount serves: the open pack, and each shown file's entry.
struct MountedPack {
  int descriptor = -1;
  struct stat opened = {};  // the pack as it was when mounted
  pak* pack = nullptr;
  // The pack's bytes as the kernel's copy reads them for a reply. Never
  // read here: a pack cut short would raise SIGBUS in this process, where
  // the kernel's copy instead fails that one reply, which the reader gets
  // as EIO. Null where the pack cannot be mapped; reads then copy through
  // the library.
  const uint8_t* pages = nullptr;
  size_t pagesLength = 0;
  std::vector<ShownFile> files;                    // in catalogue order
  std::unordered_map<std::string, size_t> byName;  // index into files
  // Set for good at the first change seen, whatever the pack looks like after.
  std::atomic<bool> changed{false};
  std::string mountPoint;  // absolute
  mutable std::once_flag readaheadWidened;
};

// Inode numbers: the folder is FUSE's root, file i is i + FirstFile.
constexpr fuse_ino_t FirstFile = FUSE_ROOT_ID + 1;
// Nothing shown changes while mounted, so the kernel may keep names and
// attributes as long as it likes.
constexpr double KeepSeconds = 86400;
// The most a FUSE request carries, and so the readahead asked for. The
// files show the kernel's default block size: shown as this, it made reads
// of kept pages a fifth slower, whatever the reader's buffer.
constexpr size_t ReadBlock = 1 << 20;

const MountedPack& Mounted(fuse_req_t request) {
  return *static_cast<const MountedPack*>(fuse_req_userdata(request));
}

const ShownFile* FileOf(const MountedPack& mounted, fuse_ino_t inode) {
  if (inode < FirstFile || inode - FirstFile >= mounted.files.size()) return nullptr;
  return &mounted.files[inode - FirstFile];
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
  if (mounted.changed) return false;
  struct stat now;
  if (fstat(mounted.descriptor, &now) != 0) return false;
  return now.st_size == mounted.opened.st_size &&
         now.st_mtim.tv_sec == mounted.opened.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == mounted.opened.st_mtim.tv_nsec;
}

struct stat AttributesOf(const MountedPack& mounted, fuse_ino_t inode) {
  struct stat attributes = {};
  attributes.st_ino = inode;
  attributes.st_uid = mounted.opened.st_uid;
  attributes.st_gid = mounted.opened.st_gid;
  attributes.st_atim = mounted.opened.st_atim;
  attributes.st_mtim = mounted.opened.st_mtim;
  attributes.st_ctim = mounted.opened.st_ctim;
  const ShownFile* file = FileOf(mounted, inode);
  if (file == nullptr) {
    attributes.st_mode = S_IFDIR | 0555;
    attributes.st_nlink = 2;
  } else {
    attributes.st_mode = S_IFREG | 0444;
    attributes.st_nlink = 1;
    attributes.st_size = file->size;
    attributes.st_blocks = (attributes.st_size + 511) / 512;
  }
  return attributes;
}

void LookUp(fuse_req_t request, fuse_ino_t parent, const char* name) {
  const MountedPack& mounted = Mounted(request);
  const auto found = mounted.byName.find(name);
  if (parent != FUSE_ROOT_ID || found == mounted.byName.end()) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  fuse_entry_param entry = {};
  entry.ino = FirstFile + found->second;
  entry.attr = AttributesOf(mounted, entry.ino);
  entry.attr_timeout = KeepSeconds;
  entry.entry_timeout = KeepSeconds;
  fuse_reply_entry(request, &entry);
}

void GetAttributes(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
  const MountedPack& mounted = Mounted(request);
  if (inode != FUSE_ROOT_ID && FileOf(mounted, inode) == nullptr) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  const struct stat attributes = AttributesOf(mounted, inode);
  fuse_reply_attr(request, &attributes, KeepSeconds);
}

// The folder's entries from position `from` on, as many as fit in `size`
// bytes: ".", "..", then the files. Each entry carries the position of the
// next, where a later call goes on.
void ReadDirectory(fuse_req_t request, fuse_ino_t inode, size_t size, off_t from,
                   fuse_file_info*) {
  const MountedPack& mounted = Mounted(request);
  if (inode != FUSE_ROOT_ID) {
    fuse_reply_err(request, ENOTDIR);
    return;
  }
  std::vector<char> listing(size);
  size_t used = 0;
  const size_t count = mounted.files.size() + 2;
  for (size_t position = static_cast<size_t>(std::max<off_t>(from, 0)); position < count;
       ++position) {
    struct stat attributes = {};
    const char* name = position == 0 ? "." : position == 1 ? ".." : nullptr;
    if (name == nullptr) {
      name = mounted.files[position - 2].name.c_str();
      attributes.st_ino = FirstFile + position - 2;
      attributes.st_mode = S_IFREG;
    } else {
      attributes.st_ino = FUSE_ROOT_ID;
      attributes.st_mode = S_IFDIR;
    }
    const size_t needed = fuse_add_direntry(request, listing.data() + used, size - used, name,
                                            &attributes, static_cast<off_t>(position + 1));
    if (needed > size - used) break;
    used += needed;
  }
  fuse_reply_buf(request, listing.data(), used);
}

// A path as /proc/self/mountinfo writes it: space, tab, line break and
// backslash as a backslash and three octal digits.
std::string MountInfoPath(const std::string& field) {
  const auto digit = [&](size_t at) {
    return at < field.size() && field[at] >= '0' && field[at] <= '7' ? field[at] - '0' : -1;
  };
  std::string path;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && digit(i + 1) >= 0 && digit(i + 2) >= 0 && digit(i + 3) >= 0) {
      path += static_cast<char>(digit(i + 1) * 64 + digit(i + 2) * 8 + digit(i + 3));
      i += 3;
    } else {
      path += field[i];
    }
  }
  return path;
}

// Readahead of up to ReadBlock for this mount, the most a FUSE request
// carries: with the kernel's default of 128 KiB a reader such as cat waits
// for a round trip through this server every 128 KiB. It is set in the
// mount's entry in sysfs, found through the mount table (a stat of the
// folder would wait for this very server), and only root may write it;
// elsewhere the default stays. Set at the first open: the kernel lowers it
// to its own default when the mount starts, and each open file takes the
// setting as it is then.
void WidenReadahead(const std::string& mountPoint) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line, device;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, majorMinor, root, point;
    if (fields >> id >> parent >> majorMinor >> root >> point &&
        MountInfoPath(point) == mountPoint) {
      device = majorMinor;  // the last of that folder: the one on top
    }
  }
  if (device.empty()) return;
  std::ofstream setting("/sys/class/bdi/" + device + "/read_ahead_kb");
  setting << ReadBlock / 1024 << "\n";
}

void Open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
  const MountedPack& mounted = Mounted(request);
  if (FileOf(mounted, inode) == nullptr) {
    fuse_reply_err(request, inode == FUSE_ROOT_ID ? EISDIR : ENOENT);
  } else if ((file->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(request, EROFS);
  } else if (!Unchanged(mounted)) {
    fuse_reply_err(request, EIO);
  } else {
    std::call_once(mounted.readaheadWidened, WidenReadahead, mounted.mountPoint);
    file->fh = inode - FirstFile;
    // What the kernel kept from earlier opens is still the pack's: a change
    // drops it (PackWatch).
    file->keep_cache = 1;
    fuse_reply_open(request, file);
  }
}

void Read(fuse_req_t request, fuse_ino_t, size_t size, off_t offset, fuse_file_info* file) {
  const MountedPack& mounted = Mounted(request);
  const ShownFile& shown = mounted.files[file->fh];
  if (offset < 0) {
    fuse_reply_err(request, EINVAL);
    return;
  }
  if (!Unchanged(mounted)) {
    fuse_reply_err(request, EIO);
    return;
  }
  if (static_cast<uint64_t>(offset) >= shown.size) {
    fuse_reply_buf(request, nullptr, 0);
    return;
  }
  const size_t length =
      static_cast<size_t>(std::min<uint64_t>(size, shown.size - static_cast<uint64_t>(offset)));
  const uint64_t start = shown.dataOffset + static_cast<uint64_t>(offset);
  if (mounted.pages != nullptr) {
    // The catalogue may promise bytes past the pack's end.
    if (start > mounted.pagesLength || length > mounted.pagesLength - start) {
      fuse_reply_err(request, EIO);
    } else {
      fuse_reply_buf(request, reinterpret_cast<const char*>(mounted.pages + start), length);
    }
    return;
  }
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[length]);
  size_t got = 0;
  if (buffer == nullptr) {
    fuse_reply_err(request, ENOMEM);
  } else if (pak_read(mounted.pack, shown.entry, static_cast<uint64_t>(offset), buffer.get(),
                      length, &got) != KZXPAK_OK) {
    fuse_reply_err(request, EIO);
  } else {
    fuse_reply_buf(request, buffer.get(), got);
  }
}

// Watches the pack while it is mounted and, at its first change (a write,
// a cut, a change of its times), marks it changed and drops the pages that
// the kernel keeps of every file, so that readers get EIO rather than bytes
// the pack no longer holds. Without inotify (none left for this user) the
// checks at every open and read still hold, and only pages already kept may
// be read stale.
class PackWatch {
 public:
  PackWatch() = default;
  ~PackWatch() { Stop(); }
  PackWatch(const PackWatch&) = delete;
  PackWatch& operator=(const PackWatch&) = delete;

  void Start(fuse_session* session, MountedPack* mounted) {
    notify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (notify_ < 0) return;
    // The open descriptor's own file, whatever is renamed over its path.
    const std::string name = "/proc/self/fd/" + std::to_string(mounted->descriptor);
    if (inotify_add_watch(notify_, name.c_str(), IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE) < 0 ||
        pipe2(stop_, O_CLOEXEC) != 0) {
      Stop();
      return;
    }
    try {
      thread_ = std::thread(&PackWatch::Watch, this, session, mounted);
    } catch (const std::exception&) {
      Stop();
    }
  }

  void Stop() {
    if (stop_[1] >= 0) {
      const char byte = 0;
      while (write(stop_[1], &byte, 1) < 0 && errno == EINTR) {
      }
    }
    if (thread_.joinable()) thread_.join();
    for (int* descriptor : {&notify_, &stop_[0], &stop_[1]}) {
      if (*descriptor >= 0) close(*descriptor);
      *descriptor = -1;
    }
  }

 private:
  void Watch(fuse_session* session, MountedPack* mounted) {
    pollfd watched[2] = {{notify_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    for (;;) {
      if (poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (watched[1].revents != 0) return;
      alignas(inotify_event) char events[4096];
      if (read(notify_, events, sizeof events) <= 0) continue;
      // Metadata alone (a read's access time) changes nothing shown.
      if (Unchanged(*mounted)) continue;
      mounted->changed = true;
      for (size_t i = 0; i < mounted->files.size(); ++i) {
        fuse_lowlevel_notify_inval_inode(session, FirstFile + i, 0, 0);
      }
      return;
    }
  }

  int notify_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// Everything that would change the pack, should a mount be made writable:
// the kernel refuses most of it already, since the mount is read-only.
void RefuseAttributes(fuse_req_t request, fuse_ino_t, struct stat*, int, fuse_file_info*) {
  fuse_reply_err(request, EROFS);
}
void RefuseWrite(fuse_req_t request, fuse_ino_t, const char*, size_t, off_t, fuse_file_info*) {
  fuse_reply_err(request, EROFS);
}
void RefuseCreate(fuse_req_t request, fuse_ino_t, const char*, mode_t, fuse_file_info*) {
  fuse_reply_err(request, EROFS);
}
void RefuseMake(fuse_req_t request, fuse_ino_t, const char*, mode_t) {
  fuse_reply_err(request, EROFS);
}
void RefuseRemove(fuse_req_t request, fuse_ino_t, const char*) { fuse_reply_err(request, EROFS); }
void RefuseRename(fuse_req_t request, fuse_ino_t, const char*, fuse_ino_t, const char*,
                  unsigned int) {
  fuse_reply_err(request, EROFS);
}

fuse_lowlevel_ops Operations() {
  fuse_lowlevel_ops operations = {};
  operations.lookup = LookUp;
  operations.getattr = GetAttributes;
  operations.readdir = ReadDirectory;
  operations.open = Open;
  operations.read = Read;
  operations.setattr = RefuseAttributes;
  operations.write = RefuseWrite;
  operations.create = RefuseCreate;
  operations.mkdir = RefuseMake;
  operations.unlink = RefuseRemove;
  operations.rmdir = RefuseRemove;
  operations.rename = RefuseRename;
  return operations;
}

// Whether entry `index` can be read whole; an entry that extract refuses for
// its data (which lies past the pack's end, or at an offset that is no
// offset) is not shown, with a warning that says why: a file whose every
// read fails would show a size that the pack does not hold.
bool DataReadable(const std::string& path, const MountedPack& mounted, const PackEntry& entry,
                  uint32_t index) {
  size_t got = 0;
  const kzxpak_reason reason = pak_read(mounted.pack, index, 0, nullptr, 0, &got);
  if (reason == KZXPAK_OK) return true;
  ReportWarning(path + ": entry " + Printable(entry.name) + " (position " +
                std::to_string(entry.position) + ") is not shown, since its data is refused: " +
                kzxpak_reason_text(reason) + " (" + kzxpak_reason_name(reason) + ")");
  return false;
}

// Lists the pack and names its files as `tessel extract` names them. An
// entry that extract would refuse for its name or its data is not shown,
// with a warning that says why.
bool NameFiles(const std::string& path, MountedPack* mounted) {
  std::vector<pak_entry> placed(pak_entry_count(mounted->pack));
  std::vector<PackEntry> entries;
  for (uint32_t i = 0; i < placed.size(); ++i) {
    const kzxpak_reason reason = pak_entry_at(mounted->pack, i, &placed[i]);
    if (reason != KZXPAK_OK) {
      ReportError(path + ": entry " + std::to_string(i) + ": " + kzxpak_reason_text(reason));
      return false;
    }
    PackEntry named;
    named.name = placed[i].name;
    named.position = placed[i].record_position;
    named.packedSize = placed[i].size;
    entries.push_back(std::move(named));
  }
  std::vector<const PackEntry*> all;
  for (const PackEntry& entry : entries) all.push_back(&entry);
  for (const ExtractionItem& item : PlanExtraction(all, entries)) {
    const uint32_t index = static_cast<uint32_t>(item.entry - entries.data());
    if (!DataReadable(path, *mounted, *item.entry, index)) continue;
    const std::string name = item.spareName.empty() ? item.entry->name : item.spareName;
    mounted->byName.emplace(name, mounted->files.size());
    mounted->files.push_back({name, index, placed[index].size, placed[index].data_offset});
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
  if (!NameFiles(path, mounted)) return false;
  // Where the pack's address range cannot be had (a 32-bit build and a large
  // pack), reads copy through the library instead.
  const uint64_t size = static_cast<uint64_t>(mounted->opened.st_size);
  if (size > 0 && size <= SIZE_MAX) {
    void* pages = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED,
                       mounted->descriptor, 0);
    if (pages != MAP_FAILED) {
      mounted->pages = static_cast<const uint8_t*>(pages);
      mounted->pagesLength = static_cast<size_t>(size);
    }
  }
  return true;
}

void ClosePack(MountedPack* mounted) {
  if (mounted->pages != nullptr) {
    munmap(const_cast<uint8_t*>(mounted->pages), mounted->pagesLength);
  }
  pak_close(mounted->pack);
  if (mounted->descriptor >= 0) close(mounted->descriptor);
}

// The FUSE device, which a container or a machine without the module lacks.
constexpr const char* FuseDevice = "/dev/fuse";

}  // namespace

int RunMount(const MountOptions& options) {
  struct stat directory;
  const bool found = stat(options.directory.c_str(), &directory) == 0;
  if (!found && errno == ENOTCONN) {
    ReportError(options.directory + ": a mount whose server has ended is still there (" +
                std::strerror(ENOTCONN) + "); unmount it with: fusermount3 -u " +
                options.directory);
    return ExitFailed;
  }
  if (!found || !S_ISDIR(directory.st_mode)) {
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
  mounted.mountPoint = mountPoint;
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
  // auto_unmount: should the server die, however it dies, FUSE's helper
  // unmounts the folder rather than leave a dead mount there.
  const std::string mountOptions =
      "ro,default_permissions,auto_unmount,subtype=tessel,fsname=" + fsname;
  const fuse_lowlevel_ops operations = Operations();
  fuse_session* session = nullptr;
  int status = ExitFailed;
  if (fuse_opt_add_arg(&arguments, "tessel") == 0 && fuse_opt_add_arg(&arguments, "-o") == 0 &&
      fuse_opt_add_arg(&arguments, mountOptions.c_str()) == 0) {
    session = fuse_session_new(&arguments, &operations, sizeof operations, &mounted);
  }
  fuse_loop_config* loop = fuse_loop_cfg_create();
  if (session == nullptr || loop == nullptr) {
    ReportError(options.directory + ": cannot mount: FUSE refused its options");
  } else if (fuse_session_mount(session, mountPoint.c_str()) != 0) {
    ReportError(options.directory + ": cannot mount (FUSE said why above)");
  } else {
    // In the background unless asked: the command returns once the folder
    // is mounted, and the server ends when it is unmounted.
    if (fuse_daemonize(options.foreground ? 1 : 0) == 0 &&
        fuse_set_signal_handlers(session) == 0) {
      // Ctrl-C, SIGTERM and SIGHUP end the loop, and fusermount3 -u ends
      // it too; either way the folder is unmounted below. It answers the
      // signal's number after a signal, which is a clean end.
      // Several threads, so that one reader does not wait for another's
      // reads (the library allows it; nothing here changes after mounting).
      // The watch's thread starts here, after the server left the terminal:
      // a thread does not survive that fork.
      PackWatch watch;
      watch.Start(session, &mounted);
      status = fuse_session_loop_mt(session, loop) >= 0 ? ExitOk : ExitFailed;
      watch.Stop();
      fuse_remove_signal_handlers(session);
    }
    fuse_session_unmount(session);
  }
  if (loop != nullptr) fuse_loop_cfg_destroy(loop);
  if (session != nullptr) fuse_session_destroy(session);
  fuse_opt_free_args(&arguments);
  ClosePack(&mounted);
  return status;
}
