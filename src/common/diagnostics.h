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

// One reason: a failed check or a message. The strings are the library's
// own constants.
struct HevcReasonRecord {
    int32_t code;            // internal result of the failed check; 0 for a message of no failure
    int32_t result;          // the host's code of the unit, once delivered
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
    // -1 when not known.
    int32_t unitIndex;
    int32_t unitType;
    int32_t unitOffset;
    int32_t parameterSetId;
    char message[ZQPS_MESSAGE_SIZE]; // the library's message, GBK bytes; empty when none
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
    // decoder tell it.
    int32_t unitIndex;
    int32_t unitType;
    int32_t unitOffset;
    int32_t parameterSetId;
    // The first failed check of the unit; code 0 while none has failed.
    HevcReasonRecord failure;
    HevcMissingPictures missing;
    // The reasons of the call, in order: its messages, the failure's last.
    // When they overflow, the last entry is written over again.
    uint32_t count;
    uint32_t delivered; // entries printed or handed to the sink so far
    HevcReasonRecord reasons[ZQPS_MAX_REASONS];
};

// The range check: lo <= value <= hi, or the failure is recorded and the
// enclosing function returns code. Every range check of the library goes
// through here, so that none can fail without naming its element.
// owner is a bit reader or a HevcDiagnostics pointer; element a name or a
// ZQPS_element( ) with indices. Only a failure evaluates owner. The failure
// is recorded from a cold function of its own, so that the names and the
// clause are only ever loaded there: a compiler that sees them in the
// checking function hoists them out of its loops.
#define ZQPS_CHECK_RANGE(owner, code, element, value, lo, hi, clause)                              \
    do {                                                                                           \
        const int64_t zqpsValue = static_cast<int64_t>(value);                                     \
        const int64_t zqpsLo = static_cast<int64_t>(lo);                                           \
        const int64_t zqpsHi = static_cast<int64_t>(hi);                                           \
        if (ZQPS_UNLIKELY(zqpsValue < zqpsLo || zqpsValue > zqpsHi)) {                             \
            HevcDiagnostics *const zqpsDiagnostics = ZQPS_diagnosticsOf(owner);                    \
            return [=]() ZQPS_COLD_LAMBDA {                                                        \
                return ZQPS_failRange(zqpsDiagnostics, code, ZQPS_element(element), zqpsValue,     \
                                      zqpsLo, zqpsHi, clause);                                     \
            }();                                                                                   \
        }                                                                                          \
    } while (0)

// The diagnostics of a check's owner: the record itself (here), or a bit
// reader's (bitstream/bit_reader.h), so that ZQPS_CHECK_RANGE takes either.
inline HevcDiagnostics *ZQPS_diagnosticsOf(HevcDiagnostics *diagnostics) {
    return diagnostics;
}

// The parameter set that the unit is, or that a slice segment names, once
// its identifier is read.
inline void ZQPS_noteParameterSetId(HevcDiagnostics *diagnostics, uint32_t id) {
    if (diagnostics != nullptr) {
        diagnostics->parameterSetId = static_cast<int32_t>(id < 0x7FFFFFFFu ? id : 0x7FFFFFFFu);
    }
}

// Evaluates a failure's or a message's call in a cold function of its own
// (see ZQPS_CHECK_RANGE), capturing what it uses by value.
#define ZQPS_COLD_CALL(...) ([=]() ZQPS_COLD_LAMBDA { return __VA_ARGS__; }())

// Records a failed range check (the first of the unit wins) and returns
// code. diagnostics may be null (a parser called on its own).
ZQPS_COLD int32_t ZQPS_failRange(HevcDiagnostics *diagnostics, int32_t code,
                                 HevcElementName element, int64_t value, int64_t lo, int64_t hi,
                                 const char *clause);

// A broken rule, with the element it concerns (name null for none) and the
// value read when there is one.
ZQPS_COLD int32_t ZQPS_failRule(HevcDiagnostics *diagnostics, int32_t code, HevcElementName element,
                                const char *rule, const char *clause);
ZQPS_COLD int32_t ZQPS_failRuleValue(HevcDiagnostics *diagnostics, int32_t code,
                                     HevcElementName element, int64_t value, const char *rule,
                                     const char *clause);

// Records any reason as the unit's failure (the first wins); returns its
// code.
ZQPS_COLD int32_t ZQPS_fail(HevcDiagnostics *diagnostics, const HevcReasonRecord &reason);

// A message of the library (printf-style GBK text) with the reason it gives.
// A reason whose code is negative is the unit's failure as well (unless one
// was recorded before); returns the code.
ZQPS_COLD int32_t ZQPS_message(HevcDiagnostics *diagnostics, const HevcReasonRecord &reason,
                               const char *format, ...) ZQPS_PRINTF_LIKE(3, 4);

// A reason record for ZQPS_message: element, rule and clause, no value.
HevcReasonRecord ZQPS_reason(int32_t code, HevcElementName element, const char *rule,
                             const char *clause);
HevcReasonRecord ZQPS_reasonValue(int32_t code, HevcElementName element, int64_t value,
                                  const char *rule, const char *clause);
HevcReasonRecord ZQPS_reasonRange(int32_t code, HevcElementName element, int64_t value, int64_t lo,
                                  int64_t hi, const char *clause);
// A range with a rule that says what the range stands for.
HevcReasonRecord ZQPS_reasonRangeRule(int32_t code, HevcElementName element, int64_t value,
                                      int64_t lo, int64_t hi, const char *rule, const char *clause);

// Appends a reason to the call's list, stamped with the current unit.
ZQPS_COLD void ZQPS_appendReason(HevcDiagnostics *diagnostics, const HevcReasonRecord &reason);

// Forgets the reasons of the last call.
inline void ZQPS_beginCallDiagnostics(HevcDiagnostics *diagnostics) {
    diagnostics->count = 0;
    diagnostics->delivered = 0;
    diagnostics->failure.code = 0;
    diagnostics->unitIndex = -1;
    diagnostics->unitType = -1;
    diagnostics->unitOffset = -1;
    diagnostics->parameterSetId = -1;
}

// The unit that the following checks are about.
inline void ZQPS_beginUnitDiagnostics(HevcDiagnostics *diagnostics, int32_t index, int32_t offset) {
    diagnostics->unitIndex = index;
    diagnostics->unitOffset = offset;
    diagnostics->unitType = -1;
    diagnostics->parameterSetId = -1;
    diagnostics->failure.code = 0;
}

#endif
