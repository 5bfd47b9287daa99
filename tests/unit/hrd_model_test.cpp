// SPDX-License-Identifier: MIT
// The HRD's buffering period and picture timing readers (sei/hrd_sei) and
// the CPB model (picture/hrd_model): the readers on payloads from the bit
// writer, the model on made-up access unit sequences and, in the library,
// on x265's HRD streams.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/parser_context.h"
#include "bit_writer.h"
#include "bitstream/bit_reader.h"
#include "bitstream/emulation_prevention.h"
#include "bitstream/start_code.h"
#include "common/result.h"
#include "context_driver.h"
#include "param_set_writer.h"
#include "paramsets/sps.h"
#include "paramsets/vui.h"
#include "picture/hrd_model.h"
#include "sei/hrd_sei.h"
#include "stream_record.h"

namespace zqtest {
namespace {

std::unique_ptr<HevcDiagnostics> freshDiagnostics() {
    auto diagnostics = std::make_unique<HevcDiagnostics>();
    std::memset(diagnostics.get(), 0, sizeof *diagnostics);
    ZQPS_noUnitDiagnostics(diagnostics.get());
    return diagnostics;
}

std::vector<std::string> findingNames(const HevcDiagnostics &diagnostics) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < diagnostics.count && i < ZQPS_MAX_REASONS; ++i) {
        const HevcReasonRecord &r = diagnostics.reasons[i].reason;
        names.push_back(r.element.name != nullptr ? r.element.name : "");
    }
    return names;
}

// An SPS with a NAL HRD (and a VCL one when asked): 25 clock ticks a second,
// BitRate 400000, CpbSize cpbSize, lengths of 24 (initial delays), 8 (removal
// delays) and 6 (output delays).
HevcSpsHrd makeSpsHrd(bool cbr, uint32_t cpbSize = 400000, bool vcl = false) {
    HevcSpsHrd s;
    std::memset(&s, 0, sizeof s);
    s.valid = 1;
    s.sps_max_sub_layers = 1;
    s.vui_timing_info_present_flag = 1;
    s.vui_num_units_in_tick = 1;
    s.vui_time_scale = 25;
    s.vui_hrd_parameters_present_flag = 1;
    s.nal_hrd_parameters_present_flag = 1;
    s.vcl_hrd_parameters_present_flag = vcl ? 1 : 0;
    s.initial_cpb_removal_delay_length = 24;
    s.au_cpb_removal_delay_length = 8;
    s.dpb_output_delay_length = 6;
    s.du_cpb_removal_delay_increment_length = 5;
    s.dpb_output_delay_du_length = 7;
    s.bpCpbCnt = 1;
    for (int kind = 0; kind < 2; ++kind) {
        s.highest.bit_rate_value_minus1[kind][0] = 400000 / 64 - 1;
        s.highest.cpb_size_value_minus1[kind][0] = cpbSize / 16 - 1;
        s.highest.cbr_flag[kind][0] = cbr ? 1 : 0;
    }
    return s;
}

// sei_payload( )'s end: payload_bit_equal_to_one and zeros, unless aligned.
Bytes payloadBytes(BitWriter &w) {
    if (!w.byteAligned()) {
        w.u(1, 1);
        w.alignZero();
    }
    return w.data();
}

// A reader over the payload that records into diagnostics.
struct PayloadReader {
    explicit PayloadReader(const Bytes &payload, HevcDiagnostics *diagnostics) : bytes(payload) {
        reader = rbspReader(bytes);
        rest = HevcBitReaderRest{};
        rest.diagnostics = diagnostics;
        reader.rest = &rest;
    }
    Bytes bytes;
    HevcBitReader reader;
    HevcBitReaderRest rest;
};

// --- buffering_period( ) ----------------------------------------------------

struct BpCase {
    const char *name;
    bool subPic;
    uint32_t cpbCnt;
    bool vcl;
    bool irapCpbParams;
    bool extension;     // payload_extension with use_alt_cpb_params_flag 1
    int32_t sizeChange; // payloadSize beside the bytes written (negative: shorter)
    uint32_t spsId;
    int32_t rc;
};

