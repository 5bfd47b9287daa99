// A parser context for tests, with helpers that feed packets and capture what
// the library prints.
#ifndef ZQHEVC_TEST_PARSER_FIXTURE_H
#define ZQHEVC_TEST_PARSER_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "ZqHevcParser.h"
#include "api/parser_context.h"
#include "bit_writer.h"

namespace zqtest {

struct FeedResult {
    int32_t rc;
    std::string out; // everything printed to standard output during the call
    const uint8_t *dataAfter;
};

class ParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx = HevcParserOpen();
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override {
        if (ctx != nullptr) {
            EXPECT_EQ(HevcParserClose(ctx), HEVCPARSER_OK);
        }
    }

    // Feeds one packet; the bytes must outlive the call only.
    FeedResult feed(const Bytes &bytes) {
        HevcParserPacket pkt{static_cast<uint32_t>(bytes.size()), bytes.data()};
        ::testing::internal::CaptureStdout();
        const int32_t rc = HevcParserOneFrame(ctx, &pkt, &info);
        std::fflush(stdout);
        std::string out = ::testing::internal::GetCapturedStdout();
        return {rc, out, pkt.data};
    }

    HevcParserContext *ctx = nullptr;
    HevcParserFrameInfo info{};
};

// The library's GBK full-width colon and comma.
inline const std::string kColon = "\xA3\xBA";
inline const std::string kComma = "\xA3\xAC";

inline std::string parseErrorLine(int32_t rc) {
    return "[HevcParse]: Parse error! the error type is " + std::to_string(rc) + " \n";
}

inline std::string nalTypeRefusedLine(int type) {
    return "[HevcParser]" + kColon + "nal unit type" + kColon + std::to_string(type) + "\n";
}

} // namespace zqtest

#endif
