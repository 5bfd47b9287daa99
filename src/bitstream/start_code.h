// SPDX-License-Identifier: MIT
// Start code search: a start code is two or more 0x00 bytes and a 0x01.
#ifndef ZQPS_START_CODE_H
#define ZQPS_START_CODE_H

#include <cstdint>

// ZQPS_findUnitStart past its first test: a search of [data, packetEnd).
const uint8_t *ZQPS_findUnitStartSearch(const uint8_t *data, const uint8_t *packetEnd);

// The position right behind the 0x01 of the first start code in [data,
// packetEnd), or null when there is none. A packet, and every unit behind
// the first, begins on its start code: a start code of three or four bytes
// right at data is taken inline, and anything else is searched for.
inline const uint8_t *ZQPS_findUnitStart(const uint8_t *data, const uint8_t *packetEnd) {
    if (packetEnd - data >= 4 && data[0] == 0x00 && data[1] == 0x00) {
        if (data[2] == 0x01) {
            return data + 3;
        }
        if (data[2] == 0x00 && data[3] == 0x01) {
            return data + 4;
        }
    }
    return ZQPS_findUnitStartSearch(data, packetEnd);
}

// The unit's end: the first zero byte of the next start code in [from,
// packetEnd), or packetEnd when there is none. All zero bytes in front of that
// start code's 0x01 belong to the start code, back to from at most.
const uint8_t *ZQPS_findUnitEnd(const uint8_t *from, const uint8_t *packetEnd);

// ZQPS_findUnitEnd that also tells, in *cleanPrefix, a length of the unit's
// leading bytes in which no two zero bytes in a row begin (so no emulation
// prevention byte lies there); it may be shorter than the longest such
// prefix, down to 0.
const uint8_t *ZQPS_findUnitEndClean(const uint8_t *from, const uint8_t *packetEnd,
                                     uint32_t *cleanPrefix);

// Copies the unit that begins at from into dst and returns its end, the
// position that ZQPS_findUnitEnd(from, packetEnd) gives: exactly the unit's
// bytes are written, nothing behind them. The unit is scanned and copied in
// pieces small enough to stay in the first-level cache between the two.
// *cleanPrefix, when given, receives a length of the unit's leading bytes in
// which no two zero bytes in a row begin (so no emulation prevention byte
// lies there); it may be shorter than the longest such prefix, down to 0.
const uint8_t *ZQPS_copyUnit(uint8_t *dst, const uint8_t *from, const uint8_t *packetEnd,
                             uint32_t *cleanPrefix = nullptr);

// The same copy without vector instructions, for CPUs without AVX2.
const uint8_t *ZQPS_copyUnitPortable(uint8_t *dst, const uint8_t *from, const uint8_t *packetEnd);

// The first position p in [from, end - 2) with p[0] == 0, p[1] == 0 and
// p[2] == third, or end when there is none. Both the start code (00 00 01)
// and the emulation prevention pattern (00 00 03) are found with it. Uses
// What the units of a packet [packetStart, packetEnd) weigh: NumBytesInNalUnit
// (a unit's bytes between its start code and the next one, without the zero
// bytes of either) summed over the units of the base layer, and over those
// of its VCL and filler data units; the bytes of the units of other layers
// with their start codes (00 00 01 and a zero_byte in front); whether the
// base layer holds a VCL unit.
struct HevcPacketBytes {
    uint64_t baseLayer;
    uint64_t baseLayerVcl; // VCL and filler data units
    uint64_t otherLayers;  // start codes included
    bool picture;
};
HevcPacketBytes ZQPS_packetBytes(const uint8_t *packetStart, const uint8_t *packetEnd);

// Where a NAL unit lies in its packet: from the byte behind its start code to
// the first zero byte of the next start code (or the packet's end).
struct HevcUnitBounds {
    const uint8_t *begin;
    const uint8_t *end;
};

// What ZQPS_packetBytes gives, from the bounds of the packet's count units as
// its split found them, without searching them again.
HevcPacketBytes ZQPS_weighUnits(const HevcUnitBounds *units, uint32_t count,
                                const uint8_t *packetStart);

// AVX2 where the CPU has it, a word-at-a-time scan elsewhere.
const uint8_t *ZQPS_findZeroZeroByte(const uint8_t *from, const uint8_t *end, uint8_t third);

// The same search without vector instructions, for CPUs without AVX2.
const uint8_t *ZQPS_findZeroZeroBytePortable(const uint8_t *from, const uint8_t *end,
                                             uint8_t third);

#endif