// A table of ZQPS_SPS_COUNT SPS slots, none stored; storeSpsHrd stores the
// slot id with hrd as its VUI's HRD and hands that back.
std::unique_ptr<HevcSps[]> spsTable() {
    auto table = std::make_unique<HevcSps[]>(ZQPS_SPS_COUNT);
    std::memset(table.get(), 0, sizeof(HevcSps) * ZQPS_SPS_COUNT);
    return table;
}
HevcSpsHrd &storeSpsHrd(HevcSps *table, int id, const HevcSpsHrd &hrd) {
    table[id].valid = 1;
    table[id].vui.hrd = hrd;
    return table[id].vui.hrd;
}

class BufferingPeriodTest : public testing::TestWithParam<BpCase> {};

TEST_P(BufferingPeriodTest, ReadsItsSyntax) {
    const BpCase &c = GetParam();
    const std::unique_ptr<HevcSps[]> table = spsTable();
    HevcSpsHrd &hrd = storeSpsHrd(table.get(), 3, makeSpsHrd(false, 400000, c.vcl));
    hrd.sub_pic_hrd_params_present_flag = c.subPic ? 1 : 0;
    hrd.bpCpbCnt = c.cpbCnt;

    BitWriter w;
    w.ue(c.spsId);
    if (!c.subPic) {
        w.flag(c.irapCpbParams);
    }
    if (c.irapCpbParams) {
        w.u(8, 17); // cpb_delay_offset
        w.u(6, 5);  // dpb_delay_offset
    }
    w.flag(true); // concatenation_flag
    w.u(8, 200);  // au_cpb_removal_delay_delta_minus1
    const bool alt = c.subPic || c.irapCpbParams;
    for (int kind = 0; kind < (c.vcl ? 2 : 1); ++kind) {
        for (uint32_t i = 0; i < c.cpbCnt; ++i) {
            w.u(24, 1000u * (kind + 1) + i).u(24, 10u + i);
            if (alt) {
                w.u(24, 2000u + i).u(24, 20u + i);
            }
        }
    }
    if (c.extension) {
        w.flag(true).u(5, 0); // use_alt_cpb_params_flag, then reserved extension bits
    }
    const Bytes payload = payloadBytes(w);
    Bytes rbsp = payload;
    rbsp.push_back(0x80); // the SEI's rbsp_trailing_bits( ) behind the payload
    auto diagnostics = freshDiagnostics();
    PayloadReader r(rbsp, diagnostics.get());
    HevcBufferingPeriod bp;
    const auto size = static_cast<uint32_t>(static_cast<int32_t>(payload.size()) + c.sizeChange);
    EXPECT_EQ(ZQPS_readBufferingPeriod(&r.reader, size, table.get(), &bp), c.rc);
    EXPECT_EQ(ZQPS_bitsConsumed(&r.reader), 0u) << "the caller's reader stays put";
    if (c.rc != 0) {
        EXPECT_EQ(bp.valid, 0);
        ASSERT_EQ(diagnostics->count, 1u);
        EXPECT_EQ(diagnostics->reasons[0].reason.code, ZQPS_FINDING_SEI);
        EXPECT_EQ(diagnostics->reasons[0].reason.finding, 1);
        return;
    }
    EXPECT_EQ(diagnostics->count, 0u);
    ASSERT_EQ(bp.valid, 1);
    EXPECT_EQ(bp.bp_seq_parameter_set_id, 3u);
    EXPECT_EQ(bp.irap_cpb_params_present_flag, c.irapCpbParams ? 1 : 0);
    EXPECT_EQ(bp.cpb_delay_offset, c.irapCpbParams ? 17u : 0u);
    EXPECT_EQ(bp.dpb_delay_offset, c.irapCpbParams ? 5u : 0u);
    EXPECT_EQ(bp.concatenation_flag, 1);
    EXPECT_EQ(bp.au_cpb_removal_delay_delta_minus1, 200u);
    EXPECT_EQ(bp.cpbCnt, c.cpbCnt);
    for (int kind = 0; kind < 2; ++kind) {
        const bool read = kind == 0 || c.vcl;
        for (uint32_t i = 0; i < c.cpbCnt; ++i) {
            EXPECT_EQ(bp.initial_cpb_removal_delay[kind][i], read ? 1000u * (kind + 1) + i : 0u);
            EXPECT_EQ(bp.initial_cpb_removal_offset[kind][i], read ? 10u + i : 0u);
            EXPECT_EQ(bp.initial_alt_cpb_removal_delay[kind][i], read && alt ? 2000u + i : 0u);
            EXPECT_EQ(bp.initial_alt_cpb_removal_offset[kind][i], read && alt ? 20u + i : 0u);
        }
    }
    EXPECT_EQ(bp.use_alt_cpb_params_flag, c.extension ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Hrd, BufferingPeriodTest,
    testing::Values(
        BpCase{"NalOnly", false, 1, false, false, false, 0, 3, 0},
        BpCase{"ThreeSchedules", false, 3, false, false, false, 0, 3, 0},
        BpCase{"NalAndVcl", false, 2, true, false, false, 0, 3, 0},
        BpCase{"IrapCpbParams", false, 2, true, true, false, 0, 3, 0},
        BpCase{"SubPicturesReadTheAltDelays", true, 1, true, false, false, 0, 3, 0},
        BpCase{"PayloadExtension", false, 1, false, false, true, 0, 3, 0},
        BpCase{"PayloadOneByteShort", false, 2, true, false, false, -1, 3, ZQPS_FINDING_SEI},
        BpCase{"PayloadBeyondTheRbsp", false, 1, false, false, false, 4, 3, ZQPS_FINDING_SEI},
        BpCase{"SpsNotStored", false, 1, false, false, false, 0, 2, ZQPS_FINDING_SEI},
        BpCase{"SpsIdOutOfRange", false, 1, false, false, false, 0, 16, ZQPS_FINDING_SEI}),
    [](const testing::TestParamInfo<BpCase> &info) { return std::string(info.param.name); });

TEST(BufferingPeriod, NeedsHrdParametersInItsSps) {
    const std::unique_ptr<HevcSps[]> table = spsTable();
    storeSpsHrd(table.get(), 0, makeSpsHrd(false)).nal_hrd_parameters_present_flag = 0;
    BitWriter w;
    w.ue(0).u(8, 0xFF);
    auto diagnostics = freshDiagnostics();
    PayloadReader r(payloadBytes(w), diagnostics.get());
    HevcBufferingPeriod bp;
    EXPECT_EQ(ZQPS_readBufferingPeriod(&r.reader, 2, table.get(), &bp), ZQPS_FINDING_SEI);
    EXPECT_EQ(findingNames(*diagnostics), std::vector<std::string>{"bp_seq_parameter_set_id"});
}

// --- pic_timing( ) ----------------------------------------------------------

struct PtCase {
    const char *name;
    bool frameFieldInfo;
    bool hrd;
    bool subPic;
    bool duInPicTiming;
    bool commonDelay;
    uint32_t decodingUnits; // num_decoding_units_minus1 + 1
    int32_t sizeChange;
    int32_t rc;
};

class PicTimingTest : public testing::TestWithParam<PtCase> {};

TEST_P(PicTimingTest, ReadsItsSyntax) {
    const PtCase &c = GetParam();
    HevcSpsHrd sps = makeSpsHrd(false);
    sps.frame_field_info_present_flag = c.frameFieldInfo ? 1 : 0;
    sps.vui_hrd_parameters_present_flag = c.hrd ? 1 : 0;
    sps.nal_hrd_parameters_present_flag = c.hrd ? 1 : 0;
    sps.sub_pic_hrd_params_present_flag = c.subPic ? 1 : 0;
    sps.sub_pic_cpb_params_in_pic_timing_sei_flag = c.duInPicTiming ? 1 : 0;
    BitWriter w;
    if (c.frameFieldInfo) {
        w.u(4, 9).u(2, 2).flag(true); // pic_struct, source_scan_type, duplicate_flag
    }
    if (c.hrd) {
        w.u(8, 77).u(6, 33); // au_cpb_removal_delay_minus1, pic_dpb_output_delay
        if (c.subPic) {
            w.u(7, 100); // pic_dpb_output_du_delay
            if (c.duInPicTiming) {
                w.ue(c.decodingUnits - 1).flag(c.commonDelay);
                if (c.commonDelay) {
                    w.u(5, 3);
                }
                for (uint32_t i = 0; i < c.decodingUnits; ++i) {
                    w.ue(i + 2);
                    if (!c.commonDelay && i + 1 < c.decodingUnits) {
                        w.u(5, i);
                    }
                }
            }
        }
    }
    const Bytes payload = payloadBytes(w);
    Bytes rbsp = payload;
    rbsp.push_back(0x80);
    auto diagnostics = freshDiagnostics();
    PayloadReader r(rbsp, diagnostics.get());
    HevcPicTiming pt;
    const auto size = static_cast<uint32_t>(static_cast<int32_t>(payload.size()) + c.sizeChange);
    EXPECT_EQ(ZQPS_readPicTiming(&r.reader, size, &sps, &pt), c.rc);
    if (c.rc != 0) {
        EXPECT_EQ(pt.valid, 0);
        ASSERT_EQ(diagnostics->count, 1u);
        EXPECT_EQ(diagnostics->reasons[0].reason.code, ZQPS_FINDING_SEI);
        return;
    }
    EXPECT_EQ(diagnostics->count, 0u);
    ASSERT_EQ(pt.valid, 1);
    EXPECT_EQ(pt.frameFieldInfo, c.frameFieldInfo ? 1 : 0);
    EXPECT_EQ(pt.pic_struct, c.frameFieldInfo ? 9 : 0);
    EXPECT_EQ(pt.source_scan_type, c.frameFieldInfo ? 2 : 0);
    EXPECT_EQ(pt.duplicate_flag, c.frameFieldInfo ? 1 : 0);
    EXPECT_EQ(pt.cpbDpbDelays, c.hrd ? 1 : 0);
    EXPECT_EQ(pt.au_cpb_removal_delay_minus1, c.hrd ? 77u : 0u);
    EXPECT_EQ(pt.pic_dpb_output_delay, c.hrd ? 33u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Hrd, PicTimingTest,
    testing::Values(
        PtCase{"Delays", false, true, false, false, false, 1, 0, 0},
        PtCase{"FrameFieldInfo", true, false, false, false, false, 1, 0, 0},
        PtCase{"Both", true, true, false, false, false, 1, 0, 0},
        PtCase{"SubPicOutputDelay", false, true, true, false, false, 1, 0, 0},
        PtCase{"DecodingUnits", true, true, true, true, false, 4, 0, 0},
        PtCase{"DecodingUnitsCommonDelay", false, true, true, true, true, 3, 0, 0},
        PtCase{"DecodingUnitsCut", false, true, true, true, false, 6, -2, ZQPS_FINDING_SEI},
        PtCase{"DelaysCut", true, true, false, false, false, 1, -1, ZQPS_FINDING_SEI},
        PtCase{"PayloadBeyondTheRbsp", false, true, false, false, false, 1, 3, ZQPS_FINDING_SEI}),
    [](const testing::TestParamInfo<PtCase> &info) { return std::string(info.param.name); });

TEST(PicTiming, WithoutActiveSpsIsAFinding) {
    auto diagnostics = freshDiagnostics();
    PayloadReader r(Bytes{0x12, 0x80}, diagnostics.get());
    HevcPicTiming pt;
    EXPECT_EQ(ZQPS_readPicTiming(&r.reader, 1, nullptr, &pt), ZQPS_FINDING_SEI);
    EXPECT_EQ(diagnostics->count, 1u);
}

// A payload shorter than eight bytes in the NAL buffer of a context (whose
// block the reader's rest names) has its cache loaded whole from the block:
// what lies behind the payload there (0xFF here) must still read as 0, so
// both messages come out of the block exactly as out of a bare reader.
struct ShortPayloadCase {
    const char *name;
    bool bufferingPeriod;
    int32_t sizeChange; // payloadSize beside the bytes written (negative: shorter)
};

class ShortPayloadTest : public testing::TestWithParam<ShortPayloadCase> {};

TEST_P(ShortPayloadTest, ReadsAsFromABareReader) {
    const ShortPayloadCase &c = GetParam();
    const std::unique_ptr<HevcSps[]> table = spsTable();
    HevcSpsHrd &hrd = storeSpsHrd(table.get(), 3, makeSpsHrd(false));
    hrd.initial_cpb_removal_delay_length = 8;
    BitWriter w;
    if (c.bufferingPeriod) {
        // bp_seq_parameter_set_id, irap_cpb_params_present_flag,
        // concatenation_flag, au_cpb_removal_delay_delta_minus1, the initial
        // delay and offset.
        w.ue(3).flag(false).flag(true).u(8, 200).u(8, 100).u(8, 10);
    } else {
        w.u(8, 77).u(6, 33); // au_cpb_removal_delay_minus1, pic_dpb_output_delay
    }
    const Bytes payload = payloadBytes(w);
    Bytes rbsp = payload;
    rbsp.push_back(0x80);
    Bytes block(rbsp.size() + 16, 0xFF);
    std::copy(rbsp.begin(), rbsp.end(), block.begin());
    HevcNalBuffer nal{block.data(), static_cast<uint32_t>(block.size()), 0, 0};
    const auto size = static_cast<uint32_t>(static_cast<int32_t>(payload.size()) + c.sizeChange);

    auto bareDiagnostics = freshDiagnostics();
    PayloadReader bare(rbsp, bareDiagnostics.get());
    auto blockDiagnostics = freshDiagnostics();
    HevcBitReaderRest rest{};
    rest.diagnostics = blockDiagnostics.get();
    rest.buffer = &nal;
    HevcBitReader inBlock;
    ZQPS_initBitReader(&inBlock, block.data(), static_cast<int32_t>(rbsp.size()));
    inBlock.rest = &rest;

    if (c.bufferingPeriod) {
        HevcBufferingPeriod want;
        HevcBufferingPeriod got;
        const int32_t rc = ZQPS_readBufferingPeriod(&bare.reader, size, table.get(), &want);
        EXPECT_EQ(ZQPS_readBufferingPeriod(&inBlock, size, table.get(), &got), rc);
        EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0);
        EXPECT_EQ(want.valid, c.sizeChange == 0 ? 1 : 0);
    } else {
        HevcPicTiming want;
        HevcPicTiming got;
        const int32_t rc = ZQPS_readPicTiming(&bare.reader, size, &hrd, &want);
        EXPECT_EQ(ZQPS_readPicTiming(&inBlock, size, &hrd, &got), rc);
        EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0);
        EXPECT_EQ(want.valid, c.sizeChange == 0 ? 1 : 0);
    }
    ASSERT_EQ(blockDiagnostics->count, bareDiagnostics->count);
    for (uint32_t i = 0; i < bareDiagnostics->count && i < ZQPS_MAX_REASONS; ++i) {
        const HevcReasonRecord &want = bareDiagnostics->reasons[i].reason;
        const HevcReasonRecord &got = blockDiagnostics->reasons[i].reason;
        EXPECT_EQ(got.code, want.code);
        EXPECT_EQ(got.value, want.value);
        EXPECT_EQ(got.maximum, want.maximum);
    }
}

