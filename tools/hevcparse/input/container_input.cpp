// SPDX-License-Identifier: MIT
#include "input/container_input.h"

#if defined(HEVCPARSE_WITH_LIBAVFORMAT)

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include <dlfcn.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace hevcparse {

namespace {

// libavformat, libavcodec and libavutil are loaded on the first container
// and not at the start: loading them (some 130 libraries in all) takes
// longer than checking a small stream, and most runs read no container.
#define HEVCPARSE_AV_FUNCTIONS(X)                                                                  \
    X(av_log_set_level)                                                                            \
    X(av_log_set_callback)                                                                         \
    X(av_log_default_callback)                                                                     \
    X(av_strerror)                                                                                 \
    X(avformat_open_input)                                                                         \
    X(avformat_find_stream_info)                                                                   \
    X(av_find_best_stream)                                                                         \
    X(avcodec_get_name)                                                                            \
    X(av_bsf_get_by_name)                                                                          \
    X(av_bsf_alloc)                                                                                \
    X(avcodec_parameters_copy)                                                                     \
    X(av_bsf_init)                                                                                 \
    X(av_packet_alloc)                                                                             \
    X(av_bsf_receive_packet)                                                                       \
    X(av_read_frame)                                                                               \
    X(av_packet_unref)                                                                             \
    X(av_bsf_send_packet)                                                                          \
    X(av_packet_free)                                                                              \
    X(av_bsf_free)                                                                                 \
    X(avformat_close_input)

// Holds one pointer for each function in the list, under the function's own name, so a call reads
// av.av_read_frame(...). The :: in the decltype takes the signature from the library's header and
// not from the member being declared. The pointers are null until loadAv succeeds, so nothing may
// be called through them before that.
struct AvLibrary {
#define HEVCPARSE_AV_POINTER(name) decltype(&::name) name = nullptr;
    HEVCPARSE_AV_FUNCTIONS(HEVCPARSE_AV_POINTER)
#undef HEVCPARSE_AV_POINTER
    bool tried = false;
    std::string error; // why it could not be loaded
};

AvLibrary av;

// The libraries of the major versions this hevcparse was built with; false
// with av.error when one is missing or lacks a function.
bool loadAv() {
    // One attempt decides for the whole process: later calls load nothing and repeat the first
    // result. An empty error stands for success, so a failing path below has to set one before it
    // returns.
    if (av.tried) {
        return av.error.empty();
    }
    av.tried = true;
    void *handle = nullptr;
    // The major version is pasted into the file name, so a major of 60 gives libavutil.so.60. The
    // order matters: handle keeps the last library opened, and the lookups below need that to be
    // libavformat.
    for (const char *name : {"libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
                             "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
                             "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR)}) {
        // RTLD_NOW makes an unresolved symbol fail here, with a message, and not in the middle of
        // a check. The handles are not closed, so the function pointers stay valid for the rest of
        // the run.
        handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char *why = dlerror();
            av.error = std::string("cannot load ") + name + ": " + (why != nullptr ? why : "");
            return false;
        }
    }
// dlsym on a handle also searches the libraries it depends on, so the functions of libavcodec and
// libavutil are found through libavformat's handle.
#define HEVCPARSE_AV_LOAD(name)                                                                    \
    av.name = reinterpret_cast<decltype(av.name)>(dlsym(handle, #name));                           \
    if (av.name == nullptr) {                                                                      \
        av.error = "libavformat without " #name;                                                   \
        return false;                                                                              \
    }
    HEVCPARSE_AV_FUNCTIONS(HEVCPARSE_AV_LOAD)
#undef HEVCPARSE_AV_LOAD
    return true;
}

} // namespace

// State of one open container. Packets go from format through bsf into packet, and from there
// through splitter to the caller. The reader owns the four libav objects, which containerClose
// frees; the splitter merely points at packet's bytes, so packet must keep its data while
// splitting is true.
struct ContainerReader {
    AVFormatContext *format = nullptr;
    AVBSFContext *bsf = nullptr;
    AVPacket *packet = nullptr; // the filtered packet being split
    AVPacket *input = nullptr;  // the demuxer's packet
    int stream = -1;
    // Set at the end of the file, when the filter may still hold packets; filterDone follows once
    // it has none left to give.
    bool demuxerDone = false;
    bool filterDone = false;
    bool splitting = false; // splitter holds the filtered packet
    // True until the packet's first access unit is handed out, the one that gets the packet's
    // timestamps.
    bool firstOfPacket = false;
    Splitter splitter;
    ContainerTimes times;
    ContainerInfo info;
    // Bytes handed out so far, which is also the position of the next access unit in the converted
    // stream.
    uint64_t bytesOut = 0;
};

namespace {

// See containerDemuxerMessage.
std::string demuxerSaid;

// libavformat's messages go on to its own logger, as without this callback;
// the errors of a demuxer (logged with its AVFormatContext) are kept.
void keepDemuxerErrors(void *context, int level, const char *format, va_list args) {
    // A non-negative level may carry a colour above its low byte, so 0x8610 is masked to 0x10,
    // AV_LOG_ERROR. Lower values are more severe, hence the <= below.
    const int severity = level >= 0 ? (level & 0xFF) : level;
    // An object that logs has a pointer to its AVClass as its first member, so the context can be
    // read as a pointer to that pointer. Messages without a context are not kept.
    const AVClass *const *c = static_cast<const AVClass *const *>(context);
    if (severity <= AV_LOG_ERROR && c != nullptr && *c != nullptr &&
        std::strcmp((*c)->class_name, "AVFormatContext") == 0) {
        char text[256];
        va_list copy;
        // Formatting uses up a va_list, and the default callback at the end still needs args, so
        // the text is made from a copy. Text beyond 255 characters is cut off.
        va_copy(copy, args);
        std::vsnprintf(text, sizeof text, format, copy);
        va_end(copy);
        std::string said = text;
        while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) {
            said.pop_back();
        }
        // A later error replaces an earlier one.
        demuxerSaid = said;
    }
    av.av_log_default_callback(context, level, format, args);
}

// av_strerror writes a generic text for a code it does not know, so its result can be ignored. The
// av_err2str macro would call av_strerror directly and need libavutil at link time.
std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av.av_strerror(code, text, sizeof text);
    return text;
}

// Adds a packet to the totals. Packets come in decoding order, so the first and last packets do
// not give the time span and both ends are searched for: pts 0, 3, 1, 2 with duration 1 give
// firstPts 0 and endPts 4. A packet without pts counts for its bytes alone.
void track(ContainerInfo &info, const AVPacket *p) {
    info.sampleBytes += static_cast<uint64_t>(p->size);
    if (p->pts == AV_NOPTS_VALUE) {
        return;
    }
    if (info.firstPts == kNoTimestamp || p->pts < info.firstPts) {
        info.firstPts = p->pts;
    }
    const int64_t end = p->pts + (p->duration > 0 ? p->duration : 0);
    if (info.endPts == kNoTimestamp || end > info.endPts) {
        info.endPts = end;
    }
}

// Feeds the filter until it gives a packet; 1 with a packet, 0 at the end,
// negative on an error.
int nextFilteredPacket(ContainerReader *r, std::string &error) {
    for (;;) {
        // The filter is asked before it is fed, because one packet sent may yield several, or none
        // yet. AVERROR(EAGAIN) means that it wants more input.
        const int got = av.av_bsf_receive_packet(r->bsf, r->packet);
        if (got == 0) {
            return 1;
        }
        if (got == AVERROR_EOF) {
            return 0;
        }
        if (got != AVERROR(EAGAIN)) {
            error = "hevc_mp4toannexb: " + avError(got);
            return got;
        }
        // The filter was already flushed, so asking for more input now also means the end.
        if (r->demuxerDone) {
            return 0;
        }
        AVPacket *in = r->input;
        int rc = 0;
        for (;;) {
            // Packets of other streams, such as audio, are released and skipped; the loop ends
            // with a packet of the chosen stream or an error.
            rc = av.av_read_frame(r->format, in);
            if (rc < 0 || in->stream_index == r->stream) {
                break;
            }
            av.av_packet_unref(in);
        }
        if (rc == AVERROR_EOF) {
            r->demuxerDone = true;
            // The null packet tells the filter that no more input comes. The outer loop then goes
            // on receiving, so packets it still holds are not lost.
            rc = av.av_bsf_send_packet(r->bsf, nullptr); // flush
        } else if (rc < 0) {
            error = "cannot read the container: " + avError(rc);
            return rc;
        } else {
            // Has to come before the send, which leaves the packet blank.
            track(r->info, in);
            demuxerSaid.clear();
            rc = av.av_bsf_send_packet(r->bsf, in); // takes the packet's data, leaves it blank
            // Frees the data if the send failed and left it with the packet; after a successful
            // send there is nothing to release.
            av.av_packet_unref(in);
        }
        if (rc < 0 && rc != AVERROR_EOF) {
            error = "hevc_mp4toannexb: " + avError(rc);
            return rc;
        }
    }
}

} // namespace

// Tells that support was built in, not that the libraries can be loaded; containerOpen finds that
// out.
bool containersAvailable() {
    return true;
}

// Works in stages: load the libraries, open the file, choose the stream, set up the filter, then
// copy the stream's figures to info. From the point where the reader exists, a failing stage sets
// error and closes the half-built reader, whose unset pointers are null.
ContainerReader *containerOpen(const std::string &path, const std::string &label,
                               const std::string &what, std::string &error, bool &unreadable) {
    if (!loadAv()) {
        error = av.error;
        unreadable = false;
        return nullptr;
    }
    // The level limits what the default callback prints. The callback set next is called for every
    // level and has to judge severity itself.
    av.av_log_set_level(AV_LOG_ERROR);
    av.av_log_set_callback(keepDemuxerErrors);
    demuxerSaid.clear();
    // Holds for the three failures up to the stream search and is taken back once a video stream
    // is found. A failed loadAv reports false, as it says nothing about the file.
    unreadable = true;
    auto *r = new ContainerReader();
    int rc = av.avformat_open_input(&r->format, path.c_str(), nullptr, nullptr);
    if (rc < 0) {
        error = "libavformat cannot open it: " + avError(rc);
        containerClose(r);
        return nullptr;
    }
    rc = av.avformat_find_stream_info(r->format, nullptr);
    if (rc < 0) {
        error = "libavformat cannot read its streams: " + avError(rc);
        containerClose(r);
        return nullptr;
    }
    const std::string format = r->format->iformat->name;
    rc = av.av_find_best_stream(r->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (rc < 0) {
        error = what + " (" + format + ") without a video stream";
        containerClose(r);
        return nullptr;
    }
    unreadable = false;
    r->stream = rc;
    // The first HEVC video stream when the best one is another codec.
    for (unsigned i = 0; i < r->format->nb_streams; ++i) {
        const AVCodecParameters *p = r->format->streams[i]->codecpar;
        // Tests the stream chosen so far, so the search stops changing it after the first hit:
        // with H.264 as best stream 0 and HEVC in 1 and 2, it moves to 1 and stays there.
        if (r->format->streams[r->stream]->codecpar->codec_id != AV_CODEC_ID_HEVC &&
            p->codec_type == AVMEDIA_TYPE_VIDEO && p->codec_id == AV_CODEC_ID_HEVC) {
            r->stream = static_cast<int>(i);
        }
    }
    const AVStream *st = r->format->streams[r->stream];
    if (st->codecpar->codec_id != AV_CODEC_ID_HEVC) {
        const char *codec = av.avcodec_get_name(st->codecpar->codec_id);
        error = what + " (" + format + ") whose video (stream " + std::to_string(r->stream) +
                ") is " + codec + ", not H.265/HEVC: hevcparse checks H.265 only; 'ffprobe " +
                label + "' describes it";
        containerClose(r);
        return nullptr;
    }
    const AVBitStreamFilter *filter = av.av_bsf_get_by_name("hevc_mp4toannexb");
    if (filter == nullptr) {
        error = "this libavcodec has no hevc_mp4toannexb bitstream filter";
        containerClose(r);
        return nullptr;
    }
    if ((rc = av.av_bsf_alloc(filter, &r->bsf)) < 0 ||
        (rc = av.avcodec_parameters_copy(r->bsf->par_in, st->codecpar)) < 0) {
        error = "hevc_mp4toannexb: " + avError(rc);
        containerClose(r);
        return nullptr;
    }
    // The input parameters and time base must be set before av_bsf_init, which reads them; the
    // parameters include the sample description.
    r->bsf->time_base_in = st->time_base;
    if ((rc = av.av_bsf_init(r->bsf)) < 0) {
        error = "hevc_mp4toannexb cannot read the sample description: " + avError(rc);
        containerClose(r);
        return nullptr;
    }
    r->packet = av.av_packet_alloc();
    r->input = av.av_packet_alloc();
    if (r->packet == nullptr || r->input == nullptr) {
        error = "out of memory";
        containerClose(r);
        return nullptr;
    }
    r->info.format = format;
    r->info.streamIndex = r->stream;
    r->info.timeBaseNum = st->time_base.num;
    r->info.timeBaseDen = st->time_base.den;
    r->info.frameRateNum = st->avg_frame_rate.num;
    r->info.frameRateDen = st->avg_frame_rate.den;
    return r;
}

// Hands out the units of the current packet until the splitter has none left, then fetches the
// next packet and starts again. The unit's bytes lie in the splitter's buffer, which the next call
// may change and containerClose frees.
ContainerStatus containerNext(ContainerReader *r, AccessUnit &unit, ContainerTimes &times,
                              std::string &error) {
    for (;;) {
        if (r->splitting) {
            const SplitStatus s = splitterNext(r->splitter, unit);
            if (s == SplitStatus::Unit) {
                // The splitter starts anew for each packet, so its pos is relative to the packet
                // and is replaced. Packets of 1000 and 400 bytes with one unit each give pos 0 and
                // 1000, and bytesOut ends at 1400.
                unit.pos = r->bytesOut;
                r->bytesOut += unit.size;
                // Further access units of one packet (it should hold one)
                // have no timestamps of their own.
                times = r->firstOfPacket ? r->times : ContainerTimes();
                r->firstOfPacket = false;
                return ContainerStatus::Unit;
            }
            r->splitting = false;
            // The splitter copies from the packet in chunks, so the data can be released no
            // earlier than here. The filter also needs an empty packet to write the next one into.
            av.av_packet_unref(r->packet);
            if (s == SplitStatus::NoStartCode) {
                error = "a packet of the container at dts " + std::to_string(r->times.dts) +
                        " holds no start code after hevc_mp4toannexb";
                return ContainerStatus::Error;
            }
            if (s == SplitStatus::TooBig) {
                error = "a packet of the container is larger than 1 GiB";
                return ContainerStatus::Error;
            }
        }
        // Keeps a call after the end from asking the filter again; it returns End once more.
        if (r->filterDone) {
            return ContainerStatus::End;
        }
        const int got = nextFilteredPacket(r, error);
        if (got < 0) {
            return ContainerStatus::Error;
        }
        if (got == 0) {
            r->filterDone = true;
            return ContainerStatus::End;
        }
        r->times.pts = r->packet->pts == AV_NOPTS_VALUE ? kNoTimestamp : r->packet->pts;
        r->times.dts = r->packet->dts == AV_NOPTS_VALUE ? kNoTimestamp : r->packet->dts;
        // Resets the whole splitter, including its end-of-stream flag, so the end of a packet
        // always ends an access unit. An empty packet gives End at once and the loop moves on.
        splitterInitMemory(r->splitter, r->packet->data, static_cast<size_t>(r->packet->size));
        r->splitting = true;
        r->firstOfPacket = true;
    }
}

// The byte and timestamp totals are complete only after containerNext has returned End. The
// reference is valid until containerClose.
const ContainerInfo &containerInfo(const ContainerReader *r) {
    return r->info;
}

uint64_t containerBytesOut(const ContainerReader *r) {
    return r->bytesOut;
}

// Kept outside the reader, so it can still be asked for after containerClose.
std::string containerDemuxerMessage() {
    return demuxerSaid;
}

// Accepts null and a reader that containerOpen has only partly set up, since the libav free
// functions take pointers to null. It calls through av, which is loaded whenever a reader exists.
void containerClose(ContainerReader *r) {
    if (r == nullptr) {
        return;
    }
    av.av_packet_free(&r->packet);
    av.av_packet_free(&r->input);
    av.av_bsf_free(&r->bsf);
    av.avformat_close_input(&r->format);
    delete r;
}

} // namespace hevcparse

#else // no libavformat

namespace hevcparse {

// Lets the functions below compile with the same signatures. No reader is created in this build,
// because containerOpen returns null.
struct ContainerReader {
    ContainerInfo info;
};

bool containersAvailable() {
    return false;
}

ContainerReader *containerOpen(const std::string &, const std::string &, const std::string &,
                               std::string &error, bool &unreadable) {
    error = "this hevcparse was built without libavformat";
    // The file was not even opened, so the failure is not blamed on it.
    unreadable = false;
    return nullptr;
}

ContainerStatus containerNext(ContainerReader *, AccessUnit &, ContainerTimes &, std::string &) {
    return ContainerStatus::End;
}

const ContainerInfo &containerInfo(const ContainerReader *r) {
    return r->info;
}

uint64_t containerBytesOut(const ContainerReader *) {
    return 0;
}

std::string containerDemuxerMessage() {
    return std::string();
}

void containerClose(ContainerReader *r) {
    delete r;
}

} // namespace hevcparse

#endif
