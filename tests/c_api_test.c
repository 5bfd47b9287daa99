/* SPDX-License-Identifier: MIT */
/* Opens, feeds and closes a parser from C99 through the shared library. */
#include <stdio.h>

#include "ZqHevcParser.h"

/* A message sink from C: counts the reasons and keeps the last result. */
struct SinkCount {
    int reasons;
    int32_t lastResult;
};

static void countReason(void *user, const HevcParserReason *reason) {
    struct SinkCount *count = (struct SinkCount *)user;
    ++count->reasons;
    count->lastResult = reason->result;
}

int main(void) {
    struct SinkCount sink = {0, 0};
    HevcParserReason reason;
    /* An access unit delimiter (type 35) with pic_type 0: skipped, result 0. */
    static const uint8_t aud[] = {0x00, 0x00, 0x00, 0x01, 0x46, 0x01, 0x10};
    static const uint8_t noStartCode[] = {0x12, 0x34, 0x56};
    HevcParserFrameInfo info = {0, 0, 0, 0, 0, 0};
    HevcParserPacket packet;
    HevcParserContext *parser = HevcParserOpen();
    if (parser == NULL) {
        fprintf(stderr, "HevcParserOpen failed\n");
        return 1;
    }
    packet.length = (uint32_t)sizeof aud;
    packet.data = aud;
    if (HevcParserOneFrame(parser, &packet, &info) != HEVCPARSER_OK ||
        packet.data != aud + sizeof aud) {
        fprintf(stderr, "AUD packet not accepted\n");
        return 1;
    }
    packet.length = (uint32_t)sizeof noStartCode;
    packet.data = noStartCode;
    if (HevcParserOneFrame(parser, &packet, &info) != HEVCPARSER_ERR_NO_START_CODE) {
        fprintf(stderr, "packet without start code not refused\n");
        return 1;
    }
    /* Its reasons: two messages, the failure last, before any NAL unit. */
    if (HevcParserGetReason(parser, 1, &reason) != 2 || reason.kind != HEVCPARSER_REASON_FAILURE ||
        reason.result != HEVCPARSER_ERR_NO_START_CODE || reason.nalIndex != -1) {
        fprintf(stderr, "no reason for the packet without start code\n");
        return 1;
    }
    /* The same through a sink, which takes the messages off standard output. */
    if (HevcParserSetMessageSink(parser, countReason, &sink) != HEVCPARSER_OK ||
        HevcParserOneFrame(parser, &packet, &info) != HEVCPARSER_ERR_NO_START_CODE ||
        sink.reasons != 2 || sink.lastResult != HEVCPARSER_ERR_NO_START_CODE) {
        fprintf(stderr, "the sink did not receive the reasons\n");
        return 1;
    }
    /* Null arguments are answered, not followed. */
    if (HevcParserOneFrame(NULL, &packet, &info) != HEVCPARSER_ERR_SPS_NAL ||
        HevcParserOneFrame(parser, NULL, &info) != HEVCPARSER_ERR_NO_START_CODE) {
        fprintf(stderr, "null arguments not refused\n");
        return 1;
    }
    /* The header's constants are usable from C. */
    if (ZQHEVC_VERSION_MAJOR != 1 || ZQHEVC_VERSION_MINOR < 2 || HEVCPARSER_SLICE_B != 0u ||
        HEVCPARSER_SLICE_P != 1u || HEVCPARSER_SLICE_I != 2u) {
        fprintf(stderr, "unexpected header constants\n");
        return 1;
    }
    if (HevcParserClose(parser) != HEVCPARSER_OK ||
        HevcParserClose(NULL) != HEVCPARSER_ERR_SPS_NAL) {
        fprintf(stderr, "HevcParserClose failed\n");
        return 1;
    }
    return 0;
}
