// SPDX-License-Identifier: MIT
// st_ref_pic_set( stRpsIdx ), H.265 clause 7.3.7, with the derivation of the
// entries of clause 7.4.8.
#include "paramsets/st_ref_pic_set.h"

#include "bitstream/bit_reader.h"
#include "common/result.h"
#include "paramsets/sps.h"

namespace {

constexpr uint32_t kMaxDeltaPocMinus1 = 32767; // 2^15 - 1 (H.265 7.4.8)
constexpr int32_t kSpsRpsCount = ZQPS_MAX_ST_REF_PIC_SETS;
constexpr auto kMaxSubLayers = static_cast<uint32_t>(ZQPS_MAX_SUB_LAYERS);

// The most pictures a set may hold: sps_max_dec_pic_buffering_minus1 of the
// highest sub-layer (H.265 7.4.8), and never more than the record's entries.
int64_t maxRpsPictures(int32_t maxDecPicBuffering) {
    const int64_t fromSps = int64_t{maxDecPicBuffering} - 1;
    return fromSps < ZQPS_MAX_RPS_ENTRIES ? fromSps : ZQPS_MAX_RPS_ENTRIES;
}

// The failures of a set, each with the library's message; out of the way of
// the parsing loops.

ZQPS_COLD int32_t failDeltaIdx(const HevcBitReader *reader, uint32_t deltaIdxMinus1,
                               int32_t stRpsIdx, uint32_t numShortTermRefPicSets) {
    // delta_idx_minus1 ranges over 0 to stRpsIdx - 1 (H.265 7.4.8), within
    // the sets of the SPS, and names one of the sets that the record holds
    // (a failed SPS may announce more).
    const int64_t lowest = int64_t{stRpsIdx} - kSpsRpsCount;
    const int64_t highest = int64_t{stRpsIdx} - 1;
    const int64_t lo = lowest > 0 ? lowest : 0;
    const int64_t hi = highest < int64_t{numShortTermRefPicSets} - 1
                           ? highest
                           : int64_t{numShortTermRefPicSets} - 1;
    return ZQPS_message(ZQPS_diagnosticsOf(reader),
                        ZQPS_reasonRange(ZQPS_ERR_ST_RPS, ZQPS_element("delta_idx_minus1"),
                                         deltaIdxMinus1, lo, hi, "7.4.8"),
                        "[HevcParser]\xA3\xBA"
                        "The value of delta_idx_minus1 is out of range:%d,%d\n",
                        static_cast<int32_t>(deltaIdxMinus1),
                        static_cast<int32_t>(numShortTermRefPicSets));
}

ZQPS_COLD int32_t failAbsDeltaRps(const HevcBitReader *reader, uint32_t absDeltaRpsMinus1) {
    return ZQPS_message(ZQPS_diagnosticsOf(reader),
                        ZQPS_reasonRange(ZQPS_ERR_ST_RPS, ZQPS_element("abs_delta_rps_minus1"),
                                         absDeltaRpsMinus1, 0, kMaxDeltaPocMinus1, "7.4.8"),
                        "[HevcParser]\xA3\xBA"
                        "worning\xA3\xBA"
                        "The abs_delta_rps_minus1 is out of range\xA3\xBA"
                        "%d\n",
                        static_cast<int32_t>(absDeltaRpsMinus1));
}

// A predicted set of count pictures, more than the SPS's picture buffer (or
// the record) holds.
ZQPS_COLD int32_t failPredictedSize(const HevcBitReader *reader, int32_t stRpsIdx, uint32_t count,
                                    int32_t maxDecPicBuffering) {
    return ZQPS_message(
        ZQPS_diagnosticsOf(reader),
        ZQPS_reasonRangeRule(ZQPS_ERR_ST_RPS, ZQPS_element("NumDeltaPocs", stRpsIdx), count, 0,
                             maxRpsPictures(maxDecPicBuffering),
                             "more pictures than sps_max_dec_pic_buffering_minus1", "7.4.8"),
        "[HevcParser]\xA3\xBA"
        "worning:The pics of current rps set is out of range, negative+positive:%d, "
        "MaxDecPicBuffer in the Max_temporal_layers:%d\n",
        static_cast<int32_t>(count), maxDecPicBuffering);
}

// num_negative_pics ranges over 0 to sps_max_dec_pic_buffering_minus1,
// num_positive_pics over 0 to sps_max_dec_pic_buffering_minus1 -
// num_negative_pics (H.265 7.4.8): the reason names the first that breaks it.
ZQPS_COLD int32_t failExplicitSize(const HevcBitReader *reader, uint32_t numNegativePics,
                                   uint32_t numPositivePics, int32_t maxDecPicBuffering) {
    const int64_t most = maxRpsPictures(maxDecPicBuffering);
    const HevcReasonRecord reason =
        numNegativePics > most
            ? ZQPS_reasonRange(ZQPS_ERR_ST_RPS, ZQPS_element("num_negative_pics"), numNegativePics,
                               0, most, "7.4.8")
            : ZQPS_reasonRange(ZQPS_ERR_ST_RPS, ZQPS_element("num_positive_pics"), numPositivePics,
                               0, most - numNegativePics, "7.4.8");
    const uint64_t total = uint64_t{numNegativePics} + numPositivePics;
    return ZQPS_message(ZQPS_diagnosticsOf(reader), reason,
                        "[HevcParser]\xA3\xBA"
                        "worning:The pics num of current rps set is out of range, "
                        "negative+positive:%d, MaxDecPicBuffer in the Max_temporal_layers:%d\n",
                        static_cast<int32_t>(total), maxDecPicBuffering);
}

ZQPS_COLD int32_t failDeltaPoc(const HevcBitReader *reader, const char *name, uint32_t index,
                               uint32_t deltaPocMinus1) {
    return ZQPS_message(ZQPS_diagnosticsOf(reader),
                        ZQPS_reasonRange(ZQPS_ERR_ST_RPS,
                                         ZQPS_element(name, static_cast<int32_t>(index)),
                                         deltaPocMinus1, 0, kMaxDeltaPocMinus1, "7.4.8"),
                        "[HevcParser]\xA3\xBA"
                        "worning\xA3\xBA"
                        "The %s is out of range\xA3\xBA"
                        "%d\n",
                        name, static_cast<int32_t>(deltaPocMinus1));
}

// Sorts the entries by DeltaPoc, ascending and stable, then turns the negative
// ones around so that the closest comes first.
void orderEntries(HevcStRps *rps) {
    const uint32_t count = rps->NumDeltaPocs;
    for (uint32_t i = 1; i < count; ++i) {
        const int32_t delta = rps->DeltaPoc[i];
        const uint8_t used = rps->UsedByCurrPic[i];
        uint32_t j = i;
        for (; j > 0 && rps->DeltaPoc[j - 1] > delta; --j) {
            rps->DeltaPoc[j] = rps->DeltaPoc[j - 1];
            rps->UsedByCurrPic[j] = rps->UsedByCurrPic[j - 1];
        }
        rps->DeltaPoc[j] = delta;
        rps->UsedByCurrPic[j] = used;
    }
    const uint32_t negatives = rps->NumNegativePics;
    for (uint32_t m = 0; m < negatives / 2; ++m) {
        const uint32_t other = negatives - 1 - m;
        const int32_t delta = rps->DeltaPoc[m];
        const uint8_t used = rps->UsedByCurrPic[m];
        rps->DeltaPoc[m] = rps->DeltaPoc[other];
        rps->UsedByCurrPic[m] = rps->UsedByCurrPic[other];
        rps->DeltaPoc[other] = delta;
        rps->UsedByCurrPic[other] = used;
    }
}

// Inter RPS prediction (inter_ref_pic_set_prediction_flag 1).
int32_t parsePredictedSet(HevcBitReader *reader, const HevcSps *sps, HevcStRps *rps,
                          int32_t stRpsIdx) {
    uint32_t deltaIdxMinus1 = 0;
    if (stRpsIdx == static_cast<int64_t>(sps->num_short_term_ref_pic_sets)) {
        deltaIdxMinus1 = ZQPS_readUe(reader); // delta_idx_minus1 ue(v)
    }
    const auto signedDeltaIdx = static_cast<int32_t>(deltaIdxMinus1);
    const int64_t refRpsIdx = static_cast<int64_t>(stRpsIdx) - signedDeltaIdx - 1;
    // The bounds of the SPS list guard against a failed SPS that announced
    // more sets than it holds.
    if (signedDeltaIdx < 0 ||
        signedDeltaIdx > static_cast<int64_t>(sps->num_short_term_ref_pic_sets) - 1 ||
        refRpsIdx < 0 || refRpsIdx >= kSpsRpsCount) {
        return failDeltaIdx(reader, deltaIdxMinus1, stRpsIdx, sps->num_short_term_ref_pic_sets);
    }
    const HevcStRps *ref = &sps->st_ref_pic_set[refRpsIdx];

    const uint32_t deltaRpsSign = ZQPS_readBits(reader, 1); // delta_rps_sign u(1)
    const uint32_t absDeltaRpsMinus1 = ZQPS_readUe(reader); // abs_delta_rps_minus1 ue(v)
    if (absDeltaRpsMinus1 > kMaxDeltaPocMinus1) {
        return failAbsDeltaRps(reader, absDeltaRpsMinus1);
    }
    const auto magnitude = static_cast<int32_t>(absDeltaRpsMinus1) + 1;
    const int32_t deltaRps = deltaRpsSign != 0 ? -magnitude : magnitude;

    // Only the short-term part of the reference takes part, never the
    // long-term entries that a slice may have appended behind it.
    const uint32_t refCount =
        ref->NumDeltaPocs < ZQPS_MAX_RPS_ENTRIES ? ref->NumDeltaPocs : ZQPS_MAX_RPS_ENTRIES;
    const int32_t maxDec = ZQPS_maxDecPicBuffering(sps);
    uint32_t k = 0;
    uint32_t negatives = 0;
    uint32_t positives = 0;
    for (uint32_t j = 0; j <= refCount; ++j) {
        const uint8_t usedByCurrPic = ZQPS_readFlag(reader); // used_by_curr_pic_flag[ j ] u(1)
        uint8_t useDelta = 1;
        if (usedByCurrPic == 0) {
            useDelta = ZQPS_readFlag(reader); // use_delta_flag[ j ] u(1)
        }
        if (useDelta == 0) {
            continue;
        }
        if (k == ZQPS_MAX_RPS_ENTRIES) {
            return failPredictedSize(reader, stRpsIdx, k + 1, maxDec); // the record holds 16
        }
        // The entry behind the reference's last one stands for the reference
        // picture itself (dPoc = deltaRps).
        const int32_t dPoc = (j < refCount ? ref->DeltaPoc[j] : 0) + deltaRps;
        rps->DeltaPoc[k] = dPoc;
        rps->UsedByCurrPic[k] = usedByCurrPic;
        if (dPoc < 0) {
            ++negatives;
        } else {
            ++positives; // a dPoc of 0 stays in the set, counted as positive
        }
        ++k;
    }
    rps->NumNegativePics = static_cast<uint8_t>(negatives);
    rps->NumPositivePics = static_cast<uint8_t>(positives);
    rps->NumEntries = static_cast<uint8_t>(k);
    rps->NumDeltaPocs = static_cast<uint8_t>(k);
    if (static_cast<int64_t>(k) > static_cast<int64_t>(maxDec) - 1) {
        return failPredictedSize(reader, stRpsIdx, k, maxDec);
    }
    orderEntries(rps);
    return ZQPS_OK;
}

// delta_poc_s0_minus1 / delta_poc_s1_minus1 with its used flag, for count
// entries from index first on; sign -1 walks into the past.
int32_t parseExplicitDeltas(HevcBitReader *reader, HevcStRps *rps, uint32_t first, uint32_t count,
                            int32_t sign, const char *name) {
    int32_t poc = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // delta_poc_sX_minus1 ue(v), used_by_curr_pic_sX_flag u(1)
        uint8_t used = 0;
        const uint32_t deltaPocMinus1 = ZQPS_readUeThenFlag(reader, &used);
        if (deltaPocMinus1 > kMaxDeltaPocMinus1) {
            return failDeltaPoc(reader, name, i, deltaPocMinus1);
        }
        poc += sign * (static_cast<int32_t>(deltaPocMinus1) + 1);
        rps->DeltaPoc[first + i] = poc;
        rps->UsedByCurrPic[first + i] = used;
    }
    return ZQPS_OK;
}

