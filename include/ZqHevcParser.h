/* SPDX-License-Identifier: MIT */
/*
 * ZqHevcParserlib: inspection and validation of H.265/HEVC Annex-B streams.
 *
 * The host hands the library one coded picture per packet. The library splits
 * the packet into NAL units, parses and range-checks VPS, SPS, PPS and every
 * slice segment header, models the decoded picture buffer and reports the
 * cropped picture size, slice type, picture order count and the multi-slice
 * flag, or a negative result code.
 *
 * Messages: the library writes a line (GBK bytes) to standard output for
 * every failure it finds, unless the host sets a message sink on the context
 * (HevcParserSetMessageSink, from version 1.2); every failure and message
 * also has a structured reason (HevcParserGetReason). It reads no files,
 * options or environment.
 * Threads: a context must not be used by two threads at once; separate
 * contexts are independent and may run in parallel.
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

/* The library version this header describes. */
#define ZQHEVC_VERSION_MAJOR 1
#define ZQHEVC_VERSION_MINOR 3
#define ZQHEVC_VERSION_PATCH 0

/* Result codes (signed 32-bit), and what a host does with them. A failed
 * packet stops at its first failing unit; what the units before it stored
 * (parameter sets, the picture table) stays stored, and the next packet is
 * parsed normally.
 *   0  HEVCPARSER_OK: the packet is sound; use the frame info.
 *  -1  HEVCPARSER_ERR_VPS_NAL, -2 ..._SPS_NAL, -3 ..._PPS_NAL: a parameter
 *      set is broken. It is stored all the same, and the pictures that use
 *      it are parsed with what it holds until a sound one replaces it: they
 *      may fail, or pass when the fault lies behind every value they use (a
 *      set that only ends badly). Ask the source for new parameter sets or a
 *      new IRAP picture. -2 also for a null context or frame info record,
 *      and from HevcParserClose for a null context.
 *  -4  HEVCPARSER_ERR_SLICE_NAL: a slice segment header is broken, the
 *      packet does not begin a picture, its slice segments disagree, a count
 *      comes twice in one sequence, a picture after an end of sequence is no
 *      IRAP picture, or the active SPS or the picture's PPS changed where
 *      they may not: drop the picture; resynchronise at the next IRAP picture.
 *  -5  HEVCPARSER_ERR_REF_MISSING: a reference picture is not there (a lost
 *      picture, or the leading pictures of a random access point): the
 *      picture cannot be decoded as sent.
 *  -6  HEVCPARSER_ERR_MULTI_FRAME: the packet holds a second picture: fix
 *      the packetisation (one coded picture per packet).
 *  -8  HEVCPARSER_ERR_NO_START_CODE: no Annex-B start code in the packet, or
 *      a null packet or data with a length: not an Annex-B packet.
 * -13  HEVCPARSER_ERR_SLICE_VALUE: a NAL unit header breaks its rules, or is
 *      cut to one byte: the packet is damaged.
 * -14  HEVCPARSER_ERR_NAL_TOO_BIG: the packet is too large for the memory
 *      the library can get: the context stays usable for smaller packets.
 * Codes -9 to -12, -18 and -19 (and -13 for anything but a NAL unit header)
 * are internal: the host sees -1 to -4 for them. */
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
/* Bit 1 (from version 1.2): the packet parsed, but broke a conformance rule
 * of H.265 beyond syntax (a tier or level limit, its profile; from 1.3 the
 * order of its NAL units, an SEI message, the CPB of the hypothetical
 * reference decoder); its reasons of kind HEVCPARSER_REASON_FINDING say
 * which. The result code is not changed. A warning (kind
 * HEVCPARSER_REASON_WARNING) alone does not set it. */
#define HEVCPARSER_FLAG_CONFORMANCE 2u

/* HevcParserFrameInfo.slice_type, numbered as H.265 numbers slice types. */
#define HEVCPARSER_SLICE_B 0u
#define HEVCPARSER_SLICE_P 1u
#define HEVCPARSER_SLICE_I 2u

/* The parser instance; opaque to the host. */
typedef struct HevcParserContext HevcParserContext;

/* One packet of Annex-B byte stream. The call reads the bytes from data up to
 * data + length as they stand at entry and advances data unit by unit.
 *
 * The cursor after the call (a guarantee hosts may build on; length is never
 * changed):
 *   - result 0: data equals the packet end (entry data + length);
 *   - a failure at a NAL unit: data stands right behind the unit that failed,
 *     at the first zero byte of the start code that follows it, or at the
 *     packet end. The failing unit is thus the last NAL unit of the packet
 *     whose start code prefix (00 00 01) begins before data;
 *   - a failure before the first unit is read (-8 without a start code, -14,
 *     -2 for a null context or record): data is left as it was at entry. */
