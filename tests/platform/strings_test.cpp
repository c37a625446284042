/*
 * Tests the ANSI string calls and library loading from win32_api.h. It checks where bounded copies
 * stop and how they fail, how exact and case-blind comparisons order strings, and how code page
 * 932 changes lead bytes and case folding. GuardedBuffer puts source and destination bytes just
 * before an unreadable page, so a call that would cross the limit must return null instead of
 * crashing. Tests that switch code page set 1252 again at the end, because the setting stays in
 * force for later tests.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32_api.h"
#include "support/guarded_buffer.h"

namespace {

// maxLength counts the terminator: 5 copies "hell" and a 0, and 1 copies only the 0.
TEST(Strings, BoundedCopyCutsAndTerminates) {
  struct Case {
    const char* source;
    int maxLength;
    const char* expected;
  } cases[] = {
      {"hello", 6, "hello"}, {"hello", 100, "hello"}, {"hello", 5, "hell"},
      {"hello", 1, ""},      {"", 4, ""},
  };
  for (const Case& c : cases) {
    char destination[16];
    // Filling with '#' lets the check below see any byte written past the terminator.
    memset(destination, '#', sizeof destination);
    EXPECT_EQ(lstrcpynA(destination, c.source, c.maxLength), destination) << c.maxLength;
    EXPECT_STREQ(destination, c.expected);
    // Nothing past the terminator is touched.
    const size_t end = strlen(c.expected) + 1;
    EXPECT_EQ(std::string(destination + end, sizeof destination - end),
              std::string(sizeof destination - end, '#'));
  }
  // maxLength 0 returns the destination without writing; a negative maxLength returns null, also
  // without writing.
  char untouched[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(lstrcpynA(untouched, "abc", 0), untouched);
  EXPECT_EQ(untouched[0], '#');
  EXPECT_EQ(lstrcpynA(untouched, "abc", -1), nullptr);
  EXPECT_EQ(untouched[0], '#');
}

TEST(Strings, CopyRefusesDestinationsItCannotWrite) {
  GuardedBuffer four(std::vector<uint8_t>{'#', '#', '#', '#'});
  char* destination = reinterpret_cast<char*>(four.data());
  // Only 4 bytes can be written; "abcdef" with a limit of 10 needs 7, so the call must fail before
  // writing anything.
  EXPECT_EQ(lstrcpynA(destination, "abcdef", 10), nullptr);
  EXPECT_EQ(memcmp(destination, "####", 4), 0);  // nothing written
  EXPECT_EQ(lstrcpynA(destination, "abcdef", 4), destination);
  EXPECT_STREQ(destination, "abc");
}

TEST(Strings, UnreadableSourcesAndNulls) {
  GuardedBuffer unterminated(std::vector<uint8_t>{'a', 'b', 'c'});
  const char* source = reinterpret_cast<const char*>(unterminated.data());
  char destination[16];
  // A bounded copy reads only what it may copy.
  EXPECT_EQ(lstrcpynA(destination, source, 4), destination);
  EXPECT_STREQ(destination, "abc");
  EXPECT_EQ(lstrcpynA(destination, source, 5), nullptr);
  EXPECT_EQ(lstrcpynA(destination, nullptr, 5), nullptr);
}

TEST(Strings, Comparisons) {
  struct Case {
    const char* a;
    const char* b;
    int exact;
    int withoutCase;
  } cases[] = {
      {"abc", "abc", 0, 0},      {"ABC", "abc", -1, 0},   {"abc", "abd", -1, -1},
      {"b", "a", 1, 1},          {"a", "ab", -1, -1},     {"\x80", "a", 1, 1},
      {"Zebra", "apple", -1, 1}, {nullptr, "a", -1, -1},  {"a", nullptr, 1, 1},
      {nullptr, nullptr, 0, 0},  {"[", "a", -1, -1},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.a ? c.a : "(null)") + " / " + (c.b ? c.b : "(null)");
    EXPECT_EQ(lstrcmpA(c.a, c.b), c.exact) << what;
    EXPECT_EQ(lstrcmpiA(c.a, c.b), c.withoutCase) << what;
  }
}

TEST(Strings, CaseFoldingLeavesSecondBytesAlone) {
  // In code page 932, 0x83 0x41 and 0x83 0x61 are different characters whose
  // second bytes happen to be 'A' and 'a'.
  WinsvcSetAnsiCodePage(932);
  // 0x83 is a lead byte here, so the byte after it is not folded and the two characters stay
  // different.
  EXPECT_NE(lstrcmpiA("\x83\x41", "\x83\x61"), 0);
  // Folding still applies to the single-byte character after a double-byte pair.
  EXPECT_EQ(lstrcmpiA("\x83\x41x", "\x83\x41X"), 0);
  WinsvcSetAnsiCodePage(1252);
  // In code page 1252, 0x83 stands alone, so 'A' and 'a' fold to equal.
  EXPECT_EQ(lstrcmpiA("\x83\x41", "\x83\x61"), 0);
}

TEST(Strings, LeadBytesFollowTheCodePage) {
  struct Case {
    UINT codePage;
    BYTE byte;
    BOOL lead;
  } cases[] = {
      {1252, 0x81, FALSE}, {932, 0x80, FALSE}, {932, 0x81, TRUE}, {932, 0x9F, TRUE},
      {932, 0xA0, FALSE},  {932, 0xDF, FALSE}, {932, 0xE0, TRUE}, {932, 0xFC, TRUE},
      {932, 0xFD, FALSE},  {932, 0x5C, FALSE},
  };
  for (const Case& c : cases) {
    WinsvcSetAnsiCodePage(c.codePage);
    EXPECT_EQ(IsDBCSLeadByte(c.byte), c.lead) << c.codePage << " " << int(c.byte);
  }
  WinsvcSetAnsiCodePage(1252);
}

TEST(Libraries, LoadLookUpAndFree) {
  const std::string plugin = std::string(TESSEL_PLUGIN_DIR) + "/libbromvale.so";
  HMODULE module = LoadLibraryA(plugin.c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_NE(GetProcAddress(module, "GetPluginInfo"), nullptr);
  EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
  // Once the module is freed, its handle is unknown, so a second FreeLibrary fails with
  // ERROR_INVALID_HANDLE.
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_FALSE(FreeLibrary(module));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(LoadLibraryA("C:\\no\\such\\library.so"), nullptr);
}

}  // namespace
