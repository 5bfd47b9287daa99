// SPDX-License-Identifier: MIT
// Parameter sets through the NAL unit decoder of the static core. A context
// first holds valid VPS, SPS and PPS 0, so that a fuzzed SPS finds its VPS and
// a fuzzed PPS its SPS. Every chunk of the input (chunks separated by FF FE)
// is one parameter set NAL unit: a selector byte (modulo 3: VPS, SPS, PPS),
// then its payload, copied into the context's NAL buffer as the packet intake
// would and decoded. Three fixed slice segments follow, so that the slice
// header parser and the picture table meet whatever the sets became.
#include <cstring>

#include "fuzz_common.h"
#include "fuzz_configs.h"
#include "slice_writer.h"

namespace {

struct Fixed {
    zqtest::Bytes sets;
    zqtest::Bytes slices[3];
};

Fixed makeFixed() {
    using namespace zqtest;
    // Named records rather than the writers' {} defaults: clang 14 leaves the
    // constructors of the nested vectors undefined for those.
    const VpsFields vps;
    const SpsFields sps;
    const PpsFields pps;
    Fixed fixed;
    fixed.sets = parameterSetPacket(vps, sps, pps);
    const SliceFields i;
    fixed.slices[0] = packet({sliceNal(kIdrWRadl, i, sps, pps)});
    SliceFields p;
    p.slice_type = kSliceP;
    p.slice_pic_order_cnt_lsb = 1;
    fixed.slices[1] = packet({sliceNal(kTrailR, p, sps, pps)});
    SliceFields b;
    b.slice_type = kSliceB;
    b.slice_pic_order_cnt_lsb = 2;
    b.short_term_ref_pic_set_idx = 1;
    fixed.slices[2] = packet({sliceNal(kTrailN, b, sps, pps)});
    return fixed;
}

// One unit as the packet intake hands it over: per-packet state reset, the
// bytes in the NAL buffer, then the decoder.
void decodeUnit(HevcParserContext *ctx, const uint8_t *unit, size_t size,
                HevcParserFrameInfo *info) {
    if (size > ctx->nalCapacity || !ZQPS_makeNalRoom(&ctx->nal, size, 0)) {
        return;
    }
    info->flags = 0;
    ctx->firstSliceSeen = 0;
    std::memcpy(ctx->nal.data, unit, size);
    ctx->nalLength = static_cast<int32_t>(size);
    const int32_t rc = ZQPS_decodeNalUnit(ctx, info);
    if (!zqfuzz::isNalResult(rc)) {
        zqfuzz::fail("ZQPS_decodeNalUnit returned an undocumented code", rc);
    }
    zqfuzz::checkContext(ctx, *info);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    zqfuzz::silenceStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const Fixed fixed = makeFixed();
    HevcParserContext *ctx = zqfuzz::reusedContext();
    HevcParserFrameInfo info{};
    zqfuzz::feedPacket(ctx, fixed.sets.data(), fixed.sets.size(), &info);

    zqtest::Bytes unit;
    for (const zqfuzz::Chunk &chunk : zqfuzz::splitChunks(data, size)) {
        if (chunk.size == 0) {
            continue;
        }
        unit.assign({static_cast<uint8_t>(zqfuzz::paramSetNalType(chunk.data[0]) << 1), 1});
        unit.insert(unit.end(), chunk.data + 1, chunk.data + chunk.size);
        decodeUnit(ctx, unit.data(), unit.size(), &info);
    }
    for (const zqtest::Bytes &slice : fixed.slices) {
        zqfuzz::feedPacket(ctx, slice.data(), slice.size(), &info);
    }
    return 0;
}
