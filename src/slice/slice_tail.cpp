// SPDX-License-Identifier: MIT
// The tail of slice_segment_header( ) (H.265 clause 7.3.6.1): slice QP, the
// chroma and adaptive colour transform QP offsets, the deblocking elements, the loop filter across
// slices, and the entry points.
#include "common/result.h"
#include "paramsets/pps.h"
#include "paramsets/sps.h"
#include "paramsets/stored_value.h"
#include "slice/slice_header.h"

namespace {

constexpr int64_t kMaxSliceQpY = 51;          // from -QpBdOffsetY, whatever the bit depth
constexpr int64_t kChromaQpOffsetLimit = 12;  // alone and summed with the PPS's
constexpr int32_t kDeblockingOffsetLimit = 6; // slice_beta_offset_div2, slice_tc_offset_div2
constexpr uint32_t kMaxOffsetLenMinus1 = 31;
constexpr auto kStoredEntryPoints = static_cast<uint32_t>(ZQPS_STORED_ENTRY_POINTS);

// A slice QP offset that lies within -12 to 12 but not summed with the PPS's:
// the range that both leave it.
ZQPS_COLD int32_t failQpOffsetSum(HevcDiagnostics *diagnostics, const char *name, int32_t offset,
                                  int32_t ppsOffset) {
    const int64_t lo = -kChromaQpOffsetLimit - ppsOffset;
    const int64_t hi = kChromaQpOffsetLimit - ppsOffset;
    return ZQPS_fail(diagnostics,
                     ZQPS_reasonRangeRule(ZQPS_ERR_SLICE_VALUE, ZQPS_element(name), offset,
                                          lo > -kChromaQpOffsetLimit ? lo : -kChromaQpOffsetLimit,
                                          hi < kChromaQpOffsetLimit ? hi : kChromaQpOffsetLimit,
                                          "summed with the PPS's offset it lies within -12 to 12",
                                          "7.4.7.1"));
}

// A slice QP offset se(v) named name that H.265 bounds alone and summed with
// the PPS's (slice_cb_qp_offset, slice_act_y_qp_offset and the like); stored
// only when both tests pass. Inline, so that the name is handed on only
// where a test fails.
ZQPS_ALWAYS_INLINE int32_t readQpOffset(HevcBitReader *reader, const char *name, int32_t ppsOffset,
                                        int32_t *sliceOffset) {
    const int32_t offset = ZQPS_readSe(reader);
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SLICE_VALUE, name, offset, -kChromaQpOffsetLimit,
                     kChromaQpOffsetLimit, "7.4.7.1");
    if (!ZQPS_isWithin(int64_t{ppsOffset} + offset, kChromaQpOffsetLimit)) {
        return failQpOffsetSum(ZQPS_diagnosticsOf(reader), name, offset, ppsOffset);
    }
    *sliceOffset = offset;
    return ZQPS_OK;
}

// slice_act_y_qp_offset, slice_act_cb_qp_offset and slice_act_cr_qp_offset
// (H.265 7.3.6.1 from the fourth edition on), 0 when the PPS codes none.
int32_t parseActQpOffsets(HevcBitReader *reader, HevcSliceHeader *header) {
    const HevcPpsSccExtension &scc = header->pps->sccExtension;
    header->slice_act_y_qp_offset = 0;
    header->slice_act_cb_qp_offset = 0;
    header->slice_act_cr_qp_offset = 0;
    if (!scc.pps_slice_act_qp_offsets_present_flag) {
        return ZQPS_OK;
    }
    // slice_act_y_qp_offset se(v), slice_act_cb_qp_offset se(v), slice_act_cr_qp_offset se(v)
    if (readQpOffset(reader, "slice_act_y_qp_offset", scc.PpsActQpOffsetY,
                     &header->slice_act_y_qp_offset) < 0 ||
        readQpOffset(reader, "slice_act_cb_qp_offset", scc.PpsActQpOffsetCb,
                     &header->slice_act_cb_qp_offset) < 0) {
        return ZQPS_ERR_SLICE_VALUE; // recorded by readQpOffset
    }
    return readQpOffset(reader, "slice_act_cr_qp_offset", scc.PpsActQpOffsetCr,
                        &header->slice_act_cr_qp_offset);
}

