// SPDX-License-Identifier: MIT
// Real streams from real encoders against their independent records: the
// intake finds the recorded NAL units, and every access unit parses with the
// recorded size, slice type, picture order count and multi-slice flag.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "api/parser_context.h"
#include "context_driver.h"
#include "silenced_stdout.h"
#include "stream_record.h"

namespace zqtest {
namespace {

std::vector<int> nalTypesOf(const Bytes &au) {
    std::vector<int> types;
    for (const Bytes &unit : nalUnitsOf(au)) {
        if (!unit.empty()) {
            types.push_back((unit[0] >> 1) & 0x3F);
        }
    }
    return types;
}

bool isNonconformant(const StreamRecord &s) {
    return s.name.rfind("NONCONFORMANT", 0) == 0;
}

bool isIdrOrBla(int type) {
    return type >= 16 && type <= 20;
}

int firstSliceType(const AccessUnitRecord &u) {
    for (int t : u.nalTypes) {
        if (t <= 9 || (t >= 16 && t <= 21)) {
            return t;
        }
    }
    return -1;
}

// What the library says about one access unit.
struct Outcome {
    int32_t rc;
    HevcParserFrameInfo info;
    int32_t maxPocLsb;
};

std::vector<Outcome> parseWithPocLsb(const StreamRecord &s) {
    std::vector<Outcome> out;
    ContextDriver driver;
    SilencedStdout quiet;
    for (size_t i = 0; i < s.units.size(); ++i) {
        const int32_t rc = driver.feed(s.accessUnit(i));
        const HevcSps *sps = driver.context->currentSps;
        out.push_back({rc, driver.info, sps != nullptr ? sps->MaxPicOrderCntLsb : 0});
    }
    return out;
}

void checkIntake(const std::vector<StreamRecord> &streams) {
    for (const StreamRecord &s : streams) {
        for (size_t i = 0; i < s.units.size(); ++i) {
            EXPECT_EQ(nalTypesOf(s.accessUnit(i)), s.units[i].nalTypes) << s.name << " au " << i;
        }
    }
}

// Every access unit of a clean stream returns 0 and reports what the record
// holds. A stream that begins with a CRA derives that CRA's PicOrderCntMsb
// from the count 0 instead of taking 0, so until the next IDR or BLA its
// counts may differ from the record by one fixed multiple of
// MaxPicOrderCntLsb; and the RASL pictures of that CRA, whose references lie
// before the stream, may report a missing reference.
void checkEndToEnd(const StreamRecord &s) {
    SCOPED_TRACE(s.name);
    const std::vector<Outcome> got = parseWithPocLsb(s);
    // H.265 treats a CRA behind an end of sequence like one that begins the
    // stream; so does the allowance.
    bool afterEos = true;
    bool leading = false; // RASL pictures of such a CRA follow
    std::optional<int> pocShift = 0;
    for (size_t i = 0; i < s.units.size(); ++i) {
        const AccessUnitRecord &u = s.units[i];
        const Outcome &o = got[i];
        SCOPED_TRACE(testing::Message() << "au " << i);
        const int type = firstSliceType(u);
        for (int t : u.nalTypes) {
            if (t == 36) {
                afterEos = true; // FFmpeg puts it in front of the next picture
            } else if (t == type) {
                break;
            }
        }
        if (type >= 16 && type <= 23) {
            leading = afterEos && type == 21;
            if (leading) {
                pocShift.reset();
            } else if (isIdrOrBla(type)) {
                pocShift = 0;
            }
        }
        if (type >= 0) {
            afterEos = false;
        }
        for (size_t k = 0; type >= 0 && k < u.nalTypes.size(); ++k) {
            if (u.nalTypes[k] == 36 && k > 0) {
                afterEos = true; // behind the picture's slice segments
            }
        }
        const bool rasl = type == 8 || type == 9;
        if (leading && rasl && o.rc == HEVCPARSER_ERR_REF_MISSING) {
            continue;
        }
        ASSERT_EQ(o.rc, HEVCPARSER_OK);
        if (u.width) {
            EXPECT_EQ(o.info.width, *u.width);
            EXPECT_EQ(o.info.height, *u.height);
        }
        if (u.slices == 0) {
            continue;
        }
        EXPECT_EQ(static_cast<int>(o.info.slice_type), u.sliceTypes.back());
        EXPECT_EQ((o.info.flags & HEVCPARSER_FLAG_MULTI_SLICE) != 0, u.slices > 1);
        if (!u.poc) {
            continue;
        }
        const int diff = o.info.PicOrderCntVal - *u.poc;
        if (!pocShift) {
            ASSERT_GT(o.maxPocLsb, 0);
            EXPECT_EQ(diff % o.maxPocLsb, 0) << "count " << o.info.PicOrderCntVal;
            pocShift = diff;
        }
        EXPECT_EQ(diff, *pocShift) << "count " << o.info.PicOrderCntVal << ", record " << *u.poc;
    }
}

// The nonconformant streams fail where FFmpeg finds them broken: the B
// picture with count 1 of the cut mp4ff stream refers to picture 3, which is
// not there ("Could not find ref with POC 3"); x265's multi-pass-opt-rps SPS
// codes a delta_poc_s0_minus1 of 2883583 ("Invalid value of delta_poc"); the
// reference encoder's weighted 4:4:4 stream has delta_luma_weight_l0 135 in
// the picture with count 4 and delta_chroma_weight_l0 132 in that with count 8
// (the pictures between fail for want of picture 4). Returns how many streams
// were checked.
int checkNonconformant(const std::vector<StreamRecord> &streams) {
    struct Expectation {
        const char *name;
        size_t au;
        int32_t rc;
        std::vector<size_t> withThisCode; // every access unit that fails with rc, if given
    };
    const Expectation expectations[] = {
        {"NONCONFORMANT-mp4ff-blackframe", 2, HEVCPARSER_ERR_REF_MISSING, {2}},
        {"NONCONFORMANT-x265-multi-pass-opt-rps", 0, HEVCPARSER_ERR_SPS_NAL, {}},
        {"NONCONFORMANT-hm-rext-444-12-weights-out-of-range", 4, HEVCPARSER_ERR_SLICE_NAL, {4, 8}},
    };
    int checked = 0;
    for (const StreamRecord &s : streams) {
        if (!isNonconformant(s)) {
            continue;
        }
        SCOPED_TRACE(s.name);
        const Expectation *e = nullptr;
        for (const Expectation &x : expectations) {
            if (s.name == x.name) {
                e = &x;
            }
        }
        if (e == nullptr) {
            ADD_FAILURE() << "no expectation for this stream";
            continue;
        }
        const std::vector<Outcome> got = parseWithPocLsb(s);
        size_t firstFailure = got.size();
        for (size_t i = 0; i < got.size(); ++i) {
            if (got[i].rc != HEVCPARSER_OK) {
                firstFailure = i;
                break;
            }
        }
        EXPECT_EQ(firstFailure, e->au);
        if (firstFailure < got.size()) {
            EXPECT_EQ(got[firstFailure].rc, e->rc);
        } else {
            ADD_FAILURE() << "every access unit parses";
        }
        if (!e->withThisCode.empty()) {
            std::vector<size_t> failing;
            for (size_t i = 0; i < got.size(); ++i) {
                if (got[i].rc == e->rc) {
                    failing.push_back(i);
                }
            }
            EXPECT_EQ(failing, e->withThisCode);
        }
        ++checked;
    }
    return checked;
}

TEST(RealStreams, IntakeFindsTheRecordedNalUnits) {
    const auto streams = projectStreams();
    ASSERT_FALSE(streams.empty()) << "no streams in " << ZQHEVC_TEST_DATA_DIR;
    checkIntake(streams);
}

TEST(RealStreams, ProjectStreamsParseAsRecorded) {
    int checked = 0;
    for (const StreamRecord &s : projectStreams()) {
        if (!isNonconformant(s)) {
            checkEndToEnd(s);
            ++checked;
        }
    }
    EXPECT_GT(checked, 0) << "no conformant stream in " << ZQHEVC_TEST_DATA_DIR;
}

TEST(RealStreams, NonconformantStreamsFailWhereFfmpegDoes) {
    EXPECT_GE(checkNonconformant(projectStreams()), 1);
}

// The third-party streams beside the project, each check above in one test.
TEST(RealStreams, ThirdPartyStreamsParseAsRecorded) {
    const auto streams = sharedStreams();
    if (streams.empty()) {
        GTEST_SKIP() << "no third-party streams in " << ZQHEVC_SHARED_STREAMS_DIR;
    }
    checkIntake(streams);
    for (const StreamRecord &s : streams) {
        if (!isNonconformant(s)) {
            checkEndToEnd(s);
        }
    }
    checkNonconformant(streams);
}

} // namespace
} // namespace zqtest
