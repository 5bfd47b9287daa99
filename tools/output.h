// Where the tool's output goes: the report on a duplicate of the original
// standard output, the library's messages (which it prints on file
// descriptor 1) captured, passed to standard error or dropped.
#ifndef HEVCPARSE_OUTPUT_H
#define HEVCPARSE_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace hevcparse {

enum class LibMessages {
    Attach, // captured; shown in the report with the access unit of the call
    Stderr, // captured; written to standard error, tagged with file and access unit
    Raw,    // standard error, bytes as the library wrote them
    None,   // dropped
};

struct Output {
    FILE *report = nullptr; // duplicate of the original standard output
    bool reportIsTty = false;
    LibMessages libMessages = LibMessages::Attach;
    int captureFd = -1; // file that fd 1 points at in Attach and Stderr modes
    bool progressAllowed = false;
    bool progressShown = false;
    int reportErrno = 0; // errno of the first failed write of the report, 0 when none
};

// Points fd 1 away from the report. False if standard output is not open.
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

// True when the messages of each call reach the report (Attach mode).
inline bool messagesAttached(const Output &out) {
    return out.libMessages == LibMessages::Attach;
}

// Called after every library call: moves what the library printed out of the
// capture file. In Attach mode messages receives the messages of the call,
// decoded to UTF-8, one entry per message; in Stderr mode they go to standard
// error as "hevcparse: LABEL: au N: message"; messages is left empty in any
// other mode.
void drainLibMessages(Output &out, const std::string &label, uint64_t au,
                      std::vector<std::string> &messages);

// GBK bytes (the library's messages) in UTF-8, by glibc's iconv. A byte
// sequence that is no GBK character becomes U+FFFD; carriage returns and
// trailing white space are dropped.
std::string gbkToUtf8(const char *text, size_t length);

} // namespace hevcparse

#endif