INSTANTIATE_TEST_SUITE_P(Hrd, ShortPayloadTest,
                         testing::Values(ShortPayloadCase{"PicTiming", false, 0},
                                         ShortPayloadCase{"PicTimingCut", false, -1},
                                         ShortPayloadCase{"PicTimingEmpty", false, -2},
                                         ShortPayloadCase{"PicTimingBeyondTheRbsp", false, 3},
                                         ShortPayloadCase{"BufferingPeriod", true, 0},
                                         ShortPayloadCase{"BufferingPeriodCut", true, -2},
                                         ShortPayloadCase{"BufferingPeriodBeyondTheRbsp", true, 2}),
                         [](const testing::TestParamInfo<ShortPayloadCase> &info) {
                             return std::string(info.param.name);
                         });

// --- the CPB model on made-up access units ---------------------------------

HevcBufferingPeriod bufferingPeriod(uint32_t delay90k, uint32_t offset90k = 0) {
    HevcBufferingPeriod bp;
    std::memset(&bp, 0, sizeof bp);
    bp.valid = 1;
    bp.cpbCnt = 1;
    for (int kind = 0; kind < 2; ++kind) {
        bp.initial_cpb_removal_delay[kind][0] = delay90k;
        bp.initial_cpb_removal_offset[kind][0] = offset90k;
    }
    return bp;
}

