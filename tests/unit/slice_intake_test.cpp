// SPDX-License-Identifier: MIT
// Slice segments reach the header parser through a packet with only their
// first bytes copied and unescaped; a header that reaches further takes in
// the rest of the unit. Whatever the split, the packet's result and the
// header record are those of parsing the whole unescaped payload.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "parser_fixture.h"
#include "slice_writer.h"

using namespace zqtest;

namespace {

class SliceIntakeTest : public ParserTest {
protected:
    SliceHarness h;
};

struct IntakeCase {
    const char *name;
    std::function<void(SliceHarness &, SliceFields &)> setup;
    int32_t rc; // of the packet
};

// 32-bit entry points of value 0 are runs of zero bytes, escaped as 00 00 03
// over and over; lead offsets of all ones in front of them shift where the
// pattern stands against the end of the copied bytes by a byte each.
void zeroEntryPoints(SliceHarness &s, SliceFields &f, size_t lead) {
    s.pps.entropy_coding_sync_enabled_flag = true;
    s.sps.pic_height_in_luma_samples = 1080; // 68 CTB rows of 16
    s.sps.log2_diff_max_min_luma_coding_block_size = 1;
    s.sps.log2_diff_max_min_luma_transform_block_size = 2;
    f.offset_len_minus1 = 31;
    f.entry_point_offset_minus1.assign(60, 0);
    std::fill_n(f.entry_point_offset_minus1.begin(), lead, 0xFFFFFFFEu);
    f.entry_point_offset_minus1[49] = 0x12345678;
    f.slice_data = Bytes(300, 0xA5);
}

TEST_F(SliceIntakeTest, HeadersReachingBehindTheCopiedBytesReadAsTheWholeUnit) {
    const IntakeCase cases[] = {
        {"a short header, long slice data",
         [](SliceHarness &, SliceFields &f) { f.slice_data = Bytes(4000, 0x5A); }, HEVCPARSER_OK},
        {"60 entry points of 32 zero bits",
         [](SliceHarness &s, SliceFields &f) { zeroEntryPoints(s, f, 0); }, HEVCPARSER_OK},
        {"60 entry points, one byte on",
         [](SliceHarness &s, SliceFields &f) { zeroEntryPoints(s, f, 1); }, HEVCPARSER_OK},
        {"60 entry points, two bytes on",
         [](SliceHarness &s, SliceFields &f) { zeroEntryPoints(s, f, 2); }, HEVCPARSER_OK},
        {"a header extension of 250 zero bytes across the copied part's end",
         [](SliceHarness &s, SliceFields &f) {
             s.pps.slice_segment_header_extension_present_flag = true;
             f.slice_segment_header_extension_data_byte = Bytes(250, 0x00);
             f.slice_data = {0x80, 0x11};
         },
         HEVCPARSER_OK},
        {"a header extension of 256 bytes, the most there may be",
         [](SliceHarness &s, SliceFields &f) {
             s.pps.slice_segment_header_extension_present_flag = true;
             f.slice_segment_header_extension_data_byte = Bytes(256, 0x01);
         },
         HEVCPARSER_OK},
        {"a header extension of 257 bytes",
         [](SliceHarness &s, SliceFields &f) {
             s.pps.slice_segment_header_extension_present_flag = true;
             f.slice_segment_header_extension_data_byte = Bytes(257, 0x01);
         },
         HEVCPARSER_ERR_SLICE_NAL},
        {"a header extension longer than the rest of the unit",
         [](SliceHarness &s, SliceFields &f) {
             s.pps.slice_segment_header_extension_present_flag = true;
             f.slice_segment_header_extension_length = 300;
             f.slice_segment_header_extension_data_byte = Bytes(200, 0x07);
         },
         HEVCPARSER_ERR_SLICE_NAL},
        {"1000 entry points announced, the unit ends after 200 bytes",
         [](SliceHarness &s, SliceFields &f) {
             s.pps.entropy_coding_sync_enabled_flag = true;
             s.pps.tiles_enabled_flag = true;
             s.pps.num_tile_columns_minus1 = 19;
             s.pps.num_tile_rows_minus1 = 21;
             s.sps.pic_width_in_luma_samples = 1920;
             s.sps.pic_height_in_luma_samples = 1080;
             s.sps.log2_diff_max_min_luma_coding_block_size = 1;
             s.sps.log2_diff_max_min_luma_transform_block_size = 2;
             f.num_entry_point_offsets = 1000;
             f.offset_len_minus1 = 7;
             f.entry_point_offset_minus1.assign(200, 0x03);
         },
         HEVCPARSER_OK},
    };
    for (const IntakeCase &c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        h = SliceHarness{};
        SliceFields f;
        f.slice_qp_delta = -7;
        c.setup(h, f);
        ASSERT_EQ(h.load(driver), HEVCPARSER_OK);

        // The whole payload parsed directly: what the packet must give.
        const int32_t direct = h.parse(ctx, kIdrWRadl, f);
        const HevcSliceHeader want = ctx->sliceHeader;
        const uint64_t wantBits = ZQPS_bitsConsumed(&h.reader);

        const Bytes unit = sliceNal(kIdrWRadl, f, h.sps, h.pps);
        ASSERT_GT(unit.size(), 2u + ZQPS_SLICE_PREFIX_BYTES);
        const FeedResult r = feed(packet({unit}));
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.rc, ZQPS_hostResult(direct, kIdrWRadl));
        EXPECT_EQ(ZQPS_bitsConsumed(&ctx->bitReader), wantBits);
        const HevcSliceHeader &got = ctx->sliceHeader;
        EXPECT_EQ(got.SliceQpY, want.SliceQpY);
        EXPECT_EQ(got.num_entry_point_offsets, want.num_entry_point_offsets);
        const uint32_t kept =
            std::min<uint32_t>(want.num_entry_point_offsets, ZQPS_STORED_ENTRY_POINTS);
        for (uint32_t i = 0; i < kept; ++i) {
            EXPECT_EQ(got.entry_point_offset[i], want.entry_point_offset[i]) << i;
        }
    }
}

} // namespace
