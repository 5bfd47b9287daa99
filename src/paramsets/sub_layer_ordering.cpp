#include "paramsets/sub_layer_ordering.h"

#include "bitstream/bit_reader.h"
#include "paramsets/stored_value.h"

namespace {

constexpr auto kMaxDecPicBufferingMinus1 = static_cast<uint32_t>(ZQPS_MAX_DPB_SIZE - 1);

// One sub-layer's triple; false when a value is out of its own range or
// smaller than the one of the sub-layer below (i > 0).
bool parseEntry(HevcBitReader *reader, const HevcSubLayerOrdering &o, uint32_t i) {
    // *_max_dec_pic_buffering_minus1[ i ] ue(v)
    const uint32_t decMinus1 = ZQPS_readUe(reader);
    // *_max_num_reorder_pics[ i ] ue(v)
    const uint32_t reorder = ZQPS_readUe(reader);
    // *_max_latency_increase_plus1[ i ] ue(v)
    o.maxLatencyIncreasePlus1[i] = ZQPS_readUe(reader);
    o.maxDecPicBuffering[i] = ZQPS_saturateU8(uint64_t{decMinus1} + 1u);
    o.maxNumReorderPics[i] = ZQPS_saturateU8(reorder);
    if (decMinus1 > kMaxDecPicBufferingMinus1 || reorder > decMinus1 ||
        o.maxLatencyIncreasePlus1[i] == ZQPS_UE_INVALID) {
        return false;
    }
    return i == 0 || (o.maxDecPicBuffering[i] >= o.maxDecPicBuffering[i - 1] &&
                      o.maxNumReorderPics[i] >= o.maxNumReorderPics[i - 1]);
}

} // namespace

bool ZQPS_parseSubLayerOrdering(HevcBitReader *reader, uint32_t maxSubLayers,
                                HevcSubLayerOrdering ordering, uint8_t *presentFlag) {
    if (maxSubLayers > static_cast<uint32_t>(ZQPS_MAX_SUB_LAYERS)) {
        maxSubLayers = ZQPS_MAX_SUB_LAYERS;
    }
    // *_sub_layer_ordering_info_present_flag u(1)
    *presentFlag = ZQPS_readFlag(reader);
    if (*presentFlag != 0) {
        for (uint32_t i = 0; i < maxSubLayers; ++i) {
            if (!parseEntry(reader, ordering, i)) {
                return false;
            }
        }
        return true;
    }
    const bool inRange = parseEntry(reader, ordering, 0);
    for (uint32_t i = 1; i < maxSubLayers; ++i) {
        ordering.maxDecPicBuffering[i] = ordering.maxDecPicBuffering[0];
        ordering.maxNumReorderPics[i] = ordering.maxNumReorderPics[0];
        ordering.maxLatencyIncreasePlus1[i] = ordering.maxLatencyIncreasePlus1[0];
    }
    return inRange;
}
