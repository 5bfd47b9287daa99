// SPDX-License-Identifier: MIT
#include "picture/unit_order.h"

#include "bitstream/nal_unit_types.h"
#include "bitstream/start_code.h"
#include "common/result.h"

namespace {

constexpr const char *kClause = "7.4.2.4.4";

// VPS, SPS, PPS, prefix SEI and the types 41 to 44 and 48 to 55: never behind
// the last VCL unit of the access unit.
bool mayNotFollowLastVcl(uint8_t type) {
    return (type >= ZQPS_NAL_VPS && type <= ZQPS_NAL_PPS) || type == ZQPS_NAL_PREFIX_SEI ||
           (type >= 41 && type <= 44) || (type >= 48 && type <= 55);
}

// FD_NUT, suffix SEI and the types 45 to 47 and 56 to 63: never before the first
// VCL unit of the access unit.
bool mayNotPrecedeFirstVcl(uint8_t type) {
    return type == ZQPS_NAL_FD || type == ZQPS_NAL_SUFFIX_SEI || (type >= 45 && type <= 47) ||
           type >= 56;
}

// Every VCL unit (nal_unit_type 0 to 31, reserved ones and other layers'
// included).
bool isVcl(uint8_t type) {
    return type < 32;
}

struct UnitHeader {
    uint8_t type;
    uint8_t layer;
};

// The header of the unit [begin, end); an empty unit (two start codes in a
// row) has none and counts as nothing.
UnitHeader headerOf(const uint8_t *begin, const uint8_t *end) {
    if (end - begin < 2) {
        return UnitHeader{0xFF, 0xFF};
    }
    return UnitHeader{static_cast<uint8_t>((begin[0] >> 1) & 0x3F),
                      static_cast<uint8_t>(((begin[0] & 1) << 5) | (begin[1] >> 3))};
}

// Calls visit(begin, end, header) for every unit from the one at first to
// limit, in order; stops when visit returns false.
template <typename Visit>
void forEachUnit(const uint8_t *first, const uint8_t *limit, Visit visit) {
    for (const uint8_t *begin = first; begin != nullptr && begin < limit;) {
        const uint8_t *end = ZQPS_findUnitEnd(begin, limit);
        if (!visit(begin, headerOf(begin, end))) {
            return;
        }
        begin = ZQPS_findUnitStart(end, limit);
    }
}

void orderFinding(HevcDiagnostics *diagnostics, uint8_t type, const char *rule) {
    ZQPS_finding(diagnostics, ZQPS_reasonValue(ZQPS_FINDING_UNIT_ORDER,
                                               ZQPS_element("nal_unit_type"), type, rule, kClause));
}

// Whether a VCL unit lies in the packet before the unit at unitBegin (one the
// library did not parse as a slice segment: a reserved type, another layer).
ZQPS_COLD bool vclUnitBefore(const HevcDiagnostics *diagnostics) {
    const uint8_t *unitBegin = diagnostics->unitBegin;
    if (diagnostics->packetStart == nullptr || unitBegin == nullptr) {
        return false;
    }
    bool found = false;
    forEachUnit(ZQPS_findUnitStart(diagnostics->packetStart, unitBegin), unitBegin,
                [&](const uint8_t *, UnitHeader header) {
                    found = isVcl(header.type);
                    return !found;
                });
    return found;
}

// Whether every unit before the one diagnostics names is an end of sequence
// or of bitstream: those close the access unit before, where a host that
// splits the stream behind them (as FFmpeg's parser does) has left them in
// front of the next one.
ZQPS_COLD bool onlyEndsBefore(const HevcDiagnostics *diagnostics) {
    const uint8_t *unitBegin = diagnostics->unitBegin;
    if (diagnostics->packetStart == nullptr || unitBegin == nullptr) {
        return false;
    }
    bool only = true;
    forEachUnit(ZQPS_findUnitStart(diagnostics->packetStart, unitBegin), unitBegin,
                [&](const uint8_t *, UnitHeader header) {
                    only = header.type == 0xFF || header.type == ZQPS_NAL_EOS ||
                           header.type == ZQPS_NAL_EOB;
                    return only;
                });
    return only;
}

} // namespace

