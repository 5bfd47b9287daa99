// SPDX-License-Identifier: MIT
#include "text/format.h"

#include <cstdarg>
#include <cstdio>

namespace hevcparse {

// Builds strings from printf formats and counts, using a stack buffer first and a second pass into
// a sized string for longer text.
std::string format(const char *fmt, ...) {
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    if (n < 0) {
        return std::string();
    }
    // n leaves out the terminating null: 511 characters fit, 512 need the second pass.
    if (static_cast<size_t>(n) < sizeof buffer) {
        return std::string(buffer, static_cast<size_t>(n));
    }
    std::string s(static_cast<size_t>(n) + 1, '\0');
    // The first vsnprintf consumed args, so the list must be started again.
    va_start(args, fmt);
    std::vsnprintf(&s[0], s.size(), fmt, args);
    va_end(args);
    s.resize(static_cast<size_t>(n));
    return s;
}

std::string counted(uint64_t n, const char *one, const char *other) {
    return std::to_string(n) + " " + (n == 1 ? one : other);
}

} // namespace hevcparse
