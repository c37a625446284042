// Moving and deleting a file through the handle that created it, never by a
// name that someone else could have swapped in meanwhile. Windows does both
// with SetFileInformationByHandle, which takes UTF-16 names; our Linux
// services take ANSI names as everywhere else. The handle needs DELETE access.
#pragma once

#include "platform/win32_api.h"

#ifdef _WIN32
#include <cstddef>
#include <cwchar>
#endif

// Gives the handle's file the name newPath (in the same directory), replacing
// a file of that name. False with the last error set.
inline bool MoveFileByHandle(HANDLE file, LPCSTR newPath) {
#ifdef _WIN32
  WCHAR wide[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, newPath, -1, wide, MAX_PATH) == 0) {
    return false;
  }
  WCHAR full[MAX_PATH];
  const DWORD fullLength = GetFullPathNameW(wide, MAX_PATH, full, nullptr);
  if (fullLength == 0) return false;
  if (fullLength >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  // The kernel takes the name in its own form: "\??\C:\dir\name", or
  // "\??\UNC\server\share\name" for "\\server\share\name".
  const wchar_t* rest = full;
  const wchar_t* prefix = L"\\??\\";
  if (std::wcsncmp(full, L"\\\\?\\", 4) == 0) {
    rest = full + 4;
  } else if (std::wcsncmp(full, L"\\\\", 2) == 0) {
    rest = full + 2;
    prefix = L"\\??\\UNC\\";
  }
  union {
    FILE_RENAME_INFO info;
    BYTE bytes[sizeof(FILE_RENAME_INFO) + (MAX_PATH + 8) * sizeof(WCHAR)];
  } rename = {};
  WCHAR* name = rename.info.FileName;
  const size_t prefixLength = std::wcslen(prefix);
  const size_t restLength = std::wcslen(rest);
  std::wmemcpy(name, prefix, prefixLength);
  std::wmemcpy(name + prefixLength, rest, restLength + 1);
  rename.info.ReplaceIfExists = TRUE;
  rename.info.RootDirectory = nullptr;
  rename.info.FileNameLength = static_cast<DWORD>((prefixLength + restLength) * sizeof(WCHAR));
  return SetFileInformationByHandle(file, FileRenameInfo, &rename.info, sizeof rename) != 0;
#else
  return WinsvcMoveFileByHandle(file, newPath) != 0;
#endif
}

// Deletes the handle's file (on Windows once the handle is closed). False
// with the last error set.
inline bool DeleteFileByHandle(HANDLE file) {
#ifdef _WIN32
  FILE_DISPOSITION_INFO disposition = {TRUE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
#else
  return WinsvcDeleteFileByHandle(file) != 0;
#endif
}
