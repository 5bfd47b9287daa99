// hevcparse: checks H.265/HEVC Annex-B byte streams with ZqHevcParserlib.
//
// The tool splits each stream into access units, hands every access unit to
// the library as one packet and reports what the library says. The library
// prints its diagnostics to standard output; the report goes to a duplicate of
// the original standard output, and file descriptor 1 is pointed elsewhere
// (a capture file, standard error or /dev/null), so that the report, JSON in
// particular, never mixes with the library's messages.
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#if defined(__GLIBC__)
#include <stdio_ext.h>
#endif
#include <unistd.h>
#include <vector>

#include "ZqHevcParser.h"
#include "au_splitter.h"
#include "stream_description.h"
#include "unit_source.h"

#ifndef HEVCPARSE_VERSION
#define HEVCPARSE_VERSION "0"
#endif

// The bundled sample stream, generated at build time from tools/sample/.
extern const unsigned char hevcparse_sample[];
extern const size_t hevcparse_sample_size;

namespace {

using hevcparse::AccessUnit;
using hevcparse::ContainerInfo;
using hevcparse::ContainerTimes;
using hevcparse::SourceStatus;
using hevcparse::UnitSource;
using Clock = std::chrono::steady_clock;

constexpr int kExitOk = 0;
constexpr int kExitUnitFailed = 1;
constexpr int kExitInputError = 2;
constexpr int kExitReportClosed = 3; // the report's reader went away (EPIPE)

const char *const kUsage =
    "Usage: hevcparse [OPTION]... [FILE]...\n"
    "Check H.265/HEVC Annex-B byte streams with ZqHevcParserlib: split each stream\n"
    "into access units, hand each access unit to the library as one packet and\n"
    "report what the library says.\n"
    "\n"
    "  FILE                  an Annex-B stream, or an MP4/MOV, Matroska or MPEG-TS\n"
    "                        file when built with libavformat; '-' reads an\n"
    "                        Annex-B stream from standard input. Each file gets a\n"
    "                        parser of its own. Without FILE the bundled sample\n"
    "                        stream is checked.\n"
    "      --json            one JSON object per access unit (JSON Lines), then a\n"
    "                        summary object per file\n"
    "  -q, --quiet           print only the failing access units and the summary\n"
    "      --lib-messages=WHERE\n"
    "                        where the library's own messages go:\n"
    "                          stderr  standard error, one line per message, tagged\n"
    "                                  with file and access unit (default)\n"
    "                          raw     standard error, bytes as the library wrote\n"
    "                                  them (GBK)\n"
    "                          none    dropped\n"
    "      --no-lib-messages same as --lib-messages=none\n"
    "      --no-progress     no progress line on standard error\n"
    "      --no-containers   read no container: refuse MP4, Matroska and MPEG-TS\n"
    "                        files as a build without libavformat does\n"
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and exit\n"
    "\n"
    "Example:\n"
    "  ffmpeg -i in.mp4 -c:v copy -bsf:v hevc_mp4toannexb -f hevc - | hevcparse -\n"
    "\n"
    "The report begins with a description of the stream (profile, level, format,\n"
    "sizes, frame rate, colour) and its summary adds IRAP pictures, GOP structure,\n"
    "duration, bitrate and what the SEI messages say (HDR10, captions, recovery\n"
    "points, time codes, picture hash).\n"
    "\n"
    "Exit status: 0 when every access unit returned 0, 1 when any returned a\n"
    "negative code, 2 for a usage or input error (also an H.264 stream, and a\n"
    "container this build cannot read), 3 when standard output was closed (a\n"
    "broken pipe) and the check stopped there.\n"
    "Containers: %s\n";

enum class LibMessages { Stderr, Raw, None };

struct Options {
    bool json = false;
    bool quiet = false;
    bool progress = true;
    bool containers = true;
    LibMessages libMessages = LibMessages::Stderr;
    std::vector<std::string> files;
};

// Where everything goes.
struct Output {
    FILE *report = nullptr; // duplicate of the original standard output
    bool reportIsTty = false;
    LibMessages libMessages = LibMessages::Stderr;
    int captureFd = -1; // file that fd 1 points at in Stderr mode
    bool progressAllowed = false;
    bool progressShown = false;
    int reportErrno = 0; // errno of the first failed write of the report, 0 when none
};

// After every write of the report: false once a write has failed (errno is
// still that of the failed call here). Nothing more is written then, nor
// read: a closed pipe (EPIPE, SIGPIPE being ignored) ends the tool quietly.
bool reportAlive(Output &out) {
    if (out.reportErrno == 0 && std::ferror(out.report)) {
        out.reportErrno = errno != 0 ? errno : EIO;
    }
    return out.reportErrno == 0;
}

// The exit status of a run whose report could not be written: 3 without a
// word for a closed pipe, 2 and a message for any other failure.
int reportFailure(int reportErrno) {
    if (reportErrno == EPIPE) {
        return kExitReportClosed;
    }
    std::fprintf(stderr, "hevcparse: cannot write the report: %s\n", std::strerror(reportErrno));
    return kExitInputError;
}

// Totals of one input, or of all inputs.
struct Totals {
    uint64_t accessUnits = 0;
    uint64_t pictures[3] = {0, 0, 0}; // by slice_type: B, P, I, result 0 only
    uint64_t noSlice = 0;             // access units without a slice segment
    uint64_t failed = 0;
    std::map<int32_t, uint64_t> errors;
    uint64_t bytes = 0;
    double seconds = 0.0;
};

void addTotals(Totals &into, const Totals &from) {
    into.accessUnits += from.accessUnits;
    for (int i = 0; i < 3; ++i) {
        into.pictures[i] += from.pictures[i];
    }
    into.noSlice += from.noSlice;
    into.failed += from.failed;
    for (const auto &e : from.errors) {
        into.errors[e.first] += e.second;
    }
    into.bytes += from.bytes;
    into.seconds += from.seconds;
}

const char *resultName(int32_t code) {
    switch (code) {
    case HEVCPARSER_OK:
        return "HEVCPARSER_OK";
    case HEVCPARSER_ERR_VPS_NAL:
        return "HEVCPARSER_ERR_VPS_NAL";
    case HEVCPARSER_ERR_SPS_NAL:
        return "HEVCPARSER_ERR_SPS_NAL";
    case HEVCPARSER_ERR_PPS_NAL:
        return "HEVCPARSER_ERR_PPS_NAL";
    case HEVCPARSER_ERR_SLICE_NAL:
        return "HEVCPARSER_ERR_SLICE_NAL";
    case HEVCPARSER_ERR_REF_MISSING:
        return "HEVCPARSER_ERR_REF_MISSING";
    case HEVCPARSER_ERR_MULTI_FRAME:
        return "HEVCPARSER_ERR_MULTI_FRAME";
    case HEVCPARSER_ERR_NO_START_CODE:
        return "HEVCPARSER_ERR_NO_START_CODE";
    case HEVCPARSER_ERR_BITSTREAM:
        return "HEVCPARSER_ERR_BITSTREAM";
    case HEVCPARSER_ERR_VPS_VALUE:
        return "HEVCPARSER_ERR_VPS_VALUE";
    case HEVCPARSER_ERR_SPS_VALUE:
        return "HEVCPARSER_ERR_SPS_VALUE";
    case HEVCPARSER_ERR_PPS_VALUE:
        return "HEVCPARSER_ERR_PPS_VALUE";
    case HEVCPARSER_ERR_SLICE_VALUE:
        return "HEVCPARSER_ERR_SLICE_VALUE";
    case HEVCPARSER_ERR_NAL_TOO_BIG:
        return "HEVCPARSER_ERR_NAL_TOO_BIG";
    case HEVCPARSER_ERR_SCALING_LIST:
        return "HEVCPARSER_ERR_SCALING_LIST";
    case HEVCPARSER_ERR_ST_RPS:
        return "HEVCPARSER_ERR_ST_RPS";
    default:
        return code < 0 ? "HEVCPARSER_ERR_UNKNOWN" : "HEVCPARSER_UNKNOWN";
    }
}

const char *sliceTypeLetter(uint32_t type) {
    switch (type) {
    case 0:
        return "B";
    case 1:
        return "P";
    case 2:
        return "I";
    default:
        return "?";
    }
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the bytes there
// are no such sequence; *bad then says how many bytes one U+FFFD replaces: the
// longest start of a well-formed sequence, at least one byte.
size_t utf8Sequence(const std::string &s, size_t i, size_t *bad) {
    const auto lead = static_cast<unsigned char>(s[i]);
    size_t length = 0;
    unsigned char low = 0x80; // bounds of the byte after the lead
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong form
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;  // no overlong form
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    }
    *bad = 1;
    for (size_t k = 1; k < length; ++k) {
        if (i + k >= s.size()) {
            return 0;
        }
        const auto c = static_cast<unsigned char>(s[i + k]);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) {
            return 0;
        }
        *bad = k + 1;
    }
    return length;
}

