// Coded video sequences (H.265 3.27, 7.4.2.4.4): which sequence a picture
// belongs to, that a picture after an end of sequence starts a new one, and
// that the active SPS stays the same within one.
#ifndef ZQPS_SEQUENCE_H
#define ZQPS_SEQUENCE_H

#include <cstdint>

struct HevcSliceHeader;
struct HevcSps;

struct HevcSequenceInfo {
    uint8_t pictureSeen;     // a picture has begun since the stream began
    uint8_t endOfSequence;   // an end of sequence NAL unit since the last picture
    uint32_t sequenceId;     // counts the sequences begun, the current one last
    const HevcSps *sps;      // the SPS the current sequence began with
    uint32_t spsChangeCount; // its changeCount then
};

// An end of sequence NAL unit: the next picture must be an IRAP picture,
// which begins a new sequence (NoRaslOutputFlag 1).
void ZQPS_endOfSequence(HevcSequenceInfo *sequence);

// At the first slice segment of a picture. An IRAP picture that begins a
// sequence (IDR, BLA, and a CRA that begins the stream or follows an end of
// sequence) takes a new sequenceId; every IRAP picture may bring a new SPS.
// 0; ZQPS_ERR_NOT_IRAP for another picture behind an end of sequence;
// ZQPS_ERR_SET_CHANGED for another picture whose SPS is not the one, with
// the content, that was active at the last IRAP picture (7.4.3.2.1).
int32_t ZQPS_beginPicture(HevcSequenceInfo *sequence, const HevcSliceHeader *header);

#endif
