/*
 * Records findings about units out of place in an access unit. Most faults show when the unit
 * arrives, and ZQPS_noteUnitOrder records them at once. A parameter set or prefix SEI behind a
 * slice segment can be judged only at the packet's end, so it is marked in context->unitOrder and
 * ZQPS_finishUnitOrder decides. ZQPS_beginUnitOrder has to reset that state first.
 */
#include "api/unit_order.h"

#include "api/parser_context.h"
#include "bitstream/nal_unit_types.h"

namespace {

// type is only the reported value; the unit's place comes from the diagnostics' current unit.
ZQPS_COLD void orderFinding(HevcParserContext *context, uint8_t type, const char *rule) {
    ZQPS_finding(&context->diagnostics,
                 ZQPS_reasonValue(ZQPS_FINDING_UNIT_ORDER, ZQPS_element("nal_unit_type"), type,
                                  rule, "7.4.2.4.4"));
}

} // namespace

bool ZQPS_noteUnitOrder(HevcParserContext *context, uint8_t type, bool first) {
    HevcUnitOrder *order = &context->unitOrder;
    const int32_t index = context->diagnostics.unitIndex;
    bool found = false;
    // Separate from the chain below, so one unit can make two findings: a delimiter behind an end
    // of sequence is also not first.
    if (order->endUnit >= 0 && !(order->endType == ZQPS_NAL_EOS && type == ZQPS_NAL_EOB)) {
        orderFinding(context, type,
                     order->endType == ZQPS_NAL_EOS
                         ? "a NAL unit behind the end of sequence of its access unit"
                         : "a NAL unit behind the end of bitstream of its access unit");
        found = true;
    }
    if (type == ZQPS_NAL_AUD && !first) {
        orderFinding(context, type, "an access unit delimiter not first in its access unit");
        found = true;
    } else if (type == ZQPS_NAL_SUFFIX_SEI && context->firstSliceSeen == 0) {
        orderFinding(context, type, "a suffix SEI ahead of the first VCL unit of its access unit");
        found = true;
    } else if (ZQPS_isPrefixUnit(type) && context->firstSliceSeen != 0 &&
               order->behindVclUnit < 0) {
        // Fine between slice segments; a finding if no VCL unit follows.
        order->behindVclUnit = index;
        // Type and place are saved because the diagnostics will describe a later unit when the
        // packet ends.
        order->behindVclType = type;
        order->behindVclBegin = context->diagnostics.unitBegin;
        // With the latest slice segment at 0, a later one at 40 clears the unit; if the place is
        // still 0 at the end, it is a finding.
        order->sliceAtBehind = context->firstSlice.CtbAddrInTs;
    } else if (type == ZQPS_NAL_EOS || type == ZQPS_NAL_EOB) {
        order->endUnit = index;
        // An end of bitstream replaces an earlier end of sequence, and from then on no type is
        // excepted.
        order->endType = type;
    }
    return found;
}

bool ZQPS_finishUnitOrder(HevcParserContext *context) {
    HevcUnitOrder *order = &context->unitOrder;
    // Every later slice segment of the picture moves the latest place on.
    if (order->behindVclUnit < 0 || context->firstSlice.CtbAddrInTs != order->sliceAtBehind) {
        return false;
    }
    // The finding is of that unit: the diagnostics tell it for the while.
    HevcDiagnostics *diagnostics = &context->diagnostics;
    // Only the four fields changed below are put back from this copy; restoring the whole would
    // drop the finding just added.
    const HevcDiagnostics now = *diagnostics;
    diagnostics->unitIndex = order->behindVclUnit;
    diagnostics->unitBegin = order->behindVclBegin;
    diagnostics->unitType = order->behindVclType;
    // Negative, so the reason names no parameter set.
    diagnostics->parameterSetId = -1;
    orderFinding(context, order->behindVclType,
                 order->behindVclType == ZQPS_NAL_PREFIX_SEI
                     ? "a prefix SEI behind the last VCL unit of its access unit"
                     : "a parameter set behind the last VCL unit of its access unit");
    diagnostics->unitIndex = now.unitIndex;
    diagnostics->unitBegin = now.unitBegin;
    diagnostics->unitType = now.unitType;
    diagnostics->parameterSetId = now.parameterSetId;
    return true;
}
