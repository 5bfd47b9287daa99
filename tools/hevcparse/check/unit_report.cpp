// SPDX-License-Identifier: MIT
#include "check/unit_report.h"

#include "ZqHevcParserNames.h"
#include "check/reasons.h"

namespace hevcparse {

// Adds up the counters of checked inputs, gives verdicts and slice types their names for the
// listings, and groups failing access units in a row into runs. For the grouping, failureKind
// reduces a report to the values that get compared, advanceRuns holds them against the open run in
// FailureRuns, and finishRuns closes the run that the stream ends in. That state lives on between
// calls, so advanceRuns needs the units of one stream in order, and finishRuns comes after the
// last of them.
void addTotals(Totals &into, const Totals &from) {
    into.accessUnits += from.accessUnits;
    for (int i = 0; i < 3; ++i) {
        into.pictures[i] += from.pictures[i];
    }
    into.noSlice += from.noSlice;
    into.failed += from.failed;
    into.skipped += from.skipped;
    into.waiting += from.waiting;
    into.beforeIrap += from.beforeIrap;
    into.findings += from.findings;
    into.warnings += from.warnings;
    // The unit indexes of from go behind those already held under the same text, so the order of
    // the addTotals calls shows in the lists.
    for (const auto &f : from.findingUnits) {
        std::vector<uint64_t> &units = into.findingUnits[f.first];
        units.insert(units.end(), f.second.begin(), f.second.end());
    }
    for (const auto &e : from.errors) {
        into.errors[e.first] += e.second;
    }
    into.bytes += from.bytes;
    into.seconds += from.seconds;
    into.stopped = into.stopped || from.stopped;
    into.truncatedFiles += from.truncatedFiles;
}

std::string findingKindText(const Finding &f) {
    return f.warning ? "warning: " + f.what : f.what;
}

bool hasFinding(const UnitReport &r) {
    if (r.findings != nullptr) {
        for (const Finding &f : *r.findings) {
            if (!f.warning) {
                return true;
            }
        }
    }
    return false;
}

const char *resultName(int32_t code) {
    return zqhevc_result_name(code);
}

const char *sliceTypeLetter(uint32_t type) {
    switch (type) {
    case 0:
        return "B";
    case 1:
        return "P";
    case 2:
        return "I";
    default:
        return "?";
    }
}

const char *verdictName(Verdict v) {
    switch (v) {
    case Verdict::Ok:
        return "ok";
    case Verdict::Failed:
        return "failed";
    case Verdict::Skipped:
        return "skipped";
    }
    return "?";
}

const char *unitVerdictName(const UnitReport &r) {
    if (r.verdict == Verdict::Skipped && r.skip == SkipKind::Waiting) {
        return "waiting";
    }
    return verdictName(r.verdict);
}

FailureKind failureKind(const UnitReport &r) {
    FailureKind k;
    k.verdict = r.verdict;
    k.skip = r.skip;
    k.result = r.result;
    // Without a reason the fields below keep their defaults, and such failures are told apart by
    // verdict, skip kind and result alone.
    if (r.failure != nullptr) {
        k.check = r.failure->check;
        k.element = r.failure->element;
        k.rule = r.failure->rule;
        k.hasValue = (r.failure->fields & HEVCPARSER_REASON_HAS_VALUE) != 0;
        k.value = r.failure->value;
    }
    return k;
}

bool advanceRuns(FailureRuns &runs, UnitReport &r, FailureRun &ended) {
    const bool failing = r.verdict != Verdict::Ok;
    const FailureKind kind = failing ? failureKind(r) : FailureKind();
    // Units 4 and 5 failing alike make a run with first 4 and last 5; unit 6 ends it by passing or
    // by failing differently. A gap in the indexes ends it too.
    const bool continues =
        failing && runs.open && runs.run.kind == kind && runs.run.last + 1 == r.index;
    bool endedRun = false;
    if (runs.open && !continues) {
        endedRun = runs.run.last > runs.run.first;
        // Copied out before a new run can overwrite it below. This happens for a run of one unit
        // as well, so only the return value says whether there is a run to report.
        ended = runs.run;
        runs.open = false;
    }
    r.sameKindAsBefore = continues;
    if (continues) {
        runs.run.last = r.index;
    } else if (failing) {
        runs.open = true;
        runs.run.kind = kind;
        runs.run.first = r.index;
        runs.run.last = r.index;
        runs.run.what = r.failure != nullptr ? failureKindWhat(*r.failure) : whyText(r);
    }
    return endedRun;
}

bool finishRuns(FailureRuns &runs, FailureRun &ended) {
    const bool endedRun = runs.open && runs.run.last > runs.run.first;
    ended = runs.run;
    runs.open = false;
    return endedRun;
}

} // namespace hevcparse
