// SPDX-License-Identifier: MIT
// Slice segment headers over valid parameter sets. The first input byte
// picks one of 256 fixed VPS/SPS/PPS configurations (fuzz_configs.h), which a
// first packet stores; every following chunk (chunks separated by FF FE) is
// one slice segment NAL unit: a selector byte for its header, then its
// payload. A unit goes into a packet of its own behind 00 00 00 01 unless its
// selector asks to join the packet before, so that pictures of several slice
// segments and packets of two pictures are reached too.
#include <array>

#include "fuzz_common.h"
#include "fuzz_configs.h"

namespace {

const zqtest::Bytes &configPacket(uint8_t config) {
    static std::array<zqtest::Bytes, 256> packets;
    zqtest::Bytes &packet = packets[config];
    if (packet.empty()) {
        packet = zqfuzz::paramSetPacket(zqfuzz::sliceParamSets(config));
    }
    return packet;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    zqfuzz::silenceStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    HevcParserContext *ctx = zqfuzz::reusedContext();
    HevcParserFrameInfo info{};
    const zqtest::Bytes &sets = configPacket(data[0]);
    zqfuzz::feedPacket(ctx, sets.data(), sets.size(), &info);

    zqtest::Bytes packet;
    auto flush = [&]() {
        if (!packet.empty()) {
            zqfuzz::feedPacket(ctx, packet.data(), packet.size(), &info);
            packet.clear();
        }
    };
    for (const zqfuzz::Chunk &chunk : zqfuzz::splitChunks(data + 1, size - 1)) {
        if (chunk.size == 0) {
            continue;
        }
        const uint8_t selector = chunk.data[0];
        if ((selector & zqfuzz::kJoinPacket) == 0) {
            flush();
        }
        uint8_t header[2];
        zqfuzz::sliceNalHeader(selector, header);
        packet.insert(packet.end(), {0, 0, 0, 1, header[0], header[1]});
        packet.insert(packet.end(), chunk.data + 1, chunk.data + chunk.size);
    }
    flush();
    return 0;
}
