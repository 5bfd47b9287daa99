// SPDX-License-Identifier: MIT
// The level limits of H.265 A.4 and the profiles of A.3 as conformance
// findings: a parameter set that
// breaks one parses (result 0) and its packet carries the conformance flag
// and a reason of kind HEVCPARSER_REASON_FINDING that names the limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZqHevcParser.h"
#include "bit_writer.h"
#include "param_set_writer.h"
#include "parser_fixture.h"
#include "slice_writer.h"

namespace zqtest {
namespace {

// Feeds the parser synthesized parameter sets and IDR slices that keep or break one level or
// profile limit, and checks that the feed still returns HEVCPARSER_OK while the breach shows up as
// a finding. The small builders take an SpsFields by value and return the changed copy, so they
// nest around spsAt; a later builder overwrites what an earlier one set. A test encodes the fields
// with parameterSetPacket, feeds the packet, and reads ctx back through findingsOf before the next
// feed. Table tests call reopen() ahead of a row's first feed. Tests of whole pictures feed the
// parameter sets first, then slices written against the same SPS.
std::vector<HevcParserReason> findingsOf(const HevcParserContext *context) {
    std::vector<HevcParserReason> findings;
    // The call with a null output yields the number of reasons; the loop then fetches them by
    // index. A count of zero or below leaves the list empty.
    const int32_t count = HevcParserGetReason(context, 0, nullptr);
    for (int32_t i = 0; i < count; ++i) {
        HevcParserReason r{};
        HevcParserGetReason(context, static_cast<uint32_t>(i), &r);
        // Reasons of other kinds are dropped, so the tests can count findings without regard to
        // them.
        if (r.kind == HEVCPARSER_REASON_FINDING) {
            findings.push_back(r);
        }
    }
    return findings;
}

// levelIdc is 30 times the level number: 120 is level 4, 93 is level 3.1. The SPS gets no VUI
// timing here, so a test that needs a picture rate has to add it.
SpsFields spsAt(uint32_t levelIdc, uint64_t width, uint64_t height) {
    SpsFields sps;
    sps.profile_tier_level.general_level_idc = levelIdc;
    sps.pic_width_in_luma_samples = width;
    sps.pic_height_in_luma_samples = height;
    return sps;
}

// One row: the sets to feed and the single finding they should give. minimum and maximum are
// compared only when the finding says it has a range.
struct LevelCase {
    const char *name;
    SpsFields sps;
    PpsFields pps;
    const char *element; // "" for no finding
    int64_t value, minimum, maximum;
    const char *clause;
};

// Takes counts less one, as the syntax codes them: tiles(2, 0) is three columns in one row.
PpsFields tiles(uint64_t columnsMinus1, uint64_t rowsMinus1) {
    PpsFields pps;
    pps.tiles_enabled_flag = true;
    pps.num_tile_columns_minus1 = columnsMinus1;
    pps.num_tile_rows_minus1 = rowsMinus1;
    return pps;
}

// The High tier raises the HRD limits: the BitRate of 13200064 that is a finding at level 4 in the
// Main tier gives none here. Below level 4 the flag is itself a finding.
SpsFields highTier(SpsFields sps) {
    sps.profile_tier_level.general.tier_flag = true;
    return sps;
}

// The VUI's timing: time_scale / num_units_in_tick pictures a second.
SpsFields atRate(SpsFields sps, uint32_t timeScale, uint32_t unitsInTick) {
    // The syntax carries the timing only inside a VUI, so both presence flags have to be set along
    // with the values. 60000 / 1000 gives 60 pictures a second, which at 1920x1080 is 124416000
    // luma samples a second.
    sps.vui_parameters_present_flag = true;
    sps.vui.vui_timing_info_present_flag = true;
    sps.vui.vui_time_scale = timeScale;
    sps.vui.vui_num_units_in_tick = unitsInTick;
    return sps;
}

// The entry holds the DPB size less one: 6 stands for 7 pictures. 1920x1080 is 2073600 samples,
// more than three quarters of the 2228224 that level 4 allows, so MaxDpbSize is 6 and 7 is too
// many.
SpsFields withDpb(SpsFields sps, uint64_t minus1) {
    sps.ordering = {SubLayerOrderingFields{minus1, 0, 0}};
    return sps;
}

// A VUI HRD of the highest (only) sub-layer: one CPB entry per pair
// {bit_rate_value_minus1, cpb_size_value_minus1}, NAL or VCL, scales 0
// (BitRate = 64 * (value + 1), CpbSize = 16 * (value + 1)).
SpsFields withHrd(SpsFields sps, bool vcl, std::vector<std::pair<uint64_t, uint64_t>> entries) {
    sps.vui_parameters_present_flag = true;
    // The timing is fixed at 25 pictures a second, which keeps 1920x1080 at 51840000 luma samples
    // a second, below the 66846720 of level 4, so an HRD case gives no sample rate finding. It
    // replaces timing set by an inner atRate; a caller wanting another rate must change it after
    // this call.
    sps.vui.vui_timing_info_present_flag = true;
    sps.vui.vui_time_scale = 25000;
    sps.vui.vui_num_units_in_tick = 1000;
    sps.vui.vui_hrd_parameters_present_flag = true;
    HrdFields &hrd = sps.vui.hrd;
    // Exactly one of the two HRD kinds is present, and the entries below go to the matching list.
    hrd.nal_hrd_parameters_present_flag = !vcl;
    hrd.vcl_hrd_parameters_present_flag = vcl;
    SubLayerHrdFields subLayer;
    // entries must not be empty: the size is unsigned, and 0 - 1 would wrap to a huge count.
    subLayer.cpb_cnt_minus1 = entries.size() - 1;
    for (const auto &e : entries) {
        CpbEntryFields entry;
        // 206249 gives 64 * 206250 = 13200000, exactly the NAL limit of level 4 in the Main tier;
        // 206250 gives 13200064, one step above it.
        entry.bit_rate_value_minus1 = e.first;
        // 825000 gives 16 * 825001 = 13200016, the first CpbSize above 13200000.
        entry.cpb_size_value_minus1 = e.second;
        (vcl ? subLayer.vcl : subLayer.nal).push_back(entry);
    }
    // A single sub-layer replaces whatever was there, so tests can adjust it afterwards as
    // sub_layers[0].
    hrd.sub_layers = {subLayer};
    return sps;
}

// The SPS claiming profileIdc alone; for the format range extensions
// profiles (4), Main 4:4:4 by its constraint flags (max_12bit, max_10bit,
// max_8bit and lower_bit_rate), which a 4:2:0 8-bit SPS keeps to.
SpsFields withProfile(SpsFields sps, uint32_t profileIdc) {
    ProfileTierFields &general = sps.profile_tier_level.general;
    general.profile_idc = profileIdc;
    // Compatibility flag j is counted from the top bit: profile 4 gives 0x08000000. The test
    // against 32 keeps the shift defined, since shifting a 32-bit value by 32 or more is not.
    general.profile_compatibility_flags = profileIdc < 32 ? 0x80000000u >> profileIdc : 0;
    if (profileIdc == 4) {
        // The 44 bits start with the constraint flags, highest bit first: bits 43, 42 and 41 are
        // the 12, 10 and 8 bit flags, and bit 35 is the lower bit rate flag.
        general.reserved_zero_44bits = (uint64_t{0x7} << 41) | (uint64_t{1} << 35);
    }
    return sps;
}

class LevelLimitsTest : public ParserTest {};

// Each breaking row stays within the other limits so that it gives one finding: 4224x64 is too
// wide for level 4 but small in area, and 1920x256 fits level 3 except for its three tile columns.
// In one_sched_sel_idx_within the first CPB entry breaks both HRD limits and the second keeps
// them, which is enough for no finding. Profile 4 passes with values that the default profile's
// factors refuse, and profile 0 has no HRD limit to break.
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
        // Level 4, Main tier: NAL BitRate up to 1100 * 12000, VCL CpbSize up
        // to 1000 * 12000.
        {"nal_bit_rate_at_max", withHrd(spsAt(120, 1920, 1080), false, {{206249, 1000}}),
         PpsFields{}, "", 0, 0, 0, ""},
        {"nal_bit_rate_above_max", withHrd(spsAt(120, 1920, 1080), false, {{206250, 1000}}),
         PpsFields{}, "BitRate of the VUI's NAL HRD", 13200064, 0, 13200000, "A.4.2"},
        {"nal_cpb_size_above_max", withHrd(spsAt(120, 1920, 1080), false, {{1000, 825000}}),
         PpsFields{}, "CpbSize of the VUI's NAL HRD", 13200016, 0, 13200000, "A.4.1"},
        {"vcl_bit_rate_above_max", withHrd(spsAt(120, 1920, 1080), true, {{187500, 1000}}),
         PpsFields{}, "BitRate of the VUI's VCL HRD", 12000064, 0, 12000000, "A.4.2"},
        {"vcl_cpb_size_above_max", withHrd(spsAt(120, 1920, 1080), true, {{1000, 750000}}),
         PpsFields{}, "CpbSize of the VUI's VCL HRD", 12000016, 0, 12000000, "A.4.1"},
        {"one_sched_sel_idx_within",
         withHrd(spsAt(120, 1920, 1080), false, {{206250, 825000}, {1000, 1000}}), PpsFields{}, "",
         0, 0, 0, ""},
        {"high_tier_bit_rate", highTier(withHrd(spsAt(120, 1920, 1080), false, {{206250, 1000}})),
         PpsFields{}, "", 0, 0, 0, ""},
        {"range_extensions_factors",
         withProfile(withHrd(spsAt(120, 1920, 1080), false, {{206250, 825000}}), 4), PpsFields{},
         "", 0, 0, 0, ""},
        {"unknown_profile_unchecked",
         withProfile(withHrd(spsAt(120, 1920, 1080), false, {{UINT32_MAX - 1, 1000}}), 0),
         PpsFields{}, "", 0, 0, 0, ""},
    };
    for (const LevelCase &c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        const FeedResult r = feed(parameterSetPacket({}, c.sps, c.pps));
        // A broken limit must not change the result. As a fatal assertion this ends the whole
        // test, so later rows do not run after a failure.
        ASSERT_EQ(r.rc, HEVCPARSER_OK) << r.out;
        EXPECT_EQ(r.out, "") << "a finding prints nothing";
        const std::vector<HevcParserReason> findings = findingsOf(ctx);
        // An empty element marks a sound row: neither a finding nor the conformance flag may
        // appear.
        if (c.element[0] == '\0') {
            EXPECT_TRUE(findings.empty());
            EXPECT_EQ(info.flags & HEVCPARSER_FLAG_CONFORMANCE, 0u);
            continue;
        }
        EXPECT_EQ(info.flags & HEVCPARSER_FLAG_CONFORMANCE, HEVCPARSER_FLAG_CONFORMANCE);
        // Fatal because findings[0] is read next; it also catches a row that breaks a second limit
        // by accident.
        ASSERT_EQ(findings.size(), 1u);
        const HevcParserReason &f = findings[0];
        EXPECT_EQ(f.result, HEVCPARSER_OK);
        EXPECT_EQ(f.check, HEVCPARSER_CHECK_LEVEL_LIMIT);
        EXPECT_STREQ(f.element, c.element);
        EXPECT_EQ(f.value, c.value);
        // Without this bit the finding states no bounds, and the row's minimum and maximum are not
        // looked at.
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
// The picture rate of the luma sample rate: the VPS's timing where the VUI
// has none, and the elemental duration of a fixed picture rate (two ticks a
// picture at 50 ticks a second: 25 pictures).
TEST_F(LevelLimitsTest, TheLumaSampleRateTakesThePictureRateWhereItIsGiven) {
    // The SPS fed with this VPS gets no timing from spsAt, so the 60 pictures a second can come
    // only from here.
    VpsFields vps;
    vps.vps_timing_info_present_flag = true;
    vps.vps_time_scale = 60000;
    vps.vps_num_units_in_tick = 1000;
    ASSERT_EQ(feed(parameterSetPacket(vps, spsAt(120, 1920, 1080), {})).rc, HEVCPARSER_OK);
    std::vector<HevcParserReason> findings = findingsOf(ctx);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_STREQ(findings[0].element, "luma sample rate");
    EXPECT_EQ(findings[0].value, 1920 * 1080 * 60);
    // The rule text must say which timing was used, since element and value alone do not tell the
    // VPS from the VUI.
    EXPECT_NE(std::string(findings[0].rule).find("VPS's picture rate"), std::string::npos);

    // At 50 ticks a second, two ticks a picture give 25 pictures and 51840000 samples a second,
    // within level 4. Without the fixed rate the duration is ignored and 50 pictures give
    // 103680000, above 66846720.
    for (const bool fixed : {true, false}) {
        SCOPED_TRACE(fixed ? "fixed picture rate" : "a picture per tick");
        // The HRD values are small, 640064 for BitRate and 160016 for CpbSize, so only the sample
        // rate can be a finding.
        SpsFields sps = withHrd(spsAt(120, 1920, 1080), false, {{10000, 10000}});
        // Must follow withHrd, which sets the time scale to 25000.
        sps.vui.vui_time_scale = 50000;
        sps.vui.hrd.sub_layers[0].fixed_pic_rate_general_flag = fixed;
        sps.vui.hrd.sub_layers[0].elemental_duration_in_tc_minus1 = 1;
        reopen();
        ASSERT_EQ(feed(parameterSetPacket({}, sps, {})).rc, HEVCPARSER_OK);
        findings = findingsOf(ctx);
        ASSERT_EQ(findings.size(), fixed ? 0u : 1u);
        if (!fixed) {
            EXPECT_EQ(findings[0].value, 1920 * 1080 * 50);
        }
    }
}

TEST_F(LevelLimitsTest, MoreThanTheProfileAllowsIsAFinding) {
    // chromaFormatIdc is 1 for 4:2:0, 2 for 4:2:2 and 3 for 4:4:4; a bitDepthLumaMinus8 of 4 is 12
    // bits.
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
        // Only the claimed profile's own compatibility flag is set, so no other profile is claimed
        // beside it. The rows use profiles 1 to 4, which keeps the shift in range.
        sps.profile_tier_level.general.profile_compatibility_flags = 0x80000000u >> c.profileIdc;
        if (c.profileIdc == 4) {
            // general_max_12bit_constraint_flag and general_lower_bit_rate_constraint_flag
            sps.profile_tier_level.general.reserved_zero_44bits = (1ull << 43) | (1ull << 35);
        }
        // Main Still Picture allows a DPB of one picture, so the ordering entry is zero and no
        // reference picture sets remain. Otherwise the 4:4:4 row could give more than its chroma
        // finding.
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
        // Only the start of the clause is compared, because the number after it depends on the
        // profile.
        EXPECT_EQ(std::string(findings[0].clause).compare(0, 4, "A.3."), 0);
        EXPECT_EQ(info.flags & HEVCPARSER_FLAG_CONFORMANCE, HEVCPARSER_FLAG_CONFORMANCE);
    }
}

// Each picture size gives no finding at the lowest level that holds it, and
// a finding one level lower.
TEST_F(LevelLimitsTest, APictureSizeFitsItsLowestLevelAndNoLower) {
    // lowerIdc is the next level down. 1280x720 is 921600 samples: within the 983040 of level 3.1
    // (93), above the 552960 of level 3 (90).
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
            // The number of findings is left open, as a picture too large for a level can also be
            // too wide for it.
            EXPECT_FALSE(findingsOf(ctx).empty());
        }
    }
}

