// The Windows services that the plug-ins and their hosts call, for Linux.
//
// This is our own small implementation of the kernel services the code relies
// on: files and mappings, movable local memory with lock counts, access tests
// that really probe the page tables, the ANSI string functions, a lead-byte test for a selectable code page, temporary names,
// moves that refuse to overwrite, directories and attributes. Paths are taken
// in Windows form (backslash separators, an optional drive prefix) and turned
// into POSIX paths at the system-call boundary.
//
// Only what the code in this tree expects of each service is provided, with the
// same results and failure values as on Windows.
#pragma once

#include <cstddef>
#include <cstdint>

#define WINAPI

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef uintptr_t UINT_PTR;
typedef size_t SIZE_T;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef void* HANDLE;
typedef void* HLOCAL;
typedef void* HMODULE;
typedef void (*FARPROC)();

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define MAX_PATH 260
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INVALID_FILE_ATTRIBUTES ((DWORD)0xFFFFFFFF)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)

#define DELETE 0x00010000u
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u
#define CREATE_NEW 1
#define OPEN_EXISTING 3
#define FILE_ATTRIBUTE_READONLY 0x1u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_NORMAL 0x80u

#define PAGE_READONLY 0x2u
#define PAGE_READWRITE 0x4u
#define FILE_MAP_WRITE 0x2u
#define FILE_MAP_READ 0x4u

#define LMEM_FIXED 0x0u
#define LMEM_MOVEABLE 0x2u
#define LMEM_ZEROINIT 0x40u
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)

#define FORMAT_MESSAGE_IGNORE_INSERTS 0x200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x1000u

#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_WRITE_FAULT 29
#define ERROR_READ_FAULT 30
#define ERROR_SHARING_VIOLATION 32
#define ERROR_FILE_EXISTS 80
#define ERROR_INVALID_PARAMETER 87
#define ERROR_DISK_FULL 112
#define ERROR_INVALID_NAME 123
#define ERROR_ALREADY_EXISTS 183
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_FILE_TOO_LARGE 223
#define ERROR_NOACCESS 998
#define ERROR_FILE_INVALID 1006
#define ERROR_NOT_LOCKED 158
#define ERROR_DISCARDED 157

extern "C" {

DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD error);

// Files. Handles are opaque; a handle opened without a share flag keeps other
// openers of the same file out, within this process, as Windows does.
HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD shareMode, void* security,
                          DWORD disposition, DWORD attributes, HANDLE templateFile);
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, void* overlapped);
DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL WINAPI CloseHandle(HANDLE handle);

// Mappings. A mapping of an empty file fails; a writable mapping larger than
// the file extends the file to that size, with its blocks reserved, so that
// no space is missing later (ERROR_DISK_FULL, or ERROR_FILE_TOO_LARGE under a
// file-size limit, and the file keeps its size). UnmapViewOfFile fails with
// ERROR_READ_FAULT (ERROR_WRITE_FAULT for a writable view) when pages of the
// view vanished while it was mapped, because another process cut the file
// short: the view is unmapped all the same, but what was read from it (or
// stored into it) since is not the file's; MapViewOfFile fails with the
// same error for a range that the file, cut short, no longer holds.
HANDLE WINAPI CreateFileMappingA(HANDLE file, void* security, DWORD protection, DWORD sizeHigh,
                                 DWORD sizeLow, LPCSTR name);
LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                            SIZE_T length);
BOOL WINAPI UnmapViewOfFile(LPCVOID view);

// Files and directories by name.
DWORD WINAPI GetFileAttributesA(LPCSTR path);
BOOL WINAPI CreateDirectoryA(LPCSTR path, void* security);
BOOL WINAPI DeleteFileA(LPCSTR path);
BOOL WINAPI MoveFileA(LPCSTR existingName, LPCSTR newName);
UINT WINAPI GetTempFileNameA(LPCSTR directory, LPCSTR prefix, UINT unique, LPSTR tempFileName);

// Movable local memory. Only LMEM_MOVEABLE blocks are supported; a block of
// 0 bytes is handed out but cannot be locked.
HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL WINAPI LocalReAlloc(HLOCAL block, SIZE_T bytes, UINT flags);
LPVOID WINAPI LocalLock(HLOCAL block);
BOOL WINAPI LocalUnlock(HLOCAL block);
HLOCAL WINAPI LocalFree(HLOCAL block);
SIZE_T WINAPI LocalSize(HLOCAL block);

// Access tests: nonzero when any of the bytes cannot be read (written).
BOOL WINAPI IsBadReadPtr(LPCVOID address, UINT_PTR bytes);
BOOL WINAPI IsBadWritePtr(LPVOID address, UINT_PTR bytes);

// ANSI strings. The copy reports an unwritable destination with a null result.
LPSTR WINAPI lstrcpynA(LPSTR destination, LPCSTR source, int maxLength);
int WINAPI lstrcmpA(LPCSTR a, LPCSTR b);
int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b);
BOOL WINAPI IsDBCSLeadByte(BYTE byte);
UINT WINAPI GetACP(void);

// Libraries, as a host loads plug-ins.
HMODULE WINAPI LoadLibraryA(LPCSTR path);
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);
BOOL WINAPI FreeLibrary(HMODULE module);

// The words for an error code that this layer sets, as Linux puts them. Only
// FORMAT_MESSAGE_FROM_SYSTEM with FORMAT_MESSAGE_IGNORE_INSERTS, into the
// caller's buffer; source, language and arguments are not read.
DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                            LPSTR buffer, DWORD size, void* arguments);

// Not Windows services: what Windows does for a handle opened with DELETE
// access through SetFileInformationByHandle, whose names are UTF-16, with
// the names in the ANSI form that every other service here takes. The move
// gives the handle's file the new name, replacing a file of that name as
// Windows does (never a directory, a read-only file, or one that is open
// without delete sharing or mapped); the deletion removes the handle's file.
// Linux names files, not handles: each acts only when the name that the
// handle was opened with (or last moved to) still names the handle's file,
// and the move looks again afterwards, so that a name swapped for something
// else in between is never acted upon (ERROR_ACCESS_DENIED).
BOOL WINAPI WinsvcMoveFileByHandle(HANDLE file, LPCSTR newName);
BOOL WINAPI WinsvcDeleteFileByHandle(HANDLE file);

// Not a Windows service: selects the ANSI code page that the string and path
// functions of this layer use (1252 by default, 932 for double-byte tests).
// Windows takes it from the system locale.
void WinsvcSetAnsiCodePage(UINT codePage);

}  // extern "C"
