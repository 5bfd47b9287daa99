// SPDX-License-Identifier: MIT
// The profiles of H.265 A.3 as conformance findings: a stream claims
// general_profile_idc and each profile whose compatibility flag is set, and
// an SPS or PPS that holds more than a claimed profile allows parses (result
// 0) with a finding that names the profile. The real streams claim only what
// they meet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZqHevcParser.h"
#include "bitstream/emulation_prevention.h"
#include "param_set_writer.h"
#include "parser_fixture.h"
#include "stream_record.h"

namespace zqtest {
namespace {

// The general constraint flags in syntax order (max_12bit, max_10bit,
// max_8bit, max_422chroma, max_420chroma, max_monochrome, intra,
// one_picture_only, lower_bit_rate, max_14bit), as x265 and HM write them.
constexpr const char *kMonochrome = "111111001";
// The three bit depth flags are 0 here, so no limit of 12, 10 or 8 bits is claimed, while the
// chroma flags still limit the format to 4:0:0. That is why the case with 16-bit luma in this
// profile expects no finding.
constexpr const char *kMonochrome16 = "000111001";
constexpr const char *kMain12 = "100110001";
constexpr const char *kMain444 = "111000001";
constexpr const char *kMain444_12 = "100000001";
// The last digit, lower_bit_rate, is 0 here. The intra profiles allow either value of it, and the
// case main_intra_any_bit_rate holds the parser to that.
constexpr const char *kMainIntra = "111110100";
constexpr const char *kMain444_16Intra = "000000100";
constexpr const char *kHighThroughput444 = "1110000011";
// This sets the same single bit as kMain444_16Intra, since the tenth digit is 0. Only the claimed
// profile, 5 instead of 4, tells the two apart.
constexpr const char *kHighThroughput444_16Intra = "0000001000";
// The digits equal kHighThroughput444, so a case must pair them with profile 9 rather than 5 to
// claim the screen content profile.
constexpr const char *kScreenExtendedMain444 = "1110000011";

// An SPS that claims profileIdc and the profiles of compat, with the
// constraint flags given (the rest of the 44 bits 0).
SpsFields claiming(uint32_t profileIdc, std::initializer_list<uint32_t> compat,
                   const char *flags = "") {
    // Fields not set below keep the defaults of SpsFields. The cases lean on two of them:
    // chroma_format_idc is 1 and sps_max_dec_pic_buffering_minus1[0] is 4, the values expected
    // where a case leaves them alone.
    SpsFields sps;
    ProfileTierFields &general = sps.profile_tier_level.general;
    general.profile_idc = profileIdc;
    general.profile_compatibility_flags = 0;
    for (uint32_t j : compat) {
        // Flag 0 is the most significant bit, so {1, 2} gives 0x40000000 | 0x20000000 =
        // 0x60000000. j must stay below 32. profileIdc is not added by itself, so a case lists it
        // in compat as well.
        general.profile_compatibility_flags |= 0x80000000u >> j;
    }
    for (uint32_t i = 0; flags[i] != '\0'; ++i) {
        if (flags[i] == '1') {
            // The first digit lands in bit 43, the top of the 44-bit field, and later ones follow
            // downwards. "00000001" has its 1 at i = 7 and sets bit 36, one_picture_only. An empty
            // string leaves the field as it was.
            general.reserved_zero_44bits |= uint64_t{1} << (43 - i);
        }
    }
    return sps;
}

// The SPS comes in by value and goes out changed, so these helpers can be nested around claiming()
// without touching another case. Depths are given less 8: 4 stands for 12 bits and 8 for 16 bits.
SpsFields withFormat(SpsFields sps, uint64_t chromaFormatIdc, uint64_t lumaMinus8,
                     uint64_t chromaMinus8) {
    sps.chroma_format_idc = chromaFormatIdc;
    sps.bit_depth_luma_minus8 = lumaMinus8;
    sps.bit_depth_chroma_minus8 = chromaMinus8;
    return sps;
}

SpsFields onePicture(SpsFields sps) {
    // A decoded picture buffer of a single picture leaves no room for references, so the reference
    // picture sets are emptied together with the ordering values. Keeping them would make the SPS
    // contradict itself for a reason that has nothing to do with the profile.
    sps.ordering = {SubLayerOrderingFields{0, 0, 0}};
    sps.st_ref_pic_sets = {};
    return sps;
}

SpsFields withRangeExtension(SpsFields sps, bool extendedPrecision, bool cabacBypassAlignment) {
    // Both flags are needed: in the SPS syntax the range extension follows only if the extension
    // is present and its own flag is 1. With both arguments false the extension is still there,
    // which is what main_with_range_extension tests.
    sps.sps_extension_present_flag = true;
    sps.sps_range_extension_flag = true;
    sps.range_extension.extended_precision_processing_flag = extendedPrecision;
    sps.range_extension.cabac_bypass_alignment_enabled_flag = cabacBypassAlignment;
    return sps;
}

SpsFields withPalette(SpsFields sps) {
    sps.sps_extension_present_flag = true;
    sps.sps_scc_extension_flag = true;
    sps.scc_extension.palette_mode_enabled_flag = true;
    sps.scc_extension.palette_max_size = 8;
    return sps;
}

// What a finding (or warning) says: its element, value, the profile its rule
// names and its clause.
struct Expected {
    const char *element;
    int64_t value;
    // Looked for as a part of the rule text, so a short name such as "Main" also fits "Main 10".
    // The cases that must tell those two apart spell out "the Main profile" or "the Main 10
    // profile".
    const char *profile;
    const char *clause;
    // Cases that give four values expect a finding. A fifth value is needed only for a warning.
    uint32_t kind = HEVCPARSER_REASON_FINDING;
};

struct ProfileCase {
    const char *name;
    SpsFields sps;
    PpsFields pps;
    // In the order in which the parser reports them; an empty list means that the stream meets
    // each profile it claims.
    std::vector<Expected> reasons;
};

// The profile findings and warnings of the last call.
std::vector<HevcParserReason> profileReasonsOf(const HevcParserContext *context) {
    std::vector<HevcParserReason> reasons;
    // Called with a null target, the function gives the number of reasons, which bounds the loop.
    const int32_t count = HevcParserGetReason(context, 0, nullptr);
    for (int32_t i = 0; i < count; ++i) {
        HevcParserReason r{};
        HevcParserGetReason(context, static_cast<uint32_t>(i), &r);
        // Reasons of other kinds and from other checks are dropped, so a case states only what the
        // profile rules say about its parameter sets.
        if ((r.kind == HEVCPARSER_REASON_FINDING || r.kind == HEVCPARSER_REASON_WARNING) &&
            r.check == HEVCPARSER_CHECK_PROFILE) {
            reasons.push_back(r);
        }
    }
    return reasons;
}

class ProfileLimitsTest : public ParserTest {
protected:
    void check(const ProfileCase &c) {
        SCOPED_TRACE(c.name);
        reopen();
        const FeedResult r = feed(parameterSetPacket({}, c.sps, c.pps));
        ASSERT_EQ(r.rc, HEVCPARSER_OK) << r.out;
        EXPECT_EQ(r.out, "") << "a finding prints nothing";
        const std::vector<HevcParserReason> reasons = profileReasonsOf(ctx);
        // This has to be fatal, since the loop below uses one index for both lists. It ends only
        // this call of check(), and the remaining cases still run.
        ASSERT_EQ(reasons.size(), c.reasons.size());
        bool anyFinding = false;
        for (size_t i = 0; i < reasons.size(); ++i) {
            const HevcParserReason &got = reasons[i];
            const Expected &want = c.reasons[i];
            EXPECT_EQ(got.kind, want.kind);
            EXPECT_EQ(got.result, HEVCPARSER_OK);
            EXPECT_STREQ(got.element, want.element);
            EXPECT_EQ(got.value, want.value);
            EXPECT_NE(std::string(got.rule).find(want.profile), std::string::npos) << got.rule;
            EXPECT_STREQ(got.clause, want.clause);
            anyFinding = anyFinding || want.kind == HEVCPARSER_REASON_FINDING;
        }
        // The conformance flag must follow findings alone. A case whose only reason is a warning,
        // such as tiles_with_wavefronts, expects the flag to be clear.
        EXPECT_EQ((info.flags & HEVCPARSER_FLAG_CONFORMANCE) != 0, anyFinding);
    }
};

TEST_F(ProfileLimitsTest, TheSpsIsCheckedAgainstEveryClaimedProfile) {
    // Shared by the two cases whose flags are all 0 and so fit no profile. The element tells how
    // the profile was claimed: general_profile_idc when the idc is 4,
    // general_profile_compatibility_flag[4] when the idc is 1 and only the flag claims it.
    const char *rext = "format range extensions profile";
    // Each claim is judged separately. In main10_stream_claiming_main the 10-bit depths suit Main
    // 10 but not Main, so both findings name Main and none names Main 10.
    const ProfileCase cases[] = {
        {"main_as_x265_claims_it", claiming(1, {1, 2}), {}, {}},
        {"main10_stream_claiming_main",
         withFormat(claiming(2, {1, 2}), 1, 2, 2),
         {},
         {{"bit_depth_luma_minus8", 2, "the Main profile", "A.3.2"},
          {"bit_depth_chroma_minus8", 2, "the Main profile", "A.3.2"}}},
        {"main10_at_12_bits",
         withFormat(claiming(2, {2}), 1, 4, 2),
         {},
         {{"bit_depth_luma_minus8", 4, "the Main 10 profile", "A.3.3"}}},
        {"main_422",
         withFormat(claiming(1, {1}), 2, 0, 0),
         {},
         {{"chroma_format_idc", 2, "Main", "A.3.2"}}},
        {"main_with_range_extension",
         withRangeExtension(claiming(1, {1}), false, false),
         {},
         {{"sps_range_extension_flag", 1, "Main", "A.3.2"}}},
        {"still_picture_of_several_pictures",
         claiming(3, {1, 2, 3}),
         {},
         {{"sps_max_dec_pic_buffering_minus1[0]", 4, "Main Still Picture", "A.3.4"}}},
        {"still_picture_of_one_picture", onePicture(claiming(3, {1, 2, 3})), {}, {}},
        {"main10_still_picture_of_several",
         claiming(2, {2}, "00000001"),
         {},
         {{"sps_max_dec_pic_buffering_minus1[0]", 4, "Main 10 Still Picture", "A.3.3"}}},
        {"main12_as_x265", withFormat(claiming(4, {4}, kMain12), 1, 4, 4), {}, {}},
        {"main12_at_422",
         withFormat(claiming(4, {4}, kMain12), 2, 4, 4),
         {},
         {{"chroma_format_idc", 2, "Main 12", "A.3.5"}}},
        {"main12_at_16_bits",
         withFormat(claiming(4, {4}, kMain12), 1, 8, 4),
         {},
         {{"bit_depth_luma_minus8", 8, "Main 12", "A.3.5"}}},
        {"rext_flags_name_no_profile",
         claiming(4, {4}, "000000000"),
         {},
         {{"general_profile_idc", 4, rext, "A.3.5"}}},
        {"rext_claimed_by_compatibility_flag",
         claiming(1, {1, 4}, "000000000"),
         {},
         {{"general_profile_compatibility_flag[4]", 1, rext, "A.3.5"}}},
        {"monochrome_chroma_depth_is_free",
         withFormat(claiming(4, {4}, kMonochrome), 0, 0, 4),
         {},
         {}},
        {"monochrome_at_420",
         claiming(4, {4}, kMonochrome),
         {},
         {{"chroma_format_idc", 1, "Monochrome", "A.3.5"}}},
        {"main_intra_any_bit_rate", claiming(4, {4}, kMainIntra), {}, {}},
        {"extended_precision_at_12_bits",
         withRangeExtension(withFormat(claiming(4, {4}, kMain444_12), 3, 4, 4), true, false),
         {},
         {{"extended_precision_processing_flag", 1, "Main 4:4:4 12", "A.3.5"}}},
        {"extended_precision_in_monochrome_16",
         withRangeExtension(withFormat(claiming(4, {4}, kMonochrome16), 0, 8, 8), true, false),
         {},
         {}},
        {"cabac_bypass_alignment_in_444_16_intra",
         withRangeExtension(withFormat(claiming(4, {4}, kMain444_16Intra), 3, 0, 0), false, true),
         {},
         {{"cabac_bypass_alignment_enabled_flag", 1, "Main 4:4:4 16 Intra", "A.3.5"}}},
        {"cabac_bypass_alignment_in_high_throughput_16_intra",
         withRangeExtension(withFormat(claiming(5, {5}, kHighThroughput444_16Intra), 3, 0, 0),
                            false, true),
         {},
         {}},
        {"palette_in_main444",
         withPalette(withFormat(claiming(4, {4}, kMain444), 3, 0, 0)),
         {},
         {{"palette_mode_enabled_flag", 1, "Main 4:4:4", "A.3.5"}}},
        {"palette_in_screen_extended_main444",
         withPalette(withFormat(claiming(9, {9}, kScreenExtendedMain444), 3, 0, 0)),
         {},
         {}},
        {"mv_resolution_control_in_high_throughput",
         [] {
             SpsFields s = withFormat(claiming(5, {5}, kHighThroughput444), 3, 0, 0);
             s.sps_extension_present_flag = true;
             s.sps_scc_extension_flag = true;
             // The other fields of the extension keep their defaults, so the one expected reason
             // names this element and not the extension flag.
             s.scc_extension.motion_vector_resolution_control_idc = 1;
             return s;
         }(),
         {},
         {{"motion_vector_resolution_control_idc", 1, "High Throughput 4:4:4", "A.3.6"}}},
        // The base layer of a multilayer profile has its own; unknown ones
        // are not judged.
        {"multilayer_profile", withFormat(claiming(6, {6}), 3, 4, 4), {}, {}},
        {"unknown_profile", withFormat(claiming(20, {20}), 3, 4, 4), {}, {}},
    };
    for (const ProfileCase &c : cases) {
        check(c);
    }
}

// A 416x240 picture (7x4 CTBs of 64) at level 4, which holds 5x5 tiles.
SpsFields tiledMain(uint64_t width = 416) {
    SpsFields sps = claiming(1, {1});
    // general_level_idc is 30 times the level number, so 120 is level 4.
    sps.profile_tier_level.general_level_idc = 120;
    sps.pic_width_in_luma_samples = width;
    return sps;
}

PpsFields tiles(uint64_t columnsMinus1, uint64_t rowsMinus1) {
    PpsFields pps;
    // The counts are given less 1: tiles(1, 0) is two columns in one row. Spacing stays uniform
    // unless a case turns it off.
    pps.tiles_enabled_flag = true;
    pps.num_tile_columns_minus1 = columnsMinus1;
    pps.num_tile_rows_minus1 = rowsMinus1;
    return pps;
}

TEST_F(ProfileLimitsTest, ThePpsIsCheckedAgainstTheProfilesOfItsSps) {
    // Main asks for tiles at least 256 luma samples wide and 64 high. Two uniform columns over 7
    // CTBs get 7 / 2 = 3 and 7 - 3 = 4 CTBs, so column 0 has 192 samples and fails. At 512 samples
    // there are 8 CTBs and both columns have 256. Sizes count whole CTBs: the fourth row of the
    // 240-line picture passes as 64.
    const ProfileCase cases[] = {
        {"uniform_columns_too_narrow",
         tiledMain(),
         tiles(1, 0),
         {{"ColumnWidthInLumaSamples[0]", 192, "Main", "A.3.2"}}},
        {"explicit_columns_too_narrow",
         tiledMain(),
         [] {
             PpsFields p = tiles(1, 0);
             p.uniform_spacing_flag = false;
             // The first column is 3 + 1 = 4 CTBs, or 256 samples. The last column is not coded
             // and takes the remaining 7 - 4 = 3 CTBs, 192 samples, so here the finding is on
             // index 1.
             p.column_width_minus1 = {3};
             return p;
         }(),
         {{"ColumnWidthInLumaSamples[1]", 192, "Main", "A.3.2"}}},
        {"rows_of_64_are_enough", tiledMain(), tiles(0, 3), {}},
        {"rows_too_low_at_ctb_16",
         [] {
             SpsFields s = tiledMain();
             // This brings the CTB down to 16, so 240 lines make 15 CTB rows. Four uniform tile
             // rows get 3, 4, 4 and 4 of them, and row 0 has 3 * 16 = 48 lines. The transform size
             // is set too because H.265 allows no transform block larger than the CTB.
             s.log2_diff_max_min_luma_coding_block_size = 1;
             s.log2_diff_max_min_luma_transform_block_size = 2;
             return s;
         }(),
         tiles(0, 3),
         {{"RowHeightInLumaSamples[0]", 48, "Main", "A.3.2"}}},
        {"columns_of_256_are_enough", tiledMain(512), tiles(1, 0), {}},
        {"tiles_with_wavefronts",
         tiledMain(512),
         [] {
             // The width of 512 keeps both columns at 256, so that the combination with wavefronts
             // is the only thing left to report.
             PpsFields p = tiles(1, 0);
             p.entropy_coding_sync_enabled_flag = true;
             return p;
         }(),
         {{"entropy_coding_sync_enabled_flag", 1, "first edition", "A.3.2",
           HEVCPARSER_REASON_WARNING}}},
        {"main_with_pps_range_extension",
         tiledMain(),
         [] {
             PpsFields p;
             p.pps_extension_present_flag = true;
             p.pps_range_extension_flag = true;
             return p;
         }(),
         {{"pps_range_extension_flag", 1, "Main", "A.3.2"}}},
        {"current_picture_reference_in_main444",
         withFormat(claiming(4, {4}, kMain444), 3, 0, 0),
         [] {
             PpsFields p;
             p.pps_extension_present_flag = true;
             p.pps_scc_extension_flag = true;
             // The same PPS is used in the next case. Only the profile claimed by the SPS differs,
             // which shows that the PPS is judged by the claims of the SPS it refers to.
             p.scc_extension.pps_curr_pic_ref_enabled_flag = true;
             return p;
         }(),
         {{"pps_curr_pic_ref_enabled_flag", 1, "format range extensions profiles", "A.3.5"}}},
        {"current_picture_reference_in_screen_extended_main444",
         withFormat(claiming(9, {9}, kScreenExtendedMain444), 3, 0, 0),
         [] {
             PpsFields p;
             p.pps_extension_present_flag = true;
             p.pps_scc_extension_flag = true;
             p.scc_extension.pps_curr_pic_ref_enabled_flag = true;
             return p;
         }(),
         {}},
    };
    for (const ProfileCase &c : cases) {
        check(c);
    }
}

// The SPS units of an access unit rewritten: bit (counted from the start of
// the RBSP) set to 1.
Bytes withSpsBitSet(const Bytes &au, uint32_t bit) {
    std::vector<Bytes> units = nalUnitsOf(au);
    for (Bytes &unit : units) {
        // The type is held in bits 1 to 6 of the first header byte, and 33 is an SPS. The size
        // test makes sure there is a payload behind the two header bytes. Other units pass through
        // unchanged.
        if (unit.size() > 2 && ((unit[0] >> 1) & 0x3F) == 33) {
            Bytes rbsp(unit.begin() + 2, unit.end());
            // Emulation prevention bytes are taken out in place and the buffer cut to the returned
            // length. Otherwise each such byte in front of the wanted bit would shift its position
            // by 8.
            rbsp.resize(static_cast<size_t>(
                ZQPS_removeEmulationPrevention(rbsp.data(), static_cast<int32_t>(rbsp.size()))));
            // Bits count from the most significant one of each byte: bit 57 is in byte 7 with mask
            // 0x80 >> 1 = 0x40. The bit must lie inside the RBSP.
            rbsp[bit / 8] = static_cast<uint8_t>(rbsp[bit / 8] | (0x80u >> (bit % 8)));
            unit = nalUnit(33, rbsp);
        }
    }
    return packet(units);
}

struct ProfileReasonCount {
    std::string first; // element of the first profile reason, "" without one
    size_t count = 0;
};

// An spsBitSet of 0 means that the stream is fed as recorded, so bit 0 itself cannot be asked for.
ProfileReasonCount profileReasonsOfStream(const StreamRecord &s, uint32_t spsBitSet = 0) {
    // One context serves the whole stream, as later access units may rely on parameter sets sent
    // earlier.
    ContextDriver driver;
    ProfileReasonCount seen;
    for (size_t i = 0; i < s.units.size(); ++i) {
        const Bytes au =
            spsBitSet == 0 ? s.accessUnit(i) : withSpsBitSet(s.accessUnit(i), spsBitSet);
        // The result is not looked at: this function only gathers profile reasons, and whether the
        // units parse is left to other tests.
        driver.feed(au);
        for (const HevcParserReason &r : profileReasonsOf(driver.context)) {
            // The count runs over all access units, but only the very first element is kept.
            if (seen.count++ == 0) {
                seen.first = r.element;
            }
        }
    }
    return seen;
}

// The streams that truly break a profile rule, and the element each names.
struct KnownBreach {
    const char *stream;
    const char *element;
    const char *why;
};

constexpr KnownBreach kKnownBreaches[] = {
    {"mp4ff-deblocking_disabled", "sps_max_dec_pic_buffering_minus1[0]",
     "Main Still Picture with sps_max_dec_pic_buffering_minus1 2 (A.3.4 asks 0)"},
    {"mp4ff-deblocking_offsets", "sps_max_dec_pic_buffering_minus1[0]",
     "Main Still Picture with sps_max_dec_pic_buffering_minus1 2 (A.3.4 asks 0)"},
};

void expectNoProfileReasons(const std::vector<StreamRecord> &streams) {
    for (const StreamRecord &s : streams) {
        SCOPED_TRACE(s.name);
        const ProfileReasonCount seen = profileReasonsOfStream(s);
        const KnownBreach *known = nullptr;
        for (const KnownBreach &k : kKnownBreaches) {
            // Keeps an earlier match when a later entry does not fit. The whole name must be
            // equal, not just its beginning.
            known = s.name == k.stream ? &k : known;
        }
        if (known == nullptr) {
            EXPECT_EQ(seen.count, 0u) << "first: " << seen.first;
        } else {
            // A listed stream must still show its breach. Without any reason, first is "" and this
            // fails, so an entry cannot outlive the finding it describes. The number of reasons is
            // left open.
            EXPECT_EQ(seen.first, known->element) << known->why;
        }
    }
}

TEST(ProfileLimitsStreams, ProjectStreamsMeetTheirProfiles) {
    const std::vector<StreamRecord> streams = projectStreams();
    ASSERT_FALSE(streams.empty()) << "no streams in " << ZQHEVC_TEST_DATA_DIR;
    expectNoProfileReasons(streams);
}

TEST(ProfileLimitsStreams, ThirdPartyStreamsMeetTheirProfiles) {
    const std::vector<StreamRecord> streams = sharedStreams();
    // These streams are optional, so their absence skips the test, while missing project streams
    // fail the one above.
    if (streams.empty()) {
        GTEST_SKIP() << "no third-party streams in " << ZQHEVC_SHARED_STREAMS_DIR;
    }
    expectNoProfileReasons(streams);
}

// x265's Main 12 stream with general_max_monochrome_constraint_flag (bit 57
// of the SPS RBSP) set: its flags then name Monochrome 12, which its 4:2:0
// pictures exceed.
TEST(ProfileLimitsStreams, AMain12StreamRewrittenToMonochrome12IsAFinding) {
    for (const StreamRecord &s : projectStreams()) {
        if (s.name == "x265-main12") {
            // The unchanged stream is the control: it shows that the finding below comes from the
            // one bit.
            EXPECT_EQ(profileReasonsOfStream(s).count, 0u);
            // 8 bits precede the profile part, then come 8 bits of space, tier and idc, 32
            // compatibility flags and 4 source flags. The constraint flags thus start at bit 52,
            // and the sixth is bit 57. It turns 100110001 into 100111001.
            const ProfileReasonCount seen = profileReasonsOfStream(s, 57);
            EXPECT_GE(seen.count, 1u);
            EXPECT_EQ(seen.first, "chroma_format_idc");
            return;
        }
    }
    FAIL() << "x265-main12 not in " << ZQHEVC_TEST_DATA_DIR;
}

} // namespace
} // namespace zqtest
