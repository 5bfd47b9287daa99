// SPDX-License-Identifier: MIT
#include "output/html_report.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/reasons.h"
#include "input/nal_units.h"
#include "output/text_writer.h"
#include "text/format.h"

namespace hevcparse {

namespace {

// An element of a list per access unit by a 64-bit index: the lists are in
// memory, so the index fits size_t wherever they do.
template <typename T> const T &unitAt(const std::vector<T> &list, uint64_t index) {
    return list[static_cast<size_t>(index)];
}

// Plot geometry in SVG units: the marks span kPlotWidth between the margins.
constexpr double kPlotWidth = kHtmlMarksMax;
// The left margin leaves room for the y axis labels, which end 6 units before the plot, and for
// the rotated unit name at x 14.
constexpr double kLeft = 72.0;
constexpr double kRight = 16.0;
// The plot is as many SVG units wide as it may have marks, so a mark is at least one unit wide
// even in the longest stream.
constexpr double kWidth = kLeft + kPlotWidth + kRight;

constexpr const char *kColourB = "#f28e2b";
constexpr const char *kColourP = "#59a14f";
constexpr const char *kColourI = "#4e79a7";
constexpr const char *kColourNone = "#9d9d9d";
constexpr const char *kColourFailed = "#d62728";
constexpr const char *kColourSkipped = "#e0b000";

// Text and attribute values: the five characters HTML gives meaning to, and
// control characters other than line feed and tab dropped.
std::string esc(const std::string &s) {
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            // The cast matters where char is signed: the bytes of a UTF-8 sequence, such as 0xC3,
            // would be negative there, compare below 0x20 and be dropped.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t') {
                out += c;
            }
        }
    }
    return out;
}

// A relative URL of a path: bytes other than unreserved ones and '/'
// percent-encoded.
std::string urlPath(const std::string &path) {
    std::string out;
    for (const char c : path) {
        // Unsigned, so that the byte 0xE9 prints as %E9 and is not sign-extended to a longer
        // number. A space becomes %20.
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += c;
        } else {
            out += format("%%%02X", u);
        }
    }
    return out;
}

// The slice type's letter, "-" for an access unit without one.
const char *sliceLetter(int type) {
    // A negative type is the -1 that htmlAddUnit stores when no slice type was written.
    return type < 0 ? "-" : sliceTypeLetter(static_cast<uint32_t>(type));
}

// The cases are the slice_type values of H.265: 0 is B, 1 is P and 2 is I. The -1 of a unit
// without a slice type gets the neutral grey.
const char *sliceColour(int type) {
    switch (type) {
    case 0:
        return kColourB;
    case 1:
        return kColourP;
    case 2:
        return kColourI;
    default:
        return kColourNone;
    }
}

// Expects an IRAP type: whatever is neither IDR nor CRA comes out as BLA. gopStrip calls it with
// the type of a unit that was counted as IRAP.
const char *irapShort(int type) {
    return type == ZQPS_NAL_IDR_W_RADL || type == ZQPS_NAL_IDR_N_LP ? "IDR"
           : type == ZQPS_NAL_CRA_NUT                               ? "CRA"
                                                                    : "BLA";
}

// 1, 2 or 5 times a power of ten, so that [0, top] holds about four steps.
double niceStep(double top) {
    // Zero has no logarithm, so an empty range gets a step of 1.
    if (top <= 0) {
        return 1;
    }
    // For a top of 230, raw is 57.5 and power is 10; 10, 20 and 50 are too small, so the step is
    // 100. For a top of 1000, raw is 250 and the step is 500.
    const double raw = top / 4;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    // The factor 10 covers a raw step between 5 and 10 times the power. The return after the loop
    // catches a logarithm that rounding put just below a whole number.
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * power >= raw) {
            return m * power;
        }
    }
    return 10 * power;
}

// 12k, 1.5M: a number for an axis.
std::string shortNumber(double v) {
    // The %g format drops trailing zeros, so 1500 gives 1.5k and 2000000 gives 2M.
    if (v >= 1e6) {
        return format("%gM", v / 1e6);
    }
    if (v >= 1e3) {
        return format("%gk", v / 1e3);
    }
    return format("%g", v);
}

// The marks of a plot: every access unit, or kHtmlMarksMax columns of
// consecutive units.
struct Mark {
    // A mark covers the units from first up to, but not including, first + count.
    uint64_t first = 0;
    uint64_t count = 0;
    uint64_t largest = 0; // the unit of the largest size in the range
    uint64_t failed = 0;
    // Means something only when failed is above 0; the default 0 is otherwise just an index that
    // nobody set. The same holds for firstIrap and iraps.
    uint64_t firstFailed = 0;
    uint64_t skipped = 0;
    uint64_t iraps = 0;
    uint64_t firstIrap = 0;
};

// Maps access units to marks and marks to x positions. The plots and the tables of a page share
// one Layout, so a link from a table leads to the mark that the plot drew.
struct Layout {
    uint64_t units = 0;
    size_t marks = 0;
    bool thinned = false;
    double step = 0; // width of one mark

    uint64_t firstOf(size_t m) const {
        // Rounding down splits the units without gaps or overlaps: 10 units in 4 marks start at 0,
        // 2, 5 and 7, which makes marks of 2, 3, 2 and 3 units. There must be at least one mark,
        // as marks is the divisor.
        return static_cast<uint64_t>(m) * units / marks; // m <= kHtmlMarksMax: no overflow
    }
    double x(size_t m) const { return kLeft + static_cast<double>(m) * step; }
    // The mark holding unit au.
    size_t markOf(uint64_t au) const {
        // Without thinning there is one mark per unit, so the index carries over. The caller makes
        // sure that au is below units.
        if (!thinned) {
            return static_cast<size_t>(au);
        }
        // The proportional guess can be off because firstOf rounds down, and the two loops correct
        // it. With 10 units in 4 marks, unit 7 gives 7 * 4 / 10 = 2, but mark 3 starts at 7, so
        // the first loop moves on to 3.
        size_t m = static_cast<size_t>(au * marks / units);
        while (m + 1 < marks && firstOf(m + 1) <= au) {
            ++m;
        }
        while (m > 0 && firstOf(m) > au) {
            --m;
        }
        return m;
    }
};

// Thinning starts above kHtmlMarksMax; a stream of exactly that many units still gets one mark per
// unit. For an empty stream the step is the full width, which avoids a division by zero.
Layout layoutOf(uint64_t units) {
    Layout l;
    l.units = units;
    l.thinned = units > static_cast<uint64_t>(kHtmlMarksMax);
    l.marks = l.thinned ? static_cast<size_t>(kHtmlMarksMax) : static_cast<size_t>(units);
    l.step = l.marks == 0 ? kPlotWidth : kPlotWidth / static_cast<double>(l.marks);
    return l;
}