int32_t parseExplicitSet(HevcBitReader *reader, const HevcSps *sps, HevcStRps *rps) {
    const uint32_t numNegativePics = ZQPS_readUe(reader); // num_negative_pics ue(v)
    const uint32_t numPositivePics = ZQPS_readUe(reader); // num_positive_pics ue(v)
    const uint64_t total = static_cast<uint64_t>(numNegativePics) + numPositivePics;
    const int32_t maxDec = ZQPS_maxDecPicBuffering(sps);
    if (static_cast<int64_t>(total) > static_cast<int64_t>(maxDec) - 1 ||
        total > ZQPS_MAX_RPS_ENTRIES) {
        return failExplicitSize(reader, numNegativePics, numPositivePics, maxDec);
    }
    rps->NumNegativePics = static_cast<uint8_t>(numNegativePics);
    rps->NumPositivePics = static_cast<uint8_t>(numPositivePics);
    rps->NumEntries = static_cast<uint8_t>(total);
    rps->NumDeltaPocs = static_cast<uint8_t>(total);
    // The running sums already give the order of the entries.
    const int32_t rc =
        parseExplicitDeltas(reader, rps, 0, numNegativePics, -1, "delta_poc_s0_minus1");
    if (rc != ZQPS_OK) {
        return rc;
    }
    return parseExplicitDeltas(reader, rps, numNegativePics, numPositivePics, 1,
                               "delta_poc_s1_minus1");
}

} // namespace

