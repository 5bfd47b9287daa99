// SPDX-License-Identifier: MIT
#include "context_driver.h"

#include <cstdio>

#include <gtest/gtest.h>

namespace zqtest {

ContextDriver::ContextDriver() : context(HevcParserOpen()) {}

ContextDriver::~ContextDriver() {
    close();
}

int32_t ContextDriver::feed(const Bytes &packet, const uint8_t **dataAfter) {
    // pkt holds just a size and a pointer into the caller's bytes; the cursor is read back from it
    // after the call.
    HevcParserPacket pkt{static_cast<uint32_t>(packet.size()), packet.data()};
    const int32_t rc = HevcParserOneFrame(context, &pkt, &info);
    if (dataAfter != nullptr) {
        *dataAfter = pkt.data;
    }
    return rc;
}

int32_t ContextDriver::feedUnits(const std::vector<Bytes> &nalUnits) {
    return feed(zqtest::packet(nalUnits));
}

FeedResult ContextDriver::feedCapturing(const Bytes &packet) {
    ::testing::internal::CaptureStdout();
    const uint8_t *after = nullptr;
    const int32_t rc = feed(packet, &after);
    // Text still in the stdio buffer would miss the capture, so it is flushed first.
    std::fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    return {rc, out, after};
}

int32_t ContextDriver::reopen() {
    const int32_t rc = close();
    context = HevcParserOpen();
    // Results from the old context must not show up as results of the new one.
    info = HevcParserFrameInfo{};
    return rc;
}

int32_t ContextDriver::close() {
    if (context == nullptr) {
        return HEVCPARSER_OK;
    }
    const int32_t rc = HevcParserClose(context);
    // With the pointer cleared, a second close, such as the destructor's, returns HEVCPARSER_OK
    // without touching the library.
    context = nullptr;
    return rc;
}

} // namespace zqtest
