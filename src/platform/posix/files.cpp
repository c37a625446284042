// File handles and mappings.
//
// A handle is a small multiple of four, as on Windows, where hosts tell a file
// handle from an address by its upper bits being zero. It indexes the handle
// table, whose slots keep the kernel objects alive; a call looks its handle up
// under the table's lock and holds a reference for the rest of the call, so a
// handle closed by another thread in the meantime is either still whole or
// already unknown, never half gone.
//
// Windows sharing is enforced among this process's handles: every open file
// is listed under its (device, inode) with its access and share mode, and an
// open that conflicts with one of them fails with ERROR_SHARING_VIOLATION.
// Views of mappings are listed by address, because unmapping needs the
// length, and by file, because Windows refuses to delete or cut short a file
// that is mapped (which here also keeps our own views from faulting). Other
// processes are not bound by that: every view is also watched for pages that
// vanish (watched_views.cpp).
//
// A file that a writable mapping extends gets its blocks reserved at once,
// as on Windows, so that a full disk or a file-size limit fails
// CreateFileMappingA and never a later store through the view.
#define _FILE_OFFSET_BITS 64

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "winsvc_internal.h"

namespace {

// What CreateFileA takes: the access rights, share modes and attributes that
// the tree's callers pass, and nothing more. Any other mode, disposition or
// flag is refused with ERROR_INVALID_PARAMETER rather than half served.
constexpr DWORD kAccessRights = GENERIC_READ | GENERIC_WRITE | DELETE;
constexpr DWORD kShareModes = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr uint64_t kViewGranularity = 65536;
constexpr uintptr_t kHandleStep = 4;
// Every handle stays below 0x10000.
constexpr size_t kMaxHandles = 0xFFFF / kHandleStep - 1;

enum class ObjectKind { kFile, kMapping };

struct KernelObject {
  explicit KernelObject(ObjectKind k) : kind(k) {}
  virtual ~KernelObject() {
    if (fd >= 0) close(fd);
  }
  ObjectKind kind;
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
};

struct FileObject : KernelObject {
  FileObject() : KernelObject(ObjectKind::kFile) {}
  bool canRead = false;
  bool canWrite = false;
  bool canDelete = false;
  DWORD shareMode = 0;
  // The POSIX name the file was opened with, or last moved to: Linux acts on
  // names, and the handle's services check that it still names this file.
  std::string path;
  bool HasAccess() const { return canRead || canWrite || canDelete; }
};

struct MappingObject : KernelObject {
  MappingObject() : KernelObject(ObjectKind::kMapping) {}
  uint64_t size = 0;
  bool writable = false;
};

struct View {
  size_t length;
  dev_t device;
  ino_t inode;
  bool writable;
};

using FileKey = std::pair<dev_t, ino_t>;

std::mutex tableMutex;
std::vector<std::shared_ptr<KernelObject>> handleSlots;
std::vector<size_t> freeSlots;
std::multimap<FileKey, const FileObject*> openFiles;
std::map<uintptr_t, View> views;

// The slot a handle names, or null. Called with tableMutex held.
std::shared_ptr<KernelObject>* SlotOf(HANDLE handle) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  if (value == 0 || value % kHandleStep != 0) return nullptr;
  const size_t index = value / kHandleStep - 1;
  if (index >= handleSlots.size() || !handleSlots[index]) return nullptr;
  return &handleSlots[index];
}

