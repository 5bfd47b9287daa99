// SPDX-License-Identifier: MIT
#include "console/output.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace hevcparse {

bool setUpOutput(Output &out, LibMessages mode) {
    // F_GETFD transfers no data; it fails when descriptor 1 is closed, and out is then left as it
    // was.
    if (fcntl(STDOUT_FILENO, F_GETFD) < 0) {
        return false;
    }
    out.report = stdout;
    out.reportIsTty = isatty(STDOUT_FILENO) != 0;
    if (out.reportIsTty) {
        // setvbuf has to come before the first write to the stream. A terminal gets each line as
        // it ends, while a pipe or file gets blocks of 65536 bytes.
        std::setvbuf(out.report, nullptr, _IOLBF, 0);
    } else {
        std::setvbuf(out.report, nullptr, _IOFBF, size_t{1} << 16);
    }
    out.libMessages = mode;
    return true;
}

bool reportAlive(Output &out) {
    if (out.reportErrno == 0 && std::ferror(out.report)) {
        // The first error sticks. EIO is used when errno is 0, because a stored 0 would mean that
        // no write has failed.
        out.reportErrno = errno != 0 ? errno : EIO;
    }
    return out.reportErrno == 0;
}

int reportFailure(int reportErrno) {
    if (reportErrno == EPIPE) {
        return 3;
    }
    std::fprintf(stderr, "hevcparse: cannot write the report: %s\n", std::strerror(reportErrno));
    return 2;
}

void clearProgress(Output &out) {
    if (out.progressShown) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        out.progressShown = false;
    }
}

void inputError(Output &out, const std::string &label, const std::string &what) {
    clearProgress(out);
    std::fprintf(stderr, "hevcparse: %s: %s\n", label.c_str(), what.c_str());
    std::fflush(stderr);
}

} // namespace hevcparse
