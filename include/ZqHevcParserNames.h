/* SPDX-License-Identifier: MIT */
/* ZqHevcParserNames.h: the names of the library's result codes and of the
 * checks behind them (HevcParserReason.check) as ZqHevcParser.h spells them,
 * "HEVCPARSER_ERR_SPS_VALUE" for -11. C99 and C++; static inline functions
 * only: the header adds no symbol to the library. It is installed beside
 * ZqHevcParser.h and names the codes of that version; a code it does not know
 * is HEVCPARSER_ERR_UNKNOWN (negative) or HEVCPARSER_UNKNOWN. The stream
 * checker and the GStreamer element name the codes with it. */
#ifndef ZQHEVC_PARSER_NAMES_H
#define ZQHEVC_PARSER_NAMES_H

#include <stdint.h>

#include "ZqHevcParser.h"

static inline const char *zqhevc_result_name(int32_t code) {
    switch (code) {
    case HEVCPARSER_OK:
        return "HEVCPARSER_OK";
    case HEVCPARSER_ERR_VPS_NAL:
        return "HEVCPARSER_ERR_VPS_NAL";
    case HEVCPARSER_ERR_SPS_NAL:
        return "HEVCPARSER_ERR_SPS_NAL";
    case HEVCPARSER_ERR_PPS_NAL:
        return "HEVCPARSER_ERR_PPS_NAL";
    case HEVCPARSER_ERR_SLICE_NAL:
        return "HEVCPARSER_ERR_SLICE_NAL";
    case HEVCPARSER_ERR_REF_MISSING:
        return "HEVCPARSER_ERR_REF_MISSING";
    case HEVCPARSER_ERR_MULTI_FRAME:
        return "HEVCPARSER_ERR_MULTI_FRAME";
    case HEVCPARSER_ERR_NO_START_CODE:
        return "HEVCPARSER_ERR_NO_START_CODE";
    case HEVCPARSER_ERR_BITSTREAM:
        return "HEVCPARSER_ERR_BITSTREAM";
    case HEVCPARSER_ERR_VPS_VALUE:
        return "HEVCPARSER_ERR_VPS_VALUE";
    case HEVCPARSER_ERR_SPS_VALUE:
        return "HEVCPARSER_ERR_SPS_VALUE";
    case HEVCPARSER_ERR_PPS_VALUE:
        return "HEVCPARSER_ERR_PPS_VALUE";
    case HEVCPARSER_ERR_SLICE_VALUE:
        return "HEVCPARSER_ERR_SLICE_VALUE";
    case HEVCPARSER_ERR_NAL_TOO_BIG:
        return "HEVCPARSER_ERR_NAL_TOO_BIG";
    case HEVCPARSER_ERR_SCALING_LIST:
        return "HEVCPARSER_ERR_SCALING_LIST";
    case HEVCPARSER_ERR_ST_RPS:
        return "HEVCPARSER_ERR_ST_RPS";
    case HEVCPARSER_CHECK_ST_RPS_IDX:
        return "HEVCPARSER_CHECK_ST_RPS_IDX";
    case HEVCPARSER_CHECK_SET_MISSING:
        return "HEVCPARSER_CHECK_SET_MISSING";
    case HEVCPARSER_CHECK_NAL_HEADER:
        return "HEVCPARSER_CHECK_NAL_HEADER";
    case HEVCPARSER_CHECK_NOT_FIRST_SLICE:
        return "HEVCPARSER_CHECK_NOT_FIRST_SLICE";
    case HEVCPARSER_CHECK_SLICE_MISMATCH:
        return "HEVCPARSER_CHECK_SLICE_MISMATCH";
    case HEVCPARSER_CHECK_DUPLICATE_POC:
        return "HEVCPARSER_CHECK_DUPLICATE_POC";
    case HEVCPARSER_CHECK_NOT_IRAP:
        return "HEVCPARSER_CHECK_NOT_IRAP";
    case HEVCPARSER_CHECK_SET_CHANGED:
        return "HEVCPARSER_CHECK_SET_CHANGED";
    case HEVCPARSER_CHECK_HRD_VALUE:
        return "HEVCPARSER_CHECK_HRD_VALUE";
    case HEVCPARSER_CHECK_PICTURE_ORDER:
        return "HEVCPARSER_CHECK_PICTURE_ORDER";
    case HEVCPARSER_CHECK_LEVEL_LIMIT:
        return "HEVCPARSER_CHECK_LEVEL_LIMIT";
    case HEVCPARSER_CHECK_PROFILE:
        return "HEVCPARSER_CHECK_PROFILE";
    case HEVCPARSER_CHECK_UNIT_ORDER:
        return "HEVCPARSER_CHECK_UNIT_ORDER";
    case HEVCPARSER_CHECK_SEI:
        return "HEVCPARSER_CHECK_SEI";
    case HEVCPARSER_CHECK_HRD:
        return "HEVCPARSER_CHECK_HRD";
    case HEVCPARSER_CHECK_TOLERATED:
        return "HEVCPARSER_CHECK_TOLERATED";
    default:
        return code < 0 ? "HEVCPARSER_ERR_UNKNOWN" : "HEVCPARSER_UNKNOWN";
    }
}

/* The profile that general_profile_idc names (Annex A), "Main 10" for 2;
 * NULL for a value that names none of the editions the library reads. */
static inline const char *zqhevc_profile_name(int32_t profile_idc) {
    switch (profile_idc) {
    case 1:
        return "Main";
    case 2:
        return "Main 10";
    case 3:
        return "Main Still Picture";
    case 4:
        return "Format Range Extensions";
    case 5:
        return "High Throughput";
    case 6:
        return "Multiview Main";
    case 7:
        return "Scalable Main";
    case 8:
        return "3D Main";
    case 9:
        return "Screen Content Coding Extensions";
    case 10:
        return "Scalable Format Range Extensions";
    case 11:
        return "High Throughput Screen Content Coding Extensions";
    default:
        return NULL;
    }
}

#endif
