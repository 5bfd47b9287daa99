// SPDX-License-Identifier: MIT
// The parsers that the benchmarks compare, behind one shape: a record, an
// open, a call per access-unit packet and a close. The packet calls are kept
// out of line under names of their own, so that a profiler can count what
// each peer spends on a packet (bench/count_instructions.sh).
#ifndef ZQBENCH_PEERS_H
#define ZQBENCH_PEERS_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ZqHevcParser.h"
#include "stream_loader.h"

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

#define ZQBENCH_NOINLINE __attribute__((noinline))

namespace zqbench {

// Keeps the compiler from dropping stores into a buffer nobody reads.
inline void clobberMemory() {
    asm volatile("" : : : "memory");
}

// Each packet call returns the slice segments (or pictures) the peer saw in
// the packet, or -1 with error set.

// The library. One context for the whole run, as a host keeps one per
// stream; a pass over the stream starts again at its first packet, which
// carries the parameter sets and an IDR picture.
struct ZqHevcPeer {
    HevcParserContext *ctx = nullptr;
    HevcParserFrameInfo info{};
    std::string error;
};

inline bool open(ZqHevcPeer &peer) {
    peer.ctx = HevcParserOpen();
    peer.error = peer.ctx == nullptr ? "HevcParserOpen failed" : "";
    return peer.ctx != nullptr;
}

ZQBENCH_NOINLINE inline int64_t zqhevcPacket(ZqHevcPeer &peer, const Stream &s, const Packet &p) {
    HevcParserPacket pkt{p.size, s.bytes.data() + p.offset};
    const int32_t rc = HevcParserOneFrame(peer.ctx, &pkt, &peer.info);
    if (rc != HEVCPARSER_OK) {
        peer.error = "HevcParserOneFrame returned " + std::to_string(rc) + " on packet " +
                     std::to_string(&p - s.packets.data());
        return -1;
    }
    return p.slices; // every unit of the packet was handled, each slice segment too
}

inline void close(ZqHevcPeer &peer) {
    HevcParserClose(peer.ctx);
}

// The bandwidth limit: every packet copied once into a reused buffer.
struct MemcpyPeer {
    std::vector<uint8_t> buffer;
    std::string error;
};

inline bool open(MemcpyPeer &peer, const Stream &s) {
    peer.buffer.resize(s.largestPacket + 1024u);
    return true;
}

ZQBENCH_NOINLINE inline int64_t memcpyPacket(MemcpyPeer &peer, const Stream &s, const Packet &p) {
    std::memcpy(peer.buffer.data(), s.bytes.data() + p.offset, p.size);
    clobberMemory();
    return p.slices;
}

#ifdef ZQHEVC_BENCH_FFMPEG
// FFmpeg's parser, one complete access unit per call. It splits the packet,
// unescapes its units and parses parameter sets and the picture's first
// slice segment header (no later one); it reports the picture's type. A
// packet whose picture it saw counts as all of its slice segments seen, so
// streams of several slice segments a picture run too (its instructions
// then leave out the later headers it does not read).
struct FfmpegPeer {
    AVCodecParserContext *parser = nullptr;
    AVCodecContext *avctx = nullptr;
    std::string error;
};

inline bool open(FfmpegPeer &peer) {
    av_log_set_level(AV_LOG_QUIET);
    peer.parser = av_parser_init(AV_CODEC_ID_HEVC);
    peer.avctx = avcodec_alloc_context3(nullptr);
    if (peer.parser == nullptr || peer.avctx == nullptr) {
        peer.error = "av_parser_init failed";
        return false;
    }
    peer.parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    return true;
}

ZQBENCH_NOINLINE inline int64_t ffmpegPacket(FfmpegPeer &peer, const Stream &s, const Packet &p) {
    uint8_t *out = nullptr;
    int outSize = 0;
    peer.parser->pict_type = AV_PICTURE_TYPE_NONE;
    av_parser_parse2(peer.parser, peer.avctx, &out, &outSize, s.bytes.data() + p.offset,
                     static_cast<int>(p.size), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    clobberMemory();
    return peer.parser->pict_type != AV_PICTURE_TYPE_NONE ? static_cast<int64_t>(p.slices) : 0;
}

inline void close(FfmpegPeer &peer) {
    av_parser_close(peer.parser);
    avcodec_free_context(&peer.avctx);
}
#endif

#ifdef ZQHEVC_BENCH_GSTREAMER
// GStreamer's codecparsers: every unit identified, parameter sets, SEI
// messages and every slice segment header parsed (the library walks every
// SEI message too, and FFmpeg's parser decodes them).
struct GstreamerPeer {
    GstH265Parser *parser = nullptr;
    GstH265VPS vps;
    GstH265SPS sps;
    GstH265PPS pps;
    GstH265SliceHdr slice;
    std::string error;
};

inline bool open(GstreamerPeer &peer) {
    peer.parser = gst_h265_parser_new();
    return peer.parser != nullptr;
}

ZQBENCH_NOINLINE inline int64_t gstreamerPacket(GstreamerPeer &peer, const Stream &s,
                                                const Packet &p) {
    const uint8_t *data = s.bytes.data() + p.offset;
    int64_t slices = 0;
    guint offset = 0;
    GstH265NalUnit nalu;
    for (;;) {
        const GstH265ParserResult found =
            gst_h265_parser_identify_nalu(peer.parser, data, offset, p.size, &nalu);
        if (found != GST_H265_PARSER_OK && found != GST_H265_PARSER_NO_NAL_END) {
            break;
        }
        switch (nalu.type) {
        case GST_H265_NAL_VPS:
            gst_h265_parser_parse_vps(peer.parser, &nalu, &peer.vps);
            break;
        case GST_H265_NAL_SPS:
            gst_h265_parser_parse_sps(peer.parser, &nalu, &peer.sps, TRUE);
            break;
        case GST_H265_NAL_PPS:
            gst_h265_parser_parse_pps(peer.parser, &nalu, &peer.pps);
            break;
        case GST_H265_NAL_PREFIX_SEI:
        case GST_H265_NAL_SUFFIX_SEI: {
            GArray *messages = nullptr;
            gst_h265_parser_parse_sei(peer.parser, &nalu, &messages);
            if (messages != nullptr) {
                g_array_free(messages, TRUE);
            }
            break;
        }
        default:
            if (isSliceType(nalu.type)) {
                if (gst_h265_parser_parse_slice_hdr(peer.parser, &nalu, &peer.slice) ==
                    GST_H265_PARSER_OK) {
                    ++slices;
                }
                gst_h265_slice_hdr_free(&peer.slice);
            } else {
                gst_h265_parser_parse_nal(peer.parser, &nalu);
            }
            break;
        }
        offset = nalu.offset + nalu.size;
        if (found == GST_H265_PARSER_NO_NAL_END) {
            break;
        }
    }
    return slices;
}

inline void close(GstreamerPeer &peer) {
    gst_h265_parser_free(peer.parser);
}
#endif

} // namespace zqbench

#endif
