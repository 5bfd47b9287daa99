// SPDX-License-Identifier: MIT
#include "stream_record.h"

#include "context_driver.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "bitstream/start_code.h"

namespace zqtest {
namespace {

std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(s);
    while (std::getline(in, item, sep)) {
        out.push_back(item);
    }
    if (!s.empty() && s.back() == sep) {
        out.emplace_back();
    }
    return out;
}

std::optional<int> optionalInt(const std::string &s) {
    if (s.empty() || s == "-") {
        return std::nullopt;
    }
    return std::stoi(s);
}

std::vector<int> intList(const std::string &s) {
    std::vector<int> out;
    if (s.empty() || s == "-") {
        return out;
    }
    for (const std::string &item : split(s, ',')) {
        out.push_back(std::stoi(item));
    }
    return out;
}

std::vector<AccessUnitRecord> readRecord(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) {
        throw std::runtime_error("empty record " + path);
    }
    const std::vector<std::string> header = split(line, '\t');
    auto column = [&](const std::string &name) {
        const auto it = std::find(header.begin(), header.end(), name);
        if (it == header.end()) {
            throw std::runtime_error("record " + path + " has no column " + name);
        }
        return static_cast<size_t>(it - header.begin());
    };
    const size_t cAu = column("au"), cPos = column("pos"), cSize = column("size"),
                 cNal = column("nal_types"), cW = column("width"), cH = column("height"),
                 cSt = column("slice_types"), cPoc = column("poc"), cSlices = column("slices"),
                 cPocF = column("poc_ffmpeg");
    std::vector<AccessUnitRecord> units;
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;
        }
        const std::vector<std::string> f = split(line, '\t');
        if (f.size() < header.size()) {
            throw std::runtime_error("short line in " + path + ": " + line);
        }
        AccessUnitRecord r;
        r.au = std::stoi(f[cAu]);
        r.pos = std::stoull(f[cPos]);
        r.size = std::stoull(f[cSize]);
        r.nalTypes = intList(f[cNal]);
        r.width = optionalInt(f[cW]);
        r.height = optionalInt(f[cH]);
        r.sliceTypes = intList(f[cSt]);
        r.poc = optionalInt(f[cPoc]);
        r.slices = optionalInt(f[cSlices]).value_or(0);
        r.pocFfmpeg = optionalInt(f[cPocF]);
        units.push_back(r);
    }
    return units;
}

} // namespace

Bytes readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<StreamRecord> loadStreams(const std::string &dir) {
    std::vector<StreamRecord> streams;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        return streams;
    }
    std::vector<std::string> names;
    while (const dirent *e = readdir(d)) {
        const std::string file = e->d_name;
        const std::string ext = ".hevc";
        if (file.size() > ext.size() &&
            file.compare(file.size() - ext.size(), ext.size(), ext) == 0) {
            names.push_back(file.substr(0, file.size() - ext.size()));
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        const std::string record = dir + "/" + name + ".expect.tsv";
        if (!std::ifstream(record)) {
            continue;
        }
        StreamRecord s;
        s.name = name;
        s.path = dir + "/" + name + ".hevc";
        s.bytes = readFile(s.path);
        s.units = readRecord(record);
        for (const AccessUnitRecord &u : s.units) {
            if (u.pos + u.size > s.bytes.size()) {
                throw std::runtime_error("record of " + name + " runs past the stream");
            }
        }
        streams.push_back(std::move(s));
    }
    return streams;
}

std::vector<StreamRecord> projectStreams() {
    std::vector<StreamRecord> streams = loadStreams(ZQHEVC_TEST_DATA_DIR);
    // Not from a SetUpTestSuite: GoogleTest would skip the suite's tests, and
    // CTest would show them skipped. A suite that loads there checks the
    // count in its tests.
    if (streams.empty() && ::testing::UnitTest::GetInstance()->current_test_info() != nullptr) {
        ADD_FAILURE() << "no NAME.hevc with NAME.expect.tsv in " << ZQHEVC_TEST_DATA_DIR;
    }
    return streams;
}

std::vector<PacketOutcome> parseStream(const StreamRecord &s, int32_t *closeResult) {
    std::vector<PacketOutcome> out;
    ContextDriver driver;
    if (driver.context == nullptr) {
        return out;
    }
    for (size_t i = 0; i < s.units.size(); ++i) {
        const int32_t rc = driver.feed(s.accessUnit(i));
        out.push_back({rc, driver.info});
    }
    const int32_t closed = driver.close();
    if (closeResult != nullptr) {
        *closeResult = closed;
    }
    return out;
}

std::vector<StreamRecord> sharedStreams() {
    return loadStreams(ZQHEVC_SHARED_STREAMS_DIR);
}

std::vector<NalUnitSpan> nalUnitSpansOf(const Bytes &au) {
    std::vector<NalUnitSpan> spans;
    const uint8_t *first = au.data();
    const uint8_t *end = first + au.size();
    for (const uint8_t *begin = ZQPS_findUnitStart(first, end); begin != nullptr;) {
        const uint8_t *unitEnd = ZQPS_findUnitEnd(begin, end);
        spans.push_back({static_cast<size_t>(begin - first), static_cast<size_t>(unitEnd - first)});
        begin = unitEnd == end ? nullptr : ZQPS_findUnitStart(unitEnd, end);
    }
    return spans;
}

std::vector<Bytes> nalUnitsOf(const Bytes &au) {
    std::vector<Bytes> units;
    for (const NalUnitSpan &span : nalUnitSpansOf(au)) {
        units.emplace_back(au.begin() + static_cast<std::ptrdiff_t>(span.begin),
                           au.begin() + static_cast<std::ptrdiff_t>(span.end));
    }
    return units;
}

SliceHeaderEnds loadSliceHeaderEnds() {
    SliceHeaderEnds ends;
    std::ifstream in(std::string(ZQHEVC_TEST_DATA_DIR) + "/slice_header_ends.tsv");
    std::string line;
    std::getline(in, line); // header row
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string stream;
        int au = 0, slice = 0, type = 0;
        uint32_t bytes = 0;
        if (f >> stream >> au >> slice >> type >> bytes) {
            ends[{stream, au, slice}] = {type, bytes};
        }
    }
    return ends;
}

} // namespace zqtest
