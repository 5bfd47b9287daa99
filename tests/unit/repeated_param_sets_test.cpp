// SPDX-License-Identifier: MIT
// Parameter sets sent again as they were stored: the library compares them
// with the bytes it kept for their slots instead of parsing them again. Every
// packet must give what a parse of every set gives: each stream runs through
// two contexts, one of which forgets the kept bytes before every packet (so
// that it parses every set), and the two must agree on the result, the
// messages, the reasons, the frame info and the stored records.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/parser_context.h"
#include "context_driver.h"
#include "param_set_writer.h"
#include "slice_writer.h"
#include "stream_record.h"

namespace zqtest {
namespace {

std::string describeReason(const HevcParserReason &r) {
    std::ostringstream s;
    s << r.kind << ' ' << r.result << ' ' << r.check << ' ' << r.nalIndex << ' ' << r.nalType << ' '
      << r.nalOffset << ' ' << r.parameterSetId << ' ' << r.fields << ' ' << r.value << ' '
      << r.minimum << ' ' << r.maximum << ' ' << r.missingCount;
    for (int i = 0; i < r.missingCount && i < HEVCPARSER_MAX_MISSING; ++i) {
        s << ' ' << r.missingPoc[i] << ':' << int{r.missingLongTerm[i]};
    }
    s << " [" << r.element << "] [" << r.rule << "] [" << r.clause << "] [" << r.text << "] ["
      << r.message << ']';
    return s.str();
}

std::vector<std::string> reasonsOf(const HevcParserContext *context) {
    std::vector<std::string> reasons;
    const int32_t count = HevcParserGetReason(context, 0, nullptr);
    for (int32_t i = 0; i < count; ++i) {
        HevcParserReason reason{};
        HevcParserGetReason(context, static_cast<uint32_t>(i), &reason);
        reasons.push_back(describeReason(reason));
    }
    return reasons;
}

template <typename Record, typename Table>
ptrdiff_t slotIndex(const Record *record, const Table *table) {
    return record == nullptr ? -1 : record - table;
}

// Whether two records are the same byte for byte but for the slot their link
// points at, which must be the same slot of each context's table.
template <typename Record, typename Link, typename Table>
bool sameRecord(const Record &a, const Record &b, Link Record::*link, const Table *tableA,
                const Table *tableB) {
    if (slotIndex(a.*link, tableA) != slotIndex(b.*link, tableB)) {
        return false;
    }
    auto x = std::make_unique<unsigned char[]>(sizeof(Record));
    auto y = std::make_unique<unsigned char[]>(sizeof(Record));
    std::memcpy(x.get(), &a, sizeof(Record));
    std::memcpy(y.get(), &b, sizeof(Record));
    const size_t at = reinterpret_cast<const unsigned char *>(&(a.*link)) -
                      reinterpret_cast<const unsigned char *>(&a);
    std::memset(x.get() + at, 0, sizeof(Link));
    std::memset(y.get() + at, 0, sizeof(Link));
    return std::memcmp(x.get(), y.get(), sizeof(Record)) == 0;
}

// The slots of the tables that differ between the two contexts, by name.
std::string tableDifferences(const HevcParserContext *a, const HevcParserContext *b) {
    std::string differ;
    for (int i = 0; i < ZQPS_VPS_COUNT; ++i) {
        if (std::memcmp(&a->vpsTable[i], &b->vpsTable[i], sizeof(HevcVps)) != 0) {
            differ += " vps" + std::to_string(i);
        }
    }
    for (int i = 0; i < ZQPS_SPS_COUNT; ++i) {
        if (!sameRecord(a->spsTable[i], b->spsTable[i], &HevcSps::vps, a->vpsTable, b->vpsTable)) {
            differ += " sps" + std::to_string(i);
        }
    }
    for (int i = 0; i < ZQPS_PPS_COUNT; ++i) {
        if (!sameRecord(a->ppsTable[i], b->ppsTable[i], &HevcPps::sps, a->spsTable, b->spsTable)) {
            differ += " pps" + std::to_string(i);
        }
    }
    if (slotIndex(a->currentSps, a->spsTable) != slotIndex(b->currentSps, b->spsTable)) {
        differ += " currentSps";
    }
    return differ;
}

void forgetKeptSets(HevcParserContext *context) {
    std::memset(context->vpsKept, 0, sizeof context->vpsKept);
    std::memset(context->spsKept, 0, sizeof context->spsKept);
    std::memset(context->ppsKept, 0, sizeof context->ppsKept);
    // and which slots were checked without a finding, so that every set is
    // checked again too
    std::memset(context->spsChecked, 0, sizeof context->spsChecked);
    std::memset(context->ppsChecked, 0, sizeof context->ppsChecked);
}

int keptSets(const HevcParserContext *context) {
    int kept = 0;
    for (const HevcKeptSet &set : context->vpsKept) {
        kept += set.length != 0 ? 1 : 0;
    }
    for (const HevcKeptSet &set : context->spsKept) {
        kept += set.length != 0 ? 1 : 0;
    }
    for (const HevcKeptSet &set : context->ppsKept) {
        kept += set.length != 0 ? 1 : 0;
    }
    return kept;
}

struct RunResult {
    std::vector<int32_t> results; // one per packet
    std::vector<size_t> reasons;  // how many reasons each packet left
    int keptAtEnd = 0;            // the sets whose bytes the comparing context keeps
};

// Feeds the packets through a context that compares repeated sets and one
// that parses them all, packet by packet, expecting the same of each.
RunResult expectSameAsParsingAll(const std::vector<Bytes> &packets) {
    ContextDriver compared;
    ContextDriver parsed;
    RunResult run;
    const bool failedBefore = ::testing::Test::HasFailure();
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i));
        forgetKeptSets(parsed.context);
        const FeedResult fast = compared.feedCapturing(packets[i]);
        const FeedResult slow = parsed.feedCapturing(packets[i]);
        EXPECT_EQ(fast.rc, slow.rc);
        EXPECT_EQ(fast.out, slow.out);
        EXPECT_EQ(fast.dataAfter - packets[i].data(), slow.dataAfter - packets[i].data());
        const std::vector<std::string> reasons = reasonsOf(compared.context);
        EXPECT_EQ(reasons, reasonsOf(parsed.context));
        const PacketOutcome a{fast.rc, compared.info};
        const PacketOutcome b{slow.rc, parsed.info};
        EXPECT_TRUE(a == b);
        EXPECT_EQ(tableDifferences(compared.context, parsed.context), "");
        run.results.push_back(fast.rc);
        run.reasons.push_back(reasons.size());
        if (::testing::Test::HasFailure() && !failedBefore) {
            break; // the first packet that differs is the one to look at
        }
    }
    run.keptAtEnd = keptSets(compared.context);
    return run;
}

