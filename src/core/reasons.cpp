// The reasons' words, names and kinds: one row per reason, so that a new
// reason is one line here and nothing else to keep in step.
#include "kzxpak.h"

namespace {

// One reason in every form the exports give out: its number, its identifier spelled as text, a
// sentence for people and the kind a caller acts on. Each string is a literal, so every pointer
// the exports return lives as long as the program, and the caller never frees it.
struct ReasonRow {
  int32_t reason;
  const char* name;
  const char* text;
  kzxpak_kind kind;
};

// Rows are found by scanning, so their order does not matter to the lookups. If two rows held the
// same number, only the first would ever answer. Kinds follow what a caller can do rather than the
// family of the reason: KZXPAK_KZX_TOO_MANY_PIXELS counts as a memory kind. Input that ends inside
// a structure is cut short, while impossible values are damaged.
constexpr ReasonRow kReasons[] = {
    {KZXPAK_OK, "KZXPAK_OK", "no error", KZXPAK_KIND_OK},
    {KZXPAK_NULL_ARGUMENT, "KZXPAK_NULL_ARGUMENT", "a pointer the call needs is null",
     KZXPAK_KIND_CALLER},
    {KZXPAK_BAD_ARGUMENT, "KZXPAK_BAD_ARGUMENT", "a size, index or value that cannot be right",
     KZXPAK_KIND_CALLER},
    {KZXPAK_BUFFER_TOO_SMALL, "KZXPAK_BUFFER_TOO_SMALL",
     "the memory handed over is smaller than the call needs", KZXPAK_KIND_CALLER},
    {KZXPAK_CANCELLED, "KZXPAK_CANCELLED", "the work was cancelled", KZXPAK_KIND_CANCELLED},
    {KZXPAK_NO_MEMORY, "KZXPAK_NO_MEMORY", "there is not enough memory", KZXPAK_KIND_NO_MEMORY},
    {KZXPAK_READ_FAILED, "KZXPAK_READ_FAILED", "the input could not be read", KZXPAK_KIND_READ},

    {KZXPAK_KZX_NOT_KZX, "KZXPAK_KZX_NOT_KZX", "the file is not a KZX picture",
     KZXPAK_KIND_DAMAGED},
    {KZXPAK_KZX_HEADER_CUT, "KZXPAK_KZX_HEADER_CUT", "the picture ends inside its header",
     KZXPAK_KIND_CUT_SHORT},
    {KZXPAK_KZX_PALETTE_CUT, "KZXPAK_KZX_PALETTE_CUT", "the picture ends inside its palette",
     KZXPAK_KIND_CUT_SHORT},
    {KZXPAK_KZX_DATA_OUTSIDE, "KZXPAK_KZX_DATA_OUTSIDE",
     "the picture's data runs past the end of the file", KZXPAK_KIND_CUT_SHORT},
    {KZXPAK_KZX_DATA_TOO_LONG, "KZXPAK_KZX_DATA_TOO_LONG", "the picture's data block is too long",
     KZXPAK_KIND_DAMAGED},
    {KZXPAK_KZX_TOO_MANY_PIXELS, "KZXPAK_KZX_TOO_MANY_PIXELS",
     "the picture has more pixels than allowed", KZXPAK_KIND_NO_MEMORY},
    {KZXPAK_KZX_DATA_ENDS_EARLY, "KZXPAK_KZX_DATA_ENDS_EARLY", "the picture's data ends early",
     KZXPAK_KIND_CUT_SHORT},
    {KZXPAK_KZX_COPY_BEFORE_START, "KZXPAK_KZX_COPY_BEFORE_START",
     "a copy in the picture's data reaches before its first pixel", KZXPAK_KIND_DAMAGED},
    {KZXPAK_KZX_BAD_CODE, "KZXPAK_KZX_BAD_CODE", "the picture's data holds a code that is not allowed",
     KZXPAK_KIND_DAMAGED},
    {KZXPAK_KZX_BAD_CHUNK, "KZXPAK_KZX_BAD_CHUNK", "a chunk of the picture's data is damaged",
     KZXPAK_KIND_DAMAGED},
    {KZXPAK_KZX_COPY_PAST_END, "KZXPAK_KZX_COPY_PAST_END",
     "a copy in the picture's data reaches past its last pixel", KZXPAK_KIND_DAMAGED},

    {KZXPAK_PAK_NOT_PAK, "KZXPAK_PAK_NOT_PAK", "the file is not a PAK pack", KZXPAK_KIND_DAMAGED},
    {KZXPAK_PAK_NO_ENTRIES, "KZXPAK_PAK_NO_ENTRIES",
     "the pack's catalogue lists no entries, so the pack is damaged", KZXPAK_KIND_DAMAGED},
    {KZXPAK_PAK_CATALOGUE_CUT, "KZXPAK_PAK_CATALOGUE_CUT", "the pack ends inside its catalogue",
     KZXPAK_KIND_CUT_SHORT},
    {KZXPAK_PAK_BAD_OFFSETS, "KZXPAK_PAK_BAD_OFFSETS",
     "an entry's place in the pack is impossible", KZXPAK_KIND_DAMAGED},
    {KZXPAK_PAK_DATA_OUTSIDE, "KZXPAK_PAK_DATA_OUTSIDE",
     "an entry's data runs past the end of the pack", KZXPAK_KIND_CUT_SHORT},
    {KZXPAK_PAK_TOO_LARGE, "KZXPAK_PAK_TOO_LARGE", "the pack is larger than 2 GiB",
     KZXPAK_KIND_DAMAGED},
    {KZXPAK_PAK_NOT_FOUND, "KZXPAK_PAK_NOT_FOUND", "no entry has that name",
     KZXPAK_KIND_NOT_FOUND},
    {KZXPAK_PAK_NOT_A_RECORD, "KZXPAK_PAK_NOT_A_RECORD",
     "the position is not that of an entry in the catalogue", KZXPAK_KIND_NOT_FOUND},

    {KZXPAK_NAME_EMPTY, "KZXPAK_NAME_EMPTY", "the name is empty", KZXPAK_KIND_NOT_A_FILE_NAME},
    {KZXPAK_NAME_CONTROL_CHARACTER, "KZXPAK_NAME_CONTROL_CHARACTER",
     "the name holds a control character", KZXPAK_KIND_NOT_A_FILE_NAME},
    {KZXPAK_NAME_LEADS_ELSEWHERE, "KZXPAK_NAME_LEADS_ELSEWHERE",
     "the name holds a backslash, a slash or a colon, which would lead out of the folder",
     KZXPAK_KIND_NOT_A_FILE_NAME},
    {KZXPAK_NAME_DOTS_AND_SPACES, "KZXPAK_NAME_DOTS_AND_SPACES",
     "the name is made of dots and spaces alone, which name a folder, not a file",
     KZXPAK_KIND_NOT_A_FILE_NAME},
    {KZXPAK_NAME_WINDOWS_CHARACTER, "KZXPAK_NAME_WINDOWS_CHARACTER",
     "the name holds a character that Windows refuses in a name", KZXPAK_KIND_NOT_A_FILE_NAME},
    {KZXPAK_NAME_DEVICE, "KZXPAK_NAME_DEVICE",
     "the name is a device name (such as CON, NUL or COM1), which Windows opens as a device in "
     "any folder",
     KZXPAK_KIND_NOT_A_FILE_NAME},
    {KZXPAK_NAME_ENDS_IN_DOT_OR_SPACE, "KZXPAK_NAME_ENDS_IN_DOT_OR_SPACE",
     "the name ends in a dot or a space, which Windows drops, writing another file",
     KZXPAK_KIND_NOT_A_FILE_NAME},
};

// Scans all the rows afresh on each call. It returns the address of the row in the static table,
// or nullptr for a number no row holds, and each export below turns that into its own fallback.
const ReasonRow* RowOf(int32_t reason) {
  for (const ReasonRow& row : kReasons) {
    if (row.reason == reason) return &row;
  }
  return nullptr;
}

}  // namespace

