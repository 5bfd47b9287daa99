// SPDX-License-Identifier: MIT
#include "check/lib_messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iconv.h>

#include "check/reasons.h"

namespace hevcparse {

// Collects the reasons the parser reports during a call and turns them into the messages of one
// access unit. The sink appends to the CallReasons registered by collectReasons; after the call
// takeLibMessages picks, converts or prints them as out.libMessages says. gbkToUtf8 serves the
// modes that use the library's own bytes. Its converter is opened once and shared by later calls,
// so two conversions must not run at the same time.
std::string gbkToUtf8(const char *text, size_t length) {
    static iconv_t cd = iconv_open("UTF-8", "GBK");
    std::string out;
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // No GBK converter (a C library without gconv modules): ASCII as it
        // is, every other byte replaced.
        for (size_t i = 0; i < length; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x80) {
                out += "\xEF\xBF\xBD";
            } else if (c != '\r') {
                out += static_cast<char>(c);
            }
        }
    } else {
        // Puts the shared converter back in its initial state, whatever the last text left behind.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char buffer[256];
        char *in = const_cast<char *>(text);
        size_t inLeft = length;
        while (inLeft > 0) {
            char *o = buffer;
            size_t outLeft = sizeof buffer;
            const size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
            out.append(buffer, static_cast<size_t>(o - buffer));
            // E2BIG only means that the 256-byte buffer is full, and the loop goes on with the
            // rest. On other errors the input stands at the offending byte: 41 FF 42 gives A,
            // U+FFFD, B.
            if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
                // EILSEQ or a sequence cut short (EINVAL): one byte becomes U+FFFD.
                out += "\xEF\xBF\xBD";
                ++in;
                --inLeft;
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
            }
        }
        // Compacts in place; keep never passes i, so no unread byte is overwritten. "a\r\nb\r\n"
        // becomes "a\nb\n", and the trimming below leaves "a\nb".
        size_t keep = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i] != '\r') {
                out[keep++] = out[i];
            }
        }
        out.resize(keep);
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t' || out.back() == '\n')) {
        out.pop_back();
    }
    return out;
}

namespace {

void sink(void *user, const HevcParserReason *reason) {
    // Stores a copy, so the record does not depend on the library's struct after the sink returns.
    static_cast<CallReasons *>(user)->reasons.push_back(*reason);
}

} // namespace

void collectReasons(HevcParserContext *context, CallReasons *into) {
    HevcParserSetMessageSink(context, sink, into);
}

void takeLibMessages(Output &out, const std::string &label, uint64_t au, const CallReasons &call,
                     const std::string *failureWhat, std::vector<std::string> &messages) {
    // Emptied before the mode is looked at, so None does not leave the previous unit's messages in
    // place.
    messages.clear();
    const std::vector<HevcParserReason> &all = call.reasons;
    switch (out.libMessages) {
    case LibMessages::None:
        return;
    case LibMessages::Text:
        for (const HevcParserReason &r : all) {
            // Compared by failureWhat rather than by raw text, so a failure that differs only in
            // its place still counts as already said.
            const bool onWhyLine = failureWhat != nullptr && r.kind == HEVCPARSER_REASON_FAILURE &&
                                   hevcparse::failureWhat(r) == *failureWhat;
            // Findings go to the summary, each kind once.
            if (r.text[0] != '\0' && !onWhyLine && r.kind != HEVCPARSER_REASON_FINDING) {
                messages.emplace_back(r.text);
            }
        }
        return;
    case LibMessages::Raw:
    case LibMessages::Stderr:
        for (const HevcParserReason &r : all) {
            if (out.libMessages == LibMessages::Raw && r.message[0] != '\0') {
                // The bytes as the library wrote them, on standard error too,
                // as this mode always gave them.
                clearProgress(out);
                std::fputs(r.message, stderr);
            }
            std::string m = gbkToUtf8(r.message, std::strlen(r.message));
            // A message of nothing but line ends and blanks is empty after conversion and gets no
            // entry.
            if (!m.empty()) {
                messages.push_back(std::move(m));
            }
        }
        break;
    }
    // Raw skips this block and keeps its messages for the report; Stderr prints them and leaves
    // none.
    if (out.libMessages == LibMessages::Stderr) {
        if (!messages.empty()) {
            clearProgress(out);
        }
        for (const std::string &m : messages) {
            std::fprintf(stderr, "hevcparse: %s: au %llu: %s\n", label.c_str(),
                         static_cast<unsigned long long>(au), m.c_str());
        }
        std::fflush(stderr);
        messages.clear();
    }
}

} // namespace hevcparse
