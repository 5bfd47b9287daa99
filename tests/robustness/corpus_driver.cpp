// SPDX-License-Identifier: MIT
// Feeds inputs to the library through its public entry points, one context
// per input, for runs under valgrind and other checkers.
//
//   corpus_driver STREAM.hevc...     packets cut by STREAM.expect.tsv (pos, size)
//   corpus_driver --chunks FILE...   fuzz inputs: packets separated by FF FE
//
// Prints one line per input (packets, how many failed, the last result) and
// exits non-zero when a call returns an undocumented code or an input cannot
// be read. The library's own messages go to standard output as usual.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ZqHevcParser.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Span {
    size_t pos;
    size_t size;
};

bool readFile(const std::string &path, Bytes *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The pos and size columns of a NAME.expect.tsv record.
bool readRecord(const std::string &path, std::vector<Span> *spans) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) {
        return false;
    }
    std::vector<std::string> header;
    std::istringstream names(line);
    for (std::string name; std::getline(names, name, '\t');) {
        header.push_back(name);
    }
    size_t cPos = header.size(), cSize = header.size();
    for (size_t i = 0; i < header.size(); ++i) {
        cPos = header[i] == "pos" ? i : cPos;
        cSize = header[i] == "size" ? i : cSize;
    }
    if (cPos == header.size() || cSize == header.size()) {
        return false;
    }
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string v; std::getline(fields, v, '\t');) {
            f.push_back(v);
        }
        if (f.size() > cPos && f.size() > cSize) {
            spans->push_back({std::stoul(f[cPos]), std::stoul(f[cSize])});
        }
    }
    return true;
}

std::vector<Span> chunkSpans(const Bytes &data) {
    std::vector<Span> spans;
    size_t begin = 0;
    for (size_t i = 0; i + 1 < data.size(); ++i) {
        if (data[i] == 0xFF && data[i + 1] == 0xFE) {
            spans.push_back({begin, i - begin});
            begin = i + 2;
            ++i;
        }
    }
    spans.push_back({begin, data.size() - begin});
    return spans;
}

bool isDocumented(int32_t rc) {
    switch (rc) {
    case 0:
    case -1:
    case -2:
    case -3:
    case -4:
    case -5:
    case -6:
    case -8:
    case -13:
    case -14:
        return true;
    default:
        return false;
    }
}

// 0 when every call returned a documented code and Close returned 0.
int run(const std::string &name, const Bytes &data, const std::vector<Span> &spans) {
    HevcParserContext *ctx = HevcParserOpen();
    if (ctx == nullptr) {
        std::fprintf(stderr, "%s: HevcParserOpen failed\n", name.c_str());
        return 1;
    }
    HevcParserFrameInfo info{};
    int failed = 0;
    int32_t last = 0;
    int status = 0;
    for (const Span &s : spans) {
        if (s.pos + s.size > data.size()) {
            std::fprintf(stderr, "%s: packet beyond the end of the input\n", name.c_str());
            status = 1;
            break;
        }
        HevcParserPacket pkt{static_cast<uint32_t>(s.size), data.data() + s.pos};
        last = HevcParserOneFrame(ctx, &pkt, &info);
        if (!isDocumented(last)) {
            std::fprintf(stderr, "%s: undocumented result %d\n", name.c_str(), last);
            status = 1;
        }
        failed += last != 0;
    }
    if (HevcParserClose(ctx) != 0) {
        std::fprintf(stderr, "%s: HevcParserClose failed\n", name.c_str());
        status = 1;
    }
    std::fprintf(stderr, "%s: %zu packets, %d failed, last result %d\n", name.c_str(), spans.size(),
                 failed, last);
    return status;
}

} // namespace

int main(int argc, char **argv) {
    bool chunks = false;
    int status = 0;
    int inputs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--chunks") {
            chunks = true;
            continue;
        }
        Bytes data;
        if (!readFile(arg, &data)) {
            std::fprintf(stderr, "cannot read %s\n", arg.c_str());
            status = 1;
            continue;
        }
        std::vector<Span> spans;
        if (chunks) {
            spans = chunkSpans(data);
        } else {
            const std::string base = arg.size() > 5 && arg.compare(arg.size() - 5, 5, ".hevc") == 0
                                         ? arg.substr(0, arg.size() - 5)
                                         : arg;
            if (!readRecord(base + ".expect.tsv", &spans)) {
                std::fprintf(stderr, "no record %s.expect.tsv\n", base.c_str());
                status = 1;
                continue;
            }
        }
        status |= run(arg, data, spans);
        ++inputs;
    }
    if (inputs == 0) {
        std::fprintf(stderr, "usage: %s STREAM.hevc... | --chunks FILE...\n", argv[0]);
        return 2;
    }
    return status;
}
