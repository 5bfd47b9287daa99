// SPDX-License-Identifier: MIT
// The order of the NAL units of an access unit (H.265 7.4.2.4.4) on real
// streams: a damaged copy has its unit moved where the order forbids it, and
// the finding (HEVCPARSER_CHECK_UNIT_ORDER) names that unit at its access
// unit, every packet still giving 0. The clean streams, from tests/data,
// beside the project and of several layers, give no finding of the order or
// of their SEI messages.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ZqHevcParser.h"
#include "context_driver.h"
#include "silenced_stdout.h"
#include "stream_damage.h"
#include "stream_record.h"

namespace zqtest {
namespace {

constexpr int kSps = 33, kVps = 32, kAud = 35, kEos = 36, kPrefixSei = 39, kSuffixSei = 40;

// A finding of the order or of an SEI message, where it was found.
struct Found {
    size_t au;
    HevcParserReason reason;
};

// Feeds the access units through one context: whether every packet gave 0
// (the first that did not is reported, with its result, among the findings),
// and the findings of the two kinds, in order.
std::vector<Found> findingsOfStream(const std::vector<Bytes> &packets, bool *allZero) {
    ContextDriver driver;
    SilencedStdout quiet;
    std::vector<Found> found;
    *allZero = true;
    for (size_t i = 0; i < packets.size(); ++i) {
        const int32_t rc = driver.feed(packets[i]);
        if (rc != HEVCPARSER_OK && *allZero) {
            *allZero = false;
            found.push_back(Found{i, HevcParserReason{}}); // the first packet that failed
            found.back().reason.result = rc;
        }
        const int32_t count = HevcParserGetReason(driver.context, 0, nullptr);
        for (int32_t k = 0; k < count; ++k) {
            HevcParserReason r{};
            HevcParserGetReason(driver.context, static_cast<uint32_t>(k), &r);
            if (r.kind == HEVCPARSER_REASON_FINDING &&
                (r.check == HEVCPARSER_CHECK_UNIT_ORDER || r.check == HEVCPARSER_CHECK_SEI)) {
                found.push_back(Found{i, r});
            }
        }
    }
    return found;
}

std::string failureOf(const std::vector<Found> &found) {
    for (const Found &f : found) {
        if (f.reason.result != HEVCPARSER_OK) {
            return "au " + std::to_string(f.au) + " gave " + std::to_string(f.reason.result);
        }
    }
    return "";
}

std::vector<Bytes> packetsOf(const std::vector<std::vector<Bytes>> &aus) {
    std::vector<Bytes> packets;
    for (const std::vector<Bytes> &au : aus) {
        packets.push_back(packet(au));
    }
    return packets;
}

struct OrderDamage {
    std::vector<std::vector<Bytes>> aus; // empty when the stream is missing
    size_t au;
    int32_t nalIndex;
    int32_t nalType;
    const char *rule; // null: the damage breaks no rule
};

struct OrderCase {
    const char *id;
    OrderDamage (*make)();
};

void PrintTo(const OrderCase &c, std::ostream *os) {
    *os << c.id;
}

std::vector<std::vector<Bytes>> audStream() {
    // Access unit 0: AUD VPS SPS PPS prefix-SEI IDR suffix-SEI; then AUD
    // slice suffix-SEI.
    return unitsOfStream(stream("x265-aud-repeat-headers-hash"));
}

const OrderCase kCases[] = {
    {"PrefixSeiBehindTheSlices",
     [] {
         auto aus = audStream();
         if (aus.empty()) {
             return OrderDamage{};
         }
         std::vector<Bytes> &au = aus[0];
         const Bytes sei = au[4];
         au.erase(au.begin() + 4);
         au.push_back(sei); // AUD VPS SPS PPS IDR suffix-SEI prefix-SEI
         return OrderDamage{aus, 0, 6, kPrefixSei,
                            "a prefix SEI NAL unit behind the last VCL NAL unit"};
     }},
    {"SpsAfterTheLastVcl",
     [] {
         auto aus = audStream();
         if (aus.size() < 2) {
             return OrderDamage{};
         }
         aus[1].push_back(unitOfType(aus[0], kSps)); // AUD slice suffix-SEI SPS
         return OrderDamage{aus, 1, 3, kSps, "a parameter set behind the last VCL NAL unit"};
     }},
    {"AudSecond",
     [] {
         auto aus = audStream();
         if (aus.empty()) {
             return OrderDamage{};
         }
         std::swap(aus[0][0], aus[0][1]); // VPS AUD ...
         return OrderDamage{
             aus, 0, 1, kAud,
             "an access unit delimiter that is not the first NAL unit of the access unit"};
     }},
    {"SuffixSeiBeforeTheSlices",
     [] {
         auto aus = audStream();
         if (aus.size() < 2) {
             return OrderDamage{};
         }
         std::swap(aus[1][1], aus[1][2]); // AUD suffix-SEI slice
         return OrderDamage{aus, 1, 1, kSuffixSei,
                            "a suffix SEI NAL unit before the first VCL NAL unit"};
     }},
    {"EosFollowedByAVps",
     [] {
         // The last access unit ends the sequence, and a VPS comes behind.
         auto aus = audStream();
         if (aus.size() < 2) {
             return OrderDamage{};
         }
         std::vector<Bytes> &last = aus.back(); // AUD slice suffix-SEI
         last.push_back(nalHeader(kEos));
         last.push_back(unitOfType(aus[0], kVps));
         return OrderDamage{
             aus, aus.size() - 1, 4, kVps,
             "a NAL unit other than an end of bitstream behind the end of sequence NAL unit"};
     }},
    {"EobNotLast",
     [] {
         auto aus = audStream();
         if (aus.size() < 2) {
             return OrderDamage{};
         }
         std::vector<Bytes> &last = aus.back();
         const Bytes sei = unitOfType(last, kSuffixSei);
         last.push_back(nalHeader(37));
         last.push_back(sei);
         return OrderDamage{aus, aus.size() - 1, static_cast<int32_t>(last.size() - 1), kSuffixSei,
                            "a NAL unit behind the end of bitstream NAL unit"};
     }},
    // Between slice segments of one picture a prefix SEI may stand.
    {"PrefixSeiBetweenSlices",
     [] {
         auto aus = unitsOfStream(stream("x265-slices2"));
         if (aus.empty()) {
             return OrderDamage{};
         }
         std::vector<Bytes> &au = aus[0]; // VPS SPS PPS prefix-SEI IDR IDR
         const Bytes sei = au[3];
         au.erase(au.begin() + 3);
         au.insert(au.begin() + 4, sei);
         return OrderDamage{aus, 0, 0, 0, nullptr};
     }},
    // The end of sequence in front of the access unit it follows, as FFmpeg
    // splits the stream, and an AUD behind it.
    {"EosInFrontOfAnAud",
     [] {
         auto aus = audStream();
         if (aus.size() < 11 || typeOf(aus[10][5]) != 20) {
             return OrderDamage{};
         }
         aus[10].insert(aus[10].begin(), nalHeader(kEos)); // in front of an IDR picture's AUD
         return OrderDamage{aus, 0, 0, 0, nullptr};
     }},
};

class UnitOrderDamage : public ::testing::TestWithParam<OrderCase> {};

TEST_P(UnitOrderDamage, IsFoundAtItsAccessUnit) {
    const OrderDamage d = GetParam().make();
    ASSERT_FALSE(d.aus.empty()) << "the stream of this damage is missing or too short";
    bool allZero = false;
    const std::vector<Found> found = findingsOfStream(packetsOf(d.aus), &allZero);
    ASSERT_TRUE(allZero) << "a finding changes no result: " << failureOf(found);
    if (d.rule == nullptr) {
        EXPECT_TRUE(found.empty()) << found.front().reason.rule;
        return;
    }
    ASSERT_EQ(found.size(), 1u);
    const Found &f = found[0];
    EXPECT_EQ(f.au, d.au);
    EXPECT_EQ(f.reason.check, HEVCPARSER_CHECK_UNIT_ORDER);
    EXPECT_EQ(f.reason.result, HEVCPARSER_OK);
    EXPECT_EQ(f.reason.nalIndex, d.nalIndex);
    EXPECT_EQ(f.reason.nalType, d.nalType);
    EXPECT_STREQ(f.reason.element, "nal_unit_type");
    EXPECT_EQ(f.reason.value, d.nalType);
    EXPECT_STREQ(f.reason.rule, d.rule);
    EXPECT_STREQ(f.reason.clause, "7.4.2.4.4");
}

INSTANTIATE_TEST_SUITE_P(Streams, UnitOrderDamage, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OrderCase> &info) {
                             return std::string(info.param.id);
                         });

void expectNoFindings(const std::vector<StreamRecord> &streams) {
    for (const StreamRecord &s : streams) {
        SCOPED_TRACE(s.name);
        std::vector<Bytes> packets;
        for (size_t i = 0; i < s.units.size(); ++i) {
            packets.push_back(s.accessUnit(i));
        }
        bool allZero = false;
        const std::vector<Found> found = findingsOfStream(packets, &allZero);
        if (!allZero) {
            continue; // the stream's own test says why
        }
        for (const Found &f : found) {
            ADD_FAILURE() << "au " << f.au << " unit " << f.reason.nalIndex << ": "
                          << f.reason.element << " " << f.reason.value << " " << f.reason.rule;
        }
    }
}

TEST(UnitOrderStreams, ProjectStreamsGiveNoOrderOrSeiFinding) {
    const std::vector<StreamRecord> streams = projectStreams();
    ASSERT_FALSE(streams.empty());
    expectNoFindings(streams);
}

TEST(UnitOrderStreams, ThirdPartyStreamsGiveNoOrderOrSeiFinding) {
    const std::vector<StreamRecord> streams = sharedStreams();
    if (streams.empty()) {
        GTEST_SKIP() << "no third-party streams in " << ZQHEVC_SHARED_STREAMS_DIR;
    }
    expectNoFindings(streams);
}

// The access units of a stream of several layers by 7.4.2.4.3: a new one
// begins at an AUD, parameter set or prefix SEI of layer 0 behind a VCL unit,
// or at a layer-0 slice segment that begins a picture behind one.
std::vector<Bytes> accessUnitsByRule(const Bytes &stream) {
    std::vector<Bytes> aus;
    Bytes current;
    bool vclSeen = false;
    for (const Bytes &unit : nalUnitsOf(stream)) {
        if (unit.size() < 2) {
            continue;
        }
        const int type = typeOf(unit);
        const int layer = ((unit[0] & 1) << 5) | (unit[1] >> 3);
        const bool vcl = type < 32;
        const bool starts =
            layer == 0 && vclSeen &&
            ((vcl && unit.size() > 2 && (unit[2] & 0x80) != 0) || (type >= kVps && type <= kAud) ||
             type == kPrefixSei || (type >= 41 && type <= 44) || (type >= 48 && type <= 55));
        if (starts) {
            aus.push_back(current);
            current.clear();
            vclSeen = false;
        }
        const Bytes coded = packet({unit});
        current.insert(current.end(), coded.begin(), coded.end());
        vclSeen = vclSeen || vcl;
    }
    if (!current.empty()) {
        aus.push_back(current);
    }
    return aus;
}

TEST(UnitOrderStreams, ThirdPartyMultiLayerStreamGivesNoOrderOrSeiFinding) {
    const std::string path = std::string(ZQHEVC_SHARED_STREAMS_DIR) +
                             "/../streams-multilayer/shm-spatial-2x-2layer-lowdelayP.hevc";
    if (!std::ifstream(path)) {
        GTEST_SKIP() << "no multi-layer streams beside the project: " << path;
    }
    const std::vector<Bytes> aus = accessUnitsByRule(readFile(path));
    ASSERT_EQ(aus.size(), 9u);
    bool allZero = false;
    const std::vector<Found> found = findingsOfStream(aus, &allZero);
    ASSERT_TRUE(allZero) << failureOf(found);
    EXPECT_TRUE(found.empty()) << found.front().reason.rule;
}

} // namespace
} // namespace zqtest
