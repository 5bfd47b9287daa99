// SPDX-License-Identifier: MIT
// pic_parameter_set_rbsp( ), H.265 clause 7.3.2.3, with the tile layout of
// clause 6.5.1 and the range and screen content coding extensions.
#include "paramsets/pps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bitstream/bit_reader.h"
#include "common/result.h"
#include "paramsets/sps.h"
#include "paramsets/stored_value.h"

namespace {

constexpr auto kMaxPpsId = static_cast<uint32_t>(ZQPS_PPS_COUNT - 1);
constexpr auto kMaxSpsId = static_cast<uint32_t>(ZQPS_SPS_COUNT - 1);
constexpr auto kMaxNumRefIdxDefaultMinus1 = static_cast<uint32_t>(ZQPS_MAX_ACTIVE_REFS - 1);
// init_qp_minus26 from -(26 + QpBdOffsetY) (-26 at 8 bits) to 25 (7.4.3.3.1).
constexpr int32_t kMinInitQpMinus26At8Bits = -26;
constexpr int32_t kMaxInitQpMinus26 = 25;
constexpr int32_t kMaxChromaQpOffset = 12;
constexpr int32_t kMaxDeblockingOffsetDiv2 = 6;
constexpr uint32_t kMaxLog2Shift = 31;

// Ceil( size / 2^log2 ). A failed SPS can hold any CtbLog2SizeY; the shift
// stays below the width of the operand.
uint32_t sizeInCtbs(uint32_t size, uint32_t log2) {
    const uint32_t shift = log2 < kMaxLog2Shift ? log2 : kMaxLog2Shift;
    return static_cast<uint32_t>((uint64_t{size} + (uint64_t{1} << shift) - 1u) >> shift);
}

// The last index of a tile column or row list, kept within the layout's
// tables for a stored PPS that failed on its count.
uint32_t tileCountMinus1(uint32_t countMinus1, int capacity) {
    const auto last = static_cast<uint32_t>(capacity - 1);
    return countMinus1 < last ? countMinus1 : last;
}

// colWidth / rowHeight of equations (6-3) and (6-4), or the explicit sizes
// with the remainder in the last entry. Fails when the explicit sizes leave
// no CTB for the last tile (each tile is at least one CTB wide and high):
// element names column_width_minus1 or row_height_minus1.
int32_t deriveTileSizes(HevcBitReader *reader, uint16_t *sizes, uint32_t countMinus1,
                        uint32_t picSizeInCtbs, uint8_t uniformSpacing, const char *element) {
    const uint32_t count = countMinus1 + 1;
    if (uniformSpacing != 0) {
        for (uint32_t i = 0; i < count; ++i) {
            sizes[i] = static_cast<uint16_t>(((i + 1) * picSizeInCtbs) / count -
                                             (i * picSizeInCtbs) / count);
        }
        return ZQPS_OK;
    }
    uint64_t sum = 0;
    for (uint32_t i = 0; i < countMinus1; ++i) {
        // column_width_minus1[ i ] / row_height_minus1[ i ] ue(v)
        const uint64_t size = uint64_t{ZQPS_readUe(reader)} + 1u;
        sizes[i] = ZQPS_saturateU16(size);
        // The tiles so far leave at least one CTB for each tile behind them.
        const int64_t room = int64_t{picSizeInCtbs} - static_cast<int64_t>(sum) -
                             static_cast<int64_t>(countMinus1 - i);
        ZQPS_CHECK_RANGE(reader, ZQPS_ERR_PPS_VALUE, ZQPS_element(element, static_cast<int32_t>(i)),
                         size - 1u, 0, room - 1, "7.4.3.3.1");
        sum += size;
    }
    sizes[countMinus1] = static_cast<uint16_t>(picSizeInCtbs - sum);
    return ZQPS_OK;
}

int32_t parseTiles(HevcBitReader *reader, HevcPps *pps, const HevcSps *sps) {
    const uint32_t columnsMinus1 = ZQPS_readUe(reader); // num_tile_columns_minus1 ue(v)
    const uint32_t rowsMinus1 = ZQPS_readUe(reader);    // num_tile_rows_minus1 ue(v)
    pps->num_tile_columns_minus1 = ZQPS_saturateU16(columnsMinus1);
    pps->num_tile_rows_minus1 = ZQPS_saturateU16(rowsMinus1);
    pps->uniform_spacing_flag = ZQPS_readFlag(reader); // uniform_spacing_flag u(1)
    // No more tile columns than CTB columns, nor rows than CTB rows
    // (7.4.3.3.1), and no more than colWidth and rowHeight hold (22 each).
    const uint32_t widthInCtbs = sizeInCtbs(sps->pic_width_in_luma_samples, sps->CtbLog2SizeY);
    const uint32_t heightInCtbs = sizeInCtbs(sps->pic_height_in_luma_samples, sps->CtbLog2SizeY);
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_PPS_VALUE, "num_tile_columns_minus1", columnsMinus1, 0,
                     std::min<int64_t>(int64_t{widthInCtbs} - 1, ZQPS_MAX_TILE_COLUMNS - 1),
                     "7.4.3.3.1");
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_PPS_VALUE, "num_tile_rows_minus1", rowsMinus1, 0,
                     std::min<int64_t>(int64_t{heightInCtbs} - 1, ZQPS_MAX_TILE_ROWS - 1),
                     "7.4.3.3.1");
    int32_t rc = deriveTileSizes(reader, pps->colWidth, columnsMinus1, widthInCtbs,
                                 pps->uniform_spacing_flag, "column_width_minus1");
    if (rc != ZQPS_OK ||
        (rc = deriveTileSizes(reader, pps->rowHeight, rowsMinus1, heightInCtbs,
                              pps->uniform_spacing_flag, "row_height_minus1")) != ZQPS_OK) {
        return rc;
    }
    if (columnsMinus1 != 0 || rowsMinus1 != 0) {
        pps->loop_filter_across_tiles_enabled_flag =
            ZQPS_readFlag(reader); // loop_filter_across_tiles_enabled_flag u(1)
    }
    return ZQPS_OK;
}

