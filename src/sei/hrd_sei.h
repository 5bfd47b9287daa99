// SPDX-License-Identifier: MIT
// The SEI messages of the hypothetical reference decoder: buffering_period( )
// (H.265 D.2.2, D.3.2) and pic_timing( ) (D.2.3, D.3.3), with what they need
// of their SPS.
#ifndef ZQPS_HRD_SEI_H
#define ZQPS_HRD_SEI_H

#include <cstdint>

#include "common/hevc_limits.h"
#include "paramsets/hrd_parameters.h"

struct HevcBitReader;
struct HevcSps;

// buffering_period( ). Lists indexed [0 NAL, 1 VCL][SchedSelIdx]; the alt
// values are 0 where they are not present.
struct HevcBufferingPeriod {
    uint8_t valid;
    uint32_t bp_seq_parameter_set_id;
    uint8_t irap_cpb_params_present_flag;
    uint32_t cpb_delay_offset;
    uint32_t dpb_delay_offset;
    uint8_t concatenation_flag;
    uint32_t au_cpb_removal_delay_delta_minus1;
    uint32_t cpbCnt; // entries read per list: cpb_cnt_minus1[ 0 ] + 1
    uint32_t initial_cpb_removal_delay[2][ZQPS_MAX_CPB_COUNT];
    uint32_t initial_cpb_removal_offset[2][ZQPS_MAX_CPB_COUNT];
    uint32_t initial_alt_cpb_removal_delay[2][ZQPS_MAX_CPB_COUNT];
    uint32_t initial_alt_cpb_removal_offset[2][ZQPS_MAX_CPB_COUNT];
    uint8_t use_alt_cpb_params_flag; // 0 when not present
};

// pic_timing( ). The elements of the decoding units (sub-picture HRD) are
// read past and not kept.
struct HevcPicTiming {
    uint8_t valid;
    uint8_t frameFieldInfo; // 1: the next three were read
    uint8_t pic_struct;
    uint8_t source_scan_type;
    uint8_t duplicate_flag;
    uint8_t cpbDpbDelays; // CpbDpbDelaysPresentFlag: the next two were read
    uint32_t au_cpb_removal_delay_minus1;
    uint32_t pic_dpb_output_delay;
};

// The readers take the reader at the first bit of the payload, read through
// a reader of their own bounded at payloadSize bytes (or the end of the
// RBSP, if nearer), and leave the caller's reader where it was. 0, or
// ZQPS_FINDING_SEI with a finding recorded in the reader's diagnostics when
// the message cannot be read: its SPS not stored (or its identifier out of
// range), no HRD parameters to read it by, or a payload shorter than its
// syntax. out->valid is 1 only on 0.
//
// spsTable: the ZQPS_SPS_COUNT stored SPSs, by sps_seq_parameter_set_id
// (valid 1 when stored), whose VUI's HRD the message is read by.
int32_t ZQPS_readBufferingPeriod(HevcBitReader *reader, uint32_t payloadSize,
                                 const HevcSps *spsTable, HevcBufferingPeriod *out);
// sps: the active SPS, null when none is active (then nothing but the size
// can be read: ZQPS_FINDING_SEI).
int32_t ZQPS_readPicTiming(HevcBitReader *reader, uint32_t payloadSize, const HevcSpsHrd *sps,
                           HevcPicTiming *out);

// The HRD's messages of the access unit being parsed, as its SEI units gave
// them; taken (and the flags cleared) by the CPB model at its end.
struct HevcHrdSei {
    uint8_t hasBufferingPeriod;
    uint8_t hasPicTiming;
    HevcBufferingPeriod bufferingPeriod;
    HevcPicTiming picTiming;
};

#endif