int32_t ZQPS_parseStRefPicSet(HevcBitReader *reader, const HevcSps *sps, HevcStRps *rps,
                              int32_t stRpsIdx) {
    rps->inter_ref_pic_set_prediction_flag = 0;
    if (stRpsIdx > 0) {
        rps->inter_ref_pic_set_prediction_flag =
            ZQPS_readFlag(reader); // inter_ref_pic_set_prediction_flag u(1)
    }
    if (rps->inter_ref_pic_set_prediction_flag != 0) {
        return parsePredictedSet(reader, sps, rps, stRpsIdx);
    }
    return parseExplicitSet(reader, sps, rps);
}

int32_t ZQPS_maxDecPicBuffering(const HevcSps *sps) {
    // A failed SPS can hold a sub-layer count of 0 or 8; the index stays
    // within the array.
    uint32_t highest = sps->sps_max_sub_layers > 0 ? sps->sps_max_sub_layers - 1u : 0u;
    if (highest >= kMaxSubLayers) {
        highest = kMaxSubLayers - 1;
    }
    return sps->sps_max_dec_pic_buffering[highest];
}

void ZQPS_emptyStRps(HevcStRps *rps) {
    rps->NumEntries = 0;
    rps->NumNegativePics = 0;
    rps->NumPositivePics = 0;
    rps->NumLongTermPics = 0;
    rps->NumDeltaPocs = 0;
    rps->inter_ref_pic_set_prediction_flag = 0;
}