template <class T>
std::shared_ptr<T> FindObject(HANDLE handle, ObjectKind kind) {
  std::lock_guard<std::mutex> hold(tableMutex);
  std::shared_ptr<KernelObject>* slot = SlotOf(handle);
  if (slot == nullptr || (*slot)->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(*slot);
}

// The file behind a handle for a synchronous read, or null with the error set.
std::shared_ptr<FileObject> FindFileForReading(HANDLE handle, void* overlapped) {
  auto file = FindObject<FileObject>(handle, ObjectKind::kFile);
  if (!file) return nullptr;
  if (overlapped != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!file->canRead) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return file;
}

// Called with tableMutex held. A handle without data access neither restricts
// others nor is restricted, as on Windows.
bool ConflictsWithOpenHandles(const FileObject& wanted) {
  if (!wanted.HasAccess()) return false;
  auto range = openFiles.equal_range(FileKey(wanted.device, wanted.inode));
  for (auto it = range.first; it != range.second; ++it) {
    const FileObject& open = *it->second;
    if (!open.HasAccess()) continue;
    if ((wanted.canRead && !(open.shareMode & FILE_SHARE_READ)) ||
        (wanted.canWrite && !(open.shareMode & FILE_SHARE_WRITE)) ||
        (wanted.canDelete && !(open.shareMode & FILE_SHARE_DELETE)) ||
        (open.canRead && !(wanted.shareMode & FILE_SHARE_READ)) ||
        (open.canWrite && !(wanted.shareMode & FILE_SHARE_WRITE)) ||
        (open.canDelete && !(wanted.shareMode & FILE_SHARE_DELETE))) {
      return true;
    }
  }
  return false;
}

// Called with tableMutex held.
bool HasMappedViewLocked(dev_t device, ino_t inode) {
  for (const auto& view : views) {
    if (view.second.device == device && view.second.inode == inode) return true;
  }
  return false;
}

// Gives the object a handle; null with the error set when none is left.
// Called with tableMutex held.
HANDLE Register(std::shared_ptr<KernelObject> object) {
  size_t index;
  if (!freeSlots.empty()) {
    index = freeSlots.back();
    freeSlots.pop_back();
  } else if (handleSlots.size() < kMaxHandles) {
    try {
      freeSlots.reserve(handleSlots.size() + 1);
      handleSlots.emplace_back();
    } catch (const std::bad_alloc&) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    index = handleSlots.size() - 1;
  } else {
    SetLastError(WINSVC_ERROR_TOO_MANY_OPEN_FILES);
    return nullptr;
  }
  handleSlots[index] = std::move(object);
  return reinterpret_cast<HANDLE>((index + 1) * kHandleStep);
}

// Empties the handle's slot and gives its object back. Called with
// tableMutex held, with a handle that SlotOf found.
std::shared_ptr<KernelObject> Unregister(HANDLE handle) {
  const size_t index = reinterpret_cast<uintptr_t>(handle) / kHandleStep - 1;
  std::shared_ptr<KernelObject> object = std::move(handleSlots[index]);
  handleSlots[index].reset();
  freeSlots.push_back(index);  // capacity reserved when the slot was made
  return object;
}

// The last error of a failed open. A link that an open must not follow, and
// a FIFO or device that cannot be opened without waiting, are refused as
// access to them would be.
void SetOpenError(int error, const std::string& path, int flags) {
  if ((error == ELOOP && (flags & O_NOFOLLOW) != 0) || error == ENXIO) {
    SetLastError(ERROR_ACCESS_DENIED);
  } else {
    winsvc::SetLastErrorFromErrno(error, path);
  }
}

// Opens the POSIX path for CreateFileA's disposition: CREATE_NEW makes the
// file exclusively, OPEN_EXISTING opens what is there. -1 with the last error
// set on failure.
int OpenForDisposition(const std::string& path, int flags, DWORD disposition) {
  flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (disposition == CREATE_NEW) {
    int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
      if (errno == EEXIST) {
        SetLastError(ERROR_FILE_EXISTS);
      } else {
        SetOpenError(errno, path, flags);
      }
    }
    return fd;
  }
  int fd = open(path.c_str(), flags);
  if (fd < 0) SetOpenError(errno, path, flags);
  return fd;
}

