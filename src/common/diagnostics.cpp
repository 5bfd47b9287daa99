// Recording the reasons of a call. Only failures and messages come here, out
// of line and off the path of a sound packet.
#include "common/diagnostics.h"

#include <cstdarg>
#include <cstdio>

namespace {

HevcReasonRecord makeReason(int32_t code, HevcElementName element, const char *rule,
                            const char *clause) {
    HevcReasonRecord reason{};
    reason.code = code;
    reason.element = element;
    reason.rule = rule;
    reason.clause = clause;
    return reason;
}

void stampUnit(const HevcDiagnostics *diagnostics, HevcReasonRecord *reason) {
    reason->unitIndex = diagnostics->unitIndex;
    reason->unitType = diagnostics->unitType;
    reason->unitOffset = diagnostics->unitOffset;
    reason->parameterSetId = diagnostics->parameterSetId;
}

// The unit's failure, unless an earlier check of the unit failed first.
int32_t recordFailure(HevcDiagnostics *diagnostics, const HevcReasonRecord &reason) {
    if (diagnostics != nullptr && diagnostics->failure.code == 0) {
        diagnostics->failure = reason;
        diagnostics->failure.message[0] = '\0';
        stampUnit(diagnostics, &diagnostics->failure);
    }
    return reason.code;
}

} // namespace

HevcReasonRecord ZQPS_reason(int32_t code, HevcElementName element, const char *rule,
                             const char *clause) {
    return makeReason(code, element, rule, clause);
}

HevcReasonRecord ZQPS_reasonValue(int32_t code, HevcElementName element, int64_t value,
                                  const char *rule, const char *clause) {
    HevcReasonRecord reason = makeReason(code, element, rule, clause);
    reason.fields = ZQPS_REASON_HAS_VALUE;
    reason.value = value;
    return reason;
}

HevcReasonRecord ZQPS_reasonRange(int32_t code, HevcElementName element, int64_t value, int64_t lo,
                                  int64_t hi, const char *clause) {
    HevcReasonRecord reason = makeReason(code, element, nullptr, clause);
    reason.fields = ZQPS_REASON_HAS_VALUE | ZQPS_REASON_HAS_RANGE;
    reason.value = value;
    reason.minimum = lo;
    reason.maximum = hi;
    return reason;
}

HevcReasonRecord ZQPS_reasonRangeRule(int32_t code, HevcElementName element, int64_t value,
                                      int64_t lo, int64_t hi, const char *rule,
                                      const char *clause) {
    HevcReasonRecord reason = ZQPS_reasonRange(code, element, value, lo, hi, clause);
    reason.rule = rule;
    return reason;
}

int32_t ZQPS_fail(HevcDiagnostics *diagnostics, const HevcReasonRecord &reason) {
    return recordFailure(diagnostics, reason);
}

int32_t ZQPS_failRange(HevcDiagnostics *diagnostics, int32_t code, HevcElementName element,
                       int64_t value, int64_t lo, int64_t hi, const char *clause) {
    return recordFailure(diagnostics, ZQPS_reasonRange(code, element, value, lo, hi, clause));
}

int32_t ZQPS_failRule(HevcDiagnostics *diagnostics, int32_t code, HevcElementName element,
                      const char *rule, const char *clause) {
    return recordFailure(diagnostics, makeReason(code, element, rule, clause));
}

int32_t ZQPS_failRuleValue(HevcDiagnostics *diagnostics, int32_t code, HevcElementName element,
                           int64_t value, const char *rule, const char *clause) {
    return recordFailure(diagnostics, ZQPS_reasonValue(code, element, value, rule, clause));
}

void ZQPS_appendReason(HevcDiagnostics *diagnostics, const HevcReasonRecord &reason) {
    uint32_t slot = diagnostics->count;
    if (slot >= static_cast<uint32_t>(ZQPS_MAX_REASONS)) {
        slot = ZQPS_MAX_REASONS - 1; // the last entry is written over
        if (diagnostics->delivered > slot) {
            diagnostics->delivered = slot;
        }
    } else {
        diagnostics->count = slot + 1u;
    }
    diagnostics->reasons[slot] = reason;
    stampUnit(diagnostics, &diagnostics->reasons[slot]);
}

int32_t ZQPS_message(HevcDiagnostics *diagnostics, const HevcReasonRecord &reason,
                     const char *format, ...) {
    va_list args;
    va_start(args, format);
    if (diagnostics == nullptr) {
        // A parser called on its own, outside a context: the message goes
        // straight to standard output.
        std::vprintf(format, args);
        va_end(args);
        return reason.code;
    }
    if (reason.code < 0) {
        recordFailure(diagnostics, reason);
    }
    HevcReasonRecord entry = reason;
    std::vsnprintf(entry.message, sizeof entry.message, format, args);
    va_end(args);
    ZQPS_appendReason(diagnostics, entry);
    return reason.code;
}
