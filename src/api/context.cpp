// SPDX-License-Identifier: MIT
// Creation and destruction of a parser, and its memory blocks.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/parser_context.h"

namespace {

constexpr uintptr_t kAlignment = 16;
// Room for the rounding and for the heap address kept in front of the block.
constexpr int32_t kAlignedOverhead = 27;

// The 16-byte-aligned block inside heap, the heap address kept in front.
void *alignedIn(void *heap) {
    // heap + 27 rounded down to a multiple of 16 lies 12 to 27 bytes behind
    // the heap address, leaving at least 8 bytes for that address.
    const uintptr_t block =
        (reinterpret_cast<uintptr_t>(heap) + kAlignedOverhead) & ~(kAlignment - 1);
    std::memcpy(reinterpret_cast<void *>(block - sizeof(void *)), &heap, sizeof(void *));
    return reinterpret_cast<void *>(block);
}

} // namespace

void *ZQPS_allocAligned(int32_t size) {
    if (size < 0 || size > INT32_MAX - kAlignedOverhead) {
        return nullptr;
    }
    void *heap = std::malloc(static_cast<size_t>(size) + kAlignedOverhead);
    return heap == nullptr ? nullptr : alignedIn(heap);
}

void *ZQPS_allocAlignedZeroed(int32_t size) {
    if (size < 0 || size > INT32_MAX - kAlignedOverhead) {
        return nullptr;
    }
    // Zeroed by the heap: a large block comes as pages of zeros that the
    // process touches only where it writes (a context's parameter set
    // tables, most of its size, stay untouched until sets arrive).
    void *heap = std::calloc(1, static_cast<size_t>(size) + kAlignedOverhead);
    return heap == nullptr ? nullptr : alignedIn(heap);
}

void ZQPS_freeAligned(void *block) {
    if (block == nullptr) {
        return;
    }
    void *heap = nullptr;
    std::memcpy(&heap, static_cast<uint8_t *>(block) - sizeof(void *), sizeof(void *));
    std::free(heap);
}

void *ZQPS_allocZeroed(int32_t size) {
    void *block = size < 0 ? nullptr : std::calloc(1, static_cast<size_t>(size));
    if (block == nullptr) {
        std::printf("[HevcParse]:failed to allocate memory! \n");
    }
    return block;
}

bool ZQPS_growNalRoom(HevcParserContext *context, uint64_t bytes, uint32_t kept) {
    if (bytes <= context->nalRoom) {
        return true;
    }
    constexpr uint64_t kLongest = static_cast<uint64_t>(INT32_MAX) - kAlignedOverhead;
    uint64_t room = bytes + ZQPS_NAL_BUFFER_SLACK;
    if (room < 2u * static_cast<uint64_t>(context->nalRoom)) {
        room = 2u * static_cast<uint64_t>(context->nalRoom);
    }
    if (room > kLongest) {
        room = kLongest;
    }
    auto *buffer = bytes > kLongest
                       ? nullptr
                       : static_cast<uint8_t *>(ZQPS_allocAligned(static_cast<int32_t>(room)));
    if (buffer == nullptr) {
        return false;
    }
    if (kept != 0) {
        std::memcpy(buffer, context->nalBuffer, kept);
    }
    ZQPS_freeAligned(context->nalBuffer);
    context->nalBuffer = buffer;
    context->nalRoom = static_cast<uint32_t>(room);
    context->bitReaderRest.roomEnd = buffer + room;
    return true;
}