struct ModelRun {
    std::vector<int32_t> findingsAt; // the access units that gave a finding
    std::vector<std::string> names;
};

// Access units of the given sizes (bits, the same for both HRDs), a
// buffering period of 0.5 s initial delay at every index in bpAt, picture
// timing with one clock tick per access unit. The model is handed back.
ModelRun runModel(const HevcSpsHrd &sps, const std::vector<uint64_t> &bits,
                  const std::vector<uint32_t> &bpAt = {0}, HevcHrdModel *out = nullptr,
                  bool picTiming = true) {
    auto model = std::make_unique<HevcHrdModel>();
    std::memset(model.get(), 0, sizeof *model);
    auto diagnostics = freshDiagnostics();
    const HevcBufferingPeriod bp = bufferingPeriod(45000);
    ModelRun run;
    uint32_t sinceBp = 0;
    for (uint32_t n = 0; n < bits.size(); ++n) {
        bool isBp = false;
        for (uint32_t at : bpAt) {
            isBp = isBp || at == n;
        }
        HevcPicTiming pt;
        std::memset(&pt, 0, sizeof pt);
        pt.valid = 1;
        pt.cpbDpbDelays = 1;
        // Clock ticks since the last buffering period (ignored at the first),
        // modulo 2^8 as the 8 bits of au_cpb_removal_delay_minus1 hold them.
        pt.au_cpb_removal_delay_minus1 = (sinceBp == 0 ? 0 : sinceBp - 1) & 0xFFu;
        sinceBp = isBp ? 1 : sinceBp + 1;
        const HevcHrdAccessUnit au{&sps,
                                   bits[n],
                                   bits[n],
                                   static_cast<uint8_t>(isBp ? 1 : 0),
                                   isBp ? &bp : nullptr,
                                   picTiming ? &pt : nullptr};
        ZQPS_beginCallDiagnostics(diagnostics.get(), nullptr);
        const int32_t found = ZQPS_hrdAccessUnit(model.get(), au, diagnostics.get());
        EXPECT_EQ(found, static_cast<int32_t>(diagnostics->count)) << "at " << n;
        for (int32_t i = 0; i < found; ++i) {
            run.findingsAt.push_back(static_cast<int32_t>(n));
            run.names.push_back(diagnostics->reasons[i].reason.element.name);
            EXPECT_EQ(diagnostics->reasons[i].reason.code, ZQPS_FINDING_HRD);
            EXPECT_STREQ(diagnostics->reasons[i].reason.clause, "C.4");
        }
    }
    if (out != nullptr) {
        *out = *model;
    }
    return run;
}