// Gathers in one pass what the plots need per mark. Each unit falls into exactly one mark, so the
// counts of the marks add up to those of the stream.
std::vector<Mark> marksOf(const Layout &l, const std::vector<HtmlUnit> &units) {
    std::vector<Mark> marks(l.marks);
    for (size_t m = 0; m < l.marks; ++m) {
        Mark &k = marks[m];
        k.first = l.firstOf(m);
        // The end of a mark is the start of the next; the last one ends with the stream.
        const uint64_t end = m + 1 < l.marks ? l.firstOf(m + 1) : l.units;
        k.count = end - k.first;
        k.largest = k.first;
        for (uint64_t i = k.first; i < end; ++i) {
            const HtmlUnit &u = unitAt(units, i);
            // A strict comparison, so of several units of the same largest size the first one
            // stands for the mark.
            if (u.size > unitAt(units, k.largest).size) {
                k.largest = i;
            }
            if (u.verdict == Verdict::Failed) {
                // The first index is taken while the counter is still 0, so this assignment has to
                // stay before the increment. The IRAP pair below works the same way.
                k.firstFailed = k.failed == 0 ? i : k.firstFailed;
                ++k.failed;
            } else if (u.verdict == Verdict::Skipped) {
                ++k.skipped;
            }
            if (u.irapType >= 0) {
                k.firstIrap = k.iraps == 0 ? i : k.firstIrap;
                ++k.iraps;
            }
        }
    }
    return marks;
}

// A failure outranks a skipped unit, and that outranks the slice type, so one failing unit turns a
// whole column red. Otherwise the colour is that of the largest unit, the one that sets the bar's
// height.
const char *markColour(const Mark &k, const std::vector<HtmlUnit> &units) {
    if (k.failed > 0) {
        return kColourFailed;
    }
    if (k.skipped > 0) {
        return kColourSkipped;
    }
    return sliceColour(unitAt(units, k.largest).sliceType);
}

// A binary search, which needs the notes in rising order of au; htmlAddUnit appends them in the
// order of its calls. Returns null for a unit without a note. The pointer leads into the list and
// ends with the next change to it.
const HtmlNote *noteOf(const std::vector<HtmlNote> &notes, uint64_t au) {
    const auto it = std::lower_bound(notes.begin(), notes.end(), au,
                                     [](const HtmlNote &n, uint64_t a) { return n.au < a; });
    return it != notes.end() && it->au == au ? &*it : nullptr;
}

// The tooltip of one access unit.
std::string unitTitle(const std::vector<HtmlUnit> &units, const std::vector<HtmlNote> &notes,
                      uint64_t au) {
    // The text has line breaks and raw characters from the library's messages. It is not escaped
    // here: sizePlot does that once for the finished title.
    const HtmlUnit &u = unitAt(units, au);
    // The string behind c_str() is a temporary that lives until the end of the full expression, so
    // format still reads it. Moving the conditional into a pointer variable of its own would leave
    // that pointer dangling.
    std::string t = format("au %" PRIu64 ", POC %s, %s, %" PRIu32 " bytes at %" PRIu64, au,
                           u.pocWritten ? std::to_string(u.poc).c_str() : "-",
                           sliceLetter(u.sliceType), u.size, u.pos);
    if (u.irapType >= 0) {
        t += std::string(", ") + nalTypeName(u.irapType);
    }
    t += format("\n%s (%" PRId32 ")", resultName(u.result), u.result);
    if (u.verdict == Verdict::Skipped) {
        t += ", skipped";
    }
    const HtmlNote *n = noteOf(notes, au);
    // Units that passed without messages or findings have no note, and their tooltip ends with the
    // result.
    if (n != nullptr) {
        if (!n->why.empty()) {
            t += "\n" + n->why;
        }
        for (const std::string &m : n->messages) {
            t += "\n" + m;
        }
    }
    return t;
}

std::string columnTitle(const Mark &k, const std::vector<HtmlUnit> &units,
                        const std::vector<HtmlNote> &notes) {
    // The last index is inclusive, hence the minus 1. Columns are used only when there are more
    // units than marks, so count is at least 1 here.
    std::string t = format("au %" PRIu64 " to %" PRIu64 " (%" PRIu64 " units)", k.first,
                           k.first + k.count - 1, k.count);
    if (k.failed > 0) {
        t += format("\n%" PRIu64 " failing, the first:\n", k.failed) +
             unitTitle(units, notes, k.firstFailed);
    }
    if (k.skipped > 0) {
        t += format("\n%" PRIu64 " skipped", k.skipped);
    }
    // The largest unit is described even when it is also the first failing one, because the bar's
    // height comes from it.
    t += "\nlargest: " + unitTitle(units, notes, k.largest);
    return t;
}

// Horizontal grid lines and their labels, y from base (value 0) up by
// height for top.
std::string yAxis(double top, double step, double base, double height, const char *unit) {
    std::string s = "<g class=\"axis\">";
    // Adding up steps gathers rounding errors, and the half step of slack keeps the line at top
    // from being lost to them.
    for (double v = 0; v <= top + step / 2; v += step) {
        // SVG counts y downwards, so larger values are subtracted from base. top must not be 0;
        // the plots pass at least one whole step.
        const double y = base - v / top * height;
        s += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", kLeft, y,
                    kLeft + kPlotWidth, y);
        s += format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%s</text>", kLeft - 6, y + 4,
                    shortNumber(v).c_str());
    }
    s += format("<text x=\"14\" y=\"%.1f\" transform=\"rotate(-90 14 %.1f)\" "
                "text-anchor=\"middle\">%s</text>",
                base - height / 2, base - height / 2, unit);
    return s + "</g>";
}

// Ticks under the plot at access unit indices, labelled by index or, with a
// frame rate, by time.
std::string xAxis(const Layout &l, double y, double frameRate) {
    std::string s = "<g class=\"axis\">";
    const double units = static_cast<double>(l.units);
    // The step is in seconds with a frame rate and in access units without one.
    double step = niceStep(frameRate > 0 ? units / frameRate : units);
    // Indices are whole numbers: 2 units would get a step of 0.5 and labels between the units.
    // Seconds may be fractions.
    if (frameRate <= 0 && step < 1) {
        step = 1;
    }
    const double span = frameRate > 0 ? units / frameRate : units;
    // The small slack keeps a tick that falls on the end of the span in spite of rounding.
    for (double v = 0; v < span + step / 1000; v += step) {
        // Turns a time back into a unit index, because the plot is spaced by units. At 50
        // pictures/s the tick for 2 s stands at unit 100, which is a quarter of the width in a
        // stream of 400 units.
        const double au = frameRate > 0 ? v * frameRate : v;
        const double x = kLeft + au / (units > 0 ? units : 1) * kPlotWidth;
        s += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", x, y, x, y + 5);
        s += format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>", x, y + 18,
                    frameRate > 0 ? format("%g s", v).c_str() : shortNumber(v).c_str());
    }
    s += format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%s</text>", kLeft + kPlotWidth,
                y + 32,
                frameRate > 0 ? "time (access units in decoding order at the frame rate)"
                              : "access unit (decoding order)");
    return s + "</g>";
}

