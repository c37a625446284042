#include "archive/path_operations.h"

#include <cstring>

#include "kzxpak.h"

namespace {

bool IsLeadByte(char c) { return IsDBCSLeadByte(static_cast<BYTE>(c)) != 0; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsRoot(const char* path, int32_t length) {
  if (length == 0) return true;
  if (length <= 2 && IsSeparator(path[0]) && IsSeparator(path[length - 1])) return true;
  const char drive = path[0];
  return length == 2 && path[1] == ':' &&
         ((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z'));
}

// CreateDirectoryA for one level of the chain. A directory that another
// process made since the chain looked is as good as one made here, and a
// path whose last component is empty ("a\\b" on the way to "a\\b\c") names
// one that is there.
bool CreateChainLevel(LPCSTR path) {
  if (CreateDirectoryA(path, nullptr)) return true;
  if (GetLastError() != ERROR_ALREADY_EXISTS || !DirectoryExists(path)) return false;
  SetLastError(ERROR_SUCCESS);
  return true;
}

}  // namespace

bool PrepareDirectory(LPCSTR dir) {
  if (dir == nullptr) return false;
  const size_t length = strnlen(dir, MAX_PATH + 1);
  if (length > MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  char copy[MAX_PATH + 1];
  std::memcpy(copy, dir, length);
  copy[length] = '\0';
  const int32_t last = LastCharPosition(copy);
  if (IsSeparator(copy[last])) copy[last] = '\0';
  return CreateDirectoryChain(copy, static_cast<int32_t>(std::strlen(copy)));
}

bool CreateDirectoryChain(char* path, int32_t length) {
  if (IsRoot(path, length)) return true;
  if (DirectoryExists(path)) return true;
  const int32_t separator = LastSeparatorIndex(path);
  // The first component of a relative path: below the current directory.
  if (separator == -1) return CreateChainLevel(path);
  const char kept = path[separator];
  path[separator] = '\0';
  const bool parentExists = CreateDirectoryChain(path, separator);
  path[separator] = kept;
  if (!parentExists) return false;
  return CreateChainLevel(path);
}

bool DirectoryExists(LPCSTR path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int32_t LastSeparatorIndex(LPCSTR s) {
  const int32_t length = static_cast<int32_t>(std::strlen(s));
  int32_t last = -1;
  for (int32_t i = 0; i < length;) {
    if (IsLeadByte(s[i])) {
      i += 2;
      continue;
    }
    if (s[i] == ':' || IsSeparator(s[i])) last = i;
    ++i;
  }
  return last;
}

int32_t LastCharPosition(LPCSTR s) {
  enum { None, Single, Lead, Second } kind = None;
  int32_t i = 0;
  for (; s[i] != '\0'; ++i) {
    if (kind == Lead) {
      kind = Second;
    } else {
      kind = IsLeadByte(s[i]) ? Lead : Single;
    }
  }
  return kind == Single ? i - 1 : i;
}

bool AppendFileName(char* buffer, LPCSTR name, int32_t capacity) {
  const size_t length = std::strlen(buffer);
  const size_t nameLength = std::strlen(name);
  // A separator is counted even when the path already ends in one.
  if (capacity < 2 || length + nameLength > static_cast<size_t>(capacity) - 2) return false;
  size_t end = length;
  if (!IsSeparator(buffer[LastCharPosition(buffer)])) buffer[end++] = '\\';
  std::memcpy(buffer + end, name, nameLength + 1);
  return true;
}

bool IsPlainFileName(LPCSTR name) { return pak_check_file_name(name) == KZXPAK_OK; }