int32_t parseDeblockingControl(HevcBitReader *reader, HevcPps *pps) {
    pps->deblocking_filter_control_present_flag =
        ZQPS_readFlag(reader); // deblocking_filter_control_present_flag u(1)
    if (pps->deblocking_filter_control_present_flag == 0) {
        return ZQPS_OK;
    }
    pps->deblocking_filter_override_enabled_flag =
        ZQPS_readFlag(reader); // deblocking_filter_override_enabled_flag u(1)
    pps->pps_deblocking_filter_disabled_flag =
        ZQPS_readFlag(reader); // pps_deblocking_filter_disabled_flag u(1)
    if (pps->pps_deblocking_filter_disabled_flag != 0) {
        return ZQPS_OK;
    }
    // Both offsets are read before either is checked: a failed PPS keeps them.
    pps->pps_beta_offset_div2 = ZQPS_readSe(reader); // pps_beta_offset_div2 se(v)
    pps->pps_tc_offset_div2 = ZQPS_readSe(reader);   // pps_tc_offset_div2 se(v)
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_PPS_VALUE, "pps_beta_offset_div2", pps->pps_beta_offset_div2,
                     -kMaxDeblockingOffsetDiv2, kMaxDeblockingOffsetDiv2, "7.4.3.3.1");
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_PPS_VALUE, "pps_tc_offset_div2", pps->pps_tc_offset_div2,
                     -kMaxDeblockingOffsetDiv2, kMaxDeblockingOffsetDiv2, "7.4.3.3.1");
    return ZQPS_OK;
}