// Draws one bar per mark, then the IRAP markers and the sequence lines. SVG paints in document
// order, so the order of the groups decides what lies on top: grid, red bands, bars, markers.
std::string sizePlot(const Layout &l, const std::vector<Mark> &marks,
                     const std::vector<HtmlUnit> &units, const std::vector<HtmlNote> &notes,
                     const std::vector<HtmlPage::SequenceMark> &sequences) {
    constexpr double top = 26;
    constexpr double height = 230;
    const double base = top + height;
    // Starts at 1 so that units of size 0 do not lead to an axis of height 0, by which the bars'
    // heights are divided.
    uint32_t largest = 1;
    for (const HtmlUnit &u : units) {
        largest = std::max(largest, u.size);
    }
    const double step = niceStep(largest);
    // Rounds the axis up to a whole step, so the top grid line is at or above the largest bar: 230
    // bytes with a step of 100 give an axis to 300.
    const double yTop = std::ceil(largest / step) * step;

    std::string s = format("<svg id=\"sizes\" class=\"plot\" viewBox=\"0 0 %.0f %.0f\" "
                           "data-units=\"%" PRIu64 "\" data-thinned=\"%d\" role=\"img\" "
                           "aria-label=\"access unit sizes in decoding order\">",
                           kWidth, base + 44, l.units, l.thinned ? 1 : 0);
    s += yAxis(yTop, step, base, height, "bytes");
    // Behind a failing mark narrower than a few pixels a red band of the
    // plot's height, at least two units wide, so that a small failing unit
    // among large ones shows.
    s += "<g class=\"failband\">";
    // The width does not change within the loop, so marks of 8 units or wider get no bands at all;
    // the bars themselves are easy to see then.
    for (size_t m = 0; m < marks.size() && l.step < 8; ++m) {
        if (marks[m].failed > 0) {
            const double w = std::max(l.step, 2.0);
            // The band is centred on its mark, as it may be wider than the mark.
            s += format("<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\"/>",
                        l.x(m) + l.step / 2 - w / 2, top, w, height);
        }
    }
    s += "</g><g class=\"marks\">";
    // Bars from 4 units up leave 15 percent free: a step of 10 gives a bar of 8.5. Narrower ones
    // touch, since a gap would eat most of them.
    const double gap = l.step >= 4 ? l.step * 0.15 : 0;
    for (size_t m = 0; m < marks.size(); ++m) {
        const Mark &k = marks[m];
        const HtmlUnit &u = unitAt(units, k.largest);
        const bool failed = k.failed > 0;
        double h = u.size / yTop * height;
        // The other bars get a minimum of 1, so a tiny unit among large ones still leaves a trace
        // to hover over.
        h = std::max(h, failed ? 3.0 : 1.0); // a failing unit always shows
        const double x = l.x(m) + gap / 2;
        const double w = std::max(l.step - gap, 0.5);
        if (failed) {
            // The target is the row that errorTable writes with the same id. It exists for each
            // failing unit, because htmlAddUnit keeps a note for each verdict other than Ok.
            s += format("<a href=\"#err-%" PRIu64 "\">", k.firstFailed);
        }
        // The ids au-N and col-M are the link targets of errorTable and conformanceTable. Both
        // choose between them by l.thinned as here, so the three places have to change together.
        if (!l.thinned) {
            s += format("<rect id=\"au-%" PRIu64 "\" class=\"au\" data-au=\"%" PRIu64
                        "\" data-state=\"%s\" data-type=\"%s\" x=\"%.2f\" y=\"%.2f\" "
                        "width=\"%.2f\" height=\"%.2f\" fill=\"%s\"><title>",
                        k.first, k.first, verdictName(u.verdict), sliceLetter(u.sliceType), x,
                        base - h, w, h, markColour(k, units));
            s += esc(unitTitle(units, notes, k.first));
        } else {
            s += format("<rect id=\"col-%zu\" class=\"col\" data-first=\"%" PRIu64
                        "\" data-count=\"%" PRIu64 "\" data-failed=\"%" PRIu64
                        "\" data-skipped=\"%" PRIu64 "\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" "
                        "height=\"%.2f\" fill=\"%s\"><title>",
                        m, k.first, k.count, k.failed, k.skipped, x, base - h, w, h,
                        markColour(k, units));
            s += esc(columnTitle(k, units, notes));
        }
        s += "</title></rect>";
        if (failed) {
            s += "</a>";
        }
    }
    s += "</g><g class=\"irap\">";
    size_t irapMarks = 0;
    for (const Mark &k : marks) {
        // Counts marks, not pictures: several IRAP pictures in one column share one marker.
        irapMarks += k.iraps > 0 ? 1 : 0;
    }
    const bool crowded = irapMarks > 120; // triangles would touch: ticks
    for (size_t m = 0; m < marks.size(); ++m) {
        const Mark &k = marks[m];
        if (k.iraps == 0) {
            continue;
        }
        // The marker stands over the middle of the mark and names the mark's first IRAP picture,
        // which need not be its largest unit.
        const double cx = l.x(m) + l.step / 2;
        const HtmlUnit &u = unitAt(units, k.firstIrap);
        std::string title = format("%s at au %" PRIu64 " (POC %s)", nalTypeName(u.irapType),
                                   k.firstIrap, u.pocWritten ? std::to_string(u.poc).c_str() : "-");
        if (k.iraps > 1) {
            // The count leaves out the picture already named, and the range ends at the mark's
            // last unit.
            title += format(" and %" PRIu64 " more IRAP pictures to au %" PRIu64, k.iraps - 1,
                            k.first + k.count - 1);
        }
        if (crowded) {
            s += format("<path d=\"M%.2f %.1fv-8\" class=\"tick\"><title>%s</title></path>", cx,
                        top - 2, esc(title).c_str());
        } else {
            s += format("<path d=\"M%.2f %.1fl-5 -9h10z\"><title>%s</title></path>", cx, top - 2,
                        esc(title).c_str());
        }
    }
    // A dashed line across the plot where a sequence of other parameter
    // sets begins.
    s += "</g><g class=\"sequence\">";
    for (const HtmlPage::SequenceMark &q : sequences) {
        // A sequence may be recorded at an index that no collected unit has. markOf expects an
        // index within the stream, so such a mark is left out.
        if (q.au >= l.units) {
            continue;
        }
        // The left edge and not the middle, since the line separates this mark from the one
        // before.
        const double x = l.x(l.markOf(q.au));
        s += format("<path data-au=\"%" PRIu64 "\" d=\"M%.2f %.1fV%.1f\"><title>%s</title></path>",
                    q.au, x, top - 12, base, esc(q.what).c_str());
    }
    // A frame rate of 0 asks for labels by index, whatever rate the stream has; only the bitrate
    // plot shows time.
    s += "</g>" + xAxis(l, base, 0) + "</svg>";
    return s;
}

