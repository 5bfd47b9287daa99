// SPDX-License-Identifier: MIT
// The benchmark streams, split into access units once before any timing.
#ifndef ZQBENCH_STREAM_LOADER_H
#define ZQBENCH_STREAM_LOADER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zqbench {

constexpr size_t kPadding = 64; // zero bytes behind every packet (FFmpeg's input padding)

struct Packet {
    size_t offset; // into Stream::bytes
    uint32_t size;
    uint32_t slices; // slice segment NAL units in the packet
};

struct Stream {
    std::string name;
    std::vector<uint8_t> bytes; // packets, each followed by kPadding zero bytes
    std::vector<Packet> packets;
    uint64_t payloadBytes = 0; // sum of the packet sizes
    uint64_t slices = 0;
    uint32_t largestPacket = 0;
    std::string error; // why the stream could not be loaded
};

inline bool isSliceType(unsigned type) {
    return type <= 9 || (type >= 16 && type <= 21);
}

struct NalSpan {
    size_t start;  // first zero byte of its start code
    size_t header; // first byte behind the start code
};

// Every start code of the file, with the position of its zero run.
inline std::vector<NalSpan> findNalUnits(const std::vector<uint8_t> &file) {
    std::vector<NalSpan> units;
    size_t zeros = 0;
    for (size_t i = 0; i < file.size(); ++i) {
        if (file[i] == 0x01 && zeros >= 2) {
            units.push_back({i - zeros, i + 1});
            zeros = 0;
        } else {
            zeros = file[i] == 0 ? zeros + 1 : 0;
        }
    }
    return units;
}

// A simple access unit splitter: a new access unit begins at an access unit
// delimiter, a VPS, SPS, PPS or prefix SEI, or at a slice segment with
// first_slice_segment_in_pic_flag 1, once the current one holds a slice.
inline Stream loadStream(const std::string &name, const std::string &path) {
    Stream stream;
    stream.name = name;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        stream.error = "cannot open " + path + " (build the bench_inputs target)";
        return stream;
    }
    std::vector<uint8_t> file;
    uint8_t chunk[1 << 16];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        file.insert(file.end(), chunk, chunk + got);
    }
    std::fclose(f);

    const std::vector<NalSpan> units = findNalUnits(file);
    if (units.empty()) {
        stream.error = path + " holds no start code";
        return stream;
    }
    size_t auStart = units[0].start;
    uint32_t auSlices = 0;
    auto closeAccessUnit = [&](size_t end) {
        Packet p{stream.bytes.size(), static_cast<uint32_t>(end - auStart), auSlices};
        stream.bytes.insert(stream.bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(auStart),
                            file.begin() + static_cast<std::ptrdiff_t>(end));
        stream.bytes.insert(stream.bytes.end(), kPadding, 0);
        stream.packets.push_back(p);
        stream.payloadBytes += p.size;
        stream.slices += p.slices;
        stream.largestPacket = std::max(stream.largestPacket, p.size);
    };
    for (const NalSpan &u : units) {
        if (u.header + 2 >= file.size()) {
            continue;
        }
        const unsigned type = (file[u.header] >> 1) & 0x3F;
        const bool slice = isSliceType(type);
        const bool firstSlice = slice && (file[u.header + 2] & 0x80) != 0;
        const bool opens =
            type == 35 || type == 32 || type == 33 || type == 34 || type == 39 || firstSlice;
        if (opens && auSlices > 0) {
            closeAccessUnit(u.start);
            auStart = u.start;
            auSlices = 0;
        }
        auSlices += slice ? 1 : 0;
    }
    closeAccessUnit(file.size());
    return stream;
}

} // namespace zqbench

#endif
