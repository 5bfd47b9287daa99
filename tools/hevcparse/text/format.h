// SPDX-License-Identifier: MIT
// printf into a std::string, of any length.
#ifndef HEVCPARSE_TEXT_FORMAT_H
#define HEVCPARSE_TEXT_FORMAT_H

#include <cstdint>
#include <string>

namespace hevcparse {

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// A count and its noun: "1 access unit", "3 access units" (one, other:
// the singular and the plural).
std::string counted(uint64_t n, const char *one, const char *other);

} // namespace hevcparse

#endif
