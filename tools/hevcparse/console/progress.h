// SPDX-License-Identifier: MIT
// The progress line on standard error while a terminal shows it: the bytes
// and access units of the input being checked, or the files of a batch.
#ifndef HEVCPARSE_CONSOLE_PROGRESS_H
#define HEVCPARSE_CONSOLE_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/output.h"

namespace hevcparse {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start);

struct Progress {
    Clock::time_point start;
    Clock::time_point last;
    bool enabled = false;
};

// A progress line that starts now (or at start), shown when out allows it.
Progress startProgress(const Output &out, Clock::time_point start = Clock::now());

// "LABEL: 12.3 MB, 456 access units, 78.9 MB/s": nothing for the first half
// second (short inputs), then five times a second.
void progressTick(Output &out, Progress &p, const std::string &label, uint64_t bytes,
                  uint64_t units);

// "hevcparse: 3 of 10 files checked", five times a second at most.
void progressFiles(Output &out, Progress &p, size_t done, size_t count);

} // namespace hevcparse

#endif
