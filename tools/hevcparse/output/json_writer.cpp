// SPDX-License-Identifier: MIT
#include "output/json_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "ZqHevcParserNames.h"
#include "check/reasons.h"
#include "output/listing.h"
#include "output/writer.h"
#include "text/escape.h"

namespace hevcparse {

namespace {

// ,"pts":TICKS,"pts_time":SECONDS,"dts":...,"dts_time":... (null without).
std::string timesJson(const UnitReport &r) {
    // Every member written here brings its own leading comma, so the result can follow an earlier
    // member but can't be the first thing in an object.
    std::string s;
    const std::pair<const char *, int64_t> both[] = {{"pts", r.times.pts}, {"dts", r.times.dts}};
    for (const auto &t : both) {
        // One test decides both keys, so ticks and seconds are either both numbers or both null.
        // secondsText returns an empty string for an unknown time, which would leave a key without
        // a value and break the line as JSON.
        const bool known = hasTime(r, t.second);
        s += std::string(",\"") + t.first + "\":" + (known ? std::to_string(t.second) : "null") +
             ",\"" + t.first + "_time\":" + (known ? secondsText(r, t.second) : "null");
    }
    return s;
}

// The unit's conformance findings: [{"what", "nal", "check", "severity"}].
std::string findingsJson(const UnitReport &r) {
    // A null list and an empty one both come out as [], so a reader gets an array in either case.
    // messagesJson differs here, as it keeps the two apart.
    std::string s = "[";
    if (r.findings != nullptr) {
        const char *sep = "";
        for (const Finding &f : *r.findings) {
            // The separator is wrapped in std::string because adding a char pointer to a literal
            // would not compile. It is empty for the first finding and a comma from then on.
            s += std::string(sep) + "{\"what\":" + jsonString(f.what) +
                 ",\"nal\":" + std::to_string(f.nal) + ",\"check\":" + std::to_string(f.check) +
                 ",\"check_name\":" + jsonString(zqhevc_result_name(f.check)) + ",\"severity\":\"" +
                 (f.warning ? "warning" : "finding") + "\"}";
            sep = ",";
        }
    }
    return s + "]";
}

// Null says that no messages were collected for the unit, while [] says that the list exists and
// is empty. printNalJson keeps the same distinction for its rows.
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

// Describes the NAL unit at r.failingNal, or gives null when failingUnit finds no such entry. The
// "offset" counts from the start of the stream: a unit at position 1000 with the NAL unit 40 bytes
// in gives 1040.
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
    // The test is on the result and not on the verdict, so a skipped unit whose result is negative
    // gets the object as well.
    if (r.result >= 0) {
        return "null";
    }
    std::string s = "{\"result\":" + std::to_string(r.result) +
                    ",\"result_name\":" + jsonString(resultName(r.result));
    const HevcParserReason *e = r.failure;
    if (e == nullptr) {
        // No reason left by the library: what the tool knows.
        const NalUnit *n = failingUnit(r);
        // This branch writes the same keys as the full one below, with null or [] where nothing is
        // known, so a reader need not care which branch ran. "nal_offset" counts from the start of
        // the access unit, unlike the "offset" of failingNalJson.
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
    // An empty text in the reason means that it names nothing, and null tells a reader so without
    // a comparison with "".
    auto textOrNull = [](const char *t) {
        return t[0] != '\0' ? jsonString(t) : std::string("null");
    };
    // The flag decides and not the number, because 0 and negative numbers can be real values or
    // limits.
    auto numberOrNull = [](bool has, int64_t v) {
        return has ? std::to_string(v) : std::string("null");
    };
    // For the indexes, types, offsets and ids below, a negative number means unknown; 0 is a valid
    // first index and must stay a number.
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
    // Bounds the count at both ends before it indexes the arrays: a negative count lists nothing,
    // and one above HEVCPARSER_MAX_MISSING lists only as many entries as the bound allows.
    const int32_t listed =
        std::min<int32_t>(std::max<int32_t>(e->missingCount, 0), HEVCPARSER_MAX_MISSING);
    for (int32_t i = 0; i < listed; ++i) {
        s += (i ? "," : "") + std::to_string(e->missingPoc[i]);
    }
    s += "],\"missing_long_term\":[";
    // Runs over the same range as the loop before, so entry i of "missing_long_term" belongs to
    // entry i of "missing_pocs".
    for (int32_t i = 0; i < listed; ++i) {
        s += std::string(i ? "," : "") + (e->missingLongTerm[i] != 0 ? "true" : "false");
    }
    s += "]";
    // Written only when the lists were cut short. It holds the full count, so a reader can tell
    // how many pictures the arrays leave out.
    if (e->missingCount > listed) {
        s += ",\"missing_count\":" + std::to_string(e->missingCount);
    }
    return s + ",\"text\":" + jsonString(whyText(r)) + "}";
}

// Builds the whole object in one string and writes it with a single call, ending in a newline, so
// that each access unit takes exactly one line. Values the call did not write become null, so the
// keys stay the same from line to line.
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
    // The Written flags say whether r.info holds a value from this call. Without the test, a
    // failed unit could show a size that was not set for it.
    if (r.sizeWritten) {
        s += ",\"width\":" + std::to_string(r.info.width) +
             ",\"height\":" + std::to_string(r.info.height);
    } else {
        s += ",\"width\":null,\"height\":null";
    }
    // "slice_types" is an array that holds one number or none, and the letter and the number come
    // from the same field.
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
         ",\"file\":" + jsonString(label) + ",\"verdict\":\"" + unitVerdictName(r) +
         "\",\"failing_nal\":" + failingNalJson(r) + ",\"error\":" + errorJson(r) +
         ",\"messages\":" + messagesJson(r) + ",\"findings\":" + findingsJson(r) + "}\n";
    std::fwrite(s.data(), 1, s.size(), f);
}

// Writes one line per entry of *r.nals, which must not be null; JsonWriter::unit checks that
// first. Facts about the whole call, such as result, error and messages, go only to the entry
// where the call ended, so they are not counted once per NAL unit.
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
        // Both slice header fields need a slice segment whose start could be read; otherwise they
        // are null, here and for "pps_id" below.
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
        // Away from the end entry, [] means that the messages are on another line of this access
        // unit, and null that no messages were collected at all.
        s += ",\"messages\":" +
             (v.atEnd ? messagesJson(r) : std::string(r.messages ? "[]" : "null"));
        s += timesJson(r) + ",\"file\":" + jsonString(label) + "}\n";
        std::fwrite(s.data(), 1, s.size(), f);
    }
}

