#include "paramsets/sub_layer_ordering.h"

#include "bitstream/bit_reader.h"

namespace {

void parseEntry(HevcBitReader *reader, const HevcSubLayerOrdering &o, uint32_t i) {
    // *_max_dec_pic_buffering_minus1[ i ] ue(v)
    o.maxDecPicBuffering[i] = static_cast<uint8_t>(ZQPS_readUe(reader) + 1u);
    // *_max_num_reorder_pics[ i ] ue(v)
    o.maxNumReorderPics[i] = static_cast<uint8_t>(ZQPS_readUe(reader));
    // *_max_latency_increase_plus1[ i ] ue(v)
    o.maxLatencyIncreasePlus1[i] = ZQPS_readUe(reader);
}

} // namespace

uint8_t ZQPS_parseSubLayerOrdering(HevcBitReader *reader, uint32_t maxSubLayers,
                                   HevcSubLayerOrdering ordering) {
    if (maxSubLayers > static_cast<uint32_t>(ZQPS_MAX_SUB_LAYERS)) {
        maxSubLayers = ZQPS_MAX_SUB_LAYERS;
    }
    // *_sub_layer_ordering_info_present_flag u(1)
    const uint8_t presentFlag = ZQPS_readFlag(reader);
    if (presentFlag != 0) {
        for (uint32_t i = 0; i < maxSubLayers; ++i) {
            parseEntry(reader, ordering, i);
        }
        return presentFlag;
    }
    parseEntry(reader, ordering, 0);
    for (uint32_t i = 1; i < maxSubLayers; ++i) {
        ordering.maxDecPicBuffering[i] = ordering.maxDecPicBuffering[0];
        ordering.maxNumReorderPics[i] = ordering.maxNumReorderPics[0];
        ordering.maxLatencyIncreasePlus1[i] = ordering.maxLatencyIncreasePlus1[0];
    }
    return presentFlag;
}
