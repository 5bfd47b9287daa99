// SPDX-License-Identifier: MIT
// The text forms of the report's formats: JSON strings and CSV fields.
#ifndef HEVCPARSE_TEXT_ESCAPE_H
#define HEVCPARSE_TEXT_ESCAPE_H

#include <string>

namespace hevcparse {

// A JSON string of any bytes: UTF-8 is kept, each ill-formed sequence becomes
// U+FFFD, quotes, backslashes and control characters are escaped.
std::string jsonString(const std::string &s);

// A CSV field (RFC 4180): quoted when it holds a comma, quote, CR or LF, with
// quotes doubled.
std::string csvField(const std::string &s);
// A CSV field of free text on one line: a backslash becomes "\\", each CR,
// LF and tab the two characters "\r", "\n", "\t", then csvField.
std::string csvText(const std::string &s);

} // namespace hevcparse

#endif
