// SPDX-License-Identifier: MIT
// Every slice segment header of the real streams ends exactly where FFmpeg's
// trace_headers puts the start of the slice data (slice_header_ends.tsv,
// made by tests/data/make_slice_ends.py).
#include <gtest/gtest.h>

#include "api/parser_context.h"
#include "bitstream/emulation_prevention.h"
#include "bitstream/nal_unit_types.h"
#include "silenced_stdout.h"
#include "slice_writer.h"
#include "stream_record.h"

namespace zqtest {
namespace {

// Replays the project's recorded streams and checks where the parser stops in each slice segment
// header. Parameter sets go through the driver, so that the context holds what the next slice
// names; slice segments are unescaped and parsed directly with a reader whose position can be read
// afterwards. Streams marked as nonconformant are skipped. Table entries are found by stream name,
// access unit and slice index, and that index restarts at 0 in each access unit.
TEST(SliceHeaderEnds, EveryRealSliceHeaderEndsWhereTheSliceDataBegins) {
    const SliceHeaderEnds ends = loadSliceHeaderEnds();
    ASSERT_FALSE(ends.empty());
    size_t checked = 0;
    for (const StreamRecord &s : projectStreams()) {
        if (s.name.rfind("NONCONFORMANT", 0) == 0) {
            continue;
        }
        SCOPED_TRACE(s.name);
        ContextDriver driver;
        HevcParserContext *ctx = driver.context;
        SilencedStdout quiet;
        for (size_t i = 0; i < s.units.size(); ++i) {
            int slice = 0;
            for (const Bytes &unit : nalUnitsOf(s.accessUnit(i))) {
                ASSERT_GE(unit.size(), 2u);
                // The type is the six bits behind the top bit: a first byte of 0x26 gives 19.
                const auto type = static_cast<uint8_t>((unit[0] >> 1) & 0x3F);
                if (!ZQPS_isSliceSegment(type)) {
                    // Parameter sets are stored as the dispatcher stores them.
                    ASSERT_EQ(driver.feedUnits({unit}), HEVCPARSER_OK);
                    continue;
                }
                const auto it = ends.find({s.name, static_cast<int>(i), slice});
                ASSERT_NE(it, ends.end()) << "au " << i << " slice " << slice;
                Bytes rbsp(unit.begin() + 2, unit.end());
                // Unescaping works in place and returns the shorter length, so offsets count RBSP
                // bytes behind the two header bytes.
                rbsp.resize(static_cast<size_t>(ZQPS_removeEmulationPrevention(
                    rbsp.data(), static_cast<int32_t>(rbsp.size()))));
                HevcBitReader reader{};
                const uint32_t temporalId = (unit[1] & 7u) - 1u;
                ASSERT_EQ(parseSliceRbsp(ctx, type, temporalId, rbsp, &reader), HEVCPARSER_OK)
                    << "au " << i << " slice " << slice;
                EXPECT_EQ(ZQPS_bitsConsumed(&reader), 8u * it->second.bytes)
                    << "au " << i << " slice " << slice;
                ++slice;
                ++checked;
            }
        }
    }
    // Catches table entries that no parsed slice has matched.
    EXPECT_EQ(checked, ends.size());
}

} // namespace
} // namespace zqtest
