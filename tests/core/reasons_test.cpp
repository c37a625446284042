// Every reason has its words, its name and its kind; the numbers are stable.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "kzxpak.h"

namespace {

// Checks each reason's fixed number, its name, its kind and the form of its text, then how unknown
// numbers are handled.
TEST(Reasons, TextNameAndKind) {
  const struct {
    kzxpak_reason reason;
    int32_t number;
    const char* name;
    kzxpak_kind kind;
  } cases[] = {
      {KZXPAK_OK, 0, "KZXPAK_OK", KZXPAK_KIND_OK},
      {KZXPAK_NULL_ARGUMENT, 1, "KZXPAK_NULL_ARGUMENT", KZXPAK_KIND_CALLER},
      {KZXPAK_BAD_ARGUMENT, 2, "KZXPAK_BAD_ARGUMENT", KZXPAK_KIND_CALLER},
      {KZXPAK_BUFFER_TOO_SMALL, 3, "KZXPAK_BUFFER_TOO_SMALL", KZXPAK_KIND_CALLER},
      {KZXPAK_CANCELLED, 4, "KZXPAK_CANCELLED", KZXPAK_KIND_CANCELLED},
      {KZXPAK_NO_MEMORY, 5, "KZXPAK_NO_MEMORY", KZXPAK_KIND_NO_MEMORY},
      {KZXPAK_READ_FAILED, 6, "KZXPAK_READ_FAILED", KZXPAK_KIND_READ},
      {KZXPAK_KZX_NOT_KZX, 100, "KZXPAK_KZX_NOT_KZX", KZXPAK_KIND_DAMAGED},
      {KZXPAK_KZX_HEADER_CUT, 101, "KZXPAK_KZX_HEADER_CUT", KZXPAK_KIND_CUT_SHORT},
      {KZXPAK_KZX_PALETTE_CUT, 102, "KZXPAK_KZX_PALETTE_CUT", KZXPAK_KIND_CUT_SHORT},
      {KZXPAK_KZX_DATA_OUTSIDE, 103, "KZXPAK_KZX_DATA_OUTSIDE", KZXPAK_KIND_CUT_SHORT},
      {KZXPAK_KZX_DATA_TOO_LONG, 104, "KZXPAK_KZX_DATA_TOO_LONG", KZXPAK_KIND_DAMAGED},
      {KZXPAK_KZX_TOO_MANY_PIXELS, 105, "KZXPAK_KZX_TOO_MANY_PIXELS", KZXPAK_KIND_NO_MEMORY},
      {KZXPAK_KZX_DATA_ENDS_EARLY, 106, "KZXPAK_KZX_DATA_ENDS_EARLY", KZXPAK_KIND_CUT_SHORT},
      {KZXPAK_KZX_COPY_BEFORE_START, 107, "KZXPAK_KZX_COPY_BEFORE_START", KZXPAK_KIND_DAMAGED},
      {KZXPAK_KZX_BAD_CODE, 108, "KZXPAK_KZX_BAD_CODE", KZXPAK_KIND_DAMAGED},
      {KZXPAK_KZX_BAD_CHUNK, 109, "KZXPAK_KZX_BAD_CHUNK", KZXPAK_KIND_DAMAGED},
      {KZXPAK_KZX_COPY_PAST_END, 110, "KZXPAK_KZX_COPY_PAST_END", KZXPAK_KIND_DAMAGED},
      {KZXPAK_PAK_NOT_PAK, 200, "KZXPAK_PAK_NOT_PAK", KZXPAK_KIND_DAMAGED},
      {KZXPAK_PAK_NO_ENTRIES, 201, "KZXPAK_PAK_NO_ENTRIES", KZXPAK_KIND_DAMAGED},
      {KZXPAK_PAK_CATALOGUE_CUT, 202, "KZXPAK_PAK_CATALOGUE_CUT", KZXPAK_KIND_CUT_SHORT},
      {KZXPAK_PAK_BAD_OFFSETS, 203, "KZXPAK_PAK_BAD_OFFSETS", KZXPAK_KIND_DAMAGED},
      {KZXPAK_PAK_DATA_OUTSIDE, 204, "KZXPAK_PAK_DATA_OUTSIDE", KZXPAK_KIND_CUT_SHORT},
      {KZXPAK_PAK_TOO_LARGE, 205, "KZXPAK_PAK_TOO_LARGE", KZXPAK_KIND_DAMAGED},
      {KZXPAK_PAK_NOT_FOUND, 206, "KZXPAK_PAK_NOT_FOUND", KZXPAK_KIND_NOT_FOUND},
      {KZXPAK_PAK_NOT_A_RECORD, 207, "KZXPAK_PAK_NOT_A_RECORD", KZXPAK_KIND_NOT_FOUND},
  };
  // Collects each reason's text, so that two reasons with the same words fail the insert below.
  std::set<std::string> texts;
  for (const auto& c : cases) {
    // Labels any failure in this pass with the reason's name.
    SCOPED_TRACE(c.name);
    // The numbers are pinned: 0 to 6 for the shared reasons, 100 to 110 for KZX and 200 to 207 for
    // PAK.
    EXPECT_EQ(static_cast<int32_t>(c.reason), c.number);
    EXPECT_STREQ(kzxpak_reason_name(c.reason), c.name);
    EXPECT_EQ(kzxpak_reason_kind(c.reason), c.kind);
    // Plain words: lower case, no full stop, one text per reason.
    const std::string text = kzxpak_reason_text(c.reason);
    // ASSERT ends the whole test on an empty text, so text[0] and text.back() below are never read
    // from an empty string.
    ASSERT_FALSE(text.empty());
    // The cast to unsigned char is needed because passing a negative char to isupper is undefined.
    EXPECT_FALSE(std::isupper(static_cast<unsigned char>(text[0])));
    EXPECT_NE(text.back(), '.');
    // insert's second member is false when an equal text is already in the set; the repeated text
    // is printed with the failure.
    EXPECT_TRUE(texts.insert(text).second) << text;
  }
  // Each value lies just outside a used range: below 0, after 6, before 100, after 110 and after
  // 207, plus the largest int32_t.
  for (int32_t unknown : {-1, 7, 99, 111, 208, INT32_MAX}) {
    // An unknown number still gets a text, not a null pointer.
    EXPECT_NE(kzxpak_reason_text(unknown), nullptr);
    EXPECT_STREQ(kzxpak_reason_name(unknown), "KZXPAK_UNKNOWN_REASON");
  }
  // The library's reported version must equal the build's TESSEL_VERSION string.
  EXPECT_STREQ(kzxpak_version(), TESSEL_VERSION);
}

}  // namespace
