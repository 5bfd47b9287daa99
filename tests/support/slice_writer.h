// SPDX-License-Identifier: MIT
// Test-side writer of slice_segment_header( ) (H.265 clause 7.3.6.1) over the SpsFields/PpsFields
// that the header depends on.
//
// The writer follows the syntax: which elements it writes, and with how many
// bits, comes from the NAL unit type, the SPS and PPS fields and the slice's
// own fields, just as a decoder would derive it (address bits from the picture
// size and CTB size, index bits from the set counts, list entry bits from
// NumPicTotalCurr, ...). Values are written as given, also out of range, so a
// test changes one field and the bits follow. Vectors shorter than the count
// that drives them are padded with default entries.
#ifndef ZQHEVC_TEST_SLICE_WRITER_H
#define ZQHEVC_TEST_SLICE_WRITER_H

#include <cstdint>
#include <optional>
#include <vector>

#include "bit_writer.h"
#include "bitstream/bit_reader.h"
#include "context_driver.h"
#include "param_set_writer.h"

struct HevcParserContext;

namespace zqtest {

// NAL unit types of slice segments.
enum SliceNalType : uint32_t {
    kTrailN = 0,
    kTrailR = 1,
    kTsaN = 2,
    kTsaR = 3,
    kStsaN = 4,
    kStsaR = 5,
    kRadlN = 6,
    kRadlR = 7,
    kRaslN = 8,
    kRaslR = 9,
    kBlaWLp = 16,
    kBlaWRadl = 17,
    kBlaNLp = 18,
    kIdrWRadl = 19,
    kIdrNLp = 20,
    kCraNut = 21,
};

enum SliceTypeValue : uint32_t { kSliceB = 0, kSliceP = 1, kSliceI = 2 };

// One long-term picture of the slice. lt_idx_sps is written for the first
// num_long_term_sps entries (the SPS candidates), poc_lsb_lt and
// used_by_curr_pic_lt_flag for the others.
struct LongTermFields {
    uint32_t lt_idx_sps = 0; // u(v), Ceil(Log2(num_long_term_ref_pics_sps)) bits
    uint32_t poc_lsb_lt = 0; // u(log2_max_pic_order_cnt_lsb)
    bool used_by_curr_pic_lt_flag = true;
    bool delta_poc_msb_present_flag = false;
    uint64_t delta_poc_msb_cycle_lt = 0;
};

// One reference index of pred_weight_table( ).
struct WeightFields {
    bool luma_weight_flag = false;
    int64_t delta_luma_weight = 0;
    int64_t luma_offset = 0;
    bool chroma_weight_flag = false;
    int64_t delta_chroma_weight[2] = {0, 0}; // Cb, Cr
    int64_t delta_chroma_offset[2] = {0, 0};
};

struct PredWeightTableFields {
    uint64_t luma_log2_weight_denom = 0;
    int64_t delta_chroma_log2_weight_denom = 0; // written unless ChromaArrayType is 0
    // num_ref_idx_lX_active entries written per list (l1 for B slices only).
    std::vector<WeightFields> l0;
    std::vector<WeightFields> l1;
};

struct SliceFields {
    bool first_slice_segment_in_pic_flag = true;
    bool no_output_of_prior_pics_flag = false; // IRAP types
    uint64_t slice_pic_parameter_set_id = 0;
    bool dependent_slice_segment_flag = false; // PPS enables it and not the first segment
    uint32_t slice_segment_address = 0;        // not the first segment
    std::vector<bool> slice_reserved_flag;     // num_extra_slice_header_bits written
    uint64_t slice_type = kSliceI;
    bool pic_output_flag = true;  // PPS output_flag_present_flag
    uint32_t colour_plane_id = 0; // u(2), separate_colour_plane_flag
    // Non-IDR pictures:
    uint32_t slice_pic_order_cnt_lsb = 0;
    bool short_term_ref_pic_set_sps_flag = true;
    uint32_t short_term_ref_pic_set_idx = 0;        // u(v), Ceil(Log2(num_short_term_ref_pic_sets))
    StRpsFields st_ref_pic_set = explicitRps({-1}); // the header-coded set
    // SPS long_term_ref_pics_present_flag; counts default to the vector sizes.
    // At most 64 entries are written, whatever the counts say.
    std::optional<uint64_t> num_long_term_sps; // written when num_long_term_ref_pics_sps > 0
    std::optional<uint64_t> num_long_term_pics;
    std::vector<LongTermFields> lt_sps;           // entries i < num_long_term_sps
    std::vector<LongTermFields> lt_pics;          // the entries behind them
    bool slice_temporal_mvp_enabled_flag = false; // SPS sps_temporal_mvp_enabled_flag
    bool slice_sao_luma_flag = false;             // SPS sample_adaptive_offset_enabled_flag
    bool slice_sao_chroma_flag = false;           // and ChromaArrayType not 0
    // P and B slices:
    bool num_ref_idx_active_override_flag = false;
    uint64_t num_ref_idx_l0_active_minus1 = 0;
    uint64_t num_ref_idx_l1_active_minus1 = 0; // B slices
    // Written when the PPS has lists_modification_present_flag and
    // NumPicTotalCurr > 1; the entries have Ceil(Log2(NumPicTotalCurr)) bits.
    bool ref_pic_list_modification_flag_l0 = false;
    std::vector<uint32_t> list_entry_l0;
    bool ref_pic_list_modification_flag_l1 = false; // B slices
    std::vector<uint32_t> list_entry_l1;
    // NumPicTotalCurr as the writer derives it from the RPS fields, unless given.
    std::optional<uint32_t> num_pic_total_curr;
    bool mvd_l1_zero_flag = false;           // B slices
    bool cabac_init_flag = false;            // PPS cabac_init_present_flag
    bool collocated_from_l0_flag = true;     // B slices with temporal MVP
    uint64_t collocated_ref_idx = 0;         // temporal MVP and more than one picture in the list
    PredWeightTableFields pred_weight_table; // weighted P or B slices
    uint64_t five_minus_max_num_merge_cand = 0;
    bool use_integer_mv_flag = false; // SPS motion_vector_resolution_control_idc 2
    int64_t slice_qp_delta = 0;
    int64_t slice_cb_qp_offset = 0; // PPS pps_slice_chroma_qp_offsets_present_flag
    int64_t slice_cr_qp_offset = 0;
    int64_t slice_act_y_qp_offset = 0; // PPS pps_slice_act_qp_offsets_present_flag
    int64_t slice_act_cb_qp_offset = 0;
    int64_t slice_act_cr_qp_offset = 0;
    bool cu_chroma_qp_offset_enabled_flag = false; // PPS chroma_qp_offset_list_enabled_flag
    bool deblocking_filter_override_flag = false;  // PPS deblocking_filter_override_enabled_flag
    bool slice_deblocking_filter_disabled_flag = false; // with the override
    int64_t slice_beta_offset_div2 = 0;
    int64_t slice_tc_offset_div2 = 0;
    bool slice_loop_filter_across_slices_enabled_flag = true;
    // Tiles or wavefronts; the count defaults to the vector size.
    std::optional<uint64_t> num_entry_point_offsets;
    uint64_t offset_len_minus1 = 15;
    std::vector<uint32_t> entry_point_offset_minus1;
    // PPS slice_segment_header_extension_present_flag; the length defaults to
    // the data size.
    std::optional<uint64_t> slice_segment_header_extension_length;
    Bytes slice_segment_header_extension_data_byte;
    // Written behind byte_alignment( ), standing for the slice data.
    Bytes slice_data;
};

// Types with no_output_of_prior_pics_flag, IDR types (no POC lsb and no RPS).
bool isIrapType(uint32_t nalUnitType);
bool isIdrType(uint32_t nalUnitType);

// Bits of slice_segment_address for the SPS's picture size.
uint32_t sliceAddressBits(const SpsFields &sps);

// NumPicTotalCurr of the slice as H.265 derives it from the fields: 0 for I
// slices; the pictures of the RPS (none for IDR and BLA pictures), and the
// current picture when the PPS lets it refer to itself.
uint32_t numPicTotalCurr(uint32_t nalUnitType, const SliceFields &f, const SpsFields &sps,
                         const PpsFields &pps = {});

// Whether entry i of RefPicList0 (list 0) or RefPicList1 (list 1) is the
// current picture (pps_curr_pic_ref_enabled_flag).
bool isCurrPicRef(uint32_t nalUnitType, const SliceFields &f, const SpsFields &sps,
                  const PpsFields &pps, int list, uint64_t i);

// slice_segment_header( ) up to and including byte_alignment( ).
void writeSliceHeader(BitWriter &w, uint32_t nalUnitType, const SliceFields &f,
                      const SpsFields &sps, const PpsFields &pps);

// The header followed by slice_data.
Bytes sliceRbsp(uint32_t nalUnitType, const SliceFields &f = {}, const SpsFields &sps = {},
                const PpsFields &pps = {});

Bytes sliceNal(uint32_t nalUnitType, const SliceFields &f = {}, const SpsFields &sps = {},
               const PpsFields &pps = {}, uint32_t temporalIdPlus1 = 1);

// Parses rbsp as the slice segment header of a unit of nalUnitType and
// temporalId, as the NAL unit dispatcher does (its header fields set in ctx),
// into ctx's header, without the picture tracking behind it. reader is left
// where the header ended; rbsp must outlive its use.
int32_t parseSliceRbsp(HevcParserContext *ctx, uint32_t nalUnitType, uint32_t temporalId,
                       const Bytes &rbsp, HevcBitReader *reader);

// Parameter sets and slice headers built from their fields and parsed in a
// context: a test changes a field, parses, and looks at the header record.
struct SliceHarness {
    VpsFields vps;
    SpsFields sps;
    PpsFields pps;
    Bytes rbsp;              // the last slice RBSP parsed
    HevcBitReader reader{};  // where its header parse ended
    uint64_t headerBits = 0; // bits of its header as written, byte_alignment( ) included

    // The three parameter sets in one packet; the packet's result.
    int32_t load(ContextDriver &driver) const {
        return driver.feed(parameterSetPacket(vps, sps, pps));
    }
    int32_t parse(HevcParserContext *ctx, uint32_t nalUnitType, const SliceFields &f,
                  uint32_t temporalId = 0);
    // The parse stopped exactly behind the header's byte_alignment( ).
    bool readWholeHeader() const { return ZQPS_bitsConsumed(&reader) == headerBits; }
};

} // namespace zqtest

#endif
