// Real streams and their independent records (NAME.hevc with NAME.expect.tsv:
// one row per access unit as FFmpeg's demuxer splits it).
#ifndef ZQHEVC_TEST_STREAM_RECORD_H
#define ZQHEVC_TEST_STREAM_RECORD_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// The project's own streams (tests/data) and the third-party ones beside the
// project, when that folder exists.
std::vector<StreamRecord> projectStreams();
std::vector<StreamRecord> sharedStreams();

Bytes readFile(const std::string &path);

} // namespace zqtest

#endif
