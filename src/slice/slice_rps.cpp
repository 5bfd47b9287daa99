// SPDX-License-Identifier: MIT
// The reference picture set part of slice_segment_header( ) (H.265 clause
// 7.3.6.1): short_term_ref_pic_set_sps_flag, the short-term set chosen from the
// SPS or coded in the header, and the long-term pictures, which are written
// behind the short-term entries of the chosen set itself (clause 7.4.7.1).
#include "common/result.h"
#include "paramsets/sps.h"
#include "slice/slice_header.h"

namespace {

constexpr auto kMaxSpsStRps = static_cast<uint32_t>(ZQPS_MAX_ST_REF_PIC_SETS);
constexpr auto kMaxLtSpsCandidates = static_cast<uint32_t>(ZQPS_MAX_LT_REF_PICS_SPS);

// st_ref_pic_set( num_short_term_ref_pic_sets ) coded in the header; it may be
// predicted from the SPS's sets.
int32_t parseHeaderCodedSet(HevcBitReader *reader, HevcSliceHeader *header) {
    const HevcSps *sps = header->sps;
    // A stored SPS that failed on its count (65 or more) announces sets it
    // does not hold; only a prediction from one of those is refused, by the
    // set's own parser. A set coded without prediction reads nothing of them.
    const auto stRpsIdx = static_cast<int32_t>(sps->num_short_term_ref_pic_sets);
    const int32_t rc = ZQPS_parseStRefPicSet(reader, sps, &header->sliceStRps, stRpsIdx);
    if (rc != 0) {
        return rc;
    }
    header->CurrStRps = &header->sliceStRps;
    header->CurrRpsIdx = static_cast<uint8_t>(stRpsIdx);
    return ZQPS_OK;
}

// short_term_ref_pic_set_idx: one of the SPS's sets, copied into the
// header's own set, behind whose short-term entries the long-term ones go.
int32_t selectSpsSet(HevcBitReader *reader, HevcSliceHeader *header) {
    const HevcSps *sps = header->sps;
    const uint32_t count = sps->num_short_term_ref_pic_sets;
    const uint32_t idx =
        ZQPS_readBits(reader, ZQPS_ceilLog2(count)); // short_term_ref_pic_set_idx u(v)
    header->CurrRpsIdx = static_cast<uint8_t>(idx);
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_ST_RPS_IDX, "short_term_ref_pic_set_idx", idx, 0,
                     int64_t{count} - 1, "7.4.7.1");
    // A stored SPS that failed on its count announces more sets than it holds.
    if (ZQPS_UNLIKELY(idx >= kMaxSpsStRps)) {
        return ZQPS_failRuleValue(ZQPS_diagnosticsOf(reader), ZQPS_ERR_ST_RPS_IDX,
                                  ZQPS_element("short_term_ref_pic_set_idx"), idx,
                                  "names a set beyond the 64 that an SPS holds", "7.4.3.2.1");
    }
    HevcStRps *rps = &header->sliceStRps;
    *rps = sps->st_ref_pic_set[idx];
    rps->NumEntries = static_cast<uint8_t>(rps->NumNegativePics + rps->NumPositivePics);
    header->CurrStRps = rps;
    return ZQPS_OK;
}