// One more than the most entry points a slice segment may have (H.265
// 7.4.7.1): a substream per CTB row with wavefronts alone, per tile with tiles
// alone, and per CTB row of each tile column with both. A picture height of 0
// allows none.
uint64_t entryPointLimit(const HevcPps *pps, const HevcSps *sps) {
    const uint32_t ctbLog2 = sps->CtbLog2SizeY; // 4 to 6
    const uint64_t heightInCtbs =
        (uint32_t{sps->pic_height_in_luma_samples} + (1u << ctbLog2) - 1u) >> ctbLog2;
    const uint64_t tileColumns = uint64_t{pps->num_tile_columns_minus1} + 1u;
    const uint64_t tileRows = uint64_t{pps->num_tile_rows_minus1} + 1u;
    if (!pps->tiles_enabled_flag) {
        return heightInCtbs;
    }
    if (!pps->entropy_coding_sync_enabled_flag) {
        return tileColumns * tileRows;
    }
    return tileColumns * heightInCtbs;
}

// The entry_point_offset_minus1 that are not kept, those behind the first
// kStoredEntryPoints (at least one), offset_len bits each: the reader moves
// to where reading them one by one would leave it, and only as much of a unit taken in part is
// taken in as the last of them needs. Those reads stop once the reader has passed the end of the
// unit (every further bit reads as 0, and what follows only asks whether the end was passed), so
// that a count taken from a damaged header costs no more than the unit's length: the first read
// that begins behind the payload's last bit is not made.
ZQPS_NOINLINE void skipEntryPoints(HevcBitReader *reader, const HevcSliceHeader *header) {
    const uint32_t count = header->num_entry_point_offsets - kStoredEntryPoints;
    const uint32_t length = header->offset_len;
    const uint64_t from = ZQPS_bitsConsumed(reader);
    const uint64_t lastFrom = from + uint64_t{count - 1u} * length;
    // Fewer bytes in place than asked for: the whole payload is.
    const uint64_t bitsInPlace = 8u * ZQPS_takeInRbsp(reader, (lastFrom + 7u) / 8u);
    uint64_t to = lastFrom + length;
    if (lastFrom > bitsInPlace) {
        to = from > bitsInPlace ? from : from + ((bitsInPlace - from) / length + 1u) * length;
    }
    ZQPS_skipToBit(reader, to);
}

} // namespace

int32_t ZQPS_parseSliceQp(HevcBitReader *reader, HevcSliceHeader *header) {
    const HevcPps *pps = header->pps;
    header->slice_qp_delta = ZQPS_readSe(reader); // slice_qp_delta se(v)
    const int64_t qp = 26 + int64_t{pps->init_qp_minus26} + header->slice_qp_delta;
    header->SliceQpY = ZQPS_saturateS8(qp);
    // SliceQpY ranges over -QpBdOffsetY to 51 (7.4.7.1); the reason gives
    // the range of slice_qp_delta that it leaves.
    if (qp < -int64_t{header->sps->QpBdOffsetY} || qp > kMaxSliceQpY) {
        const int64_t base = 26 + int64_t{pps->init_qp_minus26};
        return ZQPS_failRange(ZQPS_diagnosticsOf(reader), ZQPS_ERR_SLICE_VALUE,
                              ZQPS_element("slice_qp_delta"), header->slice_qp_delta,
                              -int64_t{header->sps->QpBdOffsetY} - base, kMaxSliceQpY - base,
                              "7.4.7.1");
    }
    if (!pps->pps_slice_chroma_qp_offsets_present_flag) {
        header->slice_cb_qp_offset = 0;
        header->slice_cr_qp_offset = 0;
    } else if (readQpOffset(reader, "slice_cb_qp_offset", pps->pps_cb_qp_offset,
                            &header->slice_cb_qp_offset) < 0 ||
               readQpOffset(reader, "slice_cr_qp_offset", pps->pps_cr_qp_offset,
                            &header->slice_cr_qp_offset) < 0) {
        return ZQPS_ERR_SLICE_VALUE; // recorded by readQpOffset
    }
    if (parseActQpOffsets(reader, header) < 0) {
        return ZQPS_ERR_SLICE_VALUE; // recorded by readQpOffset
    }
    header->cu_chroma_qp_offset_enabled_flag = 0;
    if (pps->rangeExtension.chroma_qp_offset_list_enabled_flag) {
        // cu_chroma_qp_offset_enabled_flag u(1)
        header->cu_chroma_qp_offset_enabled_flag = ZQPS_readFlag(reader);
    }
    return ZQPS_OK;
}