// A JSON string of any bytes: UTF-8 is kept, each ill-formed sequence becomes
// U+FFFD, quotes, backslashes and control characters are escaped.
std::string jsonString(const std::string &s) {
    std::string out = "\"";
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            size_t bad = 1;
            const size_t length = utf8Sequence(s, i, &bad);
            if (length > 0) {
                out.append(s, i, length);
                i += length;
            } else {
                out += "\xEF\xBF\xBD"; // U+FFFD REPLACEMENT CHARACTER
                i += bad;
            }
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            out += esc;
        } else {
            out += c;
        }
        ++i;
    }
    out += '"';
    return out;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---------------------------------------------------------------------------
// Standard output juggling and the library's messages.

// Points fd 1 away from the report. False if standard output is not open.
bool setUpOutput(Output &out, LibMessages mode) {
    const int reportFd = dup(STDOUT_FILENO);
    if (reportFd < 0) {
        return false;
    }
    (void)fcntl(reportFd, F_SETFD, FD_CLOEXEC);
    out.report = fdopen(reportFd, "w");
    if (out.report == nullptr) {
        return false;
    }
    out.reportIsTty = isatty(reportFd) != 0;
    if (out.reportIsTty) {
        std::setvbuf(out.report, nullptr, _IOLBF, 0);
    } else {
        std::setvbuf(out.report, nullptr, _IOFBF, size_t{1} << 16);
    }

    out.libMessages = mode;
    if (mode == LibMessages::Stderr) {
        FILE *capture = std::tmpfile();
        if (capture != nullptr && dup2(fileno(capture), STDOUT_FILENO) >= 0) {
            out.captureFd = fileno(capture);
        } else {
            out.libMessages = LibMessages::Raw;
        }
    }
    if (out.libMessages == LibMessages::None) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0) {
            out.libMessages = LibMessages::Raw;
        }
        if (null >= 0) {
            close(null);
        }
    }
    if (out.libMessages == LibMessages::Raw) {
        dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    // Fully buffered whatever fd 1 now is; drainLibMessages flushes.
    std::setvbuf(stdout, nullptr, _IOFBF, size_t{1} << 16);
    return true;
}