// Identifiers, slice header controls and reference index defaults.
int32_t parseHead(HevcBitReader *reader, HevcPps *pps, HevcParamSetTables tables, bool *idInRange) {
    const uint32_t ppsId = ZQPS_readUe(reader); // pps_pic_parameter_set_id ue(v)
    pps->pps_pic_parameter_set_id = static_cast<uint8_t>(ppsId);
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_PPS_VALUE, "pps_pic_parameter_set_id", ppsId, 0, kMaxPpsId,
                     "7.4.3.3.1");
    ZQPS_noteParameterSetId(ZQPS_diagnosticsOf(reader), ppsId);
    *idInRange = true;
    const uint32_t spsId = ZQPS_readUe(reader); // pps_seq_parameter_set_id ue(v)
    pps->pps_seq_parameter_set_id = ZQPS_saturateU8(spsId);
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_PPS_VALUE, "pps_seq_parameter_set_id", spsId, 0, kMaxSpsId,
                     "7.4.3.3.1");
    HevcSps *sps = &tables.spsTable[spsId];
    if (sps->valid != 1) {
        return ZQPS_setMissing(ZQPS_diagnosticsOf(reader), "sps", "pps_seq_parameter_set_id",
                               static_cast<int32_t>(spsId));
    }
    pps->dependent_slice_segments_enabled_flag =
        ZQPS_readFlag(reader); // dependent_slice_segments_enabled_flag u(1)
    pps->output_flag_present_flag = ZQPS_readFlag(reader); // output_flag_present_flag u(1)
    pps->num_extra_slice_header_bits =
        static_cast<uint8_t>(ZQPS_readBits(reader, 3)); // num_extra_slice_header_bits u(3)
    pps->sign_data_hiding_enabled_flag =
        ZQPS_readFlag(reader);                            // sign_data_hiding_enabled_flag u(1)
    pps->cabac_init_present_flag = ZQPS_readFlag(reader); // cabac_init_present_flag u(1)
    // Both defaults are read before either is checked: a failed PPS keeps them.
    const uint32_t l0Minus1 = ZQPS_readUe(reader); // num_ref_idx_l0_default_active_minus1 ue(v)
    const uint32_t l1Minus1 = ZQPS_readUe(reader); // num_ref_idx_l1_default_active_minus1 ue(v)
    pps->num_ref_idx_l0_default_active = ZQPS_saturateU8(l0Minus1 + 1u);
    pps->num_ref_idx_l1_default_active = ZQPS_saturateU8(l1Minus1 + 1u);
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_PPS_VALUE, "num_ref_idx_l0_default_active_minus1", l0Minus1,
                     0, kMaxNumRefIdxDefaultMinus1, "7.4.3.3.1");
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_PPS_VALUE, "num_ref_idx_l1_default_active_minus1", l1Minus1,
                     0, kMaxNumRefIdxDefaultMinus1, "7.4.3.3.1");
    pps->sps = sps;
    return ZQPS_OK;
}

// init_qp_minus26 to the chroma QP offsets.
int32_t parseQuantisation(HevcBitReader *reader, HevcPps *pps) {
    const int32_t initQpMinus26 = ZQPS_readSe(reader); // init_qp_minus26 se(v)
    pps->init_qp_minus26 = ZQPS_saturateS8(initQpMinus26);
    const int32_t lowest = kMinInitQpMinus26At8Bits - pps->sps->QpBdOffsetY;
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_PPS_VALUE, "init_qp_minus26", initQpMinus26, lowest,
                     kMaxInitQpMinus26, "7.4.3.3.1");
    pps->constrained_intra_pred_flag = ZQPS_readFlag(reader); // constrained_intra_pred_flag u(1)
    pps->transform_skip_enabled_flag = ZQPS_readFlag(reader); // transform_skip_enabled_flag u(1)
    pps->cu_qp_delta_enabled_flag = ZQPS_readFlag(reader);    // cu_qp_delta_enabled_flag u(1)
    if (pps->cu_qp_delta_enabled_flag != 0) {
        const uint32_t depth = ZQPS_readUe(reader); // diff_cu_qp_delta_depth ue(v)
        pps->diff_cu_qp_delta_depth = static_cast<uint8_t>(depth);
        ZQPS_CHECK_RANGE(reader, ZQPS_ERR_PPS_VALUE, "diff_cu_qp_delta_depth", depth, 0,
                         pps->sps->log2_diff_max_min_luma_coding_block_size, "7.4.3.3.1");
    }
    // Both offsets are read before either is checked: a failed PPS keeps them.
    pps->pps_cb_qp_offset = ZQPS_readSe(reader); // pps_cb_qp_offset se(v)
    pps->pps_cr_qp_offset = ZQPS_readSe(reader); // pps_cr_qp_offset se(v)
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_PPS_VALUE, "pps_cb_qp_offset", pps->pps_cb_qp_offset,
                     -kMaxChromaQpOffset, kMaxChromaQpOffset, "7.4.3.3.1");
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_PPS_VALUE, "pps_cr_qp_offset", pps->pps_cr_qp_offset,
                     -kMaxChromaQpOffset, kMaxChromaQpOffset, "7.4.3.3.1");
    return ZQPS_OK;
}

