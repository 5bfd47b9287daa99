// The parser context: every piece of state of one parser instance.
#ifndef ZQPS_PARSER_CONTEXT_H
#define ZQPS_PARSER_CONTEXT_H

#include <cstdint>

#include "ZqHevcParser.h"
#include "bitstream/bit_reader.h"
#include "paramsets/pps.h"
#include "paramsets/sps.h"
#include "paramsets/vps.h"
#include "picture/frame_boundary.h"
#include "picture/pic_slots.h"
#include "slice/slice_header.h"

constexpr int ZQPS_VPS_COUNT = 16;
constexpr int ZQPS_SPS_COUNT = 16;
constexpr int ZQPS_PPS_COUNT = 64;

// The NAL buffer is this long at creation; the block has 1024 bytes more.
constexpr uint32_t ZQPS_INITIAL_NAL_CAPACITY = 6220800u;
constexpr uint32_t ZQPS_NAL_BUFFER_SLACK = 1024u;

struct HevcParserContext {
    HevcPicSlot *picSlots; // the picture table, a block of its own
    int32_t slotCount;
    // NAL unit header of the unit being handled.
    uint8_t forbidden_zero_bit;
    uint8_t nal_unit_type;
    uint8_t nuh_layer_id;
    uint8_t TemporalId; // nuh_temporal_id_plus1 - 1, 255 when the element is 0
    uint8_t nuh_temporal_id_plus1;
    HevcSliceHeader sliceHeader;
    HevcVps *currentVps;
    HevcSps *currentSps;
    HevcPps *currentPps;
    HevcVps vpsTable[ZQPS_VPS_COUNT];
    HevcSps spsTable[ZQPS_SPS_COUNT];
    HevcPps ppsTable[ZQPS_PPS_COUNT];
    uint8_t *nalBuffer;
    HevcBitReader bitReader;
    int32_t nalLength; // the unit as copied, then its RBSP payload
    uint32_t nalCapacity;
    uint8_t firstSliceSeen;
    HevcFirstSliceInfo firstSlice;
    HevcParserFrameInfo *frameInfo;
    // Set by the packet splitter: the number of leading bytes of the unit in
    // which its copy saw no two zero bytes in a row. Emulation prevention
    // removal would change nothing there and starts behind them. Cleared by
    // the NAL unit decoder for every unit.
    uint32_t nalCleanPrefix;
};

// 16-byte-aligned block of at least size bytes, contents not cleared; null
// when the heap has none.
void *ZQPS_allocAligned(int32_t size);
void ZQPS_freeAligned(void *block);

// Zero-filled block from the heap, released with free(); null (with a
// message) when the heap has none.
void *ZQPS_allocZeroed(int32_t size);

// Decodes the NAL unit in the context's buffer and dispatches it by type.
int32_t ZQPS_decodeNalUnit(HevcParserContext *context, HevcParserFrameInfo *frameInfo);

#endif