namespace {

// The bit reader's call for more room behind the part of a slice segment it
// has taken in, [start, end) in the NAL buffer: the buffer grows, or the unit
// fails for want of memory.
uint8_t *makeNalRoom(HevcBitReaderRest *rest, const uint8_t *start, const uint8_t *end,
                     uint64_t bytes) {
    auto *context = static_cast<HevcParserContext *>(rest->owner);
    const auto startAt = static_cast<uint32_t>(start - context->nalBuffer);
    const auto kept = static_cast<uint32_t>(end - context->nalBuffer);
    if (!ZQPS_growNalRoom(context, kept + bytes, kept)) {
        ZQPS_fail(&context->diagnostics,
                  ZQPS_reasonValue(HEVCPARSER_ERR_NAL_TOO_BIG, ZQPS_element("NAL unit length"),
                                   static_cast<int64_t>(kept + bytes),
                                   "no memory for a NAL buffer this long", nullptr));
        context->nalRoomRefused = 1;
        return nullptr;
    }
    return context->nalBuffer + startAt;
}

} // namespace

extern "C" HevcParserContext *HevcParserOpen(void) {
    auto *context =
        static_cast<HevcParserContext *>(ZQPS_allocAlignedZeroed(sizeof(HevcParserContext)));
    if (context == nullptr) {
        std::printf("[HevcParse]:Memory malloc error!\n");
        return nullptr;
    }
    context->bitReaderRest.diagnostics = &context->diagnostics;

    context->nalBuffer =
        static_cast<uint8_t *>(ZQPS_allocAligned(static_cast<int32_t>(ZQPS_NAL_BUFFER_START)));
    if (context->nalBuffer == nullptr) {
        std::printf("[HevcParse]:Memory malloc error!\n");
        ZQPS_freeAligned(context);
        return nullptr;
    }
    context->nalCapacity = ZQPS_INITIAL_NAL_CAPACITY;
    context->nalRoom = ZQPS_NAL_BUFFER_START;
    context->bitReaderRest.roomEnd = context->nalBuffer + ZQPS_NAL_BUFFER_START;
    context->bitReaderRest.makeRoom = makeNalRoom;
    context->bitReaderRest.owner = context;

    context->picSlots =
        static_cast<HevcPicSlot *>(ZQPS_allocZeroed(ZQPS_PIC_SLOT_COUNT * sizeof(HevcPicSlot)));
    if (context->picSlots == nullptr) {
        ZQPS_freeAligned(context->nalBuffer);
        ZQPS_freeAligned(context);
        return nullptr;
    }
    for (int i = 0; i < ZQPS_PIC_SLOT_COUNT; ++i) {
        context->picSlots[i].PicOrderCntVal = -1;
        context->picSlots[i].inUse = 0;
    }
    return context;
}

extern "C" int32_t HevcParserClose(HevcParserContext *context) {
    if (context == nullptr) {
        return HEVCPARSER_ERR_SPS_NAL;
    }
    // Close's messages reach the host's sink like those of a call.
    HevcDiagnostics *diagnostics = &context->diagnostics;
    ZQPS_beginCallDiagnostics(diagnostics, nullptr);
    ZQPS_noUnitDiagnostics(diagnostics);
    if (context->nalBuffer == nullptr) {
        ZQPS_COLD_CALL(ZQPS_message(diagnostics,
                                    ZQPS_reason(HEVCPARSER_ERR_SPS_NAL, ZQPS_element(nullptr),
                                                "the context has no NAL buffer", nullptr),
                                    "[HevcParse]: stream buffer has been null "));
        ZQPS_deliverReasons(context, HEVCPARSER_ERR_SPS_NAL);
        return HEVCPARSER_ERR_SPS_NAL;
    }
    if (context->picSlots != nullptr) {
        std::free(context->picSlots);
    } else {
        ZQPS_COLD_CALL(
            ZQPS_message(diagnostics,
                         ZQPS_reason(ZQPS_OK, ZQPS_element(nullptr),
                                     "the context has no picture table", nullptr),
                         "[HevcParse]:The buffer is already vacant(NULL), Check whether it has "
                         "been released or error ? "));
        ZQPS_deliverReasons(context, HEVCPARSER_OK);
    }
    ZQPS_freeAligned(context->nalBuffer);
    ZQPS_freeAligned(context);
    return HEVCPARSER_OK;
}