// The summary's members that describe the stream.
std::string streamJson(const ContainerInfo *container, const StreamTracker &tracker,
                       const TimingFacts &timing) {
    // Without a container the input is a plain byte stream, reported as "annexb", and the members
    // about time base and frame rate are left out altogether.
    std::string s = ",\"format\":" + (container != nullptr ? jsonString(container->format)
                                                           : std::string("\"annexb\""));
    if (container != nullptr) {
        // Time base and frame rate are kept as fractions in a string, so that a rate such as
        // 30000/1001 is not rounded.
        s += ",\"video_stream\":" + std::to_string(container->streamIndex) + ",\"time_base\":\"" +
             std::to_string(container->timeBaseNum) + "/" + std::to_string(container->timeBaseDen) +
             "\",\"avg_frame_rate\":\"" + std::to_string(container->frameRateNum) + "/" +
             std::to_string(container->frameRateDen) + "\"";
    }
    return s + ",\"stream\":" + describeStreamJson(tracker, timing);
}

// Writes the JSON form of a run: beginInput stores the label that the following unit calls put on
// their lines, endInput writes that input's summary, and endRun may add one total over the inputs.
// beginInput therefore has to come before the units it names.
class JsonWriter : public Writer {
public:
    explicit JsonWriter(Listing listing) : listing_(listing) {}

    void beginInput(FILE *, const InputStart &in) override { label_ = in.label; }

    void unit(FILE *f, const UnitReport &r, bool listed) override {
        if (!listed) {
            return;
        }
        // A NAL unit listing falls back to the access-unit line when the unit has no NAL list, so
        // a listed unit still leaves a line.
        if (listing_ == Listing::Nals && r.nals != nullptr) {
            printNalJson(f, r, label_);
        } else {
            printUnitJson(f, r, label_);
        }
    }

    void endInput(FILE *f, const InputEnd &end) override {
        std::string stream;
        // StreamPart::Null writes both keys as null. A value that is neither Null nor Described
        // leaves the string empty, and the keys are then missing from the summary.
        if (end.stream == StreamPart::Null) {
            stream = ",\"format\":null,\"stream\":null";
        } else if (end.stream == StreamPart::Described) {
            // The container may be null here, but tracker and timing are dereferenced and must be
            // set when the stream part is Described.
            stream = streamJson(end.container, *end.tracker, *end.timing);
        }
        printSummaryJson(f, &end.label, 1, *end.totals, end.error, end.status, stream);
    }

