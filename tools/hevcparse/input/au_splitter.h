// SPDX-License-Identifier: MIT
// Splits an H.265 Annex-B byte stream into access units (H.265 clauses
// 7.4.2.4.4 and F.7.4.2.4.4), reading it in chunks: the buffer holds the access
// unit being collected plus at most one chunk, never the whole stream.
//
// Only NAL units of the base layer (nuh_layer_id 0) begin an access unit or
// count as its slice segments; the units of other layers go with the access
// unit they follow. A multi-layer stream thus splits into the access units of
// its base layer alone, each with the other layers' units added.
#ifndef HEVCPARSE_AU_SPLITTER_H
#define HEVCPARSE_AU_SPLITTER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hevcparse {

// One access unit as the splitter found it. The bytes stay valid until the
// next call of splitterNext.
struct AccessUnit {
    uint64_t pos = 0; // stream offset of the first byte
    const uint8_t *data = nullptr;
    size_t size = 0;
    std::vector<int> nalTypes;  // nal_unit_type of every NAL unit, in order
    std::vector<int> nalLayers; // nuh_layer_id of every NAL unit, in order
    int sliceSegments = 0;      // base-layer NAL units of types 0..9 and 16..21
};

// Where the bytes come from: a file descriptor read with read(2), or a
// memory block (the bundled sample).
struct Splitter {
    int fd = -1;
    const uint8_t *memory = nullptr;
    size_t memorySize = 0;
    size_t memoryUsed = 0;

    bool eof = false;
    int readErrno = 0;        // errno of a failed read, 0 when none
    std::vector<uint8_t> buf; // buf[head..] is the unsplit rest of the stream
    size_t head = 0;          // start of the current access unit in buf
    size_t scan = 0;          // next offset in buf to look for a start code
    uint64_t bufPos = 0;      // stream offset of buf[0]
    bool sawStartCode = false;
    bool auHasSlice = false;    // the current access unit holds a base-layer slice segment
    std::vector<int> nalTypes;  // of the current access unit
    std::vector<int> nalLayers; // of the current access unit
    int sliceSegments = 0;      // of the current access unit, base layer only
};

enum class SplitStatus {
    Unit,        // *unit holds the next access unit
    End,         // the stream is used up
    ReadError,   // read(2) failed; Splitter::readErrno says why
    NoStartCode, // the stream holds no start code (at least not near its start)
    TooBig,      // an access unit is larger than kMaxAccessUnitSize
};

// The library takes a packet length of 32 bits; the checker refuses access
// units far below that bound rather than hold a runaway unit in memory.
constexpr size_t kMaxAccessUnitSize = size_t{1} << 30;

// A stream whose first this many bytes hold no start code is not Annex-B.
constexpr size_t kStartCodeSearchLimit = size_t{1} << 20;

void splitterInitFd(Splitter &s, int fd);
void splitterInitMemory(Splitter &s, const uint8_t *data, size_t size);
// Reads fd behind bytes already read from it (the first bytes of the stream).
void splitterInitFdWithPrefix(Splitter &s, int fd, std::vector<uint8_t> prefix);

// Finds the next access unit. An access unit begins at the start code prefix
// 00 00 01 of its first NAL unit; zero bytes in front of the prefix (the
// zero_byte of a four-byte start code, trailing_zero_8bits) stay with the unit
// before, as FFmpeg's demuxer splits. The first access unit begins at stream
// offset 0, including any leading zero bytes.
SplitStatus splitterNext(Splitter &s, AccessUnit &unit);

} // namespace hevcparse

#endif
