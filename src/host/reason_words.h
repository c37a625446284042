// The library's reasons as tessel and the web page say them to a person.
#pragma once

#include <string>

#include "kzxpak.h"

// "the picture's data ends early (KZXPAK_KZX_DATA_ENDS_EARLY)": the words,
// then the name, by which a report can be searched for.
std::string ReasonWords(kzxpak_reason reason);
