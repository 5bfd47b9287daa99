// SPDX-License-Identifier: MIT
// The NAL units of one access unit as the tool sees them: where each sits,
// its header, and the first elements of a slice segment header; the tool's
// names of the NAL unit types. The start code search, the emulation
// prevention removal and the bit reader are the library's (src/bitstream/).
#ifndef HEVCPARSE_NAL_UNITS_H
#define HEVCPARSE_NAL_UNITS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitstream/nal_unit_types.h"

namespace hevcparse {

// The nal_unit_type values the tool names beside the library's (ZQPS_NAL_*).
constexpr int kNalEndOfSequence = ZQPS_NAL_EOS;
constexpr int kNalEndOfBitstream = 37;
constexpr int kNalPrefixSei = 39;
constexpr int kNalSuffixSei = 40;

// The two bytes of a NAL unit header; a header cut to one byte (avail 1)
// has layer 0 and TemporalId -1.
struct NalHeader {
    int type = 0;       // nal_unit_type
    int layer = 0;      // nuh_layer_id
    int temporalId = 0; // nuh_temporal_id_plus1 - 1
};
NalHeader readNalHeader(const uint8_t *header, size_t avail);

// The position of the first start code prefix (00 00 01) in data[from,
// size), or size when there is none.
size_t findStartCode(const uint8_t *data, size_t from, size_t size);

struct NalUnit {
    size_t offset = 0;  // of the NAL unit header in the access unit (behind the start code)
    size_t length = 0;  // header and payload; without the zero bytes before the next start code
    int type = 0;       // nal_unit_type
    int layer = 0;      // nuh_layer_id
    int temporalId = 0; // nuh_temporal_id_plus1 - 1; -1 for a header cut short
};

// Lists the NAL units of Annex-B bytes as the access unit splitter finds
// them: one entry for every start code prefix followed by at least one byte,
// so the list matches AccessUnit::nalTypes entry by entry. A header cut to
// one byte has layer 0 and TemporalId -1.
void listNalUnits(const uint8_t *data, size_t size, std::vector<NalUnit> &units);

// The entry of units that a failed call of HevcParserOneFrame stopped at:
// the last unit whose header lies before the packet cursor (cursor is the
// cursor's offset in the access unit). -1 when none does (the call failed
// before its first unit).
int failingNalUnit(const std::vector<NalUnit> &units, size_t cursor);

// The name of a nal_unit_type as H.265 Table 7-1 writes it (TRAIL_R,
// IDR_W_RADL, VPS_NUT, ...); RSV_..., UNSPEC... for the reserved and
// unspecified types.
const char *nalTypeName(int type);

// Slice segment types: 0..9 and the IRAP types 16..21.
bool isSliceSegmentType(int type);
// IRAP pictures, the reserved IRAP types included: 16..23.
bool isIrapType(int type);
// Prefix and suffix SEI.
bool isSeiType(int type);

// The first elements of a slice segment header, read from the unit's first
// bytes with emulation prevention removed.
struct SliceStart {
    bool valid = false; // false when the unit ends before the PPS id, or it is no ue(v) of 0..63
    bool firstSliceSegmentInPic = false;
    uint32_t ppsId = 0; // slice_pic_parameter_set_id
};
SliceStart readSliceStart(const uint8_t *nal, size_t length);

} // namespace hevcparse

#endif
