/*
 * Joins the library's words for a reason with its name in parentheses.
 */
#include "host/reason_words.h"

std::string ReasonWords(kzxpak_reason reason) {
  return std::string(kzxpak_reason_text(reason)) + " (" + kzxpak_reason_name(reason) + ")";
}
