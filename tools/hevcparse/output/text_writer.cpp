// SPDX-License-Identifier: MIT
#include "output/text_writer.h"

#include <cinttypes>
#include <cstdio>

#include "check/reasons.h"
#include "output/listing.h"
#include "output/writer.h"
#include "text/format.h"

namespace hevcparse {

namespace {

// The access units of a finding as ranges: "0, 5-9, 12", at most 8 ranges.
std::string unitRanges(const std::vector<uint64_t> &units) {
    std::string s;
    size_t ranges = 0;
    for (size_t i = 0; i < units.size();) {
        size_t j = i;
        // Only neighbours are compared, so 0, 5, 6, 7, 8, 9, 12 gives the runs 0, 5-9 and 12; a
        // number that repeats or goes back starts a new range.
        while (j + 1 < units.size() && units[j + 1] == units[j] + 1) {
            ++j;
        }
        // The ninth range is counted but not written: ", ..." takes its place and the rest of the
        // list is dropped.
        if (++ranges > 8) {
            s += ", ...";
            break;
        }
        s += (s.empty() ? "" : ", ") + std::to_string(units[i]);
        // A run of one keeps the bare number; two neighbours already print as "5-6".
        if (j > i) {
            s += "-" + std::to_string(units[j]);
        }
        // The loop header has no step of its own; this moves past the whole run and so guarantees
        // progress.
        i = j + 1;
    }
    return s;
}

// Conformance findings: their number, then each kind once with its access
// units.
void writeFindings(FILE *f, const Totals &t) {
    // Warnings alone are enough for the long form, which then begins with "0 findings and 1
    // warning".
    if (t.findings == 0 && t.warnings == 0) {
        std::fprintf(f, "  conformance   none\n");
        return;
    }
    std::string warnings;
    if (t.warnings != 0) {
        warnings = format(" and %" PRIu64 " warning%s", t.warnings, t.warnings == 1 ? "" : "s");
    }
    std::fprintf(f,
                 "  conformance   %" PRIu64
                 " finding%s%s (the units parse; a rule of H.265 beyond syntax broken):\n",
                 t.findings, t.findings == 1 ? "" : "s", warnings.c_str());
    for (const auto &kind : t.findingUnits) {
        std::fprintf(f, "                %s (au %s)\n", kind.first.c_str(),
                     unitRanges(kind.second).c_str());
    }
}

// Both reasons are shared by the why lines of the listing and the skipped lines of the summary, so
// that the two can be matched by their words.
constexpr const char *kSkippedWhy = "leading picture without its references";
constexpr const char *kWaitingWhy = "waiting for a random access point";

// The pts and dts columns of a text line (containers only).
std::string timesText(const UnitReport &r) {
    if (r.container == nullptr) {
        return "";
    }
    // Two right-aligned columns of 12, each with a space after it, make 26 characters, the width
    // of the pts and dts heads in printListingHeader. A unit without a time gets "-" so that the
    // columns after it stay in place.
    char text[64];
    const std::string pts = secondsText(r, r.times.pts);
    const std::string dts = secondsText(r, r.times.dts);
    std::snprintf(text, sizeof text, "%12s %12s ", pts.empty() ? "-" : pts.c_str(),
                  dts.empty() ? "-" : dts.c_str());
    return text;
}

// Writes the indented lines under a listing line: the reason of a verdict other than Ok, for a
// skipped unit also what it was skipped for, then the library's messages. The messages do not
// depend on the verdict, so a unit that is Ok can have them too. For a unit that repeats the kind
// before it, the early return drops the messages along with the reason.
void printUnitWhyText(FILE *f, const UnitReport &r) {
    if (r.sameKindAsBefore) {
        return; // the run's first access unit says why, its end counts them
    }
    if (r.verdict != Verdict::Ok) {
        std::fprintf(f, "         why: %s\n", whyText(r).c_str());
        // Waiting has no CRA to point to; the other skips name theirs through leadingCra, which is
        // read only in that branch.
        if (r.verdict == Verdict::Skipped && r.skip == SkipKind::Waiting) {
            std::fprintf(f,
                         "         skipped: %s (the stream was joined mid-way: no IRAP picture "
                         "has parsed yet)\n",
                         kWaitingWhy);
        } else if (r.verdict == Verdict::Skipped) {
            std::fprintf(
                f, "         skipped: %s (RASL picture of the CRA at access unit %" PRIu64 ")\n",
                kSkippedWhy, r.leadingCra);
        }
    }
    if (r.messages != nullptr) {
        for (const std::string &m : *r.messages) {
            std::fprintf(f, "         library: %s\n", m.c_str());
        }
    }
}

// Prints one access unit as one table row and its why lines below. A field without a value shows
// "-", so each row has the same number of columns. The widths here and in the Units branch of
// printListingHeader have to change together.
void printUnitText(FILE *f, const UnitReport &r) {
    const AccessUnit &u = *r.unit;
    std::string nal = nalTypesText(u);
    if (nal.empty()) {
        nal = "-";
    }
    // Two 32-bit numbers with sign and the "x" take at most 23 characters, so the buffer holds any
    // size.
    char picture[32] = "-";
    if (r.sizeWritten) {
        std::snprintf(picture, sizeof picture, "%" PRId32 "x%" PRId32, r.info.width, r.info.height);
    }
    char poc[16] = "-";
    // The picture order count is taken from r.info only when the report says it was written; 0 is
    // a real value and could not stand for a missing one.
    if (r.pocWritten) {
        std::snprintf(poc, sizeof poc, "%" PRId32, r.info.PicOrderCntVal);
    }
    const bool multi = (r.info.flags & HEVCPARSER_FLAG_MULTI_SLICE) != 0;
    // The strings behind the c_str calls on temporaries live until the end of this statement,
    // which is long enough for fprintf. The NAL types come last because their length varies.
    std::fprintf(f,
                 "%6" PRIu64 " %10" PRIu64 " %8zu %4" PRId32 " %-28s %-9s %-4s %6s %6d %-5s %s%s\n",
                 r.index, u.pos, u.size, r.result, resultName(r.result), picture,
                 r.sliceTypeWritten ? sliceTypeLetter(r.info.slice_type) : "-", poc,
                 u.sliceSegments, multi ? "yes" : "no", timesText(r).c_str(), nal.c_str());
    printUnitWhyText(f, r);
}

// Prints a row for each NAL unit of the access unit, with the fields that nalFields works out for
// it. r.nals must not be null; TextWriter::unit checks that before it calls. The widths have to
// match the other branch of printListingHeader.
void printNalText(FILE *f, const UnitReport &r) {
    const std::vector<NalUnit> &nals = *r.nals;
    for (size_t i = 0; i < nals.size(); ++i) {
        const NalUnit &n = nals[i];
        const NalFields v = nalFields(r, n, static_cast<int>(i));
        char first[8] = "-";
        char pps[8] = "-";
        // The first-slice flag and the PPS id come from the slice header, so other NAL units, and
        // slices whose start could not be read, keep "-".
        if (v.isSlice && v.start.valid) {
            std::snprintf(first, sizeof first, "%d", v.start.firstSliceSegmentInPic ? 1 : 0);
            std::snprintf(pps, sizeof pps, "%" PRIu32, v.start.ppsId);
        }
        char poc[16] = "-";
        if (v.poc) {
            std::snprintf(poc, sizeof poc, "%" PRId32, r.info.PicOrderCntVal);
        }
        char name[32];
        std::snprintf(name, sizeof name, "%s(%d)", nalTypeName(n.type), n.type);
        std::string state = v.state;
        // The result code belongs to the access unit as a whole, so it is added only to a row
        // marked atEnd and not repeated on the others.
        if (v.atEnd && r.verdict != Verdict::Ok) {
            state += " " + std::to_string(r.result) + " " + resultName(r.result);
        }
        // n.offset counts from the start of the access unit; adding the unit's pos gives the place
        // in the input, so offset 4 in a unit at 1000 prints 1004.
        std::fprintf(f, "%6" PRIu64 " %3zu %10" PRIu64 " %8zu %-20s %5d %3d %5s %5s %6s %3s %s%s\n",
                     r.index, i, r.unit->pos + n.offset, n.length, name, n.layer, n.temporalId,
                     first, v.sliceType ? sliceTypeLetter(r.info.slice_type) : "-", poc, pps,
                     timesText(r).c_str(), state.c_str());
        // The why lines wait for the marked row so that they do not split the rows of one access
        // unit.
        if (v.atEnd) {
            printUnitWhyText(f, r);
        }
    }
}

// Closes a run of failures of one kind, whose later units printUnitWhyText passed over in silence.
// Both ends are included, so a run from 5 to 9 counts 9 - 5 + 1 = 5 access units.
void printRunText(FILE *f, const FailureRun &run) {
    std::fprintf(f, "         why: AU %" PRIu64 " to %" PRIu64 ": %s (%s)\n", run.first, run.last,
                 run.what.c_str(),
                 counted(run.last - run.first + 1, "access unit", "access units").c_str());
}

// The heading of an input's listing: a "# LABEL" line, which names the
// container format, the lines of description (the stream description's top
// part) and the column heads; a listing of a container's units has pts and
// dts columns.
void printListingHeader(FILE *f, Listing listing, const std::string &label,
                        const ContainerInfo *container, const std::string &description) {
    if (container != nullptr) {
        std::fprintf(f, "# %s (%s, through libavformat)\n", label.c_str(),
                     container->format.c_str());
    } else {
        std::fprintf(f, "# %s\n", label.c_str());
    }
    // The description has to bring its own line feeds, the last one included, since the column
    // heads follow directly.
    if (!description.empty()) {
        std::fprintf(f, "stream\n%s", description.c_str());
    }
    // The heads use the widths of the rows, with numbers right-aligned and text left-aligned. The
    // pts and dts heads are one fixed string that must stay as wide as the result of timesText,
    // and both are left out without a container.
    if (listing == Listing::Units) {
        std::fprintf(f, "%6s %10s %8s %4s %-28s %-9s %-4s %6s %6s %-5s %s%s\n", "au", "pos", "size",
                     "code", "result", "picture", "type", "poc", "slices", "multi",
                     container != nullptr ? "         pts          dts " : "", "nal_types");
    } else {
        std::fprintf(f, "%6s %3s %10s %8s %-20s %5s %3s %5s %5s %6s %3s %s%s\n", "au", "nal",
                     "offset", "length", "type", "layer", "tid", "first", "slice", "poc", "pps",
                     container != nullptr ? "         pts          dts " : "", "state");
    }
}

// Writes the text report as the events of a run arrive. beginInput stores what the heading needs,
// but the heading waits for the first listed unit, because the parameter sets are known only as
// units are checked. endInput then adds to the summary what the heading could not say. One object
// serves all inputs of a run in turn, so beginInput must come before the units of each.
class TextWriter : public Writer {
public:
    explicit TextWriter(Listing listing) : listing_(listing) {}