// 16000 bits a picture is BitRate / 25: the CPB holds the 0.5 s initial
// delay's 200000 bits at every removal.
std::vector<uint64_t> steady(size_t count, uint64_t bits = 16000) {
    return std::vector<uint64_t>(count, bits);
}

std::vector<uint64_t> with(std::vector<uint64_t> bits, size_t at, uint64_t value) {
    bits[at] = value;
    return bits;
}

struct ModelCase {
    const char *name;
    bool cbr;
    uint32_t cpbSize;
    std::vector<uint64_t> bits;
    std::vector<int32_t> findingsAt;
    std::vector<std::string> names;
};

class HrdModelTest : public testing::TestWithParam<ModelCase> {};

TEST_P(HrdModelTest, FindsTheFirstBreach) {
    const ModelCase &c = GetParam();
    const ModelRun run = runModel(makeSpsHrd(c.cbr, c.cpbSize, true), c.bits);
    // Each finding comes once for the NAL and once for the VCL HRD.
    std::vector<int32_t> at;
    std::vector<std::string> names;
    for (size_t i = 0; i < c.findingsAt.size(); ++i) {
        at.insert(at.end(), {c.findingsAt[i], c.findingsAt[i]});
        names.insert(names.end(), {c.names[i], c.names[i]});
    }
    EXPECT_EQ(run.findingsAt, at);
    EXPECT_EQ(run.names, names);
}

