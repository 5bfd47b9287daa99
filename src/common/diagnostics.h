// SPDX-License-Identifier: MIT
// Why a unit failed, and what the library said on the way: the reasons of
// one HevcParserOneFrame call. Every check records its syntax element (as
// H.265 names it) or the rule it enforces, the value read, the range it
// allows and the clause, only when it fails: a sound packet writes nothing
// here but the unit it is at.
//
// The library's messages (GBK text, as they always were) are recorded here
// too, with the reason they stand for; the entry points print them on
// standard output, or hand them to the host's message sink, in the order
// they were recorded.
#ifndef ZQPS_DIAGNOSTICS_H
#define ZQPS_DIAGNOSTICS_H

#include <cstdint>

#include "common/hevc_limits.h"
#include "common/inlining.h"

#if defined(__GNUC__)
#define ZQPS_COLD __attribute__((cold, noinline))
#define ZQPS_COLD_LAMBDA __attribute__((cold, noinline))
#define ZQPS_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define ZQPS_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define ZQPS_COLD
#define ZQPS_COLD_LAMBDA
#define ZQPS_UNLIKELY(x) (x)
#define ZQPS_PRINTF_LIKE(f, a)
#endif

// A syntax element with up to two indices (delta_poc_s0_minus1[ 2 ]), or a
// derived variable; index -1 when there is none.
struct HevcElementName {
    const char *name;
    int32_t index0;
    int32_t index1;
};

inline HevcElementName ZQPS_element(const char *name, int32_t index0 = -1, int32_t index1 = -1) {
    return HevcElementName{name, index0, index1};
}
inline HevcElementName ZQPS_element(HevcElementName element) {
    return element;
}

// What a reason holds besides its element and rule.
constexpr uint8_t ZQPS_REASON_HAS_VALUE = 1u;
constexpr uint8_t ZQPS_REASON_HAS_RANGE = 2u;

// One reason: a failed check or what a message says. The strings are the
// library's own constants.
struct HevcReasonRecord {
    int32_t code;            // internal result of the failed check; 0 for a message of no failure
    int32_t result;          // the host's code of the unit, once delivered
    uint8_t finding;         // 1: a conformance finding, 2: a warning; code its kind, no failure
    HevcElementName element; // name null when the reason is a rule alone
    const char *rule;        // what was broken, in words; null for a plain range
    const char *clause;      // H.265 clause, null when none
    uint8_t fields;          // ZQPS_REASON_HAS_VALUE, ZQPS_REASON_HAS_RANGE
    int64_t value;
    int64_t minimum;
    int64_t maximum;
    // Where: the unit's index in the packet (-1 before the first), its
    // nal_unit_type, the offset of its first header byte in the packet, and
    // the parameter set it is (or, for a slice segment, the PPS it names),
    // -1 when not known. Stamped when the reason is delivered or kept.
    int32_t unitIndex;
    int32_t unitType;
    int32_t unitOffset;
    int32_t parameterSetId;
};

// A reason kept for the host, with the library's message (GBK bytes; empty
// when it wrote none).
struct HevcKeptReason {
    HevcReasonRecord reason;
    char message[ZQPS_MESSAGE_SIZE];
};

// The reference pictures that a slice names and the picture table lacks
// (the failure of HEVCPARSER_ERR_REF_MISSING).
struct HevcMissingPictures {
    int32_t count; // all of them, also beyond those listed
    int32_t PicOrderCntVal[ZQPS_MAX_MISSING_LISTED];
    uint8_t longTerm[ZQPS_MAX_MISSING_LISTED];
};

struct HevcDiagnostics {
    // The unit being handled, as the packet splitter and the NAL unit
    // decoder tell it: its index, where its header lies in the packet that
    // begins at packetStart (null before the first unit), its type (-1 until
    // its header is read) and its parameter set (-1 until read).
    int32_t unitIndex;
    int32_t unitType;
    const uint8_t *packetStart;
    const uint8_t *unitBegin;
    int32_t parameterSetId;
    // The first failed check of the call's unit failure.unitIndex; code 0
    // while none has failed in the call.
    HevcReasonRecord failure;
    HevcMissingPictures missing;
    // The reasons of the call, in order: its messages, the failure's last.
    // When they overflow, the last entry is written over again.
    uint32_t count;
    uint32_t delivered; // entries printed or handed to the sink so far
    HevcKeptReason reasons[ZQPS_MAX_REASONS];
};

