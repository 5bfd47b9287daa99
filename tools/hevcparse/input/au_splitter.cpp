// SPDX-License-Identifier: MIT
#include "input/au_splitter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "input/nal_units.h"

namespace hevcparse {

namespace {

constexpr size_t kChunkSize = size_t{1} << 20;
// The least a read of a file asks for. A file's reads ask for what is left
// of it (and one byte more, to see its end) up to kChunkSize: a buffer of a
// full chunk, zeroed when it grows and handed back to the system when it is
// freed, cost a small file more than its check.
constexpr size_t kLeastChunkSize = size_t{1} << 16;

// What the next read of s asks for.
size_t chunkSize(const Splitter &s, size_t held) {
    struct stat st {};
    if (fstat(s.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        return kChunkSize;
    }
    const uint64_t read = s.bufPos + held;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t left = size > read ? size - read : 0;
    return static_cast<size_t>(
        std::min<uint64_t>(kChunkSize, std::max<uint64_t>(kLeastChunkSize, left + 1)));
}

// NAL unit types that, in the base layer and following a base-layer slice
// segment, begin a new access unit (H.265 clauses 7.4.2.4.4, F.7.4.2.4.4):
// AUD, VPS, SPS, PPS, prefix SEI, the reserved types 41..44 and the
// unspecified types 48..55. End of sequence and end of bitstream belong to
// the access unit they end.
bool beginsAccessUnit(int type) {
    return (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) ||
           (type >= 48 && type <= 55);
}

// Drops the bytes of access units already handed out and appends the next
// chunk. False on a read error.
bool fill(Splitter &s) {
    if (s.head > 0) {
        s.buf.erase(s.buf.begin(), s.buf.begin() + static_cast<std::ptrdiff_t>(s.head));
        s.bufPos += s.head;
        s.scan -= s.head;
        s.head = 0;
    }
    const size_t old = s.buf.size();
    if (s.memory != nullptr || s.fd < 0) {
        const size_t n = std::min(kChunkSize, s.memorySize - s.memoryUsed);
        if (n == 0) {
            s.eof = true;
            return true;
        }
        s.buf.insert(s.buf.end(), s.memory + s.memoryUsed, s.memory + s.memoryUsed + n);
        s.memoryUsed += n;
        return true;
    }
    const size_t chunk = chunkSize(s, old);
    s.buf.resize(old + chunk);
    ssize_t n;
    do {
        n = read(s.fd, s.buf.data() + old, chunk);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        s.readErrno = errno;
        s.buf.resize(old);
        return false;
    }
    s.buf.resize(old + static_cast<size_t>(n));
    if (n == 0) {
        s.eof = true;
    }
    return true;
}

void takeUnit(Splitter &s, size_t end, AccessUnit &unit) {
    unit.pos = s.bufPos + s.head;
    unit.data = s.buf.data() + s.head;
    unit.size = end - s.head;
    unit.nalTypes.swap(s.nalTypes);
    unit.nalLayers.swap(s.nalLayers);
    unit.sliceSegments = s.sliceSegments;
    s.nalTypes.clear();
    s.nalLayers.clear();
    s.sliceSegments = 0;
    s.auHasSlice = false;
    s.head = end;
}

// The slice segments of other layers neither count nor let the next base-layer
// unit begin an access unit: the library checks the base layer only.
void addNal(Splitter &s, int type, int layer) {
    s.nalTypes.push_back(type);
    s.nalLayers.push_back(layer);
    if (layer == 0 && isSliceSegmentType(type)) {
        ++s.sliceSegments;
        s.auHasSlice = true;
    }
}

} // namespace

void splitterInitFd(Splitter &s, int fd) {
    s = Splitter();
    s.fd = fd;
}

void splitterInitFdWithPrefix(Splitter &s, int fd, std::vector<uint8_t> prefix) {
    s = Splitter();
    s.fd = fd;
    s.buf = std::move(prefix);
}

void splitterInitMemory(Splitter &s, const uint8_t *data, size_t size) {
    s = Splitter();
    s.memory = data;
    s.memorySize = size;
}

SplitStatus splitterNext(Splitter &s, AccessUnit &unit) {
    for (;;) {
        const uint8_t *b = s.buf.data();
        const size_t n = s.buf.size();
        size_t i = s.scan;
        for (;;) {
            const size_t at = findStartCode(b, i, n);
            if (at == n) {
                // None begins before the last zero bytes, where one may begin
                // once more bytes are in.
                size_t resume = n;
                while (resume > i && resume + 2 > n && b[resume - 1] == 0) {
                    --resume;
                }
                i = std::max(i, resume);
                break;
            }
            i = at;
            // The two NAL unit header bytes and the first payload byte decide;
            // wait for them unless the stream ends first.
            if (i + 5 >= n && !s.eof) {
                break;
            }
            s.sawStartCode = true;
            if (i + 3 < n) {
                // A header cut short by the end of the stream counts as base
                // layer.
                const NalHeader h = readNalHeader(b + i + 3, n - i - 3);
                const int type = h.type;
                const int layer = h.layer;
                // first_slice_segment_in_pic_flag: the first bit behind the header.
                const bool firstSlice = isSliceSegmentType(type) && i + 5 < n && (b[i + 5] & 0x80);
                if (layer == 0 && s.auHasSlice && (beginsAccessUnit(type) || firstSlice)) {
                    takeUnit(s, i, unit);
                    addNal(s, type, layer);
                    s.scan = i + 3;
                    return SplitStatus::Unit;
                }
                addNal(s, type, layer);
            }
            i += 3;
        }
        s.scan = i;
        if (n - s.head > kMaxAccessUnitSize) {
            return SplitStatus::TooBig;
        }
        if (!s.sawStartCode && s.bufPos + s.scan >= kStartCodeSearchLimit) {
            return SplitStatus::NoStartCode;
        }
        if (s.eof) {
            if (n == s.head) {
                return SplitStatus::End;
            }
            if (!s.sawStartCode) {
                return SplitStatus::NoStartCode;
            }
            takeUnit(s, n, unit);
            s.scan = n;
            return SplitStatus::Unit;
        }
        if (!fill(s)) {
            return SplitStatus::ReadError;
        }
    }
}

} // namespace hevcparse
