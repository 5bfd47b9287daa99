// SPDX-License-Identifier: MIT
#include "picture/sequence.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "bitstream/nal_unit_types.h"
#include "common/result.h"
#include "paramsets/sps.h"
#include "slice/slice_header.h"

void ZQPS_endOfSequence(HevcSequenceInfo *sequence) {
    sequence->endOfSequence = 1;
}

namespace {

bool isRadl(uint8_t type) {
    return type == ZQPS_NAL_RADL_N || type == ZQPS_NAL_RADL_R;
}
bool isRasl(uint8_t type) {
    return type == ZQPS_NAL_RASL_N || type == ZQPS_NAL_RASL_R;
}

// The order rules of leading and trailing pictures are those of the
// nal_unit_type semantics (7.4.2.2).
int32_t orderBroken(HevcDiagnostics *diagnostics, const char *rule, uint8_t type, int32_t poc,
                    const HevcIrapAssociation &irap) {
    return ZQPS_COLD_CALL(ZQPS_message(
        diagnostics,
        ZQPS_reasonValue(ZQPS_ERR_PICTURE_ORDER, ZQPS_element("PicOrderCntVal"), poc, rule,
                         "7.4.2.2"),
        "[HevcParse]:%s: nal unit type %d with PicOrderCntVal %d, its IRAP picture type %d "
        "with %d\n",
        rule, type, poc, irap.nal_unit_type, irap.PicOrderCntVal));
}

// Which leading pictures an IRAP picture may have (7.4.2.2): RASL pictures
// only with a CRA or BLA_W_LP picture, RADL pictures with every type but
// IDR_N_LP and BLA_N_LP.
bool allowsLeading(uint8_t irapType, uint8_t type) {
    if (isRasl(type)) {
        return irapType == ZQPS_NAL_CRA_NUT || irapType == ZQPS_NAL_BLA_W_LP;
    }
    return irapType != ZQPS_NAL_IDR_N_LP && irapType != ZQPS_NAL_BLA_N_LP;
}

// A leading picture (RADL or RASL) of the current IRAP picture.
int32_t checkLeading(HevcDiagnostics *diagnostics, HevcIrapAssociation *irap, uint8_t type,
                     int32_t poc) {
    if (irap->trailingSeen != 0) {
        return orderBroken(diagnostics,
                           "a leading picture after a trailing picture of its IRAP picture", type,
                           poc, *irap);
    }
    if (poc >= irap->PicOrderCntVal) {
        return orderBroken(diagnostics,
                           "a leading picture whose count is not below its IRAP picture's", type,
                           poc, *irap);
    }
    if (!allowsLeading(irap->nal_unit_type, type)) {
        return orderBroken(diagnostics,
                           "a leading picture that its IRAP picture type does not allow", type, poc,
                           *irap);
    }
    // RASL pictures precede the RADL pictures of their IRAP picture in output order.
    if ((isRasl(type) && poc > irap->minRadlPoc) || (isRadl(type) && poc < irap->maxRaslPoc)) {
        return orderBroken(diagnostics,
                           "a RASL picture behind a RADL picture of its IRAP picture in output "
                           "order",
                           type, poc, *irap);
    }
    if (isRasl(type)) {
        irap->maxRaslPoc = std::max(irap->maxRaslPoc, poc);
    } else {
        irap->minRadlPoc = std::min(irap->minRadlPoc, poc);
    }
    return ZQPS_OK;
}

// A non-IRAP picture behind an IRAP picture: leading or trailing.
int32_t checkAssociatedPicture(HevcDiagnostics *diagnostics, HevcIrapAssociation *irap,
                               uint8_t type, int32_t poc) {
    if (irap->irapSeen == 0) {
        return ZQPS_OK; // the stream began without an IRAP picture
    }
    if (isRadl(type) || isRasl(type)) {
        return checkLeading(diagnostics, irap, type, poc);
    }
    if (poc <= irap->PicOrderCntVal) {
        return orderBroken(diagnostics,
                           "a trailing picture whose count is not above its IRAP picture's", type,
                           poc, *irap);
    }
    irap->trailingSeen = 1;
    return ZQPS_OK;
}

void beginIrapAssociation(HevcIrapAssociation *irap, const HevcSliceHeader *header) {
    *irap = HevcIrapAssociation{};
    irap->irapSeen = 1;
    irap->nal_unit_type = header->nal_unit_type;
    irap->PicOrderCntVal = header->PicOrderCntVal;
    irap->minRadlPoc = INT32_MAX;
    irap->maxRaslPoc = INT32_MIN;
}

} // namespace

int32_t ZQPS_beginPicture(HevcDiagnostics *diagnostics, HevcSequenceInfo *sequence,
                          const HevcSliceHeader *header) {
    const uint8_t type = header->nal_unit_type;
    if (!ZQPS_isIrap(type)) {
        if (sequence->endOfSequence != 0) {
            return ZQPS_COLD_CALL(ZQPS_message(
                diagnostics,
                ZQPS_reasonValue(ZQPS_ERR_NOT_IRAP, ZQPS_element("nal_unit_type"), type,
                                 "the picture after an end of sequence is no IRAP picture",
                                 "7.4.2.4.4"),
                "[HevcParse]:the picture after an end of sequence is no IRAP picture, "
                "nal unit type %d\n",
                type));
        }
        if (sequence->pictureSeen != 0 && (header->sps != sequence->sps ||
                                           header->sps->changeCount != sequence->spsChangeCount)) {
            return ZQPS_COLD_CALL(ZQPS_message(
                diagnostics,
                ZQPS_reasonValue(ZQPS_ERR_SET_CHANGED, ZQPS_element("sps_seq_parameter_set_id"),
                                 header->sps->sps_seq_parameter_set_id,
                                 "the active SPS changed within the coded video sequence",
                                 "7.4.3.2.1"),
                "[HevcParse]:the SPS %d changed within the coded video sequence\n",
                header->sps->sps_seq_parameter_set_id));
        }
        const int32_t order =
            checkAssociatedPicture(diagnostics, &sequence->irap, type, header->PicOrderCntVal);
        if (order < 0) {
            return order;
        }
    } else {
        beginIrapAssociation(&sequence->irap, header);
        // NoRaslOutputFlag 1 (H.265 8.1.3): a new coded video sequence.
        const bool cra = type == ZQPS_NAL_CRA_NUT;
        if (!cra || sequence->pictureSeen == 0 || sequence->endOfSequence != 0) {
            ++sequence->sequenceId;
        }
    }
    if (ZQPS_isIrap(type) || sequence->pictureSeen == 0) {
        sequence->sps = header->sps;
        sequence->spsChangeCount = header->sps->changeCount;
    }
    sequence->pictureSeen = 1;
    sequence->endOfSequence = 0;
    return ZQPS_OK;
}