extern "C" {

// Never returns null. kzxpak_reason_text(KZXPAK_PAK_NOT_FOUND) gives "no entry has that name", and
// a number that no row holds gives the fixed sentence below, so a caller can print the result
// without testing it.
const char* kzxpak_reason_text(int32_t reason) {
  const ReasonRow* row = RowOf(reason);
  return row != nullptr ? row->text : "an unknown reason";
}

// Gives the identifier as text, for logs and tests. An unknown number gets an identifier that no
// row uses, so it cannot be mistaken for a real reason.
const char* kzxpak_reason_name(int32_t reason) {
  const ReasonRow* row = RowOf(reason);
  return row != nullptr ? row->name : "KZXPAK_UNKNOWN_REASON";
}

// Lets callers branch on a handful of kinds instead of on every reason; like the two lookups
// above, it scans the table once per call.
kzxpak_kind kzxpak_reason_kind(int32_t reason) {
  const ReasonRow* row = RowOf(reason);
  // A number this library never gives came from somewhere else: the caller.
  return row != nullptr ? row->kind : KZXPAK_KIND_CALLER;
}

// KZXPAK_VERSION_TEXT comes from the VERSION file, through the build.
const char* kzxpak_version(void) { return KZXPAK_VERSION_TEXT; }

}  // extern "C"
