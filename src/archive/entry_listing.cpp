#include "archive/entry_listing.h"

#include <cstring>

#include "frame/host_arguments.h"
#include "frame/last_error.h"

namespace {

constexpr size_t kRecordSize = sizeof(ArchiveEntryInfo);

// The directory part and the name of a record, as one string. Fields that a
// lister left without a zero byte are taken whole, never read past.
void JoinedName(const ArchiveEntryInfo& record, char* joined) {
  const size_t pathLength = strnlen(record.path, sizeof record.path);
  const size_t nameLength = strnlen(record.fileName, sizeof record.fileName);
  std::memcpy(joined, record.path, pathLength);
  std::memcpy(joined + pathLength, record.fileName, nameLength);
  joined[pathLength + nameLength] = '\0';
}

struct ListRun {
  EntryLister lister;
  HLOCAL* entryListOut;
};

ResultCode RunList(const InputView& input, void* context) {
  const ListRun* run = static_cast<const ListRun*>(context);
  EntryList list;
  ResultCode result = list.Open();
  if (result == ResultOk) result = run->lister(input, &list);
  // The list goes to the host only when the file stayed whole while it was read.
  if (result == ResultOk && list.failure() == ResultOk && !ReleaseInput(input)) {
    result = ResultReadError;
  }
  return list.Close(result, run->entryListOut);
}

struct FindRun {
  EntryLister lister;
  ArchiveEntryInfo* entryInfo;
  LPCSTR entryName;
  bool ignoreCase;
};

ResultCode RunFind(const InputView& input, void* context) {
  const FindRun* run = static_cast<const FindRun*>(context);
  EntryFinder finder(run->entryInfo, run->entryName, run->ignoreCase);
  const ResultCode result = run->lister(input, &finder);
  if (!ReleaseInput(input)) {
    // Whatever the walk put into the record came from a file cut short.
    std::memset(run->entryInfo, 0, sizeof *run->entryInfo);
    return ResultReadError;
  }
  if (result != ResultOk) return result;
  return finder.found() ? ResultOk : ResultNoMatch;
}

}  // namespace

EntryList::~EntryList() {
  KeptLastError reason;
  if (records_ != nullptr) LocalUnlock(block_);
  if (block_ != nullptr) LocalFree(block_);
}

ResultCode EntryList::Open() {
  capacity_ = 1;
  count_ = 0;
  block_ = LocalAlloc(EntryListAllocFlags, 2 * kRecordSize);
  if (block_ == nullptr) return ResultNoMemory;
  records_ = static_cast<ArchiveEntryInfo*>(LocalLock(block_));
  if (records_ == nullptr) {
    KeptLastError reason;
    LocalFree(block_);
    block_ = nullptr;
    return ResultMemoryError;
  }
  return ResultOk;
}

bool EntryList::Reserve(int32_t n) {
  if (failure_ != ResultOk) return false;
  if (n < 0 || block_ == nullptr) {
    failure_ = ResultInternalError;
    return false;
  }
  if (n <= capacity_) return true;
  failure_ = Grow(n);
  return failure_ == ResultOk;
}

ArchiveEntryInfo* EntryList::Record() {
  // A list whose growth failed is no longer locked: nothing may be filled.
  if (failure_ != ResultOk || records_ == nullptr) return nullptr;
  return records_ + count_;
}

bool EntryList::Commit() {
  if (failure_ != ResultOk) return false;
  if (records_ == nullptr) {
    failure_ = ResultInternalError;
    return false;
  }
  ++count_;
  // The list is grown before the terminating byte is written, so that even
  // a lister that committed more than it reserved stays inside the block.
  if (count_ >= capacity_) {
    failure_ = Grow(count_ + 1);
    if (failure_ != ResultOk) return false;
  }
  records_[count_].method[0] = '\0';
  return true;
}

ResultCode EntryList::Grow(int32_t n) {
  // Room for n entries and the terminating record, computed wide: a count
  // whose block would not fit the address space is refused, never wrapped.
  const uint64_t bytes = (static_cast<uint64_t>(n) + 1) * kRecordSize;
  if (bytes > SIZE_MAX) return ResultNoMemory;
  if (records_ != nullptr) LocalUnlock(block_);
  records_ = nullptr;
  const HLOCAL grown = LocalReAlloc(block_, static_cast<SIZE_T>(bytes), EntryListAllocFlags);
  if (grown == nullptr) return ResultNoMemory;
  block_ = grown;
  records_ = static_cast<ArchiveEntryInfo*>(LocalLock(grown));
  if (records_ == nullptr) return ResultMemoryError;
  capacity_ = n;
  return ResultOk;
}

ResultCode EntryList::Close(ResultCode walkResult, HLOCAL* blockOut) {
  // The list's own failure ended the walk, so it comes first; a walk that
  // found nothing is bad data, and one that failed keeps its own reason (a
  // list that could not be allocated is no fault of the file).
  ResultCode result = failure_ != ResultOk ? failure_ : walkResult;
  if (result == ResultOk && count_ == 0) result = ResultBadData;
  KeptLastError reason;
  if (records_ != nullptr) LocalUnlock(block_);
  records_ = nullptr;
  if (result != ResultOk && block_ != nullptr) {
    LocalFree(block_);
    block_ = nullptr;
  }
  *blockOut = block_;
  block_ = nullptr;
  return result;
}

bool EntryFinder::Commit() {
  if (wantedName_ == nullptr) return true;
  char joined[sizeof(ArchiveEntryInfo::path) + sizeof(ArchiveEntryInfo::fileName) + 1];
  JoinedName(*target_, joined);
  const int order =
      ignoreCase_ ? lstrcmpiA(wantedName_, joined) : lstrcmpA(wantedName_, joined);
  found_ = order == 0;
  return !found_;
}

ResultCode ListArchiveEntries(LPCSTR source, intptr_t offsetOrSize, uint32_t flag,
                              HLOCAL* entryListOut, EntryLister lister,
                              FileInputReach listerReach) {
  if (IsBadWritePtr(entryListOut, sizeof *entryListOut)) return RefuseHostPointer();
  *entryListOut = nullptr;
  ListRun run{lister, entryListOut};
  return DispatchInput(source, offsetOrSize, flag, MemoryInputSize::Unused, RunList, &run,
                       listerReach);
}

ResultCode FindArchiveEntry(LPCSTR source, intptr_t offsetOrSize, LPCSTR entryName, uint32_t flag,
                            ArchiveEntryInfo* entryInfo, EntryLister lister,
                            FileInputReach listerReach) {
  if (IsBadWritePtr(entryInfo, sizeof *entryInfo)) return RefuseHostPointer();
  std::memset(entryInfo, 0, sizeof *entryInfo);
  // A null name is no name and matches nothing; any other must be readable.
  if (entryName != nullptr && !IsReadableString(entryName)) return RefuseHostPointer();
  FindRun run{lister, entryInfo, entryName, IgnoresCase(flag)};
  return DispatchInput(source, offsetOrSize, flag, MemoryInputSize::Unused, RunFind, &run,
                       listerReach);
}
