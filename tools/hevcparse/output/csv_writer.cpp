// SPDX-License-Identifier: MIT
#include "output/writer.h"

#include <cstdio>

#include "check/reasons.h"
#include "output/listing.h"
#include "text/escape.h"

namespace hevcparse {

namespace {

// pts,pts_time,dts,dts_time fields of a CSV row (empty without).
std::string timesCsv(const UnitReport &r) {
    // Each field brings its own leading comma, so callers append the result straight after their
    // previous field. A missing time still yields its fields, which keeps the later columns in
    // place.
    std::string s;
    for (const int64_t t : {r.times.pts, r.times.dts}) {
        s += "," + (hasTime(r, t) ? std::to_string(t) : std::string()) + "," + secondsText(r, t);
    }
    return s;
}

// The messages on one line, " | " between them (CSV).
std::string joinedMessages(const UnitReport &r) {
    // The text is not yet quoted for CSV: callers pass it through csvText. No messages, whether a
    // null pointer or an empty list, gives an empty string.
    std::string s;
    if (r.messages != nullptr) {
        for (size_t i = 0; i < r.messages->size(); ++i) {
            s += (i ? " | " : "") + (*r.messages)[i];
        }
    }
    return s;
}

// The conformance columns of a unit's CSV row: the number of findings and
// what each says, " | " between them (a warning says so).
std::string findingsCsv(const UnitReport &r) {
    if (r.findings == nullptr) {
        return "0,";
    }
    std::string s;
    for (size_t i = 0; i < r.findings->size(); ++i) {
        s += (i ? " | " : "") + findingKindText((*r.findings)[i]);
    }
    return std::to_string(r.findings->size()) + "," + csvText(s);
}

// The reason's columns of a CSV row: element, value, minimum, maximum,
// clause, reason (the why line's text); empty for a unit that passed.
std::string errorCsv(const UnitReport &r) {
    // Five commas separate six empty fields. The count has to match the six names from element to
    // reason in both headers.
    if (r.result >= 0) {
        return ",,,,,";
    }
    const HevcParserReason *e = r.failure;
    // A failure without a structured reason still has its why text, which goes into the sixth
    // field after five empty ones.
    if (e == nullptr) {
        return ",,,,," + csvText(whyText(r));
    }
    // The flags tell a value of 0 from one that is absent: without the flag the field stays empty.
    const bool value = (e->fields & HEVCPARSER_REASON_HAS_VALUE) != 0;
    const bool range = (e->fields & HEVCPARSER_REASON_HAS_RANGE) != 0;
    return csvText(e->element) + "," + (value ? std::to_string(e->value) : "") + "," +
           (range ? std::to_string(e->minimum) : "") + "," +
           (range ? std::to_string(e->maximum) : "") + "," + csvText(e->clause) + "," +
           csvText(whyText(r));
}

// The 34 names must stay in the order in which printUnitCsv appends its fields, since nothing
// checks one against the other.
constexpr const char *kUnitCsvHeader =
    "file,au,pos,size,result,result_name,verdict,width,height,slice_type,poc,slices,multi_slice,"
    "nal_types,failing_nal,failing_type,failing_type_name,failing_layer,failing_temporal_id,"
    "failing_offset,failing_length,messages,pts,pts_time,dts,dts_time,element,value,minimum,"
    "maximum,"
    "clause,reason,conformance,findings\r\n";

// Builds the whole row in one string and writes it with a single call. Optional parts leave empty
// fields rather than dropping them, so the column count does not change.
void printUnitCsv(FILE *f, const UnitReport &r, const std::string &label) {
    const AccessUnit &u = *r.unit;
    std::string s = csvField(label) + "," + str(r.index) + "," + str(u.pos) + "," +
                    str(uint64_t{u.size}) + "," + std::to_string(r.result) + "," +
                    resultName(r.result) + "," + unitVerdictName(r) + ",";
    if (r.sizeWritten) {
        s += std::to_string(r.info.width) + "," + std::to_string(r.info.height);
    } else {
        // The comma between the empty width and height; the one after height follows for both
        // branches.
        s += ",";
    }
    s += ",";
    s += r.sliceTypeWritten ? sliceTypeLetter(r.info.slice_type) : "";
    s += ",";
    s += r.pocWritten ? std::to_string(r.info.PicOrderCntVal) : "";
    const bool multi = (r.info.flags & HEVCPARSER_FLAG_MULTI_SLICE) != 0;
    s += "," + std::to_string(u.sliceSegments) + "," + (multi ? "1" : "0") + "," +
         csvField(nalTypesText(u)) + ",";
    const NalUnit *n = failingUnit(r);
    if (n != nullptr) {
        // The NAL unit's offset counts from the start of its access unit, so the column adds the
        // two: a unit at 1000 with a NAL unit at offset 40 gives 1040.
        s += std::to_string(r.failingNal) + "," + std::to_string(n->type) + "," +
             nalTypeName(n->type) + "," + std::to_string(n->layer) + "," +
             std::to_string(n->temporalId) + "," + str(u.pos + n->offset) + "," +
             str(uint64_t{n->length});
    } else {
        // Six commas for the seven empty columns from failing_nal to failing_length.
        s += ",,,,,,";
    }
    s += "," + csvText(joinedMessages(r)) + timesCsv(r) + "," + errorCsv(r) + "," + findingsCsv(r) +
         "\r\n";
    std::fwrite(s.data(), 1, s.size(), f);
}

// These 26 names pair with the fields of printNalCsv; a column added here needs its field there,
// at the same place.
constexpr const char *kNalCsvHeader =
    "file,au,nal,offset,length,type,type_name,layer,temporal_id,first_slice_segment_in_pic_flag,"
    "slice_type,poc,pps_id,state,result,messages,pts,pts_time,dts,dts_time,element,value,minimum,"
    "maximum,clause,reason\r\n";

// Writes one row per NAL unit. The list r.nals must not be null, which CsvWriter::unit checks
// before the call.
void printNalCsv(FILE *f, const UnitReport &r, const std::string &label) {
    const std::vector<NalUnit> &nals = *r.nals;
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
        // The result, the messages and the reason belong to the access unit's call, so they go on
        // the row marked atEnd and stay empty on the others. The times are repeated on each row.
        s += v.atEnd ? std::to_string(r.result) : "";
        s += "," + (v.atEnd ? csvText(joinedMessages(r)) : std::string()) + timesCsv(r) + "," +
             (v.atEnd ? errorCsv(r) : std::string(",,,,,")) + "\r\n";
        std::fwrite(s.data(), 1, s.size(), f);
    }
}

// Keeps the label between calls: beginInput stores it and unit puts it in the first column, so
// beginInput has to come before an input's units.
class CsvWriter : public Writer {
public:
    explicit CsvWriter(Listing listing) : listing_(listing) {}

    // One header for the whole run, also when no row follows.
    void beginRun(FILE *f) override {
        std::fputs(listing_ == Listing::Units ? kUnitCsvHeader : kNalCsvHeader, f);
    }

    void beginInput(FILE *, const InputStart &in) override { label_ = in.label; }

    void unit(FILE *f, const UnitReport &r, bool listed) override {
        if (!listed) {
            return;
        }
        if (listing_ == Listing::Nals && r.nals != nullptr) {
            printNalCsv(f, r, label_);
        } else {
            printUnitCsv(f, r, label_);
        }
    }

private:
    Listing listing_;
    std::string label_;
};

} // namespace

std::unique_ptr<Writer> makeCsvWriter(Listing listing) {
    return std::make_unique<CsvWriter>(listing);
}

} // namespace hevcparse
