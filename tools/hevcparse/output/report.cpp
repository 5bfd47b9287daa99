/*
 * Turns the record of each access unit into text, JSON or CSV rows, and the counts of an input
 * into a summary. printUnit picks a row printer by listing and format, and the row printers share
 * helpers for times, the failing NAL unit and the reason's words. whyText joins what failed
 * (failureWhat) with where it failed (failureWhere). advanceRuns has to see a unit before it is
 * printed, because it sets the flag by which printUnitWhyText leaves out a repeated reason;
 * finishRuns closes a run still open when the input ends.
 */
#include "output/report.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <utility>

#include "ZqHevcParserNames.h"

namespace hevcparse {

// Adds the counts of one input to a running total. The wording in from.truncated stays behind and
// only the number of truncated files is carried over, which is what printSummaryText falls back on
// when it has no wording.
void addTotals(Totals &into, const Totals &from) {
    into.accessUnits += from.accessUnits;
    for (int i = 0; i < 3; ++i) {
        into.pictures[i] += from.pictures[i];
    }
    into.noSlice += from.noSlice;
    into.failed += from.failed;
    into.skipped += from.skipped;
    // Indexing creates a missing code with a count of 0 first. Adding {-2: 3} to {-2: 1, -5: 4}
    // thus gives {-2: 4, -5: 4}.
    for (const auto &e : from.errors) {
        into.errors[e.first] += e.second;
    }
    into.bytes += from.bytes;
    into.seconds += from.seconds;
    // One stopped input marks the whole total as stopped, and a later input that ran to its end
    // doesn't clear it.
    into.stopped = into.stopped || from.stopped;
    into.truncatedFiles += from.truncatedFiles;
}

const char *resultName(int32_t code) {
    return zqhevc_result_name(code);
}

// Maps the slice_type codes of HEVC to their letters. Totals.pictures uses the same numbers as
// indexes, so both have to keep this order.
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

// There is no default case, so a compiler that checks switches over enums can point at a verdict
// added later; the return after the switch covers values outside the enum.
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

namespace {

// Shared by the unit's why lines and the summary, so that both describe a skipped picture in the
// same words.
constexpr const char *kSkippedWhy = "leading picture without its references";

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the bytes there
// are no such sequence; *bad then says how many bytes one U+FFFD replaces: the
// longest start of a well-formed sequence, at least one byte.
size_t utf8Sequence(const std::string &s, size_t i, size_t *bad) {
    // Plain char may be signed, and then bytes from 0x80 up would be negative and fail the range
    // tests below.
    const auto lead = static_cast<unsigned char>(s[i]);
    // Stays 0 for a byte that can't start a sequence (0x80 to 0xC1, 0xF5 to 0xFF). The loop then
    // doesn't run, and the caller gets 0 with one bad byte to replace.
    size_t length = 0;
    unsigned char low = 0x80; // bounds of the byte after the lead
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong form
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;  // no overlong form
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    }
    *bad = 1;
    // Each byte that fits raises *bad, so a failure reports how much of the sequence was good. For
    // E2 82 41, the 82 fits and 41 does not: the result is 0 with *bad at 2, and the 41 is read
    // again as a character of its own.
    for (size_t k = 1; k < length; ++k) {
        if (i + k >= s.size()) {
            return 0;
        }
        const auto c = static_cast<unsigned char>(s[i + k]);
        // Only the byte after the lead has the narrowed bounds; later ones may be anything from
        // 0x80 to 0xBF.
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) {
            return 0;
        }
        *bad = k + 1;
    }
    return length;
}

std::string str(uint64_t v) {
    return std::to_string(v);
}

// A container timestamp in seconds.
double tickSeconds(const ContainerInfo &c, int64_t ticks) {
    // The ticks become a double before the multiplication, so large timestamps can't overflow an
    // integer. With a time base of 1/90000, 180000 ticks give 2.0; a zero denominator gives 0 and
    // not a division by zero.
    return c.timeBaseDen == 0 ? 0.0 : static_cast<double>(ticks) * c.timeBaseNum / c.timeBaseDen;
}

// Ticks mean nothing without the container's time base, so a raw stream has no times whatever the
// field holds. secondsText relies on this test before it dereferences the container.
bool hasTime(const UnitReport &r, int64_t ticks) {
    return r.container != nullptr && ticks != kNoTimestamp;
}