typedef struct HevcParserPacket {
    uint32_t length;
    const uint8_t *data;
} HevcParserPacket;

/* What the library learnt from a packet. flags is cleared by every call (with
 * a context and a record); reserved is written 0 with slice_type. Any field
 * that no unit of the packet writes keeps the value it had when the call
 * began. */
typedef struct HevcParserFrameInfo {
    int32_t width;          /* cropped luma width, after every SPS */
    int32_t height;         /* cropped luma height, after every SPS */
    uint32_t slice_type;    /* 0 B, 1 P, 2 I, after every slice segment */
    uint32_t reserved;      /* 0, written with slice_type */
    int32_t PicOrderCntVal; /* after every slice segment */
    uint32_t flags;         /* HEVCPARSER_FLAG_MULTI_SLICE, HEVCPARSER_FLAG_CONFORMANCE */
} HevcParserFrameInfo;

/* Creates a parser; null when the heap refuses memory. */
ZQHEVC_API HevcParserContext *HevcParserOpen(void);

/* Parses one packet (one coded picture with the units that travel with it):
 * 0, or the negative code of the first unit that failed. */
ZQHEVC_API int32_t HevcParserOneFrame(HevcParserContext *context, HevcParserPacket *packet,
                                      HevcParserFrameInfo *frameInfo);

/* Destroys a parser: 0, or -2 for a null handle or a context without NAL buffer. */
ZQHEVC_API int32_t HevcParserClose(HevcParserContext *context);

/* ---- From version 1.2: reasons and the message sink ----------------------
 *
 * Every failure of a call and every message the library writes has a
 * reason: what was checked (the syntax element as H.265 names it, with its
 * indices, and/or the rule), the value read, the range allowed, the H.265
 * clause, and where (the NAL unit's index, type and offset in the packet).
 * The reasons of the last HevcParserOneFrame call stay with the context
 * until the next call: one per message, in order; when the call failed, the
 * last one is its failure (the reason of the "Parse error!" line). */

#define HEVCPARSER_MAX_REASONS 16   /* reasons kept per call */
#define HEVCPARSER_MAX_MISSING 16   /* missing pictures listed per reason */
#define HEVCPARSER_REASON_NAME 64   /* element buffer */
#define HEVCPARSER_REASON_RULE 128  /* rule buffer */
#define HEVCPARSER_REASON_CLAUSE 32 /* clause buffer */
#define HEVCPARSER_REASON_TEXT 256  /* text and message buffers */

/* HevcParserReason.check beyond the internal codes above: the stream rules
 * and lookups behind -4 (and -13 for a NAL unit header). */
#define HEVCPARSER_CHECK_ST_RPS_IDX (-20)      /* short_term_ref_pic_set_idx names no SPS set */
#define HEVCPARSER_CHECK_SET_MISSING (-21)     /* a parameter set named was never received */
#define HEVCPARSER_CHECK_NAL_HEADER (-22)      /* a NAL unit header breaks its rules */
#define HEVCPARSER_CHECK_NOT_FIRST_SLICE (-23) /* the packet begins inside a picture */
#define HEVCPARSER_CHECK_SLICE_MISMATCH (-24)  /* a slice segment disagrees with its picture */
#define HEVCPARSER_CHECK_DUPLICATE_POC (-25)   /* a picture order count repeated in a sequence */
#define HEVCPARSER_CHECK_NOT_IRAP (-26)        /* no IRAP picture after an end of sequence */
#define HEVCPARSER_CHECK_SET_CHANGED (-27)     /* an active SPS or PPS changed */
#define HEVCPARSER_CHECK_HRD_VALUE (-28)       /* an HRD element out of range */
#define HEVCPARSER_CHECK_PICTURE_ORDER (-29)   /* a leading or trailing picture out of order */
#define HEVCPARSER_CHECK_LEVEL_LIMIT (-30)     /* a finding: a tier or level limit (A.4) */
#define HEVCPARSER_CHECK_PROFILE (-31)         /* a finding: more than the profile allows (A.3) */
#define HEVCPARSER_CHECK_UNIT_ORDER (-32)      /* a finding: NAL units out of order (7.4.2.4.4) */
#define HEVCPARSER_CHECK_SEI (-33)             /* a finding: an SEI message breaks its rules */
#define HEVCPARSER_CHECK_HRD (-34)             /* a finding: the CPB under- or overflows (C.3) */
#define HEVCPARSER_CHECK_TOLERATED (-35)       /* a warning: accepted, though H.265 forbids it */

