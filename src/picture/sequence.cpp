#include "picture/sequence.h"

#include <cstdio>

#include "bitstream/nal_unit_types.h"
#include "common/result.h"
#include "paramsets/sps.h"
#include "slice/slice_header.h"

void ZQPS_endOfSequence(HevcSequenceInfo *sequence) {
    sequence->endOfSequence = 1;
}

int32_t ZQPS_beginPicture(HevcSequenceInfo *sequence, const HevcSliceHeader *header) {
    const uint8_t type = header->nal_unit_type;
    if (!ZQPS_isIrap(type)) {
        if (sequence->endOfSequence != 0) {
            std::printf("[HevcParse]:the picture after an end of sequence is no IRAP picture, "
                        "nal unit type %d\n",
                        type);
            return ZQPS_ERR_NOT_IRAP;
        }
        if (sequence->pictureSeen != 0 && (header->sps != sequence->sps ||
                                           header->sps->changeCount != sequence->spsChangeCount)) {
            std::printf("[HevcParse]:the SPS %d changed within the coded video sequence\n",
                        header->sps->sps_seq_parameter_set_id);
            return ZQPS_ERR_SET_CHANGED;
        }
    } else {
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
