// Names written as JSON, for hosts whose output other programs read.
#pragma once

#include <string>

// A JSON string of a name in the ANSI code page: printable ASCII as it is,
// every other byte as the code point of the same number.
std::string JsonString(const std::string& text);
