// SPDX-License-Identifier: MIT
#include "slice_writer.h"

#include <algorithm>

#include "ZqHevcParser.h"
#include "api/parser_context.h"

namespace zqtest {

namespace {

constexpr uint64_t kMaxLongTermWritten = 64;

// Ceil(Log2(value)), 0 for 0 and 1.
uint32_t ceilLog2(uint64_t value) {
    uint32_t n = 0;
    while ((uint64_t{1} << n) < value) {
        ++n;
    }
    return n;
}

template <typename T> T entryOrDefault(const std::vector<T> &v, uint64_t i) {
    return i < v.size() ? v[i] : T{};
}

uint32_t log2MaxPocLsb(const SpsFields &sps) {
    return static_cast<uint32_t>(sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
}

uint64_t numLongTermRefPicsSps(const SpsFields &sps) {
    return sps.num_long_term_ref_pics_sps.value_or(sps.lt_ref_pics.size());
}

uint64_t numLongTermSps(const SliceFields &f, const SpsFields &sps) {
    if (numLongTermRefPicsSps(sps) == 0) {
        return 0;
    }
    return f.num_long_term_sps.value_or(f.lt_sps.size());
}

uint64_t numLongTermPics(const SliceFields &f) {
    return f.num_long_term_pics.value_or(f.lt_pics.size());
}

bool isBlaType(uint32_t type) {
    return type >= kBlaWLp && type <= kBlaNLp;
}

// Pictures of a short-term set that the current picture uses.
uint32_t usedShortTerm(const StRpsFields &rps) {
    uint32_t used = 0;
    if (rps.inter_ref_pic_set_prediction_flag) {
        for (const StRpsPredEntry &e : rps.pred) {
            used += e.used_by_curr_pic_flag ? 1 : 0;
        }
        return used;
    }
    const uint64_t neg = rps.num_negative_pics.value_or(rps.negative.size());
    const uint64_t pos = rps.num_positive_pics.value_or(rps.positive.size());
    for (uint64_t i = 0; i < neg; ++i) {
        used += entryOrDefault(rps.negative, i).used_by_curr_pic_flag ? 1 : 0;
    }
    for (uint64_t i = 0; i < pos; ++i) {
        used += entryOrDefault(rps.positive, i).used_by_curr_pic_flag ? 1 : 0;
    }
    return used;
}

uint64_t activeL0(const SliceFields &f, const PpsFields &pps) {
    return (f.num_ref_idx_active_override_flag ? f.num_ref_idx_l0_active_minus1
                                               : pps.num_ref_idx_l0_default_active_minus1) +
           1;
}

uint64_t activeL1(const SliceFields &f, const PpsFields &pps) {
    if (f.slice_type != kSliceB) {
        return 0;
    }
    return (f.num_ref_idx_active_override_flag ? f.num_ref_idx_l1_active_minus1
                                               : pps.num_ref_idx_l1_default_active_minus1) +
           1;
}

void writeLongTermPics(BitWriter &w, const SliceFields &f, const SpsFields &sps) {
    const uint64_t ltSps = numLongTermSps(f, sps);
    const uint64_t ltPics = numLongTermPics(f);
    if (numLongTermRefPicsSps(sps) > 0) {
        w.ue(ltSps); // num_long_term_sps
    }
    w.ue(ltPics); // num_long_term_pics
    const uint32_t idxBits = ceilLog2(numLongTermRefPicsSps(sps));
    const uint64_t written =
        ltSps + ltPics < kMaxLongTermWritten ? ltSps + ltPics : kMaxLongTermWritten;
    for (uint64_t i = 0; i < written; ++i) {
        const LongTermFields e =
            i < ltSps ? entryOrDefault(f.lt_sps, i) : entryOrDefault(f.lt_pics, i - ltSps);
        if (i < ltSps) {
            w.u(idxBits, e.lt_idx_sps);
        } else {
            w.u(log2MaxPocLsb(sps), e.poc_lsb_lt);
            w.flag(e.used_by_curr_pic_lt_flag);
        }
        w.flag(e.delta_poc_msb_present_flag);
        if (e.delta_poc_msb_present_flag) {
            w.ue(e.delta_poc_msb_cycle_lt);
        }
    }
}

void writePocAndRps(BitWriter &w, const SliceFields &f, const SpsFields &sps) {
    w.u(log2MaxPocLsb(sps), f.slice_pic_order_cnt_lsb);
    w.flag(f.short_term_ref_pic_set_sps_flag);
    const uint32_t numSets = numShortTermRefPicSets(sps);
    if (!f.short_term_ref_pic_set_sps_flag) {
        writeStRefPicSet(w, f.st_ref_pic_set, numSets, numSets);
    } else {
        w.u(ceilLog2(numSets), f.short_term_ref_pic_set_idx);
    }
    if (sps.long_term_ref_pics_present_flag) {
        writeLongTermPics(w, f, sps);
    }
    if (sps.sps_temporal_mvp_enabled_flag) {
        w.flag(f.slice_temporal_mvp_enabled_flag);
    }
}

const SpsSccExtensionFields *spsScc(const SpsFields &sps) {
    return sps.sps_extension_present_flag && sps.sps_scc_extension_flag ? &sps.scc_extension
                                                                        : nullptr;
}

const PpsSccExtensionFields *ppsScc(const PpsFields &pps) {
    return pps.pps_extension_present_flag && pps.pps_scc_extension_flag ? &pps.scc_extension
                                                                        : nullptr;
}

bool currPicRefEnabled(const PpsFields &pps) {
    return ppsScc(pps) != nullptr && ppsScc(pps)->pps_curr_pic_ref_enabled_flag;
}

void writeListModification(BitWriter &w, uint32_t type, const SliceFields &f, const SpsFields &sps,
                           const PpsFields &pps) {
    const uint32_t total = numPicTotalCurr(type, f, sps, pps);
    if (!pps.lists_modification_present_flag || total <= 1) {
        return;
    }
    const uint32_t bits = ceilLog2(total);
    w.flag(f.ref_pic_list_modification_flag_l0);
    if (f.ref_pic_list_modification_flag_l0) {
        for (uint64_t i = 0; i < activeL0(f, pps); ++i) {
            w.u(bits, entryOrDefault(f.list_entry_l0, i));
        }
    }
    if (f.slice_type == kSliceB) {
        w.flag(f.ref_pic_list_modification_flag_l1);
        if (f.ref_pic_list_modification_flag_l1) {
            for (uint64_t i = 0; i < activeL1(f, pps); ++i) {
                w.u(bits, entryOrDefault(f.list_entry_l1, i));
            }
        }
    }
}

// Entries that are the current picture carry no flags and no weights.
void writeWeightList(BitWriter &w, const std::vector<WeightFields> &list, uint64_t count,
                     bool chroma, const std::vector<bool> &isCurrPic) {
    for (uint64_t i = 0; i < count; ++i) {
        if (!isCurrPic[i]) {
            w.flag(entryOrDefault(list, i).luma_weight_flag);
        }
    }
    if (chroma) {
        for (uint64_t i = 0; i < count; ++i) {
            if (!isCurrPic[i]) {
                w.flag(entryOrDefault(list, i).chroma_weight_flag);
            }
        }
    }
    for (uint64_t i = 0; i < count; ++i) {
        const WeightFields e = entryOrDefault(list, i);
        if (e.luma_weight_flag && !isCurrPic[i]) {
            w.se(e.delta_luma_weight).se(e.luma_offset);
        }
        if (chroma && e.chroma_weight_flag && !isCurrPic[i]) {
            for (int j = 0; j < 2; ++j) {
                w.se(e.delta_chroma_weight[j]).se(e.delta_chroma_offset[j]);
            }
        }
    }
}

// ChromaArrayType: 0 for 4:0:0 and for colour planes coded apart.
uint64_t chromaArrayType(const SpsFields &sps) {
    return sps.separate_colour_plane_flag ? 0 : sps.chroma_format_idc;
}

void writePredWeightTable(BitWriter &w, uint32_t type, const SliceFields &f, const SpsFields &sps,
                          const PpsFields &pps) {
    const PredWeightTableFields &t = f.pred_weight_table;
    const bool chroma = chromaArrayType(sps) != 0;
    w.ue(t.luma_log2_weight_denom);
    if (chroma) {
        w.se(t.delta_chroma_log2_weight_denom);
    }
    for (int list = 0; list < (f.slice_type == kSliceB ? 2 : 1); ++list) {
        const uint64_t count = list == 0 ? activeL0(f, pps) : activeL1(f, pps);
        std::vector<bool> isCurrPic(count);
        for (uint64_t i = 0; i < count; ++i) {
            isCurrPic[i] = isCurrPicRef(type, f, sps, pps, list, i);
        }
        writeWeightList(w, list == 0 ? t.l0 : t.l1, count, chroma, isCurrPic);
    }
}

void writeDeblockingAndLoopFilter(BitWriter &w, const SliceFields &f, const SpsFields &sps,
                                  const PpsFields &pps) {
    bool override = false;
    if (pps.deblocking_filter_control_present_flag && pps.deblocking_filter_override_enabled_flag) {
        w.flag(f.deblocking_filter_override_flag);
        override = f.deblocking_filter_override_flag;
    }
    bool disabled =
        pps.deblocking_filter_control_present_flag && pps.pps_deblocking_filter_disabled_flag;
    if (override) {
        w.flag(f.slice_deblocking_filter_disabled_flag);
        disabled = f.slice_deblocking_filter_disabled_flag;
        if (!disabled) {
            w.se(f.slice_beta_offset_div2).se(f.slice_tc_offset_div2);
        }
    }
    const bool sao =
        sps.sample_adaptive_offset_enabled_flag &&
        (f.slice_sao_luma_flag || (chromaArrayType(sps) != 0 && f.slice_sao_chroma_flag));
    if (pps.pps_loop_filter_across_slices_enabled_flag && (sao || !disabled)) {
        w.flag(f.slice_loop_filter_across_slices_enabled_flag);
    }
}

void writeIndependentPart(BitWriter &w, uint32_t type, const SliceFields &f, const SpsFields &sps,
                          const PpsFields &pps) {
    for (uint32_t i = 0; i < pps.num_extra_slice_header_bits; ++i) {
        w.flag(entryOrDefault(f.slice_reserved_flag, i));
    }
    w.ue(f.slice_type);
    if (pps.output_flag_present_flag) {
        w.flag(f.pic_output_flag);
    }
    if (sps.chroma_format_idc == 3 && sps.separate_colour_plane_flag) {
        w.u(2, f.colour_plane_id);
    }
    if (!isIdrType(type)) {
        writePocAndRps(w, f, sps);
    }
    if (sps.sample_adaptive_offset_enabled_flag) {
        w.flag(f.slice_sao_luma_flag);
        if (chromaArrayType(sps) != 0) {
            w.flag(f.slice_sao_chroma_flag);
        }
    }
    const bool inter = f.slice_type == kSliceP || f.slice_type == kSliceB;
    if (inter) {
        w.flag(f.num_ref_idx_active_override_flag);
        if (f.num_ref_idx_active_override_flag) {
            w.ue(f.num_ref_idx_l0_active_minus1);
            if (f.slice_type == kSliceB) {
                w.ue(f.num_ref_idx_l1_active_minus1);
            }
        }
        writeListModification(w, type, f, sps, pps);
        if (f.slice_type == kSliceB) {
            w.flag(f.mvd_l1_zero_flag);
        }
        if (pps.cabac_init_present_flag) {
            w.flag(f.cabac_init_flag);
        }
        const bool temporalMvp = !isIdrType(type) && sps.sps_temporal_mvp_enabled_flag &&
                                 f.slice_temporal_mvp_enabled_flag;
        if (temporalMvp) {
            bool fromL0 = true;
            if (f.slice_type == kSliceB) {
                w.flag(f.collocated_from_l0_flag);
                fromL0 = f.collocated_from_l0_flag;
            }
            if ((fromL0 && activeL0(f, pps) > 1) || (!fromL0 && activeL1(f, pps) > 1)) {
                w.ue(f.collocated_ref_idx);
            }
        }
        if ((pps.weighted_pred_flag && f.slice_type == kSliceP) ||
            (pps.weighted_bipred_flag && f.slice_type == kSliceB)) {
            writePredWeightTable(w, type, f, sps, pps);
        }
        w.ue(f.five_minus_max_num_merge_cand);
        if (spsScc(sps) != nullptr && spsScc(sps)->motion_vector_resolution_control_idc == 2) {
            w.flag(f.use_integer_mv_flag);
        }
    }
    w.se(f.slice_qp_delta);
    if (pps.pps_slice_chroma_qp_offsets_present_flag) {
        w.se(f.slice_cb_qp_offset).se(f.slice_cr_qp_offset);
    }
    if (ppsScc(pps) != nullptr && ppsScc(pps)->residual_adaptive_colour_transform_enabled_flag &&
        ppsScc(pps)->pps_slice_act_qp_offsets_present_flag) {
        w.se(f.slice_act_y_qp_offset).se(f.slice_act_cb_qp_offset).se(f.slice_act_cr_qp_offset);
    }
    if (pps.pps_extension_present_flag && pps.pps_range_extension_flag &&
        pps.range_extension.chroma_qp_offset_list_enabled_flag) {
        w.flag(f.cu_chroma_qp_offset_enabled_flag);
    }
    writeDeblockingAndLoopFilter(w, f, sps, pps);
}

void writeEntryPoints(BitWriter &w, const SliceFields &f, const PpsFields &pps) {
    if (!pps.tiles_enabled_flag && !pps.entropy_coding_sync_enabled_flag) {
        return;
    }
    const uint64_t count = f.num_entry_point_offsets.value_or(f.entry_point_offset_minus1.size());
    w.ue(count);
    if (count == 0) {
        return;
    }
    w.ue(f.offset_len_minus1);
    const auto bits = static_cast<uint32_t>(f.offset_len_minus1 + 1);
    for (uint64_t i = 0; i < count; ++i) {
        w.u(bits, entryOrDefault(f.entry_point_offset_minus1, i));
    }
}

} // namespace

bool isIrapType(uint32_t nalUnitType) {
    return nalUnitType >= 16 && nalUnitType <= 23;
}

bool isIdrType(uint32_t nalUnitType) {
    return nalUnitType == kIdrWRadl || nalUnitType == kIdrNLp;
}

uint32_t sliceAddressBits(const SpsFields &sps) {
    const uint64_t ctbLog2 = sps.log2_min_luma_coding_block_size_minus3 + 3 +
                             sps.log2_diff_max_min_luma_coding_block_size;
    const uint64_t ctbSize = uint64_t{1} << ctbLog2;
    const uint64_t width = (sps.pic_width_in_luma_samples + ctbSize - 1) / ctbSize;
    const uint64_t height = (sps.pic_height_in_luma_samples + ctbSize - 1) / ctbSize;
    return ceilLog2(width * height);
}

uint32_t numPicTotalCurr(uint32_t nalUnitType, const SliceFields &f, const SpsFields &sps,
                         const PpsFields &pps) {
    if (f.num_pic_total_curr) {
        return *f.num_pic_total_curr;
    }
    if (f.slice_type == kSliceI) {
        return 0;
    }
    uint32_t total = currPicRefEnabled(pps) ? 1 : 0;
    if (isIdrType(nalUnitType) || isBlaType(nalUnitType)) {
        return total;
    }
    if (f.short_term_ref_pic_set_sps_flag) {
        total += usedShortTerm(entryOrDefault(sps.st_ref_pic_sets, f.short_term_ref_pic_set_idx));
    } else {
        total += usedShortTerm(f.st_ref_pic_set);
    }
    if (sps.long_term_ref_pics_present_flag) {
        // Counted over the entries written, as many as the set can hold.
        const uint64_t ltSps = std::min(numLongTermSps(f, sps), kMaxLongTermWritten);
        const uint64_t ltPics = std::min(numLongTermPics(f), kMaxLongTermWritten);
        for (uint64_t i = 0; i < ltSps; ++i) {
            const uint32_t idx = entryOrDefault(f.lt_sps, i).lt_idx_sps;
            total += entryOrDefault(sps.lt_ref_pics, idx).used_by_curr_pic_lt_sps_flag ? 1 : 0;
        }
        for (uint64_t i = 0; i < ltPics; ++i) {
            total += entryOrDefault(f.lt_pics, i).used_by_curr_pic_lt_flag ? 1 : 0;
        }
    }
    return total;
}

bool isCurrPicRef(uint32_t nalUnitType, const SliceFields &f, const SpsFields &sps,
                  const PpsFields &pps, int list, uint64_t i) {
    if (!currPicRefEnabled(pps)) {
        return false;
    }
    // The current picture ends every round of RefPicListTempX; a list 0
    // shorter than a round ends with it.
    const uint32_t total = numPicTotalCurr(nalUnitType, f, sps, pps);
    const bool modified =
        pps.lists_modification_present_flag && total > 1 &&
        (list == 0 ? f.ref_pic_list_modification_flag_l0 : f.ref_pic_list_modification_flag_l1);
    if (modified) {
        return entryOrDefault(list == 0 ? f.list_entry_l0 : f.list_entry_l1, i) == total - 1;
    }
    const uint64_t active = activeL0(f, pps);
    if (list == 0 && total > active && i + 1 == active) {
        return true;
    }
    return i % total == total - 1;
}

void writeSliceHeader(BitWriter &w, uint32_t nalUnitType, const SliceFields &f,
                      const SpsFields &sps, const PpsFields &pps) {
    w.flag(f.first_slice_segment_in_pic_flag);
    if (isIrapType(nalUnitType)) {
        w.flag(f.no_output_of_prior_pics_flag);
    }
    w.ue(f.slice_pic_parameter_set_id);
    bool dependent = false;
    if (!f.first_slice_segment_in_pic_flag) {
        if (pps.dependent_slice_segments_enabled_flag) {
            w.flag(f.dependent_slice_segment_flag);
            dependent = f.dependent_slice_segment_flag;
        }
        w.u(sliceAddressBits(sps), f.slice_segment_address);
    }
    if (!dependent) {
        writeIndependentPart(w, nalUnitType, f, sps, pps);
    }
    writeEntryPoints(w, f, pps);
    if (pps.slice_segment_header_extension_present_flag) {
        w.ue(f.slice_segment_header_extension_length.value_or(
            f.slice_segment_header_extension_data_byte.size()));
        w.bytes(f.slice_segment_header_extension_data_byte);
    }
    w.trailingBits(); // byte_alignment( ): a 1 and zero bits to the boundary
}

Bytes sliceRbsp(uint32_t nalUnitType, const SliceFields &f, const SpsFields &sps,
                const PpsFields &pps) {
    BitWriter w;
    writeSliceHeader(w, nalUnitType, f, sps, pps);
    w.bytes(f.slice_data);
    return w.data();
}

Bytes sliceNal(uint32_t nalUnitType, const SliceFields &f, const SpsFields &sps,
               const PpsFields &pps, uint32_t temporalIdPlus1) {
    return nalUnit(nalUnitType, sliceRbsp(nalUnitType, f, sps, pps), temporalIdPlus1);
}

int32_t parseSliceRbsp(HevcParserContext *ctx, uint32_t nalUnitType, uint32_t temporalId,
                       const Bytes &rbsp, HevcBitReader *reader) {
    ctx->nal_unit_type = static_cast<uint8_t>(nalUnitType);
    ctx->TemporalId = static_cast<uint8_t>(temporalId);
    ctx->nuh_temporal_id_plus1 = static_cast<uint8_t>(temporalId + 1);
    ZQPS_initBitReader(reader, rbsp.data(), static_cast<int32_t>(rbsp.size()));
    return ZQPS_parseSliceHeader(reader, &ctx->sliceHeader, ZQPS_paramSetTables(ctx),
                                 ctx->nal_unit_type, ctx->TemporalId);
}

int32_t SliceHarness::parse(HevcParserContext *ctx, uint32_t nalUnitType, const SliceFields &f,
                            uint32_t temporalId) {
    BitWriter w;
    writeSliceHeader(w, nalUnitType, f, sps, pps);
    headerBits = w.bitCount();
    w.bytes(f.slice_data);
    rbsp = w.data();
    return parseSliceRbsp(ctx, nalUnitType, temporalId, rbsp, &reader);
}

} // namespace zqtest
