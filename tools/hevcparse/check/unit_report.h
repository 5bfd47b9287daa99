// SPDX-License-Identifier: MIT
// What the check makes of the access units of a stream: the record of one
// access unit (UnitReport), the totals of an input or a run, the result of an
// input, and the runs of failures of one kind.
#ifndef HEVCPARSE_CHECK_UNIT_REPORT_H
#define HEVCPARSE_CHECK_UNIT_REPORT_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ZqHevcParser.h"
#include "check/cpb_curve.h"
#include "input/au_splitter.h"
#include "input/container_input.h"
#include "input/nal_units.h"

namespace hevcparse {

// A conformance finding of a call (the unit parses, a rule of H.265 beyond
// syntax broken), or a warning: what the library accepts though H.265 does
// not allow it.
struct Finding {
    std::string what; // failureWhat of the reason: what it says without where
    int32_t nal = -1; // the NAL unit's index in the packet, -1 for the access unit
    int32_t check = 0;
    bool warning = false;
};

// The text a finding is counted and listed under: a warning says so.
std::string findingKindText(const Finding &f);

struct UnitReport;
// Whether the unit has a conformance finding that is not a warning (what
// --strict fails an input for).
bool hasFinding(const UnitReport &r);

// What the tool makes of an access unit's result.
enum class Verdict {
    Ok,      // result 0
    Failed,  // a negative result
    Skipped, // not with --strict: a failure that the stream's start explains
             // (SkipKind says which)
};

// Why a unit was skipped.
enum class SkipKind {
    // -5 at a RASL picture of a CRA that begins the stream or follows an end
    // of sequence, or of the first IRAP picture of a joined stream: its
    // references precede the stream.
    Leading,
    // Before the first IRAP picture of a stream joined mid-way: a slice
    // segment naming a parameter set not received, a reference picture
    // missing (-5), or no IRAP picture after an end of sequence.
    Waiting,
};

// Sentinels written into the frame info record before every call: a field
// that still holds its sentinel afterwards was not written by the call.
constexpr int32_t kUnsetSize = INT32_MIN;
constexpr uint32_t kUnsetSliceType = UINT32_MAX;
constexpr int32_t kUnsetPoc = INT32_MIN;

// One access unit: what the splitter found, what the library said, and what
// the tool makes of it. Every listing prints from this record alone.
struct UnitReport {
    uint64_t index = 0; // in decoding order, from 0
    const AccessUnit *unit = nullptr;
    int32_t result = 0;         // of HevcParserOneFrame
    HevcParserFrameInfo info{}; // as the call left it: sentinels where it wrote nothing
    bool sizeWritten = false;   // width and height
    bool sliceTypeWritten = false;
    bool pocWritten = false;
    Verdict verdict = Verdict::Ok;
    // The access unit's NAL units: listed when the unit did not come out
    // Ok or when the NAL listing is asked for; null otherwise.
    const std::vector<NalUnit> *nals = nullptr;
    // Offset in the access unit of the packet cursor after the call.
    size_t cursor = 0;
    // Entry of *nals that the failed call stopped at; -1 when the call
    // returned 0 or failed before its first NAL unit.
    int failingNal = -1;
    // The library's messages during the call, UTF-8, one entry per message
    // (the reasons' text, or the library's own words with
    // --lib-messages=raw); null when they are kept out of the report
    // (--lib-messages=stderr or none).
    const std::vector<std::string> *messages = nullptr;
    // The reason of the call's failure (HevcParserGetReason); null when the
    // call returned 0 or left none.
    const HevcParserReason *failure = nullptr;
    // The failure is of the same kind as that of the access unit before
    // (see FailureRuns): the text listing leaves out its why line.
    bool sameKindAsBefore = false;
    SkipKind skip = SkipKind::Leading; // of a skipped unit
    uint64_t leadingCra = 0;           // of a skipped leading picture: the access unit of its CRA
    // The stream was joined mid-way and no IRAP picture has parsed yet (this
    // unit is not one).
    bool beforeIrap = false;
    // The conformance findings of the call (a limit broken, the result
    // unchanged), each as what it says without where; null when none.
    const std::vector<Finding> *findings = nullptr;
    // The CPB fullness of the access units (this one or earlier ones) that
    // became known with this call; null when none did.
    const std::vector<CpbPoint> *cpb = nullptr;
    // The container the unit came from (its time base) and the unit's
    // timestamps; null for an Annex-B input, whose units have none.
    const ContainerInfo *container = nullptr;
    ContainerTimes times;
};

// Totals of one input, or of all inputs.
struct Totals {
    uint64_t accessUnits = 0;
    uint64_t pictures[3] = {0, 0, 0}; // by slice_type: B, P, I, result 0 only
    uint64_t noSlice = 0;             // access units without a slice segment
    uint64_t failed = 0;
    uint64_t skipped = 0;    // Verdict::Skipped, of either kind
    uint64_t waiting = 0;    // of those, SkipKind::Waiting
    uint64_t beforeIrap = 0; // access units before the first IRAP picture of a joined stream
    std::map<int32_t, uint64_t> errors; // of the failed units
    // Conformance findings: their number, and for each kind the access units
    // it was found in, in order.
    uint64_t findings = 0;
    uint64_t warnings = 0; // warnings, counted apart from the findings
    std::map<std::string, std::vector<uint64_t>> findingUnits;
    uint64_t bytes = 0;
    double seconds = 0.0;
    bool stopped = false; // --max-errors or --first-error ended the check early
    // Of one input: why it looks truncated ("cut short: ...", "ends without
    // a picture: truncated? ..."), empty when it does not. Of all inputs:
    // empty, and truncatedFiles counts the inputs that do.
    std::string truncated;
    uint64_t truncatedFiles = 0;
};

void addTotals(Totals &into, const Totals &from);

// What a failure is, for grouping failing access units in a row: the same
// verdict, result, check, element, rule and value.
struct FailureKind {
    Verdict verdict = Verdict::Ok;
    SkipKind skip = SkipKind::Leading;
    int32_t result = 0;
    int32_t check = 0;
    std::string element;
    std::string rule;
    bool hasValue = false;
    int64_t value = 0;
    bool operator==(const FailureKind &o) const {
        return verdict == o.verdict && (verdict != Verdict::Skipped || skip == o.skip) &&
               result == o.result && check == o.check && element == o.element && rule == o.rule &&
               hasValue == o.hasValue && (!hasValue || value == o.value);
    }
};
FailureKind failureKind(const UnitReport &r);

// Consecutive failing access units of one kind: the first one's why line
// stands for them all, and a line at the run's end counts them.
struct FailureRun {
    FailureKind kind;
    uint64_t first = 0;
    uint64_t last = 0;
    std::string what; // failureKindWhat of the first
};
struct FailureRuns {
    bool open = false;
    FailureRun run;
};
// Called for every access unit of a stream, in order (listed or not): sets
// r.sameKindAsBefore, and returns true with the run that r ends in ended
// when a run of two or more access units ends before r.
bool advanceRuns(FailureRuns &runs, UnitReport &r, FailureRun &ended);
// At the stream's end: true with the last run when it holds two or more.
bool finishRuns(FailureRuns &runs, FailureRun &ended);
// What the run keeps of one input once it is checked.
struct FileResult {
    int status = 0; // 0, 1 or 2, as for the exit status
    Totals totals;
    std::string error;     // why the input was not checked, when status is 2
    std::string brief;     // profile, size and frame rate, for the index page
    std::string htmlError; // the page could not be written
    bool htmlWritten = false;
};

// "B", "P" or "I" for slice_type 0, 1, 2; "?" for any other value.
const char *sliceTypeLetter(uint32_t type);
// "ok", "failed" or "skipped".
const char *verdictName(Verdict v);
// The verdict as the JSON and CSV listings name it: verdictName, and
// "waiting" for a unit skipped before the first IRAP picture.
const char *unitVerdictName(const UnitReport &r);
// "HEVCPARSER_ERR_SPS_VALUE" for -11 (ZqHevcParserNames.h).
const char *resultName(int32_t code);

} // namespace hevcparse

#endif
