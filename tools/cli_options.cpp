#include "cli_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef HEVCPARSE_VERSION
#define HEVCPARSE_VERSION "0"
#endif

namespace hevcparse {

const char *const kUsage =
    "Usage: hevcparse [OPTION]... [FILE]...\n"
    "Check H.265/HEVC Annex-B byte streams with ZqHevcParserlib: split each stream\n"
    "into access units, hand each access unit to the library as one packet and\n"
    "report what the library says: for a failing access unit the NAL unit it failed\n"
    "at and the library's messages.\n"
    "\n"
    "  FILE                  an Annex-B stream, or an MP4/MOV, Matroska or MPEG-TS\n"
    "                        file when built with libavformat (its HEVC video\n"
    "                        track, as Annex-B access units with their pts and\n"
    "                        dts); '-' reads an Annex-B stream from standard input.\n"
    "                        Each file gets a parser of its own. Without FILE the\n"
    "                        bundled sample stream is checked. H.264 and containers\n"
    "                        that are not read are refused (exit status 2) with\n"
    "                        what the file is and how to check it.\n"
    "\n"
    "Output:\n"
    "      --json            one JSON object per access unit (JSON Lines), then a\n"
    "                        summary object per file\n"
    "      --csv             CSV (RFC 4180): a header row, then one row per access\n"
    "                        unit (or NAL unit with --nal); no summary\n"
    "      --nal             one line, object or row per NAL unit instead of per\n"
    "                        access unit: offset, length, type, layer, TemporalId,\n"
    "                        and for slice segments first_slice_segment_in_pic_flag\n"
    "                        and the PPS id (read by the tool), slice type and POC\n"
    "                        (those of the picture: the library's values for the\n"
    "                        access unit, the last slice segment it read), and\n"
    "                        whether the library passed the unit (ok, failed,\n"
    "                        skipped, not reached)\n"
    "  -q, --quiet           print only the failing access units and the summary\n"
    "      --lib-messages=WHERE\n"
    "                        where the library's own messages go:\n"
    "                          attach  the report, with the access unit of the\n"
    "                                  call, in UTF-8 (default)\n"
    "                          stderr  standard error, one line per message, tagged\n"
    "                                  with file and access unit, in UTF-8\n"
    "                          raw     standard error, bytes as the library wrote\n"
    "                                  them (GBK)\n"
    "                          none    dropped\n"
    "      --no-lib-messages same as --lib-messages=none\n"
    "      --no-progress     no progress line on standard error\n"
    "\n"
    "Input:\n"
    "      --no-containers   read no container: refuse MP4, Matroska and MPEG-TS\n"
    "                        files as a build without libavformat does\n"
    "\n"
    "Checking:\n"
    "      --strict          count the RASL pictures of a CRA that begins the stream\n"
    "                        or follows an end of sequence, which return -5 (their\n"
    "                        references precede the stream), as failures; without\n"
    "                        it they are reported as skipped and leave the exit\n"
    "                        status alone\n"
    "      --max-errors=N    stop after N failing access units (over all files)\n"
    "      --first-error     print only the first failing access unit, with its\n"
    "                        messages, and the summary, then stop\n"
    "\n"
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and exit\n"
    "\n"
    "The text report and the JSON summary describe the stream: profile, tier,\n"
    "level, chroma format, bit depths, sizes, CTB size, WPP and tiles, frame rate\n"
    "and colour from the VUI, IRAP pictures, GOP structure, duration and bitrate,\n"
    "and what the SEI messages say (HDR10 mastering display and light level,\n"
    "closed captions, recovery points, time codes, decoded picture hash).\n"
    "\n"
    "Examples:\n"
    "  hevcparse --quiet in.mp4\n"
    "  ffmpeg -i in.mp4 -c:v copy -bsf:v hevc_mp4toannexb -f hevc - | hevcparse -\n"
    "\n"
    "Exit status: 0 when every access unit returned 0 or was skipped, 1 when any\n"
    "failed, 2 for a usage or input error (an H.264 stream, a container that is\n"
    "not read), 3 when standard output was closed (a broken pipe) and the check\n"
    "stopped there.\n";

namespace {

int usageError(const std::string &what) {
    std::fprintf(stderr, "hevcparse: %s\nTry 'hevcparse --help'.\n", what.c_str());
    return -2;
}

// A count of 1 or more, as decimal digits only.
bool parseCount(const std::string &text, uint64_t &value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || v == 0) {
        return false;
    }
    value = v;
    return true;
}

} // namespace

int parseOptions(int argc, char **argv, Options &opt) {
    bool optionsDone = false;
    bool json = false;
    bool csv = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (optionsDone || a == "-" || a.empty() || a[0] != '-') {
            opt.files.push_back(a);
        } else if (a == "--") {
            optionsDone = true;
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            std::printf("\nContainers: %s.\n",
                        containersAvailable()
                            ? "read through libavformat (MP4/MOV, Matroska, MPEG-TS)"
                            : "not read (built without libavformat)");
            return -1;
        } else if (a == "-V" || a == "--version") {
            std::printf("hevcparse %s (ZqHevcParserlib)\n", HEVCPARSE_VERSION);
            return -1;
        } else if (a == "--json") {
            json = true;
        } else if (a == "--csv") {
            csv = true;
        } else if (a == "--nal") {
            opt.listing = Listing::Nals;
        } else if (a == "-q" || a == "--quiet") {
            opt.quiet = true;
        } else if (a == "--no-progress") {
            opt.progress = false;
        } else if (a == "--no-containers") {
            opt.containers = false;
        } else if (a == "--strict") {
            opt.strict = true;
        } else if (a == "--first-error") {
            opt.firstError = true;
        } else if (a == "--max-errors" || a.rfind("--max-errors=", 0) == 0) {
            std::string value;
            if (a == "--max-errors") {
                if (i + 1 >= argc) {
                    return usageError("--max-errors takes a count");
                }
                value = argv[++i];
            } else {
                value = a.substr(std::strlen("--max-errors="));
            }
            if (!parseCount(value, opt.maxErrors)) {
                return usageError("--max-errors takes a count of 1 or more, not '" + value + "'");
            }
        } else if (a == "--no-lib-messages") {
            opt.libMessages = LibMessages::None;
        } else if (a.rfind("--lib-messages=", 0) == 0) {
            const std::string where = a.substr(std::strlen("--lib-messages="));
            if (where == "attach") {
                opt.libMessages = LibMessages::Attach;
            } else if (where == "stderr") {
                opt.libMessages = LibMessages::Stderr;
            } else if (where == "raw") {
                opt.libMessages = LibMessages::Raw;
            } else if (where == "none") {
                opt.libMessages = LibMessages::None;
            } else {
                return usageError("--lib-messages takes attach, stderr, raw or none, not '" +
                                  where + "'");
            }
        } else {
            return usageError("unknown option '" + a + "'");
        }
    }
    if (json && csv) {
        return usageError("--json and --csv exclude each other");
    }
    opt.format = json ? Format::Json : csv ? Format::Csv : Format::Text;
    if (opt.firstError) {
        opt.quiet = true;
        opt.maxErrors = 1;
    }
    return 0;
}

} // namespace hevcparse
