// SPDX-License-Identifier: MIT
// HEVC video read out of MP4/QuickTime, Matroska/WebM and MPEG-TS files with
// libavformat, as Annex-B access units: libavcodec's hevc_mp4toannexb
// bitstream filter turns length-prefixed samples into start-code units and
// puts the parameter sets of the sample description (hvcC) before the IRAP
// pictures; transport stream packets already are Annex-B and pass through.
// Each packet is split with the Annex-B splitter, so an access unit is the
// same record on both paths; its pos counts bytes of the converted stream,
// as if it had been piped from `ffmpeg -c:v copy -bsf:v hevc_mp4toannexb -f
// hevc -`.
//
// Built without libavformat (ZQHEVC_WITH_LIBAVFORMAT off or not found),
// containersAvailable() is false and containerOpen always fails.
#ifndef HEVCPARSE_CONTAINER_INPUT_H
#define HEVCPARSE_CONTAINER_INPUT_H

#include <cstdint>
#include <string>

#include "input/au_splitter.h"

namespace hevcparse {

constexpr int64_t kNoTimestamp = INT64_MIN;

// The packet's timestamps in ticks of ContainerInfo's time base;
// kNoTimestamp when the container has none.
struct ContainerTimes {
    int64_t pts = kNoTimestamp;
    int64_t dts = kNoTimestamp;
};

struct ContainerInfo {
    std::string
        format; // libavformat's name of the format: "mov,mp4,m4a,3gp,3g2,mj2", "mpegts", ...
    int streamIndex = -1; // of the HEVC video stream read
    int timeBaseNum = 0;  // the video stream's time base
    int timeBaseDen = 0;
    int frameRateNum = 0; // the stream's average frame rate; 0/0 unknown
    int frameRateDen = 0;
    uint64_t sampleBytes = 0; // video packet bytes as stored in the file
    // Earliest pts and latest pts + packet duration seen so far (ticks).
    int64_t firstPts = kNoTimestamp;
    int64_t endPts = kNoTimestamp;
};

// A timestamp of the container in seconds; 0 without a time base.
inline double ticksToSeconds(const ContainerInfo &c, int64_t ticks) {
    return c.timeBaseDen == 0 ? 0.0 : static_cast<double>(ticks) * c.timeBaseNum / c.timeBaseDen;
}

bool containersAvailable();

struct ContainerReader;

// Opens path and finds its HEVC video stream (libavformat's best video
// stream, or the first HEVC one when the best is another codec). Null with a message (to be
// shown after "hevcparse: LABEL: ") when the file cannot be read, has no
// video, or its video is not HEVC; label names the file in the message,
// what says what it is ("an MP4/QuickTime file"). unreadable tells the
// failures before the video's codec is known: libavformat could not open
// the file, read its streams or find a video stream.
ContainerReader *containerOpen(const std::string &path, const std::string &label,
                               const std::string &what, std::string &error, bool &unreadable);

enum class ContainerStatus { Unit, End, Error };

// The next access unit, valid until the next call; Error with a message when
// the demuxer or the filter fails.
ContainerStatus containerNext(ContainerReader *reader, AccessUnit &unit, ContainerTimes &times,
                              std::string &error);

const ContainerInfo &containerInfo(const ContainerReader *reader);

// The error that the demuxer logged last since the reader last took a video
// packet (or since containerOpen, before the first): what libavformat said at
// the end of a file that ends early ("File ended prematurely"); empty when it
// said nothing. libavformat logs through one callback for the whole process,
// and the tool reads one container at a time.
std::string containerDemuxerMessage();

// Bytes of the converted stream handed out so far.
uint64_t containerBytesOut(const ContainerReader *reader);

void containerClose(ContainerReader *reader);

} // namespace hevcparse

#endif