// Computes a sliding average per access unit and then reduces it to one value per mark. The unit
// of the axis depends on whether a frame rate is known, so values of two pages compare only when
// both have one.
std::string bitratePlot(const Layout &l, const std::vector<HtmlUnit> &units, double frameRate) {
    constexpr double top = 12;
    constexpr double height = 150;
    const double base = top + height;
    // One second of pictures at the frame rate, else 25 access units; at
    // the start the average since the first unit.
    const uint64_t window =
        frameRate > 0 ? std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(frameRate))) : 25;
    // rate[i]: the window that ends at unit i; the first units, before a
    // whole window, share the first window (the whole stream when it is
    // shorter).
    std::vector<double> rate(units.size());
    const size_t first = static_cast<size_t>(std::min<uint64_t>(window, units.size()));
    uint64_t bytes = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        bytes += units[i].size;
        // The sum covers the last window units: with a window of 25, unit 25 adds its own size and
        // takes out that of unit 0. The whole average thus costs one pass.
        if (i >= window) {
            bytes -= unitAt(units, i - window).size;
        }
        // Shorter windows are not evaluated, as a large first picture alone would show as a peak.
        // In a stream shorter than the window, only the last unit gets a value here.
        if (i + 1 >= first) {
            const double n = static_cast<double>(std::min<uint64_t>(window, i + 1));
            const double bits = 8.0 * static_cast<double>(bytes);
            // n / frameRate is the time that the window lasts. 30 units of 300000 bytes in total
            // at 29.97 pictures/s are 2400000 bits in about 1.001 s, so 2397600 bit/s.
            rate[i] = frameRate > 0 ? bits / (n / frameRate) : bits / n;
        }
    }
    // Fills the start with the first complete value. In an empty stream first is 0 and the loop
    // does not run, so rate[first - 1] is not touched.
    for (size_t i = 0; i + 1 < first; ++i) {
        rate[i] = rate[first - 1];
    }
    std::vector<double> y(l.marks, 0.0);
    double largest = 1;
    for (size_t m = 0; m < l.marks; ++m) {
        const uint64_t end = m + 1 < l.marks ? l.firstOf(m + 1) : l.units;
        for (uint64_t i = l.firstOf(m); i < end; ++i) {
            // The largest value and not the mean, so a short peak survives when many units share a
            // mark.
            y[m] = std::max(y[m], unitAt(rate, i));
        }
        largest = std::max(largest, y[m]);
    }
    const double step = niceStep(largest);
    const double yTop = std::ceil(largest / step) * step;
    std::string s = format("<svg id=\"bitrate\" class=\"plot\" viewBox=\"0 0 %.0f %.0f\" "
                           "role=\"img\" aria-label=\"bitrate\">",
                           kWidth, base + 44);
    s += yAxis(yTop, step, base, height, frameRate > 0 ? "bit/s" : "bit per unit");
    std::string points;
    for (size_t m = 0; m < l.marks; ++m) {
        // The trailing space separates the points, also from the closing point of the polygon
        // below.
        points += format("%.2f,%.2f ", l.x(m) + l.step / 2, base - y[m] / yTop * height);
    }
    // Without a mark, l.marks - 1 would wrap around to a huge index.
    if (l.marks > 0) {
        // The area is the curve closed along the base line: it starts below the first point and
        // ends below the last.
        s += format("<polygon class=\"area\" points=\"%.2f,%.2f %s%.2f,%.2f\"/>",
                    l.x(0) + l.step / 2, base, points.c_str(), l.x(l.marks - 1) + l.step / 2, base);
        s += "<polyline class=\"line\" points=\"" + points + "\"/>";
    }
    s += xAxis(l, base, frameRate) + "</svg>";
    return s;
}

// The CPB's fullness as the library models its HRD: for each mark, the
// most bits just before a removal and the fewest just after one (a saw
// tooth), and CpbSize as a dashed line. Empty when no access unit has a
// known fullness.
std::string cpbPlot(const Layout &l, const std::vector<HtmlUnit> &units) {
    constexpr double top = 12;
    constexpr double height = 150;
    const double base = top + height;
    // The value -1 stands for not known, because an empty buffer with a fullness of 0 is a valid
    // state.
    std::vector<double> before(l.marks, -1.0);
    std::vector<double> after(l.marks, -1.0);
    double largest = 1;
    double cpbSize = 0;
    for (size_t m = 0; m < l.marks; ++m) {
        const uint64_t end = m + 1 < l.marks ? l.firstOf(m + 1) : l.units;
        for (uint64_t i = l.firstOf(m); i < end; ++i) {
            const HtmlUnit &u = units[static_cast<size_t>(i)];
            if (u.cpbBefore < 0) {
                continue;
            }
            before[m] = std::max(before[m], u.cpbBefore);
            // The first known value replaces the -1; taking the minimum at once would keep the -1
            // for good.
            after[m] = after[m] < 0 ? u.cpbAfter : std::min(after[m], u.cpbAfter);
            cpbSize = std::max(cpbSize, u.cpbSize);
        }
        // The buffer size takes part in the axis, so the dashed line stays inside the plot even
        // when the fullness remains far below it.
        largest = std::max({largest, before[m], cpbSize});
    }
    // writeHtmlReport takes the empty string as the sign to leave out the whole section with its
    // heading.
    if (cpbSize <= 0) {
        return "";
    }
    const double step = niceStep(largest);
    const double yTop = std::ceil(largest / step) * step;
    std::string s = format("<svg id=\"cpb\" class=\"plot\" viewBox=\"0 0 %.0f %.0f\" "
                           "role=\"img\" aria-label=\"CPB fullness\">",
                           kWidth, base + 44);
    s += yAxis(yTop, step, base, height, "bit");
    std::string points;
    for (size_t m = 0; m < l.marks; ++m) {
        // A mark without a known fullness adds no point, so the line runs straight from the known
        // mark before it to the next one.
        if (before[m] < 0) {
            continue;
        }
        const double x = l.x(m) + l.step / 2;
        // Two points at the same x: the line drops from the fullness before the removal to the one
        // after it, then climbs to the next mark.
        points += format("%.2f,%.2f %.2f,%.2f ", x, base - before[m] / yTop * height, x,
                         base - after[m] / yTop * height);
    }
    s += "<polyline class=\"line\" points=\"" + points + "\"/>";
    // One line for the whole plot, at the largest buffer size of the stream; a smaller size in
    // part of the stream is not drawn.
    const double y = base - cpbSize / yTop * height;
    s += format("<line class=\"limit\" x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" "
                "stroke=\"#d62728\" stroke-dasharray=\"4 3\"><title>CpbSize %.0f bits</title>"
                "</line>",
                l.x(0), y, l.x(l.marks - 1) + l.step, y, cpbSize);
    s += xAxis(l, base, 0) + "</svg>";
    return s;
}