// Seconds, 6 decimals; empty when there is no timestamp.
std::string secondsText(const UnitReport &r, int64_t ticks) {
    if (!hasTime(r, ticks)) {
        return "";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", tickSeconds(*r.container, ticks));
    return text;
}

// ,"pts":TICKS,"pts_time":SECONDS,"dts":...,"dts_time":... (null without).
std::string timesJson(const UnitReport &r) {
    std::string s;
    const std::pair<const char *, int64_t> both[] = {{"pts", r.times.pts}, {"dts", r.times.dts}};
    for (const auto &t : both) {
        // Decides ticks and seconds together, because secondsText would return an empty string for
        // an unknown time and leave the JSON key without a value.
        const bool known = hasTime(r, t.second);
        s += std::string(",\"") + t.first + "\":" + (known ? std::to_string(t.second) : "null") +
             ",\"" + t.first + "_time\":" + (known ? secondsText(r, t.second) : "null");
    }
    return s;
}

// pts,pts_time,dts,dts_time fields of a CSV row (empty without).
std::string timesCsv(const UnitReport &r) {
    std::string s;
    // Each pass adds two fields with a comma in front of each, so the result has four commas
    // whether or not times are known, and the row keeps its column count.
    for (const int64_t t : {r.times.pts, r.times.dts}) {
        s += "," + (hasTime(r, t) ? std::to_string(t) : std::string()) + "," + secondsText(r, t);
    }
    return s;
}

// The pts and dts columns of a text line (containers only).
std::string timesText(const UnitReport &r) {
    if (r.container == nullptr) {
        return "";
    }
    char text[64];
    const std::string pts = secondsText(r, r.times.pts);
    const std::string dts = secondsText(r, r.times.dts);
    // The two padded columns take 26 characters for times of up to 12 characters, the same width
    // as the heading that printListingHeader prints for containers. Change both together.
    std::snprintf(text, sizeof text, "%12s %12s ", pts.empty() ? "-" : pts.c_str(),
                  dts.empty() ? "-" : dts.c_str());
    return text;
}

// nal_types in the text notation: TYPE, or TYPE:LAYER above the base layer.
std::string nalTypesText(const AccessUnit &u) {
    std::string nal;
    // nalLayers is read at the index of nalTypes, so it needs at least as many entries. Types 32
    // and 1 in the base layer and 1 in layer 1 give "32,1,1:1".
    for (size_t i = 0; i < u.nalTypes.size(); ++i) {
        nal += (i ? "," : "") + std::to_string(u.nalTypes[i]);
        if (u.nalLayers[i] != 0) {
            nal += ":" + std::to_string(u.nalLayers[i]);
        }
    }
    return nal;
}

// Turns r.failingNal into a pointer to its entry, or null when there is no list, the index is
// negative or it lies past the end. The pointer refers into *r.nals and lasts only as long as that
// vector is left unchanged.
const NalUnit *failingUnit(const UnitReport &r) {
    if (r.nals == nullptr || r.failingNal < 0 ||
        static_cast<size_t>(r.failingNal) >= r.nals->size()) {
        return nullptr;
    }
    return &(*r.nals)[static_cast<size_t>(r.failingNal)];
}

// The entry of *r.nals the call ended at: the failing one, or the last.
int endNal(const UnitReport &r) {
    // A passed unit ends at its last entry, and an empty or absent list gives -1, which matches no
    // entry in nalFields.
    if (r.verdict == Verdict::Ok) {
        return r.nals == nullptr ? -1 : static_cast<int>(r.nals->size()) - 1;
    }
    return r.failingNal;
}

// The messages on one line, " | " between them (CSV).
std::string joinedMessages(const UnitReport &r) {
    std::string s;
    if (r.messages != nullptr) {
        for (size_t i = 0; i < r.messages->size(); ++i) {
            s += (i ? " | " : "") + (*r.messages)[i];
        }
    }
    return s;
}

// Null means that no messages were collected, [] that the list exists and is empty.
std::string messagesJson(const UnitReport &r) {
    if (r.messages == nullptr) {
        return "null";
    }
    std::string s = "[";
    for (size_t i = 0; i < r.messages->size(); ++i) {
        s += (i ? "," : "") + jsonString((*r.messages)[i]);
    }
    return s + "]";
}

// ---------------------------------------------------------------------------
// The access-unit listing.

void printUnitWhyText(FILE *f, const UnitReport &r) {
    if (r.sameKindAsBefore) {
        return; // the run's first access unit says why, its end counts them
    }
    // A failed or skipped unit gets the why line; a skipped one adds which CRA picture it belongs
    // to. A passed unit goes straight to the library's messages, which are printed for each
    // verdict.
    if (r.verdict != Verdict::Ok) {
        std::fprintf(f, "         why: %s\n", whyText(r).c_str());
        if (r.verdict == Verdict::Skipped) {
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

// Prints the row and then its why lines. Columns without a value show "-", so that the row still
// splits into the same number of fields; the widths in the format have to match the heading in
// printListingHeader.
void printUnitText(FILE *f, const UnitReport &r) {
    const AccessUnit &u = *r.unit;
    std::string nal = nalTypesText(u);
    if (nal.empty()) {
        nal = "-";
    }
    char picture[32] = "-";
    if (r.sizeWritten) {
        std::snprintf(picture, sizeof picture, "%" PRId32 "x%" PRId32, r.info.width, r.info.height);
    }
    char poc[16] = "-";
    if (r.pocWritten) {
        std::snprintf(poc, sizeof poc, "%" PRId32, r.info.PicOrderCntVal);
    }
    const bool multi = (r.info.flags & HEVCPARSER_FLAG_MULTI_SLICE) != 0;
    std::fprintf(f,
                 "%6" PRIu64 " %10" PRIu64 " %8zu %4" PRId32 " %-28s %-9s %-4s %6s %6d %-5s %s%s\n",
                 r.index, u.pos, u.size, r.result, resultName(r.result), picture,
                 r.sliceTypeWritten ? sliceTypeLetter(r.info.slice_type) : "-", poc,
                 u.sliceSegments, multi ? "yes" : "no", timesText(r).c_str(), nal.c_str());
    printUnitWhyText(f, r);
}

// The "offset" is the place in the whole stream, the unit's position plus the offset inside the
// unit. errorJson's "nal_offset" is the offset inside the unit alone.
std::string failingNalJson(const UnitReport &r) {
    const NalUnit *n = failingUnit(r);
    if (n == nullptr) {
        return "null";
    }
    return "{\"index\":" + std::to_string(r.failingNal) + ",\"type\":" + std::to_string(n->type) +
           ",\"type_name\":" + jsonString(nalTypeName(n->type)) +
           ",\"layer\":" + std::to_string(n->layer) +
           ",\"temporal_id\":" + std::to_string(n->temporalId) +
           ",\"offset\":" + str(r.unit->pos + n->offset) +
           ",\"length\":" + str(uint64_t{n->length}) + "}";
}

// The "error" object of a failing access unit; null for one that passed.
std::string errorJson(const UnitReport &r) {
    // Goes by the result, not the verdict, so a skipped unit with a negative result is described
    // too.
    if (r.result >= 0) {
        return "null";
    }
    std::string s = "{\"result\":" + std::to_string(r.result) +
                    ",\"result_name\":" + jsonString(resultName(r.result));
    const HevcParserReason *e = r.failure;
    if (e == nullptr) {
        // No reason left by the library: what the tool knows.
        const NalUnit *n = failingUnit(r);
        // Keeps the same keys as the full object below, filled with null or [], so that a reader
        // sees one shape whether or not the library left a reason.
        s += ",\"check\":null,\"element\":null,\"rule\":null,\"value\":null,\"minimum\":null,"
             "\"maximum\":null,\"clause\":null,\"nal_index\":" +
             (n != nullptr ? std::to_string(r.failingNal) : std::string("null")) +
             ",\"nal_type\":" + (n != nullptr ? std::to_string(n->type) : std::string("null")) +
             ",\"nal_offset\":" + (n != nullptr ? str(uint64_t{n->offset}) : std::string("null")) +
             ",\"parameter_set_id\":null,\"missing_pocs\":[],\"missing_long_term\":[],"
             "\"text\":" +
             jsonString(whyText(r)) + "}";
        return s;
    }
    auto textOrNull = [](const char *t) {
        return t[0] != '\0' ? jsonString(t) : std::string("null");
    };
    // Whether a number is there comes from the flag, since 0 can be a real value or a real limit.
    auto numberOrNull = [](bool has, int64_t v) {
        return has ? std::to_string(v) : std::string("null");
    };
    // Used where a negative number means unknown; 0 is a valid index, offset or id and is printed.
    auto knownOrNull = [](int32_t v) { return v >= 0 ? std::to_string(v) : std::string("null"); };
    const bool value = (e->fields & HEVCPARSER_REASON_HAS_VALUE) != 0;
    const bool range = (e->fields & HEVCPARSER_REASON_HAS_RANGE) != 0;
    s += ",\"check\":" + std::to_string(e->check) + ",\"element\":" + textOrNull(e->element) +
         ",\"rule\":" + textOrNull(e->rule) + ",\"value\":" + numberOrNull(value, e->value) +
         ",\"minimum\":" + numberOrNull(range, e->minimum) +
         ",\"maximum\":" + numberOrNull(range, e->maximum) +
         ",\"clause\":" + textOrNull(e->clause) + ",\"nal_index\":" + knownOrNull(e->nalIndex) +
         ",\"nal_type\":" + knownOrNull(e->nalType) +
         ",\"nal_offset\":" + knownOrNull(e->nalOffset) +
         ",\"parameter_set_id\":" + knownOrNull(e->parameterSetId) + ",\"missing_pocs\":[";
    // Limits the count to the range the arrays can hold. A negative count becomes 0, and a count
    // three above HEVCPARSER_MAX_MISSING lists the maximum and adds "missing_count" with the full
    // number.
    const int32_t listed =
        std::min<int32_t>(std::max<int32_t>(e->missingCount, 0), HEVCPARSER_MAX_MISSING);
    for (int32_t i = 0; i < listed; ++i) {
        s += (i ? "," : "") + std::to_string(e->missingPoc[i]);
    }
    s += "],\"missing_long_term\":[";
    for (int32_t i = 0; i < listed; ++i) {
        s += std::string(i ? "," : "") + (e->missingLongTerm[i] != 0 ? "true" : "false");
    }
    s += "]";
    if (e->missingCount > listed) {
        s += ",\"missing_count\":" + std::to_string(e->missingCount);
    }
    return s + ",\"text\":" + jsonString(whyText(r)) + "}";
}

// The reason's columns of a CSV row: element, value, minimum, maximum,
// clause, reason (the why line's text); empty for a unit that passed.
std::string errorCsv(const UnitReport &r) {
    // Five commas make six empty fields, one for each column from element to reason. No comma
    // leads or ends the text, so the caller has to add the one in front.
    if (r.result >= 0) {
        return ",,,,,";
    }
    const HevcParserReason *e = r.failure;
    if (e == nullptr) {
        // Without a reason from the library, the first five fields are empty and only the last
        // says why.
        return ",,,,," + csvText(whyText(r));
    }
    const bool value = (e->fields & HEVCPARSER_REASON_HAS_VALUE) != 0;
    const bool range = (e->fields & HEVCPARSER_REASON_HAS_RANGE) != 0;
    return csvText(e->element) + "," + (value ? std::to_string(e->value) : "") + "," +
           (range ? std::to_string(e->minimum) : "") + "," +
           (range ? std::to_string(e->maximum) : "") + "," + csvText(e->clause) + "," +
           csvText(whyText(r));
}

// Collects the object in a string and writes it with one call, newline included, which keeps one
// access unit on one line. A value that the call did not write is null and its key stays.
void printUnitJson(FILE *f, const UnitReport &r, const std::string &label) {
    const AccessUnit &u = *r.unit;
    std::string s = "{\"au\":" + std::to_string(r.index) + ",\"pos\":" + std::to_string(u.pos) +
                    ",\"size\":" + std::to_string(u.size) + ",\"nal_types\":[";
    for (size_t i = 0; i < u.nalTypes.size(); ++i) {
        s += (i ? "," : "") + std::to_string(u.nalTypes[i]);
    }
    s += "],\"nal_layers\":[";
    for (size_t i = 0; i < u.nalLayers.size(); ++i) {
        s += (i ? "," : "") + std::to_string(u.nalLayers[i]);
    }
    s += "],\"result\":" + std::to_string(r.result) +
         ",\"result_name\":" + jsonString(resultName(r.result));
    // r.info holds a size only when sizeWritten is set; the slice type and the POC have flags of
    // their own because a call can fail after writing some of them.
    if (r.sizeWritten) {
        s += ",\"width\":" + std::to_string(r.info.width) +
             ",\"height\":" + std::to_string(r.info.height);
    } else {
        s += ",\"width\":null,\"height\":null";
    }
    if (r.sliceTypeWritten) {
        s += ",\"slice_type\":" + jsonString(sliceTypeLetter(r.info.slice_type)) +
             ",\"slice_types\":[" + std::to_string(r.info.slice_type) + "]";
    } else {
        s += ",\"slice_type\":null,\"slice_types\":[]";
    }
    s += r.pocWritten ? ",\"poc\":" + std::to_string(r.info.PicOrderCntVal) : ",\"poc\":null";
    const bool multi = (r.info.flags & HEVCPARSER_FLAG_MULTI_SLICE) != 0;
    s += ",\"slices\":" + std::to_string(u.sliceSegments) +
         ",\"multi_slice\":" + (multi ? "true" : "false") + timesJson(r) +
         ",\"file\":" + jsonString(label) + ",\"verdict\":\"" + verdictName(r.verdict) +
         "\",\"failing_nal\":" + failingNalJson(r) + ",\"error\":" + errorJson(r) +
         ",\"messages\":" + messagesJson(r) + "}\n";
    std::fwrite(s.data(), 1, s.size(), f);
}

// The names stand in the order in which printUnitCsv appends its fields, so a column has to be
// added in both places at the same position.
constexpr const char *kUnitCsvHeader =
    "file,au,pos,size,result,result_name,verdict,width,height,slice_type,poc,slices,multi_slice,"
    "nal_types,failing_nal,failing_type,failing_type_name,failing_layer,failing_temporal_id,"
    "failing_offset,failing_length,messages,pts,pts_time,dts,dts_time,element,value,minimum,"
    "maximum,"
    "clause,reason\r\n";

// Writes one row with a field for each name in kUnitCsvHeader. Missing values leave an empty field
// and never drop a comma, or the columns after them would shift.
void printUnitCsv(FILE *f, const UnitReport &r, const std::string &label) {
    const AccessUnit &u = *r.unit;
    std::string s = csvField(label) + "," + str(r.index) + "," + str(u.pos) + "," +
                    str(uint64_t{u.size}) + "," + std::to_string(r.result) + "," +
                    resultName(r.result) + "," + verdictName(r.verdict) + ",";
    if (r.sizeWritten) {
        s += std::to_string(r.info.width) + "," + std::to_string(r.info.height);
    } else {
        s += ",";
    }
    s += ",";
    s += r.sliceTypeWritten ? sliceTypeLetter(r.info.slice_type) : "";
    s += ",";
    s += r.pocWritten ? std::to_string(r.info.PicOrderCntVal) : "";
    const bool multi = (r.info.flags & HEVCPARSER_FLAG_MULTI_SLICE) != 0;
    // The list of types has a comma in it as soon as there are two NAL units, so it goes through
    // csvField to be quoted.
    s += "," + std::to_string(u.sliceSegments) + "," + (multi ? "1" : "0") + "," +
         csvField(nalTypesText(u)) + ",";
    const NalUnit *n = failingUnit(r);
    if (n != nullptr) {
        s += std::to_string(r.failingNal) + "," + std::to_string(n->type) + "," +
             nalTypeName(n->type) + "," + std::to_string(n->layer) + "," +
             std::to_string(n->temporalId) + "," + str(u.pos + n->offset) + "," +
             str(uint64_t{n->length});
    } else {
        // Six commas stand for seven empty fields, failing_nal to failing_length.
        s += ",,,,,,";
    }
    // timesCsv starts with its own comma and errorCsv does not, which is why only the second has
    // one put in front.
    s += "," + csvText(joinedMessages(r)) + timesCsv(r) + "," + errorCsv(r) + "\r\n";
    std::fwrite(s.data(), 1, s.size(), f);
}

// ---------------------------------------------------------------------------
// The NAL unit listing.

// What the listing says of one NAL unit.
struct NalFields {
    const char *state = "ok"; // ok, failed, skipped, not reached
    bool isSlice = false;
    // Filled in only when isSlice is set, and its fields are used only when its valid flag is set
    // too.
    SliceStart start;
    bool sliceType = false; // the picture's slice_type and POC apply
    bool poc = false;
    bool atEnd = false; // the call ended at this unit: its result and messages go here
};

// Works out what the NAL listings say of entry k, which must be the index of n in *r.nals. If a
// call failed at entry 2 of four, entries 0 and 1 stay "ok", entry 2 is "failed" and has atEnd
// set, and entry 3 is "not reached".
NalFields nalFields(const UnitReport &r, const NalUnit &n, int k) {
    NalFields v;
    const int end = endNal(r);
    if (r.verdict != Verdict::Ok && k == r.failingNal) {
        v.state = r.verdict == Verdict::Skipped ? "skipped" : "failed";
    } else if (r.verdict != Verdict::Ok && k > r.failingNal) {
        v.state = "not reached";
    }
    v.atEnd = k == end;
    v.isSlice = isSliceSegmentType(n.type);
    if (v.isSlice) {
        // Read from the bytes of the access unit itself, so a slice behind the failing entry still
        // shows its first-slice flag and PPS id.
        v.start = readSliceStart(r.unit->data + n.offset, n.length);
        // The slice type and POC belong to the picture of the call as a whole. They are shown only
        // on base-layer slices up to the entry where the call ended, and only when the call wrote
        // them.
        const bool reached = k <= end;
        v.sliceType = reached && n.layer == 0 && r.sliceTypeWritten;
        v.poc = reached && n.layer == 0 && r.pocWritten;
    }
    return v;
}

// Prints a row per entry of *r.nals, which must not be null; printUnit tests that. The result and
// the why lines appear once, at the entry where the call ended, and not on each row of the unit.
void printNalText(FILE *f, const UnitReport &r) {
    const std::vector<NalUnit> &nals = *r.nals;
    for (size_t i = 0; i < nals.size(); ++i) {
        const NalUnit &n = nals[i];
        const NalFields v = nalFields(r, n, static_cast<int>(i));
        char first[8] = "-";
        char pps[8] = "-";
        if (v.isSlice && v.start.valid) {
            std::snprintf(first, sizeof first, "%d", v.start.firstSliceSegmentInPic ? 1 : 0);
            std::snprintf(pps, sizeof pps, "%" PRIu32, v.start.ppsId);
        }
        char poc[16] = "-";
        if (v.poc) {
            std::snprintf(poc, sizeof poc, "%" PRId32, r.info.PicOrderCntVal);
        }
        // A name too long for the buffer is cut to 31 characters by snprintf, which costs the row
        // part of its text but doesn't write past the array.
        char name[32];
        std::snprintf(name, sizeof name, "%s(%d)", nalTypeName(n.type), n.type);
        std::string state = v.state;
        if (v.atEnd && r.verdict != Verdict::Ok) {
            state += " " + std::to_string(r.result) + " " + resultName(r.result);
        }
        std::fprintf(f, "%6" PRIu64 " %3zu %10" PRIu64 " %8zu %-20s %5d %3d %5s %5s %6s %3s %s%s\n",
                     r.index, i, r.unit->pos + n.offset, n.length, name, n.layer, n.temporalId,
                     first, v.sliceType ? sliceTypeLetter(r.info.slice_type) : "-", poc, pps,
                     timesText(r).c_str(), state.c_str());
        if (v.atEnd) {
            printUnitWhyText(f, r);
        }
    }
}

// The listing's rows share the unit's index and times, while result, error and messages are filled
// in only on the row where the call ended. *r.nals must not be null.
void printNalJson(FILE *f, const UnitReport &r, const std::string &label) {
    const std::vector<NalUnit> &nals = *r.nals;
    std::string s;
    for (size_t i = 0; i < nals.size(); ++i) {
        const NalUnit &n = nals[i];
        const NalFields v = nalFields(r, n, static_cast<int>(i));
        s = "{\"au\":" + str(r.index) + ",\"nal\":" + str(uint64_t{i}) +
            ",\"offset\":" + str(r.unit->pos + n.offset) +
            ",\"length\":" + str(uint64_t{n.length}) + ",\"type\":" + std::to_string(n.type) +
            ",\"type_name\":" + jsonString(nalTypeName(n.type)) +
            ",\"layer\":" + std::to_string(n.layer) +
            ",\"temporal_id\":" + std::to_string(n.temporalId);
        if (v.isSlice && v.start.valid) {
            s += std::string(",\"first_slice_segment_in_pic_flag\":") +
                 (v.start.firstSliceSegmentInPic ? "true" : "false");
        } else {
            s += ",\"first_slice_segment_in_pic_flag\":null";
        }
        s += v.sliceType ? ",\"slice_type\":" + jsonString(sliceTypeLetter(r.info.slice_type))
                         : ",\"slice_type\":null";
        s += v.poc ? ",\"poc\":" + std::to_string(r.info.PicOrderCntVal) : ",\"poc\":null";
        s += v.isSlice && v.start.valid ? ",\"pps_id\":" + std::to_string(v.start.ppsId)
                                        : ",\"pps_id\":null";
        s += std::string(",\"state\":\"") + v.state + "\"";
        s += v.atEnd ? ",\"result\":" + std::to_string(r.result) : ",\"result\":null";
        s += ",\"error\":" + (v.atEnd ? errorJson(r) : std::string("null"));
        // On the other rows, [] says that the messages stand on the row where the call ended, and
        // null that none were collected.
        s += ",\"messages\":" +
             (v.atEnd ? messagesJson(r) : std::string(r.messages ? "[]" : "null"));
        s += timesJson(r) + ",\"file\":" + jsonString(label) + "}\n";
        std::fwrite(s.data(), 1, s.size(), f);
    }
}

// Lists the columns in the order in which printNalCsv appends them; the two have to change
// together.
constexpr const char *kNalCsvHeader =
    "file,au,nal,offset,length,type,type_name,layer,temporal_id,first_slice_segment_in_pic_flag,"
    "slice_type,poc,pps_id,state,result,messages,pts,pts_time,dts,dts_time,element,value,minimum,"
    "maximum,clause,reason\r\n";

void printNalCsv(FILE *f, const UnitReport &r, const std::string &label) {
    const std::vector<NalUnit> &nals = *r.nals;
    // The label is the same on each row, so it is quoted once before the loop.
    const std::string file = csvField(label);
    std::string s;
    for (size_t i = 0; i < nals.size(); ++i) {
        const NalUnit &n = nals[i];
        const NalFields v = nalFields(r, n, static_cast<int>(i));
        s = file + "," + str(r.index) + "," + str(uint64_t{i}) + "," + str(r.unit->pos + n.offset) +
            "," + str(uint64_t{n.length}) + "," + std::to_string(n.type) + "," +
            nalTypeName(n.type) + "," + std::to_string(n.layer) + "," +
            std::to_string(n.temporalId) + ",";
        if (v.isSlice && v.start.valid) {
            s += v.start.firstSliceSegmentInPic ? "1" : "0";
        }
        s += ",";
        s += v.sliceType ? sliceTypeLetter(r.info.slice_type) : "";
        s += ",";
        s += v.poc ? std::to_string(r.info.PicOrderCntVal) : "";
        s += ",";
        s += v.isSlice && v.start.valid ? std::to_string(v.start.ppsId) : "";
        s += std::string(",") + csvField(v.state) + ",";
        s += v.atEnd ? std::to_string(r.result) : "";
        // Rows other than the end one get an empty messages field and six empty reason fields, so
        // they are as wide as the row that has them.
        s += "," + (v.atEnd ? csvText(joinedMessages(r)) : std::string()) + timesCsv(r) + "," +
             (v.atEnd ? errorCsv(r) : std::string(",,,,,")) + "\r\n";
        std::fwrite(s.data(), 1, s.size(), f);
    }
}

} // namespace

// Returns s as a quoted JSON string that is valid UTF-8 whatever bytes s holds. Well-formed
// sequences are copied as they are, broken ones become U+FFFD, and quotes, backslashes and control
// characters are escaped.
std::string jsonString(const std::string &s) {
    std::string out = "\"";
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            size_t bad = 1;
            const size_t length = utf8Sequence(s, i, &bad);
            if (length > 0) {
                out.append(s, i, length);
                i += length;
            } else {
                out += "\xEF\xBF\xBD"; // U+FFFD REPLACEMENT CHARACTER
                // Skips only the bytes that the replacement character stands for, at least one, so
                // the loop moves on and the next good character isn't swallowed.
                i += bad;
            }
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            out += esc;
        } else {
            out += c;
        }
        ++i;
    }
    out += '"';
    return out;
}

// Returns s unchanged unless it holds a comma, a quote or a line break. Otherwise it is put in
// quotes and each quote inside is doubled, so a,"b" becomes "a,""b""".
std::string csvField(const std::string &s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) {
        return s;
    }
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    return out + "\"";
}

