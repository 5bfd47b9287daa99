// SPDX-License-Identifier: MIT
// Arbitrary packet sequences through the public entry point: each chunk of
// the input (chunks separated by FF FE) is one packet for HevcParserOneFrame,
// all on one context in the state of a fresh HevcParserOpen.
//
// A second context gets the same packets through a plain splitter written
// from the packet rules (start codes of two or more zero bytes and a 0x01,
// every zero byte in front of a following start code cut off the unit, the
// last unit running to the packet end), each unit copied into its NAL buffer
// and decoded by ZQPS_decodeNalUnit. Both must give the same results and the
// same cursor: this checks the packet intake's fast search and copy, and,
// since the two NAL buffers are filled with different bytes beforehand, that
// nothing the library reports comes from memory that no unit wrote (there is
// no MemorySanitizer here).
#include <cstring>
#include <vector>

#include "fuzz_common.h"

namespace {

struct Outcome {
    int32_t rc;
    HevcParserFrameInfo info;
    size_t cursor; // packet bytes behind the cursor
};

// The first p in [from, end - 2) with 00 00 01 at p, or end.
const uint8_t *findStartCode(const uint8_t *from, const uint8_t *end) {
    for (const uint8_t *p = from; end - p > 2; ++p) {
        if (p[0] == 0 && p[1] == 0 && p[2] == 1) {
            return p;
        }
    }
    return end;
}

// HevcParserOneFrame as the packet rules describe it, byte by byte.
int32_t referenceOneFrame(HevcParserContext *ctx, const uint8_t *data, size_t size,
                          HevcParserFrameInfo *info, size_t *cursor) {
    info->flags = 0;
    ctx->firstSliceSeen = 0;
    const uint8_t *end = data + size;
    *cursor = 0;
    const uint8_t *code = findStartCode(data, end);
    if (code == end) {
        return HEVCPARSER_ERR_NO_START_CODE;
    }
    const uint8_t *begin = code + 3;
    ZQPS_beginCallDiagnostics(&ctx->diagnostics, data);
    for (int32_t unitIndex = 0;; ++unitIndex) {
        // Where the unit begins (its header, behind the start code): the
        // reasons and the order rules that the packet's end settles use it.
        ZQPS_beginUnitDiagnostics(&ctx->diagnostics, unitIndex, begin);
        const uint8_t *unitEnd = findStartCode(begin, end);
        while (unitEnd != end && unitEnd > begin && unitEnd[-1] == 0) {
            --unitEnd; // the whole zero run belongs to the start code
        }
        *cursor = static_cast<size_t>(unitEnd - data);
        const auto length = static_cast<size_t>(unitEnd - begin);
        if (length != 0) {
            if (!ZQPS_makeNalRoom(&ctx->nal, length, 0)) {
                zqfuzz::fail("no memory for the reference's copy", static_cast<long>(length));
            }
            std::memcpy(ctx->nal.data, begin, length);
        }
        ctx->nalLength = static_cast<int32_t>(length);
        const int32_t rc = ZQPS_decodeNalUnit(ctx, info);
        if (rc < 0) {
            ZQPS_abandonAccessUnit(ctx);
            // An end of sequence behind the failing unit (type 36, layer 0,
            // TemporalId 0) still ends the coded video sequence.
            for (const uint8_t *p = findStartCode(unitEnd, end); p != end;
                 p = findStartCode(p + 3, end)) {
                if (end - (p + 3) >= 2 && p[3] == (36 << 1) && p[4] == 1) {
                    ZQPS_endOfSequence(&ctx->sequence);
                }
            }
            return rc;
        }
        if (unitEnd == end) {
            // The findings its end decides (unit order, size, CPB), as the
            // library settles them; with no unit bounds kept, so that what
            // the units weigh comes from a search of the packet of its own.
            if (ZQPS_accessUnitEndDue(ctx, static_cast<uint32_t>(size))) {
                ZQPS_finishAccessUnit(ctx, data, end, UINT32_MAX, info);
            }
            return HEVCPARSER_OK;
        }
        begin = findStartCode(unitEnd, end) + 3;
    }
}

void run(const uint8_t *data, size_t size, bool reference, std::vector<Outcome> *out) {
    HevcParserContext *ctx = zqfuzz::reusedContext(reference ? 0x00 : 0xA5, reference ? 1 : 0);
    HevcParserFrameInfo info{};
    for (const zqfuzz::Chunk &chunk : zqfuzz::splitChunks(data, size)) {
        Outcome o{};
        if (reference) {
            o.rc = referenceOneFrame(ctx, chunk.data, chunk.size, &info, &o.cursor);
        } else {
            HevcParserPacket packet{static_cast<uint32_t>(chunk.size), chunk.data};
            o.rc = zqfuzz::feedPacket(ctx, chunk.data, chunk.size, &info, &packet);
            o.cursor = static_cast<size_t>(packet.data - chunk.data);
        }
        o.info = info;
        out->push_back(o);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    zqfuzz::silenceStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<Outcome> got, want;
    run(data, size, false, &got);
    run(data, size, true, &want);
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i].rc != want[i].rc || got[i].cursor != want[i].cursor ||
            std::memcmp(&got[i].info, &want[i].info, sizeof(HevcParserFrameInfo)) != 0) {
            std::fprintf(stderr,
                         "packet %zu: library rc %d cursor %zu, reference rc %d cursor %zu\n", i,
                         got[i].rc, got[i].cursor, want[i].rc, want[i].cursor);
            zqfuzz::fail("HevcParserOneFrame and the reference splitter differ, packet",
                         static_cast<long>(i));
        }
    }
    return 0;
}
