// SPDX-License-Identifier: MIT
// Memory per context: context_memory FILE [CONTEXTS [PACKETS]] opens CONTEXTS
// parsers (1000) in a fresh process and reads the resident set size and the
// virtual size (/proc/self/statm) before and after; then it loads FILE (the
// stream split as the benchmarks split it), hands each context the first
// PACKETS access units (10) and reads them again, the growth of the loading
// itself left out: what a server holding that many streams pays before their
// first packet and after their parameter sets. Last, one context takes the
// whole stream twice and the heap calls of the second pass are counted: a
// context allocates while it warms up, never per packet after.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZqHevcParser.h"
#include "stream_loader.h"

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void __libc_free(void *block);
}

namespace {

// Heap calls of this process, counted while counting is on.
bool counting = false;
unsigned long heapCalls = 0;

struct Footprint {
    long residentKb;
    long virtualKb;
};

Footprint footprint() {
    Footprint f{-1, -1};
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) {
        return f;
    }
    long size = 0;
    long resident = 0;
    if (std::fscanf(statm, "%ld %ld", &size, &resident) == 2) {
        const long pageKb = 4096 / 1024; // statm counts pages
        f.virtualKb = size * pageKb;
        f.residentKb = resident * pageKb;
    }
    std::fclose(statm);
    return f;
}

Footprint minus(Footprint a, Footprint b) {
    return Footprint{a.residentKb - b.residentKb, a.virtualKb - b.virtualKb};
}

Footprint plus(Footprint a, Footprint b) {
    return Footprint{a.residentKb + b.residentKb, a.virtualKb + b.virtualKb};
}

void report(const char *what, Footprint f, size_t contexts) {
    const auto n = static_cast<double>(contexts);
    std::printf("%-28s resident %8.1f MB (%7.1f KB each), virtual %8.1f MB (%7.1f KB each)\n", what,
                f.residentKb / 1024.0, f.residentKb / n, f.virtualKb / 1024.0, f.virtualKb / n);
}

void quiet(void *, const HevcParserReason *) {}

void feed(HevcParserContext *p, const zqbench::Stream &s, size_t from, size_t to) {
    for (size_t i = from; i < to && i < s.packets.size(); ++i) {
        HevcParserPacket packet{s.packets[i].size, s.bytes.data() + s.packets[i].offset};
        HevcParserFrameInfo info{};
        HevcParserOneFrame(p, &packet, &info);
    }
}

} // namespace

extern "C" void *malloc(size_t size) {
    heapCalls += counting ? 1 : 0;
    return __libc_malloc(size);
}

extern "C" void *calloc(size_t count, size_t size) {
    heapCalls += counting ? 1 : 0;
    return __libc_calloc(count, size);
}

extern "C" void *realloc(void *block, size_t size) {
    heapCalls += counting ? 1 : 0;
    return __libc_realloc(block, size);
}

extern "C" void free(void *block) {
    heapCalls += counting && block != nullptr ? 1 : 0;
    __libc_free(block);
}

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: context_memory FILE [CONTEXTS [PACKETS]]\n");
        return 2;
    }
    const size_t contexts = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000;
    const size_t packets = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 10;
    // The contexts are opened before anything else touches the heap, so that
    // no block freed by the loading is handed to them again.
    std::vector<HevcParserContext *> parsers(contexts, nullptr);
    const Footprint before = footprint();
    for (HevcParserContext *&p : parsers) {
        p = HevcParserOpen();
        if (p == nullptr) {
            std::fprintf(stderr, "context_memory: HevcParserOpen failed\n");
            return 1;
        }
        HevcParserSetMessageSink(p, quiet, nullptr);
    }
    const Footprint opened = minus(footprint(), before);

    const zqbench::Stream s = zqbench::loadStream(argv[1], argv[1]);
    if (!s.error.empty()) {
        std::fprintf(stderr, "context_memory: %s\n", s.error.c_str());
        return 2;
    }
    const Footprint loaded = footprint();
    for (HevcParserContext *p : parsers) {
        feed(p, s, 0, packets);
    }
    const Footprint fed = plus(opened, minus(footprint(), loaded));

    std::printf("contexts %zu, stream %s\n", contexts, argv[1]);
    report("opened", opened, contexts);
    char line[64];
    std::snprintf(line, sizeof line, "after %zu packets each", packets);
    report(line, fed, contexts);

    // One context through the whole stream, then again with the heap calls
    // counted.
    HevcParserContext *warm = parsers.empty() ? nullptr : parsers[0];
    if (warm != nullptr) {
        feed(warm, s, 0, s.packets.size());
        counting = true;
        heapCalls = 0;
        feed(warm, s, 0, s.packets.size());
        counting = false;
        std::printf("heap calls in a second pass over the stream: %lu in %zu packets\n", heapCalls,
                    s.packets.size());
    }
    for (HevcParserContext *p : parsers) {
        HevcParserClose(p);
    }
    return 0;
}