// For free text such as messages and reasons: line breaks and tabs become spaces first, so that a
// row stays on one line even for tools that don't follow quoted line breaks. A CR LF pair turns
// into two spaces.
std::string csvText(const std::string &s) {
    std::string line = s;
    for (char &c : line) {
        if (c == '\r' || c == '\n' || c == '\t') {
            c = ' ';
        }
    }
    return csvField(line);
}

// Collects what makes two failures the same for advanceRuns. The place and the missing pictures
// are left out, because they change from one access unit to the next while the cause stays the
// same.
FailureKind failureKind(const UnitReport &r) {
    FailureKind k;
    k.verdict = r.verdict;
    k.result = r.result;
    if (r.failure != nullptr) {
        k.check = r.failure->check;
        k.element = r.failure->element;
        k.rule = r.failure->rule;
        k.hasValue = (r.failure->fields & HEVCPARSER_REASON_HAS_VALUE) != 0;
        k.value = r.failure->value;
    }
    return k;
}

namespace {

// Where the reason's text begins to say where: "; PPS 0, NAL unit 2 ...",
// "; NAL unit 3 ...", "; before the first NAL unit"; npos when it does not.
size_t placeInText(const std::string &text) {
    static const char *const kPlaces[] = {"VPS ", "SPS ", "PPS ", "NAL unit ", "before the first"};
    // Searches from the end, so a "; " inside the reason's own words is passed over as long as a
    // place follows later. The test for 0 is needed because at - 1 would wrap round to npos and
    // start the search from the end again, without end.
    for (size_t at = text.rfind("; "); at != std::string::npos;
         at = at == 0 ? std::string::npos : text.rfind("; ", at - 1)) {
        for (const char *p : kPlaces) {
            if (text.compare(at + 2, std::strlen(p), p) == 0) {
                return at;
            }
        }
    }
    // The text may be nothing but a place; then the cut is at 0 and the words before it are empty,
    // which failureWhat handles.
    for (const char *p : kPlaces) {
        if (text.compare(0, std::strlen(p), p) == 0) {
            return 0;
        }
    }
    return std::string::npos;
}

// The reason's words when it names neither element nor rule of its own.
std::string checkWords(const HevcParserReason &reason) {
    return std::string("check ") + std::to_string(reason.check) + " (" + resultName(reason.check) +
           ") failed";
}

// Puts the missing pictures into words, for example "missing PicOrderCntVal 8 (short-term), 12
// (long-term) and 2 more" when the count exceeds what the arrays hold. It is called only with a
// positive count.
std::string missingWords(const HevcParserReason &reason) {
    const int32_t listed = std::min<int32_t>(reason.missingCount, HEVCPARSER_MAX_MISSING);
    std::string s = "missing PicOrderCntVal";
    for (int32_t i = 0; i < listed; ++i) {
        s += std::string(i ? ", " : " ") + std::to_string(reason.missingPoc[i]) +
             (reason.missingLongTerm[i] != 0 ? " (long-term)" : " (short-term)");
    }
    if (reason.missingCount > listed) {
        s += " and " + std::to_string(reason.missingCount - listed) + " more";
    }
    return s;
}

// True when the reason has no element and its rule is empty or just "failed", so that the text
// alone would not tell a reader which check it was.
bool namesNothing(const HevcParserReason &reason) {
    return reason.element[0] == '\0' &&
           (reason.rule[0] == '\0' || std::strcmp(reason.rule, "failed") == 0);
}

} // namespace

