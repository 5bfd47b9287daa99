// SPDX-License-Identifier: MIT
// Where the tool's output goes: the report on standard output, notes and
// the progress line on standard error, and where the library's messages go
// (--lib-messages).
#ifndef HEVCPARSE_CONSOLE_OUTPUT_H
#define HEVCPARSE_CONSOLE_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace hevcparse {

enum class LibMessages {
    Text,   // the reasons' English text, with the access unit of the call (default)
    Raw,    // the library's own messages, UTF-8, with the access unit of the call,
            // and on standard error as the library wrote them (GBK)
    Stderr, // the library's own messages, UTF-8, on standard error, tagged
            // with file and access unit
    None,   // dropped (the reasons still explain every failure)
};

struct Output {
    FILE *report = nullptr; // standard output
    bool reportIsTty = false;
    LibMessages libMessages = LibMessages::Text;
    bool progressAllowed = false;
    bool progressShown = false;
    int reportErrno = 0; // errno of the first failed write of the report, 0 when none
};

// Sets up the report on standard output. False if standard output is not
// open.
bool setUpOutput(Output &out, LibMessages mode);

// After every write of the report: false once a write has failed (errno is
// still that of the failed call here). Nothing more is written then, nor
// read: a closed pipe (EPIPE, SIGPIPE being ignored) ends the tool quietly.
bool reportAlive(Output &out);

// The exit status of a run whose report could not be written: 3 without a
// word for a closed pipe, 2 and a message for any other failure.
int reportFailure(int reportErrno);

// Erases the progress line on standard error, if one is shown.
void clearProgress(Output &out);

// "hevcparse: LABEL: WHAT" on standard error, below the progress line.
void inputError(Output &out, const std::string &label, const std::string &what);

// True when the messages of each call reach the report (Text and Raw).
inline bool messagesAttached(const Output &out) {
    return out.libMessages == LibMessages::Text || out.libMessages == LibMessages::Raw;
}

} // namespace hevcparse

#endif