INSTANTIATE_TEST_SUITE_P(
    Hrd, HrdModelTest,
    testing::Values( // 300 pictures: the removal delays wrap at 256.
        ModelCase{"CbrSteady", true, 400000, steady(300), {}, {}},
        ModelCase{"VbrSteady", false, 400000, steady(300, 9000), {}, {}},
        // A picture of 15 pictures' bits: its last bit arrives at 0.8 s, its
        // removal is at 0.7 s.
        ModelCase{"CbrPictureTooBig",
                  true,
                  400000,
                  with(steady(30), 5, 240000),
                  {5},
                  {"AuFinalArrivalTime"}},
        ModelCase{"VbrPictureTooBig",
                  false,
                  400000,
                  with(steady(30), 5, 240000),
                  {5},
                  {"AuFinalArrivalTime"}},
        // Just within the removal time: 0.2 s + 400000 bits at 400000 b/s
        // would be late; 0.2 s + 0.5 s is not.
        ModelCase{"CbrPictureJustInTime", true, 400000, with(steady(30), 5, 200000), {}, {}},
        // 150000 bits of CPB: the tenth picture's last bit brings 160000.
        ModelCase{"CbrCpbTooSmall", true, 150000, steady(30), {9}, {"CPB fullness"}},
        ModelCase{"VbrCpbTooSmall", false, 150000, steady(30), {9}, {"CPB fullness"}},
        // Reported once in the buffering period, however often it happens.
        ModelCase{"OnceAPeriod",
                  true,
                  400000,
                  with(with(steady(30), 5, 240000), 20, 400000),
                  {5},
                  {"AuFinalArrivalTime"}}),
    [](const testing::TestParamInfo<ModelCase> &info) { return std::string(info.param.name); });

