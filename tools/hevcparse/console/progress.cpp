// SPDX-License-Identifier: MIT
#include "console/progress.h"

#include <cinttypes>
#include <cstdio>

#include "text/format.h"

namespace hevcparse {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

Progress startProgress(const Output &out, Clock::time_point start) {
    Progress p;
    p.start = start;
    // last begins at start, so the 200 ms spacing also holds back the first line of progressFiles.
    p.last = start;
    p.enabled = out.progressAllowed;
    return p;
}

void progressTick(Output &out, Progress &p, const std::string &label, uint64_t bytes,
                  uint64_t units) {
    if (!p.enabled) {
        return;
    }
    const Clock::time_point now = Clock::now();
    // Both waits must have passed. The first also keeps the divisor below at half a second or
    // more, so the rate never divides by zero.
    if (now - p.start < std::chrono::milliseconds(500) ||
        now - p.last < std::chrono::milliseconds(200)) {
        return;
    }
    p.last = now;
    const double seconds = std::chrono::duration<double>(now - p.start).count();
    // The carriage return and erase sequence overwrite the previous line. MB are decimal:
    // 12,300,000 bytes after 3 seconds show as 12.3 MB and 4.1 MB/s.
    std::fprintf(stderr, "\r\033[K%s: %.1f MB, %" PRIu64 " access units, %.1f MB/s", label.c_str(),
                 static_cast<double>(bytes) / 1e6, units,
                 static_cast<double>(bytes) / 1e6 / seconds);
    std::fflush(stderr);
    // Tells clearProgress that there is a line to erase before the next message.
    out.progressShown = true;
}

void progressFiles(Output &out, Progress &p, size_t done, size_t count) {
    if (!p.enabled || Clock::now() - p.last < std::chrono::milliseconds(200)) {
        return;
    }
    p.last = Clock::now();
    std::fprintf(stderr, "\r\033[Khevcparse: %zu of %s checked", done,
                 counted(count, "file", "files").c_str());
    std::fflush(stderr);
    out.progressShown = true;
}

} // namespace hevcparse
