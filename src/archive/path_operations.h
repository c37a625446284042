// Paths of the directory output: the destination made to exist, and the
// entry's name joined to it. Strings are in the system's ANSI code page, so a
// byte 0x5C that ends a double-byte character is never taken for a backslash.
// Hosts write folders with either separator, as Windows takes them: a
// backslash and a slash separate alike.
#pragma once

#include <cstdint>

#include "platform/win32_api.h"

// Makes dir and every missing directory above it exist, outermost first,
// whether dir is absolute or relative (to the current directory). One
// trailing separator is ignored. False when dir has more than MAX_PATH
// characters (the last error ERROR_FILENAME_EXCED_RANGE, nothing created) or
// a directory of the chain cannot be created (the last error why).
bool PrepareDirectory(LPCSTR dir);

// Recursive step of PrepareDirectory on a writable path of length bytes; the
// buffer holds the same string again when it returns. A root (empty, a lone
// separator or two, a drive "C:") counts as present.
bool CreateDirectoryChain(char* path, int32_t length);

bool DirectoryExists(LPCSTR path);

// Index of the last backslash, slash or colon that is a character of its own,
// or -1.
int32_t LastSeparatorIndex(LPCSTR s);

// Position of the last character when it is a single byte; otherwise (the
// string is empty, or ends in a double-byte character or a lone lead byte) the
// position of the terminating zero byte.
int32_t LastCharPosition(LPCSTR s);

// Appends a backslash, unless the path ends in a separator, and name. False,
// leaving the buffer as it was, when the path and name together exceed
// capacity - 2.
bool AppendFileName(char* buffer, LPCSTR name, int32_t capacity);

// True when name can only mean a file directly in the destination directory,
// the same file on every system: the library's rule for file names.
bool IsPlainFileName(LPCSTR name);