/* HevcParserReason.kind */
#define HEVCPARSER_REASON_FAILURE 1u /* the call failed with this reason */
#define HEVCPARSER_REASON_NOTE 2u    /* a message of a unit that did not fail */
#define HEVCPARSER_REASON_FINDING                                                                  \
    3u /* a conformance finding: the unit parsed, but                                              \
          breaks a limit of H.265 (Annex A); no                                                    \
          message, the result stays 0 */
#define HEVCPARSER_REASON_WARNING                                                                  \
    4u /* a warning (from version 1.3): what the                                                   \
          library accepts on purpose though H.265                                                  \
          does not allow it; no message, result 0 */

/* HevcParserReason.fields: which of value, minimum/maximum hold a number */
#define HEVCPARSER_REASON_HAS_VALUE 1u
#define HEVCPARSER_REASON_HAS_RANGE 2u

typedef struct HevcParserReason {
    uint32_t kind;          /* HEVCPARSER_REASON_FAILURE, _NOTE or _FINDING */
    int32_t result;         /* the call's result code for a failure, else 0 */
    int32_t check;          /* the library's own code of the check: one of the
                               internal codes above (-9 to -19), a
                               HEVCPARSER_CHECK_ code (-20 to -29) or the
                               result itself (-5, -6, -8, -14): the finer cause
                               behind result; HEVCPARSER_CHECK_LEVEL_LIMIT for
                               a finding; 0 for a note */
    int32_t nalIndex;       /* the NAL unit's index in the packet, 0 first;
                               -1 before the first unit (-8, -14) */
    int32_t nalType;        /* its nal_unit_type, -1 when not read */
    int32_t nalOffset;      /* byte offset of its NAL unit header in the
                               packet, -1 when none */
    int32_t parameterSetId; /* the VPS, SPS or PPS id of a parameter set unit,
                               the PPS id a slice segment names; -1 unknown */
    uint32_t fields;        /* HEVCPARSER_REASON_HAS_VALUE / _HAS_RANGE */
    int64_t value;          /* the value read (or derived) */
    int64_t minimum;        /* the range allowed, both ends included */
    int64_t maximum;
    /* for HEVCPARSER_ERR_REF_MISSING: every reference picture that is not
       there, by PicOrderCntVal (the first HEVCPARSER_MAX_MISSING), and
       whether it is a long-term one; for HEVCPARSER_ERR_MULTI_FRAME the NAL
       unit named above is the one where the next picture began */
    int32_t missingCount;
    int32_t missingPoc[HEVCPARSER_MAX_MISSING];
    uint8_t missingLongTerm[HEVCPARSER_MAX_MISSING];
    char element[HEVCPARSER_REASON_NAME];  /* "init_qp_minus26",
                                              "delta_poc_s0_minus1[2]"; "" */
    char rule[HEVCPARSER_REASON_RULE];     /* "slice segment address order"; "" */
    char clause[HEVCPARSER_REASON_CLAUSE]; /* "7.4.3.3.1"; "" */
    char text[HEVCPARSER_REASON_TEXT];     /* all of it in plain English (ASCII) */
    char message[HEVCPARSER_REASON_TEXT];  /* the library's own message, GBK
                                              bytes as written to standard
                                              output; "" when it wrote none */
} HevcParserReason;

/* The reasons of the last HevcParserOneFrame call: returns how many it left
 * (0 to HEVCPARSER_MAX_REASONS; 0 for a sound packet), and copies the
 * index-th into *reason when index is below that and reason is not null.
 * -2 for a null context. Strings are NUL-terminated, cut to their buffer. */
ZQHEVC_API int32_t HevcParserGetReason(const HevcParserContext *context, uint32_t index,
                                       HevcParserReason *reason);

/* Receives each message of the library with its reason (reason->message is
 * the text that would have gone to standard output), on the calling thread,
 * during the call that gives it; the record is valid during the callback. */
typedef void (*HevcParserMessageSink)(void *user, const HevcParserReason *reason);

/* Sets the message sink of a context (null: print to standard output, as
 * without one). With a sink the library writes nothing to standard output
 * for this context. Returns 0, or -2 for a null context. */
ZQHEVC_API int32_t HevcParserSetMessageSink(HevcParserContext *context, HevcParserMessageSink sink,
                                            void *user);

#ifdef __cplusplus
}
#endif

#endif /* ZQ_HEVC_PARSER_H */