// Gives the reason's words without the place, since failureWhere writes the place itself with more
// detail. Wording that says nothing is replaced by the check's number and name, and missing
// pictures are added when the text doesn't list them.
std::string failureWhat(const HevcParserReason &reason) {
    const std::string text = reason.text;
    const size_t place = placeInText(text);
    std::string what = place == std::string::npos ? text : text.substr(0, place);
    // A list of missing pictures that lists none says nothing.
    const std::string noList = ": PicOrderCntVal";
    // The suffix is removed only if it ends the text, so a list that does name pictures is left
    // alone. The size test comes first because the subtraction would wrap round for a shorter
    // text.
    if (reason.missingCount <= 0 && what.size() >= noList.size() &&
        what.compare(what.size() - noList.size(), noList.size(), noList) == 0) {
        what.resize(what.size() - noList.size());
    }
    if (what.empty() || what == "failed" ||
        (namesNothing(reason) && what.rfind("failed", 0) == 0)) {
        // Puts the check in place of the leading "failed", which is 6 characters long, and keeps
        // what follows. For check 7, "failed (x)" becomes "check 7 (NAME) failed (x)", where NAME
        // is its result name.
        what = checkWords(reason) + (what.size() > 6 ? what.substr(6) : std::string());
    }
    // Skipped when the words already mention PicOrderCntVal, so the pictures are not listed twice.
    if (reason.result == HEVCPARSER_ERR_REF_MISSING && reason.missingCount > 0 &&
        what.find("PicOrderCntVal") == std::string::npos) {
        what += ": " + missingWords(reason);
    }
    return what;
}