// The extension flags behind pps_extension_present_flag and the extensions
// this library reads (H.265 7.3.2.3.1, second edition on).
int32_t parseExtensions(HevcBitReader *reader, HevcPps *pps) {
    pps->pps_range_extension_flag = ZQPS_readFlag(reader); // pps_range_extension_flag u(1)
    pps->pps_multilayer_extension_flag =
        ZQPS_readFlag(reader);                           // pps_multilayer_extension_flag u(1)
    pps->pps_3d_extension_flag = ZQPS_readFlag(reader);  // pps_3d_extension_flag u(1)
    pps->pps_scc_extension_flag = ZQPS_readFlag(reader); // pps_scc_extension_flag u(1)
    pps->pps_extension_4bits =
        static_cast<uint8_t>(ZQPS_readBits(reader, 4)); // pps_extension_4bits u(4)
    if (pps->pps_range_extension_flag != 0) {
        const int32_t rc = ZQPS_parsePpsRangeExtension(reader, &pps->rangeExtension, pps, pps->sps);
        if (rc != ZQPS_OK) {
            return rc;
        }
    }
    // pps_multilayer_extension( ) and pps_3d_extension( ) are not parsed: from
    // the first of them on, everything counts as extension data, not read.
    if (pps->pps_multilayer_extension_flag != 0 || pps->pps_3d_extension_flag != 0) {
        return ZQPS_OK;
    }
    if (pps->pps_scc_extension_flag != 0) {
        return ZQPS_parsePpsSccExtension(reader, &pps->sccExtension, pps->sps);
    }
    return ZQPS_OK; // pps_extension_data_flag, if any, is not read
}

// The PPS. *idInRange tells whether pps_pic_parameter_set_id names a slot.
int32_t parsePps(HevcBitReader *reader, HevcPps *pps, HevcParamSetTables tables, bool *idInRange) {
    *idInRange = false;
    int32_t rc = parseHead(reader, pps, tables, idInRange);
    if (rc != ZQPS_OK || (rc = parseQuantisation(reader, pps)) != ZQPS_OK) {
        return rc;
    }
    pps->pps_slice_chroma_qp_offsets_present_flag =
        ZQPS_readFlag(reader); // pps_slice_chroma_qp_offsets_present_flag u(1)
    pps->weighted_pred_flag = ZQPS_readFlag(reader);   // weighted_pred_flag u(1)
    pps->weighted_bipred_flag = ZQPS_readFlag(reader); // weighted_bipred_flag u(1)
    pps->transquant_bypass_enabled_flag =
        ZQPS_readFlag(reader);                       // transquant_bypass_enabled_flag u(1)
    pps->tiles_enabled_flag = ZQPS_readFlag(reader); // tiles_enabled_flag u(1)
    pps->entropy_coding_sync_enabled_flag =
        ZQPS_readFlag(reader); // entropy_coding_sync_enabled_flag u(1)
    if (pps->tiles_enabled_flag != 0 && (rc = parseTiles(reader, pps, pps->sps)) != ZQPS_OK) {
        return rc;
    }
    pps->pps_loop_filter_across_slices_enabled_flag =
        ZQPS_readFlag(reader); // pps_loop_filter_across_slices_enabled_flag u(1)
    if ((rc = parseDeblockingControl(reader, pps)) != ZQPS_OK) {
        return rc;
    }
    pps->pps_scaling_list_data_present_flag =
        ZQPS_readFlag(reader); // pps_scaling_list_data_present_flag u(1)
    if (pps->pps_scaling_list_data_present_flag != 0 &&
        (rc = ZQPS_parseScalingList(reader, &pps->scaling_list)) != ZQPS_OK) {
        return rc;
    }
    pps->lists_modification_present_flag =
        ZQPS_readFlag(reader);                             // lists_modification_present_flag u(1)
    const uint32_t mergeLevelMinus2 = ZQPS_readUe(reader); // log2_parallel_merge_level_minus2 ue(v)
    pps->log2_parallel_merge_level_minus2 = static_cast<uint8_t>(mergeLevelMinus2);
    pps->slice_segment_header_extension_present_flag =
        ZQPS_readFlag(reader); // slice_segment_header_extension_present_flag u(1)
    pps->pps_extension_present_flag = ZQPS_readFlag(reader); // pps_extension_present_flag u(1)
    // Log2ParMrgLevel ranges over 2 to CtbLog2SizeY (H.265 7.4.3.3.1).
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_PPS_VALUE, "log2_parallel_merge_level_minus2",
                     mergeLevelMinus2, 0, static_cast<int64_t>(pps->sps->CtbLog2SizeY) - 2,
                     "7.4.3.3.1");
    if (pps->pps_extension_present_flag != 0 && (rc = parseExtensions(reader, pps)) != ZQPS_OK) {
        return rc;
    }
    // Behind extension data that is not read only an overread can be told.
    const bool unread = pps->pps_extension_4bits != 0 || pps->pps_multilayer_extension_flag != 0 ||
                        pps->pps_3d_extension_flag != 0;
    return unread ? ZQPS_checkRbspEnd(reader) : ZQPS_checkRbspTrailingBits(reader);
}

} // namespace