// The SPS has no HRD of its own here, so the finding can come only from the VPS. The same BitRate
// of 13200064 is above level 4's 13200000 and within level 5's 27500000.
TEST_F(LevelLimitsTest, TheVpsHrdOfTheBaseLayerIsCheckedUnderItsLevel) {
    struct VpsCase {
        const char *name;
        uint64_t layerSetIdx;
        uint32_t levelIdc;
        bool finding;
    };
    const VpsCase cases[] = {
        {"level_4_above", 0, 120, true}, {"level_5_within", 0, 150, false}, // 1100 * 25000
    };
    for (const VpsCase &c : cases) {
        SCOPED_TRACE(c.name);
        VpsFields vps;
        // The level is stated in the VPS and, through spsAt below, in the SPS, so both sets agree.
        vps.profile_tier_level.general_level_idc = c.levelIdc;
        vps.vps_timing_info_present_flag = true;
        vps.vps_time_scale = 25000; // 1080p25: the luma sample rate within level 4
        vps.vps_num_units_in_tick = 1000;
        vps.vps_num_hrd_parameters = 1;
        VpsHrdFields entry;
        entry.hrd_layer_set_idx = c.layerSetIdx;
        // withHrd serves only to build the HRD structure; the timing it puts into the temporary
        // SPS is dropped, which is why the VPS timing is set above.
        entry.hrd = withHrd(SpsFields{}, false, {{206250, 1000}}).vui.hrd;
        vps.hrd = {entry};
        reopen();
        ASSERT_EQ(feed(parameterSetPacket(vps, spsAt(c.levelIdc, 1920, 1080), {})).rc,
                  HEVCPARSER_OK);
        const std::vector<HevcParserReason> findings = findingsOf(ctx);
        if (!c.finding) {
            EXPECT_TRUE(findings.empty());
            continue;
        }
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_STREQ(findings[0].element, "BitRate of the VPS's NAL HRD");
        EXPECT_EQ(findings[0].value, 13200064);
        EXPECT_EQ(findings[0].maximum, 13200000);
    }
}