// Words a failure for a whole run of access units, where the missing pictures differ from unit to
// unit. With x as the clause, "no reference: PicOrderCntVal 8 (x); NAL unit 2" becomes "no
// reference (x)".
std::string failureKindWhat(const HevcParserReason &reason) {
    HevcParserReason kind = reason;
    // With the count at 0, failureWhat doesn't put back the list that is removed here. The change
    // is made to a copy, so the caller's reason keeps its pictures.
    kind.missingCount = 0;
    std::string text = kind.text;
    const size_t list = text.find(": PicOrderCntVal");
    if (list != std::string::npos) {
        // The list runs to the clause, the last parenthesis before the place.
        size_t end = placeInText(text);
        // Finds the last " (" at or before the place. It counts as the clause only if it lies
        // behind the start of the list; a parenthesis before the list belongs to other words and
        // must not end the erased part.
        const size_t clause = text.rfind(" (", end == std::string::npos ? text.size() : end);
        if (clause != std::string::npos && clause > list) {
            end = clause;
        }
        // With neither clause nor place, the list runs to the end of the text and all of it goes.
        text.erase(list, end == std::string::npos ? std::string::npos : end - list);
        std::snprintf(kind.text, sizeof kind.text, "%s", text.c_str());
    }
    return failureWhat(kind);
}

