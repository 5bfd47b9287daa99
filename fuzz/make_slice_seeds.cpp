// SPDX-License-Identifier: MIT
// Writes seeds that real streams do not give: slice segments built for the
// slice target's parameter set configurations, and parameter sets with the
// nested structures that common encoders leave out (sub-layers, HRD, VUI,
// scaling lists, explicit tiles, the range and screen content coding
// extensions). Each seed is also fed to the library, and every packet that
// does not parse is listed on stderr.
//
//   fuzz_slice_seeds OUTDIR   writes OUTDIR/slice/gen-* and OUTDIR/paramsets/gen-*
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "fuzz_configs.h"
#include "slice_writer.h"

namespace {

using namespace zqtest;
using zqfuzz::ParamSets;

constexpr uint8_t kSeparator[2] = {0xFF, 0xFE};

int problems = 0;

bool hasSeparator(const Bytes &b) {
    for (size_t i = 0; i + 1 < b.size(); ++i) {
        if (b[i] == kSeparator[0] && b[i + 1] == kSeparator[1]) {
            return true;
        }
    }
    return false;
}

void writeSeed(const std::string &path, const Bytes &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

// A seed of chunks; a chunk that holds the separator would split, so it is
// reported (the seed is still written).
struct Seed {
    Bytes bytes;
    bool empty = true;

    void chunk(const Bytes &c) {
        if (hasSeparator(c)) {
            std::fprintf(stderr, "warning: a chunk holds the separator\n");
        }
        if (!empty) {
            bytes.insert(bytes.end(), kSeparator, kSeparator + 2);
        }
        bytes.insert(bytes.end(), c.begin(), c.end());
        empty = false;
    }
};

// A slice chunk: selector byte and the payload behind the NAL unit header.
Bytes sliceChunk(uint32_t type, const SliceFields &f, const SpsFields &sps, const PpsFields &pps,
                 bool join) {
    const Bytes nal = sliceNal(type, f, sps, pps);
    Bytes c{static_cast<uint8_t>(zqfuzz::sliceSelector(type) | (join ? zqfuzz::kJoinPacket : 0))};
    c.insert(c.end(), nal.begin() + 2, nal.end());
    return c;
}

// Fields every slice of a configuration shares.
SliceFields baseSlice(uint8_t config, int set, uint32_t pocLsb) {
    SliceFields f;
    f.slice_pic_parameter_set_id = static_cast<uint64_t>(set);
    f.slice_pic_order_cnt_lsb = pocLsb;
    f.slice_data = {0xA5, 0x5A, 0xC3, 0x3C};
    if (config & zqfuzz::kSegments) {
        f.pic_output_flag = true;
        f.slice_reserved_flag = {true, false};
        f.slice_segment_header_extension_data_byte = {0xAB, 0xCD};
    }
    if (config & zqfuzz::kOverrides) {
        f.cabac_init_flag = true;
        f.slice_cb_qp_offset = 2;
        f.slice_cr_qp_offset = -2;
        f.deblocking_filter_override_flag = true;
        f.slice_beta_offset_div2 = 1;
        f.slice_tc_offset_div2 = -1;
    }
    if (config & zqfuzz::kEntryPoints) {
        f.offset_len_minus1 = 7;
        f.entry_point_offset_minus1 = {10, 20, 30};
    }
    if (!(config & zqfuzz::kMonochrome)) {
        f.slice_sao_luma_flag = true;
        f.slice_temporal_mvp_enabled_flag = true;
    }
    return f;
}

WeightFields weight() {
    WeightFields w;
    w.luma_weight_flag = true;
    w.delta_luma_weight = 3;
    w.luma_offset = -2;
    w.chroma_weight_flag = true;
    w.delta_chroma_weight[0] = 1;
    w.delta_chroma_offset[1] = -1;
    return w;
}

// IDR (with a dependent segment where the PPS allows one), P, P, B: a short
// sequence whose references are all present, with a long-term picture,
// list modification and weights where the configuration has them.
Bytes sliceSeed(uint8_t config, int set) {
    const ParamSets sets = zqfuzz::sliceParamSets(config);
    const SpsFields &sps = sets.sps[set];
    const PpsFields &pps = sets.pps[set];
    const bool weighted = (config & zqfuzz::kWeighted) && !(config & zqfuzz::kMonochrome);
    Seed seed;
    seed.bytes.push_back(config);

    SliceFields idr = baseSlice(config, set, 0);
    seed.chunk(sliceChunk(kIdrWRadl, idr, sps, pps, false));
    if (config & zqfuzz::kSegments) {
        SliceFields dep = idr;
        dep.first_slice_segment_in_pic_flag = false;
        dep.dependent_slice_segment_flag = true;
        dep.slice_segment_address = 3;
        seed.chunk(sliceChunk(kIdrWRadl, dep, sps, pps, true));
    }

    SliceFields p1 = baseSlice(config, set, 1);
    p1.slice_type = kSliceP;
    if (weighted) {
        p1.pred_weight_table.luma_log2_weight_denom = 6;
        p1.pred_weight_table.l0 = {weight()};
    }
    seed.chunk(sliceChunk(kTrailR, p1, sps, pps, false));

    SliceFields p2 = p1;
    p2.slice_pic_order_cnt_lsb = 2;
    p2.short_term_ref_pic_set_idx = 1; // {-1, -2}: keeps the IDR
    p2.num_ref_idx_active_override_flag = true;
    p2.num_ref_idx_l0_active_minus1 = 1;
    seed.chunk(sliceChunk(kTrailR, p2, sps, pps, false));

    SliceFields b = baseSlice(config, set, 3);
    b.slice_type = kSliceB;
    b.mvd_l1_zero_flag = true;
    b.collocated_from_l0_flag = false;
    if (config & zqfuzz::kLongTerm) {
        b.num_long_term_sps = 0;
        LongTermFields lt;
        lt.poc_lsb_lt = 0; // the IDR, now a long-term picture
        b.lt_pics = {lt};
    }
    if (config & zqfuzz::kListModification) {
        b.ref_pic_list_modification_flag_l0 = true;
        b.list_entry_l0 = {1, 0};
        b.ref_pic_list_modification_flag_l1 = true;
        b.list_entry_l1 = {0, 1};
    }
    if (weighted) {
        b.pred_weight_table.l0 = {weight(), weight()};
        b.pred_weight_table.l1 = {weight()};
    }
    seed.chunk(sliceChunk(kTrailN, b, sps, pps, false));
    return seed.bytes;
}

// A parameter set chunk: selector (0 VPS, 1 SPS, 2 PPS) and the payload.
Bytes paramSetChunk(uint8_t selector, const Bytes &nal) {
    Bytes c{selector};
    c.insert(c.end(), nal.begin() + 2, nal.end());
    return c;
}

std::vector<Bytes> paramSetSeeds() {
    std::vector<Bytes> seeds;
    for (uint8_t config : {uint8_t{0x00}, uint8_t{0xFF}}) {
        const ParamSets sets = zqfuzz::sliceParamSets(config);
        Seed seed;
        seed.chunk(paramSetChunk(0, vpsNal(sets.vps)));
        seed.chunk(paramSetChunk(1, spsNal(sets.sps[0])));
        seed.chunk(paramSetChunk(1, spsNal(sets.sps[1])));
        seed.chunk(paramSetChunk(2, ppsNal(sets.pps[0])));
        seed.chunk(paramSetChunk(2, ppsNal(sets.pps[1])));
        seeds.push_back(seed.bytes);
    }

    // A VPS with sub-layers, layer sets, timing and two HRD structures.
    VpsFields vps;
    vps.vps_max_sub_layers_minus1 = 2;
    vps.profile_tier_level.sub_layers.resize(2);
    vps.profile_tier_level.sub_layers[0].sub_layer_profile_present_flag = true;
    vps.profile_tier_level.sub_layers[1].sub_layer_level_present_flag = true;
    vps.ordering.resize(3);
    vps.vps_max_layer_id = 2;
    vps.vps_num_layer_sets_minus1 = 2;
    vps.layer_id_included_flag = {{true, false, true}, {true, true, true}};
    vps.vps_timing_info_present_flag = true;
    vps.vps_poc_proportional_to_timing_flag = true;
    vps.vps_num_ticks_poc_diff_one_minus1 = 1;
    vps.vps_num_hrd_parameters = 2;
    vps.hrd.resize(2);
    vps.hrd[0].hrd.vcl_hrd_parameters_present_flag = true;
    vps.hrd[0].hrd.sub_pic_hrd_params_present_flag = true;
    vps.hrd[0].hrd.sub_layers.resize(3);
    vps.hrd[0].hrd.sub_layers[1].fixed_pic_rate_general_flag = true;
    vps.hrd[0].hrd.sub_layers[2].cpb_cnt_minus1 = 2;
    vps.hrd[1].hrd_layer_set_idx = 1;
    vps.hrd[1].cprms_present_flag = false;

    // An SPS with sub-layers, a VUI with HRD, explicit scaling lists, PCM, a
    // range extension and extension data.
    SpsFields sps;
    sps.sps_max_sub_layers_minus1 = 2;
    sps.profile_tier_level = vps.profile_tier_level;
    sps.ordering.resize(3);
    sps.conformance_window_flag = true;
    sps.conf_win_right_offset = 4;
    sps.bit_depth_luma_minus8 = 2;
    sps.bit_depth_chroma_minus8 = 2;
    sps.scaling_list_enabled_flag = true;
    sps.sps_scaling_list_data_present_flag = true;
    sps.scaling_list.list[0][1].scaling_list_pred_mode_flag = true;
    sps.scaling_list.list[0][1].scaling_list_delta_coef = {3, -1, 2};
    sps.scaling_list.list[2][2].scaling_list_pred_matrix_id_delta = 1;
    sps.scaling_list.list[3][1].scaling_list_pred_mode_flag = true;
    sps.scaling_list.list[3][1].scaling_list_dc_coef_minus8 = 4;
    sps.pcm_enabled_flag = true;
    sps.vui_parameters_present_flag = true;
    sps.vui.overscan_info_present_flag = true;
    sps.vui.chroma_loc_info_present_flag = true;
    sps.vui.chroma_sample_loc_type_top_field = 1;
    sps.vui.default_display_window_flag = true;
    sps.vui.def_disp_win_top_offset = 2;
    sps.vui.vui_timing_info_present_flag = true;
    sps.vui.vui_hrd_parameters_present_flag = true;
    sps.vui.hrd.sub_layers.resize(3);
    sps.vui.bitstream_restriction_flag = true;
    sps.sps_extension_present_flag = true;
    sps.sps_range_extension_flag = true;
    sps.range_extension.implicit_rdpcm_enabled_flag = true;
    sps.range_extension.high_precision_offsets_enabled_flag = true;
    sps.sps_extension_4bits = 1;
    sps.sps_extension_data_flag = {true, false, true};

    // A PPS with explicit tiles, deblocking, its own scaling lists, a range
    // extension with a chroma QP offset list and extension data.
    PpsFields pps;
    pps.tiles_enabled_flag = true;
    pps.num_tile_columns_minus1 = 2;
    pps.num_tile_rows_minus1 = 1;
    pps.uniform_spacing_flag = false;
    pps.column_width_minus1 = {1, 2};
    pps.row_height_minus1 = {1};
    pps.loop_filter_across_tiles_enabled_flag = false;
    pps.deblocking_filter_control_present_flag = true;
    pps.pps_deblocking_filter_disabled_flag = true;
    pps.pps_scaling_list_data_present_flag = true;
    pps.scaling_list.list[1][4].scaling_list_pred_mode_flag = true;
    pps.pps_extension_present_flag = true;
    pps.pps_range_extension_flag = true;
    pps.range_extension.chroma_qp_offset_list_enabled_flag = true;
    pps.range_extension.diff_cu_chroma_qp_offset_depth = 1;
    pps.range_extension.chroma_qp_offset_list_len_minus1 = 1;
    pps.range_extension.cb_qp_offset_list = {-3, 4};
    pps.range_extension.cr_qp_offset_list = {2, -1};
    pps.pps_extension_4bits = 8;
    pps.pps_extension_data_flag = {false, true};

    Seed seed;
    seed.chunk(paramSetChunk(0, vpsNal(vps)));
    seed.chunk(paramSetChunk(1, spsNal(sps)));
    seed.chunk(paramSetChunk(2, ppsNal(pps)));
    seeds.push_back(seed.bytes);

    // 4:4:4 10-bit sets with the range and screen content coding extensions:
    // palette predictor initialisers in both, cross-component prediction and
    // the adaptive colour transform in the PPS.
    SpsFields scc;
    scc.chroma_format_idc = 3;
    scc.bit_depth_luma_minus8 = 2;
    scc.bit_depth_chroma_minus8 = 2;
    scc.sps_extension_present_flag = true;
    scc.sps_range_extension_flag = true;
    scc.range_extension.transform_skip_rotation_enabled_flag = true;
    scc.range_extension.persistent_rice_adaptation_enabled_flag = true;
    scc.sps_scc_extension_flag = true;
    scc.scc_extension.sps_curr_pic_ref_enabled_flag = true;
    scc.scc_extension.palette_mode_enabled_flag = true;
    scc.scc_extension.palette_max_size = 32;
    scc.scc_extension.delta_palette_max_predictor_size = 32;
    scc.scc_extension.sps_palette_predictor_initializers_present_flag = true;
    scc.scc_extension.sps_num_palette_predictor_initializers_minus1 = 3;
    scc.scc_extension.sps_palette_predictor_initializer[0] = {16, 235, 512, 1023};
    scc.scc_extension.sps_palette_predictor_initializer[1] = {512, 0, 100, 900};
    scc.scc_extension.sps_palette_predictor_initializer[2] = {512, 1, 2, 3};
    scc.scc_extension.motion_vector_resolution_control_idc = 2;
    PpsFields sccPps;
    sccPps.transform_skip_enabled_flag = true;
    sccPps.pps_extension_present_flag = true;
    sccPps.pps_range_extension_flag = true;
    sccPps.range_extension.log2_max_transform_skip_block_size_minus2 = 2;
    sccPps.range_extension.cross_component_prediction_enabled_flag = true;
    sccPps.pps_scc_extension_flag = true;
    sccPps.scc_extension.pps_curr_pic_ref_enabled_flag = true;
    sccPps.scc_extension.residual_adaptive_colour_transform_enabled_flag = true;
    sccPps.scc_extension.pps_slice_act_qp_offsets_present_flag = true;
    sccPps.scc_extension.pps_act_y_qp_offset_plus5 = 0;
    sccPps.scc_extension.pps_palette_predictor_initializers_present_flag = true;
    sccPps.scc_extension.pps_num_palette_predictor_initializers = 2;
    sccPps.scc_extension.luma_bit_depth_entry_minus8 = 2;
    sccPps.scc_extension.chroma_bit_depth_entry_minus8 = 2;
    sccPps.scc_extension.pps_palette_predictor_initializer[0] = {64, 940};
    Seed sccSeed;
    sccSeed.chunk(paramSetChunk(0, vpsNal()));
    sccSeed.chunk(paramSetChunk(1, spsNal(scc)));
    sccSeed.chunk(paramSetChunk(2, ppsNal(sccPps)));
    seeds.push_back(sccSeed.bytes);
    return seeds;
}

// Feeds a slice seed as the slice target does and lists the packets that fail.
void checkSliceSeed(const std::string &name, const Bytes &seed) {
    HevcParserContext *ctx = zqfuzz::openOrDie();
    HevcParserFrameInfo info{};
    const Bytes sets = zqfuzz::paramSetPacket(zqfuzz::sliceParamSets(seed[0]));
    int32_t rc = zqfuzz::feedPacket(ctx, sets.data(), sets.size(), &info);
    if (rc != HEVCPARSER_OK) {
        std::fprintf(stderr, "%s: parameter sets give %d\n", name.c_str(), rc);
        ++problems;
    }
    Bytes packet;
    int index = 0;
    auto flush = [&]() {
        if (!packet.empty()) {
            rc = zqfuzz::feedPacket(ctx, packet.data(), packet.size(), &info);
            if (rc != HEVCPARSER_OK) {
                std::fprintf(stderr, "%s: packet %d gives %d\n", name.c_str(), index, rc);
                ++problems;
            }
            ++index;
            packet.clear();
        }
    };
    for (const zqfuzz::Chunk &c : zqfuzz::splitChunks(seed.data() + 1, seed.size() - 1)) {
        if ((c.data[0] & zqfuzz::kJoinPacket) == 0) {
            flush();
        }
        uint8_t header[2];
        zqfuzz::sliceNalHeader(c.data[0], header);
        packet.insert(packet.end(), {0, 0, 0, 1, header[0], header[1]});
        packet.insert(packet.end(), c.data + 1, c.data + c.size);
    }
    flush();
    zqfuzz::closeOrDie(ctx);
}

void checkParamSetSeed(const std::string &name, const Bytes &seed) {
    HevcParserContext *ctx = zqfuzz::openOrDie();
    HevcParserFrameInfo info{};
    Bytes packet;
    for (const zqfuzz::Chunk &c : zqfuzz::splitChunks(seed.data(), seed.size())) {
        packet.insert(packet.end(), {0, 0, 0, 1});
        packet.push_back(static_cast<uint8_t>(zqfuzz::paramSetNalType(c.data[0]) << 1));
        packet.push_back(1);
        packet.insert(packet.end(), c.data + 1, c.data + c.size);
    }
    const int32_t rc = zqfuzz::feedPacket(ctx, packet.data(), packet.size(), &info);
    if (rc != HEVCPARSER_OK) {
        std::fprintf(stderr, "%s: gives %d\n", name.c_str(), rc);
        ++problems;
    }
    zqfuzz::closeOrDie(ctx);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    zqfuzz::silenceStdout();
    const uint8_t configs[] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20,
                               0x40, 0x80, 0x0F, 0xF0, 0x3E, 0x97, 0xFF};
    int count = 0;
    for (uint8_t config : configs) {
        for (int set = 0; set < 2; ++set) {
            char name[64];
            std::snprintf(name, sizeof name, "gen-c%02x-s%d", config, set);
            const Bytes seed = sliceSeed(config, set);
            checkSliceSeed(name, seed);
            writeSeed(out + "/slice/" + name, seed);
            ++count;
        }
    }
    int i = 0;
    for (const Bytes &seed : paramSetSeeds()) {
        const std::string name = "gen-sets-" + std::to_string(i++);
        checkParamSetSeed(name, seed);
        writeSeed(out + "/paramsets/" + name, seed);
        ++count;
    }
    std::fprintf(stderr, "%d seeds written, %d packets that do not parse\n", count, problems);
    return 0;
}
