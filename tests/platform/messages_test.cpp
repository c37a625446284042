// The words for the codes that the plug-ins give as their reasons.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32_api.h"

namespace {

// Returns the system's text for code, or an empty string if FormatMessageA writes nothing, because
// the string is built from the returned length and not from the terminator.
std::string Words(DWORD code) {
  char buffer[256] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, buffer, sizeof buffer, nullptr);
  return std::string(buffer, length);
}

TEST(FormatMessage, SaysEveryReasonOfThePlugInsInPlainWords) {
  const struct {
    DWORD code;
    const char* words;
  } cases[] = {
      {ERROR_INVALID_NAME, "The file name, folder name or volume label is not valid"},
      {ERROR_NOACCESS, "The memory at the address given cannot be read or written"},
      {ERROR_FILENAME_EXCED_RANGE, "File name too long"},
      {ERROR_FILE_TOO_LARGE, "File too large"},
      {ERROR_PATH_NOT_FOUND, "No such file or directory"},
  };
  // The whole string is compared, so the text must match with no trailing newline or full stop.
  for (const auto& c : cases) EXPECT_EQ(Words(c.code), c.words) << c.code;
}

}  // namespace
