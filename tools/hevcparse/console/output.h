// Where the tool's output goes: the report on standard output, the
// library's messages gathered through the message sink of each parser
// context (so that none of them reaches standard output), and what of them
// the report shows.
#ifndef HEVCPARSE_OUTPUT_H
#define HEVCPARSE_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ZqHevcParser.h"
#include "output/report.h"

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

// True when the messages of each call reach the report (Text and Raw).
inline bool messagesAttached(const Output &out) {
    return out.libMessages == LibMessages::Text || out.libMessages == LibMessages::Raw;
}

// The reasons of one library call, as its message sink received them.
struct CallReasons {
    std::vector<HevcParserReason> reasons;
};

// Sets the tool's message sink on a context: each reason of a call is
// appended to *into (which the caller clears before the call).
void collectReasons(HevcParserContext *context, CallReasons *into);

// After every library call: the messages of the call as the report shows
// them, one entry per message, UTF-8. Text: the text of every reason but
// those that say what the call's failure says (that is on the why line;
// what says it, failureWhat of report.h, is passed in failureWhat); Raw: the library's own
// messages, left in messages (and their bytes as written on standard
// error). Stderr: the library's own messages go to
// standard error as "hevcparse: LABEL: au N: message", messages left empty;
// None: empty.
void takeLibMessages(Output &out, const std::string &label, uint64_t au, const CallReasons &call,
                     const std::string *failureWhat, std::vector<std::string> &messages);

// GBK bytes (the library's messages) in UTF-8, by glibc's iconv. A byte
// sequence that is no GBK character becomes U+FFFD; carriage returns and
// trailing white space are dropped.
std::string gbkToUtf8(const char *text, size_t length);

} // namespace hevcparse

#endif