std::vector<Bytes> accessUnitsOf(const StreamRecord &s) {
    std::vector<Bytes> packets;
    for (size_t i = 0; i < s.units.size(); ++i) {
        packets.push_back(s.accessUnit(i));
    }
    return packets;
}

const StreamRecord *findStream(const std::vector<StreamRecord> &streams, const std::string &name) {
    for (const StreamRecord &s : streams) {
        if (s.name == name) {
            return &s;
        }
    }
    return nullptr;
}

// The x265 streams that repeat their parameter sets in every access unit:
// the sets are kept, and every packet parses clean as before. The second
// sends a PPS whose content changes from picture to picture.
TEST(RepeatedParamSets, RepeatingStreamsAsIfEverySetWereParsed) {
    const std::vector<StreamRecord> streams = projectStreams();
    for (const char *name : {"x265-aud-repeat-headers-hash", "x265-opt-pps-repeat-headers"}) {
        SCOPED_TRACE(name);
        const StreamRecord *s = findStream(streams, name);
        ASSERT_NE(s, nullptr) << "tests/data/" << name << ".hevc is missing";
        const RunResult run = expectSameAsParsingAll(accessUnitsOf(*s));
        EXPECT_EQ(run.results, std::vector<int32_t>(s->units.size(), HEVCPARSER_OK));
        EXPECT_GE(run.keptAtEnd, 3); // a VPS, an SPS and a PPS at least
    }
}

// Every stream of the project's and of the third-party collection, clean or
// not.
TEST(RepeatedParamSets, ProjectStreamsAsIfEverySetWereParsed) {
    const std::vector<StreamRecord> streams = projectStreams();
    ASSERT_FALSE(streams.empty());
    for (const StreamRecord &s : streams) {
        SCOPED_TRACE(s.name);
        expectSameAsParsingAll(accessUnitsOf(s));
    }
}

