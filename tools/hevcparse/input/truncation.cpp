// SPDX-License-Identifier: MIT
#include "input/truncation.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <unistd.h>

#include "input/nal_units.h"

namespace hevcparse {

namespace {

// NAL unit types named in the message about a last unit without a picture.
constexpr size_t kNalTypesNamed = 16;
// Top-level boxes or elements looked at, at most: the walk reads a few bytes
// of each.
constexpr int kElementsWalked = 1 << 20;

constexpr uint32_t kEbmlHeaderId = 0x1A45DFA3;
constexpr uint32_t kSegmentId = 0x18538067;
constexpr uint32_t kClusterId = 0x1F43B675;

bool readAt(int fd, uint64_t offset, uint8_t *data, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = pread(fd, data + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

uint64_t bigEndian(const uint8_t *p, size_t bytes) {
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// "the file has N bytes, but WHAT ends at byte M".
std::string runsPast(uint64_t size, const std::string &what, uint64_t end) {
    char text[64];
    std::snprintf(text, sizeof text, "the file has %" PRIu64 " bytes, but ", size);
    return text + what + " ends at byte " + std::to_string(end);
}

// ISO base media (MP4) and QuickTime: top-level boxes, each a 32-bit size
// (1: a 64-bit size follows the type; 0: to the end of the file) and a type.
std::string mp4EndsEarly(int fd, uint64_t size) {
    uint64_t at = 0;
    for (int boxes = 0; boxes < kElementsWalked && size - at >= 8; ++boxes) {
        uint8_t h[16];
        if (!readAt(fd, at, h, 8)) {
            return std::string();
        }
        uint64_t box = bigEndian(h, 4);
        if (box == 1 && (size - at < 16 || !readAt(fd, at + 8, h + 8, 8))) {
            return std::string();
        }
        box = box == 1 ? bigEndian(h + 8, 8) : box;
        for (int i = 4; i < 8; ++i) {
            if (h[i] < 0x20 || h[i] > 0x7E) {
                return std::string(); // no box type: nothing to say
            }
        }
        if (box < 8) {
            return std::string(); // 0 runs to the end; 2 to 7 are no box
        }
        if (box > size - at) {
            const std::string type(reinterpret_cast<const char *>(h + 4), 4);
            return runsPast(size, "its '" + type + "' box", at + box);
        }
        at += box;
    }
    return std::string();
}

// An EBML element header: its ID (1 to 4 bytes, marker bit kept) and the
// size of its data (1 to 8 bytes, marker removed; all ones: unknown).
struct Element {
    uint32_t id = 0;
    uint64_t data = 0; // offset of the element's data
    uint64_t size = 0;
    bool unknownSize = false;
};

size_t vintLength(uint8_t first) {
    for (size_t length = 1; length <= 8; ++length) {
        if (first & (0x80 >> (length - 1))) {
            return length;
        }
    }
    return 0;
}

bool readElement(int fd, uint64_t at, uint64_t fileSize, Element &e) {
    uint8_t h[12];
    const size_t have = fileSize - at < sizeof h ? static_cast<size_t>(fileSize - at) : sizeof h;
    if (have < 2 || !readAt(fd, at, h, have)) {
        return false;
    }
    const size_t idLength = vintLength(h[0]);
    if (idLength == 0 || idLength > 4 || idLength >= have) {
        return false;
    }
    const size_t sizeLength = vintLength(h[idLength]);
    if (sizeLength == 0 || idLength + sizeLength > have) {
        return false;
    }
    e.id = static_cast<uint32_t>(bigEndian(h, idLength));
    const uint64_t mask = (uint64_t{1} << (7 * sizeLength)) - 1;
    e.size = bigEndian(h + idLength, sizeLength) & mask;
    e.unknownSize = e.size == mask;
    e.data = at + idLength + sizeLength;
    return true;
}

std::string elementName(uint32_t id) {
    switch (id) {
    case kEbmlHeaderId:
        return "EBML header";
    case kSegmentId:
        return "Segment";
    case kClusterId:
        return "Cluster";
    default: {
        char text[40];
        std::snprintf(text, sizeof text, "element 0x%" PRIX32, id);
        return text;
    }
    }
}

// Matroska and WebM: the EBML header, then the Segment. A Segment of unknown
// size (a recording that was never finished) is walked element by element
// until one of unknown size.
std::string matroskaEndsEarly(int fd, uint64_t size) {
    uint64_t at = 0;
    bool inSegment = false;
    for (int elements = 0; elements < kElementsWalked && at < size; ++elements) {
        Element e;
        if (!readElement(fd, at, size, e) || (e.unknownSize && e.id != kSegmentId)) {
            return std::string();
        }
        if (!e.unknownSize && e.size > size - e.data) {
            const std::string what =
                inSegment ? "the " + elementName(e.id) + " at byte " + std::to_string(at)
                          : "its " + elementName(e.id);
            return runsPast(size, what, e.data + e.size);
        }
        // Into a Segment of unknown size, over any other element.
        const bool enter = e.id == kSegmentId && e.unknownSize;
        inSegment = inSegment || enter;
        at = enter ? e.data : e.data + e.size;
    }
    return std::string();
}

std::string tsEndsEarly(size_t packet, uint64_t size) {
    if (packet == 0 || size % packet == 0) {
        return std::string();
    }
    return runsPast(size, "its last " + std::to_string(packet) + "-byte packet",
                    size - size % packet + packet);
}

} // namespace

void noteLastUnit(LastUnit &last, uint64_t au, const AccessUnit &unit) {
    last.seen = true;
    // An end of sequence or of bitstream says that the stream ends there: in
    // a container it may come in a packet of its own.
    bool ends = false;
    for (size_t i = 0; i < unit.nalTypes.size(); ++i) {
        ends = ends || (unit.nalLayers[i] == 0 && (unit.nalTypes[i] == kNalEndOfSequence ||
                                                   unit.nalTypes[i] == kNalEndOfBitstream));
    }
    last.withoutPicture = unit.sliceSegments == 0 && !ends;
    if (!last.withoutPicture) {
        return;
    }
    last.au = au;
    last.pos = unit.pos;
    last.nalTypes.clear();
    for (size_t i = 0; i < unit.nalTypes.size() && i < kNalTypesNamed; ++i) {
        last.nalTypes += (i ? "," : "") + std::to_string(unit.nalTypes[i]);
        if (unit.nalLayers[i] != 0) {
            last.nalTypes += ":" + std::to_string(unit.nalLayers[i]);
        }
    }
    if (unit.nalTypes.size() > kNalTypesNamed) {
        last.nalTypes += ",...";
    }
}

std::string endsWithoutPicture(const LastUnit &last) {
    if (!last.seen || !last.withoutPicture) {
        return std::string();
    }
    char text[96];
    std::snprintf(text, sizeof text, "au %" PRIu64 " at offset %" PRIu64, last.au, last.pos);
    return std::string("ends without a picture: truncated? (its last access unit, ") + text +
           ", holds NAL units of types " + last.nalTypes + " and no slice segment)";
}

std::string containerEndsEarly(int fd, const FileKindResult &kind, uint64_t size) {
    switch (kind.kind) {
    case FileKind::Mp4:
        return mp4EndsEarly(fd, size);
    case FileKind::Matroska:
        return matroskaEndsEarly(fd, size);
    case FileKind::MpegTs:
        return tsEndsEarly(kind.tsPacketSize, size);
    default:
        return std::string();
    }
}

} // namespace hevcparse
