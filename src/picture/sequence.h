// SPDX-License-Identifier: MIT
// Coded video sequences (H.265 3.27, 7.4.2.4.4): which sequence a picture
// belongs to, that a picture after an end of sequence starts a new one, and
// that the active SPS stays the same within one.
#ifndef ZQPS_SEQUENCE_H
#define ZQPS_SEQUENCE_H

#include <cstdint>

#include "common/diagnostics.h"

struct HevcSliceHeader;
struct HevcSps;

// The pictures associated with the latest IRAP picture (H.265 3.x: the
// pictures behind it in decoding order up to the next IRAP picture), as far
// as the order rules of 7.4.3 need them.
struct HevcIrapAssociation {
    uint8_t irapSeen;      // an IRAP picture has begun since the stream began
    uint8_t nal_unit_type; // of the IRAP picture
    int32_t PicOrderCntVal;
    uint8_t trailingSeen; // a trailing picture has followed it
    int32_t minRadlPoc;   // the smallest count of its RADL pictures, INT32_MAX before one
    int32_t maxRaslPoc;   // the largest count of its RASL pictures, INT32_MIN before one
};

struct HevcSequenceInfo {
    uint8_t pictureSeen;     // a picture has begun since the stream began
    uint8_t endOfSequence;   // an end of sequence NAL unit since the last picture
    uint32_t sequenceId;     // counts the sequences begun, the current one last
    const HevcSps *sps;      // the SPS the current sequence began with
    uint32_t spsChangeCount; // its changeCount then
    HevcIrapAssociation irap;
};

// An end of sequence NAL unit: the next picture must be an IRAP picture,
// which begins a new sequence (NoRaslOutputFlag 1).
void ZQPS_endOfSequence(HevcSequenceInfo *sequence);

// At the first slice segment of a picture. An IRAP picture that begins a
// sequence (IDR, BLA, and a CRA that begins the stream or follows an end of
// sequence) takes a new sequenceId; every IRAP picture may bring a new SPS.
// 0; ZQPS_ERR_NOT_IRAP for another picture behind an end of sequence;
// ZQPS_ERR_SET_CHANGED for another picture whose SPS is not the one, with
// the content, that was active at the last IRAP picture (7.4.3.2.1);
// ZQPS_ERR_PICTURE_ORDER for a leading or trailing picture out of its order
// (7.4.3.2 and 8.1: leading pictures before the trailing ones in decoding
// order, below their IRAP picture's count, RASL before RADL in output order,
// and only the leading pictures the IRAP type allows; trailing pictures
// above their IRAP picture's count).
int32_t ZQPS_beginPicture(HevcDiagnostics *diagnostics, HevcSequenceInfo *sequence,
                          const HevcSliceHeader *header);

#endif