// Draws a row of cells with the slice types and below it a row of bands with the GOPs. The space
// above the cells holds the names of the IRAP pictures.
std::string gopStrip(const Layout &l, const std::vector<Mark> &marks,
                     const std::vector<HtmlUnit> &units) {
    constexpr double top = 16;
    constexpr double cells = 22;
    constexpr double bands = 18;
    const double base = top + cells + bands;
    std::string s = format("<svg id=\"gop\" class=\"plot\" viewBox=\"0 0 %.0f %.0f\" "
                           "role=\"img\" aria-label=\"GOP structure\">",
                           kWidth, base + 40);
    s += format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">type</text>", kLeft - 6, top + 15);
    s += format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">GOP</text>", kLeft - 6,
                top + cells + 13);
    for (size_t m = 0; m < marks.size(); ++m) {
        const Mark &k = marks[m];
        const HtmlUnit &u = unitAt(units, k.largest);
        const double x = l.x(m);
        s += format("<rect class=\"cell\" x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\" "
                    "fill=\"%s\"/>",
                    x, top, l.step, cells, markColour(k, units));
        // A letter needs about 10 units of width. A thinned column stands for several units, which
        // one letter would not describe.
        if (!l.thinned && l.step >= 10) {
            s += format("<text class=\"letter\" x=\"%.2f\" y=\"%.1f\" "
                        "text-anchor=\"middle\">%s</text>",
                        x + l.step / 2, top + 15, sliceLetter(u.sliceType));
        }
    }
    // The GOPs: from each IRAP picture to the next, in alternating shades,
    // with their length where it fits.
    std::vector<size_t> starts;
    // Units before the first IRAP picture, as in a stream joined mid-way, belong to no band.
    for (size_t m = 0; m < marks.size(); ++m) {
        if (marks[m].iraps > 0) {
            starts.push_back(m);
        }
    }
    for (size_t g = 0; g < starts.size(); ++g) {
        const size_t from = starts[g];
        // For the last GOP this is one past the last mark, and l.x of it is the right edge of the
        // plot, so the width needs no special case.
        const size_t to = g + 1 < starts.size() ? starts[g + 1] : marks.size();
        const uint64_t firstAu = marks[from].firstIrap;
        // The length is counted in units and not marks. IRAP pictures at 0, 48 and 96 in a stream
        // of 100 units give 48, 48 and 4. In a thinned plot, GOPs that start in the same column
        // merge into one band.
        const uint64_t endAu = g + 1 < starts.size() ? marks[to].firstIrap : l.units;
        const double x = l.x(from);
        const double w = l.x(to) - x;
        const HtmlUnit &u = unitAt(units, firstAu);
        s += format("<rect class=\"band%zu\" x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" "
                    "height=\"%.1f\"><title>%s at au %" PRIu64 ": %s</title></rect>",
                    g % 2, x, top + cells, w, bands, nalTypeName(u.irapType), firstAu,
                    counted(endAu - firstAu, "access unit", "access units").c_str());
        s += format("<line class=\"irapline\" x1=\"%.2f\" y1=\"%.1f\" x2=\"%.2f\" y2=\"%.1f\"/>", x,
                    top - 4, x, base);
        // Narrower bands carry no text, as it would run into the neighbours; the tooltip has the
        // same facts.
        if (w >= 28) {
            s += format("<text x=\"%.2f\" y=\"%.1f\">%s</text>", x + 2, top - 4,
                        irapShort(u.irapType));
            s += format("<text x=\"%.2f\" y=\"%.1f\" text-anchor=\"middle\">%" PRIu64 "</text>",
                        x + w / 2, top + cells + 13, endAu - firstAu);
        }
    }
    s += xAxis(l, base, 0) + "</svg>";
    return s;
}

// The class names are those that the plots and tables write, so a renamed class has to change in
// both places. The tr:target rule highlights the row that a click on a red bar jumps to.
constexpr const char *kStyle =
    "body{font-family:system-ui,-apple-system,'Segoe UI',Roboto,sans-serif;margin:1.2em auto;"
    "max-width:1320px;padding:0 1em;color:#222;background:#fff}"
    "h1{font-size:1.35em;word-break:break-all}h2{font-size:1.1em;margin-top:1.4em}"
    ".verdict{display:inline-block;padding:.15em .6em;border-radius:.3em;color:#fff;"
    "font-weight:600}.verdict.clean{background:#2e7d32}.verdict.failing{background:#d62728}"
    ".verdict.error{background:#6d4c41}"
    "table{border-collapse:collapse;font-size:.9em}td,th{padding:.2em .6em;text-align:left;"
    "vertical-align:top;border-bottom:1px solid #e4e4e4}th{font-weight:600}"
    "table.desc th{white-space:nowrap;color:#555}"
    "td.num{text-align:right;font-variant-numeric:tabular-nums}"
    "td.msg{font-family:ui-monospace,Menlo,Consolas,monospace;font-size:.85em;"
    "white-space:pre-wrap}"
    "tr:target{background:#fff3c4}"
    "svg.plot{width:100%;height:auto;display:block;font-size:11px}"
    "svg .axis line{stroke:#ddd}svg .axis text{fill:#555}"
    "svg .marks rect:hover,svg rect:target{stroke:#000;stroke-width:1}"
    "svg .irap path{fill:#222}svg .irap .tick{stroke:#222;stroke-width:1}"
    "svg .failband rect{fill:#d62728;fill-opacity:.22}svg .area{fill:#4e79a7;fill-opacity:.18}"
    "svg .line{fill:none;stroke:#4e79a7;stroke-width:1.5}"
    "svg .band0{fill:#e8e8e8}svg .band1{fill:#d4d4d4}svg .irapline{stroke:#222}"
    "svg .letter{fill:#fff;font-size:10px}"
    "svg .sequence path{stroke:#e15759;stroke-width:2;stroke-dasharray:4 3}"
    ".legend span{display:inline-block;margin-right:1.2em}"
    ".legend i{display:inline-block;width:.9em;height:.9em;margin-right:.3em;"
    "vertical-align:-.1em}"
    ".note{color:#555;font-size:.9em}";