int32_t ZQPS_parsePps(HevcBitReader *reader, HevcPps *pps, HevcParamSetTables tables) {
    bool idInRange = false;
    return parsePps(reader, pps, tables, &idInRange);
}

uint32_t ZQPS_ctbAddrRsToTs(const HevcPps *pps, uint32_t widthInCtbs, uint32_t addrRs) {
    if (!pps->tiles_enabled_flag || widthInCtbs == 0) {
        return addrRs;
    }
    const uint32_t ctbX = addrRs % widthInCtbs;
    const uint32_t ctbY = addrRs / widthInCtbs;
    // The tile column and row that hold the CTB, with their first CTB
    // (colBd, rowBd of 6-3 and 6-4).
    const uint32_t lastColumn =
        tileCountMinus1(pps->num_tile_columns_minus1, ZQPS_MAX_TILE_COLUMNS);
    const uint32_t lastRow = tileCountMinus1(pps->num_tile_rows_minus1, ZQPS_MAX_TILE_ROWS);
    uint32_t tileX = 0;
    uint32_t colBd = 0;
    while (tileX < lastColumn && ctbX >= colBd + pps->colWidth[tileX]) {
        colBd += pps->colWidth[tileX++];
    }
    uint32_t tileY = 0;
    uint32_t rowBd = 0;
    while (tileY < lastRow && ctbY >= rowBd + pps->rowHeight[tileY]) {
        rowBd += pps->rowHeight[tileY++];
    }
    // The tiles above, those to the left in the same row, then the CTB's
    // place in its own tile (6-5).
    return rowBd * widthInCtbs + colBd * pps->rowHeight[tileY] +
           (ctbY - rowBd) * pps->colWidth[tileX] + (ctbX - colBd);
}

int32_t ZQPS_storePps(HevcBitReader *reader, HevcParamSetTables tables, HevcPps **stored) {
    // A PPS sent again as it was stored, soundly and without a word, while
    // its SPS stayed the same (a PPS is checked against its SPS, so one whose
    // SPS changed is parsed again): its parse would store the same record and
    // say nothing.
    const int32_t same = ZQPS_findKeptSet(tables.ppsKept, ZQPS_PPS_COUNT, reader);
    if (same >= 0) {
        HevcPps *slot = &tables.ppsTable[same];
        const HevcKeptSet &kept = tables.ppsKept[same];
        if (slot->valid == 1 && slot->changeCount == kept.changeCount && slot->sps != nullptr &&
            slot->sps->changeCount == kept.usedCount) {
            ZQPS_noteParameterSetId(ZQPS_diagnosticsOf(reader), slot->pps_pic_parameter_set_id);
            *stored = slot;
            return ZQPS_OK;
        }
    }
    const HevcParseWatch watch = ZQPS_watchParse(reader);
    HevcPps scratch;
    std::memset(&scratch, 0, sizeof scratch);
    bool idInRange = false;
    const int32_t rc = parsePps(reader, &scratch, tables, &idInRange);
    // A record that names no slot leaves the table alone.
    *stored = nullptr;
    if (idInRange) {
        const uint8_t id = scratch.pps_pic_parameter_set_id;
        HevcPps *slot = ZQPS_storeInSlot(&tables.ppsTable[id], scratch);
        *stored = slot;
        ZQPS_keepSet(tables.ppsKept != nullptr ? &tables.ppsKept[id] : nullptr, watch, reader, rc,
                     slot->changeCount, slot->sps != nullptr ? slot->sps->changeCount : 0u);
    }
    return rc < 0 ? rc : ZQPS_OK;
}