    void beginInput(FILE *, const InputStart &in) override {
        label_ = in.label;
        container_ = in.container;
        tracker_ = in.tracker;
        // Both flags are reset for each input; otherwise a second input would get no heading and
        // its summary could lack the parameter sets.
        headerDone_ = false;
        describedAtTop_ = false;
    }

    void unit(FILE *f, const UnitReport &r, bool listed) override {
        // Returning before the heading means that an input with no listed unit prints only its
        // summary.
        if (!listed) {
            return;
        }
        if (!headerDone_) {
            // The parameter sets open the listing once the first listed unit
            // has told them.
            const std::string top = describeParamSetsText(tracker_->params);
            printListingHeader(f, listing_, label_, container_, top);
            // An empty description does not count as told, so endInput tries again with what the
            // tracker knows by then.
            describedAtTop_ = !top.empty();
            headerDone_ = true;
        }
        // A unit without a NAL list still gets a row in a NAL listing, in the layout of the access
        // unit listing.
        if (listing_ == Listing::Nals && r.nals != nullptr) {
            printNalText(f, r);
        } else {
            printUnitText(f, r);
        }
    }

    void failureRun(FILE *f, const FailureRun &run) override { printRunText(f, run); }

    void endInput(FILE *f, const InputEnd &end) override {
        // The parameter sets' part, unless the listing began with it, then
        // the sequence's.
        std::string description;
        // Only a described stream has its tracker and timing read here; for the other states they
        // may be null.
        if (end.stream == StreamPart::Described) {
            if (!describedAtTop_) {
                description = describeParamSetsText(end.tracker->params);
            }
            // The sequence part is left out when no picture was counted.
            if (end.tracker->pictures > 0) {
                description += describeSequenceText(*end.tracker, *end.timing);
            }
        }
        printSummaryText(f, end.label, *end.totals, end.error, description);
    }