// Writes the page up to the opening body tag; the callers close body and html. The content policy
// admits inline style and nothing else, so a script, an image or an external font added to a page
// would not load.
void pageHead(std::string &s, const std::string &title) {
    s += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "style-src 'unsafe-inline'\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<meta name=\"generator\" content=\"hevcparse (ZqHevcParserlib)\">\n<title>";
    s += esc(title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
}

// Takes the exit status of an input: 0 and 1 are the outcomes of a finished check, any other
// number counts as an error. The result is a class of kStyle and has to match verdictWord.
const char *verdictClass(int status) {
    return status == 0 ? "clean" : status == 1 ? "failing" : "error";
}

const char *verdictWord(int status) {
    return status == 0 ? "clean" : status == 1 ? "failing" : "not checked";
}

// The text summary's "  key   value" lines as a table.
std::string summaryTable(const std::string &summary) {
    std::string s = "<table class=\"desc\">";
    size_t start = 0;
    bool first = true;
    while (start < summary.size()) {
        // A last line without a line feed ends with the text; start then lies past the end and the
        // loop stops.
        size_t end = summary.find('\n', start);
        if (end == std::string::npos) {
            end = summary.size();
        }
        const std::string line = summary.substr(start, end - start);
        start = end + 1;
        if (first) { // "summary LABEL"
            first = false;
            continue;
        }
        // A value starts at column 16, so a line of 16 characters or fewer has none and gives no
        // row.
        if (line.size() <= 16 || line.compare(0, 2, "  ") != 0) {
            continue;
        }
        // The columns are fixed: two spaces, 14 characters of key, then the value. The layout
        // comes from the text summary, and a change of its widths breaks this table. A line with a
        // blank key gives a row with an empty heading.
        std::string key = line.substr(2, 14);
        while (!key.empty() && key.back() == ' ') {
            key.pop_back();
        }
        s += "<tr><th>" + esc(key) + "</th><td>" + esc(line.substr(16)) + "</td></tr>";
    }
    return s + "</table>\n";
}

// Lists each failed or skipped unit with its full text. Notes of units that passed, kept for their
// messages or findings, are passed over.
std::string errorTable(const Layout &l, const std::vector<HtmlUnit> &units,
                       const std::vector<HtmlNote> &notes, bool messagesKept) {
    std::string s;
    uint64_t rows = 0;
    for (const HtmlNote &n : notes) {
        const HtmlUnit &u = unitAt(units, n.au);
        if (u.verdict == Verdict::Ok) {
            continue;
        }
        // The table's head is written along with the first row, so a stream without failures gets
        // a sentence in place of an empty table.
        if (rows++ == 0) {
            s += "<table id=\"errors\"><tr><th>au</th><th>pos</th><th>size</th><th>type</th>"
                 "<th>POC</th><th>code</th><th>result</th><th>why</th><th>library</th></tr>\n";
        }
        // The link goes to the unit's own bar or, in a thinned plot, to the column that holds it.
        // The ids must be the ones that sizePlot writes.
        const std::string target =
            l.thinned ? format("col-%zu", l.markOf(n.au)) : format("au-%" PRIu64, n.au);
        // The row's id is the target of the red bars and of failureTable's links.
        s += format("<tr id=\"err-%" PRIu64 "\" class=\"%s\"><td class=\"num\"><a "
                    "href=\"#%s\">%" PRIu64 "</a></td><td class=\"num\">%" PRIu64
                    "</td><td class=\"num\">%" PRIu32 "</td><td>%s</td><td class=\"num\">%s</td>"
                    "<td class=\"num\">%" PRId32 "</td><td>%s%s</td><td>",
                    n.au, verdictName(u.verdict), target.c_str(), n.au, u.pos, u.size,
                    sliceLetter(u.sliceType), u.pocWritten ? std::to_string(u.poc).c_str() : "-",
                    u.result, resultName(u.result),
                    u.verdict == Verdict::Skipped ? " (skipped)" : "");
        s += esc(n.why) + "</td><td class=\"msg\">";
        for (size_t i = 0; i < n.messages.size(); ++i) {
            s += (i ? "\n" : "") + esc(n.messages[i]);
        }
        s += "</td></tr>\n";
    }
    if (rows == 0) {
        return "<p>No access unit failed.</p>\n";
    }
    s += "</table>\n";
    // Explains the empty last column to a reader when the messages went elsewhere.
    if (!messagesKept) {
        s += "<p class=\"note\">The library's messages are not in this report "
             "(--lib-messages=stderr or none).</p>\n";
    }
    return s;
}

// The conformance findings, one row per access unit and finding: the unit
// parses, a rule of H.265 beyond syntax is broken (or, for a warning,
// accepted though H.265 does not allow it).
std::string conformanceTable(const Layout &l, const std::vector<HtmlUnit> &units,
                             const std::vector<HtmlNote> &notes) {
    std::string s;
    uint64_t rows = 0;
    for (const HtmlNote &n : notes) {
        const HtmlUnit &u = unitAt(units, n.au);
        // Units of any verdict are covered, since a unit that passed can have findings.
        for (const Finding &f : n.findings) {
            if (rows++ == 0) {
                s += "<table id=\"findings\"><tr><th>au</th><th>type</th><th>POC</th>"
                     "<th>NAL unit</th><th>severity</th><th>check</th><th>what</th></tr>\n";
            }
            const std::string target =
                l.thinned ? format("col-%zu", l.markOf(n.au)) : format("au-%" PRIu64, n.au);
            // The row has no id because one access unit can have several findings, and an id must
            // be unique in a page; data-au carries the index instead.
            s +=
                format("<tr class=\"%s\" data-au=\"%" PRIu64
                       "\"><td class=\"num\"><a href=\"#%s\">%" PRIu64
                       "</a></td><td>%s</td><td class=\"num\">%s</td><td class=\"num\">%s</td>"
                       "<td>%s</td><td>%s</td><td>",
                       f.warning ? "warning" : "finding", n.au, target.c_str(), n.au,
                       sliceLetter(u.sliceType), u.pocWritten ? std::to_string(u.poc).c_str() : "-",
                       f.nal >= 0 ? std::to_string(f.nal).c_str() : "-",
                       f.warning ? "warning" : "finding", resultName(f.check));
            s += esc(f.what) + "</td></tr>\n";
        }
    }
    if (rows == 0) {
        return "<p>No conformance finding.</p>\n";
    }
    return s + "</table>\n";
}

// The failures by kind: one row per run of failing access units of one kind
// in a row (FailureRuns), with the reason's parts and the first one's text.
std::string failureTable(const std::vector<HtmlUnit> &units, const std::vector<HtmlNote> &notes) {
    std::string s;
    size_t i = 0;
    uint64_t rows = 0;
    while (i < notes.size()) {
        const HtmlNote &first = notes[i];
        // A note on a unit that passed starts no run and is stepped over.
        if (unitAt(units, first.au).verdict == Verdict::Ok) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        // A run goes on while the next note is for the very next unit, not Ok and of the same
        // kind. Failures of one kind at units 4, 5, 6 and 8 give two rows, 4 to 6 and 8, because
        // unit 7 lies between.
        while (j < notes.size() && notes[j].au == notes[j - 1].au + 1 &&
               unitAt(units, notes[j].au).verdict != Verdict::Ok && notes[j].kind == first.kind) {
            ++j;
        }
        const HtmlNote &last = notes[j - 1];
        if (rows++ == 0) {
            s += "<table id=\"failures\"><tr><th>AU</th><th>access units</th><th>code</th>"
                 "<th>element</th><th>value</th><th>range</th><th>clause</th><th>text</th></tr>\n";
        }
        const HtmlUnit &u = unitAt(units, first.au);
        const std::string aus = first.au == last.au
                                    ? format("%" PRIu64, first.au)
                                    : format("%" PRIu64 " to %" PRIu64, first.au, last.au);
        s += format("<tr class=\"%s\" data-first=\"%" PRIu64 "\" data-last=\"%" PRIu64
                    "\"><td class=\"num\"><a href=\"#err-%" PRIu64
                    "\">%s</a></td><td class=\"num\">%" PRIu64 "</td><td class=\"num\">%" PRId32
                    " %s</td>",
                    verdictName(u.verdict), first.au, last.au, first.au, aus.c_str(),
                    last.au - first.au + 1, u.result, resultName(u.result));
        s += "<td>" + esc(first.element) + "</td><td class=\"num\">" + esc(first.value) +
             "</td><td class=\"num\">" + esc(first.range) + "</td><td>" + esc(first.clause) +
             "</td><td>" + esc(first.au == last.au ? first.why : first.kindWhat) + "</td></tr>\n";
        // j is at least i + 1, so the outer loop moves on in each round.
        i = j;
    }
    if (rows == 0) {
        return std::string();
    }
    return "<h3>By kind</h3>\n<p>Failing access units of one kind in a row (the same "
           "result, check, element, rule and value) share a row; the table below lists each "
           "access unit.</p>\n" +
           s + "</table>\n";
}

bool writeFile(const std::string &path, const std::string &text, std::string &error) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        error = path + ": cannot write: " + std::strerror(errno);
        return false;
    }
    // errno is saved at once because fclose may overwrite it before the message is made.
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int writeErrno = errno;
    // fclose writes out what is still buffered, so a full disk may show only here. It stands first
    // in the condition so that the file is closed after a failed write too.
    if (std::fclose(f) != 0 || !written) {
        error = path + ": cannot write: " + std::strerror(written ? errno : writeErrno);
        return false;
    }
    return true;
}

} // namespace