// VBR: a picture waits for its earliest arrival, the removal less the initial
// delay, so a run of small pictures leaves the CPB at the same fullness.
TEST(HrdModel, VbrArrivalWaitsForTheInitialDelay) {
    HevcHrdModel model;
    runModel(makeSpsHrd(false), steady(30, 4000), {0}, &model);
    const HevcHrdCurvePoint *p = ZQPS_hrdCurvePoint(&model, 0, 10);
    ASSERT_NE(p, nullptr);
    EXPECT_NEAR(p->initialArrival, 0.4, 1e-9); // t_r( 10 ) - 0.5 s
    EXPECT_NEAR(p->finalArrival, 0.41, 1e-9);
    EXPECT_NEAR(p->removal, 0.9, 1e-9);
    EXPECT_EQ(p->resolved, 1);
    // Pictures 10 to 22 have arrived by 0.9 s, 0.01 s each from 0.04 n.
    EXPECT_NEAR(p->bitsBefore, 13 * 4000.0, 1e-6);
    EXPECT_NEAR(p->bitsAfter, 12 * 4000.0, 1e-6);
    EXPECT_EQ(ZQPS_hrdCurvePoint(&model, 0, 30), nullptr);
    EXPECT_EQ(ZQPS_hrdCurvePoint(&model, 1, 10), nullptr) << "no VCL HRD";
}

TEST(HrdModel, CbrCurveHoldsTheInitialDelaysBits) {
    HevcHrdModel model;
    runModel(makeSpsHrd(true), steady(40), {0}, &model);
    for (uint32_t n = 0; n < 20; ++n) {
        const HevcHrdCurvePoint *p = ZQPS_hrdCurvePoint(&model, 0, n);
        ASSERT_NE(p, nullptr);
        EXPECT_NEAR(p->initialArrival, 0.04 * n, 1e-9);
        EXPECT_NEAR(p->bitsBefore, 200000.0, 1e-6) << n;
        EXPECT_NEAR(p->bitsAfter, 184000.0, 1e-6) << n;
    }
}

// Without picture timing an access unit comes one clock tick after the
// last: the same times as the steady stream's picture timing gives.
TEST(HrdModel, WithoutPicTimingOneClockTickAPicture) {
    HevcHrdModel timed, untimed;
    const HevcSpsHrd sps = makeSpsHrd(true);
    EXPECT_TRUE(runModel(sps, steady(40), {0}, &timed).findingsAt.empty());
    EXPECT_TRUE(runModel(sps, steady(40), {0}, &untimed, false).findingsAt.empty());
    for (uint32_t n = 0; n < 20; ++n) {
        EXPECT_NEAR(ZQPS_hrdCurvePoint(&untimed, 0, n)->removal,
                    ZQPS_hrdCurvePoint(&timed, 0, n)->removal, 1e-9);
    }
}

