// Intake benchmark: HevcParserOneFrame against memcpy and, where their
// development packages were found, FFmpeg's HEVC parser and GStreamer's
// codecparsers, all over the same access-unit packets of the same stream.
//
// Each iteration runs the whole stream, packet by packet, through one parser
// instance that lives for the whole run (as a host keeps one per stream).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ZqHevcParser.h"
#include "bitstream/emulation_prevention.h"
#include "api/parser_context.h"
#include "bitstream/start_code.h"

#ifdef ZQHEVC_BENCH_FFMPEG
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}
#endif
#ifdef ZQHEVC_BENCH_GSTREAMER
#define GST_USE_UNSTABLE_API // the H.265 parser API is marked unstable
#include <gst/codecparsers/gsth265parser.h>
#endif

namespace {

// ---------------------------------------------------------------------------
// Input: the stream split into access units once, before any timing.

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

struct NalSpan {
    size_t start;  // first zero byte of its start code
    size_t header; // first byte behind the start code
};

bool isSliceType(unsigned type) {
    return type <= 9 || (type >= 16 && type <= 21);
}

// Every start code of the file, with the position of its zero run.
std::vector<NalSpan> findNalUnits(const std::vector<uint8_t> &file) {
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
Stream loadStream(const std::string &name, const std::string &path) {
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

std::string gInputDir = ZQHEVC_BENCH_INPUT_DIR;

const Stream &stream(const char *name) {
    static Stream large = loadStream("large", gInputDir + "/large.hevc");
    static Stream small = loadStream("small", gInputDir + "/small.hevc");
    return std::strcmp(name, "large") == 0 ? large : small;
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

bool checkSlices(benchmark::State &state, const Stream &s, uint64_t seen, const char *who) {
    if (seen != s.slices) {
        const std::string msg = std::string(who) + " saw " + std::to_string(seen) +
                                " slices, the stream has " + std::to_string(s.slices);
        state.SkipWithError(msg.c_str());
        return false;
    }
    return true;
}

bool loaded(benchmark::State &state, const Stream &s) {
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The library. One context for the whole run, as a host keeps one per
// stream; every iteration feeds the stream again from its first packet,
// which carries the parameter sets and an IDR picture.

void BM_ZqHevc(benchmark::State &state, const char *name) {
    const Stream &s = stream(name);
    if (!loaded(state, s)) {
        return;
    }
    HevcParserContext *ctx = HevcParserOpen();
    HevcParserFrameInfo info{};
    for (auto _ : state) {
        uint64_t slices = 0;
        for (const Packet &p : s.packets) {
            HevcParserPacket pkt{p.size, s.bytes.data() + p.offset};
            const int32_t rc = HevcParserOneFrame(ctx, &pkt, &info);
            if (rc != HEVCPARSER_OK) {
                const std::string msg = "HevcParserOneFrame returned " + std::to_string(rc) +
                                        " on packet " + std::to_string(&p - s.packets.data());
                state.SkipWithError(msg.c_str());
                break;
            }
            // Every unit of the packet was handled, each slice segment too.
            slices += p.slices;
        }
        if (!checkSlices(state, s, slices, "the library")) {
            break;
        }
    }
    benchmark::DoNotOptimize(info);
    HevcParserClose(ctx);
    setCounters(state, s);
}

// The intake alone: start code search, copy into the NAL buffer and
// emulation prevention removal, the work that the library does per byte.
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

// The bandwidth limit: every packet copied once into a reused buffer.
void BM_Memcpy(benchmark::State &state, const char *name) {
    const Stream &s = stream(name);
    if (!loaded(state, s)) {
        return;
    }
    std::vector<uint8_t> buffer(s.largestPacket + 1024u);
    for (auto _ : state) {
        for (const Packet &p : s.packets) {
            std::memcpy(buffer.data(), s.bytes.data() + p.offset, p.size);
            benchmark::ClobberMemory();
        }
    }
    setCounters(state, s);
}

#ifdef ZQHEVC_BENCH_FFMPEG
// FFmpeg's parser, one complete access unit per call. It splits the packet,
// unescapes its units and parses parameter sets and the picture's first
// slice segment header; it reports the picture's type, which is counted.
void BM_Ffmpeg(benchmark::State &state, const char *name) {
    const Stream &s = stream(name);
    if (!loaded(state, s)) {
        return;
    }
    av_log_set_level(AV_LOG_QUIET);
    AVCodecParserContext *parser = av_parser_init(AV_CODEC_ID_HEVC);
    AVCodecContext *avctx = avcodec_alloc_context3(nullptr);
    if (parser == nullptr || avctx == nullptr) {
        state.SkipWithError("av_parser_init failed");
        return;
    }
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    for (auto _ : state) {
        uint64_t pictures = 0;
        for (const Packet &p : s.packets) {
            uint8_t *out = nullptr;
            int outSize = 0;
            parser->pict_type = AV_PICTURE_TYPE_NONE;
            av_parser_parse2(parser, avctx, &out, &outSize, s.bytes.data() + p.offset,
                             static_cast<int>(p.size), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            pictures += parser->pict_type != AV_PICTURE_TYPE_NONE ? 1 : 0;
            benchmark::DoNotOptimize(out);
        }
        // One slice segment per picture in the benchmark's streams.
        if (!checkSlices(state, s, pictures, "FFmpeg")) {
            break;
        }
    }
    av_parser_close(parser);
    avcodec_free_context(&avctx);
    setCounters(state, s);
}
#endif

#ifdef ZQHEVC_BENCH_GSTREAMER
// GStreamer's codecparsers: every unit identified, parameter sets and every
// slice segment header parsed.
void BM_Gstreamer(benchmark::State &state, const char *name) {
    const Stream &s = stream(name);
    if (!loaded(state, s)) {
        return;
    }
    GstH265Parser *parser = gst_h265_parser_new();
    GstH265VPS vps;
    GstH265SPS sps;
    GstH265PPS pps;
    GstH265SliceHdr slice;
    for (auto _ : state) {
        uint64_t slices = 0;
        for (const Packet &p : s.packets) {
            const uint8_t *data = s.bytes.data() + p.offset;
            guint offset = 0;
            GstH265NalUnit nalu;
            for (;;) {
                const GstH265ParserResult found =
                    gst_h265_parser_identify_nalu(parser, data, offset, p.size, &nalu);
                if (found != GST_H265_PARSER_OK && found != GST_H265_PARSER_NO_NAL_END) {
                    break;
                }
                switch (nalu.type) {
                case GST_H265_NAL_VPS:
                    gst_h265_parser_parse_vps(parser, &nalu, &vps);
                    break;
                case GST_H265_NAL_SPS:
                    gst_h265_parser_parse_sps(parser, &nalu, &sps, TRUE);
                    break;
                case GST_H265_NAL_PPS:
                    gst_h265_parser_parse_pps(parser, &nalu, &pps);
                    break;
                default:
                    if (isSliceType(nalu.type)) {
                        if (gst_h265_parser_parse_slice_hdr(parser, &nalu, &slice) ==
                            GST_H265_PARSER_OK) {
                            ++slices;
                        }
                        gst_h265_slice_hdr_free(&slice);
                    } else {
                        gst_h265_parser_parse_nal(parser, &nalu);
                    }
                    break;
                }
                offset = nalu.offset + nalu.size;
                if (found == GST_H265_PARSER_NO_NAL_END) {
                    break;
                }
            }
        }
        if (!checkSlices(state, s, slices, "GStreamer")) {
            break;
        }
    }
    gst_h265_parser_free(parser);
    setCounters(state, s);
}
#endif

void registerAll() {
    for (const char *name : {"large", "small"}) {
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
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // An argument left over after the benchmark's own flags names the folder
    // of large.hevc and small.hevc.
    if (argc > 1) {
        gInputDir = argv[1];
    }
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