int32_t ZQPS_parseSliceDeblocking(HevcBitReader *reader, HevcSliceHeader *header) {
    const HevcPps *pps = header->pps;
    if (pps->deblocking_filter_control_present_flag) {
        header->deblocking_filter_override_flag = 0;
        if (pps->deblocking_filter_override_enabled_flag) {
            // deblocking_filter_override_flag u(1)
            header->deblocking_filter_override_flag = ZQPS_readFlag(reader);
        }
        if (header->deblocking_filter_override_flag) {
            // slice_deblocking_filter_disabled_flag u(1)
            header->slice_deblocking_filter_disabled_flag = ZQPS_readFlag(reader);
            if (!header->slice_deblocking_filter_disabled_flag) {
                header->slice_beta_offset_div2 =
                    ZQPS_readSe(reader);                            // slice_beta_offset_div2 se(v)
                header->slice_tc_offset_div2 = ZQPS_readSe(reader); // slice_tc_offset_div2 se(v)
                ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SLICE_VALUE, "slice_beta_offset_div2",
                                 header->slice_beta_offset_div2, -kDeblockingOffsetLimit,
                                 kDeblockingOffsetLimit, "7.4.7.1");
                ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SLICE_VALUE, "slice_tc_offset_div2",
                                 header->slice_tc_offset_div2, -kDeblockingOffsetLimit,
                                 kDeblockingOffsetLimit, "7.4.7.1");
            }
        } else {
            header->slice_deblocking_filter_disabled_flag =
                pps->pps_deblocking_filter_disabled_flag;
            header->slice_beta_offset_div2 = pps->pps_beta_offset_div2;
            header->slice_tc_offset_div2 = pps->pps_tc_offset_div2;
        }
    } else {
        header->slice_deblocking_filter_disabled_flag = 0;
        header->slice_beta_offset_div2 = 0;
        header->slice_tc_offset_div2 = 0;
    }
    // The SAO flags are written only when the SPS enables SAO.
    const bool saoInUse = header->sps->sample_adaptive_offset_enabled_flag &&
                          (header->slice_sao_luma_flag || header->slice_sao_chroma_flag);
    header->slice_loop_filter_across_slices_enabled_flag =
        pps->pps_loop_filter_across_slices_enabled_flag;
    if (pps->pps_loop_filter_across_slices_enabled_flag &&
        (saoInUse || !header->slice_deblocking_filter_disabled_flag)) {
        // slice_loop_filter_across_slices_enabled_flag u(1)
        header->slice_loop_filter_across_slices_enabled_flag = ZQPS_readFlag(reader);
    }
    return ZQPS_OK;
}

int32_t ZQPS_parseEntryPoints(HevcBitReader *reader, HevcSliceHeader *header) {
    const HevcPps *pps = header->pps;
    if (!pps->tiles_enabled_flag && !pps->entropy_coding_sync_enabled_flag) {
        header->num_entry_point_offsets = 0;
        return ZQPS_OK;
    }
    header->num_entry_point_offsets = ZQPS_readUe(reader); // num_entry_point_offsets ue(v)
    const uint32_t count = header->num_entry_point_offsets;
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SLICE_VALUE, "num_entry_point_offsets", count, 0,
                     static_cast<int64_t>(entryPointLimit(pps, header->sps)) - 1, "7.4.7.1");
    if (count == 0) {
        return ZQPS_OK;
    }
    const uint32_t lenMinus1 = ZQPS_readUe(reader); // offset_len_minus1 ue(v)
    header->offset_len = lenMinus1 + 1u;
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SLICE_VALUE, "offset_len_minus1", lenMinus1, 0,
                     kMaxOffsetLenMinus1, "7.4.7.1");
    // The first offsets are kept; the others are read past (nothing uses them).
    const uint32_t stored = count < kStoredEntryPoints ? count : kStoredEntryPoints;
    for (uint32_t i = 0; i < stored; ++i) {
        // entry_point_offset_minus1[ i ] u(v)
        header->entry_point_offset[i] = ZQPS_readBits(reader, header->offset_len) + 1u;
    }
    if (count == stored) {
        return ZQPS_OK;
    }
    // Out of line on a copy of the reader, as in ZQPS_fillCache.
    HevcBitReader copy = *reader;
    skipEntryPoints(&copy, header);
    *reader = copy;
    return ZQPS_OK;
}
