// FormatMessageA for the codes this layer sets. A code that stands for an
// errno value (ErrorFromErrno) takes that value's words, so a host's
// messages read the same whether the system or this layer failed.
#include <errno.h>
#include <string.h>

#include "winsvc_internal.h"

namespace {

// Each entry gives a code its words either through strerror_r of errnoValue or, when errnoValue is
// 0, through the fixed text in words.
struct CodeWords {
  DWORD code;
  int errnoValue;     // 0: the words below
  const char* words;  // for codes that no errno value stands for
};

// Searched from the top, so only the first entry for a code is used; codes that share an errno
// value, such as ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND with ENOENT, read the same.
constexpr CodeWords kWords[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT, nullptr},
    {ERROR_PATH_NOT_FOUND, ENOENT, nullptr},
    {WINSVC_ERROR_TOO_MANY_OPEN_FILES, EMFILE, nullptr},
    {ERROR_ACCESS_DENIED, EACCES, nullptr},
    {ERROR_INVALID_HANDLE, EBADF, nullptr},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM, nullptr},
    {WINSVC_ERROR_NOT_SAME_DEVICE, EXDEV, nullptr},
    {WINSVC_ERROR_GEN_FAILURE, EIO, nullptr},
    {ERROR_SHARING_VIOLATION, 0, "The file is in use by another handle that does not share it"},
    {ERROR_FILE_TOO_LARGE, EFBIG, nullptr},
    {ERROR_FILE_EXISTS, EEXIST, nullptr},
    {ERROR_INVALID_PARAMETER, EINVAL, nullptr},
    {ERROR_INVALID_NAME, 0, "The file name, folder name or volume label is not valid"},
    {WINSVC_ERROR_BUFFER_OVERFLOW, ENAMETOOLONG, nullptr},
    {ERROR_DISK_FULL, ENOSPC, nullptr},
    {ERROR_READ_FAULT, 0,
     "Pages of the file vanished while it was read: it was cut short, or its device failed"},
    {ERROR_WRITE_FAULT, 0,
     "Pages of the file vanished while it was written: it was cut short, or its device failed"},
    {WINSVC_ERROR_NEGATIVE_SEEK, EINVAL, nullptr},
    {WINSVC_ERROR_DIR_NOT_EMPTY, ENOTEMPTY, nullptr},
    {WINSVC_ERROR_MOD_NOT_FOUND, 0, "The library cannot be loaded"},
    {WINSVC_ERROR_PROC_NOT_FOUND, 0, "The library has no such export"},
    {ERROR_DISCARDED, 0, "The memory block has been discarded"},
    {ERROR_NOT_LOCKED, 0, "The memory block is not locked"},
    {ERROR_ALREADY_EXISTS, EEXIST, nullptr},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG, nullptr},
    {WINSVC_ERROR_INVALID_ADDRESS, EFAULT, nullptr},
    {ERROR_NOACCESS, 0, "The memory at the address given cannot be read or written"},
    {ERROR_FILE_INVALID, 0, "The file is empty or no longer what it was when it was opened"},
    {WINSVC_ERROR_MAPPED_ALIGNMENT, 0, "The offset is not a multiple of the mapping granularity"},
    {WINSVC_ERROR_USER_MAPPED_FILE, 0, "The file has a mapped view and cannot be cut or replaced"},
};

// strerror_r comes in two kinds; whichever the C library has, this picks the text.
[[maybe_unused]] const char* ChosenText(const char* gnuText, const char*) { return gnuText; }
// The XSI kind returns 0 and fills the buffer on success; any other result gives null, which
// FormatMessageA answers as an unknown message.
[[maybe_unused]] const char* ChosenText(int xsiResult, const char* buffer) {
  return xsiResult == 0 ? buffer : nullptr;
}

}  // namespace

// Only system messages without inserts are served; the source, language and arguments are ignored,
// and the result is the length of the text without its zero byte.
extern "C" DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer,
                                       DWORD size, void*) {
  if (flags != (FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS) || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* words = nullptr;
  char errnoWords[256] = {};
  for (const CodeWords& entry : kWords) {
    if (entry.code != messageId) continue;
    words = entry.words;
    if (words == nullptr) {
      // Overload resolution on strerror_r's return type picks the ChosenText that fits; the GNU
      // kind may return its own string instead of filling errnoWords.
      words = ChosenText(strerror_r(entry.errnoValue, errnoWords, sizeof errnoWords), errnoWords);
    }
    break;
  }
  // Reached for a code missing from kWords or for an errno text that strerror_r could not give.
  if (words == nullptr) {
    SetLastError(WINSVC_ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  const size_t length = strlen(words);
  // size must also hold the zero byte: 30 characters need a size of at least 31, and with 30
  // nothing is written to buffer.
  if (length >= size) {
    SetLastError(WINSVC_ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(buffer, words, length + 1);
  return static_cast<DWORD>(length);
}