void clearProgress(Output &out) {
    if (out.progressShown) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        out.progressShown = false;
    }
}

// Writes one captured message line to standard error, tagged, with the GBK
// full-width colon and comma that the library uses shown in UTF-8.
void writeMessageLine(const std::string &label, uint64_t au, const char *line, size_t length) {
    std::string text = "hevcparse: " + label + ": au " + std::to_string(au) + ": ";
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        const unsigned char next = i + 1 < length ? static_cast<unsigned char>(line[i + 1]) : 0;
        if (c == 0xA3 && next == 0xBA) {
            text += "\xEF\xBC\x9A";
            ++i;
        } else if (c == 0xA3 && next == 0xAC) {
            text += "\xEF\xBC\x8C";
            ++i;
        } else if (c != '\r') {
            text += static_cast<char>(c);
        }
    }
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// Called after every library call: moves what the library printed out of the
// capture file, or at least out of the stdio buffer.
void drainLibMessages(Output &out, const std::string &label, uint64_t au) {
    if (out.libMessages == LibMessages::None) {
        return;
    }
#if defined(__GLIBC__)
    // Most calls print nothing; spare them the system calls. (Only output of
    // exactly a multiple of the buffer size would wait for the next message.)
    if (__fpending(stdout) == 0) {
        return;
    }
#endif
    std::fflush(stdout);
    if (out.captureFd < 0) {
        return;
    }
    const off_t length = lseek(out.captureFd, 0, SEEK_CUR);
    if (length <= 0) {
        return;
    }
    std::string text(static_cast<size_t>(length), '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n =
            pread(out.captureFd, &text[got], text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    if (ftruncate(out.captureFd, 0) != 0) {
        // Nothing to do: the next drain shows the same text again at worst.
    }
    lseek(out.captureFd, 0, SEEK_SET);

    clearProgress(out);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        writeMessageLine(label, au, text.data() + start, end - start);
        start = end + 1;
    }
    std::fflush(stderr);
}

// ---------------------------------------------------------------------------
// Progress on a terminal.

struct Progress {
    Clock::time_point start;
    Clock::time_point last;
    bool enabled = false;
};

void progressTick(Output &out, Progress &p, const std::string &label, uint64_t bytes,
                  uint64_t units) {
    if (!p.enabled) {
        return;
    }
    const Clock::time_point now = Clock::now();
    // Nothing for the first half second (short inputs), then five times a second.
    if (now - p.start < std::chrono::milliseconds(500) ||
        now - p.last < std::chrono::milliseconds(200)) {
        return;
    }
    p.last = now;
    const double seconds = std::chrono::duration<double>(now - p.start).count();
    std::fprintf(stderr, "\r\033[K%s: %.1f MB, %" PRIu64 " access units, %.1f MB/s", label.c_str(),
                 static_cast<double>(bytes) / 1e6, units,
                 static_cast<double>(bytes) / 1e6 / seconds);
    std::fflush(stderr);
    out.progressShown = true;
}

// ---------------------------------------------------------------------------
// The report.

struct UnitReport {
    uint64_t index = 0;
    const AccessUnit *unit = nullptr;
    int32_t result = 0;
    HevcParserFrameInfo info{};
    bool sizeKnown = false;
    const ContainerInfo *container = nullptr; // null for an Annex-B input
    ContainerTimes times;                     // from the container
};

// A container timestamp in seconds of the stream's time base.
double tickSeconds(const ContainerInfo &c, int64_t ticks) {
    return c.timeBaseDen == 0 ? 0.0 : static_cast<double>(ticks) * c.timeBaseNum / c.timeBaseDen;
}

// "0.040000", or "-" / null when the container gives none.
std::string timeText(const ContainerInfo *c, int64_t ticks, bool json) {
    if (c == nullptr || ticks == hevcparse::kNoTimestamp) {
        return json ? "null" : "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", tickSeconds(*c, ticks));
    return text;
}

std::string ticksJson(const ContainerInfo *c, int64_t ticks) {
    return c == nullptr || ticks == hevcparse::kNoTimestamp ? "null" : std::to_string(ticks);
}

// Sentinels that show whether the library has ever written a field.
constexpr int32_t kUnsetSize = INT32_MIN;

void printUnitText(FILE *f, const UnitReport &r) {
    const AccessUnit &u = *r.unit;
    // A unit of a layer other than the base layer is written TYPE:LAYER.
    std::string nal;
    for (size_t i = 0; i < u.nalTypes.size(); ++i) {
        nal += (i ? "," : "") + std::to_string(u.nalTypes[i]);
        if (u.nalLayers[i] != 0) {
            nal += ":" + std::to_string(u.nalLayers[i]);
        }
    }
    if (nal.empty()) {
        nal = "-";
    }
    char picture[32] = "-";
    if (r.sizeKnown) {
        std::snprintf(picture, sizeof picture, "%" PRId32 "x%" PRId32, r.info.width, r.info.height);
    }
    const bool hasSlice = u.sliceSegments > 0;
    char poc[16] = "-";
    if (hasSlice) {
        std::snprintf(poc, sizeof poc, "%" PRId32, r.info.PicOrderCntVal);
    }
    const bool multi = (r.info.flags & HEVCPARSER_FLAG_MULTI_SLICE) != 0;
    std::string times;
    if (r.container != nullptr) {
        char text[64];
        std::snprintf(text, sizeof text, "%12s %12s ",
                      timeText(r.container, r.times.pts, false).c_str(),
                      timeText(r.container, r.times.dts, false).c_str());
        times = text;
    }
    std::fprintf(f,
                 "%6" PRIu64 " %10" PRIu64 " %8zu %4" PRId32 " %-28s %-9s %-4s %6s %6d %-5s %s%s\n",
                 r.index, u.pos, u.size, r.result, resultName(r.result), picture,
                 hasSlice ? sliceTypeLetter(r.info.slice_type) : "-", poc, u.sliceSegments,
                 multi ? "yes" : "no", times.c_str(), nal.c_str());
}

// The name line, the description of the stream's parameter sets (empty when
// none has been parsed yet) and the column names.
void printTextHeader(FILE *f, const std::string &label, const ContainerInfo *container,
                     const std::string &description) {
    if (container != nullptr) {
        std::fprintf(f, "# %s (%s, through libavformat)\n", label.c_str(),
                     container->format.c_str());
    } else {
        std::fprintf(f, "# %s\n", label.c_str());
    }
    if (!description.empty()) {
        std::fprintf(f, "stream\n%s", description.c_str());
    }
    std::fprintf(f, "%6s %10s %8s %4s %-28s %-9s %-4s %6s %6s %-5s %s%s\n", "au", "pos", "size",
                 "code", "result", "picture", "type", "poc", "slices", "multi",
                 container != nullptr ? "         pts          dts " : "", "nal_types");
}

void printUnitJson(FILE *f, const UnitReport &r, const std::string &label) {
    const AccessUnit &u = *r.unit;
    std::string s = "{\"au\":" + std::to_string(r.index) + ",\"pos\":" + std::to_string(u.pos) +
                    ",\"size\":" + std::to_string(u.size) + ",\"nal_types\":[";
    for (size_t i = 0; i < u.nalTypes.size(); ++i) {
        s += (i ? "," : "") + std::to_string(u.nalTypes[i]);
    }
    s += "],\"nal_layers\":[";
    for (size_t i = 0; i < u.nalLayers.size(); ++i) {
        s += (i ? "," : "") + std::to_string(u.nalLayers[i]);
    }
    s += "],\"result\":" + std::to_string(r.result) +
         ",\"result_name\":" + jsonString(resultName(r.result));
    if (r.sizeKnown) {
        s += ",\"width\":" + std::to_string(r.info.width) +
             ",\"height\":" + std::to_string(r.info.height);
    } else {
        s += ",\"width\":null,\"height\":null";
    }
    if (u.sliceSegments > 0) {
        s += ",\"slice_type\":" + jsonString(sliceTypeLetter(r.info.slice_type)) +
             ",\"slice_types\":[" + std::to_string(r.info.slice_type) +
             "],\"poc\":" + std::to_string(r.info.PicOrderCntVal);
    } else {
        s += ",\"slice_type\":null,\"slice_types\":[],\"poc\":null";
    }
    const bool multi = (r.info.flags & HEVCPARSER_FLAG_MULTI_SLICE) != 0;
    s += ",\"slices\":" + std::to_string(u.sliceSegments) +
         ",\"multi_slice\":" + (multi ? "true" : "false") +
         ",\"pts\":" + ticksJson(r.container, r.times.pts) +
         ",\"pts_time\":" + timeText(r.container, r.times.pts, true) +
         ",\"dts\":" + ticksJson(r.container, r.times.dts) +
         ",\"dts_time\":" + timeText(r.container, r.times.dts, true) +
         ",\"file\":" + jsonString(label) + "}\n";
    std::fwrite(s.data(), 1, s.size(), f);
}

// description: the stream description's lines for the summary, empty for
// none.
void printSummaryText(FILE *f, const std::string &label, const Totals &t, const char *error,
                      const std::string &description = std::string()) {
    std::fprintf(f, "summary %s\n", label.c_str());
    if (error != nullptr) {
        std::fprintf(f, "  error         %s\n", error);
        if (t.accessUnits == 0) {
            return;
        }
    }
    std::fprintf(f, "  access units  %" PRIu64 "\n", t.accessUnits);
    std::fprintf(f,
                 "  pictures      I %" PRIu64 ", P %" PRIu64 ", B %" PRIu64 " (result 0); %" PRIu64
                 " access units without a slice segment\n",
                 t.pictures[2], t.pictures[1], t.pictures[0], t.noSlice);
    if (t.errors.empty()) {
        std::fprintf(f, "  errors        none\n");
    } else {
        std::fprintf(f, "  errors        %" PRIu64 " access units failed:", t.failed);
        const char *sep = " ";
        for (auto it = t.errors.rbegin(); it != t.errors.rend(); ++it) {
            std::fprintf(f, "%s%" PRIu64 " x %" PRId32 " %s", sep, it->second, it->first,
                         resultName(it->first));
            sep = ", ";
        }
        std::fprintf(f, "\n");
    }
    const double seconds = t.seconds > 0 ? t.seconds : 1e-9;
    std::fprintf(f, "  bytes         %" PRIu64 " in %.3f s (%.1f MB/s, %.0f access units/s)\n",
                 t.bytes, t.seconds, static_cast<double>(t.bytes) / 1e6 / seconds,
                 static_cast<double>(t.accessUnits) / seconds);
    std::fputs(description.c_str(), f);
}

// stream: the "format" and "stream" members of an input's summary, empty
// for the total.
void printSummaryJson(FILE *f, const std::string *label, size_t files, const Totals &t,
                      const char *error, int status, const std::string &stream = std::string()) {
    std::string s = "{\"summary\":true";
    if (label != nullptr) {
        s += ",\"file\":" + jsonString(*label);
    } else {
        s += ",\"file\":null,\"files\":" + std::to_string(files);
    }
    if (error != nullptr) {
        s += ",\"error\":" + jsonString(error);
    }
    s += ",\"access_units\":" + std::to_string(t.accessUnits) +
         ",\"pictures\":{\"I\":" + std::to_string(t.pictures[2]) +
         ",\"P\":" + std::to_string(t.pictures[1]) + ",\"B\":" + std::to_string(t.pictures[0]) +
         "},\"no_slice\":" + std::to_string(t.noSlice) + ",\"failed\":" + std::to_string(t.failed) +
         ",\"errors\":{";
    const char *sep = "";
    for (auto it = t.errors.rbegin(); it != t.errors.rend(); ++it) {
        s += std::string(sep) + "\"" + std::to_string(it->first) +
             "\":" + std::to_string(it->second);
        sep = ",";
    }
    const double seconds = t.seconds > 0 ? t.seconds : 1e-9;
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, ",\"seconds\":%.6f,\"bytes_per_second\":%.0f", t.seconds,
                  static_cast<double>(t.bytes) / seconds);
    s += "},\"bytes\":" + std::to_string(t.bytes) + numbers + stream +
         ",\"status\":" + std::to_string(status) + "}\n";
    std::fwrite(s.data(), 1, s.size(), f);
}

