// SPDX-License-Identifier: MIT
// hevcparse's command line.
#ifndef HEVCPARSE_CLI_OPTIONS_H
#define HEVCPARSE_CLI_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "run/options.h"

namespace hevcparse {

// The text of --help.
extern const char *const kUsage;

// 0 to run, -1 to exit 0 (help, version), -2 for a usage error (the message
// is on standard error).
int parseOptions(int argc, char **argv, Options &opt);

} // namespace hevcparse

#endif