TEST(RepeatedParamSets, ThirdPartyStreamsAsIfEverySetWereParsed) {
    const std::vector<StreamRecord> streams = sharedStreams();
    if (streams.empty()) {
        GTEST_SKIP() << "no third-party streams in " << ZQHEVC_SHARED_STREAMS_DIR;
    }
    for (const StreamRecord &s : streams) {
        SCOPED_TRACE(s.name);
        expectSameAsParsingAll(accessUnitsOf(s));
    }
}

constexpr uint32_t kIdrWRadl = 19;
constexpr uint32_t kTrailR = 1;

Bytes idrPacket(const SpsFields &sps, const PpsFields &pps = {}, const VpsFields &vps = {}) {
    return packet({vpsNal(vps), spsNal(sps), ppsNal(pps), sliceNal(kIdrWRadl, {}, sps, pps)});
}

// A VPS whose profile space is reserved: the library says so, reads no more
// of the profile part, and the VPS parses (its level and the rest follow
// directly behind the profile space).
Bytes reservedSpaceVps() {
    BitWriter w;
    w.u(4, 0).u(2, 3).u(6, 0).u(3, 0).flag(true).u(16, 0xFFFF); // up to the profile
    w.u(2, 1).u(8, 60);                                         // profile space, level
    w.flag(true).ue(4).ue(0).ue(0);                             // sub-layer ordering
    w.u(6, 0).ue(0).flag(false).flag(false).trailingBits();
    return nalUnit(32, w.data());
}

SpsFields wideSps() {
    SpsFields sps;
    sps.pic_width_in_luma_samples = 832;
    return sps;
}

