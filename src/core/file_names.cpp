// Whether an entry's name can name a file as it is, and the spare name it
// takes where it cannot: one rule for everything that writes entries as
// files or shows them as such, so that a pack extracted, mounted or
// downloaded gives the same files.
#include <cstring>

#include "kzxpak.h"

namespace {

// Names that every folder holds on Windows, whatever their extension.
const char* const kDeviceNames[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",   "COM3",
                                    "COM4", "COM5", "COM6", "COM7", "COM8", "COM9",   "LPT1",
                                    "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7",   "LPT8",
                                    "LPT9", "CONIN$", "CONOUT$"};

bool IsControlCharacter(unsigned char c) { return c < 0x20; }
bool LeadsElsewhere(unsigned char c) { return c == '\\' || c == '/' || c == ':'; }
bool IsRefusedByWindows(unsigned char c) { return c != '\0' && std::strchr("<>\"|?*", c) != nullptr; }
bool IsDotOrSpace(char c) { return c == '.' || c == ' '; }

bool IsRefusedCharacter(unsigned char c) {
  return IsControlCharacter(c) || LeadsElsewhere(c) || IsRefusedByWindows(c);
}

bool EqualsIgnoringAsciiCase(const char* a, size_t length, const char* b) {
  if (std::strlen(b) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != b[i]) return false;
  }
  return true;
}

// Windows looks at the part before the first dot, without the spaces that
// it drops there.
bool IsDeviceName(const char* name) {
  size_t stem = std::strcspn(name, ".");
  while (stem > 0 && name[stem - 1] == ' ') --stem;
  for (const char* device : kDeviceNames) {
    if (EqualsIgnoringAsciiCase(name, stem, device)) return true;
  }
  return false;
}

// The first rule that any character breaks, in the order of the reasons.
kzxpak_reason CheckCharacters(const char* name) {
  kzxpak_reason broken = KZXPAK_OK;
  for (const char* p = name; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (IsControlCharacter(c)) return KZXPAK_NAME_CONTROL_CHARACTER;
    if (LeadsElsewhere(c)) {
      broken = KZXPAK_NAME_LEADS_ELSEWHERE;
    } else if (IsRefusedByWindows(c) && broken == KZXPAK_OK) {
      broken = KZXPAK_NAME_WINDOWS_CHARACTER;
    }
  }
  return broken;
}

size_t DecimalLength(uint32_t n) {
  size_t digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

char* WriteDecimal(uint32_t n, char* out) {
  const size_t digits = DecimalLength(n);
  for (size_t i = digits; i > 0; --i) {
    out[i - 1] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  return out + digits;
}

// The characters of name[from, to) with those that no name may hold as '_'.
char* WriteCleaned(const char* name, size_t from, size_t to, char* out) {
  for (size_t i = from; i < to; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    *out++ = IsRefusedCharacter(c) ? '_' : static_cast<char>(c);
  }
  return out;
}

// "STEM~N.EXT" from name[0, end) with the number at `split` (where the
// extension starts, or end). Answers the length, or 0 when it does not fit.
size_t WriteSpare(const char* name, size_t end, size_t split, uint32_t number, char* out,
                  size_t capacity) {
  static const char kNoStem[] = "ENTRY";
  const bool noStem = split == 0;
  const size_t stemLength = noStem ? sizeof kNoStem - 1 : split;
  const size_t length = stemLength + 1 + DecimalLength(number) + (end - split);
  if (length >= capacity) return 0;
  char* p = noStem ? static_cast<char*>(std::memcpy(out, kNoStem, stemLength)) + stemLength
                   : WriteCleaned(name, 0, split, out);
  *p++ = '~';
  p = WriteDecimal(number, p);
  p = WriteCleaned(name, split, end, p);
  *p = '\0';
  return length;
}

}  // namespace

extern "C" {

kzxpak_reason pak_check_file_name(const char* name) {
  if (name == nullptr) return KZXPAK_NULL_ARGUMENT;
  if (name[0] == '\0') return KZXPAK_NAME_EMPTY;
  const kzxpak_reason characters = CheckCharacters(name);
  // Separators come before the dots-only rule: "..\\X" leads elsewhere.
  if (characters == KZXPAK_NAME_CONTROL_CHARACTER || characters == KZXPAK_NAME_LEADS_ELSEWHERE) {
    return characters;
  }
  if (name[std::strspn(name, ". ")] == '\0') return KZXPAK_NAME_DOTS_AND_SPACES;
  if (characters != KZXPAK_OK) return characters;
  if (IsDeviceName(name)) return KZXPAK_NAME_DEVICE;
  if (IsDotOrSpace(name[std::strlen(name) - 1])) return KZXPAK_NAME_ENDS_IN_DOT_OR_SPACE;
  return KZXPAK_OK;
}

size_t pak_spare_file_name(const char* name, uint32_t number, char* out, size_t capacity) {
  if (name == nullptr || out == nullptr) return 0;
  size_t end = std::strlen(name);
  while (end > 0 && IsDotOrSpace(name[end - 1])) --end;
  // The number goes before the last dot, unless that dot leads the name.
  size_t split = end;
  for (size_t i = end; i > 1; --i) {
    if (name[i - 1] == '.') {
      split = i - 1;
      break;
    }
  }
  const size_t length = WriteSpare(name, end, split, number, out, capacity);
  if (length == 0 || !IsDeviceName(out)) return length;
  // "CON.A~2.B" is still the device: the number goes right after its name.
  return WriteSpare(name, end, std::strcspn(name, "."), number, out, capacity);
}

}  // extern "C"
