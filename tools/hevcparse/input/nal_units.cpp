// SPDX-License-Identifier: MIT
#include "input/nal_units.h"

#include <algorithm>
#include <cstring>

#include "bitstream/bit_reader.h"
#include "bitstream/emulation_prevention.h"
#include "bitstream/start_code.h"

namespace hevcparse {

NalHeader readNalHeader(const uint8_t *header, size_t avail) {
    NalHeader h;
    h.type = (header[0] >> 1) & 0x3F;
    if (avail >= 2) {
        h.layer = ((header[0] & 1) << 5) | (header[1] >> 3);
        h.temporalId = (header[1] & 7) - 1;
    } else {
        h.temporalId = -1;
    }
    return h;
}

size_t findStartCode(const uint8_t *data, size_t from, size_t size) {
    if (from >= size) {
        return size;
    }
    return static_cast<size_t>(ZQPS_findZeroZeroByte(data + from, data + size, 0x01) - data);
}

void listNalUnits(const uint8_t *data, size_t size, std::vector<NalUnit> &units) {
    units.clear();
    for (size_t i = findStartCode(data, 0, size); i < size; i = findStartCode(data, i + 3, size)) {
        // The unit before ends at this start code prefix, without the zero
        // bytes in front of it (zero_byte, trailing_zero_8bits).
        if (!units.empty()) {
            size_t end = i;
            while (end > units.back().offset && data[end - 1] == 0) {
                --end;
            }
            units.back().length = end - units.back().offset;
        }
        if (i + 3 >= size) {
            break; // a start code prefix at the very end: no unit
        }
        NalUnit u;
        u.offset = i + 3;
        const NalHeader h = readNalHeader(data + u.offset, size - u.offset);
        u.type = h.type;
        u.layer = h.layer;
        u.temporalId = h.temporalId;
        u.length = size - u.offset;
        units.push_back(u);
    }
}

int failingNalUnit(const std::vector<NalUnit> &units, size_t cursor) {
    int found = -1;
    for (size_t k = 0; k < units.size() && units[k].offset < cursor; ++k) {
        found = static_cast<int>(k);
    }
    return found;
}

bool isSliceSegmentType(int type) {
    return type >= 0 && type < 64 && ZQPS_isSliceSegment(static_cast<uint8_t>(type));
}

bool isIrapType(int type) {
    return type >= 0 && type < 64 && ZQPS_isIrap(static_cast<uint8_t>(type));
}

bool isSeiType(int type) {
    return type == kNalPrefixSei || type == kNalSuffixSei;
}

const char *nalTypeName(int type) {
    return ZQPS_nalUnitTypeName(type);
}

SliceStart readSliceStart(const uint8_t *nal, size_t length) {
    SliceStart s;
    if (length < 3) {
        return s;
    }
    // The payload's first bytes without emulation prevention: the flag, one
    // more flag and a ue(v) of at most 13 bits fit in four bytes, which at
    // most eight bytes as stored hold.
    uint8_t bytes[8];
    const size_t stored = std::min(length - 2, sizeof bytes);
    std::memcpy(bytes, nal + 2, stored);
    const int32_t unescaped = ZQPS_removeEmulationPrevention(bytes, static_cast<int32_t>(stored));
    const int32_t size = std::min<int32_t>(unescaped, 4);
    HevcBitReader reader;
    ZQPS_initBitReader(&reader, bytes, size);
    s.firstSliceSegmentInPic = ZQPS_readFlag(&reader) != 0;
    if (isIrapType((nal[0] >> 1) & 0x3F)) {
        ZQPS_readFlag(&reader); // no_output_of_prior_pics_flag
    }
    const uint32_t ppsId = ZQPS_readUe(&reader);
    // Bits past the end read as 0 and count as consumed.
    if (ZQPS_bitsConsumed(&reader) > 8u * static_cast<uint32_t>(size)) {
        return s;
    }
    s.ppsId = ppsId;
    s.valid = ppsId <= 63;
    return s;
}

} // namespace hevcparse
