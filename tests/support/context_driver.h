// SPDX-License-Identifier: MIT
// The one way the tests drive a parser: a context opened with
// HevcParserOpen, fed one packet per HevcParserOneFrame call as a host feeds
// it, and closed with HevcParserClose. Fixtures, stream runners and helpers
// all hold one of these.
#ifndef ZQHEVC_TEST_CONTEXT_DRIVER_H
#define ZQHEVC_TEST_CONTEXT_DRIVER_H

#include <cstdint>
#include <string>
#include <vector>

#include "ZqHevcParser.h"
#include "bit_writer.h"

namespace zqtest {

struct FeedResult {
    int32_t rc;
    std::string out; // everything printed to standard output during the call
    const uint8_t *dataAfter;
};

class ContextDriver {
public:
    ContextDriver();
    ~ContextDriver();
    ContextDriver(const ContextDriver &) = delete;
    ContextDriver &operator=(const ContextDriver &) = delete;

    // HevcParserOneFrame on one Annex-B packet; the bytes must outlive the
    // call only. *dataAfter, when given, receives the packet cursor after it.
    int32_t feed(const Bytes &packet, const uint8_t **dataAfter = nullptr);
    // The same on a packet of the given NAL units, each behind a start code.
    int32_t feedUnits(const std::vector<Bytes> &nalUnits);
    // The same with what the library printed meanwhile captured.
    FeedResult feedCapturing(const Bytes &packet);

    // Closes the context (HevcParserClose's result) and opens a fresh one.
    int32_t reopen();
    // Closes the context; HevcParserClose's result. Nothing is fed after it.
    int32_t close();

    HevcParserContext *context = nullptr;
    HevcParserFrameInfo info{};
};

} // namespace zqtest

#endif
