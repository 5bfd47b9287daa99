// SPDX-License-Identifier: MIT
// The coded picture buffer of the hypothetical reference decoder (H.265
// Annex C, C.2 to C.4), one access unit at a time: arrival and removal times
// of every access unit, and the CPB's underflow and overflow as conformance
// findings (ZQPS_FINDING_HRD).
//
// The operation point is the highest one (HighestTid = sps_max_sub_layers
// - 1), with the hrd_parameters( ) of the SPS's VUI, and the schedule
// modelled is the last, SchedSelIdx = cpb_cnt_minus1 (usually the one of the
// highest rate): a NAL HRD when nal_hrd_parameters_present_flag is 1, a VCL
// HRD when vcl_hrd_parameters_present_flag is 1, each on its own. The model
// works at access unit level (SubPicHrdFlag 0) with the initial delays that
// are not the alt ones (the RASL pictures of an IRAP are not skipped).
#ifndef ZQPS_HRD_MODEL_H
#define ZQPS_HRD_MODEL_H

#include <cstdint>

#include "common/diagnostics.h"
#include "sei/hrd_sei.h"

// The access units kept per HRD: those still in the CPB, whose fullness
// before their removal depends on what arrives later, and the last ones
// for the report. An access unit that falls out while still in the CPB is
// taken as removed (the fullness the model sees can only be lower then, so
// it cannot report an overflow that is not there).
constexpr uint32_t ZQPS_HRD_CURVE_SIZE = 64;

// One access unit of the fullness curve. Times in seconds from the arrival
// of the first bit of the access unit that initialised the HRD; fullness in
// bits.
struct HevcHrdCurvePoint {
    uint32_t au;           // access units since the model's start, from 0
    uint64_t bits;         // b( n )
    uint64_t bitsAhead;    // bits of the access units before it, since the start
    double initialArrival; // t_ai( n )
    double finalArrival;   // t_af( n )
    double removal;        // t_r( n ): nominal, or t_af( n ) when later than that
    double bitsBefore;     // in the CPB just before the removal
    double bitsAfter;      // just after it
    uint8_t resolved;      // 1 once bitsBefore and bitsAfter are known
};

// The NAL or the VCL HRD.
struct HevcHrdChannel {
    uint8_t active;
    uint8_t cbr;      // cbr_flag[ SchedSelIdx ]
    uint8_t lowDelay; // low_delay_hrd_flag[ HighestTid ]
    double bitRate;   // BitRate[ SchedSelIdx ], bits per second
    double cpbSize;   // CpbSize[ SchedSelIdx ], bits
    double initDelay; // InitCpbRemovalDelay of the buffering period, seconds
    double initDelayOffset;
    double bpRemoval;          // t_r,n( n_b ): the buffering period's first access unit
    double lastFinalArrival;   // t_af( n - 1 )
    uint64_t bitsSoFar;        // bits of every access unit since the start
    uint8_t underflowReported; // in this buffering period
    uint8_t overflowReported;
    // curve[ au % ZQPS_HRD_CURVE_SIZE ]: the last access units. Those from
    // firstInCpb to the last are not yet resolved.
    uint32_t firstInCpb;
    HevcHrdCurvePoint curve[ZQPS_HRD_CURVE_SIZE];
};

// Zero-initialised: no model yet. The model starts at the first IRAP access
// unit with a buffering period whose SPS has HRD parameters and timing.
struct HevcHrdModel {
    uint8_t started;
    const HevcSpsHrd *sps;   // the SPS of the buffering period in force
    uint32_t auCount;        // access units since the start
    uint32_t numUnitsInTick; // ClockTick = numUnitsInTick / timeScale
    uint32_t timeScale;
    uint64_t prevDelayVal;     // AuCpbRemovalDelayVal of the last access unit since n_b
    HevcHrdChannel channel[2]; // [0 NAL, 1 VCL]
};

struct HevcHrdAccessUnit {
    const HevcSpsHrd *sps; // of the access unit's slices; null: none
    // The access unit's bits for the NAL HRD (Type II: every byte of the
    // access unit in the byte stream, start codes included) and for the VCL
    // HRD (Type I: NumBytesInNalUnit of its VCL and filler data NAL units).
    uint64_t nalBits;
    uint64_t vclBits;
    uint8_t irap;
    const HevcBufferingPeriod *bufferingPeriod; // of this access unit, or null
    const HevcPicTiming *picTiming;             // or null
};

// Runs the model over one access unit, in decoding order. Returns the
// number of findings recorded (0 for none; with null diagnostics, the number
// it would have recorded): the CPB's underflow (the access unit's last bit
// arrives after its removal time, low_delay_hrd_flag 0) and its overflow
// (more than CpbSize bits in it), each at the first access unit where it
// happens and then once per kind in a buffering period.
//
// The model starts at an IRAP access unit with a buffering period whose SPS
// has HRD parameters and timing, starts again at one with
// concatenation_flag 1 or another HRD, and ends at an IRAP access unit
// without either. Its cost is that of a few dozen operations per access unit
// and HRD, more when many access units leave the CPB at once: the caller
// runs it only while an SPS with HRD parameters is active.
int32_t ZQPS_hrdAccessUnit(HevcHrdModel *model, const HevcHrdAccessUnit &au,
                           HevcDiagnostics *diagnostics);

// The curve point of access unit index (since the model's start) of the NAL
// (0) or VCL (1) HRD, null when it is no longer kept or not yet modelled.
const HevcHrdCurvePoint *ZQPS_hrdCurvePoint(const HevcHrdModel *model, int kind, uint32_t index);

#endif
