// SPDX-License-Identifier: MIT
// The library's messages: gathered through the message sink of each parser
// context (so that none of them reaches standard output), and what of them
// the report shows.
#ifndef HEVCPARSE_CHECK_LIB_MESSAGES_H
#define HEVCPARSE_CHECK_LIB_MESSAGES_H

#include <cstdint>
#include <string>
#include <vector>

#include "ZqHevcParser.h"
#include "console/output.h"

namespace hevcparse {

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
// what says it, failureWhat of check/reasons.h, is passed in failureWhat); Raw: the library's own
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
