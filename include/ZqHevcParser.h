/*
 * ZqHevcParserlib: inspection and validation of H.265/HEVC Annex-B streams.
 *
 * The host hands the library one coded picture per packet. The library splits
 * the packet into NAL units, parses and range-checks VPS, SPS, PPS and every
 * slice segment header, models the decoded picture buffer and reports the
 * cropped picture size, slice type, picture order count and the multi-slice
 * flag, or a negative result code.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef ZQ_HEVC_PARSER_H
#define ZQ_HEVC_PARSER_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(ZQHEVC_BUILDING_LIBRARY)
#define ZQHEVC_API __declspec(dllexport)
#else
#define ZQHEVC_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define ZQHEVC_API __attribute__((visibility("default")))
#else
#define ZQHEVC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes (signed 32-bit). Codes -9 to -13, -18 and -19 are internal:
 * the host sees -1 to -4 for a failed VPS, SPS, PPS or slice header instead,
 * and -13 only for a refused NAL unit header. */
#define HEVCPARSER_OK 0
#define HEVCPARSER_ERR_VPS_NAL (-1)
#define HEVCPARSER_ERR_SPS_NAL (-2)
#define HEVCPARSER_ERR_PPS_NAL (-3)
#define HEVCPARSER_ERR_SLICE_NAL (-4)
#define HEVCPARSER_ERR_REF_MISSING (-5)
#define HEVCPARSER_ERR_MULTI_FRAME (-6)
#define HEVCPARSER_ERR_NO_START_CODE (-8)
#define HEVCPARSER_ERR_BITSTREAM (-9)
#define HEVCPARSER_ERR_VPS_VALUE (-10)
#define HEVCPARSER_ERR_SPS_VALUE (-11)
#define HEVCPARSER_ERR_PPS_VALUE (-12)
#define HEVCPARSER_ERR_SLICE_VALUE (-13)
#define HEVCPARSER_ERR_NAL_TOO_BIG (-14)
#define HEVCPARSER_ERR_SCALING_LIST (-18)
#define HEVCPARSER_ERR_ST_RPS (-19)

/* Bit 0 of HevcParserFrameInfo.flags: the picture had several slice segments. */
#define HEVCPARSER_FLAG_MULTI_SLICE 1u

/* The parser instance; opaque to the host. */
typedef struct HevcParserContext HevcParserContext;

/* One packet of Annex-B byte stream. The call reads the bytes from data up to
 * data + length as they stand at entry and advances data unit by unit; after
 * a result of 0, data equals the packet end. */
typedef struct HevcParserPacket {
    uint32_t length;
    const uint8_t *data;
} HevcParserPacket;

/* What the library learnt from a packet. A field that no unit of the packet
 * writes keeps the value it had when the call began. */
typedef struct HevcParserFrameInfo {
    int32_t width;          /* cropped luma width, after every SPS */
    int32_t height;         /* cropped luma height, after every SPS */
    uint32_t slice_type;    /* 0 B, 1 P, 2 I, after every slice segment */
    uint32_t reserved;      /* always 0 */
    int32_t PicOrderCntVal; /* after every slice segment */
    uint32_t flags;         /* HEVCPARSER_FLAG_MULTI_SLICE */
} HevcParserFrameInfo;

/* Creates a parser; null when the heap refuses memory. */
ZQHEVC_API HevcParserContext *HevcParserOpen(void);

/* Parses one packet: 0, or the negative code of the first unit that failed. */
ZQHEVC_API int32_t HevcParserOneFrame(HevcParserContext *context, HevcParserPacket *packet,
                                      HevcParserFrameInfo *frameInfo);

/* Destroys a parser: 0, or -2 for a null handle or a context without NAL buffer. */
ZQHEVC_API int32_t HevcParserClose(HevcParserContext *context);

#ifdef __cplusplus
}
#endif

#endif /* ZQ_HEVC_PARSER_H */
