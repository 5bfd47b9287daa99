// SPDX-License-Identifier: MIT
// One picture per packet. The packet's first slice segment begins a picture;
// every later one must continue it and agree with the first.
#include "picture/frame_boundary.h"

#include <cstdio>

#include "common/result.h"
#include "paramsets/pps.h"
#include "slice/slice_header.h"

namespace {

void recordFirstSlice(HevcFirstSliceInfo *first, const HevcSliceHeader *header) {
    first->nal_unit_type = header->nal_unit_type;
    first->slice_pic_parameter_set_id = header->slice_pic_parameter_set_id;
    first->no_output_of_prior_pics_flag = header->no_output_of_prior_pics_flag;
    first->pic_output_flag = header->pic_output_flag;
    first->slice_pic_order_cnt_lsb = header->slice_pic_order_cnt_lsb;
    first->short_term_ref_pic_set_sps_flag = header->short_term_ref_pic_set_sps_flag;
    first->CurrRpsIdx = header->CurrRpsIdx;
    first->num_long_term_sps = header->num_long_term_sps;
    first->num_long_term_pics = header->num_long_term_pics;
    first->slice_temporal_mvp_enabled_flag = header->slice_temporal_mvp_enabled_flag;
    first->ppsChangeCount = header->pps->changeCount;
    first->slice_segment_address = header->slice_segment_address;
    first->CtbAddrInTs = header->CtbAddrInTs;
}

// An element of a later slice segment with its value and the first slice
// segment's.
struct SliceDifference {
    const char *element; // null when they agree
    int64_t value;
    int64_t first;
};

// The first element in which a later slice segment differs from the first
// one; element null when none does. A dependent slice segment carries only
// the NAL unit type, the PPS identifier and no_output_of_prior_pics_flag of
// these; the rest it takes from the segment before it.
SliceDifference firstDifference(const HevcFirstSliceInfo &first, const HevcSliceHeader *header) {
    if (header->nal_unit_type != first.nal_unit_type) {
        return {"nal_unit_type", header->nal_unit_type, first.nal_unit_type};
    }
    if (header->slice_pic_parameter_set_id != first.slice_pic_parameter_set_id) {
        return {"slice_pic_parameter_set_id", header->slice_pic_parameter_set_id,
                first.slice_pic_parameter_set_id};
    }
    if (header->no_output_of_prior_pics_flag != first.no_output_of_prior_pics_flag) {
        return {"no_output_of_prior_pics_flag", header->no_output_of_prior_pics_flag,
                first.no_output_of_prior_pics_flag};
    }
    if (header->pic_output_flag != first.pic_output_flag) {
        return {"pic_output_flag", header->pic_output_flag, first.pic_output_flag};
    }
    if (header->slice_pic_order_cnt_lsb != first.slice_pic_order_cnt_lsb) {
        return {"slice_pic_order_cnt_lsb", header->slice_pic_order_cnt_lsb,
                first.slice_pic_order_cnt_lsb};
    }
    if (header->short_term_ref_pic_set_sps_flag != first.short_term_ref_pic_set_sps_flag) {
        return {"short_term_ref_pic_set_sps_flag", header->short_term_ref_pic_set_sps_flag,
                first.short_term_ref_pic_set_sps_flag};
    }
    if (header->short_term_ref_pic_set_sps_flag != 0 && header->CurrRpsIdx != first.CurrRpsIdx) {
        return {"short_term_ref_pic_set_idx", header->CurrRpsIdx, first.CurrRpsIdx};
    }
    if (header->num_long_term_sps != first.num_long_term_sps) {
        return {"num_long_term_sps", header->num_long_term_sps, first.num_long_term_sps};
    }
    if (header->num_long_term_pics != first.num_long_term_pics) {
        return {"num_long_term_pics", header->num_long_term_pics, first.num_long_term_pics};
    }
    if (header->slice_temporal_mvp_enabled_flag != first.slice_temporal_mvp_enabled_flag) {
        return {"slice_temporal_mvp_enabled_flag", header->slice_temporal_mvp_enabled_flag,
                first.slice_temporal_mvp_enabled_flag};
    }
    return {nullptr, 0, 0};
}

} // namespace

