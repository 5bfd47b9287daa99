// SPDX-License-Identifier: MIT
#include "describe/stream_description.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <iterator>

#include "ZqHevcParserNames.h"
#include "api/context_view.h"
#include "input/nal_units.h"
#include "text/escape.h"
#include "text/format.h"

namespace hevcparse {

namespace {

// Turns what the parser and the access units of an HEVC stream reveal into a readable report and a
// JSON object. describeSets copies an SPS and PPS pair into a plain description, while trackUnit
// takes access units one at a time in decoding order and updates the counters, histograms and open
// runs in a StreamTracker. The tracker splits the stream into sections wherever an IRAP picture
// brings sets that would be shown differently. The last section stays open, so the writers read
// sections through finishedSection, which closes a copy and leaves the tracker usable.
// describeSequenceText and describeStreamJson then word the same data, sharing the name, frame
// rate and GOP helpers so that both outputs agree.
constexpr int kBlaWLp = ZQPS_NAL_BLA_W_LP;
constexpr int kIdrWRadl = ZQPS_NAL_IDR_W_RADL;
constexpr int kIdrNLp = ZQPS_NAL_IDR_N_LP;
constexpr int kCraNut = ZQPS_NAL_CRA_NUT;
// Arrays indexed by type - kBlaWLp have a slot for each type up to this one, so it must be checked
// before such an index is used. IRAP types above it still count in the totals.
constexpr int kMaxIrapType = ZQPS_NAL_CRA_NUT; // the last IRAP type that is no reserved one
// Limits only the text report; the JSON lists each IRAP picture that the tracker kept.
constexpr size_t kIrapsInText = 10;

// JSON has no infinity or NaN, so those become null. Six significant digits are kept: 60000/1001
// is written as 59.9401.
std::string jsonNumber(double v) {
    if (!std::isfinite(v)) {
        return "null";
    }
    return format("%.6g", v);
}

const char *boolJson(bool b) {
    return b ? "true" : "false";
}

// Relies on the BLA types and the two IDR types having consecutive numbers, BLA first. CRA is left
// out because it starts a new coded video sequence only in some positions, which callers test
// through afterEos.
bool isIdrOrBla(int type) {
    return type >= kBlaWLp && type <= kIdrNLp;
}

// Sub-layer reference pictures: the odd VCL types below 16 (TRAIL_R, TSA_R,
// STSA_R, RADL_R, RASL_R) and every IRAP.
bool isReferenceType(int type) {
    return (type >= 0 && type <= ZQPS_NAL_RASL_R && (type & 1) != 0) || isIrapType(type);
}

// The most frequent key of a histogram (the larger on a tie).
template <typename Key> Key modeOf(const std::map<Key, uint64_t> &m) {
    // An empty map gives a value-initialised key, 0 for the integer maps used here.
    Key best{};
    uint64_t count = 0;
    for (const auto &e : m) {
        // The map is walked in ascending key order, so >= rather than > lets the larger key win a
        // tie: {24:2, 48:2} gives 48.
        if (e.second >= count) {
            best = e.first;
            count = e.second;
        }
    }
    return best;
}

// The sample aspect ratio of aspect_ratio_idc (H.265 Table E.1), or "" for
// an unspecified or reserved one.
std::string sampleAspectRatio(const ParamSetDescription &p) {
    static const int kSar[17][2] = {{0, 0},   {1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                    {24, 11}, {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                    {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};
    // 255 is the extended value, where the ratio is written out in the VUI instead of being picked
    // from the table.
    if (p.aspectRatioIdc == 255) {
        return format("%d:%d", p.sarWidth, p.sarHeight);
    }
    // Entry 0 of the table is only a filler that lets the idc serve directly as index; the range
    // check keeps 0 and values above 16 away from it.
    if (p.aspectRatioIdc >= 1 && p.aspectRatioIdc <= 16) {
        return format("%d:%d", kSar[p.aspectRatioIdc][0], kSar[p.aspectRatioIdc][1]);
    }
    return "";
}

// A negative hour, minute or second marks a part the time code did not carry and prints as "--".
// Without hours, 5 min 7 s frame 3 becomes "--:05:07:03", with a semicolon before the frames for
// drop-frame counting.
std::string timeCodeText(const TimeCode &t) {
    auto part = [](int v) { return v < 0 ? std::string("--") : format("%02d", v); };
    return part(t.hours) + ":" + part(t.minutes) + ":" + part(t.seconds) +
           (t.dropFrame ? ";" : ":") + format("%02d", t.frames);
}

} // namespace

namespace {

// Copies the shown values out of the parser's structures, so the result can be compared and kept
// by itself. If either set is null or not marked valid, the description comes back with present
// false, and the writers test that flag before using the rest.
ParamSetDescription describeSets(const HevcSps *sps, const HevcPps *pps) {
    ParamSetDescription d;
    if (pps == nullptr || sps == nullptr || sps->valid != 1 || pps->valid != 1) {
        return d;
    }
    d.present = true;
    d.ppsId = pps->pps_pic_parameter_set_id;
    d.spsId = sps->sps_seq_parameter_set_id;
    d.vpsId = sps->sps_video_parameter_set_id;
    const HevcProfileTierLevelEntry &g = sps->profile_tier_level.general;
    d.profileSpace = g.profile_space;
    d.profileIdc = g.profile_idc;
    // Flag j lands in bit j, the layout in which profileName searches for the highest compatible
    // profile.
    for (int j = 0; j < 32; ++j) {
        if (g.profile_compatibility_flag[j] != 0) {
            d.profileCompatibility |= 1u << j;
        }
    }
    d.highTier = g.tier_flag != 0;
    d.levelIdc = g.level_idc;
    d.progressiveSource = g.progressive_source_flag != 0;
    d.interlacedSource = g.interlaced_source_flag != 0;
    d.chromaFormatIdc = sps->chroma_format_idc;
    d.separateColourPlanes = sps->separate_colour_plane_flag != 0;
    d.bitDepthLuma = sps->BitDepthY;
    d.bitDepthChroma = sps->BitDepthC;
    d.codedWidth = sps->pic_width_in_luma_samples;
    d.codedHeight = sps->pic_height_in_luma_samples;
    // The conformance window is kept in chroma sample units (H.265 7.4.3.2.1).
    const int subWidth = sps->ChromaArrayType == 1 || sps->ChromaArrayType == 2 ? 2 : 1;
    // Only 4:2:0 halves the height; 4:2:2 halves the width alone. ChromaArrayType is 0 for
    // separately coded colour planes, so their offsets count in single samples. Example: 4:2:0
    // with coded height 1088 and a bottom offset of 4 gives 1088 - 2 * 4 = 1080.
    const int subHeight = sps->ChromaArrayType == 1 ? 2 : 1;
    d.croppedWidth =
        d.codedWidth - subWidth * (sps->conf_win_left_offset + sps->conf_win_right_offset);
    d.croppedHeight =
        d.codedHeight - subHeight * (sps->conf_win_top_offset + sps->conf_win_bottom_offset);
    // A set that failed its parse may hold anything behind the element that
    // failed: sizes only from log2 values that can be shifts.
    d.ctbSize = sps->CtbLog2SizeY <= 6 ? 1 << sps->CtbLog2SizeY : 0;
    // A log2 value of 3 gives 8. Above 6, the limit for a 64x64 block, the size is reported as 0
    // instead of shifting by an arbitrary amount.
    d.minCbSize = sps->MinCbLog2SizeY <= 6 ? 1 << sps->MinCbLog2SizeY : 0;
    d.maxSubLayers = sps->sps_max_sub_layers;
    // The count is checked before it is used as an index. The entry of the highest sub-layer is
    // taken because it applies when the whole stream is decoded.
    if (d.maxSubLayers >= 1 && d.maxSubLayers <= ZQPS_MAX_SUB_LAYERS) {
        d.maxDecPicBuffering = sps->sps_max_dec_pic_buffering[d.maxSubLayers - 1];
        d.maxNumReorderPics = sps->sps_max_num_reorder_pics[d.maxSubLayers - 1];
    }
    d.wpp = pps->entropy_coding_sync_enabled_flag != 0;
    d.tiles = pps->tiles_enabled_flag != 0;
    if (d.tiles) {
        d.tileColumns = pps->num_tile_columns_minus1 + 1;
        d.tileRows = pps->num_tile_rows_minus1 + 1;
    }
    d.vui = sps->vui_parameters_present_flag != 0;
    const HevcSpsVuiInfo &v = sps->vui;
    d.aspectRatioPresent = v.aspect_ratio_info_present_flag != 0;
    d.aspectRatioIdc = v.aspect_ratio_idc;
    d.sarWidth = v.sar_width;
    d.sarHeight = v.sar_height;
    d.videoSignalTypePresent = v.video_signal_type_present_flag != 0;
    if (d.videoSignalTypePresent) {
        d.videoFormat = v.video_format;
        d.fullRange = v.video_full_range_flag != 0;
    }
    d.colourDescriptionPresent = v.colour_description_present_flag != 0;
    if (d.colourDescriptionPresent) {
        d.colourPrimaries = v.colour_primaries;
        d.transferCharacteristics = v.transfer_characteristics;
        d.matrixCoeffs = v.matrix_coeffs;
    }
    d.chromaLocPresent = d.vui && v.chroma_loc_info_present_flag != 0;
    if (d.chromaLocPresent) {
        d.chromaLocTop = v.chroma_sample_loc_type_top_field;
        d.chromaLocBottom = v.chroma_sample_loc_type_bottom_field;
    }
    d.fieldSeq = v.field_seq_flag != 0;
    // VUI timing wins over VPS timing, and a VUI with a zero in either number falls through to the
    // VPS. Both numbers must be non-zero for timing to be set, which is what lets frameRate divide
    // without a check of its own.
    if (d.vui && v.vui_timing_info_present_flag != 0 && v.vui_num_units_in_tick != 0 &&
        v.vui_time_scale != 0) {
        d.timing = true;
        d.timingSource = "VUI";
        d.numUnitsInTick = v.vui_num_units_in_tick;
        d.timeScale = v.vui_time_scale;
    } else if (const HevcVps *vps = ZQPS_viewVpsOf(sps)) {
        if (vps->vps_timing_info_present_flag != 0 && vps->vps_num_units_in_tick != 0 &&
            vps->vps_time_scale != 0) {
            d.timing = true;
            d.timingSource = "VPS";
            d.numUnitsInTick = vps->vps_num_units_in_tick;
            d.timeScale = vps->vps_time_scale;
        }
    }
    return d;
}

} // namespace

// Describes the sets that the current slice refers to, as opposed to the ones merely stored.
ParamSetDescription describeParamSets(const HevcParserContext *context) {
    return describeSets(ZQPS_viewSliceSps(context), ZQPS_viewSlicePps(context));
}

// Fallback for when no slice has chosen its sets: takes the current SPS and the PPS with the
// lowest id that points to that very SPS object. Without such a PPS the description is not
// present.
ParamSetDescription describeStoredParamSets(const HevcParserContext *context) {
    const HevcSps *sps = ZQPS_viewCurrentSps(context);
    const HevcPps *pps = nullptr;
    for (int32_t id = 0; id < ZQPS_PPS_COUNT && pps == nullptr && sps != nullptr; ++id) {
        const HevcPps *p = ZQPS_viewPps(context, id);
        if (p != nullptr && p->sps == sps) {
            pps = p;
        }
    }
    ParamSetDescription d = describeSets(sps, pps);
    // Tied to present, so that an empty description does not claim to come from stored sets.
    d.lastStored = d.present;
    return d;
}

namespace {

// Keeps the totals of the whole stream, regardless of sections. Gaps and GOP lengths here follow
// decoding order, whereas the periods in the sections follow output order.
void trackStream(StreamTracker &t, const UnitFacts &u) {
    ++t.accessUnits;
    t.bytes += u.size;
    // An access unit without a slice still adds to the bytes and the unit count. An end of
    // sequence in it must be remembered until the next picture arrives, hence the OR with the
    // earlier state.
    if (u.firstVclType < 0) {
        t.afterEos = t.afterEos || u.hasEos;
        return;
    }
    // The index of this picture in decoding order, taken before the counter moves on.
    const uint64_t picture = t.pictures++;
    const int type = u.firstVclType;
    const bool irap = isIrapType(type);
    if (irap) {
        ++t.irapCount;
        if (type <= kMaxIrapType) {
            ++t.irapByType[type - kBlaWLp];
        }
        // Only the list is bounded; irapCount goes on counting, so the two can differ on long
        // streams.
        if (t.iraps.size() < kMaxIrapsKept) {
            t.iraps.push_back(
                {u.au, u.pos, type, u.parsed, u.poc, u.pts != INT64_MIN, u.ptsSeconds});
        }
        // The distance to the previous IRAP picture in decoding order: IRAPs at pictures 0 and 48
        // add one to gopLengths[48]. The pictures after the last IRAP are not entered, as no end
        // is known for them.
        if (t.irapSeen) {
            ++t.gopLengths[picture - t.lastIrapPicture];
        }
        t.irapSeen = true;
        t.lastIrapPicture = picture;
        // A new coded video sequence: POCs start over.
        if (isIdrOrBla(type) || t.afterEos) {
            // The next parsed picture sets maxPoc afresh. Kept from the old sequence, it would
            // make the restarted low POCs look like reordered pictures.
            t.inSequence = false;
        }
    }
    // Assigned, not ORed: this picture has used up an earlier end of sequence, and only one in its
    // own unit matters to the next picture.
    t.afterEos = u.hasEos;
    // Without a parsed slice header there is no slice type or POC to use, but the picture has
    // already been counted above.
    if (!u.parsed) {
        return;
    }
    if (u.sliceType >= 0 && u.sliceType <= 2) {
        ++t.byType[u.sliceType];
    }
    if (!t.inSequence) {
        t.inSequence = true;
        t.maxPoc = u.poc;
        return;
    }
    // A POC above all earlier ones of the sequence marks an anchor. For POCs 0, 8, 4, 2 the
    // picture at 8 adds a gap of 8, and 4 and 2 count as reordered.
    if (u.poc > t.maxPoc) {
        ++t.anchorGaps[u.poc - t.maxPoc];
        t.maxPoc = u.poc;
    } else {
        ++t.reordered;
        if (isReferenceType(type)) {
            ++t.reorderedReferenced;
        }
    }
}

// A new marker at POC start: runs older than the ones kept open are final.
void pushRun(OutputRuns &r, int32_t start, std::map<uint64_t, uint64_t> &into) {
    // More than one run must be able to stay open, since pictures that precede a marker in output
    // order may be decoded after it. With keep at 2 and runs at 0 and 8 open, a marker at 16 files
    // the run of 0 and leaves 8 and 16 open. The kOpen test keeps the arrays from overflowing
    // whatever keep says.
    while (r.open > 0 && (r.open >= r.keep || r.open == OutputRuns::kOpen)) {
        ++into[r.count[0]];
        for (int i = 1; i < r.open; ++i) {
            r.start[i - 1] = r.start[i];
            r.count[i - 1] = r.count[i];
        }
        --r.open;
    }
    r.start[r.open] = start;
    // Starts at zero because the marker picture itself is counted by the countInRuns call that
    // follows.
    r.count[r.open] = 0;
    ++r.open;
}

// Counts a picture into the run it belongs to; false when it precedes them
// all in output order.
bool countInRuns(OutputRuns &r, int32_t poc) {
    // Searched from the newest run back, so the picture goes to the latest marker that does not
    // follow it in output order. With runs at 0 and 8 open, POC 4 belongs to the run of 0 although
    // 8 was decoded first.
    for (int i = r.open - 1; i >= 0; --i) {
        if (r.start[i] <= poc) {
            ++r.count[i];
            return true;
        }
    }
    return false;
}

// The end of a coded video sequence: every mini-GOP run is final, and every
// IRAP run but the last, which goes on into the leading pictures of the next
// sequence (carry) or, at the section's end, is the cut one.
void closeSequence(StreamTracker &t, SequenceSection &sec, bool sectionEnds) {
    // At the section's end the last mini-GOP may be cut: left out.
    for (int i = 0; i + (sectionEnds ? 1 : 0) < t.anchorRuns.open; ++i) {
        ++sec.miniGops[t.anchorRuns.count[i]];
    }
    t.anchorRuns.open = 0;
    // A carry still open here belongs to the sequence before the one being closed. It has to be
    // filed before its slot is taken by the new last run.
    if (t.carryOpen) {
        ++sec.periods[t.carry];
        t.carryOpen = false;
    }
    OutputRuns &r = t.irapRuns;
    for (int i = 0; i + 1 < r.open; ++i) {
        ++sec.periods[r.count[i]];
    }
    if (r.open > 0) {
        // The last run has no following IRAP picture in its section to bound it, so its length is
        // kept apart as the cut and does not distort the period histogram.
        if (sectionEnds) {
            sec.cutKnown = true;
            sec.cut = r.count[r.open - 1];
        } else {
            // Leading pictures of the next IRAP are output before it and so belong to this run.
            // Example: 47 pictures are carried, and one leading picture at POC -1 of the next
            // sequence brings the period to 48.
            t.carryOpen = true;
            t.carry = r.count[r.open - 1];
        }
    }
    // The open runs, like the reference levels below, are keyed by POC and mean nothing once POCs
    // start over.
    r.open = 0;
    t.cvsOpen = false;
    t.referenceLevels.clear();
}

// Updates the open section for one picture. The order matters: decide on a new section, end the
// old coded video sequence, and only then place the picture by its POC in the runs and the
// reference structure.
void trackSection(StreamTracker &t, const UnitFacts &u) {
    const int type = u.firstVclType;
    const bool irap = isIrapType(type);
    const bool withSets = irap && u.params != nullptr && u.params->present;
    // A section starts with the first picture, or at an IRAP picture whose sets differ visibly
    // from those of the open section. A section that has no sets yet does not split; it adopts the
    // first ones that come.
    if (t.sections.empty() || (withSets && t.sections.back().params.present &&
                               showsDifferently(t.sections.back().params, *u.params))) {
        if (!t.sections.empty()) {
            // Closed as a section end, so that its unfinished last run becomes the cut and no run
            // or carry leaks into the next section.
            closeSequence(t, t.sections.back(), true);
        }
        t.sections.emplace_back();
        t.sections.back().firstAu = u.au;
        // trackStream has not counted this picture yet, so the total is still its zero-based
        // index.
        t.sections.back().firstPicture = t.pictures;
    }
    SequenceSection &sec = t.sections.back();
    if (u.params != nullptr && u.params->present && !sec.params.present) {
        sec.params = *u.params;
    }
    ++sec.pictures;
    if (irap) {
        if (sec.irapCount++ == 0) {
            sec.firstIrapAu = u.au;
            sec.firstIrapType = type;
        }
        if (type <= kMaxIrapType) {
            ++sec.irapByType[type - kBlaWLp];
        }
        // A CRA picture ends the sequence only after an end of sequence; otherwise the POCs run on
        // and so do the runs. An unopened sequence has nothing to close.
        if (t.cvsOpen && (isIdrOrBla(type) || t.afterEos)) {
            closeSequence(t, sec, false);
        }
        // Remembers which IRAP the following RASL pictures hang on. craCounted lets each CRA count
        // once, however many RASL pictures it has; that count decides between open and closed GOP.
        t.lastWasCra = type == kCraNut;
        t.craCounted = false;
    } else if (type == ZQPS_NAL_RASL_N || type == ZQPS_NAL_RASL_R) {
        ++sec.rasl;
        if (t.lastWasCra && !t.craCounted) {
            ++sec.craWithRasl;
            t.craCounted = true;
        }
    }
    // A picture without a parsed header has no POC and cannot be placed in a run, so the runs, and
    // the periods made from them, count parsed pictures only.
    if (!u.parsed) {
        return;
    }
    if (u.sliceType >= 0 && u.sliceType <= 2) {
        ++sec.byType[u.sliceType];
    }
    sec.maxTemporalId = std::max(sec.maxTemporalId, u.temporalId);
    // Evaluated before cvsMaxPoc is updated below. The first parsed picture of a sequence is an
    // anchor whatever its POC.
    const bool anchor = !t.cvsOpen || u.poc > t.cvsMaxPoc;
    if (!t.cvsOpen) {
        t.cvsOpen = true;
        t.cvsMaxPoc = u.poc;
    }
    if (irap) {
        if (t.carryOpen && t.irapRuns.open > 0) {
            // The sequence's second IRAP picture: no leading picture of its
            // first one is to come.
            ++sec.periods[t.carry];
            t.carryOpen = false;
        }
        // The run is opened before the picture is counted, so that the IRAP falls into its own run
        // and not into the previous one.
        pushRun(t.irapRuns, u.poc, sec.periods);
    }
    // No run starts at or before this POC, so the picture is output before the first IRAP of the
    // sequence. It is added to the period carried over from the last sequence, if that is still
    // open.
    if (!countInRuns(t.irapRuns, u.poc) && t.carryOpen) {
        ++t.carry; // a leading picture of the sequence's first IRAP picture
    }
    // Leading pictures come before trailing ones in decoding order, so the first POC above that of
    // the IRAP makes the carried period final.
    if (t.carryOpen && t.irapRuns.open > 0 && u.poc > t.irapRuns.start[0]) {
        ++sec.periods[t.carry]; // a trailing picture: the leading ones are all there
        t.carryOpen = false;
    }
    // The reference structure: an anchor is level 0; another picture is one
    // level below the deeper of the nearest reference pictures around it in
    // POC (H.265 lets a picture reference only pictures decoded before it).
    int level = 0;
    if (anchor) {
        t.cvsMaxPoc = u.poc;
        pushRun(t.anchorRuns, u.poc, sec.miniGops);
    } else {
        ++sec.reordered;
        if (isReferenceType(type)) {
            ++sec.reorderedReferenced;
        }
        int deeper = 0;
        // Finds the nearest stored reference above the POC; the entry before it is the nearest one
        // below. Either may be missing at the edges, and then only the other counts.
        const auto above = t.referenceLevels.upper_bound(u.poc);
        if (above != t.referenceLevels.end()) {
            deeper = above->second;
        }
        if (above != t.referenceLevels.begin()) {
            deeper = std::max(deeper, std::prev(above)->second);
        }
        // With POCs 0 and 8 as anchors at level 0, POC 4 gets level 1, POC 2 between 0 and 4 gets
        // level 2, and POC 1 between 0 and 2 gets level 3.
        level = deeper + 1;
    }
    // The anchor counts itself too, so a run from 0 with pictures 1 to 7 gives a mini-GOP of 8.
    // The result is ignored: a picture output before the first anchor belongs to no mini-GOP.
    countInRuns(t.anchorRuns, u.poc);
    sec.maxLevel = std::max(sec.maxLevel, level);
    // Entered after its own level is known, so a picture does not find itself as neighbour.
    // Pictures that are not referenced must stay out, or they would deepen the levels of others.
    if (isReferenceType(type)) {
        t.referenceLevels[u.poc] = level;
        // Bounds the map in long sequences. The lowest POC goes first, being the one least likely
        // to be the neighbour of a picture still to come.
        if (t.referenceLevels.size() > 64) {
            t.referenceLevels.erase(t.referenceLevels.begin());
        }
    }
}

} // namespace

void trackUnit(StreamTracker &t, const UnitFacts &u) {
    if (u.firstVclType >= 0) {
        trackSection(t, u); // before trackStream: afterEos is still of the units before
    }
    trackStream(t, u);
}

// Gives section i as if the stream ended now; i must be a valid index. Earlier sections were
// closed when the next one began and are returned as they are.
SequenceSection finishedSection(const StreamTracker &t, size_t i) {
    if (i + 1 < t.sections.size()) {
        return t.sections[i];
    }
    // The last section is closed on a scratch tracker and a copy of the section, so reporting does
    // not disturb tracking. The scratch tracker holds just the state that closeSequence reads; if
    // that function comes to need more, it must be copied here too.
    StreamTracker rest;
    rest.irapRuns = t.irapRuns;
    rest.anchorRuns = t.anchorRuns;
    rest.carryOpen = t.carryOpen;
    rest.carry = t.carry;
    SequenceSection sec = t.sections[i];
    closeSequence(rest, sec, true);
    return sec;
}

std::string profileName(const ParamSetDescription &p) {
    // Only the lookup uses the replaced value. The highest compatibility flag wins: with flags 1
    // and 2 set, idc 0 is looked up as 2. The message for an unknown profile prints the number
    // from the stream.
    int idc = p.profileIdc;
    if (idc == 0) {
        // Profile 0 names its profiles through the compatibility flags.
        for (int j = 31; j > 0; --j) {
            if ((p.profileCompatibility >> j) & 1u) {
                idc = j;
                break;
            }
        }
    }
    const char *name = zqhevc_profile_name(idc);
    return name != nullptr ? std::string(name)
                           : format("unknown (general_profile_idc %d)", p.profileIdc);
}

// 120 gives "4" and 123 gives "4.1" (123 / 30 = 4, remainder 3, 3 / 3 = 1). A value that is no
// multiple of 3 has no single-decimal form and stays a fraction, such as "125/30".
std::string levelName(int levelIdc) {
    // general_level_idc is 30 times the level number.
    if (levelIdc % 30 == 0) {
        return format("%d", levelIdc / 30);
    }
    if (levelIdc % 3 == 0) {
        return format("%d.%d", levelIdc / 30, (levelIdc % 30) / 3);
    }
    return format("%d/30", levelIdc);
}

// Separate planes matter only for idc 3, the one format where they can be coded that way.
const char *chromaFormatName(int chromaFormatIdc, bool separateColourPlanes) {
    switch (chromaFormatIdc) {
    case 0:
        return "4:0:0";
    case 1:
        return "4:2:0";
    case 2:
        return "4:2:2";
    case 3:
        return separateColourPlanes ? "4:4:4 (separate planes)" : "4:4:4";
    default:
        return "?";
    }
}

// Colour description names (H.273), as FFmpeg's tools print them, so that
// the two reports can be compared word for word.
const char *colourPrimariesName(int v) {
    switch (v) {
    case 1:
        return "bt709";
    case 2:
        return "unspecified";
    case 4:
        return "bt470m";
    case 5:
        return "bt470bg";
    case 6:
        return "smpte170m";
    case 7:
        return "smpte240m";
    case 8:
        return "film";
    case 9:
        return "bt2020";
    case 10:
        return "smpte428";
    case 11:
        return "smpte431";
    case 12:
        return "smpte432";
    case 22:
        return "ebu3213";
    default:
        return "reserved";
    }
}

const char *transferName(int v) {
    switch (v) {
    case 1:
        return "bt709";
    case 2:
        return "unspecified";
    case 4:
        return "bt470m";
    case 5:
        return "bt470bg";
    case 6:
        return "smpte170m";
    case 7:
        return "smpte240m";
    case 8:
        return "linear";
    case 9:
        return "log100";
    case 10:
        return "log316";
    case 11:
        return "iec61966-2-4";
    case 12:
        return "bt1361e";
    case 13:
        return "iec61966-2-1";
    case 14:
        return "bt2020-10";
    case 15:
        return "bt2020-12";
    case 16:
        return "smpte2084";
    case 17:
        return "smpte428";
    case 18:
        return "arib-std-b67";
    default:
        return "reserved";
    }
}

const char *matrixName(int v) {
    switch (v) {
    case 0:
        return "gbr";
    case 1:
        return "bt709";
    case 2:
        return "unspecified";
    case 4:
        return "fcc";
    case 5:
        return "bt470bg";
    case 6:
        return "smpte170m";
    case 7:
        return "smpte240m";
    case 8:
        return "ycgco";
    case 9:
        return "bt2020nc";
    case 10:
        return "bt2020c";
    case 11:
        return "smpte2085";
    case 12:
        return "chroma-derived-nc";
    case 13:
        return "chroma-derived-c";
    case 14:
        return "ictcp";
    default:
        return "reserved";
    }
}

std::string chromaLocationName(int type) {
    static const char *const kNames[6] = {"left", "center",      "top-left",
                                          "top",  "bottom-left", "bottom"};
    // The number is printed with the name, so a value outside the table remains identifiable: 7
    // gives "reserved (7)".
    return format("%s (%d)", type >= 0 && type < 6 ? kNames[type] : "reserved", type);
}

// The two fields are named separately only if they differ. An empty result means that the VUI
// carried no location, which the JSON writer turns into null beforehand.
std::string chromaLocation(const ParamSetDescription &p) {
    if (!p.chromaLocPresent) {
        return "";
    }
    if (p.chromaLocTop == p.chromaLocBottom) {
        return chromaLocationName(p.chromaLocTop);
    }
    return "top field " + chromaLocationName(p.chromaLocTop) + ", bottom field " +
           chromaLocationName(p.chromaLocBottom);
}

namespace {

// IDR, CRA or BLA for a nal_unit_type.
const char *irapFamily(int type) {
    if (type == kIdrWRadl || type == kIdrNLp) {
        return "IDR";
    }
    if (type == kCraNut) {
        return "CRA";
    }
    // Meant for IRAP types only: anything below the first IDR type is taken as BLA, and the
    // reserved types above CRA get the general word.
    return type < kIdrWRadl ? "BLA" : "IRAP";
}

// "48 pictures", "24 or 48 pictures (mostly 48)", "24 or 48 pictures
// (equally often)", "44 to 51 pictures (mostly 48)", "picture": the values
// of a histogram of picture counts in words.
std::string histogramText(const std::map<uint64_t, uint64_t> &m, bool every = false) {
    // The map must not be empty, since its first entry is read at once; callers check that first.
    const std::string low = std::to_string(m.begin()->first);
    if (m.size() == 1) {
        if (m.begin()->first == 1) {
            // With every set the text continues the word "every", so a period of 1 reads "every
            // picture".
            return every ? "picture" : "1 picture";
        }
        return low + " pictures";
    }
    const std::string high = std::to_string(m.rbegin()->first);
    uint64_t most = 0;
    for (const auto &e : m) {
        most = std::max(most, e.second);
    }
    std::string modes;
    size_t tied = 0;
    for (const auto &e : m) {
        // Collects each key that reaches the highest count. {24:2, 44:1, 48:2} ends as "24 to 48
        // pictures (mostly 24 or 48, equally often)".
        if (e.second == most) {
            modes += (tied++ == 0 ? "" : " or ") + std::to_string(e.first);
        }
    }
    const std::string range = low + (m.size() == 2 ? " or " : " to ") + high + " pictures";
    // If all lengths are equally frequent, there is no preferred one to name.
    if (tied == m.size()) {
        return range + " (equally often)";
    }
    return range + " (mostly " + modes + (tied > 1 ? ", equally often)" : ")");
}

// The mini-GOPs that have pictures between their anchors: a run of anchors
// in a row (P pictures at the end of a GOP) says nothing of the structure.
std::map<uint64_t, uint64_t> spanningMiniGops(const std::map<uint64_t, uint64_t> &m) {
    // Keeps the lengths above 1, so {1:5, 8:3} is read as a mini-GOP of 8 although 1 is more
    // frequent. If there are only runs of 1, the histogram is returned whole, so a non-empty input
    // gives a non-empty result.
    std::map<uint64_t, uint64_t> spanning(m.upper_bound(1), m.end());
    return spanning.empty() ? m : spanning;
}

uint64_t modeOfCounts(const std::map<uint64_t, uint64_t> &m) {
    return m.empty() ? 0 : modeOf(m);
}

// Words the IRAP side of a section: kind, period, cut and whether the GOPs are open. It expects a
// finished section, since periods and the cut are complete only then.
std::string irapPart(const SequenceSection &t) {
    if (t.irapCount == 0) {
        return "no IRAP picture";
    }
    // The kind: one family, or the mix.
    std::string kind;
    int families = 0;
    const uint64_t idr = t.irapByType[kIdrWRadl - kBlaWLp] + t.irapByType[kIdrNLp - kBlaWLp];
    const uint64_t cra = t.irapByType[kCraNut - kBlaWLp];
    const uint64_t bla = t.irapByType[0] + t.irapByType[1] + t.irapByType[2];
    std::string mix;
    // kind ends up as the last family that occurs, which is right only when there is exactly one.
    // The mix lists the families with their counts for the other case.
    for (const auto &f :
         {std::make_pair("IDR", idr), std::make_pair("CRA", cra), std::make_pair("BLA", bla)}) {
        if (f.second > 0) {
            ++families;
            kind = f.first;
            mix +=
                (mix.empty() ? "" : ", ") + std::string(f.first) + " " + std::to_string(f.second);
        }
    }
    if (families != 1) {
        kind = "IRAP";
    }
    std::string s;
    // No completed period means that there is no distance to report, so the position of the first
    // IRAP is given instead.
    if (t.periods.empty()) {
        s = format("one %s (at au %" PRIu64 "), no other IRAP", irapFamily(t.firstIrapType),
                   t.firstIrapAu);
    } else {
        s = kind + " every " + histogramText(t.periods, true);
        if (families != 1) {
            // The kinds in the same parentheses as the period's note.
            s = s.back() == ')' ? s.substr(0, s.size() - 1) + "; " + mix + ")"
                                : s + " (" + mix + ")";
        }
        // The cut is mentioned only when it differs from the usual period: with periods of 48, a
        // cut of 20 is reported and one of 48 is not.
        if (t.cutKnown && t.cut != modeOfCounts(t.periods)) {
            s += format(", the last GOP cut at %" PRIu64, t.cut);
        }
    }
    // One CRA picture with RASL pictures is enough to call the section open.
    return s + (t.craWithRasl > 0 ? ", open GOP" : ", closed GOP");
}

std::string picturePart(const SequenceSection &t) {
    const uint64_t parsed = t.byType[0] + t.byType[1] + t.byType[2];
    if (parsed == 0) {
        return "";
    }
    if (t.byType[2] == parsed) {
        return "all intra";
    }
    if (t.reordered == 0) {
        return t.byType[0] == 0 ? "I and P, no reordering" : "no reordering (low-delay B)";
    }
    // Pictures can be reordered without a finished mini-GOP, because the last run is dropped at
    // the end of a section. Then no length is claimed.
    std::string s = t.miniGops.empty()
                        ? std::string("reordering")
                        : "mini-GOP of " + histogramText(spanningMiniGops(t.miniGops));
    // Temporal ids are signalled in the stream and so take precedence over the levels deduced from
    // POC order. They count from 0, so a highest id of 3 means 4 layers.
    if (t.maxTemporalId > 0) {
        return s + format(", %d temporal layers", t.maxTemporalId + 1);
    }
    if (t.reorderedReferenced > 0) {
        return s + format(", B-pyramid of %d levels", t.maxLevel + 1);
    }
    return s + ", B pictures not referenced";
}

} // namespace

std::string gopStructure(const SequenceSection &t) {
    const std::string pictures = picturePart(t);
    return irapPart(t) + (pictures.empty() ? "" : ", " + pictures);
}

// Covers the first section only; the writers go through the later ones themselves.
std::string gopStructure(const StreamTracker &t) {
    if (t.sections.empty()) {
        return "no IRAP picture";
    }
    return gopStructure(finishedSection(t, 0));
}

// Decides where trackSection starts a new section, so it compares what a reader would see and not
// the sets themselves: a change of id or CTB size alone does not split. A value added to
// sequenceLine or sequenceSetsJson must be compared here too, or its changes go unreported. Rates
// are compared as quotients, which makes 60000/1001 equal to 120000/2002.
bool showsDifferently(const ParamSetDescription &a, const ParamSetDescription &b) {
    return a.croppedWidth != b.croppedWidth || a.croppedHeight != b.croppedHeight ||
           profileName(a) != profileName(b) || a.highTier != b.highTier ||
           a.levelIdc != b.levelIdc || a.bitDepthLuma != b.bitDepthLuma ||
           a.bitDepthChroma != b.bitDepthChroma || a.chromaFormatIdc != b.chromaFormatIdc ||
           a.separateColourPlanes != b.separateColourPlanes || a.timing != b.timing ||
           (a.timing && frameRate(a) != frameRate(b)) ||
           a.colourDescriptionPresent != b.colourDescriptionPresent ||
           a.colourPrimaries != b.colourPrimaries ||
           a.transferCharacteristics != b.transferCharacteristics ||
           a.matrixCoeffs != b.matrixCoeffs || a.fullRange != b.fullRange;
}

std::string sequenceLine(const ParamSetDescription &p) {
    if (!p.present) {
        return "no parameter sets parsed";
    }
    std::string s =
        format("%dx%d, %s, %s tier, level %s, %s %d-bit", p.croppedWidth, p.croppedHeight,
               profileName(p).c_str(), p.highTier ? "High" : "Main", levelName(p.levelIdc).c_str(),
               chromaFormatName(p.chromaFormatIdc, p.separateColourPlanes), p.bitDepthLuma);
    if (p.bitDepthChroma != p.bitDepthLuma) {
        s += format(" (chroma %d-bit)", p.bitDepthChroma);
    }
    if (p.timing) {
        s += format(", %.6g pictures/s", frameRate(p));
    }
    if (p.colourDescriptionPresent) {
        s += format(", colour %s/%s/%s", colourPrimariesName(p.colourPrimaries),
                    transferName(p.transferCharacteristics), matrixName(p.matrixCoeffs));
    }
    return s;
}

// Pictures per second, or fields per second when the stream is coded as fields. 60000 over 1001
// gives about 59.94. Returns 0 without timing, which durationSeconds takes as unknown.
double frameRate(const ParamSetDescription &p) {
    if (!p.timing) {
        return 0.0;
    }
    return static_cast<double>(p.timeScale) / static_cast<double>(p.numUnitsInTick);
}

// Prefers the duration of the container and otherwise divides the picture count by the rate: 250
// pictures at 25 per second give 10 s. One rate, that of t.params, serves for all sections. If
// neither is available, the result is -1 and the source null, so callers must test for a positive
// value before they print the source.
double durationSeconds(const StreamTracker &t, const TimingFacts &timing, const char **source) {
    if (timing.containerDuration && timing.containerSeconds > 0) {
        *source = "container";
        return timing.containerSeconds;
    }
    const double rate = frameRate(t.params);
    if (rate > 0 && t.pictures > 0) {
        *source = t.params.timingSource;
        return static_cast<double>(t.pictures) / rate;
    }
    *source = nullptr;
    return -1.0;
}

// Each line starts with a label padded to the same column, which the lines from
// describeSequenceText and seiText follow as well.
std::string describeParamSetsText(const ParamSetDescription &p) {
    if (!p.present) {
        return "";
    }
    std::string s;
    if (p.lastStored) {
        s += "  sets          no picture parsed: the SPS and PPS stored last\n";
    }
    s += format("  profile       %s, %s tier, level %s (general_profile_idc %d, level_idc %d)\n",
                profileName(p).c_str(), p.highTier ? "High" : "Main", levelName(p.levelIdc).c_str(),
                p.profileIdc, p.levelIdc);
    // Field coding takes precedence over the source flags, and a source flagged both progressive
    // and interlaced is not called interlaced.
    s += format("  format        %s, %d-bit luma, %d-bit chroma%s\n",
                chromaFormatName(p.chromaFormatIdc, p.separateColourPlanes), p.bitDepthLuma,
                p.bitDepthChroma,
                p.fieldSeq
                    ? ", field pictures"
                    : (p.interlacedSource && !p.progressiveSource ? ", interlaced source" : ""));
    s += format("  size          %dx%d (coded %dx%d), CTB %dx%d, min CB %dx%d\n", p.croppedWidth,
                p.croppedHeight, p.codedWidth, p.codedHeight, p.ctbSize, p.ctbSize, p.minCbSize,
                p.minCbSize);
    std::string tiles = p.tiles ? format("tiles %dx%d", p.tileColumns, p.tileRows) : "no tiles";
    s += format("  parallel      %s, %s; %d sub-layer%s, DPB %s, reorder %d\n",
                p.wpp ? "WPP" : "no WPP", tiles.c_str(), p.maxSubLayers,
                p.maxSubLayers == 1 ? "" : "s",
                counted(static_cast<uint64_t>(p.maxDecPicBuffering), "picture", "pictures").c_str(),
                p.maxNumReorderPics);
    if (p.timing) {
        s += format("  frame rate    %.6g %s/s (%s timing %u/%u)\n", frameRate(p),
                    p.fieldSeq ? "fields" : "pictures", p.timingSource, p.numUnitsInTick,
                    p.timeScale);
    } else {
        s += "  frame rate    - (no timing in the VUI or VPS)\n";
    }
    if (p.colourDescriptionPresent || p.videoSignalTypePresent) {
        s += format("  colour        primaries %s, transfer %s, matrix %s, %s range\n",
                    colourPrimariesName(p.colourPrimaries), transferName(p.transferCharacteristics),
                    matrixName(p.matrixCoeffs), p.fullRange ? "full" : "limited");
    }
    if (p.chromaLocPresent) {
        s += "  chroma loc    " + chromaLocation(p) + "\n";
    }
    if (p.aspectRatioPresent) {
        const std::string sar = sampleAspectRatio(p);
        s += format("  aspect        sample aspect ratio %s (aspect_ratio_idc %d)\n",
                    sar.empty() ? "unspecified" : sar.c_str(), p.aspectRatioIdc);
    }
    return s;
}

namespace {

std::string masteringText(const MasteringDisplay &m) {
    // Chromaticities in 0.00002 units, luminance in 0.0001 cd/m2.
    auto xy = [](uint16_t x, uint16_t y) {
        return format("(%.4f,%.4f)", x * 0.00002, y * 0.00002);
    };
    // The arrays hold the primaries in the order green, blue, red, which is why the labels do not
    // read RGB. A raw x of 13250 prints as 0.2650, and a raw luminance of 10000000 as 1000.0000.
    return "G" + xy(m.primaryX[0], m.primaryY[0]) + " B" + xy(m.primaryX[1], m.primaryY[1]) + " R" +
           xy(m.primaryX[2], m.primaryY[2]) + " WP" + xy(m.whitePointX, m.whitePointY) +
           format(", luminance %.4f to %.4f cd/m2", m.minLuminance * 0.0001,
                  m.maxLuminance * 0.0001);
}

std::string seiText(const SeiSummary &s, const ParamSetDescription &p) {
    std::string out;
    if (s.hasText) {
        const EncoderInfo e = encoderOf(s.text);
        out += "  encoder       " + e.name +
               (e.settings.empty() ? "" : " (options: " + e.settings + ")") + "\n";
    }
    // The HDR format depends on the transfer and primaries of the SPS as well as on the SEI
    // messages, so nothing is said without sets.
    if (p.present) {
        out += std::string("  hdr format    ") +
               hdrFormatName(p.transferCharacteristics, p.colourPrimaries, s) + "\n";
    }
    if (s.hasMasteringDisplay) {
        out += "  hdr10         mastering display " + masteringText(s.masteringDisplay) + "\n";
    }
    if (s.hasContentLightLevel) {
        out += format("  hdr10         MaxCLL %u cd/m2, MaxFALL %u cd/m2\n",
                      s.contentLightLevel.maxContentLightLevel,
                      s.contentLightLevel.maxPicAverageLightLevel);
    }
    std::string list;
    // Puts the separator before each item but the first. The caption branch below adds an item
    // either way, so the list is not empty when it is printed.
    auto add = [&list](const std::string &item) { list += (list.empty() ? "" : "; ") + item; };
    if (s.captionUnits > 0) {
        add(format("closed captions (%s%s%s) in %s", s.cea708 ? "CEA-708" : "",
                   s.cea708 && s.cea608 ? ", " : "",
                   s.cea608 ? "CEA-608" : (s.cea708 ? "" : "no valid pairs"),
                   counted(s.captionUnits, "access unit", "access units").c_str()));
    } else {
        add("no closed captions");
    }
    if (s.recoveryPointCount > 0) {
        std::string at;
        // Shows at most five positions. The count and the trailing dots come from
        // recoveryPointCount, not from the length of the list.
        for (size_t i = 0; i < s.recoveryPoints.size() && i < 5; ++i) {
            at += format("%s%" PRIu64 " (+%d)", i ? ", " : "", s.recoveryPoints[i].au,
                         s.recoveryPoints[i].point.recoveryPocCnt);
        }
        add(format("%" PRIu64 " recovery point%s at au %s%s", s.recoveryPointCount,
                   s.recoveryPointCount == 1 ? "" : "s", at.c_str(),
                   s.recoveryPointCount > 5 ? ", ..." : ""));
    }
    if (s.timeCodeCount > 0) {
        add(format("%s from %s", counted(s.timeCodeCount, "time code", "time codes").c_str(),
                   timeCodeText(s.firstTimeCode).c_str()));
    }
    if (s.pictureHashCount > 0) {
        add(format("decoded picture hash (%s) in %s", pictureHashName(s.pictureHashType),
                   counted(s.pictureHashCount, "unit", "units").c_str()));
    }
    if (s.malformed > 0) {
        add(format("%s that %s not fit their unit",
                   counted(s.malformed, "SEI message", "SEI messages").c_str(),
                   s.malformed == 1 ? "does" : "do"));
    }
    return out + "  sei           " + list + "\n";
}

} // namespace

// Writes the stream-wide lines first, then one pair of lines for each later section, then
// duration, bitrate and SEI. The sets of the first section are not repeated here.
std::string describeSequenceText(const StreamTracker &t, const TimingFacts &timing) {
    std::string s;
    std::string iraps = format("%" PRIu64, t.irapCount);
    for (size_t i = 0; i < t.iraps.size() && i < kIrapsInText; ++i) {
        const IrapAt &a = t.iraps[i];
        iraps += format("%s %s at au %" PRIu64, i ? "," : ":", irapFamily(a.type), a.au);
        if (a.ptsKnown) {
            iraps += format(" (%.3f s)", a.ptsSeconds);
        }
    }
    // Compares the full count, not the kept list, so the dots also stand for IRAP pictures that
    // the list had no room for.
    if (t.irapCount > kIrapsInText) {
        iraps += ", ...";
    }
    s += "  irap          " + iraps + "\n";
    s += "  gop           " + gopStructure(t) + "\n";
    // Each later section: where it begins, what its sets show, its GOPs.
    for (size_t i = 1; i < t.sections.size(); ++i) {
        const SequenceSection sec = finishedSection(t, i);
        s += format("  sequence      from AU %" PRIu64 ": ", sec.firstAu) +
             sequenceLine(sec.params) + "\n";
        s += "  gop           " + gopStructure(sec) + "\n";
    }
    const char *source = nullptr;
    const double seconds = durationSeconds(t, timing, &source);
    if (seconds > 0) {
        // The byte count has to come from the same source as the duration. 1250000 bytes over 10 s
        // give 1000.0 kbit/s.
        const uint64_t bytes = timing.containerDuration ? timing.containerBytes : t.bytes;
        s += format("  duration      %.3f s (%s), %s\n", seconds, source,
                    counted(t.pictures, "picture", "pictures").c_str());
        s += format("  bitrate       %.1f kbit/s\n",
                    static_cast<double>(bytes) * 8.0 / seconds / 1000.0);
    } else {
        s += format("  duration      - (no timing), %s\n",
                    counted(t.pictures, "picture", "pictures").c_str());
    }
    return s + seiText(t.sei, t.params);
}

namespace {

// Returns bare members, each followed by a comma and without braces, so the caller must write
// another member after them.
std::string paramSetsJson(const ParamSetDescription &p) {
    std::string s = std::string("\"parameter_sets\":\"") +
                    (p.lastStored ? "last_stored" : "first_picture") + "\",";
    // The level is a string because it need not be a number, as with "125/30"; level_idc carries
    // the raw value.
    s += format("\"profile\":%s,\"profile_idc\":%d,\"tier\":\"%s\",\"level\":%s,\"level_idc\":%d,"
                "\"chroma_format\":\"%s\",\"chroma_format_idc\":%d,\"bit_depth_luma\":%d,"
                "\"bit_depth_chroma\":%d,\"width\":%d,\"height\":%d,\"coded_width\":%d,"
                "\"coded_height\":%d,\"ctb_size\":%d,\"min_cb_size\":%d,\"wpp\":%s,",
                jsonString(profileName(p)).c_str(), p.profileIdc, p.highTier ? "High" : "Main",
                jsonString(levelName(p.levelIdc)).c_str(), p.levelIdc,
                chromaFormatName(p.chromaFormatIdc, p.separateColourPlanes), p.chromaFormatIdc,
                p.bitDepthLuma, p.bitDepthChroma, p.croppedWidth, p.croppedHeight, p.codedWidth,
                p.codedHeight, p.ctbSize, p.minCbSize, boolJson(p.wpp));
    s += p.tiles ? format("\"tiles\":{\"columns\":%d,\"rows\":%d},", p.tileColumns, p.tileRows)
                 : std::string("\"tiles\":null,");
    s += format("\"sub_layers\":%d,\"max_dec_pic_buffering\":%d,\"max_num_reorder_pics\":%d,"
                "\"field_seq\":%s,",
                p.maxSubLayers, p.maxDecPicBuffering, p.maxNumReorderPics, boolJson(p.fieldSeq));
    if (p.timing) {
        s +=
            format("\"frame_rate\":%s,\"timing\":{\"source\":\"%s\",\"num_units_in_tick\":%u,"
                   "\"time_scale\":%u},",
                   jsonNumber(frameRate(p)).c_str(), p.timingSource, p.numUnitsInTick, p.timeScale);
    } else {
        s += "\"frame_rate\":null,\"timing\":null,";
    }
    if (p.colourDescriptionPresent || p.videoSignalTypePresent) {
        s += format("\"colour\":{\"primaries\":\"%s\",\"transfer\":\"%s\",\"matrix\":\"%s\","
                    "\"range\":\"%s\"},",
                    colourPrimariesName(p.colourPrimaries), transferName(p.transferCharacteristics),
                    matrixName(p.matrixCoeffs), p.fullRange ? "full" : "limited");
    } else {
        s += "\"colour\":null,";
    }
    const std::string sar = p.aspectRatioPresent ? sampleAspectRatio(p) : std::string();
    s += sar.empty() ? std::string("\"sar\":null,") : "\"sar\":\"" + sar + "\",";
    s += "\"chroma_sample_location\":" +
         (p.chromaLocPresent ? jsonString(chromaLocation(p)) : std::string("null")) + ",";
    return s;
}

// Starts without a comma and closes its own "sei" object, but leaves the outer object to the
// caller. Unlike the text, it gives mastering values in their raw integer units and lists all the
// recovery points kept.
std::string seiJson(const SeiSummary &s, const ParamSetDescription &p) {
    std::string out =
        "\"hdr_format\":" +
        (p.present ? jsonString(hdrFormatName(p.transferCharacteristics, p.colourPrimaries, s))
                   : std::string("null"));
    // Without encoder text an empty EncoderInfo stands in, which makes both the name and the
    // settings null below.
    const EncoderInfo e = s.hasText ? encoderOf(s.text) : EncoderInfo();
    out += ",\"encoder\":" + (s.hasText ? jsonString(e.name) : std::string("null")) +
           ",\"encoder_settings\":" +
           (e.settings.empty() ? std::string("null") : jsonString(e.settings)) + ",\"sei\":{";
    if (s.hasMasteringDisplay) {
        const MasteringDisplay &m = s.masteringDisplay;
        out += format("\"mastering_display\":{\"display_primaries_x\":[%u,%u,%u],"
                      "\"display_primaries_y\":[%u,%u,%u],\"white_point\":[%u,%u],"
                      "\"max_luminance\":%u,\"min_luminance\":%u},",
                      m.primaryX[0], m.primaryX[1], m.primaryX[2], m.primaryY[0], m.primaryY[1],
                      m.primaryY[2], m.whitePointX, m.whitePointY, m.maxLuminance, m.minLuminance);
    } else {
        out += "\"mastering_display\":null,";
    }
    if (s.hasContentLightLevel) {
        out += format("\"content_light_level\":{\"max_cll\":%u,\"max_fall\":%u},",
                      s.contentLightLevel.maxContentLightLevel,
                      s.contentLightLevel.maxPicAverageLightLevel);
    } else {
        out += "\"content_light_level\":null,";
    }
    out += format(
        "\"closed_captions\":%s,\"caption_access_units\":%" PRIu64 ",\"cea608\":%s,\"cea708\":%s,",
        boolJson(s.captionUnits > 0), s.captionUnits, boolJson(s.cea608), boolJson(s.cea708));
    out +=
        format("\"recovery_point_count\":%" PRIu64 ",\"recovery_points\":[", s.recoveryPointCount);
    for (size_t i = 0; i < s.recoveryPoints.size(); ++i) {
        const auto &r = s.recoveryPoints[i];
        out += format("%s{\"au\":%" PRIu64 ",\"recovery_poc_cnt\":%d,\"exact_match\":%s,"
                      "\"broken_link\":%s}",
                      i ? "," : "", r.au, r.point.recoveryPocCnt, boolJson(r.point.exactMatch),
                      boolJson(r.point.brokenLink));
    }
    out += format("],\"time_codes\":%" PRIu64 ",\"first_time_code\":%s,", s.timeCodeCount,
                  s.hasTimeCode ? jsonString(timeCodeText(s.firstTimeCode)).c_str() : "null");
    out += format("\"decoded_picture_hash\":%s,\"picture_hash_units\":%" PRIu64
                  ",\"units\":%" PRIu64 ",\"messages\":%" PRIu64 ",\"malformed\":%" PRIu64 "}",
                  s.pictureHashCount > 0 ? jsonString(pictureHashName(s.pictureHashType)).c_str()
                                         : "null",
                  s.pictureHashCount, s.units, s.messages, s.malformed);
    return out;
}

} // namespace

namespace {

// JSON keys must be strings, so the lengths are quoted: {"24":1,"48":3}. A size above 1 shows that
// an entry already follows the opening brace.
std::string histogramJson(const std::map<uint64_t, uint64_t> &m) {
    std::string s = "{";
    for (const auto &e : m) {
        s += format("%s\"%" PRIu64 "\":%" PRIu64, s.size() > 1 ? "," : "", e.first, e.second);
    }
    return s + "}";
}

// The most frequent mini-GOP (the larger on a tie); null without reordering.
std::string miniGopJson(const SequenceSection &sec) {
    const uint64_t parsed = sec.byType[0] + sec.byType[1] + sec.byType[2];
    if (sec.miniGops.empty() || sec.byType[2] == parsed) {
        return "null";
    }
    return std::to_string(modeOfCounts(spanningMiniGops(sec.miniGops)));
}

// What a section shows of its sets.
std::string sequenceSetsJson(const ParamSetDescription &p) {
    if (!p.present) {
        return "\"width\":null,";
    }
    std::string s = format(
        "\"width\":%d,\"height\":%d,\"profile\":%s,\"tier\":\"%s\",\"level\":%s,"
        "\"chroma_format\":\"%s\",\"bit_depth_luma\":%d,\"bit_depth_chroma\":%d,\"frame_rate\":%s,",
        p.croppedWidth, p.croppedHeight, jsonString(profileName(p)).c_str(),
        p.highTier ? "High" : "Main", jsonString(levelName(p.levelIdc)).c_str(),
        chromaFormatName(p.chromaFormatIdc, p.separateColourPlanes), p.bitDepthLuma,
        p.bitDepthChroma, p.timing ? jsonNumber(frameRate(p)).c_str() : "null");
    if (p.colourDescriptionPresent) {
        s += format("\"colour\":{\"primaries\":\"%s\",\"transfer\":\"%s\",\"matrix\":\"%s\"},",
                    colourPrimariesName(p.colourPrimaries), transferName(p.transferCharacteristics),
                    matrixName(p.matrixCoeffs));
    } else {
        s += "\"colour\":null,";
    }
    return s;
}

// A section's GOP structure: the IRAP period in pictures of output order
// (the most frequent, the larger on a tie), the cut last one, open or
// closed, the mini-GOPs and the hierarchy's depth.
std::string sectionGopJson(const SequenceSection &sec) {
    std::string s = "\"gop\":" + jsonString(gopStructure(sec));
    s += ",\"irap_period\":" +
         (sec.periods.empty() ? std::string("null") : std::to_string(modeOfCounts(sec.periods)));
    s += ",\"irap_periods\":" + histogramJson(sec.periods);
    s += ",\"last_gop_cut\":" + (sec.cutKnown ? std::to_string(sec.cut) : std::string("null"));
    s += format(",\"open_gop\":%s,\"mini_gop\":%s,\"mini_gops\":", boolJson(sec.craWithRasl > 0),
                miniGopJson(sec).c_str());
    s += histogramJson(sec.miniGops);
    // The depth follows the same precedence as the text: temporal ids if there are any, otherwise
    // the deduced levels. Both count from 0, hence the + 1, and depth_from records which one was
    // used.
    const bool layers = sec.maxTemporalId > 0;
    s += format(",\"b_pyramid\":%s,\"hierarchy_depth\":%d,\"depth_from\":\"%s\"",
                boolJson(sec.reorderedReferenced > 0),
                layers ? sec.maxTemporalId + 1 : sec.maxLevel + 1,
                layers ? "temporal_id" : "references");
    return s;
}

} // namespace

std::string describeStreamJson(const StreamTracker &t, const TimingFacts &timing) {
    // Sets alone are worth an object, as when only stored ones were found; null is left for a
    // stream with neither sets nor pictures.
    if (!t.params.present && t.pictures == 0) {
        return "null";
    }
    std::string s = "{";
    if (t.params.present) {
        s += paramSetsJson(t.params);
    } else {
        s += "\"parameter_sets\":null,";
    }
    s += format("\"irap_count\":%" PRIu64 ",\"iraps\":[", t.irapCount);
    for (size_t i = 0; i < t.iraps.size(); ++i) {
        const IrapAt &a = t.iraps[i];
        s += format("%s{\"au\":%" PRIu64 ",\"pos\":%" PRIu64 ",\"type\":\"%s\",\"poc\":",
                    i ? "," : "", a.au, a.pos, nalTypeName(a.type));
        s += a.pocKnown ? std::to_string(a.poc) : "null";
        s += ",\"pts_time\":" + (a.ptsKnown ? jsonNumber(a.ptsSeconds) : std::string("null")) + "}";
    }
    s += "],\"gop_lengths\":{";
    // gop_lengths counts in decoding order over the whole stream, so it can differ from the
    // irap_periods of a section, which count in output order.
    const char *sep = "";
    for (const auto &g : t.gopLengths) {
        s += format("%s\"%" PRIu64 "\":%" PRIu64, sep, g.first, g.second);
        sep = ",";
    }
    s += "},\"gop\":" + jsonString(gopStructure(t));
    // The first section's mini-GOP and B-pyramid, as before sections were.
    std::string sections;
    std::string firstMiniGop = "null";
    bool firstPyramid = false;
    for (size_t i = 0; i < t.sections.size(); ++i) {
        // Finished once per section and used for all its members, because the open last section is
        // copied and closed anew by each call.
        const SequenceSection sec = finishedSection(t, i);
        const std::string gops = sectionGopJson(sec);
        if (i == 0) {
            firstMiniGop = miniGopJson(sec);
            firstPyramid = sec.reorderedReferenced > 0;
        }
        sections += format("%s{\"first_au\":%" PRIu64 ",\"first_picture\":%" PRIu64
                           ",\"pictures\":%" PRIu64 ",",
                           i ? "," : "", sec.firstAu, sec.firstPicture, sec.pictures);
        sections += sequenceSetsJson(sec.params) + gops + "}";
    }
    s += ",\"mini_gop\":" + firstMiniGop;
    s += format(",\"b_pyramid\":%s,\"pictures\":%" PRIu64, boolJson(firstPyramid), t.pictures);
    s += ",\"sequences\":[" + sections + "]";
    const char *source = nullptr;
    const double seconds = durationSeconds(t, timing, &source);
    // The same condition as in the text guards source, which is null when the duration is unknown.
    // The bitrate here is in whole bits per second, not kbit/s.
    if (seconds > 0) {
        const uint64_t bytes = timing.containerDuration ? timing.containerBytes : t.bytes;
        s += ",\"duration\":" + jsonNumber(seconds) + ",\"duration_source\":\"" + source +
             "\",\"bitrate\":" +
             format("%.0f", std::round(static_cast<double>(bytes) * 8.0 / seconds));
    } else {
        s += ",\"duration\":null,\"duration_source\":null,\"bitrate\":null";
    }
    return s + "," + seiJson(t.sei, t.params) + "}";
}

} // namespace hevcparse
