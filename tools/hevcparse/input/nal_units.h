// The NAL units of one access unit as the tool sees them: where each sits,
// its header, and the first elements of a slice segment header.
#ifndef HEVCPARSE_NAL_UNITS_H
#define HEVCPARSE_NAL_UNITS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hevcparse {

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
