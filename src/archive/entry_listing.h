// The listing frame of GetArchiveInfo and GetFileInfo, and the two sinks that
// a format's lister writes its entries into: the list that GetArchiveInfo
// hands over, and the search of GetFileInfo. Nothing here knows a format: the
// lister walks the bytes and fills one ArchiveEntryInfo per entry.
#pragma once

#include <cstdint>

#include "archive/archive_entry_info.h"
#include "frame/host_interface.h"
#include "frame/input_source.h"

// The movable block of an entry list: LMEM_MOVEABLE | LMEM_ZEROINIT.
constexpr UINT EntryListAllocFlags = LMEM_MOVEABLE | LMEM_ZEROINIT;

// Where a lister puts its entries, one record at a time. A sink that wants
// no more records, because it found what it looked for or could not grow,
// says so by answering false; the lister then ends its walk with ResultOk,
// and the sink itself knows why it stopped.
class EntrySink {
 public:
  // Room for n entries at once, before a walk that knows its count.
  virtual bool Reserve(int32_t n) = 0;
  // The record the lister fills next; null when the sink takes no more.
  virtual ArchiveEntryInfo* Record() = 0;
  // Accepts the filled record; false ends the walk.
  virtual bool Commit() = 0;

 protected:
  ~EntrySink() = default;
};

// The list of GetArchiveInfo: a movable block that always has room for the
// committed records + 1, so that the record being filled and the
// terminating record after it both lie in the block. The list owns its block
// until Close hands it over, and frees it otherwise.
class EntryList final : public EntrySink {
 public:
  EntryList() = default;
  EntryList(const EntryList&) = delete;
  EntryList& operator=(const EntryList&) = delete;
  ~EntryList();

  // Allocates and locks the block for one record and the terminator.
  ResultCode Open();
  bool Reserve(int32_t n) override;
  ArchiveEntryInfo* Record() override;
  bool Commit() override;

  int32_t count() const { return count_; }
  // Why the list stopped taking records (the block could not grow, or a
  // lister asked for an impossible size), or ResultOk.
  ResultCode failure() const { return failure_; }

  // Unlocks the block and gives the final result of a walk that answered
  // walkResult: the list's own failure first, then the walk's, and a walk
  // that succeeded but committed nothing is ResultBadData. On ResultOk the
  // block goes to *blockOut, otherwise it is freed and *blockOut is null.
  ResultCode Close(ResultCode walkResult, HLOCAL* blockOut);

 private:
  ResultCode Grow(int32_t n);

  int32_t capacity_ = 0;                 // entry records the block has room for
  int32_t count_ = 0;                    // records committed so far
  HLOCAL block_ = nullptr;               // the EntryInfoList
  ArchiveEntryInfo* records_ = nullptr;  // the block, while it is locked
  ResultCode failure_ = ResultOk;
};

// The search of GetFileInfo: every candidate is written straight into the
// host's record, and the walk ends at the first whose whole name (directory
// part and name) equals the wanted one, without regard to case where asked.
// A null name matches nothing.
class EntryFinder final : public EntrySink {
 public:
  EntryFinder(ArchiveEntryInfo* target, LPCSTR wantedName, bool ignoreCase)
      : target_(target), wantedName_(wantedName), ignoreCase_(ignoreCase) {}

  bool Reserve(int32_t) override { return true; }
  ArchiveEntryInfo* Record() override { return target_; }
  bool Commit() override;

  bool found() const { return found_; }

 private:
  ArchiveEntryInfo* target_;
  LPCSTR wantedName_;
  bool ignoreCase_;
  bool found_ = false;
};

// A format's walk over the input, one Record / Commit per entry, ending early
// when the sink answers false. Its result is the format's: ResultOk for a
// walk that went through or was ended by the sink, or why the input is not
// one to list.
typedef ResultCode (*EntryLister)(const InputView& input, EntrySink* sink);

// GetArchiveInfo: every entry into an EntryInfoList whose handle the host
// receives at entryListOut (0 after any failure, unless it is not writable).
// Both exports answer ResultReadError for a file cut short while it was
// read, GetFileInfo with the record zero.
// Of a file input only what the lister reads (listerReach) is mapped.
ResultCode ListArchiveEntries(LPCSTR source, intptr_t offsetOrSize, uint32_t flag,
                              HLOCAL* entryListOut, EntryLister lister,
                              FileInputReach listerReach = FileInputReach{});

// GetFileInfo: the first entry, in the lister's order, whose name equals
// entryName (without regard to case when the flag asks so), into entryInfo.
// ResultMemoryError for a record that cannot be written (left untouched) or
// a name that cannot be read (the record zero); a null name matches nothing.
ResultCode FindArchiveEntry(LPCSTR source, intptr_t offsetOrSize, LPCSTR entryName, uint32_t flag,
                            ArchiveEntryInfo* entryInfo, EntryLister lister,
                            FileInputReach listerReach = FileInputReach{});
