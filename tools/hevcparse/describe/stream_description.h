// SPDX-License-Identifier: MIT
// The stream description of hevcparse's report: what the parameter sets say
// (profile, tier, level, chroma format, bit depths, sizes, CTB size, WPP and
// tiles, VUI frame rate and colour), read from the records the library
// stored through its read-only context view, and what the sequence of access
// units shows (IRAP pictures and their positions, GOP lengths and
// structure, duration and bitrate), gathered from the per-unit results the
// checker already has. This file alone of the tool includes the library's
// internal headers.
#ifndef HEVCPARSE_STREAM_DESCRIPTION_H
#define HEVCPARSE_STREAM_DESCRIPTION_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ZqHevcParser.h"
#include "describe/sei_messages.h"

namespace hevcparse {

// The parameter sets of one picture, as the library stored them.
struct ParamSetDescription {
    bool present = false;
    bool lastStored = false; // from describeStoredParamSets: no picture parsed
    int vpsId = -1;
    int spsId = -1;
    int ppsId = -1;
    int profileSpace = 0;
    int profileIdc = 0;
    uint32_t profileCompatibility = 0; // bit j: general_profile_compatibility_flag[ j ]
    bool highTier = false;
    int levelIdc = 0;
    bool progressiveSource = false;
    bool interlacedSource = false;
    int chromaFormatIdc = 0;
    bool separateColourPlanes = false;
    int bitDepthLuma = 0;
    int bitDepthChroma = 0;
    int codedWidth = 0;
    int codedHeight = 0;
    int croppedWidth = 0;
    int croppedHeight = 0;
    int ctbSize = 0;
    int minCbSize = 0;
    int maxSubLayers = 0;
    int maxDecPicBuffering = 0; // of the highest sub-layer
    int maxNumReorderPics = 0;
    bool wpp = false; // entropy_coding_sync_enabled_flag
    bool tiles = false;
    int tileColumns = 1;
    int tileRows = 1;
    // VUI (all false / 0 without one).
    bool vui = false;
    bool aspectRatioPresent = false;
    int aspectRatioIdc = 0;
    int sarWidth = 0;
    int sarHeight = 0;
    bool videoSignalTypePresent = false;
    int videoFormat = 5;
    bool fullRange = false;
    bool colourDescriptionPresent = false;
    int colourPrimaries = 2; // 2: unspecified
    int transferCharacteristics = 2;
    int matrixCoeffs = 2;
    bool chromaLocPresent = false; // chroma_loc_info_present_flag
    int chromaLocTop = 0;          // chroma_sample_loc_type_top_field
    int chromaLocBottom = 0;       // chroma_sample_loc_type_bottom_field
    bool fieldSeq = false;
    // Timing: the SPS's VUI, else the VPS's timing info.
    bool timing = false;
    const char *timingSource = ""; // "VUI" or "VPS"
    uint32_t numUnitsInTick = 0;
    uint32_t timeScale = 0;
};

// The sets of the picture that the last HevcParserOneFrame call on context
// parsed (its slice segment header's PPS, that PPS's SPS, the SPS's VPS).
// present is false when the call parsed no slice segment header.
ParamSetDescription describeParamSets(const HevcParserContext *context);

// For a stream of which no picture parsed: the SPS stored last (or used last)
// and the first stored PPS that names it; lastStored is set. present is
// false without such an SPS.
ParamSetDescription describeStoredParamSets(const HevcParserContext *context);

// What one access unit contributes to the description.
struct UnitFacts {
    uint64_t au = 0;
    uint64_t pos = 0;
    uint64_t size = 0;
    int firstVclType = -1; // nal_unit_type of the first base-layer slice segment, -1 none
    bool parsed = false;   // the library returned 0: slice type and POC are this unit's
    int sliceType = -1;    // 0 B, 1 P, 2 I
    int32_t poc = 0;
    bool hasEos = false; // an end of sequence (36) ends it
    int temporalId = -1; // of the first base-layer slice segment, -1 unknown
    // The parameter sets of the picture, given at IRAP pictures that parsed
    // (null elsewhere): a change of what the description shows starts a new
    // section of it.
    const ParamSetDescription *params = nullptr;
    int64_t pts = INT64_MIN; // container timestamps, ticks; INT64_MIN none
    double ptsSeconds = 0.0; // with pts
};

struct IrapAt {
    uint64_t au;
    uint64_t pos;
    int type; // nal_unit_type 16..21
    bool pocKnown;
    int32_t poc;
    bool ptsKnown;
    double ptsSeconds;
};

constexpr size_t kMaxIrapsKept = 10000;

// Pictures counted in output order from a marker picture (an IRAP picture,
// or an anchor: a picture whose POC exceeds every earlier one of its coded
// video sequence) up to the next one: the pictures of the sequence whose POC
// lies in [POC of the marker, POC of the next marker). A picture decoded
// behind the next marker may still belong to the run before it (the leading
// pictures of a CRA), so the last few runs stay open; an older one is
// counted into the histogram.
struct OutputRuns {
    static constexpr int kOpen = 8;
    int32_t start[kOpen] = {};
    uint64_t count[kOpen] = {};
    int open = 0;
    int keep = 2; // runs left open behind a new marker
};

// One section of the description: coded video sequences in a row whose
// parameter sets show the same (size, profile, tier, level, format, frame
// rate, colour), and the GOP structure of their pictures.
struct SequenceSection {
    uint64_t firstAu = 0;
    uint64_t firstPicture = 0;
    uint64_t pictures = 0;
    ParamSetDescription params; // of its first IRAP picture that parsed
    uint64_t byType[3] = {0, 0, 0};
    uint64_t irapCount = 0;
    uint64_t irapByType[6] = {0, 0, 0, 0, 0, 0};
    uint64_t firstIrapAu = 0;
    int firstIrapType = -1;
    // The IRAP period: pictures in output order from one IRAP picture to the
    // next; the last period of the section is cut (the stream or the section
    // ends in it) and kept apart.
    std::map<uint64_t, uint64_t> periods;
    bool cutKnown = false;
    uint64_t cut = 0;
    uint64_t craWithRasl = 0; // CRA pictures followed by RASL pictures
    uint64_t rasl = 0;
    // Mini-GOPs: pictures in output order from one anchor to the next.
    std::map<uint64_t, uint64_t> miniGops;
    uint64_t reordered = 0;
    uint64_t reorderedReferenced = 0;
    int maxTemporalId = 0;
    int maxLevel = 0; // of the reference structure: anchors 0, see trackUnit
};

// The sequence of access units, gathered unit by unit.
struct StreamTracker {
    ParamSetDescription params; // of the first picture that parsed
    uint64_t accessUnits = 0;
    uint64_t pictures = 0; // units with a slice segment
    uint64_t bytes = 0;
    uint64_t byType[3] = {0, 0, 0}; // parsed pictures by slice type (B, P, I)
    std::vector<IrapAt> iraps;      // the first kMaxIrapsKept
    uint64_t irapCount = 0;
    uint64_t irapByType[6] = {0, 0, 0, 0, 0, 0}; // BLA_W_LP .. CRA_NUT
    bool irapSeen = false;
    uint64_t lastIrapPicture = 0;            // picture index (from 0) of the last IRAP
    std::map<uint64_t, uint64_t> gopLengths; // pictures from one IRAP to the next -> count
    // Reordering within a coded video sequence: a picture whose POC exceeds
    // every earlier one of the sequence is an anchor; the others are shown
    // before an anchor decoded earlier.
    bool inSequence = false;
    int32_t maxPoc = 0;
    std::map<int32_t, uint64_t> anchorGaps; // POC distance between successive anchors -> count
    uint64_t reordered = 0;                 // pictures shown before an earlier-decoded one
    uint64_t reorderedReferenced = 0;       // of those, sub-layer reference pictures (TRAIL_R etc.)
    bool afterEos = false;
    // The sections of the description, the first one's from the first
    // picture; and the state of the current coded video sequence.
    std::vector<SequenceSection> sections;
    bool cvsOpen = false;
    bool afterEosForSections = false;
    int32_t cvsMaxPoc = 0;
    bool lastWasCra = false; // the last IRAP picture of the sequence is a CRA
    bool craCounted = false; // and its RASL pictures were counted
    OutputRuns irapRuns;
    bool carryOpen = false; // the run of the sequence before, open to the leading pictures
    uint64_t carry = 0;
    OutputRuns anchorRuns{{}, {}, 0, 4};
    std::map<int32_t, int> referenceLevels; // POC -> level of the reference pictures near
    SeiSummary sei;                         // filled by readSeiOfAccessUnit
};

void trackUnit(StreamTracker &tracker, const UnitFacts &unit);

// Section i of the description as it stands: the last one with the runs of
// the current coded video sequence counted, its last IRAP period the cut one.
SequenceSection finishedSection(const StreamTracker &tracker, size_t i);

// Duration and bitrate sources: the container's timestamps when there are
// some, else the VUI/VPS timing with one picture per access unit.
struct TimingFacts {
    bool containerDuration = false;
    double containerSeconds = 0.0;
    uint64_t containerBytes = 0; // video bytes as stored
};

// H.265 names ("Main 10"), tier, level as "4.1"; for readers.
std::string profileName(const ParamSetDescription &p);
std::string levelName(int levelIdc);
const char *chromaFormatName(int chromaFormatIdc, bool separateColourPlanes);
const char *colourPrimariesName(int value);
const char *transferName(int value);
const char *matrixName(int value);
// "top-left (2)": a chroma_sample_loc_type as H.265 Figure E-1 places the
// chroma sample against the luma samples.
std::string chromaLocationName(int type);
// Both fields' location, one when they are the same; "" without
// chroma_loc_info_present_flag.
std::string chromaLocation(const ParamSetDescription &p);

// "IDR every 250 pictures, closed GOP, mini-GOP of 8, B-pyramid of 3
// levels": the structure of the first section.
std::string gopStructure(const StreamTracker &tracker);
std::string gopStructure(const SequenceSection &section);

// Whether two sets differ in what the description shows of a sequence.
bool showsDifferently(const ParamSetDescription &a, const ParamSetDescription &b);
// "1920x1080, Main 10, Main tier, level 4.1, 4:2:0 10-bit, 25 pictures/s,
// colour bt709/bt709/bt709": a section's sets in one line.
std::string sequenceLine(const ParamSetDescription &p);

// The text report's lines: the parameter set part (printed at the top) and
// the sequence part (in the summary), each line indented by two spaces and
// ending in a newline.
std::string describeParamSetsText(const ParamSetDescription &p);
std::string describeSequenceText(const StreamTracker &tracker, const TimingFacts &timing);

// The JSON summary's "stream" object: both parts; null without a picture.
std::string describeStreamJson(const StreamTracker &tracker, const TimingFacts &timing);

// Frame rate in pictures per second from the timing (0 without), and the
// stream's duration in seconds and its source, -1 when unknown.
double frameRate(const ParamSetDescription &p);
double durationSeconds(const StreamTracker &tracker, const TimingFacts &timing,
                       const char **source);

} // namespace hevcparse

#endif