int32_t ZQPS_checkFrameBoundary(HevcDiagnostics *diagnostics, uint8_t *firstSliceSeen,
                                HevcFirstSliceInfo *firstSlice, const HevcSliceHeader *header) {
    if (*firstSliceSeen == 0) {
        if (header->first_slice_segment_in_pic_flag == 0) {
            // The packet starts in the middle of a picture.
            return ZQPS_COLD_CALL(
                ZQPS_message(diagnostics,
                             ZQPS_reasonValue(ZQPS_ERR_NOT_FIRST_SLICE,
                                              ZQPS_element("first_slice_segment_in_pic_flag"), 0,
                                              "the packet begins inside a picture", "7.4.7.1"),
                             "[HevcParse]: the first slice for the current frame is not the real "
                             "first slice of the frame \n"));
        }
        recordFirstSlice(firstSlice, header);
        *firstSliceSeen = 1;
        return ZQPS_OK;
    }
    // The packet's first slice segment began a picture; another one that
    // begins a picture is a second picture.
    // The reason names this unit: where the next picture began.
    if (header->first_slice_segment_in_pic_flag != 0) {
        return ZQPS_COLD_CALL(
            ZQPS_message(diagnostics,
                         ZQPS_reasonValue(ZQPS_ERR_MULTI_FRAME, ZQPS_element("PicOrderCntVal"),
                                          header->PicOrderCntVal,
                                          "a second picture begins in the packet", "7.4.2.4.4"),
                         "[HevcParse]:more then one frame streams in current zqpacket \n"));
    }
    const SliceDifference difference = firstDifference(*firstSlice, header);
    if (difference.element != nullptr) {
        return ZQPS_COLD_CALL(ZQPS_message(
            diagnostics,
            ZQPS_reasonRangeRule(ZQPS_ERR_SLICE_MISMATCH, ZQPS_element(difference.element),
                                 difference.value, difference.first, difference.first,
                                 "differs from the first slice segment of its picture", "7.4.7.1"),
            "[HevcParse]:the slice segment differs from the first of its picture in %s\n",
            difference.element));
    }
    // Slice segments follow in tile scan, which is the raster scan without
    // tiles (6.5.1).
    if (header->CtbAddrInTs <= firstSlice->CtbAddrInTs) {
        return ZQPS_COLD_CALL(ZQPS_message(
            diagnostics,
            ZQPS_reasonValue(ZQPS_ERR_SLICE_MISMATCH, ZQPS_element("slice_segment_address"),
                             header->slice_segment_address,
                             "slice segment address order: not behind the slice segment before "
                             "it in tile scan",
                             "6.5.1, 7.4.7.1"),
            "[HevcParse]:slice_segment_address %u does not follow %u of the slice segment "
            "before\n",
            header->slice_segment_address, firstSlice->slice_segment_address));
    }
    firstSlice->slice_segment_address = header->slice_segment_address;
    firstSlice->CtbAddrInTs = header->CtbAddrInTs;
    // The picture's PPS (the same identifier, as checked above) was sent
    // again with other content between its slice segments (7.4.3.3.1).
    if (header->pps->changeCount != firstSlice->ppsChangeCount) {
        return ZQPS_COLD_CALL(ZQPS_message(
            diagnostics,
            ZQPS_reasonValue(ZQPS_ERR_SET_CHANGED, ZQPS_element("slice_pic_parameter_set_id"),
                             header->slice_pic_parameter_set_id,
                             "the PPS changed within the picture", "7.4.3.3.1"),
            "[HevcParse]:the PPS %d changed within the picture\n",
            header->slice_pic_parameter_set_id));
    }
    return ZQPS_OK;
}
