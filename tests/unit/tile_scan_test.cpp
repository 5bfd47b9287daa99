// SPDX-License-Identifier: MIT
// Slice segments with tiles: a picture's slice segments follow in tile scan
// (H.265 6.5.1), so with several slices or slice segments in a tile their
// addresses do not rise in raster order. The tile scan position of every
// address, against the table that equations (6-3) to (6-5) build, and whole
// pictures of several segments per tile, in tile scan and in raster order.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "api/parser_context.h"
#include "paramsets/pps.h"
#include "parser_fixture.h"
#include "slice_writer.h"

namespace zqtest {
namespace {

struct TileLayout {
    const char *name;
    uint32_t width, height; // luma samples; CTB 64
    uint64_t columnsMinus1, rowsMinus1;
    bool uniform;
    std::vector<uint64_t> widthsMinus1, heightsMinus1;
};

const TileLayout kLayouts[] = {
    {"uniform 2x2 of 512x256", 512, 256, 1, 1, true, {}, {}},
    {"uneven 3x2 of 512x256", 512, 256, 2, 1, false, {0, 4}, {2}},
    {"uneven 4x3 of 1920x1080", 1920, 1080, 3, 2, false, {1, 12, 6}, {0, 9}},
    {"one column, 3 rows", 448, 320, 0, 2, true, {}, {}},
};

constexpr uint32_t kCtbSize = 64;

SpsFields layoutSps(const TileLayout &l) {
    SpsFields sps;
    sps.pic_width_in_luma_samples = l.width;
    sps.pic_height_in_luma_samples = l.height;
    return sps;
}

PpsFields layoutPps(const TileLayout &l) {
    PpsFields pps;
    pps.tiles_enabled_flag = true;
    pps.num_tile_columns_minus1 = l.columnsMinus1;
    pps.num_tile_rows_minus1 = l.rowsMinus1;
    pps.uniform_spacing_flag = l.uniform;
    pps.column_width_minus1 = l.widthsMinus1;
    pps.row_height_minus1 = l.heightsMinus1;
    pps.dependent_slice_segments_enabled_flag = true;
    return pps;
}

uint32_t ctbsOf(uint32_t samples) {
    return (samples + kCtbSize - 1) / kCtbSize;
}

// CtbAddrRsToTs as H.265 builds it: colWidth and rowHeight (6-3, 6-4), their
// boundaries, then (6-5) for every raster address.
std::vector<uint32_t> rsToTsTable(const TileLayout &l) {
    const uint32_t w = ctbsOf(l.width);
    const uint32_t h = ctbsOf(l.height);
    const auto sizes = [](uint64_t countMinus1, bool uniform, const std::vector<uint64_t> &minus1,
                          uint32_t total) {
        const uint32_t n = static_cast<uint32_t>(countMinus1) + 1;
        std::vector<uint32_t> out(n);
        for (uint32_t i = 0; i < n; ++i) {
            out[i] = uniform ? ((i + 1) * total) / n - (i * total) / n
                             : (i + 1 < n ? static_cast<uint32_t>(minus1[i]) + 1 : 0);
        }
        if (!uniform) {
            out[n - 1] = total - std::accumulate(out.begin(), out.end() - 1, 0u);
        }
        return out;
    };
    const std::vector<uint32_t> colWidth = sizes(l.columnsMinus1, l.uniform, l.widthsMinus1, w);
    const std::vector<uint32_t> rowHeight = sizes(l.rowsMinus1, l.uniform, l.heightsMinus1, h);
    std::vector<uint32_t> colBd{0}, rowBd{0};
    for (uint32_t c : colWidth) {
        colBd.push_back(colBd.back() + c);
    }
    for (uint32_t r : rowHeight) {
        rowBd.push_back(rowBd.back() + r);
    }
    std::vector<uint32_t> table(w * h);
    for (uint32_t rs = 0; rs < w * h; ++rs) {
        const uint32_t tbX = rs % w;
        const uint32_t tbY = rs / w;
        uint32_t tileX = 0, tileY = 0;
        for (uint32_t i = 0; i < colWidth.size(); ++i) {
            if (tbX >= colBd[i]) {
                tileX = i;
            }
        }
        for (uint32_t j = 0; j < rowHeight.size(); ++j) {
            if (tbY >= rowBd[j]) {
                tileY = j;
            }
        }
        uint32_t ts = 0;
        for (uint32_t i = 0; i < tileX; ++i) {
            ts += rowHeight[tileY] * colWidth[i];
        }
        for (uint32_t j = 0; j < tileY; ++j) {
            ts += w * rowHeight[j];
        }
        ts += (tbY - rowBd[tileY]) * colWidth[tileX] + tbX - colBd[tileX];
        table[rs] = ts;
    }
    return table;
}

using TileScanTest = ParserTest;

TEST_F(TileScanTest, EveryAddressTakesItsTileScanPosition) {
    for (const TileLayout &l : kLayouts) {
        SCOPED_TRACE(l.name);
        reopen();
        const SpsFields sps = layoutSps(l);
        ASSERT_EQ(feed(parameterSetPacket(VpsFields{}, sps, layoutPps(l))).rc, HEVCPARSER_OK);
        const std::vector<uint32_t> table = rsToTsTable(l);
        const HevcPps *pps = &ctx->ppsTable[0];
        for (uint32_t rs = 0; rs < table.size(); ++rs) {
            ASSERT_EQ(ZQPS_ctbAddrRsToTs(pps, ctbsOf(l.width), rs), table[rs]) << "address " << rs;
        }
    }
}

// One IDR picture whose slice segments cover segmentCtbs CTBs each, in tile
// scan (or, for the damaged copy, in raster order of their first CTBs);
// every second segment is a dependent one when dependent is set.
Bytes picture(const TileLayout &l, uint32_t segmentCtbs, bool dependent, bool rasterOrder) {
    const SpsFields sps = layoutSps(l);
    const PpsFields pps = layoutPps(l);
    const std::vector<uint32_t> table = rsToTsTable(l);
    std::vector<uint32_t> tsToRs(table.size());
    for (uint32_t rs = 0; rs < table.size(); ++rs) {
        tsToRs[table[rs]] = rs;
    }
    std::vector<uint32_t> firsts;
    for (uint32_t ts = 0; ts < table.size(); ts += segmentCtbs) {
        firsts.push_back(tsToRs[ts]);
    }
    if (rasterOrder) {
        std::sort(firsts.begin(), firsts.end());
    }
    std::vector<Bytes> units;
    for (size_t i = 0; i < firsts.size(); ++i) {
        SliceFields f;
        f.first_slice_segment_in_pic_flag = firsts[i] == 0;
        f.slice_segment_address = firsts[i];
        f.dependent_slice_segment_flag = dependent && i % 2 == 1 && firsts[i] != 0;
        units.push_back(sliceNal(kIdrWRadl, f, sps, pps));
    }
    return packet(units);
}

TEST_F(TileScanTest, SegmentsInTileScanPassAndInRasterOrderFail) {
    struct Shape {
        uint32_t segmentCtbs;
        bool dependent;
    };
    const Shape shapes[] = {{1, false}, {2, false}, {2, true}, {3, true}};
    for (const TileLayout &l : kLayouts) {
        for (const Shape &s : shapes) {
            SCOPED_TRACE(testing::Message() << l.name << ", segments of " << s.segmentCtbs
                                            << (s.dependent ? ", dependent ones" : ""));
            reopen();
            ASSERT_EQ(feed(parameterSetPacket(VpsFields{}, layoutSps(l), layoutPps(l))).rc,
                      HEVCPARSER_OK);
            const FeedResult inScan = feed(picture(l, s.segmentCtbs, s.dependent, false));
            EXPECT_EQ(inScan.rc, HEVCPARSER_OK) << inScan.out;
            EXPECT_EQ(info.flags & HEVCPARSER_FLAG_MULTI_SLICE, HEVCPARSER_FLAG_MULTI_SLICE);
            // A layout with one tile column scans as the raster does.
            const FeedResult raster = feed(picture(l, s.segmentCtbs, s.dependent, true));
            if (l.columnsMinus1 == 0) {
                EXPECT_EQ(raster.rc, HEVCPARSER_OK) << raster.out;
            } else {
                EXPECT_EQ(raster.rc, HEVCPARSER_ERR_SLICE_NAL);
                EXPECT_NE(raster.out.find("does not follow"), std::string::npos) << raster.out;
            }
        }
    }
}

} // namespace
} // namespace zqtest
