// SPDX-License-Identifier: MIT
// Fixed, valid parameter sets for the structure targets, and the way their
// inputs turn into NAL units.
#ifndef ZQHEVC_FUZZ_CONFIGS_H
#define ZQHEVC_FUZZ_CONFIGS_H

#include <cstdint>

#include "bit_writer.h"
#include "param_set_writer.h"

namespace zqfuzz {

// Bits of the slice target's configuration byte (its first input byte); each
// switches on the SPS/PPS features that make a group of slice header fields
// present.
enum ConfigBit : uint8_t {
    kLongTerm = 1 << 0,         // SPS long-term candidates
    kListModification = 1 << 1, // lists_modification_present_flag, two active refs
    kWeighted = 1 << 2,         // weighted_pred_flag and weighted_bipred_flag
    kEntryPoints = 1 << 3,      // 2x2 tiles and wavefronts
    kSegments = 1 << 4,         // dependent slices, output flag, extra bits, extension,
                                // the current picture as a reference, integer MVs per slice
    kOverrides = 1 << 5,        // deblocking override, chroma QP offsets and lists, ACT QP
                                // offsets, cabac_init, high-precision weight offsets
    kMonochrome = 1 << 6,       // 4:0:0 (SAO and weights of luma only), no temporal MVP
    kManyRps = 1 << 7,          // five short-term sets (one predicted), 16-bit POC lsb
};

// VPS 0; SPS 0 (416x240, CTB 64) with PPS 0; SPS 1 (1920x1080, 4:4:4 with
// separate colour planes, CTB 16) with PPS 1.
struct ParamSets {
    zqtest::VpsFields vps;
    zqtest::SpsFields sps[2];
    zqtest::PpsFields pps[2];
};

ParamSets sliceParamSets(uint8_t config);

// The five NAL units of sets in one Annex-B packet.
zqtest::Bytes paramSetPacket(const ParamSets &sets);

// The slice target's chunks: the first byte picks the NAL unit type (low four
// bits, an index into kSliceNalTypes), a TemporalId step (bit 4) and whether
// the unit joins the packet before (bit 7); the rest is the payload.
extern const uint8_t kSliceNalTypes[16];
constexpr uint8_t kJoinPacket = 0x80;
constexpr uint8_t kTemporalStep = 0x10;

// The two NAL unit header bytes for a chunk's first byte.
void sliceNalHeader(uint8_t selector, uint8_t header[2]);

// The chunk selector that produces nalUnitType (temporal step and join bit 0).
uint8_t sliceSelector(uint32_t nalUnitType);

// The parameter set target's chunks: the first byte modulo 3 picks VPS, SPS
// or PPS; the rest is the payload.
uint8_t paramSetNalType(uint8_t selector);

} // namespace zqfuzz

#endif