// ---------------------------------------------------------------------------
// One input.

struct Input {
    std::string label; // as reported
    int fd = -1;       // -1 for the bundled sample
    bool ownsFd = false;
};

void inputError(Output &out, const std::string &label, const std::string &what) {
    clearProgress(out);
    std::fprintf(stderr, "hevcparse: %s: %s\n", label.c_str(), what.c_str());
    std::fflush(stderr);
}

// Opens a named input; an empty string and a message on failure.
bool openInput(const std::string &name, Input &in, std::string &error) {
    in.label = name;
    if (name == "-") {
        in.label = "-";
        in.fd = STDIN_FILENO;
        in.ownsFd = false;
    } else {
        in.fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (in.fd < 0) {
            error = std::string("cannot open: ") + std::strerror(errno);
            return false;
        }
        in.ownsFd = true;
    }
    struct stat st {};
    if (fstat(in.fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        error = "is a directory";
        return false;
    }
    return true;
}

// What one access unit adds to the stream description: its parameter sets
// (the first picture that parsed), its place in the GOP structure, its SEI.
void describeUnit(hevcparse::StreamTracker &tracker, const HevcParserContext *parser,
                  const UnitReport &r) {
    const AccessUnit &u = *r.unit;
    hevcparse::UnitFacts facts;
    facts.au = r.index;
    facts.pos = u.pos;
    facts.size = u.size;
    bool sei = false;
    for (size_t i = 0; i < u.nalTypes.size(); ++i) {
        const int type = u.nalTypes[i];
        if (u.nalLayers[i] != 0) {
            continue;
        }
        if (facts.firstVclType < 0 && ((type >= 0 && type <= 9) || (type >= 16 && type <= 21))) {
            facts.firstVclType = type;
        }
        facts.hasEos = facts.hasEos || type == 36;
        sei = sei || type == 39 || type == 40;
    }
    facts.parsed = r.result == HEVCPARSER_OK && u.sliceSegments > 0;
    facts.sliceType = static_cast<int>(r.info.slice_type);
    facts.poc = r.info.PicOrderCntVal;
    if (r.container != nullptr && r.times.pts != hevcparse::kNoTimestamp) {
        facts.pts = r.times.pts;
        facts.ptsSeconds = tickSeconds(*r.container, r.times.pts);
    }
    if (facts.parsed && !tracker.params.present) {
        tracker.params = hevcparse::describeParamSets(parser);
    }
    hevcparse::trackUnit(tracker, facts);
    if (sei) {
        hevcparse::readSeiOfAccessUnit(u.data, u.size, r.index, tracker.sei);
    }
}

// Checks one stream; returns its exit status (0, 1 or 2).
int checkStream(const Options &opt, Output &out, Input &in, Totals &totals) {
    UnitSource source;
    if (in.fd >= 0) {
        std::string refused;
        if (!hevcparse::sourceOpenFd(source, in.fd, in.label == "-", in.label, in.label,
                                     opt.containers, refused)) {
            inputError(out, in.label, refused);
            if (opt.json) {
                printSummaryJson(out.report, &in.label, 1, totals, refused.c_str(), kExitInputError,
                                 ",\"stream\":null");
            } else {
                printSummaryText(out.report, in.label, totals, refused.c_str());
            }
            reportAlive(out);
            return kExitInputError;
        }
    } else {
        hevcparse::sourceOpenMemory(source, hevcparse_sample, hevcparse_sample_size);
    }
    const ContainerInfo *container = hevcparse::sourceContainer(source);
    hevcparse::StreamTracker tracker;
    bool describedAtTop = false;

    HevcParserContext *parser = HevcParserOpen();
    if (parser == nullptr) {
        drainLibMessages(out, in.label, 0);
        inputError(out, in.label, "cannot create a parser (out of memory)");
        if (opt.json) {
            printSummaryJson(out.report, &in.label, 1, totals, "cannot create a parser",
                             kExitInputError);
        } else {
            printSummaryText(out.report, in.label, totals, "cannot create a parser");
        }
        reportAlive(out);
        return kExitInputError;
    }

    // One record for the whole stream: the library leaves the fields that a
    // packet does not write as they were, so the picture size of the last SPS
    // stays.
    HevcParserFrameInfo info{};
    info.width = kUnsetSize;
    info.height = kUnsetSize;

    Progress progress;
    progress.start = Clock::now();
    progress.last = progress.start;
    progress.enabled = out.progressAllowed;

    AccessUnit unit;
    const char *error = nullptr;
    std::string errorText;
    int status = kExitOk;
    bool headerDone = false;
    ContainerTimes times;
    for (;;) {
        const SourceStatus next = hevcparse::sourceNext(source, unit, times, errorText);
        if (next == SourceStatus::End) {
            if (totals.accessUnits == 0) {
                errorText = "empty input";
            }
            break;
        }
        if (next == SourceStatus::Error) {
            break;
        }

        HevcParserPacket packet;
        packet.length = static_cast<uint32_t>(unit.size);
        packet.data = unit.data;
        if (out.libMessages == LibMessages::Raw) {
            clearProgress(out);
        }
        UnitReport r;
        r.index = totals.accessUnits;
        r.unit = &unit;
        r.result = HevcParserOneFrame(parser, &packet, &info);
        drainLibMessages(out, in.label, r.index);
        r.info = info;
        r.sizeKnown = info.width != kUnsetSize || info.height != kUnsetSize;
        r.container = container;
        r.times = times;
        describeUnit(tracker, parser, r);

        ++totals.accessUnits;
        totals.bytes += unit.size;
        if (r.result < 0) {
            ++totals.failed;
            ++totals.errors[r.result];
            status = kExitUnitFailed;
        } else if (unit.sliceSegments == 0) {
            ++totals.noSlice;
        } else if (info.slice_type <= 2) {
            ++totals.pictures[info.slice_type];
        }

        if (!opt.quiet || r.result != 0) {
            if (out.reportIsTty) {
                clearProgress(out);
            }
            if (opt.json) {
                printUnitJson(out.report, r, in.label);
            } else {
                if (!headerDone) {
                    const std::string top = hevcparse::describeParamSetsText(tracker.params);
                    printTextHeader(out.report, in.label, container, top);
                    describedAtTop = !top.empty();
                    headerDone = true;
                }
                printUnitText(out.report, r);
            }
            if (!reportAlive(out)) {
                break; // no more reading: nobody reads the report
            }
        }
        progressTick(out, progress, in.label, hevcparse::sourceBytesRead(source),
                     totals.accessUnits);
    }
    clearProgress(out);
    totals.seconds = secondsSince(progress.start);

    HevcParserClose(parser);
    drainLibMessages(out, in.label, totals.accessUnits);

    if (!reportAlive(out)) {
        return status; // no summary on a dead report; main tells the status
    }
    if (!errorText.empty()) {
        error = errorText.c_str();
        inputError(out, in.label, errorText);
        status = kExitInputError;
    }
    hevcparse::TimingFacts timing;
    if (container != nullptr) {
        timing.containerBytes = container->sampleBytes;
        if (container->firstPts != hevcparse::kNoTimestamp &&
            container->endPts > container->firstPts) {
            timing.containerDuration = true;
            timing.containerSeconds =
                tickSeconds(*container, container->endPts - container->firstPts);
        }
    }
    if (opt.json) {
        std::string stream = ",\"format\":" + (container != nullptr ? jsonString(container->format)
                                                                    : std::string("\"annexb\""));
        if (container != nullptr) {
            stream += ",\"time_base\":\"" + std::to_string(container->timeBaseNum) + "/" +
                      std::to_string(container->timeBaseDen) + "\"";
        }
        stream += ",\"stream\":" + hevcparse::describeStreamJson(tracker, timing);
        printSummaryJson(out.report, &in.label, 1, totals, error, status, stream);
    } else {
        std::string description;
        if (tracker.params.present && !describedAtTop) {
            description = hevcparse::describeParamSetsText(tracker.params);
        }
        if (tracker.pictures > 0) {
            description += hevcparse::describeSequenceText(tracker, timing);
        }
        printSummaryText(out.report, in.label, totals, error, description);
    }
    std::fflush(out.report);
    reportAlive(out);
    return status;
}

// ---------------------------------------------------------------------------
// Command line.

// 0 to run, -1 to exit 0 (help, version), -2 for a usage error.
int parseOptions(int argc, char **argv, Options &opt) {
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (optionsDone || a == "-" || a.empty() || a[0] != '-') {
            opt.files.push_back(a);
        } else if (a == "--") {
            optionsDone = true;
        } else if (a == "-h" || a == "--help") {
            std::printf(kUsage, hevcparse::containersAvailable()
                                    ? "read through libavformat (MP4/MOV, Matroska, MPEG-TS)"
                                    : "not read (built without libavformat)");
            return -1;
        } else if (a == "-V" || a == "--version") {
            std::printf("hevcparse %s (ZqHevcParserlib)\n", HEVCPARSE_VERSION);
            return -1;
        } else if (a == "--json") {
            opt.json = true;
        } else if (a == "-q" || a == "--quiet") {
            opt.quiet = true;
        } else if (a == "--no-progress") {
            opt.progress = false;
        } else if (a == "--no-containers") {
            opt.containers = false;
        } else if (a == "--no-lib-messages") {
            opt.libMessages = LibMessages::None;
        } else if (a.rfind("--lib-messages=", 0) == 0) {
            const std::string where = a.substr(std::strlen("--lib-messages="));
            if (where == "stderr") {
                opt.libMessages = LibMessages::Stderr;
            } else if (where == "raw") {
                opt.libMessages = LibMessages::Raw;
            } else if (where == "none") {
                opt.libMessages = LibMessages::None;
            } else {
                std::fprintf(stderr,
                             "hevcparse: --lib-messages takes stderr, raw or none, not '%s'\n"
                             "Try 'hevcparse --help'.\n",
                             where.c_str());
                return -2;
            }
        } else {
            std::fprintf(stderr, "hevcparse: unknown option '%s'\nTry 'hevcparse --help'.\n",
                         a.c_str());
            return -2;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // A reader that goes away shows as EPIPE on the next write of the report,
    // which ends the tool quietly, rather than as a signal that kills it.
    std::signal(SIGPIPE, SIG_IGN);

    Options opt;
    const int parsed = parseOptions(argc, argv, opt);
    if (parsed == -1) {
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            return reportFailure(errno != 0 ? errno : EIO);
        }
        return kExitOk;
    }
    if (parsed == -2) {
        return kExitInputError;
    }
    size_t stdinCount = 0;
    for (const std::string &f : opt.files) {
        stdinCount += f == "-" ? 1u : 0u;
    }
    if (stdinCount > 1) {
        std::fprintf(stderr, "hevcparse: standard input ('-') can be read only once\n");
        return kExitInputError;
    }

    Output out;
    if (!setUpOutput(out, opt.libMessages)) {
        std::fprintf(stderr, "hevcparse: standard output is not open\n");
        return kExitInputError;
    }
    // The per-unit lines on a terminal show the progress themselves.
    out.progressAllowed =
        opt.progress && isatty(STDERR_FILENO) != 0 && (!out.reportIsTty || opt.quiet || opt.json);

    std::vector<std::string> names = opt.files;
    const bool sample = names.empty();
    if (sample) {
        names.push_back("");
    }

    int status = kExitOk;
    Totals all;
    for (const std::string &name : names) {
        if (!reportAlive(out)) {
            break;
        }
        Input in;
        std::string error;
        if (sample) {
            in.label = "<bundled sample>";
        } else if (!openInput(name, in, error)) {
            inputError(out, name, error);
            if (opt.json) {
                printSummaryJson(out.report, &name, 1, Totals(), error.c_str(), kExitInputError);
            } else {
                printSummaryText(out.report, name, Totals(), error.c_str());
            }
            reportAlive(out);
            if (in.ownsFd) {
                close(in.fd);
            }
            status = kExitInputError;
            continue;
        }
        Totals totals;
        const int s = checkStream(opt, out, in, totals);
        if (in.ownsFd) {
            close(in.fd);
        }
        status = s > status ? s : status;
        addTotals(all, totals);
    }
    if (names.size() > 1 && reportAlive(out)) {
        if (opt.json) {
            printSummaryJson(out.report, nullptr, names.size(), all, nullptr, status);
        } else {
            printSummaryText(out.report, "(all " + std::to_string(names.size()) + " files)", all,
                             nullptr);
        }
    }
    if (reportAlive(out)) {
        std::fflush(out.report);
    }
    if (!reportAlive(out)) {
        // The report is incomplete: a worse status than any input's.
        const int failure = reportFailure(out.reportErrno);
        return failure > status ? failure : status;
    }
    return status;
}
