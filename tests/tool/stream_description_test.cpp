// SPDX-License-Identifier: MIT
// The checker's GOP description from sequences of per-unit facts.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "describe/stream_description.h"

using namespace hevcparse;

namespace {

// One picture in decoding order: nal_unit_type, slice type letter, POC.
struct Pic {
    int type;
    char slice;
    int32_t poc;
};

constexpr int IDR = 19;
constexpr int CRA = 21;
constexpr int TRAIL_N = 0;
constexpr int TRAIL_R = 1;
constexpr int RASL_N = 8;

StreamTracker track(const std::vector<Pic> &pics) {
    StreamTracker t;
    uint64_t au = 0;
    for (const Pic &p : pics) {
        UnitFacts u;
        u.au = au++;
        u.size = 100;
        u.firstVclType = p.type;
        u.parsed = true;
        u.sliceType = p.slice == 'B' ? 0 : (p.slice == 'P' ? 1 : 2);
        u.poc = p.poc;
        trackUnit(t, u);
    }
    return t;
}

// x265's decoding order of a mini-GOP of four with B-pyramid after an anchor
// at base: P base+4, B base+2 (referenced), B base+1, B base+3.
std::vector<Pic> pyramid4(int32_t base) {
    return {{TRAIL_R, 'P', base + 4},
            {TRAIL_R, 'B', base + 2},
            {TRAIL_N, 'B', base + 1},
            {TRAIL_N, 'B', base + 3}};
}

TEST(StreamDescription, GopStructures) {
    std::vector<Pic> pyramid = {{IDR, 'I', 0}};
    for (int32_t base = 0; base < 16; base += 4) {
        const std::vector<Pic> g = pyramid4(base);
        pyramid.insert(pyramid.end(), g.begin(), g.end());
    }
    std::vector<Pic> idrEvery3;
    for (int i = 0; i < 3; ++i) {
        idrEvery3.push_back({IDR, 'I', 0});
        idrEvery3.push_back({TRAIL_R, 'P', 1});
        idrEvery3.push_back({TRAIL_R, 'P', 2});
    }
    // Two mini-GOPs, then five P pictures (steps of 1 between anchors).
    std::vector<Pic> pyramidThenP(pyramid.begin(), pyramid.begin() + 9);
    for (int32_t poc = 9; poc < 14; ++poc) {
        pyramidThenP.push_back({TRAIL_R, 'P', poc});
    }
    // Open GOPs: CRA every 6 pictures of output order, each followed by its
    // leading pictures; the last GOP cut at 4.
    const std::vector<Pic> openGop = {
        {IDR, 'I', 0},     {TRAIL_R, 'P', 3},  {TRAIL_N, 'B', 1},  {TRAIL_N, 'B', 2},
        {CRA, 'I', 6},     {RASL_N, 'B', 4},   {RASL_N, 'B', 5},   {TRAIL_R, 'P', 9},
        {TRAIL_N, 'B', 7}, {TRAIL_N, 'B', 8},  {CRA, 'I', 12},     {RASL_N, 'B', 10},
        {RASL_N, 'B', 11}, {TRAIL_R, 'P', 15}, {TRAIL_N, 'B', 13}, {TRAIL_N, 'B', 14}};
    struct Case {
        const char *what;
        std::vector<Pic> pics;
        std::string gop;
    } cases[] = {
        {"B-pyramid", pyramid,
         "one IDR (at au 0), no other IRAP, closed GOP, mini-GOP of 4 pictures, B-pyramid of 3 "
         "levels"},
        {"IDR every 3, P only", idrEvery3,
         "IDR every 3 pictures, closed GOP, I and P, no reordering"},
        {"all intra",
         {{IDR, 'I', 0}, {IDR, 'I', 0}, {IDR, 'I', 0}},
         "IDR every picture, closed GOP, all intra"},
        {"low-delay B",
         {{IDR, 'I', 0}, {TRAIL_R, 'B', 1}, {TRAIL_R, 'B', 2}},
         "one IDR (at au 0), no other IRAP, closed GOP, no reordering (low-delay B)"},
        {"open GOP, unreferenced B", openGop,
         "IRAP every 6 pictures (IDR 1, CRA 2), the last GOP cut at 4, open GOP, mini-GOP of 3 "
         "pictures, B pictures not referenced"},
        {"no IRAP",
         {{TRAIL_R, 'P', 5}, {TRAIL_R, 'P', 6}},
         "no IRAP picture, I and P, no reordering"},
        {"B-pyramid, then more P pictures than mini-GOPs", pyramidThenP,
         "one IDR (at au 0), no other IRAP, closed GOP, mini-GOP of 4 pictures, B-pyramid of 3 "
         "levels"},
    };
    for (const Case &c : cases) {
        const StreamTracker t = track(c.pics);
        EXPECT_EQ(gopStructure(t), c.gop) << c.what;
    }
}

TEST(StreamDescription, IrapPositionsAndUnevenLengths) {
    std::vector<Pic> pics;
    // IDRs at pictures 0, 5 and 15; an access unit without a picture in between.
    for (int i = 0; i < 20; ++i) {
        const bool idr = i == 0 || i == 5 || i == 15;
        pics.push_back({idr ? IDR : TRAIL_R, idr ? 'I' : 'P', 0});
    }
    StreamTracker t;
    uint64_t au = 0;
    int32_t poc = 0;
    for (size_t i = 0; i < pics.size(); ++i) {
        if (i == 7) {
            UnitFacts empty;
            empty.au = au++;
            trackUnit(t, empty);
        }
        UnitFacts u;
        u.au = au++;
        u.pos = 1000 * u.au;
        u.firstVclType = pics[i].type;
        u.parsed = true;
        u.sliceType = pics[i].slice == 'I' ? 2 : 1;
        poc = pics[i].type == IDR ? 0 : poc + 1;
        u.poc = poc;
        trackUnit(t, u);
    }
    EXPECT_EQ(t.accessUnits, 21u);
    EXPECT_EQ(t.pictures, 20u);
    ASSERT_EQ(t.iraps.size(), 3u);
    EXPECT_EQ(t.iraps[2].au, 16u); // behind the empty unit
    EXPECT_EQ(t.iraps[2].pos, 16000u);
    // Periods of 5 and 10 pictures, once each: a tie; the last GOP, 5 pictures
    // to the stream's end, is not counted.
    EXPECT_EQ(gopStructure(t), "IDR every 5 or 10 pictures (equally often), the last GOP cut at 5, "
                               "closed GOP, I and P, no reordering");
}

// Pictures with the sets their IRAP pictures carry (a width of 0: none) and
// a TemporalId each.
struct SetPic {
    Pic pic;
    int width;
    int temporalId;
};

StreamTracker trackWithSets(const std::vector<SetPic> &pics) {
    StreamTracker t;
    uint64_t au = 0;
    for (const SetPic &p : pics) {
        ParamSetDescription sets;
        sets.present = p.width > 0;
        sets.croppedWidth = p.width;
        sets.croppedHeight = 96;
        sets.profileIdc = 1;
        sets.levelIdc = 60;
        sets.chromaFormatIdc = 1;
        sets.bitDepthLuma = 8;
        sets.bitDepthChroma = 8;
        sets.ctbSize = au == 0 ? 16 : 32; // not shown: starts no section of its own
        UnitFacts u;
        u.au = au++;
        u.firstVclType = p.pic.type;
        u.parsed = true;
        u.sliceType = p.pic.slice == 'B' ? 0 : (p.pic.slice == 'P' ? 1 : 2);
        u.poc = p.pic.poc;
        u.temporalId = p.temporalId;
        u.params = sets.present ? &sets : nullptr;
        trackUnit(t, u);
    }
    return t;
}

std::vector<SetPic> idrAndP(int width, int pictures) {
    std::vector<SetPic> v = {{{IDR, 'I', 0}, width, 0}};
    for (int32_t poc = 1; poc < pictures; ++poc) {
        v.push_back({{TRAIL_R, 'P', poc}, 0, 0});
    }
    return v;
}

TEST(StreamDescription, SectionsWhereTheSetsShowOtherwise) {
    std::vector<SetPic> pics;
    for (const auto &part : {idrAndP(128, 4), idrAndP(144, 4), idrAndP(160, 3), idrAndP(160, 3)}) {
        pics.insert(pics.end(), part.begin(), part.end());
    }
    // 128 to 144 to 160: three sizes, three sections.
    const StreamTracker t = trackWithSets(pics);
    ASSERT_EQ(t.sections.size(), 3u);
    EXPECT_EQ(t.sections[1].firstAu, 4u);
    EXPECT_EQ(t.sections[2].firstAu, 8u);
    EXPECT_EQ(t.sections[2].params.croppedWidth, 160);
    // A section of one IDR: no period; of two: the period, the last one (of
    // the same length) not called cut.
    EXPECT_EQ(gopStructure(finishedSection(t, 0)),
              "one IDR (at au 0), no other IRAP, closed GOP, I and P, no reordering");
    EXPECT_EQ(gopStructure(finishedSection(t, 2)),
              "IDR every 3 pictures, closed GOP, I and P, no reordering");
    EXPECT_EQ(sequenceLine(t.sections[2].params), "160x96, Main, Main tier, level 2, 4:2:0 8-bit");

    // The same size, another CTB size: one section.
    std::vector<SetPic> same = idrAndP(128, 4);
    const std::vector<SetPic> again = idrAndP(128, 4);
    same.insert(same.end(), again.begin(), again.end());
    EXPECT_EQ(trackWithSets(same).sections.size(), 1u);
}

TEST(StreamDescription, PeriodsAcrossAnIdrWithLeadingPictures) {
    // IDR 0, P 1..3; then an IDR_W_RADL whose two RADL pictures precede it
    // in output order: they close the GOP before it, of 4 + 2 pictures.
    constexpr int RADL_N = 6;
    const StreamTracker t = track({{IDR, 'I', 0},
                                   {TRAIL_R, 'P', 1},
                                   {TRAIL_R, 'P', 2},
                                   {TRAIL_R, 'P', 3},
                                   {19, 'I', 0},
                                   {RADL_N, 'B', -2},
                                   {RADL_N, 'B', -1},
                                   {TRAIL_R, 'P', 1},
                                   {TRAIL_R, 'P', 2}});
    const SequenceSection s = finishedSection(t, 0);
    EXPECT_EQ(s.periods, (std::map<uint64_t, uint64_t>{{6, 1}}));
    EXPECT_TRUE(s.cutKnown);
    EXPECT_EQ(s.cut, 3u);
}

TEST(StreamDescription, HierarchyDepth) {
    // A hierarchy of four levels over mini-GOPs of 8 (HM's random access):
    // anchor 8, then 4, 2 (references), 1, 3 (not), 6 (reference), 5, 7.
    const int order[8] = {8, 4, 2, 1, 3, 6, 5, 7};
    const int level[9] = {0, 3, 2, 3, 1, 3, 2, 3, 0};
    for (bool layers : {false, true}) {
        std::vector<SetPic> pics = {{{IDR, 'I', 0}, 0, 0}};
        for (int32_t base = 0; base < 32; base += 8) {
            for (int k : order) {
                const int type = level[k] == 3 ? TRAIL_N : TRAIL_R;
                pics.push_back({{type, 'B', base + k}, 0, layers ? level[k] : 0});
            }
        }
        EXPECT_EQ(gopStructure(trackWithSets(pics)),
                  std::string("one IDR (at au 0), no other IRAP, closed GOP, mini-GOP of 8 "
                              "pictures, ") +
                      (layers ? "4 temporal layers" : "B-pyramid of 4 levels"))
            << layers;
    }
}

TEST(StreamDescription, LevelAndProfileNames) {
    EXPECT_EQ(levelName(63), "2.1");
    EXPECT_EQ(levelName(120), "4");
    EXPECT_EQ(levelName(186), "6.2");
    ParamSetDescription p;
    p.profileIdc = 2;
    EXPECT_EQ(profileName(p), "Main 10");
    // general_profile_idc 0 names its profile through the compatibility flags.
    p.profileIdc = 0;
    p.profileCompatibility = 1u << 4;
    EXPECT_EQ(profileName(p), "Format Range Extensions");
}

TEST(StreamDescription, ChromaLocationHdrFormatAndEncoderLines) {
    struct Case {
        bool present;
        int top;
        int bottom;
        const char *text; // "" for no line
    } cases[] = {
        {false, 2, 2, ""},          {true, 0, 0, "left (0)"},
        {true, 1, 1, "center (1)"}, {true, 2, 2, "top-left (2)"},
        {true, 3, 3, "top (3)"},    {true, 4, 4, "bottom-left (4)"},
        {true, 5, 5, "bottom (5)"}, {true, 0, 1, "top field left (0), bottom field center (1)"},
    };
    ParamSetDescription p;
    p.present = true;
    p.profileIdc = 2;
    for (const Case &c : cases) {
        p.chromaLocPresent = c.present;
        p.chromaLocTop = c.top;
        p.chromaLocBottom = c.bottom;
        EXPECT_EQ(chromaLocation(p), c.text);
        const std::string text = describeParamSetsText(p);
        EXPECT_EQ(text.find("  chroma loc    " + std::string(c.text) + "\n") != std::string::npos,
                  c.present)
            << text;
    }

    // The sequence part: the encoder and the HDR format beside the SEI line.
    StreamTracker t = track({{IDR, 'I', 0}});
    t.params = p;
    t.params.colourDescriptionPresent = true;
    t.params.colourPrimaries = 9;
    t.params.transferCharacteristics = 18;
    std::string text = describeSequenceText(t, TimingFacts());
    EXPECT_NE(text.find("  hdr format    HLG\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("  encoder"), std::string::npos) << text;
    EXPECT_NE(text.find(", 1 picture\n"), std::string::npos) << text;
    t.sei.hasText = true;
    t.sei.text = "x265 (build 199) - 3.5:[Linux][GCC 12.2.0][64 bit] 8bit - H.265/HEVC codec - "
                 "options: ref=3 bframes=4";
    text = describeSequenceText(t, TimingFacts());
    EXPECT_NE(text.find("  encoder       x265 3.5 (options: ref=3 bframes=4)\n"), std::string::npos)
        << text;
    const std::string json = describeStreamJson(t, TimingFacts());
    EXPECT_NE(json.find("\"hdr_format\":\"HLG\",\"encoder\":\"x265 3.5\","
                        "\"encoder_settings\":\"ref=3 bframes=4\""),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"chroma_sample_location\":\"top field left (0), bottom field center "
                        "(1)\""),
              std::string::npos)
        << json;
}

} // namespace
