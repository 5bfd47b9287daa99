// SPDX-License-Identifier: MIT
// Multi-layer streams: units with nuh_layer_id above 0 pass the NAL unit
// header rules and are then left alone, so the base layer checks exactly as
// it does without the other layers.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "parser_fixture.h"
#include "silenced_stdout.h"
#include "stream_record.h"

namespace zqtest {
namespace {

// nuh_layer_id is six bits: the low bit of the first header byte, then the
// five high bits of the second.
Bytes withLayer(Bytes unit, uint32_t layer) {
    unit[0] = static_cast<uint8_t>((unit[0] & 0xFE) | (layer >> 5));
    unit[1] = static_cast<uint8_t>((unit[1] & 0x07) | ((layer & 0x1F) << 3));
    return unit;
}

int typeOf(const Bytes &unit) {
    return (unit[0] >> 1) & 0x3F;
}

bool isParameterSet(const Bytes &unit) {
    return typeOf(unit) >= 32 && typeOf(unit) <= 34;
}

// A VPS that announces two layers, as the base layer's VPS of a multi-layer
// stream does: vps_max_layers_minus1 1. Behind the two header bytes come
// vps_video_parameter_set_id (4 bits), the two base layer flags and the six
// bits of vps_max_layers_minus1, whose low four open the second byte.
Bytes withTwoLayersAnnounced(Bytes vps) {
    if (vps.size() > 3) {
        vps[3] = static_cast<uint8_t>((vps[3] & 0x0F) | 0x10);
    }
    return vps;
}

void appendUnit(Bytes &stream, const Bytes &unit) {
    stream.insert(stream.end(), {0, 0, 0, 1});
    stream.insert(stream.end(), unit.begin(), unit.end());
}

// The stream with a second layer: the base layer's VPS announces two layers,
// and behind the base layer's units of every access unit stand a copy of each
// unit with nuh_layer_id 1 and, behind each parameter set, a layer-1 set of
// the same identifier cut to half its length, which would fail and replace
// the base layer's set if it were parsed.
StreamRecord withSecondLayer(const StreamRecord &s) {
    StreamRecord out;
    out.name = s.name + " with a second layer";
    for (size_t i = 0; i < s.units.size(); ++i) {
        AccessUnitRecord u;
        u.au = static_cast<int>(i);
        u.pos = out.bytes.size();
        const std::vector<Bytes> units = nalUnitsOf(s.accessUnit(i));
        for (const Bytes &unit : units) {
            appendUnit(out.bytes,
                       unit.size() > 2 && typeOf(unit) == 32 ? withTwoLayersAnnounced(unit) : unit);
        }
        for (const Bytes &unit : units) {
            if (unit.size() < 3) {
                continue;
            }
            std::vector<Bytes> copies = {withLayer(unit, 1)};
            if (isParameterSet(unit)) {
                copies.push_back(
                    Bytes(copies[0].begin(), copies[0].begin() + 2 + (unit.size() - 2) / 2));
            }
            for (const Bytes &copy : copies) {
                appendUnit(out.bytes, copy);
            }
        }
        u.size = out.bytes.size() - u.pos;
        out.units.push_back(u);
    }
    return out;
}

TEST(MultiLayer, BaseLayerChecksAsItDoesAlone) {
    const auto streams = projectStreams();
    ASSERT_FALSE(streams.empty()) << "no streams in " << ZQHEVC_TEST_DATA_DIR;
    for (const StreamRecord &s : streams) {
        SCOPED_TRACE(s.name);
        SilencedStdout quiet; // the nonconformant streams fail, alike in both
        const std::vector<PacketOutcome> alone = parseStream(s);
        const std::vector<PacketOutcome> layered = parseStream(withSecondLayer(s));
        ASSERT_EQ(layered.size(), alone.size());
        for (size_t i = 0; i < alone.size(); ++i) {
            EXPECT_TRUE(layered[i] == alone[i])
                << "au " << i << ": rc " << layered[i].rc << " instead of " << alone[i].rc;
        }
    }
}

using MultiLayerUnitTest = ParserTest;

// A unit of any layer above 0 is skipped after the header rules: nothing
// stored, nothing reported, even where its payload would fail.
TEST_F(MultiLayerUnitTest, UnitsAboveLayerZeroAreSkipped) {
    info = {7, 8, 1, 0, 9, 0};
    for (uint32_t layer : {1u, 2u, 63u}) {
        for (uint32_t type : {32u, 33u, 34u, 19u, 1u, 36u}) {
            SCOPED_TRACE(testing::Message() << "layer " << layer << " type " << type);
            const uint32_t tidPlus1 = type == 1 ? 2 : 1;
            const FeedResult r = feed(packet({nalUnit(type, {0x80}, tidPlus1, layer)}));
            EXPECT_EQ(r.rc, HEVCPARSER_OK);
            EXPECT_EQ(r.out, "");
        }
    }
    EXPECT_EQ(ctx->vpsTable[0].valid, 0);
    EXPECT_EQ(ctx->spsTable[0].valid, 0);
    EXPECT_EQ(ctx->ppsTable[0].valid, 0);
    EXPECT_EQ(info.width, 7);
    EXPECT_EQ(info.height, 8);
    EXPECT_EQ(info.slice_type, 1u);
    EXPECT_EQ(info.PicOrderCntVal, 9);
    // The header rules still hold for them, as the second edition states
    // them: an STSA picture above layer 0 may have TemporalId 0 (a TSA
    // picture may not), one of layer 0 may not.
    EXPECT_EQ(feed(packet({nalUnit(33, {0x80}, 2, 1)})).rc, HEVCPARSER_ERR_SLICE_VALUE);
    EXPECT_EQ(feed(packet({nalUnit(19, {0x80}, 2, 1)})).rc, HEVCPARSER_ERR_SLICE_VALUE);
    EXPECT_EQ(feed(packet({nalUnit(3, {0x80}, 1, 1)})).rc, HEVCPARSER_ERR_SLICE_VALUE);
    for (uint32_t stsa : {4u, 5u}) {
        EXPECT_EQ(feed(packet({nalUnit(stsa, {0x80}, 1, 1)})).rc, HEVCPARSER_OK) << stsa;
        EXPECT_EQ(feed(packet({nalUnit(stsa, {0x80}, 1, 0)})).rc, HEVCPARSER_ERR_SLICE_VALUE);
    }
}

// The access units of a multi-layer stream: each begins with the units in
// front of a base-layer slice segment that begins a picture (parameter sets,
// SEI, delimiters of any layer since the previous picture's slice segments).
std::vector<Bytes> accessUnitsOf(const Bytes &stream) {
    std::vector<Bytes> aus;
    Bytes pending; // non-VCL units waiting for the next picture
    for (const Bytes &unit : nalUnitsOf(stream)) {
        if (unit.size() < 3) {
            continue;
        }
        const uint32_t type = (unit[0] >> 1) & 0x3F;
        const uint32_t layer = ((unit[0] & 1u) << 5) | (unit[1] >> 3);
        const bool vcl = type < 32;
        const bool firstSlice = (unit[2] & 0x80) != 0;
        Bytes coded = concat({{0, 0, 0, 1}, unit});
        if (vcl && layer == 0 && firstSlice) {
            aus.push_back(pending);
            pending.clear();
        }
        if (vcl) {
            aus.back().insert(aus.back().end(), coded.begin(), coded.end());
        } else {
            pending.insert(pending.end(), coded.begin(), coded.end());
        }
    }
    if (!aus.empty()) {
        aus.back().insert(aus.back().end(), pending.begin(), pending.end());
    }
    return aus;
}

// The scalable reference encoder's stream of two layers (record in the
// folder's README): its layer-1 pictures include STSA_R with TemporalId 0.
TEST(MultiLayerStreams, ThirdPartyStreamsParseAsRecorded) {
    const std::string path = std::string(ZQHEVC_SHARED_STREAMS_DIR) +
                             "/../streams-multilayer/shm-spatial-2x-2layer-lowdelayP.hevc";
    if (!std::ifstream(path)) {
        GTEST_SKIP() << "no multi-layer streams beside the project: " << path;
    }
    const std::vector<Bytes> aus = accessUnitsOf(readFile(path));
    ASSERT_EQ(aus.size(), 9u);
    ContextDriver driver;
    SilencedStdout quiet;
    for (size_t i = 0; i < aus.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "au " << i);
        ASSERT_EQ(driver.feed(aus[i]), HEVCPARSER_OK);
        EXPECT_EQ(driver.info.PicOrderCntVal, static_cast<int32_t>(i));
        EXPECT_EQ(driver.info.slice_type, i == 0 ? 2u : 1u);
    }
}

} // namespace
} // namespace zqtest
