// SPDX-License-Identifier: MIT
// The HTML report (--html): one self-contained page per input with the
// stream description, the access-unit sizes in decoding order, the bitrate,
// the GOP structure and every failure, drawn as inline SVG by the tool (no
// script, no font, nothing fetched: a Content-Security-Policy of
// default-src 'none' says so to the browser). For several inputs an index
// page links one such page per input.
//
// The plots stay light for long streams: up to kHtmlMarksMax access units
// get one mark each; above that the plot is drawn in kHtmlMarksMax columns,
// each showing the largest access unit of its range, red when any unit of
// the range failed. The table of failures always lists every one.
#ifndef HEVCPARSE_HTML_REPORT_H
#define HEVCPARSE_HTML_REPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "check/unit_report.h"

namespace hevcparse {

// Width of the plots in SVG units, and the most marks a plot draws.
constexpr int kHtmlMarksMax = 1200;

// One access unit as the plots need it.
struct HtmlUnit {
    uint64_t pos = 0;
    uint32_t size = 0;
    int32_t result = 0;
    int32_t poc = 0;
    int8_t sliceType = -1; // 0 B, 1 P, 2 I; -1 not written by the call
    Verdict verdict = Verdict::Ok;
    int8_t irapType = -1; // nal_unit_type (16..23) of an IRAP picture's first slice segment
    bool pocWritten = false;
    // The CPB of the HRD (the library's model): bits just before and just
    // after the unit's removal; cpbBefore -1 where none is known.
    double cpbBefore = -1;
    double cpbAfter = -1;
    double cpbSize = 0;
    bool cpbVcl = false;
};

// What the page says under an access unit: why it failed or was skipped, and
// the library's messages of its call.
struct HtmlNote {
    uint64_t au = 0;
    std::string why; // whyText of check/reasons.h, for a failing or skipped unit
    std::vector<std::string> messages;
    // Its conformance findings (a warning says so), with the NAL unit each
    // is of (-1: the access unit).
    std::vector<Finding> findings;
    // Of a failing or skipped unit: its kind (for the table of failures,
    // where a run of one kind is one row) and the reason's parts.
    FailureKind kind;
    std::string kindWhat; // failureKindWhat, or the why text without a reason
    std::string element;
    std::string value; // "" when the reason has none
    std::string range; // "-26..25"; ""
    std::string clause;
};

// Gathered unit by unit during the check.
struct HtmlCollector {
    std::vector<HtmlUnit> units;
    // failing and skipped units, and any unit with messages or findings
    std::vector<HtmlNote> notes;
};

void htmlAddUnit(HtmlCollector &c, const UnitReport &r);
// The CPB fullness of units already added.
void htmlAddCpbPoints(HtmlCollector &c, const std::vector<CpbPoint> &points);

// What the page shows besides the units.
struct HtmlPage {
    std::string label;        // the input as named on the command line
    std::string format;       // "Annex-B byte stream" or the container's format
    std::string summary;      // the text summary (printSummaryText), description included
    std::string gop;          // the GOP structure in words
    double frameRate = 0.0;   // pictures per second; 0 unknown
    bool messagesKept = true; // false when --lib-messages keeps them out of the report
    int status = 0;
    std::string truncated; // why the input looks truncated (Totals::truncated); empty if not
    // Where a sequence of other parameter sets begins (after the first one):
    // a marker on the size plot, with what it is in its tooltip.
    struct SequenceMark {
        uint64_t au = 0;
        std::string what;
    };
    std::vector<SequenceMark> sequences;
};

// Writes the page; false with a message in error.
bool writeHtmlReport(const std::string &path, const HtmlPage &page, const HtmlCollector &c,
                     std::string &error);

// One input of the index page.
struct HtmlIndexEntry {
    std::string label;
    std::string href; // of its page, relative to the index; empty when none was written
    int status = 0;
    std::string error; // why the input was not checked (status 2)
    std::string brief; // profile, size, frame rate, and where the size changes
    Totals totals;
};

bool writeHtmlIndex(const std::string &path, const std::vector<HtmlIndexEntry> &entries,
                    const std::string &summary, std::string &error);

// The folder of the per-input pages of an index at path ("out.html" ->
// "out_files") and the name of the page of the input at position index
// (from 0) of count: "0001-NAME.html", NAME the input's file name with
// every byte but letters, digits, '.', '-' and '_' replaced by '_'.
std::string htmlPagesFolder(const std::string &indexPath);
std::string htmlPageName(size_t index, size_t count, const std::string &label);

// A summary as the text report prints it (printSummaryText), as a string.
std::string summaryText(const std::string &label, const Totals &t, const char *error,
                        const std::string &description);

} // namespace hevcparse

#endif
