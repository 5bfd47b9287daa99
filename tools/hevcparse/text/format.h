// printf into a std::string, of any length.
#ifndef HEVCPARSE_TEXT_FORMAT_H
#define HEVCPARSE_TEXT_FORMAT_H

#include <string>

namespace hevcparse {

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace hevcparse

#endif