// A packet of a picture: an IDR slice segment of sliceData bytes of data,
// and what else is given.
Bytes idrPacket(const SpsFields &sps, size_t sliceData, std::vector<Bytes> more = {}) {
    SliceFields slice;
    // The filler has no zero bytes, so it needs no emulation prevention and the unit grows by
    // exactly sliceData bytes.
    slice.slice_data.assign(sliceData, 0xAA);
    // The slice header is written against this SPS and a default PPS, so the sets fed beforehand
    // must be the same ones.
    std::vector<Bytes> units = {sliceNal(kIdrWRadl, slice, sps, PpsFields{})};
    units.insert(units.end(), more.begin(), more.end());
    return packet(units);
}

// At 25 pictures a second the sample rate allows 552960 / 25 = 22118 samples a picture, less than
// the 25344 of the picture itself, so the picture size sets the bound. The sets go in a packet of
// their own, which leaves the slice data as the measured access unit.
TEST_F(LevelLimitsTest, AnAccessUnitAboveTheSizeBoundOfItsLevelIsAFinding) {
    // Level 1, Main: FormatCapabilityFactor 1.5, MinCr 2, MaxLumaSr 552960.
    // At 25 pictures a second the picture size (176x144) bounds an access
    // unit to 1.5 * 25344 / 2 = 19008 bytes.
    const SpsFields base = atRate(spsAt(30, 176, 144), 25000, 1000);
    SpsFields oneASecond = atRate(spsAt(30, 176, 144), 1000, 1000); // 414720 bytes
    SpsFields severalTicks = withHrd(base, false, {{100, 100}});
    severalTicks.vui.hrd.sub_layers[0].fixed_pic_rate_general_flag = true;
    // 29 stands for 30 ticks, 1.2 seconds a picture at 25 ticks a second, so 19100 bytes fit. The
    // duration counts because the fixed rate flag is set above.
    severalTicks.vui.hrd.sub_layers[0].elemental_duration_in_tc_minus1 = 29;
    SpsFields lowDelay = withHrd(base, false, {{100, 100}});
    // With low delay the size is not checked: even 100000 bytes give no finding.
    lowDelay.vui.hrd.sub_layers[0].low_delay_hrd_flag = true;
    SpsFields fields = base;
    fields.vui.field_seq_flag = true;
    SpsFields noTiming = spsAt(30, 176, 144);
    // A layer 1 unit of 5000 bytes: added to the 18000 of the base layer it would pass 19008, so
    // the row fails if other layers are counted.
    const Bytes otherLayer = nalUnit(kIdrWRadl, Bytes(5000, 0xAA), 1, 1);
    struct SizeCase {
        const char *name;
        SpsFields sps;
        size_t sliceData;
        std::vector<Bytes> more;
        bool finding;
    };
    const SizeCase cases[] = {
        {"within", base, 18000, {}, false},
        {"above", base, 19100, {}, true},
        {"one_picture_a_second", oneASecond, 19100, {}, false},
        {"fixed_rate_of_30_ticks", severalTicks, 19100, {}, false},
        {"low_delay_hrd_unchecked", lowDelay, 100000, {}, false},
        {"field_pictures", fields, 19100, {}, false},
        {"no_timing_unchecked", noTiming, 100000, {}, false},
        {"other_layers_not_counted", base, 18000, {otherLayer}, false},
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        ASSERT_EQ(feed(parameterSetPacket({}, c.sps, {})).rc, HEVCPARSER_OK);
        const Bytes au = idrPacket(c.sps, c.sliceData, c.more);
        const FeedResult r = feed(au);
        ASSERT_EQ(r.rc, HEVCPARSER_OK) << r.out;
        EXPECT_EQ(r.out, "");
        const std::vector<HevcParserReason> findings = findingsOf(ctx);
        EXPECT_EQ((info.flags & HEVCPARSER_FLAG_CONFORMANCE) != 0, c.finding);
        if (!c.finding) {
            EXPECT_TRUE(findings.empty());
            continue;
        }
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_STREQ(findings[0].element, "NumBytesInNalUnit of the access unit");
        // The expected value comes from the packet and not from sliceData, because the NAL unit
        // and slice headers count too. This holds for a packet of a single unit.
        EXPECT_EQ(findings[0].value, static_cast<int64_t>(au.size() - 4)); // no start code
        EXPECT_EQ(findings[0].maximum, 19008);
        EXPECT_STREQ(findings[0].clause, "A.4.2");
    }
}