int32_t ZQPS_orderNonVclUnit(HevcUnitOrder *order, HevcDiagnostics *diagnostics,
                             uint8_t nalUnitType, bool afterVcl) {
    int32_t findings = 0;
    if (nalUnitType == ZQPS_NAL_AUD && diagnostics->unitIndex != 0 &&
        !onlyEndsBefore(diagnostics)) {
        orderFinding(diagnostics, nalUnitType,
                     "an access unit delimiter that is not the first NAL unit of the access unit");
        ++findings;
    }
    if (!afterVcl && mayNotPrecedeFirstVcl(nalUnitType) && !vclUnitBefore(diagnostics)) {
        orderFinding(diagnostics, nalUnitType,
                     nalUnitType == ZQPS_NAL_SUFFIX_SEI
                         ? "a suffix SEI NAL unit before the first VCL NAL unit"
                         : "a NAL unit of this type before the first VCL NAL unit");
        ++findings;
    }
    // An end of sequence or of bitstream before the packet's first VCL unit
    // ends the access unit before (see onlyEndsBefore): its rules are those
    // of that access unit.
    if (order->pending == nullptr && afterVcl &&
        (mayNotFollowLastVcl(nalUnitType) || nalUnitType == ZQPS_NAL_EOS ||
         nalUnitType == ZQPS_NAL_EOB)) {
        order->pending = diagnostics->unitBegin;
        order->pendingIndex = diagnostics->unitIndex;
        order->pendingAfterVcl = afterVcl ? 1 : 0;
    }
    return findings;
}

int32_t ZQPS_finishUnitOrder(HevcUnitOrder *order, HevcDiagnostics *diagnostics,
                             const uint8_t *packetEnd) {
    const uint8_t *from = order->pending;
    order->pending = nullptr;
    if (from == nullptr) {
        return 0;
    }
    // The last VCL unit at or behind the noted unit (the noted unit came
    // behind a VCL unit, or is an end of sequence or bitstream).
    const uint8_t *lastVcl = nullptr;
    forEachUnit(from, packetEnd, [&](const uint8_t *begin, UnitHeader header) {
        if (isVcl(header.type)) {
            lastVcl = begin;
        }
        return true;
    });
    int32_t findings = 0;
    bool behindEos = false;
    bool behindEob = false;
    bool vclBefore = order->pendingAfterVcl != 0;
    int32_t index = order->pendingIndex;
    forEachUnit(from, packetEnd, [&](const uint8_t *begin, UnitHeader header) {
        const int32_t unitIndex = index++;
        if (header.type == 0xFF) {
            return true;
        }
        const char *rule = nullptr;
        if (behindEob) {
            rule = "a NAL unit behind the end of bitstream NAL unit";
        } else if (behindEos && header.layer == 0 && header.type != ZQPS_NAL_EOB) {
            rule = "a NAL unit other than an end of bitstream behind the end of sequence NAL unit";
        } else if (header.layer == 0 && mayNotFollowLastVcl(header.type) && vclBefore &&
                   (lastVcl == nullptr || begin > lastVcl)) {
            rule = header.type == ZQPS_NAL_PREFIX_SEI
                       ? "a prefix SEI NAL unit behind the last VCL NAL unit"
                   : header.type <= ZQPS_NAL_PPS
                       ? "a parameter set behind the last VCL NAL unit"
                       : "a NAL unit of this type behind the last VCL NAL unit";
        }
        if (rule != nullptr) {
            ZQPS_beginUnitDiagnostics(diagnostics, unitIndex, begin);
            diagnostics->unitType = header.type;
            orderFinding(diagnostics, header.type, rule);
            ++findings;
        }
        vclBefore = vclBefore || isVcl(header.type);
        if (header.layer == 0 && header.type == ZQPS_NAL_EOS) {
            behindEos = true;
        }
        if (header.type == ZQPS_NAL_EOB) {
            behindEob = true;
        }
        return true;
    });
    return findings;
}
