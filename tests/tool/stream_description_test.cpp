// The checker's GOP description from sequences of per-unit facts.
#include <gtest/gtest.h>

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

} // namespace
