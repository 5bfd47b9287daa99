// SPDX-License-Identifier: MIT
// Creation and destruction of a parser, and its memory blocks.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/parser_context.h"

void *ZQPS_allocZeroed(int32_t size) {
    void *block = size < 0 ? nullptr : std::calloc(1, static_cast<size_t>(size));
    if (block == nullptr) {
        std::printf("[HevcParse]:failed to allocate memory! \n");
    }
    return block;
}

extern "C" HevcParserContext *HevcParserOpen(void) {
    auto *context =
        static_cast<HevcParserContext *>(ZQPS_allocAlignedZeroed(sizeof(HevcParserContext)));
    if (context == nullptr) {
        std::printf("[HevcParse]:Memory malloc error!\n");
        return nullptr;
    }
    context->bitReaderRest.diagnostics = &context->diagnostics;

    context->nal.data =
        static_cast<uint8_t *>(ZQPS_allocAligned(static_cast<int32_t>(ZQPS_NAL_BUFFER_START)));
    if (context->nal.data == nullptr) {
        std::printf("[HevcParse]:Memory malloc error!\n");
        ZQPS_freeAligned(context);
        return nullptr;
    }
    context->nalCapacity = ZQPS_INITIAL_NAL_CAPACITY;
    context->nal.room = ZQPS_NAL_BUFFER_START;
    context->bitReaderRest.buffer = &context->nal;

    context->picSlots =
        static_cast<HevcPicSlot *>(ZQPS_allocZeroed(ZQPS_PIC_SLOT_COUNT * sizeof(HevcPicSlot)));
    if (context->picSlots == nullptr) {
        ZQPS_freeAligned(context->nal.data);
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
    if (context->nal.data == nullptr) {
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
    ZQPS_freeAligned(context->nal.data);
    ZQPS_freeAligned(context);
    return HEVCPARSER_OK;
}