// Whether the name stands for the file itself (not a link to it, nor
// anything put in its place).
bool NamesFile(const std::string& name, dev_t device, ino_t inode) {
  struct stat info;
  return lstat(name.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

// The file behind a handle for a change by handle, or null with the error
// set: the handle needs delete access, and its name must still be its file's.
std::shared_ptr<FileObject> FindFileToChangeByName(HANDLE handle) {
  auto file = FindObject<FileObject>(handle, ObjectKind::kFile);
  if (!file) return nullptr;
  if (!file->canDelete || !NamesFile(file->path, file->device, file->inode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return file;
}

}  // namespace

namespace winsvc {

bool IsReadOnlyFile(const struct stat& info) {
  return S_ISREG(info.st_mode) && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool IsOpenWithoutDeleteSharing(dev_t device, ino_t inode) {
  std::lock_guard<std::mutex> hold(tableMutex);
  auto range = openFiles.equal_range(FileKey(device, inode));
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second->HasAccess() && !(it->second->shareMode & FILE_SHARE_DELETE)) return true;
  }
  return false;
}

bool HasMappedView(dev_t device, ino_t inode) {
  std::lock_guard<std::mutex> hold(tableMutex);
  return HasMappedViewLocked(device, inode);
}

void CountHandlesAndViews(size_t* handles, size_t* viewCount) {
  std::lock_guard<std::mutex> hold(tableMutex);
  *handles = handleSlots.size() - freeSlots.size();
  *viewCount = views.size();
}

}  // namespace winsvc

extern "C" {

HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD shareMode, void* security,
                          DWORD disposition, DWORD attributes, HANDLE templateFile) {
  if (path == nullptr || (access & ~kAccessRights) != 0 || (shareMode & ~kShareModes) != 0 ||
      (disposition != CREATE_NEW && disposition != OPEN_EXISTING) ||
      (attributes != 0 && attributes != FILE_ATTRIBUTE_NORMAL) || security != nullptr ||
      templateFile != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (winsvc::InjectedFailure((access & GENERIC_WRITE) != 0 ? "CreateFileA for writing"
                                                            : "CreateFileA for reading",
                              ERROR_ACCESS_DENIED)) {
    return INVALID_HANDLE_VALUE;
  }
  auto file = std::shared_ptr<FileObject>(new (std::nothrow) FileObject);
  if (!file) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  file->canRead = (access & GENERIC_READ) != 0;
  file->canWrite = (access & GENERIC_WRITE) != 0;
  file->canDelete = (access & DELETE) != 0;
  file->shareMode = shareMode;
  const std::string posixPath = winsvc::ToPosixPath(path);
  if (posixPath.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }

  int flags = O_RDONLY;
  if (file->canWrite) flags = file->canRead ? O_RDWR : O_WRONLY;
  // An open that may create, change or delete a file acts on the name
  // itself: a link there is refused, never followed to a file elsewhere.
  const bool mayChange = file->canWrite || file->canDelete || disposition != OPEN_EXISTING;
  if (mayChange) flags |= O_NOFOLLOW;
  const bool existed = disposition == OPEN_EXISTING;
  const int fd = OpenForDisposition(posixPath, flags, disposition);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  file->fd = fd;  // closed with the object from here on
  auto failAfterOpen = [&](DWORD error) {
    if (!existed) unlink(posixPath.c_str());
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  };
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  struct stat info;
  if (fstat(fd, &info) != 0) return failAfterOpen(winsvc::ErrorFromErrno(errno));
  if (S_ISDIR(info.st_mode)) return failAfterOpen(ERROR_ACCESS_DENIED);
  // Nor is anything written into a FIFO or a device that has a name here
  // (O_NONBLOCK kept the open itself from waiting on one).
  if (mayChange && !S_ISREG(info.st_mode)) return failAfterOpen(ERROR_ACCESS_DENIED);
  // Windows honours the read-only attribute whoever asks, root included.
  if (existed && winsvc::IsReadOnlyFile(info) && file->canWrite) {
    return failAfterOpen(ERROR_ACCESS_DENIED);
  }
  file->device = info.st_dev;
  file->inode = info.st_ino;
  try {
    file->path = posixPath;
  } catch (const std::bad_alloc&) {
    return failAfterOpen(ERROR_NOT_ENOUGH_MEMORY);
  }

  HANDLE handle;
  {
    std::lock_guard<std::mutex> hold(tableMutex);
    if (ConflictsWithOpenHandles(*file)) return failAfterOpen(ERROR_SHARING_VIOLATION);
    handle = Register(file);
    if (handle == nullptr) return failAfterOpen(GetLastError());
    try {
      openFiles.emplace(FileKey(file->device, file->inode), file.get());
    } catch (const std::bad_alloc&) {
      Unregister(handle);
      return failAfterOpen(ERROR_NOT_ENOUGH_MEMORY);
    }
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL WINAPI ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read, void* overlapped) {
  if (read != nullptr) *read = 0;
  auto file = FindFileForReading(handle, overlapped);
  if (!file) return FALSE;
  DWORD total = 0;
  while (total < toRead) {
    const ssize_t got = ::read(file->fd, static_cast<char*>(buffer) + total, toRead - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      SetLastError(winsvc::ErrorFromErrno(errno));
      if (read != nullptr) *read = total;
      return FALSE;
    }
    if (got == 0) break;
    total += static_cast<DWORD>(got);
  }
  if (read != nullptr) *read = total;
  return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
  auto file = FindObject<FileObject>(handle, ObjectKind::kFile);
  if (!file) return INVALID_FILE_SIZE;
  struct stat info;
  if (fstat(file->fd, &info) != 0) {
    SetLastError(winsvc::ErrorFromErrno(errno));
    return INVALID_FILE_SIZE;
  }
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  if (sizeHigh != nullptr) *sizeHigh = static_cast<DWORD>(size >> 32);
  const DWORD low = static_cast<DWORD>(size);
  // A true low part of all ones must not read as a failure.
  if (low == INVALID_FILE_SIZE) SetLastError(ERROR_SUCCESS);
  return low;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> object;
  {
    std::lock_guard<std::mutex> hold(tableMutex);
    if (SlotOf(handle) == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    object = Unregister(handle);
    if (object->kind == ObjectKind::kFile) {
      auto range = openFiles.equal_range(FileKey(object->device, object->inode));
      for (auto it = range.first; it != range.second; ++it) {
        if (it->second == object.get()) {
          openFiles.erase(it);
          break;
        }
      }
    }
  }
  // The descriptor closes here, or when a call still using it finishes.
  return TRUE;
}

HANDLE WINAPI CreateFileMappingA(HANDLE handle, void* /*security*/, DWORD protection,
                                 DWORD sizeHigh, DWORD sizeLow, LPCSTR /*name*/) {
  auto file = FindObject<FileObject>(handle, ObjectKind::kFile);
  if (!file) return nullptr;
  if (protection != PAGE_READONLY && protection != PAGE_READWRITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const bool writable = protection == PAGE_READWRITE;
  if (!file->canRead || (writable && !file->canWrite)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  struct stat info;
  if (fstat(file->fd, &info) != 0) {
    SetLastError(winsvc::ErrorFromErrno(errno));
    return nullptr;
  }
  const uint64_t fileSize = static_cast<uint64_t>(info.st_size);
  uint64_t size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
  if (size == 0) {
    if (fileSize == 0) {
      SetLastError(ERROR_FILE_INVALID);
      return nullptr;
    }
    size = fileSize;
  }
  if (size > static_cast<uint64_t>(PTRDIFF_MAX)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const bool grows = size > fileSize;
  // Only a writable mapping may grow its file.
  if (grows && !writable) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (winsvc::InjectedFailure(
          writable ? "CreateFileMappingA for writing" : "CreateFileMappingA for reading",
          grows ? ERROR_DISK_FULL : ERROR_NOT_ENOUGH_MEMORY)) {
    return nullptr;
  }
  auto mapping = std::shared_ptr<MappingObject>(new (std::nothrow) MappingObject);
  if (!mapping) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Its own descriptor, so that it outlives the file handle as on Windows.
  mapping->fd = fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
  if (mapping->fd < 0) {
    SetLastError(winsvc::ErrorFromErrno(errno));
    return nullptr;
  }
  mapping->device = file->device;
  mapping->inode = file->inode;
  mapping->size = size;
  mapping->writable = writable;
  // Windows leaves the file as it was when the call fails.
  auto restoreSize = [&] { (void)!ftruncate(file->fd, static_cast<off_t>(fileSize)); };
  if (grows) {
    // The blocks are reserved, not merely promised by a longer size: the
    // stores through the view then need no space that might not be there.
    int error;
    do {
      error = posix_fallocate(file->fd, static_cast<off_t>(fileSize),
                              static_cast<off_t>(size - fileSize));
    } while (error == EINTR);
    if (error != 0) {
      restoreSize();
      SetLastError(winsvc::ErrorFromErrno(error));
      return nullptr;
    }
  }
  std::lock_guard<std::mutex> hold(tableMutex);
  HANDLE result = Register(mapping);
  if (result == nullptr && grows) restoreSize();
  if (result != nullptr) SetLastError(ERROR_SUCCESS);
  return result;
}

LPVOID WINAPI MapViewOfFile(HANDLE handle, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                            SIZE_T length) {
  auto mapping = FindObject<MappingObject>(handle, ObjectKind::kMapping);
  if (!mapping) return nullptr;
  const bool write = (access & FILE_MAP_WRITE) != 0;
  if (!write && (access & FILE_MAP_READ) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (write && !mapping->writable) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (winsvc::InjectedFailure(write ? "MapViewOfFile for writing" : "MapViewOfFile for reading",
                              ERROR_NOT_ENOUGH_MEMORY)) {
    return nullptr;
  }
  const uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
  if (offset % kViewGranularity != 0) {
    SetLastError(WINSVC_ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  if (offset >= mapping->size || length > mapping->size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (length == 0) length = static_cast<SIZE_T>(mapping->size - offset);
  // Pages past the end of the file would fault when touched; a file cut
  // short behind the mapping's back is refused instead, as pages of a view
  // that vanish are reported.
  struct stat info;
  if (fstat(mapping->fd, &info) != 0) {
    SetLastError(winsvc::ErrorFromErrno(errno));
    return nullptr;
  }
  if (static_cast<uint64_t>(info.st_size) < offset + length) {
    SetLastError(write ? ERROR_WRITE_FAULT : ERROR_READ_FAULT);
    return nullptr;
  }
  const int protection = write ? (PROT_READ | PROT_WRITE) : PROT_READ;
  void* view = mmap(nullptr, length, protection, MAP_SHARED, mapping->fd, static_cast<off_t>(offset));
  if (view == MAP_FAILED) {
    SetLastError(winsvc::ErrorFromErrno(errno));
    return nullptr;
  }
  try {
    std::lock_guard<std::mutex> hold(tableMutex);
    if (!winsvc::WatchView(view, length, write)) throw std::bad_alloc();
    try {
      views.emplace(reinterpret_cast<uintptr_t>(view),
                    View{length, mapping->device, mapping->inode, write});
    } catch (const std::bad_alloc&) {
      winsvc::UnwatchView(view);
      throw;
    }
  } catch (const std::bad_alloc&) {
    munmap(view, length);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return view;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID address) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  uintptr_t base;
  size_t length;
  bool writable;
  bool lostPages;
  {
    std::lock_guard<std::mutex> hold(tableMutex);
    auto next = views.upper_bound(at);
    if (next == views.begin()) {
      SetLastError(WINSVC_ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    auto view = std::prev(next);
    if (at - view->first >= view->second.length) {
      SetLastError(WINSVC_ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    base = view->first;
    length = view->second.length;
    writable = view->second.writable;
    // Unmapped while still listed, so that no new view can take the address
    // before it leaves the list.
    munmap(reinterpret_cast<void*>(base), length);
    lostPages = winsvc::UnwatchView(reinterpret_cast<void*>(base));
    views.erase(view);
  }
  // The view is gone either way; what matters to the caller is whether it
  // was the file's all along.
  if (lostPages ||
      winsvc::InjectedFailure(writable ? "UnmapViewOfFile for writing" : "UnmapViewOfFile for reading",
                              writable ? ERROR_WRITE_FAULT : ERROR_READ_FAULT)) {
    SetLastError(writable ? ERROR_WRITE_FAULT : ERROR_READ_FAULT);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI WinsvcMoveFileByHandle(HANDLE handle, LPCSTR newName) {
  if (newName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string to = winsvc::ToPosixPath(newName);
  if (to.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (winsvc::InjectedFailure("WinsvcMoveFileByHandle", ERROR_ACCESS_DENIED)) return FALSE;
  auto file = FindFileToChangeByName(handle);
  if (!file) return FALSE;
  // What Windows refuses to replace.
  struct stat existing;
  if (lstat(to.c_str(), &existing) == 0 &&
      !(existing.st_dev == file->device && existing.st_ino == file->inode)) {
    if (S_ISDIR(existing.st_mode) || winsvc::IsReadOnlyFile(existing) ||
        winsvc::HasMappedView(existing.st_dev, existing.st_ino)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (winsvc::IsOpenWithoutDeleteSharing(existing.st_dev, existing.st_ino)) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
  }
  std::string newPath;
  try {
    newPath = to;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (rename(file->path.c_str(), to.c_str()) != 0) {
    winsvc::SetLastErrorFromErrno(errno, to);
    return FALSE;
  }
  // The old name was checked before the rename, not during it: what arrived
  // under the new name must be this file, or the move was not this handle's.
  if (!NamesFile(to, file->device, file->inode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  file->path.swap(newPath);
  return TRUE;
}

BOOL WINAPI WinsvcDeleteFileByHandle(HANDLE handle) {
  auto file = FindFileToChangeByName(handle);
  if (!file) return FALSE;
  struct stat info;
  if (fstat(file->fd, &info) != 0) {
    SetLastError(winsvc::ErrorFromErrno(errno));
    return FALSE;
  }
  if (winsvc::IsReadOnlyFile(info) || winsvc::HasMappedView(file->device, file->inode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (unlink(file->path.c_str()) != 0) {
    winsvc::SetLastErrorFromErrno(errno, file->path);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
