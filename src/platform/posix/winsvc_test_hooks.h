// What tests ask of our Linux services beyond the Windows ones: how many
// objects are alive, so that a test can tell that a call gave back all it
// took; and, in builds made with TESSEL_FAULT_INJECTION (never a delivered
// one), a switch that makes the n-th call that can fail do so.
#pragma once

#include <cstddef>

#include "winsvc.h"

extern "C" {

struct WinsvcLiveObjects {
  size_t movableBlocks;  // LocalAlloc
  size_t handles;        // files and mappings
  size_t views;          // MapViewOfFile
};
void WinsvcCountLiveObjects(WinsvcLiveObjects* counts);

#ifdef TESSEL_FAULT_INJECTION
// The calls that are counted, each failing as the system would refuse it,
// with its last error: LocalAlloc and LocalReAlloc (ERROR_NOT_ENOUGH_MEMORY);
// LocalLock (ERROR_DISCARDED); CreateFileMappingA (ERROR_DISK_FULL when it
// would grow the file, else ERROR_NOT_ENOUGH_MEMORY) and MapViewOfFile
// (ERROR_NOT_ENOUGH_MEMORY); UnmapViewOfFile, as if pages of the view had
// vanished (ERROR_READ_FAULT, or ERROR_WRITE_FAULT for a writable view);
// CreateFileA, GetTempFileNameA, CreateDirectoryA, MoveFileA and
// WinsvcMoveFileByHandle (ERROR_ACCESS_DENIED). Only the calling thread's
// calls count.
//
// Starts counting afresh: the n-th counted call from now on (1: the next)
// fails; with n 0 none does.
void WinsvcFailCall(unsigned n);
// Counted calls since WinsvcFailCall, the failed one included.
unsigned WinsvcCountedCalls(void);
// The call that was made to fail since WinsvcFailCall, or null: its name
// ("LocalAlloc"; "CreateFileA for reading", "MapViewOfFile for writing" and
// so on for the calls of files and mappings, by the access asked for), and
// the last error it set.
const char* WinsvcFailedCall(DWORD* error);
// Calls hook(context) on the calling thread just before each counted call of
// that name ("CreateFileMappingA for writing" and so on), as another process
// could act at that moment; a null hook stops it.
void WinsvcBeforeCall(const char* call, void (*hook)(void* context), void* context);
#endif

}  // extern "C"