    bool endRun(FILE *f, const RunEnd &end, std::string &) override {
        if (!end.summary) {
            return true;
        }
        // The key appears only when at least one file was truncated, and it starts with a comma
        // because it is joined between two other members.
        const std::string truncatedFiles =
            end.totals->truncatedFiles == 0
                ? std::string()
                : ",\"files_truncated\":" + std::to_string(end.totals->truncatedFiles);
        // The null label marks this line as the total over the inputs, and the file counts travel
        // in the argument that otherwise describes a stream.
        printSummaryJson(f, nullptr, end.files, *end.totals, nullptr, end.status,
                         ",\"files_clean\":" + std::to_string(end.clean) +
                             ",\"files_failing\":" + std::to_string(end.failing) + truncatedFiles +
                             ",\"files_not_checked\":" + std::to_string(end.notChecked));
        return true;
    }

private:
    Listing listing_;
    std::string label_;
};

} // namespace

std::unique_ptr<Writer> makeJsonWriter(Listing listing) {
    return std::make_unique<JsonWriter>(listing);
}

std::string totalsJson(const Totals &t) {
    // The pictures array is indexed by slice_type, where 0 is B, 1 is P and 2 is I, hence the
    // reversed order of the indexes.
    std::string s = "\"access_units\":" + std::to_string(t.accessUnits) +
                    ",\"pictures\":{\"I\":" + std::to_string(t.pictures[2]) +
                    ",\"P\":" + std::to_string(t.pictures[1]) +
                    ",\"B\":" + std::to_string(t.pictures[0]) +
                    "},\"no_slice\":" + std::to_string(t.noSlice) +
                    ",\"failed\":" + std::to_string(t.failed) + ",\"errors\":{";
    const char *sep = "";
    // Walks the codes from the highest down, so that among negative codes those nearest zero come
    // first.
    for (auto it = t.errors.rbegin(); it != t.errors.rend(); ++it) {
        // A code without a name keeps its number, so that no two keys are
        // one.
        std::string name = resultName(it->first);
        // INT32_MIN is used as a code without a name, so its text is the one that unnamed codes
        // share. With that text, code -77 gets the key suffix _-77.
        if (name == resultName(INT32_MIN)) {
            name += "_" + std::to_string(it->first);
        }
        s += std::string(sep) + "\"" + name + "\":{\"code\":" + std::to_string(it->first) +
             ",\"count\":" + std::to_string(it->second) + "}";
        sep = ",";
    }
    s += "},\"skipped\":" + std::to_string(t.skipped) +
         ",\"waiting\":" + std::to_string(t.waiting) +
         ",\"before_irap\":" + std::to_string(t.beforeIrap) +
         ",\"stopped\":" + (t.stopped ? "true" : "false");
    s += ",\"conformance\":" + std::to_string(t.findings) +
         ",\"warnings\":" + std::to_string(t.warnings) + ",\"findings\":[";
    const char *kindSep = "";
    for (const auto &kind : t.findingUnits) {
        s += std::string(kindSep) + "{\"what\":" + jsonString(kind.first) + ",\"aus\":[";
        const char *auSep = "";
        for (uint64_t au : kind.second) {
            s += auSep + std::to_string(au);
            auSep = ",";
        }
        s += "]}";
        kindSep = ",";
    }
    s += "]";
    if (!t.truncated.empty()) {
        s += ",\"truncated\":" + jsonString(t.truncated);
    }
    return s + ",\"bytes\":" + std::to_string(t.bytes);
}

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
    s += "," + totalsJson(t);
    // The wall time, alone under one key, which is all that differs between
    // two runs of one input.
    const double seconds = t.seconds > 0 ? t.seconds : 1e-9;
    char numbers[160];
    std::snprintf(numbers, sizeof numbers,
                  ",\"timing\":{\"seconds\":%.6f,\"bytes_per_second\":%.0f,"
                  "\"access_units_per_second\":%.0f}",
                  t.seconds, static_cast<double>(t.bytes) / seconds,
                  static_cast<double>(t.accessUnits) / seconds);
    // The stream members bring their own leading comma or are empty, so they can be joined here
    // without a separator.
    s += numbers + stream + ",\"status\":" + std::to_string(status) + "}\n";
    std::fwrite(s.data(), 1, s.size(), f);
}

} // namespace hevcparse
