#include "input/nal_units.h"

namespace hevcparse {

void listNalUnits(const uint8_t *data, size_t size, std::vector<NalUnit> &units) {
    units.clear();
    size_t i = 0;
    while (i + 2 < size) {
        if (data[i + 2] > 1) {
            i += 3;
            continue;
        }
        if (data[i + 2] != 1 || data[i + 1] != 0 || data[i] != 0) {
            ++i;
            continue;
        }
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
        u.type = (data[i + 3] >> 1) & 0x3F;
        if (i + 4 < size) {
            u.layer = ((data[i + 3] & 1) << 5) | (data[i + 4] >> 3);
            u.temporalId = (data[i + 4] & 7) - 1;
        } else {
            u.temporalId = -1;
        }
        u.length = size - u.offset;
        units.push_back(u);
        i += 3;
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
    return (type >= 0 && type <= 9) || (type >= 16 && type <= 21);
}

const char *nalTypeName(int type) {
    static const char *const kNames[64] = {
        "TRAIL_N",        "TRAIL_R",     "TSA_N",          "TSA_R",          "STSA_N",
        "STSA_R",         "RADL_N",      "RADL_R",         "RASL_N",         "RASL_R",
        "RSV_VCL_N10",    "RSV_VCL_R11", "RSV_VCL_N12",    "RSV_VCL_R13",    "RSV_VCL_N14",
        "RSV_VCL_R15",    "BLA_W_LP",    "BLA_W_RADL",     "BLA_N_LP",       "IDR_W_RADL",
        "IDR_N_LP",       "CRA_NUT",     "RSV_IRAP_VCL22", "RSV_IRAP_VCL23", "RSV_VCL24",
        "RSV_VCL25",      "RSV_VCL26",   "RSV_VCL27",      "RSV_VCL28",      "RSV_VCL29",
        "RSV_VCL30",      "RSV_VCL31",   "VPS_NUT",        "SPS_NUT",        "PPS_NUT",
        "AUD_NUT",        "EOS_NUT",     "EOB_NUT",        "FD_NUT",         "PREFIX_SEI_NUT",
        "SUFFIX_SEI_NUT", "RSV_NVCL41",  "RSV_NVCL42",     "RSV_NVCL43",     "RSV_NVCL44",
        "RSV_NVCL45",     "RSV_NVCL46",  "RSV_NVCL47",     "UNSPEC48",       "UNSPEC49",
        "UNSPEC50",       "UNSPEC51",    "UNSPEC52",       "UNSPEC53",       "UNSPEC54",
        "UNSPEC55",       "UNSPEC56",    "UNSPEC57",       "UNSPEC58",       "UNSPEC59",
        "UNSPEC60",       "UNSPEC61",    "UNSPEC62",       "UNSPEC63",
    };
    return type >= 0 && type < 64 ? kNames[type] : "?";
}

SliceStart readSliceStart(const uint8_t *nal, size_t length) {
    SliceStart s;
    if (length < 3) {
        return s;
    }
    // The payload's first bytes without emulation prevention: the flag, one
    // more flag and a ue(v) of at most 13 bits fit in four bytes.
    uint8_t bytes[4] = {0, 0, 0, 0};
    size_t got = 0;
    int zeros = 0;
    for (size_t i = 2; i < length && got < sizeof bytes; ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        bytes[got++] = nal[i];
        zeros = nal[i] == 0 ? zeros + 1 : 0;
    }
    const size_t bits = got * 8;
    size_t pos = 0;
    auto bit = [&]() { // 0 past the end; the caller checks pos against bits
        const int b = pos < bits ? (bytes[pos >> 3] >> (7 - (pos & 7))) & 1 : 0;
        ++pos;
        return b;
    };
    s.firstSliceSegmentInPic = bit() != 0;
    const int type = (nal[0] >> 1) & 0x3F;
    if (type >= 16 && type <= 23) {
        bit(); // no_output_of_prior_pics_flag
    }
    int leadingZeros = 0;
    for (;;) {
        if (pos >= bits) {
            return s;
        }
        if (bit() != 0) {
            break;
        }
        if (++leadingZeros > 6) {
            return s; // above 63: no PPS id
        }
    }
    uint32_t value = 1;
    for (int k = 0; k < leadingZeros; ++k) {
        value = (value << 1) | static_cast<uint32_t>(bit());
    }
    if (pos > bits) {
        return s;
    }
    s.ppsId = value - 1;
    s.valid = s.ppsId <= 63;
    return s;
}

} // namespace hevcparse