// Says where the call failed, as in "PPS 0, NAL unit 2 of 5 (NAME, 34) at offset 1040, length 12".
// The offset is the place in the stream, and the layer is named only when it isn't 0.
std::string failureWhere(const UnitReport &r) {
    const HevcParserReason *e = r.failure;
    int index = r.failingNal;
    if (e != nullptr) {
        // The library's own index takes precedence over the one in the report, even if it is
        // negative; then the text says "before the first NAL unit".
        index = e->nalIndex;
    }
    std::string s;
    if (e != nullptr && e->parameterSetId >= 0) {
        // NAL unit types 32 and 33 are VPS and SPS in HEVC. Other types get "PPS", among them a
        // slice, which refers to its parameter set by PPS id.
        const int32_t type = e->nalType;
        s += std::string(type == 32   ? "VPS "
                         : type == 33 ? "SPS "
                                      : "PPS ") +
             std::to_string(e->parameterSetId) + ", ";
    }
    // For this result the index points to the NAL unit at which a second picture starts, so the
    // words must not present that unit as the faulty one.
    if (r.result == HEVCPARSER_ERR_MULTI_FRAME) {
        s += "the next picture begins at ";
    }
    if (index < 0 || r.nals == nullptr || static_cast<size_t>(index) >= r.nals->size()) {
        if (index < 0) {
            return s + "before the first NAL unit";
        }
        // A unit the tool did not list: the library's numbers alone.
        return s + "NAL unit " + std::to_string(index) +
               (e != nullptr && e->nalOffset >= 0
                    ? " at offset " + str(r.unit->pos + static_cast<uint64_t>(e->nalOffset))
                    : std::string());
    }
    const NalUnit &n = (*r.nals)[static_cast<size_t>(index)];
    char text[160];
    // The string built for the layer is a temporary that lives until the end of this statement.
    // Its c_str() is good inside the call but must not be kept in a variable set before it.
    std::snprintf(text, sizeof text,
                  "NAL unit %d of %zu (%s, %d)%s at offset %" PRIu64 ", length %zu", index,
                  r.nals->size(), nalTypeName(n.type), n.type,
                  n.layer != 0 ? (", layer " + std::to_string(n.layer)).c_str() : "",
                  r.unit->pos + n.offset, n.length);
    return s + text;
}

