// SPDX-License-Identifier: MIT
// Intake benchmark: HevcParserOneFrame against memcpy and, where their
// development packages were found, FFmpeg's HEVC parser and GStreamer's
// codecparsers, all over the same access-unit packets of the same stream.
//
// Each iteration runs the whole stream, packet by packet, through one parser
// instance that lives for the whole run (as a host keeps one per stream).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bitstream/emulation_prevention.h"
#include "bitstream/start_code.h"
#include "peers.h"
#include "stream_loader.h"

namespace {

using zqbench::Packet;
using zqbench::Stream;

const char *const kStreams[] = {"large",   "small", "weighted",  "wpp4k",    "intra-repeat",
                                "slices8", "hdr10", "lowdelay4", "sei-every"};
constexpr size_t kStreamCount = sizeof kStreams / sizeof kStreams[0];

std::string gInputDir = ZQHEVC_BENCH_INPUT_DIR;

// Each stream is loaded at its first use, once (the threads of one
// benchmark may ask at the same time).
template <size_t I> const Stream &streamAt() {
    static const Stream s =
        zqbench::loadStream(kStreams[I], gInputDir + "/" + kStreams[I] + ".hevc");
    return s;
}

template <size_t... I>
const Stream &streamByIndex(size_t index, std::index_sequence<I...> /*unused*/) {
    using Loader = const Stream &(*)();
    static const Loader loaders[] = {streamAt<I>...};
    return loaders[index]();
}

const Stream &stream(const char *name) {
    size_t index = 0;
    while (index + 1 < kStreamCount && std::strcmp(name, kStreams[index]) != 0) {
        ++index;
    }
    return streamByIndex(index, std::make_index_sequence<kStreamCount>{});
}

void setCounters(benchmark::State &state, const Stream &s) {
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.payloadBytes));
    // Seconds per packet, shown with an SI prefix (n, u, m).
    state.counters["per_packet"] = benchmark::Counter(
        static_cast<double>(s.packets.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["packets"] = static_cast<double>(s.packets.size());
    state.counters["avg_packet_bytes"] =
        static_cast<double>(s.payloadBytes) / static_cast<double>(s.packets.size());
}

bool loaded(benchmark::State &state, const Stream &s) {
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return false;
    }
    return true;
}

// The whole stream through one peer per iteration; the peer must have seen
// every slice segment of it.
template <typename Peer, typename Feed>
void runPasses(benchmark::State &state, const Stream &s, Peer &peer, const char *who, Feed feed) {
    for (auto _ : state) {
        int64_t slices = 0;
        for (const Packet &p : s.packets) {
            const int64_t seen = feed(peer, s, p);
            if (seen < 0) {
                state.SkipWithError(peer.error.c_str());
                return;
            }
            slices += seen;
        }
        if (slices != static_cast<int64_t>(s.slices)) {
            const std::string msg = std::string(who) + " saw " + std::to_string(slices) +
                                    " slices, the stream has " + std::to_string(s.slices);
            state.SkipWithError(msg.c_str());
            return;
        }
    }
    setCounters(state, s);
}

// The library; run on several threads at once, each thread has a context
// of its own (N streams on N cores).
void BM_ZqHevc(benchmark::State &state, const char *name) {
    const Stream &s = stream(name);
    if (!loaded(state, s)) {
        return;
    }
    zqbench::ZqHevcPeer peer;
    if (!zqbench::open(peer)) {
        state.SkipWithError(peer.error.c_str());
        return;
    }
    runPasses(state, s, peer, "the library", zqbench::zqhevcPacket);
    zqbench::close(peer);
}

