// The one rule for names that become files, and the spare names given to
// those it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kzxpak.h"

namespace {

TEST(FileNames, EachNameIsCheckedAgainstTheFirstRuleItBreaks) {
  const struct {
    const char* name;
    kzxpak_reason reason;
  } cases[] = {
      {"README.TXT", KZXPAK_OK},
      {"A B X.Y", KZXPAK_OK},
      {".TXT", KZXPAK_OK},
      {"a..b", KZXPAK_OK},
      {" A", KZXPAK_OK},
      {"CONFIG.SYS", KZXPAK_OK},
      {"COM10", KZXPAK_OK},
      {"CONSOLE", KZXPAK_OK},
      {"XCON", KZXPAK_OK},
      {"ENTRY~2", KZXPAK_OK},
      {"#1.DAT", KZXPAK_OK},
      {"_", KZXPAK_OK},
      {"A\x7F" "B", KZXPAK_OK},  // Windows and POSIX both take it
      {"A\x80.B", KZXPAK_OK},
      {"\xC3\xA9t\xC3\xA9.kzx", KZXPAK_OK},
      {"", KZXPAK_NAME_EMPTY},
      {"a\tb", KZXPAK_NAME_CONTROL_CHARACTER},
      {"\x1F", KZXPAK_NAME_CONTROL_CHARACTER},
      {"A*\x01", KZXPAK_NAME_CONTROL_CHARACTER},
      {"a\\b", KZXPAK_NAME_LEADS_ELSEWHERE},
      {"a/b", KZXPAK_NAME_LEADS_ELSEWHERE},
      {"C:X", KZXPAK_NAME_LEADS_ELSEWHERE},
      {"..\\..\\X", KZXPAK_NAME_LEADS_ELSEWHERE},
      {"A*/B", KZXPAK_NAME_LEADS_ELSEWHERE},
      {".", KZXPAK_NAME_DOTS_AND_SPACES},
      {"..", KZXPAK_NAME_DOTS_AND_SPACES},
      {". .", KZXPAK_NAME_DOTS_AND_SPACES},
      {" ", KZXPAK_NAME_DOTS_AND_SPACES},
      {"A*B", KZXPAK_NAME_WINDOWS_CHARACTER},
      {"A?B", KZXPAK_NAME_WINDOWS_CHARACTER},
      {"A<B>", KZXPAK_NAME_WINDOWS_CHARACTER},
      {"A\"B", KZXPAK_NAME_WINDOWS_CHARACTER},
      {"A|B", KZXPAK_NAME_WINDOWS_CHARACTER},
      {"CON", KZXPAK_NAME_DEVICE},
      {"con", KZXPAK_NAME_DEVICE},
      {"NUL.TXT", KZXPAK_NAME_DEVICE},
      {"COM1", KZXPAK_NAME_DEVICE},
      {"LPT9.DAT", KZXPAK_NAME_DEVICE},
      {"AUX .X", KZXPAK_NAME_DEVICE},
      {"CONOUT$", KZXPAK_NAME_DEVICE},
      {"CON.A.B", KZXPAK_NAME_DEVICE},
      {"PRN.", KZXPAK_NAME_DEVICE},
      {"A.", KZXPAK_NAME_ENDS_IN_DOT_OR_SPACE},
      {"A.TXT ", KZXPAK_NAME_ENDS_IN_DOT_OR_SPACE},
      {"A..", KZXPAK_NAME_ENDS_IN_DOT_OR_SPACE},
  };
  // Each name must give exactly its listed reason, not just some refusal.
  for (const auto& c : cases) {
    EXPECT_EQ(pak_check_file_name(c.name), c.reason) << '"' << c.name << '"';
  }
  // A null name has its own reason rather than counting as empty.
  EXPECT_EQ(pak_check_file_name(nullptr), KZXPAK_NULL_ARGUMENT);
}

// Allowed names only gain "~number" before their last dot. Refused names have bad characters
// turned into '_' and trailing dots and spaces dropped. They become "ENTRY~n" when nothing is
// left. For "..\\..\\X", the backslashes give ".._.._X", whose last dot is at index 4, so the
// result is ".._.~2._X".
TEST(FileNames, SpareNamesAreAllowedAndKeepWhatTheyCan) {
  const struct {
    const char* name;
    uint32_t number;
    const char* spare;
  } cases[] = {
      // Names that are allowed: only the number is added, before the last dot.
      {"README.TXT", 2, "README~2.TXT"},
      {"NOEXT", 3, "NOEXT~3"},
      {"A.B.C", 2, "A.B~2.C"},
      {".TXT", 2, ".TXT~2"},
      {"ENTRY~2", 2, "ENTRY~2~2"},
      {"A", 4294967295u, "A~4294967295"},
      // Names that are refused.
      {"", 2, "ENTRY~2"},
      {".", 3, "ENTRY~3"},
      {"...", 2, "ENTRY~2"},
      {". .", 2, "ENTRY~2"},
      {"CON", 2, "CON~2"},
      {"NUL.KZX", 2, "NUL~2.KZX"},
      {"con.a.b", 2, "con~2.a.b"},
      {"AUX .X", 2, "AUX ~2.X"},
      {"A.", 2, "A~2"},
      {"A.TXT. .", 2, "A~2.TXT"},
      {"a\\b.c", 2, "a_b~2.c"},
      {"..\\..\\X", 2, ".._.~2._X"},
      {"A*B?.<>", 7, "A_B_~7.__"},
      {"a\tb", 2, "a_b~2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char out[64];
    // The 0x7E fill shows any byte the function leaves unwritten or writes past the terminator.
    std::memset(out, 0x7E, sizeof out);
    const size_t length = pak_spare_file_name(c.name, c.number, out, sizeof out);
    EXPECT_STREQ(out, c.spare);
    EXPECT_EQ(length, std::strlen(c.spare));
    // Every spare name must itself pass the name check.
    EXPECT_EQ(pak_check_file_name(out), KZXPAK_OK);
  }
}

// "AB~2.TXT" is 8 characters and needs 9 bytes with its terminator. Capacities 0 to 8 return 0 and
// leave all of out as filled, while 9 to 12 write the whole name.
TEST(FileNames, SpareNameWritesNothingWhenItDoesNotFit) {
  char out[12];
  for (size_t capacity = 0; capacity <= sizeof out; ++capacity) {
    SCOPED_TRACE(capacity);
    std::memset(out, 0x7E, sizeof out);
    const size_t length = pak_spare_file_name("AB.TXT", 2, out, capacity);  // "AB~2.TXT"
    EXPECT_EQ(length, capacity > 8 ? 8u : 0u);
    if (length == 0) {
      for (char c : out) EXPECT_EQ(c, 0x7E);
    } else {
      EXPECT_STREQ(out, "AB~2.TXT");
    }
  }
  // A null name or a null output buffer also returns 0.
  EXPECT_EQ(pak_spare_file_name(nullptr, 2, out, sizeof out), 0u);
  EXPECT_EQ(pak_spare_file_name("A", 2, nullptr, 8), 0u);
}

}  // namespace
