// SPDX-License-Identifier: MIT
// One pass over a stream through one peer, for counting instructions under
// callgrind (count_instructions.sh): stream_pass PEER FILE, PEER one of
// zqhevc, memcpy, ffmpeg, gstreamer. Prints the packets and slice segments
// seen; exit status 1 when the peer failed or is not built in.
#include <cstdio>
#include <cstring>
#include <string>

#include "peers.h"
#include "stream_loader.h"

namespace {

template <typename Peer, typename Feed> int pass(const zqbench::Stream &s, Peer &peer, Feed feed) {
    int64_t slices = 0;
    for (const zqbench::Packet &p : s.packets) {
        const int64_t seen = feed(peer, s, p);
        if (seen < 0) {
            std::fprintf(stderr, "stream_pass: %s\n", peer.error.c_str());
            return 1;
        }
        slices += seen;
    }
    std::printf("packets %zu slices %lld of %llu bytes %llu\n", s.packets.size(),
                static_cast<long long>(slices), static_cast<unsigned long long>(s.slices),
                static_cast<unsigned long long>(s.payloadBytes));
    return slices == static_cast<int64_t>(s.slices) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: stream_pass zqhevc|memcpy|ffmpeg|gstreamer FILE\n");
        return 2;
    }
    const std::string who = argv[1];
    const zqbench::Stream s = zqbench::loadStream(argv[2], argv[2]);
    if (!s.error.empty()) {
        std::fprintf(stderr, "stream_pass: %s\n", s.error.c_str());
        return 2;
    }
    if (who == "zqhevc") {
        zqbench::ZqHevcPeer peer;
        const int rc = zqbench::open(peer) ? pass(s, peer, zqbench::zqhevcPacket) : 1;
        zqbench::close(peer);
        return rc;
    }
    if (who == "memcpy") {
        zqbench::MemcpyPeer peer;
        zqbench::open(peer, s);
        return pass(s, peer, zqbench::memcpyPacket);
    }
#ifdef ZQHEVC_BENCH_FFMPEG
    if (who == "ffmpeg") {
        zqbench::FfmpegPeer peer;
        const int rc = zqbench::open(peer) ? pass(s, peer, zqbench::ffmpegPacket) : 1;
        zqbench::close(peer);
        return rc;
    }
#endif
#ifdef ZQHEVC_BENCH_GSTREAMER
    if (who == "gstreamer") {
        zqbench::GstreamerPeer peer;
        const int rc = zqbench::open(peer) ? pass(s, peer, zqbench::gstreamerPacket) : 1;
        zqbench::close(peer);
        return rc;
    }
#endif
    std::fprintf(stderr, "stream_pass: no peer '%s' in this build\n", who.c_str());
    return 1;
}