// The intake of every unit as the first edition's path does it for all
// units (the library now does it for parameter sets and other non-slice
// units): start code search, copy into the NAL buffer and emulation
// prevention removal of the whole unit.
void BM_ZqHevcIntakeOnly(benchmark::State &state, const char *name) {
    const Stream &s = stream(name);
    if (!loaded(state, s)) {
        return;
    }
    std::vector<uint8_t> buffer(s.largestPacket + 1024u);
    for (auto _ : state) {
        uint64_t units = 0;
        for (const Packet &p : s.packets) {
            const uint8_t *data = s.bytes.data() + p.offset;
            const uint8_t *end = data + p.size;
            const uint8_t *begin = ZQPS_findUnitStart(data, end);
            while (begin != nullptr) {
                const uint8_t *unitEnd = ZQPS_copyUnit(buffer.data(), begin, end);
                const auto size = static_cast<int32_t>(unitEnd - begin);
                if (size > 2) {
                    benchmark::DoNotOptimize(
                        ZQPS_removeEmulationPrevention(buffer.data() + 2, size - 2));
                }
                ++units;
                begin = unitEnd == end ? nullptr : ZQPS_findUnitStart(unitEnd, end);
            }
        }
        benchmark::DoNotOptimize(units);
        benchmark::ClobberMemory();
    }
    setCounters(state, s);
}

void BM_Memcpy(benchmark::State &state, const char *name) {
    const Stream &s = stream(name);
    if (!loaded(state, s)) {
        return;
    }
    zqbench::MemcpyPeer peer;
    zqbench::open(peer, s);
    runPasses(state, s, peer, "memcpy", zqbench::memcpyPacket);
}

#ifdef ZQHEVC_BENCH_FFMPEG
void BM_Ffmpeg(benchmark::State &state, const char *name) {
    const Stream &s = stream(name);
    if (!loaded(state, s)) {
        return;
    }
    zqbench::FfmpegPeer peer;
    if (zqbench::open(peer)) {
        runPasses(state, s, peer, "FFmpeg", zqbench::ffmpegPacket);
    } else {
        state.SkipWithError(peer.error.c_str());
    }
    zqbench::close(peer);
}
#endif

#ifdef ZQHEVC_BENCH_GSTREAMER
void BM_Gstreamer(benchmark::State &state, const char *name) {
    const Stream &s = stream(name);
    if (!loaded(state, s)) {
        return;
    }
    zqbench::GstreamerPeer peer;
    if (zqbench::open(peer)) {
        runPasses(state, s, peer, "GStreamer", zqbench::gstreamerPacket);
    } else {
        state.SkipWithError("gst_h265_parser_new failed");
    }
    zqbench::close(peer);
}
#endif

void registerAll() {
    for (const char *name : kStreams) {
        const std::string n = name;
        benchmark::RegisterBenchmark((n + "/zqhevc").c_str(), BM_ZqHevc, name);
        benchmark::RegisterBenchmark((n + "/zqhevc_intake_only").c_str(), BM_ZqHevcIntakeOnly,
                                     name);
        benchmark::RegisterBenchmark((n + "/memcpy").c_str(), BM_Memcpy, name);
#ifdef ZQHEVC_BENCH_FFMPEG
        benchmark::RegisterBenchmark((n + "/ffmpeg").c_str(), BM_Ffmpeg, name);
#endif
#ifdef ZQHEVC_BENCH_GSTREAMER
        benchmark::RegisterBenchmark((n + "/gstreamer").c_str(), BM_Gstreamer, name);
#endif
    }
    // N contexts on N threads, each over the whole stream: the total rate
    // against real time.
    for (const char *name : {"large", "small"}) {
        benchmark::RegisterBenchmark((std::string(name) + "/zqhevc_threads").c_str(), BM_ZqHevc,
                                     name)
            ->Threads(1)
            ->Threads(2)
            ->Threads(4)
            ->Threads(8)
            ->UseRealTime();
    }
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // An argument left over after the benchmark's own flags names the folder
    // of the streams (large.hevc, small.hevc, weighted.hevc, slices8.hevc,
    // hdr10.hevc, lowdelay4.hevc, sei-every.hevc).
    if (argc > 1) {
        gInputDir = argv[1];
    }
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
