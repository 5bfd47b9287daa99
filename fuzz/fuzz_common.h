// SPDX-License-Identifier: MIT
// Shared pieces of the fuzz targets: the input format, the library's result
// codes and the invariants every call must keep.
//
// An input is a sequence of chunks separated by the two bytes FF FE (the
// separator itself belongs to no chunk). What a chunk stands for depends on
// the target: a packet, a parameter set NAL unit, a slice segment.
#ifndef ZQHEVC_FUZZ_COMMON_H
#define ZQHEVC_FUZZ_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ZqHevcParser.h"
#include "api/parser_context.h"

namespace zqfuzz {

struct Chunk {
    const uint8_t *data;
    size_t size;
};

inline std::vector<Chunk> splitChunks(const uint8_t *data, size_t size) {
    std::vector<Chunk> chunks;
    size_t begin = 0;
    for (size_t i = 0; i + 1 < size; ++i) {
        if (data[i] == 0xFF && data[i + 1] == 0xFE) {
            chunks.push_back({data + begin, i - begin});
            begin = i + 2;
            ++i;
        }
    }
    chunks.push_back({data + begin, size - begin});
    return chunks;
}

[[noreturn]] inline void fail(const char *what, long value) {
    std::fprintf(stderr, "zqfuzz: %s (%ld)\n", what, value);
    std::abort();
}

// The codes HevcParserOneFrame may return.
inline bool isPacketResult(int32_t rc) {
    switch (rc) {
    case HEVCPARSER_OK:
    case HEVCPARSER_ERR_VPS_NAL:
    case HEVCPARSER_ERR_SPS_NAL:
    case HEVCPARSER_ERR_PPS_NAL:
    case HEVCPARSER_ERR_SLICE_NAL:
    case HEVCPARSER_ERR_REF_MISSING:
    case HEVCPARSER_ERR_MULTI_FRAME:
    case HEVCPARSER_ERR_NO_START_CODE:
    case HEVCPARSER_ERR_SLICE_VALUE:
    case HEVCPARSER_ERR_NAL_TOO_BIG:
        return true;
    default:
        return false;
    }
}

// The codes ZQPS_decodeNalUnit may return: those of a packet less the intake's.
inline bool isNalResult(int32_t rc) {
    return isPacketResult(rc) && rc != HEVCPARSER_ERR_NO_START_CODE &&
           rc != HEVCPARSER_ERR_NAL_TOO_BIG;
}

template <typename T> bool pointsInto(const T *p, const T *table, int count) {
    return p == nullptr || (p >= table && p < table + count);
}

// What must hold of a context between any two calls.
inline void checkContext(const HevcParserContext *ctx, const HevcParserFrameInfo &info) {
    if (!pointsInto(ctx->currentSps, ctx->spsTable, ZQPS_SPS_COUNT)) {
        fail("the current SPS pointer left its table", 0);
    }
    if (ctx->nal.data == nullptr || ctx->nalCapacity < ZQPS_INITIAL_NAL_CAPACITY) {
        fail("the NAL buffer was lost or shrank", static_cast<long>(ctx->nalCapacity));
    }
    if (ctx->nal.room < ZQPS_NAL_BUFFER_START || ctx->bitReaderRest.buffer != &ctx->nal) {
        fail("the NAL buffer's block shrank or the reader lost it",
             static_cast<long>(ctx->nal.room));
    }
    if (ctx->picSlots == nullptr) {
        fail("the picture table was lost", 0);
    }
    for (int i = 0; i < ZQPS_PIC_SLOT_COUNT; ++i) {
        if (ctx->picSlots[i].inUse != 0 && ctx->picSlots[i].inUse != 1) {
            fail("a picture slot is neither free nor in use", ctx->picSlots[i].inUse);
        }
    }
    if (info.reserved != 0 ||
        (info.flags & ~(HEVCPARSER_FLAG_MULTI_SLICE | HEVCPARSER_FLAG_CONFORMANCE)) != 0) {
        fail("the frame info has reserved bits set", static_cast<long>(info.flags));
    }
}

// One packet through the public entry point, with the checks that hold for
// any input: a documented code, the cursor inside the packet (at its end
// after success, unmoved when no start code was found).
inline int32_t feedPacket(HevcParserContext *ctx, const uint8_t *data, size_t size,
                          HevcParserFrameInfo *info, HevcParserPacket *used = nullptr) {
    HevcParserPacket local{};
    HevcParserPacket &packet = used != nullptr ? *used : local;
    packet = {static_cast<uint32_t>(size), data};
    const int32_t rc = HevcParserOneFrame(ctx, &packet, info);
    if (!isPacketResult(rc)) {
        fail("HevcParserOneFrame returned an undocumented code", rc);
    }
    if (packet.data < data || packet.data > data + size) {
        fail("the packet cursor left the packet", static_cast<long>(packet.data - data));
    }
    if (rc == HEVCPARSER_OK && packet.data != data + size) {
        fail("success before the packet end", static_cast<long>(packet.data - data));
    }
    if (rc == HEVCPARSER_ERR_NO_START_CODE && packet.data != data) {
        fail("the cursor moved without a start code", static_cast<long>(packet.data - data));
    }
    checkContext(ctx, *info);
    return rc;
}

inline HevcParserContext *openOrDie() {
    HevcParserContext *ctx = HevcParserOpen();
    if (ctx == nullptr) {
        fail("HevcParserOpen failed", 0);
    }
    return ctx;
}

// A context in the state of a fresh HevcParserOpen, for targets that would
// otherwise spend most of their time mapping and clearing the blocks of a new
// context (a few milliseconds under AddressSanitizer): one context is opened
// once and cleared before every input, its three blocks kept. The front of
// the NAL buffer gets a fixed filling, so that an input behaves alike run
// alone or after others.
inline HevcParserContext *reusedContext(uint8_t fill = 0xA5, int which = 0) {
    static HevcParserContext *contexts[2] = {openOrDie(), openOrDie()};
    HevcParserContext *ctx = contexts[which & 1];
    const HevcNalBuffer nal = ctx->nal;
    const uint32_t nalCapacity = ctx->nalCapacity;
    HevcPicSlot *picSlots = ctx->picSlots;
    std::memset(nal.data, fill, 65536);
    std::memset(static_cast<void *>(ctx), 0, sizeof(HevcParserContext));
    ctx->nal = nal;
    ctx->nal.refused = 0;
    ctx->nalCapacity = nalCapacity;
    ctx->bitReaderRest.buffer = &ctx->nal;
    ctx->picSlots = picSlots;
    for (int i = 0; i < ZQPS_PIC_SLOT_COUNT; ++i) {
        picSlots[i].PicOrderCntVal = -1;
        picSlots[i].inUse = 0;
    }
    return ctx;
}

inline void closeOrDie(HevcParserContext *ctx) {
    const int32_t rc = HevcParserClose(ctx);
    if (rc != HEVCPARSER_OK) {
        fail("HevcParserClose failed", rc);
    }
}

// The library reports every failure on standard output; a fuzzer run would
// spend its time writing those lines. libFuzzer itself writes to stderr.
inline void silenceStdout() {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        fail("cannot redirect standard output", 0);
    }
}

} // namespace zqfuzz

#endif
