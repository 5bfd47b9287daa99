// SPDX-License-Identifier: MIT
// The walk of sei_rbsp( ) (H.265 7.3.2.4, 7.3.5): its sei_message( )s, each
// payloadType and payloadSize by their runs of 0xFF bytes and the payload
// behind them, then rbsp_trailing_bits( ). What breaks the rules of the SEI
// messages (Annex D) is a conformance finding of kind ZQPS_FINDING_SEI, never
// a failure: no SEI unit changes a result code.
#ifndef ZQPS_SEI_RBSP_H
#define ZQPS_SEI_RBSP_H

#include <cstdint>

#include "bitstream/bit_reader.h"
#include "paramsets/sps.h"
#include "sei/hrd_sei.h"

// payloadType values the walk checks by name (D.2.1).
enum : uint32_t {
    ZQPS_SEI_BUFFERING_PERIOD = 0,
    ZQPS_SEI_PIC_TIMING = 1,
    ZQPS_SEI_USER_DATA_REGISTERED = 4,
    ZQPS_SEI_USER_DATA_UNREGISTERED = 5,
    ZQPS_SEI_DECODED_PICTURE_HASH = 132,
    ZQPS_SEI_MASTERING_DISPLAY_COLOUR_VOLUME = 137,
    ZQPS_SEI_CONTENT_LIGHT_LEVEL_INFO = 144,
    ZQPS_SEI_ALTERNATIVE_TRANSFER_CHARACTERISTICS = 147,
};

// Where a payloadType may stand by the sei_payload( ) syntax of D.2.1: the
// bits of the SEI NAL unit kinds that carry it; 0 for a reserved type
// (decoders ignore those, in either kind of unit).
constexpr uint8_t ZQPS_SEI_IN_PREFIX = 1u;
constexpr uint8_t ZQPS_SEI_IN_SUFFIX = 2u;
uint8_t ZQPS_seiPlacement(uint32_t payloadType);

// Walks the SEI RBSP that reader holds whole (from its first bit, emulation
// prevention removed) of a unit of type nalUnitType (PREFIX_SEI_NUT or
// SUFFIX_SEI_NUT). activeSps, when not null, is the SPS of the picture the
// unit belongs to (the sizes of decoded_picture_hash depend on its
// chroma_format_idc). Findings go to the reader's diagnostics; returns their
// number. The reader is left alone.
//
// With hrd not null, buffering_period( ) is read by the SPS of spsTable (the
// ZQPS_SPS_COUNT stored ones) it names and pic_timing( ) by that SPS or, in
// an access unit without buffering period, activeSps; what they hold is
// kept in *hrd for the CPB model.
int32_t ZQPS_walkSeiRbsp(const HevcBitReader *reader, uint8_t nalUnitType, const HevcSps *activeSps,
                         const HevcSps *spsTable = nullptr, HevcHrdSei *hrd = nullptr);

#endif
