// The level limits of H.265 A.4 and the profiles of A.3 as conformance
// findings: a parameter set that
// breaks one parses (result 0) and its packet carries the conformance flag
// and a reason of kind HEVCPARSER_REASON_FINDING that names the limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZqHevcParser.h"
#include "param_set_writer.h"
#include "parser_fixture.h"

namespace zqtest {
namespace {

std::vector<HevcParserReason> findingsOf(const HevcParserContext *context) {
    std::vector<HevcParserReason> findings;
    const int32_t count = HevcParserGetReason(context, 0, nullptr);
    for (int32_t i = 0; i < count; ++i) {
        HevcParserReason r{};
        HevcParserGetReason(context, static_cast<uint32_t>(i), &r);
        if (r.kind == HEVCPARSER_REASON_FINDING) {
            findings.push_back(r);
        }
    }
    return findings;
}

SpsFields spsAt(uint32_t levelIdc, uint64_t width, uint64_t height) {
    SpsFields sps;
    sps.profile_tier_level.general_level_idc = levelIdc;
    sps.pic_width_in_luma_samples = width;
    sps.pic_height_in_luma_samples = height;
    return sps;
}

struct LevelCase {
    const char *name;
    SpsFields sps;
    PpsFields pps;
    const char *element; // "" for no finding
    int64_t value, minimum, maximum;
    const char *clause;
};

PpsFields tiles(uint64_t columnsMinus1, uint64_t rowsMinus1) {
    PpsFields pps;
    pps.tiles_enabled_flag = true;
    pps.num_tile_columns_minus1 = columnsMinus1;
    pps.num_tile_rows_minus1 = rowsMinus1;
    return pps;
}

SpsFields highTier(SpsFields sps) {
    sps.profile_tier_level.general.tier_flag = true;
    return sps;
}

// The VUI's timing: time_scale / num_units_in_tick pictures a second.
SpsFields atRate(SpsFields sps, uint32_t timeScale, uint32_t unitsInTick) {
    sps.vui_parameters_present_flag = true;
    sps.vui.vui_timing_info_present_flag = true;
    sps.vui.vui_time_scale = timeScale;
    sps.vui.vui_num_units_in_tick = unitsInTick;
    return sps;
}

SpsFields withDpb(SpsFields sps, uint64_t minus1) {
    sps.ordering = {SubLayerOrderingFields{minus1, 0, 0}};
    return sps;
}

class LevelLimitsTest : public ParserTest {};

TEST_F(LevelLimitsTest, EachBrokenLimitIsAFindingOfItsParameterSet) {
    // 1920x1080 at level 4: sqrt(8 * 2228224) = 4222; MaxDpbSize 6 at that size.
    const LevelCase cases[] = {
        {"sound_level_2", spsAt(60, 416, 240), PpsFields{}, "", 0, 0, 0, ""},
        {"sound_level_8_5", spsAt(255, 416, 240), PpsFields{}, "", 0, 0, 0, ""},
        {"size_above_level_1", spsAt(30, 416, 240), PpsFields{}, "PicSizeInSamplesY", 99840, 0,
         36864, "A.4.1"},
        {"width_above_level_4", spsAt(120, 4224, 64), PpsFields{}, "pic_width_in_luma_samples",
         4224, 1, 4222, "A.4.1"},
        {"no_such_level", spsAt(91, 416, 240), PpsFields{}, "general_level_idc", 91, 0, 0, "A.4.1"},
        {"high_tier_below_4", highTier(spsAt(93, 416, 240)), PpsFields{}, "general_tier_flag", 1, 0,
         0, "A.4.1"},
        {"dpb_above_max", withDpb(spsAt(120, 1920, 1080), 6), PpsFields{},
         "sps_max_dec_pic_buffering_minus1 + 1", 7, 1, 6, "A.4.2"},
        {"tile_columns_level_3", spsAt(90, 1920, 256), tiles(2, 0), "num_tile_columns_minus1", 2, 0,
         1, "A.4.1"},
        {"sound_1080p25_level_4", atRate(spsAt(120, 1920, 1080), 25000, 1000), PpsFields{}, "", 0,
         0, 0, ""},
        {"1080p60_level_4", atRate(spsAt(120, 1920, 1080), 60000, 1000), PpsFields{},
         "luma sample rate", 124416000, 0, 66846720, "A.4.2"},
    };
    for (const LevelCase &c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        const FeedResult r = feed(parameterSetPacket({}, c.sps, c.pps));
        ASSERT_EQ(r.rc, HEVCPARSER_OK) << r.out;
        EXPECT_EQ(r.out, "") << "a finding prints nothing";
        const std::vector<HevcParserReason> findings = findingsOf(ctx);
        if (c.element[0] == '\0') {
            EXPECT_TRUE(findings.empty());
            EXPECT_EQ(info.flags & HEVCPARSER_FLAG_CONFORMANCE, 0u);
            continue;
        }
        EXPECT_EQ(info.flags & HEVCPARSER_FLAG_CONFORMANCE, HEVCPARSER_FLAG_CONFORMANCE);
        ASSERT_EQ(findings.size(), 1u);
        const HevcParserReason &f = findings[0];
        EXPECT_EQ(f.result, HEVCPARSER_OK);
        EXPECT_EQ(f.check, HEVCPARSER_CHECK_LEVEL_LIMIT);
        EXPECT_STREQ(f.element, c.element);
        EXPECT_EQ(f.value, c.value);
        if ((f.fields & HEVCPARSER_REASON_HAS_RANGE) != 0) {
            EXPECT_EQ(f.minimum, c.minimum);
            EXPECT_EQ(f.maximum, c.maximum);
        }
        EXPECT_STREQ(f.clause, c.clause);
        EXPECT_STREQ(f.message, "");
    }
}

// The first edition's profiles: Main and Main Still Picture 4:2:0 at 8 bits,
// Main 10 at up to 10 bits (A.3.2 to A.3.4); the range extension profile (4)
// with the constraint flags of Main 4:4:4 12 holds 4:4:4 at 12 bits. Each
// case claims its own profile alone (profile_limits_test.cpp has the rest).
TEST_F(LevelLimitsTest, MoreThanTheProfileAllowsIsAFinding) {
    struct ProfileCase {
        const char *name;
        uint32_t profileIdc;
        uint64_t chromaFormatIdc, bitDepthLumaMinus8;
        const char *element; // "" for no finding
        int64_t value, maximum;
    };
    const ProfileCase cases[] = {
        {"main_8_bit", 1, 1, 0, "", 0, 0},
        {"main10_10_bit", 2, 1, 2, "", 0, 0},
        {"rext_444_12_bit", 4, 3, 4, "", 0, 0},
        {"main_10_bit", 1, 1, 2, "bit_depth_luma_minus8", 2, 0},
        {"main10_12_bit", 2, 1, 4, "bit_depth_luma_minus8", 4, 2},
        {"main_422", 1, 2, 0, "chroma_format_idc", 2, 1},
        {"still_picture_444", 3, 3, 0, "chroma_format_idc", 3, 1},
    };
    for (const ProfileCase &c : cases) {
        SCOPED_TRACE(c.name);
        SpsFields sps;
        sps.profile_tier_level.general.profile_idc = c.profileIdc;
        sps.chroma_format_idc = c.chromaFormatIdc;
        sps.bit_depth_luma_minus8 = c.bitDepthLumaMinus8;
        sps.profile_tier_level.general.profile_compatibility_flags = 0x80000000u >> c.profileIdc;
        if (c.profileIdc == 4) {
            // general_max_12bit_constraint_flag and general_lower_bit_rate_constraint_flag
            sps.profile_tier_level.general.reserved_zero_44bits = (1ull << 43) | (1ull << 35);
        }
        if (c.profileIdc == 3) {
            sps.ordering = {SubLayerOrderingFields{0, 0, 0}}; // one picture
            sps.st_ref_pic_sets = {};
        }
        reopen();
        const FeedResult r = feed(parameterSetPacket({}, sps, PpsFields{}));
        ASSERT_EQ(r.rc, HEVCPARSER_OK) << r.out;
        const std::vector<HevcParserReason> findings = findingsOf(ctx);
        if (c.element[0] == '\0') {
            EXPECT_TRUE(findings.empty());
            continue;
        }
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_EQ(findings[0].check, HEVCPARSER_CHECK_PROFILE);
        EXPECT_STREQ(findings[0].element, c.element);
        EXPECT_EQ(findings[0].value, c.value);
        EXPECT_EQ(findings[0].maximum, c.maximum);
        EXPECT_EQ(std::string(findings[0].clause).compare(0, 4, "A.3."), 0);
        EXPECT_EQ(info.flags & HEVCPARSER_FLAG_CONFORMANCE, HEVCPARSER_FLAG_CONFORMANCE);
    }
}

// Each picture size gives no finding at the lowest level that holds it, and
// a finding one level lower.
TEST_F(LevelLimitsTest, APictureSizeFitsItsLowestLevelAndNoLower) {
    struct Size {
        uint64_t width, height;
        uint32_t levelIdc, lowerIdc; // lowerIdc 0: none below
    };
    const Size sizes[] = {{176, 144, 30, 0},      {416, 240, 60, 30},     {640, 360, 63, 60},
                          {960, 544, 90, 63},     {1280, 720, 93, 90},    {1920, 1080, 120, 93},
                          {3840, 2160, 150, 123}, {7680, 4320, 180, 156}, {8192, 4320, 180, 156}};
    for (const Size &z : sizes) {
        SCOPED_TRACE(testing::Message() << z.width << "x" << z.height);
        reopen();
        ASSERT_EQ(feed(parameterSetPacket({}, spsAt(z.levelIdc, z.width, z.height), {})).rc,
                  HEVCPARSER_OK);
        EXPECT_TRUE(findingsOf(ctx).empty());
        if (z.lowerIdc != 0) {
            reopen();
            ASSERT_EQ(feed(parameterSetPacket({}, spsAt(z.lowerIdc, z.width, z.height), {})).rc,
                      HEVCPARSER_OK);
            EXPECT_FALSE(findingsOf(ctx).empty());
        }
    }
}

} // namespace
} // namespace zqtest