// Written sequences where a compared set would give what it should not: a
// set that changes and comes back, a PPS sent again after its SPS changed
// under it, failing sets and sets with findings sent again.
TEST(RepeatedParamSets, WrittenSequencesAsIfEverySetWereParsed) {
    // diff_cu_qp_delta_depth 3 fits an SPS of CTB 64 over CB 8, not one of CTB 32.
    PpsFields deepQp;
    deepQp.cu_qp_delta_enabled_flag = true;
    deepQp.diff_cu_qp_delta_depth = 3;
    SpsFields ctb32;
    ctb32.log2_diff_max_min_luma_coding_block_size = 2;
    PpsFields badQp;
    badQp.init_qp_minus26 = 40;
    SpsFields badSps;
    badSps.pic_width_in_luma_samples = 0;
    SpsFields levelOne; // 416x240 is above what level 1 allows: a finding
    levelOne.profile_tier_level.general_level_idc = 30;
    // 416x240 at level 2 (MaxLumaSr 3,686,400): within it at the VPS's 25
    // pictures a second, above it at 120.
    SpsFields levelTwo;
    levelTwo.profile_tier_level.general_level_idc = 60;
    VpsFields at25;
    at25.vps_timing_info_present_flag = true;
    at25.vps_num_units_in_tick = 1;
    at25.vps_time_scale = 25;
    VpsFields at120 = at25;
    at120.vps_time_scale = 120;
    // Two sub-layers without temporal nesting: the SPS may say 0 only while
    // its VPS says 0 too.
    VpsFields unnested;
    unnested.vps_max_sub_layers_minus1 = 1;
    unnested.vps_temporal_id_nesting_flag = false;
    VpsFields nested = unnested;
    nested.vps_temporal_id_nesting_flag = true;
    SpsFields twoSubLayers;
    twoSubLayers.sps_max_sub_layers_minus1 = 1;
    twoSubLayers.sps_temporal_id_nesting_flag = false;

    SliceFields trail;
    trail.slice_type = kSliceP;
    trail.slice_pic_order_cnt_lsb = 1;
    const SpsFields plain;

    const int32_t ok = HEVCPARSER_OK;
    const int32_t spsFails = HEVCPARSER_ERR_SPS_NAL;
    const int32_t ppsFails = HEVCPARSER_ERR_PPS_NAL;
    const int32_t sliceFails = HEVCPARSER_ERR_SLICE_NAL;
    struct Case {
        const char *name;
        std::vector<Bytes> packets;
        std::vector<int32_t> results;
    };
    const std::vector<Case> cases = {
        {"the SPS changes, then comes back",
         {idrPacket(plain), idrPacket(plain), idrPacket(wideSps()), idrPacket(wideSps()),
          idrPacket(plain), idrPacket(plain)},
         {ok, ok, ok, ok, ok, ok}},
        {"the active SPS changes inside its sequence, then comes back",
         {idrPacket(plain), packet({spsNal(wideSps()), sliceNal(kTrailR, trail)}),
          packet({spsNal(plain), sliceNal(kTrailR, trail)}),
          packet({spsNal(plain), sliceNal(kTrailR, trail)})},
         {ok, sliceFails, sliceFails, sliceFails}},
        {"a PPS sent again after its SPS changed under it",
         {idrPacket(plain, deepQp), packet({ppsNal(deepQp)}), packet({spsNal(ctb32)}),
          packet({ppsNal(deepQp)}), packet({ppsNal(deepQp)}), packet({spsNal(plain)}),
          packet({ppsNal(deepQp)}), packet({ppsNal(deepQp)})},
         {ok, ok, ok, ppsFails, ppsFails, ok, ok, ok}},
        {"an SPS sent again after its VPS changed under it",
         {packet({vpsNal(unnested), spsNal(twoSubLayers)}), packet({spsNal(twoSubLayers)}),
          packet({vpsNal(nested)}), packet({spsNal(twoSubLayers)}), packet({spsNal(twoSubLayers)}),
          packet({vpsNal(unnested)}), packet({spsNal(twoSubLayers)}),
          packet({spsNal(twoSubLayers)})},
         {ok, ok, ok, spsFails, spsFails, ok, ok, ok}},
        {"a failing PPS sent again, then a sound one",
         {idrPacket(plain), packet({ppsNal(badQp)}), packet({ppsNal(badQp)}), idrPacket(plain),
          idrPacket(plain), packet({ppsNal(badQp)})},
         {ok, ppsFails, ppsFails, ok, ok, ppsFails}},
        {"a failing SPS sent again, then a sound one",
         {idrPacket(plain), packet({spsNal(badSps)}), packet({spsNal(badSps)}), idrPacket(plain),
          idrPacket(plain)},
         {ok, spsFails, spsFails, ok, ok}},
        {"an SPS with a level finding sent again",
         {idrPacket(levelOne), idrPacket(levelOne), idrPacket(levelOne)},
         {ok, ok, ok}},
        {"a clean SPS sent again after its VPS's rate took it above its level",
         {idrPacket(levelTwo, {}, at25), idrPacket(levelTwo, {}, at25),
          idrPacket(levelTwo, {}, at120), idrPacket(levelTwo, {}, at120),
          idrPacket(levelTwo, {}, at25)},
         {ok, ok, ok, ok, ok}},
        {"a VPS that parses with a message, sent again",
         {packet({reservedSpaceVps()}), packet({reservedSpaceVps()})},
         {ok, ok}},
        {"a PPS that names an SPS not received, sent again once it is",
         {packet({vpsNal(), ppsNal()}), packet({vpsNal(), ppsNal()}), idrPacket(plain),
          idrPacket(plain)},
         {ppsFails, ppsFails, ok, ok}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = expectSameAsParsingAll(c.packets);
        EXPECT_EQ(run.results, c.results);
        // Each failure says why, every time.
        for (size_t i = 0; i < run.results.size(); ++i) {
            if (run.results[i] != ok) {
                EXPECT_NE(run.reasons[i], 0u) << "packet " << i;
            }
        }
    }
    // The message comes with every VPS, compared or parsed.
    const RunResult noted =
        expectSameAsParsingAll({packet({reservedSpaceVps()}), packet({reservedSpaceVps()})});
    EXPECT_EQ(noted.reasons, (std::vector<size_t>{1, 1}));
    // The level finding comes with every SPS, compared or parsed.
    const RunResult levels =
        expectSameAsParsingAll({idrPacket(levelOne), idrPacket(levelOne), idrPacket(levelOne)});
    EXPECT_EQ(levels.reasons, (std::vector<size_t>{1, 1, 1}));
    // A set checked clean is checked again once the VPS it reads changes.
    const RunResult rates =
        expectSameAsParsingAll({idrPacket(levelTwo, {}, at25), idrPacket(levelTwo, {}, at25),
                                idrPacket(levelTwo, {}, at120), idrPacket(levelTwo, {}, at120),
                                idrPacket(levelTwo, {}, at25)});
    EXPECT_EQ(rates.reasons, (std::vector<size_t>{0, 0, 1, 1, 0}));
}

} // namespace
} // namespace zqtest