TEST_F(LevelLimitsTest, SliceSegmentsAboveTheLevelAreOneFindingOfThePicture) {
    // Level 2: 16 slice segments a picture; 416x240 has 28 CTBs of 64.
    const SpsFields sps = spsAt(60, 416, 240);
    // The limit itself, one above it, and several above it.
    for (uint32_t segments : {16u, 17u, 20u}) {
        SCOPED_TRACE(segments);
        reopen();
        ASSERT_EQ(feed(parameterSetPacket({}, sps, {})).rc, HEVCPARSER_OK);
        std::vector<Bytes> units;
        for (uint32_t i = 0; i < segments; ++i) {
            SliceFields slice;
            // Only the first segment opens the picture; the others carry rising CTB addresses, so
            // the packet is one picture. 416x240 is 7 by 4 CTBs, so address 19 is still inside.
            slice.first_slice_segment_in_pic_flag = i == 0;
            slice.slice_segment_address = i;
            units.push_back(sliceNal(kIdrWRadl, slice, sps, PpsFields{}));
        }
        ASSERT_EQ(feed(packet(units)).rc, HEVCPARSER_OK);
        const std::vector<HevcParserReason> findings = findingsOf(ctx);
        if (segments <= 16) {
            EXPECT_TRUE(findings.empty());
            EXPECT_EQ(info.flags & HEVCPARSER_FLAG_CONFORMANCE, 0u);
            continue;
        }
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_STREQ(findings[0].element, "slice segments of the picture");
        // 17 is expected for 20 segments as well: the finding is made at the first segment above
        // the limit and is not repeated or updated for the rest.
        EXPECT_EQ(findings[0].value, 17);
        EXPECT_EQ(findings[0].maximum, 16);
        EXPECT_EQ(info.flags & HEVCPARSER_FLAG_CONFORMANCE, HEVCPARSER_FLAG_CONFORMANCE);
    }
}

} // namespace
} // namespace zqtest