// The long-term pictures, appended behind the short-term entries of the set in
// use in reverse order of parsing: entry i takes index base + total - 1 - i.
int32_t parseLongTermPics(HevcBitReader *reader, HevcSliceHeader *header) {
    const HevcSps *sps = header->sps;
    HevcStRps *rps = header->CurrStRps;
    // NumEntries, just reset to the short-term count; taken from the two
    // counts so that a set left oversized by a failed SPS cannot wrap it.
    const uint32_t base = uint32_t{rps->NumNegativePics} + rps->NumPositivePics;
    uint32_t numLtSps = 0;
    if (sps->num_long_term_ref_pics_sps > 0) {
        numLtSps = ZQPS_readUe(reader); // num_long_term_sps ue(v)
    }
    const uint32_t numLtPics = ZQPS_readUe(reader); // num_long_term_pics ue(v)
    header->num_long_term_sps = numLtSps;
    header->num_long_term_pics = numLtPics;
    const uint64_t total = uint64_t{numLtSps} + numLtPics;
    // At most the SPS's candidates, and the whole set within the decoded
    // picture buffer: sps_max_dec_pic_buffering_minus1 of the highest
    // sub-layer (7.4.7.1), and the set's 16 entries whatever a failed SPS holds.
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SLICE_VALUE, "num_long_term_sps", numLtSps, 0,
                     sps->num_long_term_ref_pics_sps, "7.4.7.1");
    const auto maxDec = static_cast<uint64_t>(ZQPS_maxDecPicBuffering(sps));
    if (ZQPS_UNLIKELY(base + total + 1u > maxDec)) {
        // NumNegativePics + NumPositivePics + num_long_term_sps +
        // num_long_term_pics <= sps_max_dec_pic_buffering_minus1.
        return ZQPS_failRange(ZQPS_diagnosticsOf(reader), ZQPS_ERR_SLICE_VALUE,
                              ZQPS_element("num_long_term_pics"), numLtPics, 0,
                              static_cast<int64_t>(maxDec) - 1 - base - numLtSps, "7.4.7.1");
    }
    if (ZQPS_UNLIKELY(base + total > ZQPS_MAX_RPS_ENTRIES)) {
        return ZQPS_failRuleValue(
            ZQPS_diagnosticsOf(reader), ZQPS_ERR_SLICE_VALUE, ZQPS_element("num_long_term_pics"),
            numLtPics, "the reference picture set holds more than 16 pictures", "7.4.7.1");
    }
    rps->NumLongTermPics = static_cast<uint8_t>(total);

    const uint32_t log2MaxLsb = sps->log2_max_pic_order_cnt_lsb;
    const uint32_t maxLsb = 1u << log2MaxLsb;
    const uint32_t idxBits = ZQPS_ceilLog2(sps->num_long_term_ref_pics_sps);
    const auto poc = static_cast<uint32_t>(header->PicOrderCntVal);
    const auto sliceLsb = static_cast<uint32_t>(header->slice_pic_order_cnt_lsb);
    uint32_t prevMsbCycle = 0; // DeltaPocMsbCycleLt of the entry before
    for (uint32_t i = 0; i < total; ++i) {
        const uint32_t k = base + static_cast<uint32_t>(total) - 1u - i;
        uint32_t pocLsbLt = 0;
        uint8_t used = 0;
        if (i < numLtSps) {
            const uint32_t ltIdx = ZQPS_readBits(reader, idxBits); // lt_idx_sps u(v)
            // One of the SPS's candidates (7.4.7.1); the table's 32 also for
            // a stored SPS that failed on num_long_term_ref_pics_sps.
            ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SLICE_VALUE,
                             ZQPS_element("lt_idx_sps", static_cast<int32_t>(i)), ltIdx, 0,
                             int64_t{sps->num_long_term_ref_pics_sps} - 1, "7.4.7.1");
            if (ZQPS_UNLIKELY(ltIdx >= kMaxLtSpsCandidates)) {
                return ZQPS_failRuleValue(
                    ZQPS_diagnosticsOf(reader), ZQPS_ERR_SLICE_VALUE,
                    ZQPS_element("lt_idx_sps", static_cast<int32_t>(i)), ltIdx,
                    "names a candidate beyond the 32 that an SPS holds", "7.4.3.2.1");
            }
            pocLsbLt = static_cast<uint32_t>(sps->lt_ref_pic_poc_lsb_sps[ltIdx]);
            used = sps->used_by_curr_pic_lt_sps_flag[ltIdx];
        } else {
            pocLsbLt = ZQPS_readBits(reader, log2MaxLsb); // poc_lsb_lt u(v)
            used = ZQPS_readFlag(reader);                 // used_by_curr_pic_lt_flag u(1)
        }
        rps->UsedByCurrPic[k] = used;
        const auto msbPresent = ZQPS_readFlag(reader); // delta_poc_msb_present_flag u(1)
        uint32_t cycle = 0;
        if (msbPresent) {
            cycle = ZQPS_readUe(reader); // delta_poc_msb_cycle_lt ue(v)
            // 0 to 2^(32 - log2_max_pic_order_cnt_lsb) (7.4.7.1).
            ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SLICE_VALUE,
                             ZQPS_element("delta_poc_msb_cycle_lt", static_cast<int32_t>(i)), cycle,
                             0, int64_t{1} << (32u - log2MaxLsb), "7.4.7.1");
        }
        // (7-52): the cycles run as sums within the SPS candidates and
        // within the slice's own pictures.
        const uint32_t msbCycle = (i == 0 || i == numLtSps) ? cycle : cycle + prevMsbCycle;
        if (msbPresent) {
            const uint32_t pocLt = poc - msbCycle * maxLsb - sliceLsb + pocLsbLt; // (8-5)
            rps->PocLt[k] = static_cast<int32_t>(pocLt);
            rps->DeltaPoc[k] = static_cast<int32_t>(pocLt - poc);
        } else {
            rps->PocLt[k] = static_cast<int32_t>(pocLsbLt);
            rps->DeltaPoc[k] = static_cast<int32_t>(pocLsbLt - poc);
        }
        rps->delta_poc_msb_present_flag[k] = msbPresent;
        prevMsbCycle = msbCycle;
    }
    rps->NumEntries = static_cast<uint8_t>(base + total);
    return ZQPS_OK;
}

} // namespace

int32_t ZQPS_parseSliceRps(HevcBitReader *reader, HevcSliceHeader *header) {
    ZQPS_emptyStRps(&header->sliceStRps);
    header->num_long_term_sps = 0;
    header->num_long_term_pics = 0;
    // short_term_ref_pic_set_sps_flag u(1)
    header->short_term_ref_pic_set_sps_flag = ZQPS_readFlag(reader);
    const int32_t rc = header->short_term_ref_pic_set_sps_flag
                           ? selectSpsSet(reader, header)
                           : parseHeaderCodedSet(reader, header);
    if (rc != 0) {
        return rc;
    }
    if (!header->sps->long_term_ref_pics_present_flag) {
        return ZQPS_OK;
    }
    return parseLongTermPics(reader, header);
}
