// SPDX-License-Identifier: MIT
#include "output/writer.h"

namespace hevcparse {

// Picks the writer for a report format, and passes the events of a run on to the writers held in
// all_, in the order they were added. Writers keeps no other state, so the order of the events is
// up to the caller.
std::unique_ptr<Writer> makeReportWriter(Format format, Listing listing) {
    switch (format) {
    case Format::Json:
        return makeJsonWriter(listing);
    case Format::Csv:
        return makeCsvWriter(listing);
    case Format::Text:
        break;
    }
    return makeTextWriter(listing);
}

void Writers::beginRun(FILE *f) {
    for (auto &w : all_) {
        w->beginRun(f);
    }
}

void Writers::beginInput(FILE *f, const InputStart &in) {
    for (auto &w : all_) {
        w->beginInput(f, in);
    }
}

void Writers::unit(FILE *f, const UnitReport &r, bool listed) {
    for (auto &w : all_) {
        w->unit(f, r, listed);
    }
}

void Writers::failureRun(FILE *f, const FailureRun &run) {
    for (auto &w : all_) {
        w->failureRun(f, run);
    }
}

void Writers::endInput(FILE *f, const InputEnd &end) {
    for (auto &w : all_) {
        w->endInput(f, end);
    }
}

void Writers::afterInput(const InputEnd &end) {
    for (auto &w : all_) {
        w->afterInput(end);
    }
}

bool Writers::endRun(FILE *f, const RunEnd &end, std::string &error) {
    bool ok = true;
    for (auto &w : all_) {
        // endRun stands before ok in the expression, so the remaining writers are still ended
        // after one has failed.
        ok = w->endRun(f, end, error) && ok;
    }
    return ok;
}

bool Writers::linesShowProgress() const {
    // One writer that shows progress is enough to answer for all.
    for (const auto &w : all_) {
        if (w->linesShowProgress()) {
            return true;
        }
    }
    return false;
}

} // namespace hevcparse