// Reason records: element, rule and clause, with a value or a range.
ZQPS_ALWAYS_INLINE HevcReasonRecord ZQPS_reason(int32_t code, HevcElementName element,
                                                const char *rule, const char *clause) {
    HevcReasonRecord reason{};
    reason.code = code;
    reason.element = element;
    reason.rule = rule;
    reason.clause = clause;
    return reason;
}

ZQPS_ALWAYS_INLINE HevcReasonRecord ZQPS_reasonValue(int32_t code, HevcElementName element,
                                                     int64_t value, const char *rule,
                                                     const char *clause) {
    HevcReasonRecord reason = ZQPS_reason(code, element, rule, clause);
    reason.fields = ZQPS_REASON_HAS_VALUE;
    reason.value = value;
    return reason;
}

// A range with a rule that says what the range stands for (null: none).
ZQPS_ALWAYS_INLINE HevcReasonRecord ZQPS_reasonRangeRule(int32_t code, HevcElementName element,
                                                         int64_t value, int64_t lo, int64_t hi,
                                                         const char *rule, const char *clause) {
    HevcReasonRecord reason = ZQPS_reason(code, element, rule, clause);
    reason.fields = ZQPS_REASON_HAS_VALUE | ZQPS_REASON_HAS_RANGE;
    reason.value = value;
    reason.minimum = lo;
    reason.maximum = hi;
    return reason;
}

ZQPS_ALWAYS_INLINE HevcReasonRecord ZQPS_reasonRange(int32_t code, HevcElementName element,
                                                     int64_t value, int64_t lo, int64_t hi,
                                                     const char *clause) {
    return ZQPS_reasonRangeRule(code, element, value, lo, hi, nullptr, clause);
}

// Records a reason as the unit's failure, unless a check of the unit failed
// before, and returns its code. diagnostics may be null (a parser called on
// its own). The record is written in place: a call on the failure branch,
// cold as it is, costs the sound path of the function around it.
ZQPS_ALWAYS_INLINE int32_t ZQPS_fail(HevcDiagnostics *diagnostics, const HevcReasonRecord &reason) {
    if (diagnostics != nullptr && (diagnostics->failure.code == 0 ||
                                   diagnostics->failure.unitIndex != diagnostics->unitIndex)) {
        diagnostics->failure = reason;
        diagnostics->failure.unitIndex = diagnostics->unitIndex;
    }
    return reason.code;
}

ZQPS_ALWAYS_INLINE int32_t ZQPS_failRange(HevcDiagnostics *diagnostics, int32_t code,
                                          HevcElementName element, int64_t value, int64_t lo,
                                          int64_t hi, const char *clause) {
    return ZQPS_fail(diagnostics, ZQPS_reasonRange(code, element, value, lo, hi, clause));
}

// A broken rule, with the element it concerns (name null for none) and the
// value read when there is one.
ZQPS_ALWAYS_INLINE int32_t ZQPS_failRule(HevcDiagnostics *diagnostics, int32_t code,
                                         HevcElementName element, const char *rule,
                                         const char *clause) {
    return ZQPS_fail(diagnostics, ZQPS_reason(code, element, rule, clause));
}

ZQPS_ALWAYS_INLINE int32_t ZQPS_failRuleValue(HevcDiagnostics *diagnostics, int32_t code,
                                              HevcElementName element, int64_t value,
                                              const char *rule, const char *clause) {
    return ZQPS_fail(diagnostics, ZQPS_reasonValue(code, element, value, rule, clause));
}

// The diagnostics of a check's owner: the record itself (here), or a bit
// reader's (bitstream/bit_reader.h), so that ZQPS_CHECK_RANGE takes either.
inline HevcDiagnostics *ZQPS_diagnosticsOf(HevcDiagnostics *diagnostics) {
    return diagnostics;
}