// The one explanation that the text rows, the "text" member and the CSV reason column have in
// common. With a reason it reads "what; where"; without one it can give only the place, or a fixed
// sentence when no entry is known.
std::string whyText(const UnitReport &r) {
    if (r.failure == nullptr) {
        const NalUnit *n = failingUnit(r);
        if (n == nullptr) {
            return "the call failed before the first NAL unit";
        }
        return failureWhere(r);
    }
    return failureWhat(*r.failure) + "; " + failureWhere(r);
}

// Groups neighbouring failures of one kind, so that the listing explains them once. If units 4 to
// 6 fail alike and 7 passes, 4 opens a run, 5 and 6 extend it, and 7 closes it with true and ended
// set to 4 to 6. Call it for each unit in order and before printing it, as it sets
// r.sameKindAsBefore.
bool advanceRuns(FailureRuns &runs, UnitReport &r, FailureRun &ended) {
    const bool failing = r.verdict != Verdict::Ok;
    const FailureKind kind = failing ? failureKind(r) : FailureKind();
    // The index has to follow the run's last one directly, since printRunText works out the number
    // of units from first and last and a gap would be counted in.
    const bool continues =
        failing && runs.open && runs.run.kind == kind && runs.run.last + 1 == r.index;
    bool endedRun = false;
    if (runs.open && !continues) {
        // A run of one unit returns false, because that unit's own why line has already said
        // everything. The copy into ended has to come before the code below reuses runs.run for
        // the new failure.
        endedRun = runs.run.last > runs.run.first;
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
        // Uses the wording without the picture list, as it has to hold for each unit of the run
        // and not just the first. If the library left no reason, the first unit's text is taken.
        runs.run.what = r.failure != nullptr ? failureKindWhat(*r.failure) : whyText(r);
    }
    return endedRun;
}

// Closes the run that the last access unit left open, as no further unit comes to end it in
// advanceRuns. Print ended only when the result is true; it is overwritten in either case.
bool finishRuns(FailureRuns &runs, FailureRun &ended) {
    const bool endedRun = runs.open && runs.run.last > runs.run.first;
    ended = runs.run;
    runs.open = false;
    return endedRun;
}

// Both ends belong to the run, hence the + 1: units 4 to 6 are 3 access units.
void printRunText(FILE *f, const FailureRun &run) {
    std::fprintf(f, "         why: AU %" PRIu64 " to %" PRIu64 ": %s (%" PRIu64 " access units)\n",
                 run.first, run.last, run.what.c_str(), run.last - run.first + 1);
}

// Prints what comes before the rows. CSV gets just its column names, JSON gets nothing because
// each object names its own members, and text gets the label, the stream's description and the
// column headings.
void printListingHeader(FILE *f, Format format, Listing listing, const std::string &label,
                        const ContainerInfo *container, const std::string &description) {
    if (format == Format::Csv) {
        std::fputs(listing == Listing::Units ? kUnitCsvHeader : kNalCsvHeader, f);
        return;
    }
    if (format != Format::Text) {
        return;
    }
    if (container != nullptr) {
        std::fprintf(f, "# %s (%s, through libavformat)\n", label.c_str(),
                     container->format.c_str());
    } else {
        std::fprintf(f, "# %s\n", label.c_str());
    }
    if (!description.empty()) {
        // No newline is added after the description, so the text has to end with its own.
        std::fprintf(f, "stream\n%s", description.c_str());
    }
    if (listing == Listing::Units) {
        // The widths repeat those of the row format in printUnitText, and the pts and dts heading
        // is there only for containers, just like the columns from timesText.
        std::fprintf(f, "%6s %10s %8s %4s %-28s %-9s %-4s %6s %6s %-5s %s%s\n", "au", "pos", "size",
                     "code", "result", "picture", "type", "poc", "slices", "multi",
                     container != nullptr ? "         pts          dts " : "", "nal_types");
    } else {
        std::fprintf(f, "%6s %3s %10s %8s %-20s %5s %3s %5s %5s %6s %3s %s%s\n", "au", "nal",
                     "offset", "length", "type", "layer", "tid", "first", "slice", "poc", "pps",
                     container != nullptr ? "         pts          dts " : "", "state");
    }
}

