// SPDX-License-Identifier: MIT
// Slice segments reach the header parser through a packet with only their
// first bytes copied and unescaped; a header that reaches further takes in
// the rest of the unit. Whatever the split, the packet's result and the
// header record are those of parsing the whole unescaped payload.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

// A 1080-line picture of 16x16 CTBs with wavefronts: 68 CTB rows, 67 entry
// points of lenMinus1 + 1 bits, more than the header record keeps.
void wavefronts(SliceHarness &s, SliceFields &f, uint64_t lenMinus1) {
    s.pps.entropy_coding_sync_enabled_flag = true;
    s.sps.pic_height_in_luma_samples = 1080;
    s.sps.log2_diff_max_min_luma_coding_block_size = 1;
    s.sps.log2_diff_max_min_luma_transform_block_size = 2;
    f.offset_len_minus1 = lenMinus1;
    f.entry_point_offset_minus1.clear();
    for (uint32_t i = 0; i < 67; ++i) {
        f.entry_point_offset_minus1.push_back(
            static_cast<uint32_t>((0x2345u + 977u * i) & ((uint64_t{2} << lenMinus1) - 1u)));
    }
}

struct EntryIntakeCase {
    const char *name;
    std::function<void(SliceHarness &, SliceFields &)> setup;
    size_t cutBytes;   // taken off the end of the header alone (no slice data)
    bool takenInWhole; // the header, or its damage, reaches the unit's end
};

// Where byte_alignment( ) leaves the reader of a header of 67 entry points of
// length bits whose payload is cut down to size bytes, from the header as
// written (whose last set bit is the alignment's 1 bit, behind the last
// offset): each offset behind the stored ones is read while the bits read
// have not passed the payload's end, and the alignment bits behind the last.
uint64_t endOfCutHeader(const Bytes &header, uint64_t length, size_t size) {
    uint64_t zeros = 0;
    while ((header.back() >> zeros & 1u) == 0) {
        ++zeros;
    }
    const uint64_t behind = 67u - ZQPS_STORED_ENTRY_POINTS;
    uint64_t end = 8u * header.size() - zeros - 1u - behind * length;
    for (uint64_t i = 0; i < behind && end <= 8u * size; ++i) {
        end += length;
    }
    return (end + 8u) / 8u * 8u;
}

