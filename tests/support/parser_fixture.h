// SPDX-License-Identifier: MIT
// A parser context for tests, with helpers that feed packets and capture what
// the library prints.
#ifndef ZQHEVC_TEST_PARSER_FIXTURE_H
#define ZQHEVC_TEST_PARSER_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "ZqHevcParser.h"
#include "api/parser_context.h"
#include "bit_writer.h"
#include "context_driver.h"

namespace zqtest {

// A test with one open context: ctx and info are those of its driver.
class ParserTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(ctx, nullptr); }
    void TearDown() override {
        if (ctx != nullptr) {
            EXPECT_EQ(driver.close(), HEVCPARSER_OK);
        }
    }

    // Feeds one packet, capturing what the library prints.
    FeedResult feed(const Bytes &bytes) { return driver.feedCapturing(bytes); }
    // A fresh context in place of the test's.
    void reopen() { driver.reopen(); }

    ContextDriver driver;
    HevcParserContext *&ctx = driver.context;
    HevcParserFrameInfo &info = driver.info;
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
