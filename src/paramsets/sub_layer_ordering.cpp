// SPDX-License-Identifier: MIT
#include "paramsets/sub_layer_ordering.h"

#include "bitstream/bit_reader.h"
#include "common/result.h"
#include "paramsets/stored_value.h"

namespace {

constexpr auto kMaxDecPicBufferingMinus1 = static_cast<uint32_t>(ZQPS_MAX_DPB_SIZE - 1);
constexpr uint32_t kMaxLatencyIncreasePlus1 = 0xFFFFFFFEu; // 2^32 - 2

// The elements as the VPS or the SPS names them, and the clause of their
// ranges.
struct OrderingNames {
    const char *maxDecPicBufferingMinus1;
    const char *maxNumReorderPics;
    const char *maxLatencyIncreasePlus1;
    const char *clause;
};

constexpr OrderingNames kVpsNames = {"vps_max_dec_pic_buffering_minus1", "vps_max_num_reorder_pics",
                                     "vps_max_latency_increase_plus1", "7.4.3.1"};
constexpr OrderingNames kSpsNames = {"sps_max_dec_pic_buffering_minus1", "sps_max_num_reorder_pics",
                                     "sps_max_latency_increase_plus1", "7.4.3.2.1"};

// One sub-layer's triple; code when a value is out of its own range or
// smaller than the one of the sub-layer below (i > 0). The three are read
// and stored before any is checked.
int32_t parseEntry(HevcBitReader *reader, const HevcSubLayerOrdering &o, uint32_t i, int32_t code,
                   const OrderingNames &names) {
    // *_max_dec_pic_buffering_minus1[ i ] ue(v)
    const uint32_t decMinus1 = ZQPS_readUe(reader);
    // *_max_num_reorder_pics[ i ] ue(v)
    const uint32_t reorder = ZQPS_readUe(reader);
    // *_max_latency_increase_plus1[ i ] ue(v)
    o.maxLatencyIncreasePlus1[i] = ZQPS_readUe(reader);
    o.maxDecPicBuffering[i] = ZQPS_saturateU8(uint64_t{decMinus1} + 1u);
    o.maxNumReorderPics[i] = ZQPS_saturateU8(reorder);
    const auto index = static_cast<int32_t>(i);
    ZQPS_CHECK_RANGE(reader, code, ZQPS_element(names.maxDecPicBufferingMinus1, index), decMinus1,
                     0, kMaxDecPicBufferingMinus1, names.clause);
    ZQPS_CHECK_RANGE(reader, code, ZQPS_element(names.maxNumReorderPics, index), reorder, 0,
                     decMinus1, names.clause);
    // 2^32 - 1 is the code of 32 zero bits, which no value has.
    ZQPS_CHECK_RANGE(reader, code, ZQPS_element(names.maxLatencyIncreasePlus1, index),
                     o.maxLatencyIncreasePlus1[i], 0, kMaxLatencyIncreasePlus1, names.clause);
    if (i > 0) {
        // Never below the values of the sub-layer beneath.
        ZQPS_CHECK_RANGE(reader, code, ZQPS_element(names.maxDecPicBufferingMinus1, index),
                         decMinus1, o.maxDecPicBuffering[i - 1] - 1, kMaxDecPicBufferingMinus1,
                         names.clause);
        ZQPS_CHECK_RANGE(reader, code, ZQPS_element(names.maxNumReorderPics, index), reorder,
                         o.maxNumReorderPics[i - 1], decMinus1, names.clause);
    }
    return ZQPS_OK;
}

} // namespace

int32_t ZQPS_parseSubLayerOrdering(HevcBitReader *reader, uint32_t maxSubLayers,
                                   HevcSubLayerOrdering ordering, uint8_t *presentFlag,
                                   int32_t code) {
    const OrderingNames &names = code == ZQPS_ERR_VPS_VALUE ? kVpsNames : kSpsNames;
    if (maxSubLayers > static_cast<uint32_t>(ZQPS_MAX_SUB_LAYERS)) {
        maxSubLayers = ZQPS_MAX_SUB_LAYERS;
    }
    // *_sub_layer_ordering_info_present_flag u(1)
    *presentFlag = ZQPS_readFlag(reader);
    if (*presentFlag != 0) {
        for (uint32_t i = 0; i < maxSubLayers; ++i) {
            const int32_t rc = parseEntry(reader, ordering, i, code, names);
            if (rc != ZQPS_OK) {
                return rc;
            }
        }
        return ZQPS_OK;
    }
    const int32_t rc = parseEntry(reader, ordering, 0, code, names);
    for (uint32_t i = 1; i < maxSubLayers; ++i) {
        ordering.maxDecPicBuffering[i] = ordering.maxDecPicBuffering[0];
        ordering.maxNumReorderPics[i] = ordering.maxNumReorderPics[0];
        ordering.maxLatencyIncreasePlus1[i] = ordering.maxLatencyIncreasePlus1[0];
    }
    return rc;
}
