// SPDX-License-Identifier: MIT
// Points standard output at /dev/null while it lives: tests that feed many
// damaged or concurrent packets do not want the library's messages.
#ifndef ZQHEVC_TEST_SILENCED_STDOUT_H
#define ZQHEVC_TEST_SILENCED_STDOUT_H

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace zqtest {

class SilencedStdout {
public:
    SilencedStdout() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~SilencedStdout() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    SilencedStdout(const SilencedStdout &) = delete;
    SilencedStdout &operator=(const SilencedStdout &) = delete;

private:
    int saved_;
};

} // namespace zqtest

#endif