    bool linesShowProgress() const override { return true; }

    // The total over all inputs is printed only when it is due, and end.totals is not touched
    // otherwise. This writer reports no failure of its own, so the error string stays as it was.
    bool endRun(FILE *f, const RunEnd &end, std::string &) override {
        if (end.summary) {
            printSummaryText(f, end.label, *end.totals, nullptr);
            std::fprintf(f, "  files         %zu: %zu clean, %zu failing, %zu not checked\n",
                         end.files, end.clean, end.failing, end.notChecked);
        }
        return true;
    }

private:
    Listing listing_;
    std::string label_;
    // Neither this pointer nor tracker_ is owned; what they point to must live as long as units of
    // the input are passed in.
    const ContainerInfo *container_ = nullptr;
    // Held as a pointer, not a copy, so that the first listed unit sees the parameter sets
    // gathered since beginInput.
    const StreamTracker *tracker_ = nullptr;
    bool headerDone_ = false;
    bool describedAtTop_ = false;
};

} // namespace

std::unique_ptr<Writer> makeTextWriter(Listing listing) {
    return std::make_unique<TextWriter>(listing);
}

// Prints the summary of one input or of a whole run, line by line from the totals. With an error
// and no access unit checked it ends after the error line, without the description; with an error
// later in the stream the counts up to that point follow.
void printSummaryText(FILE *f, const std::string &label, const Totals &t, const char *error,
                      const std::string &description, bool throughput) {
    std::fprintf(f, "summary %s\n", label.c_str());
    if (error != nullptr) {
        std::fprintf(f, "  error         %s\n", error);
        if (t.accessUnits == 0) {
            return;
        }
    }
    std::fprintf(f, "  access units  %" PRIu64 "\n", t.accessUnits);
    // The picture counts are indexed by the slice_type values of H.265: 0 is B, 1 is P and 2 is I.
    std::fprintf(f,
                 "  pictures      I %" PRIu64 ", P %" PRIu64 ", B %" PRIu64
                 " (result 0); %s without a slice segment\n",
                 t.pictures[2], t.pictures[1], t.pictures[0],
                 counted(t.noSlice, "access unit", "access units").c_str());
    if (t.errors.empty()) {
        std::fprintf(f, "  errors        none\n");
    } else {
        std::fprintf(f, "  errors        %s failed:",
                     counted(t.failed, "access unit", "access units").c_str());
        const char *sep = " ";
        // Walks the codes from the highest down, so that -1 is named before -5.
        for (auto it = t.errors.rbegin(); it != t.errors.rend(); ++it) {
            std::fprintf(f, "%s%" PRIu64 " x %" PRId32 " %s", sep, it->second, it->first,
                         resultName(it->first));
            sep = ", ";
        }
        std::fprintf(f, "\n");
    }
    // skipped includes the waiting units, so 7 skipped with 3 waiting leaves 4 leading pictures.
    // The numbers are unsigned: waiting must never exceed skipped.
    const uint64_t leading = t.skipped - t.waiting;
    if (t.skipped == 0) {
        std::fprintf(f, "  skipped       none\n");
    }
    if (leading > 0) {
        std::fprintf(f,
                     "  skipped       %" PRIu64 " x %s (RASL of a CRA that begins the stream or "
                     "follows an end of sequence; -5, not counted as errors)\n",
                     leading, kSkippedWhy);
    }
    // When both kinds occur, the second line starts with 16 spaces, the width of the "skipped"
    // label, so that the counts line up.
    if (t.waiting > 0) {
        std::fprintf(f,
                     "%s%" PRIu64 " x %s (%" PRIu64
                     " access units before the first IRAP picture; not counted as errors)\n",
                     leading > 0 ? "                " : "  skipped       ", t.waiting, kWaitingWhy,
                     t.beforeIrap);
    }
    writeFindings(f, t);
    if (t.stopped) {
        std::fprintf(f,
                     "  stopped       after %s (--max-errors, --first-error): the rest was not "
                     "checked\n",
                     counted(t.failed, "failing access unit", "failing access units").c_str());
    }
    // A text tells how the input was cut short and takes precedence; without one, the number of
    // such files is given.
    if (!t.truncated.empty()) {
        std::fprintf(f, "  truncated     %s\n", t.truncated.c_str());
    } else if (t.truncatedFiles > 0) {
        std::fprintf(f, "  truncated     %" PRIu64 " %s (cut short, or ending without a picture)\n",
                     t.truncatedFiles, t.truncatedFiles == 1 ? "file" : "files");
    }
    if (throughput) {
        // A time of zero is replaced for the division only; the line still prints the measured
        // time. A megabyte is 10^6 bytes here: 50,000,000 bytes in 2 s print as 25.0 MB/s.
        const double seconds = t.seconds > 0 ? t.seconds : 1e-9;
        std::fprintf(f, "  bytes         %" PRIu64 " in %.3f s (%.1f MB/s, %.0f access units/s)\n",
                     t.bytes, t.seconds, static_cast<double>(t.bytes) / 1e6 / seconds,
                     static_cast<double>(t.accessUnits) / seconds);
    } else {
        std::fprintf(f, "  bytes         %" PRIu64 "\n", t.bytes);
    }
    // Written with fputs because the description is data: a percent sign in it must not be taken
    // as a format.
    std::fputs(description.c_str(), f);
}

} // namespace hevcparse
