// SPDX-License-Identifier: MIT
// Real streams and their independent records (NAME.hevc with NAME.expect.tsv:
// one row per access unit as FFmpeg's demuxer splits it).
#ifndef ZQHEVC_TEST_STREAM_RECORD_H
#define ZQHEVC_TEST_STREAM_RECORD_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ZqHevcParser.h"
#include "bit_writer.h"

namespace zqtest {

struct AccessUnitRecord {
    int au = 0;
    uint64_t pos = 0;
    uint64_t size = 0;
    std::vector<int> nalTypes;
    std::optional<int> width, height;
    std::vector<int> sliceTypes; // one per slice segment
    std::optional<int> poc;      // H.265 clause 8.3.1 from the header values
    int slices = 0;
    std::optional<int> pocFfmpeg; // what FFmpeg's decoder reports
};

struct StreamRecord {
    std::string name; // file name without extension
    std::string path; // the .hevc file
    Bytes bytes;
    std::vector<AccessUnitRecord> units;

    Bytes accessUnit(size_t i) const {
        return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(units[i].pos),
                     bytes.begin() + static_cast<std::ptrdiff_t>(units[i].pos + units[i].size));
    }
};

// Every NAME.hevc in dir that has a NAME.expect.tsv, sorted by name; empty
// when the directory does not exist.
std::vector<StreamRecord> loadStreams(const std::string &dir);

// The project's own streams (tests/data): none is a failure of the calling
// test (a SetUpTestSuite that loads them leaves the check to its tests).
// The third-party ones beside the project, when that folder exists: a test
// that needs them says ThirdPartyStreams in its name and skips without them.
std::vector<StreamRecord> projectStreams();
std::vector<StreamRecord> sharedStreams();

Bytes readFile(const std::string &path);

// The NAL units of an access unit as the library's start code search finds
// them, without their start codes: as copies, or as [begin, end) offsets.
std::vector<Bytes> nalUnitsOf(const Bytes &au);
struct NalUnitSpan {
    size_t begin;
    size_t end;
};
std::vector<NalUnitSpan> nalUnitSpansOf(const Bytes &au);

// tests/data/slice_header_ends.tsv (FFmpeg's trace_headers, made by
// make_slice_ends.py): for (stream, access unit, slice segment of the unit)
// the nal_unit_type and the RBSP bytes of the header behind the NAL unit
// header. Empty when the file is missing.
struct SliceHeaderEnd {
    int type;
    uint32_t bytes;
};
using SliceHeaderEnds = std::map<std::tuple<std::string, int, int>, SliceHeaderEnd>;
SliceHeaderEnds loadSliceHeaderEnds();

// What the library says about one packet.
struct PacketOutcome {
    int32_t rc;
    HevcParserFrameInfo info;

    bool operator==(const PacketOutcome &o) const {
        return rc == o.rc && info.width == o.info.width && info.height == o.info.height &&
               info.slice_type == o.info.slice_type && info.reserved == o.info.reserved &&
               info.PicOrderCntVal == o.info.PicOrderCntVal && info.flags == o.info.flags;
    }
};

// Feeds every recorded access unit of s, one packet each, through a fresh
// context; *closeResult, when given, receives what HevcParserClose returned.
std::vector<PacketOutcome> parseStream(const StreamRecord &s, int32_t *closeResult = nullptr);

} // namespace zqtest

#endif