// The entry point for one unit's output. The NAL unit listing needs r.nals; a unit without that
// list falls through to the access-unit row, and the printers in the first switch can dereference
// the pointer freely.
void printUnit(FILE *f, Format format, Listing listing, const UnitReport &r,
               const std::string &label) {
    if (listing == Listing::Nals && r.nals != nullptr) {
        switch (format) {
        case Format::Text:
            printNalText(f, r);
            break;
        case Format::Json:
            printNalJson(f, r, label);
            break;
        case Format::Csv:
            printNalCsv(f, r, label);
            break;
        }
        return;
    }
    switch (format) {
    case Format::Text:
        printUnitText(f, r);
        break;
    case Format::Json:
        printUnitJson(f, r, label);
        break;
    case Format::Csv:
        printUnitCsv(f, r, label);
        break;
    }
}

void printSummaryText(FILE *f, const std::string &label, const Totals &t, const char *error,
                      const std::string &description) {
    std::fprintf(f, "summary %s\n", label.c_str());
    if (error != nullptr) {
        std::fprintf(f, "  error         %s\n", error);
        // If the input failed before its first access unit, the counts would all say nothing, so
        // the error line ends the summary. An error after that point still shows what was counted.
        if (t.accessUnits == 0) {
            return;
        }
    }
    std::fprintf(f, "  access units  %" PRIu64 "\n", t.accessUnits);
    std::fprintf(f,
                 "  pictures      I %" PRIu64 ", P %" PRIu64 ", B %" PRIu64 " (result 0); %" PRIu64
                 " access units without a slice segment\n",
                 t.pictures[2], t.pictures[1], t.pictures[0], t.noSlice);
    if (t.errors.empty()) {
        std::fprintf(f, "  errors        none\n");
    } else {
        std::fprintf(f, "  errors        %" PRIu64 " access units failed:", t.failed);
        const char *sep = " ";
        // Goes from the highest code to the lowest, which puts the negative codes nearest zero
        // first.
        for (auto it = t.errors.rbegin(); it != t.errors.rend(); ++it) {
            std::fprintf(f, "%s%" PRIu64 " x %" PRId32 " %s", sep, it->second, it->first,
                         resultName(it->first));
            sep = ", ";
        }
        std::fprintf(f, "\n");
    }
    if (t.skipped == 0) {
        std::fprintf(f, "  skipped       none\n");
    } else {
        std::fprintf(f,
                     "  skipped       %" PRIu64 " x %s (RASL of a CRA that begins the stream or "
                     "follows an end of sequence; -5, not counted as errors)\n",
                     t.skipped, kSkippedWhy);
    }
    if (t.stopped) {
        std::fprintf(f,
                     "  stopped       after %" PRIu64
                     " failing access units (--max-errors, --first-error): the rest was not "
                     "checked\n",
                     t.failed);
    }
    // The wording of a single input comes first; a total has only the number of files, since
    // addTotals doesn't carry the wording over.
    if (!t.truncated.empty()) {
        std::fprintf(f, "  truncated     %s\n", t.truncated.c_str());
    } else if (t.truncatedFiles > 0) {
        std::fprintf(f, "  truncated     %" PRIu64 " %s (cut short, or ending without a picture)\n",
                     t.truncatedFiles, t.truncatedFiles == 1 ? "file" : "files");
    }
    // Stands in for a time of zero so that the rates can be divided; the time printed is still the
    // measured one. 5,000,000 bytes in 2 s come out as 2.5 MB/s, with a megabyte of 1,000,000
    // bytes.
    const double seconds = t.seconds > 0 ? t.seconds : 1e-9;
    std::fprintf(f, "  bytes         %" PRIu64 " in %.3f s (%.1f MB/s, %.0f access units/s)\n",
                 t.bytes, t.seconds, static_cast<double>(t.bytes) / 1e6 / seconds,
                 static_cast<double>(t.accessUnits) / seconds);
    std::fputs(description.c_str(), f);
}

// Writes the summary as one line of JSON. A null label marks the total over several inputs, which
// has "file" as null and the number of files beside it.
void printSummaryJson(FILE *f, const std::string *label, size_t files, const Totals &t,
                      const char *error, int status, const std::string &stream) {
    std::string s = "{\"summary\":true";
    if (label != nullptr) {
        s += ",\"file\":" + jsonString(*label);
    } else {
        s += ",\"file\":null,\"files\":" + std::to_string(files);
    }
    if (error != nullptr) {
        s += ",\"error\":" + jsonString(error);
    }
    s += ",\"access_units\":" + std::to_string(t.accessUnits) +
         ",\"pictures\":{\"I\":" + std::to_string(t.pictures[2]) +
         ",\"P\":" + std::to_string(t.pictures[1]) + ",\"B\":" + std::to_string(t.pictures[0]) +
         "},\"no_slice\":" + std::to_string(t.noSlice) + ",\"failed\":" + std::to_string(t.failed) +
         ",\"errors\":{";
    const char *sep = "";
    for (auto it = t.errors.rbegin(); it != t.errors.rend(); ++it) {
        // The code becomes the key, in quotes because JSON allows only strings there: three units
        // that failed with -5 give "-5":3.
        s += std::string(sep) + "\"" + std::to_string(it->first) +
             "\":" + std::to_string(it->second);
        sep = ",";
    }
    const double seconds = t.seconds > 0 ? t.seconds : 1e-9;
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, ",\"seconds\":%.6f,\"bytes_per_second\":%.0f", t.seconds,
                  static_cast<double>(t.bytes) / seconds);
    s += "},\"skipped\":" + std::to_string(t.skipped) +
         ",\"stopped\":" + (t.stopped ? "true" : "false");
    if (!t.truncated.empty()) {
        s += ",\"truncated\":" + jsonString(t.truncated);
    }
    // stream is inserted as it is and has to be empty or start with a comma. The numbers buffer
    // also begins with one, so neither needs a separator here.
    s += ",\"bytes\":" + std::to_string(t.bytes) + numbers + stream +
         ",\"status\":" + std::to_string(status) + "}\n";
    std::fwrite(s.data(), 1, s.size(), f);
}

} // namespace hevcparse
