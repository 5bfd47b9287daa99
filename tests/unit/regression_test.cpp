// SPDX-License-Identifier: MIT
// Inputs that fuzzing found to crash, overrun or stall the parser, each in its
// smallest form.
#include <gtest/gtest.h>

#include "param_set_writer.h"
#include "parser_fixture.h"

using namespace zqtest;

namespace {

class Regression : public ParserTest {};

// VPS 0 with vps_max_sub_layers_minus1 = subLayersMinus1, up to and
// including its profile_tier_level( ).
BitWriter vpsHead(uint32_t subLayersMinus1) {
    BitWriter w;
    w.u(4, 0);               // vps_video_parameter_set_id
    w.u(2, 3);               // vps_reserved_three_2bits
    w.u(6, 0);               // vps_max_layers_minus1
    w.u(3, subLayersMinus1); // vps_max_sub_layers_minus1
    w.flag(true);            // vps_temporal_id_nesting_flag
    w.u(16, 0xFFFF);         // vps_reserved_0xffff_16bits
    const ProfileTierLevelFields ptl;
    writeProfileTierLevel(w, ptl, subLayersMinus1);
    return w;
}

// A VPS that announces 1024 HRD structures for seven sub-layers and ends
// behind the common part of the first. Every element behind the end reads as
// zero bits: each ue(v) takes 32 reads and yields a code out of range, every
// cpb_cnt_minus1 is cut to 32 entries, so the parser went on for 1024 x 7 x 2
// x 32 CPB entries: 7.4 MB of reads for a unit of 44 bytes, 150 ms in a
// release build, and a packet of such units held the host for minutes. A
// parser that has run out of data has to stop looping; the result is the
// same -1 (the end-of-RBSP test fails).
TEST_F(Regression, VpsHrdStructuresBehindTheEndAreNotRead) {
    BitWriter w = vpsHead(6);
    w.flag(false); // vps_sub_layer_ordering_info_present_flag
    w.ue(4).ue(0).ue(0);
    w.u(6, 0);      // vps_max_layer_id
    w.ue(0);        // vps_num_layer_sets_minus1
    w.flag(true);   // vps_timing_info_present_flag
    w.u(32, 1001);  // vps_num_units_in_tick
    w.u(32, 60000); // vps_time_scale
    w.flag(false);  // vps_poc_proportional_to_timing_flag
    w.ue(1024);     // vps_num_hrd_parameters
    w.ue(0);        // hrd_layer_set_idx[ 0 ]
    w.flag(true);   // nal_hrd_parameters_present_flag
    w.flag(true);   // vcl_hrd_parameters_present_flag
    w.flag(true);   // sub_pic_hrd_params_present_flag
    w.u(8, 0).u(5, 0).flag(false).u(5, 0);
    w.u(4, 0).u(4, 0).u(4, 0);
    w.u(5, 23).u(5, 23).u(5, 23);
    const Bytes unit = nalUnit(32, w.data());

    const FeedResult r = feed(packet({unit}));
    EXPECT_EQ(r.rc, HEVCPARSER_ERR_VPS_NAL);
    // The bytes read: the unit and at most the NAL buffer's 1024-byte slack.
    EXPECT_LE(ctx->bitReader.bytePos, static_cast<uint32_t>(ctx->nalLength) + 1024u);
}

} // namespace