// Has to be called once per access unit in the order of the index: the position in c.units is
// taken as the unit's index, and the notes refer to it by r.index.
void htmlAddUnit(HtmlCollector &c, const UnitReport &r) {
    const AccessUnit &a = *r.unit;
    HtmlUnit u;
    u.pos = a.pos;
    u.size = static_cast<uint32_t>(a.size);
    u.result = r.result;
    u.verdict = r.verdict;
    // Values above 2 are no slice type of H.265 and are stored as -1, like a missing one.
    u.sliceType = r.sliceTypeWritten && r.info.slice_type <= 2
                      ? static_cast<int8_t>(r.info.slice_type)
                      : int8_t{-1};
    u.pocWritten = r.pocWritten;
    u.poc = r.pocWritten ? r.info.PicOrderCntVal : 0;
    for (size_t i = 0; i < a.nalTypes.size(); ++i) {
        // The first slice segment of the base layer decides, and the loop ends there whether or
        // not it is an IRAP picture. A unit without such a slice keeps its default irapType.
        if (a.nalLayers[i] == 0 && isSliceSegmentType(a.nalTypes[i])) {
            if (isIrapType(a.nalTypes[i])) {
                u.irapType = static_cast<int8_t>(a.nalTypes[i]);
            }
            break;
        }
    }
    // The unit is added before its CPB points, because htmlAddCpbPoints ignores points for units
    // that are not in the list yet.
    c.units.push_back(u);
    if (r.cpb != nullptr) {
        htmlAddCpbPoints(c, *r.cpb);
    }

    const bool hasMessages = r.messages != nullptr && !r.messages->empty();
    const bool hasFindings = r.findings != nullptr && !r.findings->empty();
    // A note is kept only where there is something to tell, so a long stream without failures
    // stays small in memory.
    if (r.verdict == Verdict::Ok && !hasMessages && !hasFindings) {
        return;
    }
    HtmlNote n;
    n.au = r.index;
    if (r.verdict != Verdict::Ok) {
        n.why = whyText(r);
        if (r.verdict == Verdict::Skipped && r.skip == SkipKind::Waiting) {
            n.why += "; skipped: waiting for a random access point (the stream was joined "
                     "mid-way: no IRAP picture has parsed yet)";
        } else if (r.verdict == Verdict::Skipped) {
            n.why += format("; skipped: leading picture without its references (RASL picture "
                            "of the CRA at access unit %" PRIu64 ")",
                            r.leadingCra);
        }
        // The kind is what failureTable compares to join neighbouring failures. Without a
        // structured reason the run shows the why text, including the remark on skipping added
        // above.
        n.kind = failureKind(r);
        const HevcParserReason *e = r.failure;
        n.kindWhat = e != nullptr ? failureKindWhat(*e) : n.why;
        if (e != nullptr) {
            n.element = e->element;
            n.clause = e->clause;
            if ((e->fields & HEVCPARSER_REASON_HAS_VALUE) != 0) {
                n.value = std::to_string(e->value);
            }
            if ((e->fields & HEVCPARSER_REASON_HAS_RANGE) != 0) {
                n.range = std::to_string(e->minimum) + ".." + std::to_string(e->maximum);
            }
        }
    }
    if (hasMessages) {
        // The note holds copies, so it does not depend on the lists that the report points to.
        n.messages = *r.messages;
    }
    if (hasFindings) {
        n.findings = *r.findings;
    }
    c.notes.push_back(std::move(n));
}

// Each point names its unit, so points may also be for earlier units, whose values they overwrite.
// A point for a unit not yet added is dropped and not kept for later.
void htmlAddCpbPoints(HtmlCollector &c, const std::vector<CpbPoint> &points) {
    for (const CpbPoint &p : points) {
        if (p.au < c.units.size()) {
            HtmlUnit &at = c.units[static_cast<size_t>(p.au)];
            at.cpbBefore = p.before;
            at.cpbAfter = p.after;
            at.cpbSize = p.cpbSize;
            at.cpbVcl = p.vcl;
        }
    }
}

// Computes the layout and the marks once and hands them to the plots and tables, then writes the
// finished page in one go. Returns false with error set when the file cannot be written.
bool writeHtmlReport(const std::string &path, const HtmlPage &page, const HtmlCollector &c,
                     std::string &error) {
    const Layout l = layoutOf(c.units.size());
    const std::vector<Mark> marks = marksOf(l, c.units);
    uint64_t failed = 0;
    for (const HtmlUnit &u : c.units) {
        // Skipped units are not counted as failing; they show in the plots and in the table below.
        failed += u.verdict == Verdict::Failed ? 1 : 0;
    }

    std::string s;
    // The bytes are an em dash in UTF-8, the encoding that pageHead declares.
    pageHead(s, page.label + " \xE2\x80\x94 hevcparse");
    s += "<h1>" + esc(page.label) + "</h1>\n";
    s +=
        format("<p><span class=\"verdict %s\">%s</span> %s; %s, %" PRIu64
               " failing. Exit status %d.</p>\n",
               verdictClass(page.status), verdictWord(page.status), esc(page.format).c_str(),
               counted(c.units.size(), "access unit", "access units").c_str(), failed, page.status);

    s += "<h2>Stream</h2>\n" + summaryTable(page.summary);

    // The plots need at least one unit. The sections on conformance and failures follow in either
    // case and then say that there is nothing to list.
    if (!c.units.empty()) {
        s += "<h2>Access unit sizes</h2>\n<p class=\"legend\">"
             "<span><i style=\"background:" +
             std::string(kColourI) + "\"></i>I</span><span><i style=\"background:" + kColourP +
             "\"></i>P</span><span><i style=\"background:" + kColourB +
             "\"></i>B</span><span><i style=\"background:" + kColourNone +
             "\"></i>no slice type</span><span><i style=\"background:" + kColourFailed +
             "\"></i>failed</span><span><i style=\"background:" + kColourSkipped +
             "\"></i>skipped (a leading picture without its references, or waiting for a "
             "random access point)</span><span>&#9660; IRAP picture</span>" +
             std::string(page.sequences.empty() ? ""
                                                : "<span>dashed line: new parameter sets</span>") +
             "</p>\n";
        if (l.thinned) {
            s += format("<p class=\"note\">%zu access units in %zu columns of about %.1f: each "
                        "shows its largest unit, red when any unit in it failed. Hover for "
                        "the column's units, click a red column for its first failure.</p>\n",
                        c.units.size(), l.marks,
                        static_cast<double>(l.units) / static_cast<double>(l.marks));
        } else {
            s += "<p class=\"note\">One bar per access unit in decoding order. Hover for its "
                 "index, POC, size and the library's messages; click a red bar for its row in "
                 "the table of failures.</p>\n";
        }
        s += sizePlot(l, marks, c.units, c.notes, page.sequences) + "\n";
        s += "<h2>Bitrate</h2>\n<p class=\"note\">";
        // The text describes the window that bitratePlot uses and has to change with it: 29.97
        // pictures/s read as 30 access units here and make a window of 30 there.
        s += page.frameRate > 0
                 ? format("Over the last second (%.6g access units at %.6g pictures/s; before "
                          "the first whole second, the first second's), the largest value of "
                          "each mark.",
                          std::round(page.frameRate), page.frameRate)
                 : std::string("No frame rate known: bits per access unit, averaged over the "
                               "last 25 units (before the first 25, the first 25's).");
        s += "</p>\n" + bitratePlot(l, c.units, page.frameRate) + "\n";
        const std::string cpb = cpbPlot(l, c.units);
        if (!cpb.empty()) {
            // The plot has one label, and a single unit with VCL values is enough to choose it for
            // the whole stream.
            const bool vcl = std::any_of(c.units.begin(), c.units.end(),
                                         [](const HtmlUnit &u) { return u.cpbVcl; });
            s += "<h2>CPB fullness</h2>\n<p class=\"note\">The coded picture buffer of the "
                 "hypothetical reference decoder (H.265 Annex C) as the library models it from "
                 "the stream's HRD parameters, buffering period and picture timing SEI: bits "
                 "in the buffer just before and just after each access unit's removal, of the ";
            s += vcl ? "VCL HRD" : "NAL HRD";
            s += ", and its size (dashed); behind the last access unit nothing arrives."
                 "</p>\n" +
                 cpb + "\n";
        }
        s += "<h2>GOP structure</h2>\n<p>" + esc(page.gop.empty() ? "-" : page.gop) + "</p>\n";
        s += gopStrip(l, marks, c.units) + "\n";
    }
    s += "<h2>Conformance</h2>\n<p class=\"note\">Rules of H.265 beyond syntax: profile, tier "
         "and level limits, the order of the NAL units, SEI messages, the CPB of the "
         "hypothetical reference decoder. The units parse; their result stays 0.</p>\n";
    s += conformanceTable(l, c.units, c.notes);
    s += "<h2>Failures and skipped units</h2>\n";
    if (!page.truncated.empty()) {
        s += "<p id=\"truncated\"><span class=\"verdict failing\">truncated</span> " +
             esc(page.truncated) + "</p>\n";
    }
    // Gives an empty string when nothing failed, and errorTable then supplies the sentence that
    // says so.
    s += failureTable(c.units, c.notes);
    s += errorTable(l, c.units, c.notes, page.messagesKept);
    s += "</body>\n</html>\n";
    return writeFile(path, s, error);
}

