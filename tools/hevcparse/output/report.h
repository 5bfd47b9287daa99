// The report: one record per access unit (UnitReport), printed as the
// access-unit listing or the NAL unit listing, in text, JSON Lines or CSV,
// and the summaries.
#ifndef HEVCPARSE_REPORT_H
#define HEVCPARSE_REPORT_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ZqHevcParser.h"
#include "input/au_splitter.h"
#include "input/container_input.h"
#include "input/nal_units.h"

namespace hevcparse {

// What the tool makes of an access unit's result.
enum class Verdict {
    Ok,      // result 0
    Failed,  // a negative result
    Skipped, // -5 at a RASL picture of a CRA that begins the stream or follows
             // an end of sequence (not with --strict): its references precede
             // the stream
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
    uint64_t leadingCra = 0; // of a skipped unit: the access unit of its CRA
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
    uint64_t skipped = 0;               // Verdict::Skipped
    std::map<int32_t, uint64_t> errors; // of the failed units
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
    int32_t result = 0;
    int32_t check = 0;
    std::string element;
    std::string rule;
    bool hasValue = false;
    int64_t value = 0;
    bool operator==(const FailureKind &o) const {
        return verdict == o.verdict && result == o.result && check == o.check &&
               element == o.element && rule == o.rule && hasValue == o.hasValue &&
               (!hasValue || value == o.value);
    }
};
FailureKind failureKind(const UnitReport &r);

// What failed, in words: the reason's text without its place ("init_qp_minus26
// = 40, allowed -26..25 (7.4.3.3.1)"), the missing pictures of a -5 when the
// text does not list them; the check's code when the reason names nothing.
std::string failureWhat(const HevcParserReason &reason);
// The same, for a failure of this kind over several access units: without
// what differs from one to the next (the missing pictures).
std::string failureKindWhat(const HevcParserReason &reason);
// Where it failed: "PPS 0, NAL unit 2 of 5 (PPS_NUT, 34) at offset 74,
// length 8" (stream offset); for a -6 where the next picture began.
std::string failureWhere(const UnitReport &r);
// The why line's text: what and where; without a reason the failing NAL
// unit alone.
std::string whyText(const UnitReport &r);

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
// "         why: AU 8 to 49: WHAT (42 access units)"
void printRunText(FILE *f, const FailureRun &run);

enum class Format { Text, Json, Csv };
enum class Listing { Units, Nals };

// "B", "P" or "I" for slice_type 0, 1, 2; "?" for any other value.
const char *sliceTypeLetter(uint32_t type);
// "ok", "failed" or "skipped".
const char *verdictName(Verdict v);
const char *resultName(int32_t code);

// A JSON string of any bytes: UTF-8 is kept, each ill-formed sequence becomes
// U+FFFD, quotes, backslashes and control characters are escaped.
std::string jsonString(const std::string &s);

// A CSV field (RFC 4180): quoted when it holds a comma, quote, CR or LF, with
// quotes doubled.
std::string csvField(const std::string &s);
// A CSV field of free text on one line: each CR, LF or tab a space, then
// csvField.
std::string csvText(const std::string &s);

// The header of a listing: the column heads in text (after a "# LABEL" line,
// which names the container format, and the lines of description, the
// stream description's top part) and CSV (once per run); nothing in JSON.
// A text listing of a container's units has pts and dts columns.
void printListingHeader(FILE *f, Format format, Listing listing, const std::string &label,
                        const ContainerInfo *container = nullptr,
                        const std::string &description = std::string());

// The access unit's entry: one line or object per access unit (Units), or
// per NAL unit (Nals).
void printUnit(FILE *f, Format format, Listing listing, const UnitReport &r,
               const std::string &label);

// description: lines of the stream description to end the summary with.
void printSummaryText(FILE *f, const std::string &label, const Totals &t, const char *error,
                      const std::string &description = std::string());
// label null: the total over several inputs. stream: members of an input's
// summary that describe the stream (",\"format\":...,\"stream\":{...}"),
// placed before "status".
void printSummaryJson(FILE *f, const std::string *label, size_t files, const Totals &t,
                      const char *error, int status, const std::string &stream = std::string());

} // namespace hevcparse

#endif