// The range check: lo <= value <= hi, or the failure is recorded and the
// enclosing function returns code. Every range check of the library goes
// through here, so that none can fail without naming its element. owner is
// a bit reader or a HevcDiagnostics pointer; element a name or a
// ZQPS_element( ) with indices. Only a failure evaluates owner.
#define ZQPS_CHECK_RANGE(owner, code, element, value, lo, hi, clause)                              \
    do {                                                                                           \
        const int64_t zqpsValue = static_cast<int64_t>(value);                                     \
        const int64_t zqpsLo = static_cast<int64_t>(lo);                                           \
        const int64_t zqpsHi = static_cast<int64_t>(hi);                                           \
        if (ZQPS_UNLIKELY(zqpsValue < zqpsLo || zqpsValue > zqpsHi)) {                             \
            return ZQPS_failRange(ZQPS_diagnosticsOf(owner), code, ZQPS_element(element),          \
                                  zqpsValue, zqpsLo, zqpsHi, clause);                              \
        }                                                                                          \
    } while (0)

// The parameter set that the unit is, or that a slice segment names, once
// its identifier is read.
inline void ZQPS_noteParameterSetId(HevcDiagnostics *diagnostics, uint32_t id) {
    if (diagnostics != nullptr) {
        diagnostics->parameterSetId = static_cast<int32_t>(id < 0x7FFFFFFFu ? id : 0x7FFFFFFFu);
    }
}

// Evaluates a message's call in a cold function of its own, capturing what
// it uses by value, so that the message's arguments are only ever worked
// out there.
#define ZQPS_COLD_CALL(...) ([=]() ZQPS_COLD_LAMBDA { return __VA_ARGS__; }())

// A message of the library (printf-style GBK text) with the reason it gives.
// A reason whose code is negative is the unit's failure as well (unless one
// was recorded before); returns the code. Without diagnostics (a parser
// called on its own) the message goes straight to standard output.
ZQPS_COLD int32_t ZQPS_message(HevcDiagnostics *diagnostics, const HevcReasonRecord &reason,
                               const char *format, ...) ZQPS_PRINTF_LIKE(3, 4);

// Appends a reason to the call's list, stamped with the current unit, with
// the message (null: none).
ZQPS_COLD void ZQPS_appendReason(HevcDiagnostics *diagnostics, const HevcReasonRecord &reason,
                                 const char *message);

// Keeps a conformance finding (a reason of code ZQPS_FINDING_*): the unit
// parses, but breaks a limit; no message goes with it.
ZQPS_COLD void ZQPS_finding(HevcDiagnostics *diagnostics, HevcReasonRecord reason);

// Keeps a warning (a reason of code ZQPS_FINDING_*): what the library accepts on
// purpose, though H.265 does not allow it.
ZQPS_COLD void ZQPS_warning(HevcDiagnostics *diagnostics, HevcReasonRecord reason);

// Stamps a reason with the unit being handled.
void ZQPS_stampUnit(const HevcDiagnostics *diagnostics, HevcReasonRecord *reason);

// Forgets the reasons of the last call, of a packet that begins at
// packetStart.
inline void ZQPS_beginCallDiagnostics(HevcDiagnostics *diagnostics, const uint8_t *packetStart) {
    diagnostics->count = 0;
    diagnostics->delivered = 0;
    diagnostics->packetStart = packetStart;
    diagnostics->failure.code = 0;
}

// What is said before the first unit of a call (or outside a call) is said
// of no unit.
inline void ZQPS_noUnitDiagnostics(HevcDiagnostics *diagnostics) {
    diagnostics->unitBegin = nullptr;
    diagnostics->unitIndex = -1;
    diagnostics->unitType = -1;
    diagnostics->parameterSetId = -1;
    diagnostics->failure.code = 0;
}

// The unit that the following checks are about, the index-th of the packet,
// its header at begin. Its type is told once its header is read.
inline void ZQPS_beginUnitDiagnostics(HevcDiagnostics *diagnostics, int32_t index,
                                      const uint8_t *begin) {
    diagnostics->unitIndex = index;
    diagnostics->unitBegin = begin;
    diagnostics->parameterSetId = -1;
}

#endif