bool writeHtmlIndex(const std::string &path, const std::vector<HtmlIndexEntry> &entries,
                    const std::string &summary, std::string &error) {
    std::string s;
    const std::string files = counted(entries.size(), "file", "files");
    pageHead(s, "hevcparse: " + files);
    size_t clean = 0;
    size_t failing = 0;
    for (const HtmlIndexEntry &e : entries) {
        clean += e.status == 0 ? 1 : 0;
        failing += e.status == 1 ? 1 : 0;
    }
    s += format("<h1>%s</h1>\n<p><span class=\"verdict clean\">%zu clean</span> "
                "<span class=\"verdict failing\">%zu failing</span> "
                "<span class=\"verdict error\">%zu not checked</span></p>\n",
                files.c_str(), clean, failing, entries.size() - clean - failing);
    s += "<table id=\"files\"><tr><th>#</th><th>file</th><th>verdict</th><th>stream</th>"
         "<th>access units</th><th>failed</th><th>skipped</th><th>findings</th><th>errors</th>"
         "</tr>\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        const HtmlIndexEntry &e = entries[i];
        std::string name = esc(e.label);
        // An entry without a page of its own appears as plain text.
        if (!e.href.empty()) {
            // The path needs encoding for the URL as well as escaping for the attribute: a # in a
            // file name becomes %23 and would otherwise begin a fragment.
            name = "<a href=\"" + esc(urlPath(e.href)) + "\">" + name + "</a>";
        }
        std::string errors;
        for (auto it = e.totals.errors.rbegin(); it != e.totals.errors.rend(); ++it) {
            errors += format("%s%" PRIu64 " &times; %s", errors.empty() ? "" : "<br>", it->second,
                             resultName(it->first));
        }
        // An input can have result codes and one of these texts at once, so they are added below
        // the codes in the same cell.
        for (const std::string *why : {&e.error, &e.totals.truncated}) {
            if (!why->empty()) {
                errors += (errors.empty() ? "" : "<br>") + esc(*why);
            }
        }
        s += format("<tr class=\"%s\"><td class=\"num\">%zu</td><td>%s</td><td><span "
                    "class=\"verdict %s\">%s</span></td><td>%s</td><td class=\"num\">%" PRIu64
                    "</td><td class=\"num\">%" PRIu64 "</td><td class=\"num\">%" PRIu64
                    "</td><td class=\"num\">%" PRIu64 "</td><td>%s</td></tr>\n",
                    verdictClass(e.status), i + 1, name.c_str(), verdictClass(e.status),
                    verdictWord(e.status), esc(e.brief).c_str(), e.totals.accessUnits,
                    e.totals.failed, e.totals.skipped, e.totals.findings, errors.c_str());
    }
    s += "</table>\n<h2>All files</h2>\n" + summaryTable(summary) + "</body>\n</html>\n";
    return writeFile(path, s, error);
}

std::string htmlPagesFolder(const std::string &indexPath) {
    std::string stem = indexPath;
    const size_t slash = stem.rfind('/');
    const size_t dot = stem.rfind('.');
    // The dot has to lie in the last part of the path and, after a slash, not at its start.
    // out/report.html gives out/report_files, while out.d/report keeps its name and gives
    // out.d/report_files.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
        const std::string ext = stem.substr(dot);
        // Other extensions stay: report.txt gives report.txt_files.
        if (ext == ".html" || ext == ".htm" || ext == ".HTML" || ext == ".HTM") {
            stem.resize(dot);
        }
    }
    return stem + "_files";
}

std::string htmlPageName(size_t index, size_t count, const std::string &label) {
    int width = 4;
    // Four digits reach to 9999 and each further digit of count adds one: 12345 inputs give a
    // width of 5. With the leading zeros, the pages of a run sort by name in the order of the
    // inputs.
    for (size_t c = count; c >= 10000; c /= 10) {
        ++width;
    }
    std::string base = label;
    const size_t slash = base.rfind('/');
    if (slash != std::string::npos) {
        base = base.substr(slash + 1);
    }
    // A dash is the name of standard input. An empty name, as after a trailing slash, or one that
    // starts with < has no usable file name and becomes sample.
    if (base == "-") {
        base = "stdin";
    } else if (base.empty() || base[0] == '<') {
        base = "sample";
    }
    // Works byte by byte, so a character of several bytes becomes several underscores.
    for (char &c : base) {
        const auto u = static_cast<unsigned char>(c);
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                          (u >= '0' && u <= '9') || c == '.' || c == '-' || c == '_';
        c = keep ? c : '_';
    }
    // my clip.h265 as the first input becomes 0001-my_clip.h265.html. The number also keeps apart
    // inputs whose names are equal after the replacement.
    return format("%0*zu-%s.html", width, index + 1, base.c_str());
}

std::string summaryText(const std::string &label, const Totals &t, const char *error,
                        const std::string &description) {
    char *buffer = nullptr;
    size_t size = 0;
    // Lets printSummaryText, which writes to a FILE, produce a string. summaryTable can then read
    // the same lines that the text report shows.
    FILE *f = open_memstream(&buffer, &size);
    if (f == nullptr) {
        return std::string();
    }
    printSummaryText(f, label, t, error, description, false);
    // The stream has to be closed before the string is made, because buffer and size are only up
    // to date after a flush or close. The buffer is then the caller's to free.
    std::fclose(f);
    std::string s(buffer, size);
    std::free(buffer);
    return s;
}

} // namespace hevcparse