// The entry points behind the stored ones take in only as much of the unit
// as they reach: a header inside the copied bytes leaves the rest of the unit
// where it is, one beyond them takes in a little more. Whole or in part, the
// packet's result, where the parse ends, the offsets kept and the failure's
// reason are those of the whole payload parsed directly, and a cut unit ends
// where reading the offsets one by one ends.
TEST_F(SliceIntakeTest, EntryPointsPastTheStoredOnesReadAsTheWholeUnit) {
    const auto data = [](uint64_t lenMinus1) {
        return [lenMinus1](SliceHarness &s, SliceFields &f) {
            wavefronts(s, f, lenMinus1);
            f.slice_data = Bytes(4000, 0xA5);
        };
    };
    const auto zeros = [](uint32_t lead) {
        return [lead](SliceHarness &s, SliceFields &f) {
            wavefronts(s, f, 31);
            std::fill(f.entry_point_offset_minus1.begin() + lead, f.entry_point_offset_minus1.end(),
                      0u);
            f.slice_data = Bytes(3000, 0x5A);
        };
    };
    const auto cut = [](uint64_t lenMinus1) {
        return [lenMinus1](SliceHarness &s, SliceFields &f) { wavefronts(s, f, lenMinus1); };
    };
    const EntryIntakeCase cases[] = {
        {"67 entry points of 14 bits, the header inside the copied bytes", data(13), 0, false},
        {"67 entry points of 32 bits, the header beyond the copied bytes", data(31), 0, false},
        {"zero entry points of 32 bits behind 50, escaped", zeros(50), 0, false},
        {"zero entry points of 32 bits behind 51", zeros(51), 0, false},
        {"zero entry points of 32 bits behind 52", zeros(52), 0, false},
        {"zero entry points of 32 bits behind 53", zeros(53), 0, false},
        {"a header extension behind 67 entry points",
         [](SliceHarness &s, SliceFields &f) {
             wavefronts(s, f, 13);
             s.pps.slice_segment_header_extension_present_flag = true;
             f.slice_segment_header_extension_data_byte = Bytes(200, 0x01);
             f.slice_data = Bytes(4000, 0xA5);
         },
         0, false},
        {"67 entry points of 32 bits, the unit cut 7 offsets short", cut(31), 28, true},
        {"67 entry points of 24 bits, the unit cut 17 bytes short", cut(23), 17, true},
        {"67 entry points of 16 bits, the unit cut inside the last", cut(15), 1, true},
        {"a header extension behind 67 entry points past the unit's end",
         [](SliceHarness &s, SliceFields &f) {
             wavefronts(s, f, 13);
             s.pps.slice_segment_header_extension_present_flag = true;
             f.slice_segment_header_extension_length = 200;
             f.slice_segment_header_extension_data_byte = Bytes(150, 0x01);
         },
         0, true},
    };
    for (const EntryIntakeCase &c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        h = SliceHarness{};
        SliceFields f;
        c.setup(h, f);
        ASSERT_EQ(h.load(driver), HEVCPARSER_OK);

        BitWriter w;
        writeSliceHeader(w, kIdrWRadl, f, h.sps, h.pps);
        const Bytes header = w.data();
        w.bytes(f.slice_data);
        Bytes rbsp = w.data();
        if (c.cutBytes != 0) {
            rbsp.resize(header.size() - c.cutBytes);
            rbsp.back() |= 0x01; // a unit ends on a byte that is not 0x00
        }

        // The whole payload parsed directly, its failure recorded: what the
        // packet must give.
        HevcBitReader whole{};
        HevcBitReaderRest wholeRest{};
        wholeRest.diagnostics = &ctx->diagnostics;
        ZQPS_beginCallDiagnostics(&ctx->diagnostics, nullptr);
        ZQPS_initBitReaderInPart(&whole, rbsp.data(), static_cast<int32_t>(rbsp.size()), &wholeRest,
                                 nullptr, nullptr);
        const int32_t direct = ZQPS_parseSliceHeader(&whole, &ctx->sliceHeader,
                                                     ZQPS_paramSetTables(ctx), kIdrWRadl, 0);
        const HevcSliceHeader want = ctx->sliceHeader;
        const HevcReasonRecord wantFailure = ctx->diagnostics.failure;
        ASSERT_EQ(direct != 0, wantFailure.code != 0);
        if (c.cutBytes != 0) {
            EXPECT_EQ(ZQPS_bitsConsumed(&whole),
                      endOfCutHeader(header, f.offset_len_minus1 + 1u, rbsp.size()));
        }

        const Bytes unit = nalUnit(kIdrWRadl, rbsp);
        ASSERT_GT(unit.size(), 2u + ZQPS_SLICE_PREFIX_BYTES);
        const FeedResult r = feed(packet({unit}));
        EXPECT_EQ(r.rc, ZQPS_hostResult(direct, kIdrWRadl));
        EXPECT_EQ(ZQPS_bitsConsumed(&ctx->bitReader), ZQPS_bitsConsumed(&whole));
        const HevcSliceHeader &got = ctx->sliceHeader;
        EXPECT_EQ(got.num_entry_point_offsets, want.num_entry_point_offsets);
        EXPECT_EQ(got.offset_len, want.offset_len);
        for (uint32_t i = 0; i < ZQPS_STORED_ENTRY_POINTS; ++i) {
            EXPECT_EQ(got.entry_point_offset[i], want.entry_point_offset[i]) << i;
        }
        const HevcReasonRecord &failure = ctx->diagnostics.failure;
        EXPECT_EQ(failure.code, wantFailure.code);
        if (wantFailure.code != 0) {
            ASSERT_NE(failure.element.name, nullptr);
            EXPECT_STREQ(failure.element.name, wantFailure.element.name);
            EXPECT_EQ(failure.rule, wantFailure.rule);
            EXPECT_EQ(failure.fields, wantFailure.fields);
            EXPECT_EQ(failure.value, wantFailure.value);
            EXPECT_EQ(failure.minimum, wantFailure.minimum);
            EXPECT_EQ(failure.maximum, wantFailure.maximum);
        }

        // What the reader took in is the payload unescaped, and only as much
        // of it as the header reaches (the copied bytes at least).
        const auto inPlace = static_cast<size_t>(ctx->bitReader.rbspEnd - ctx->bitReader.rbspStart);
        ASSERT_LE(inPlace, rbsp.size());
        EXPECT_EQ(std::memcmp(ctx->bitReader.rbspStart, rbsp.data(), inPlace), 0);
        if (c.takenInWhole) {
            EXPECT_EQ(inPlace, rbsp.size());
        } else {
            const uint64_t headerBytes = (ZQPS_bitsConsumed(&whole) + 7u) / 8u;
            EXPECT_LE(inPlace, std::max<uint64_t>(ZQPS_SLICE_PREFIX_BYTES, headerBytes) + 8u +
                                   ZQPS_SLICE_REST_CHUNK_BYTES);
        }
    }
}

} // namespace