// A new buffering period may report again. (VBR pictures of half the rate:
// the CPB catches up on the late picture before the next period.)
TEST(HrdModel, EveryBufferingPeriodReportsAgain) {
    const ModelRun run =
        runModel(makeSpsHrd(false), with(with(steady(40, 8000), 5, 240000), 25, 240000), {0, 20});
    EXPECT_EQ(run.findingsAt, (std::vector<int32_t>{5, 25}));
}

// Nothing is modelled before an IRAP access unit with a buffering period,
// nor for an SPS without timing.
TEST(HrdModel, StartsAtAnIrapWithBufferingPeriod) {
    HevcHrdModel model;
    std::memset(&model, 0, sizeof model);
    const HevcSpsHrd sps = makeSpsHrd(true, 1000);
    HevcSpsHrd untimed = sps;
    untimed.vui_timing_info_present_flag = 0;
    const HevcBufferingPeriod bp = bufferingPeriod(45000);
    auto diagnostics = freshDiagnostics();
    EXPECT_EQ(
        ZQPS_hrdAccessUnit(&model, {&sps, 1u << 20, 1u << 20, 0, &bp, nullptr}, diagnostics.get()),
        0);
    EXPECT_EQ(ZQPS_hrdAccessUnit(&model, {&untimed, 1u << 20, 1u << 20, 1, &bp, nullptr},
                                 diagnostics.get()),
              0);
    EXPECT_EQ(ZQPS_hrdAccessUnit(&model, {nullptr, 1u << 20, 1u << 20, 1, &bp, nullptr},
                                 diagnostics.get()),
              0);
    EXPECT_EQ(model.started, 0);
    EXPECT_EQ(diagnostics->count, 0u);
    EXPECT_EQ(
        ZQPS_hrdAccessUnit(&model, {&sps, 1u << 20, 1u << 20, 1, &bp, nullptr}, diagnostics.get()),
        2); // far too big for a CPB of 1000 bits
    // An IRAP access unit without a buffering period ends the model.
    EXPECT_EQ(ZQPS_hrdAccessUnit(&model, {&sps, 1u << 20, 1u << 20, 1, nullptr, nullptr},
                                 diagnostics.get()),
              0);
    EXPECT_EQ(model.started, 0);
}

// --- the model over real streams, in the library ---------------------------

class HrdStreamTest : public testing::TestWithParam<const char *> {};

// x265's HRD streams: every access unit goes through the CPB model (the
// first one starts it) and none breaks it, as the encoder's own VBV kept
// them.
TEST_P(HrdStreamTest, CleanStreamHasNoFinding) {
    const std::vector<StreamRecord> streams = projectStreams();
    const auto it = std::find_if(streams.begin(), streams.end(),
                                 [](const StreamRecord &s) { return s.name == GetParam(); });
    ASSERT_NE(it, streams.end()) << GetParam() << " is not in tests/data";
    HevcParserContext *ctx = HevcParserOpen();
    ASSERT_NE(ctx, nullptr);
    for (size_t i = 0; i < it->units.size(); ++i) {
        const Bytes au = it->accessUnit(i);
        HevcParserPacket packet{static_cast<uint32_t>(au.size()), au.data()};
        HevcParserFrameInfo info{};
        ASSERT_EQ(HevcParserOneFrame(ctx, &packet, &info), HEVCPARSER_OK) << "au " << i;
        EXPECT_EQ(info.flags & HEVCPARSER_FLAG_CONFORMANCE, 0u) << "au " << i;
        EXPECT_EQ(HevcParserGetReason(ctx, 0, nullptr), 0) << "au " << i;
        EXPECT_EQ(ctx->hrdModel.auCount, i + 1) << "au " << i << " modelled";
    }
    HevcParserClose(ctx);
}

INSTANTIATE_TEST_SUITE_P(Hrd, HrdStreamTest,
                         testing::Values("x265-hrd-cbr", "x265-hrd-vbr", "x265-hrd-vbv-vui"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             std::string name = info.param;
                             for (char &ch : name) {
                                 ch = ch == '-' ? '_' : ch;
                             }
                             return name;
                         });

} // namespace
} // namespace zqtest
