// SPDX-License-Identifier: MIT
// Memory per context: context_memory FILE [CONTEXTS [PACKETS]] opens CONTEXTS
// parsers (1000), reads the resident set size (VmRSS of /proc/self/status),
// hands each the first PACKETS access units of FILE (10; the stream split as
// the benchmarks split it), and reads it again: what a server holding that
// many streams pays before their first packet and after their parameter
// sets.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZqHevcParser.h"
#include "stream_loader.h"

namespace {

long residentKb() {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) {
        return -1;
    }
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            kb = std::atol(line + 6);
        }
    }
    std::fclose(f);
    return kb;
}

void quiet(void *, const HevcParserReason *) {}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: context_memory FILE [CONTEXTS [PACKETS]]\n");
        return 2;
    }
    const zqbench::Stream s = zqbench::loadStream(argv[1], argv[1]);
    if (!s.error.empty()) {
        std::fprintf(stderr, "context_memory: %s\n", s.error.c_str());
        return 2;
    }
    const size_t contexts = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000;
    const size_t packets = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 10;
    std::vector<HevcParserContext *> parsers(contexts, nullptr);
    const long before = residentKb();
    for (HevcParserContext *&p : parsers) {
        p = HevcParserOpen();
        if (p == nullptr) {
            std::fprintf(stderr, "context_memory: HevcParserOpen failed\n");
            return 1;
        }
        HevcParserSetMessageSink(p, quiet, nullptr);
    }
    const long opened = residentKb();
    for (HevcParserContext *p : parsers) {
        for (size_t i = 0; i < packets && i < s.packets.size(); ++i) {
            HevcParserPacket packet{s.packets[i].size, s.bytes.data() + s.packets[i].offset};
            HevcParserFrameInfo info{};
            HevcParserOneFrame(p, &packet, &info);
        }
    }
    const long fed = residentKb();
    std::printf("contexts %zu: resident %ld MB opened (%ld KB each), %ld MB after %zu packets "
                "each (%ld KB each)\n",
                contexts, (opened - before) / 1024, (opened - before) / static_cast<long>(contexts),
                (fed - before) / 1024, packets, (fed - before) / static_cast<long>(contexts));
    for (HevcParserContext *p : parsers) {
        HevcParserClose(p);
    }
    return 0;
}
