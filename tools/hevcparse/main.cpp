// hevcparse: checks H.265/HEVC Annex-B byte streams with ZqHevcParserlib.
//
// The tool splits each stream into access units, hands every access unit to
// the library as one packet and reports what the library says. Each parser
// context has the tool's message sink, so the library writes nothing to
// standard output, where the report goes: the reasons of every call (and
// the library's own messages) are attached to the access unit of the call.
//
// The pieces: au_splitter (access units), nal_units (the NAL units of one
// access unit, their names), output (standard output and the library's
// messages), verdict (what the tool makes of a call), report (the per-unit
// record and every listing), cli_options (the command line), unit_source
// (Annex-B or container input, file kinds refused), stream_description and
// sei_messages (what the stream is), html_report (the --html pages), batch
// (-r folders, --jobs in child processes); this file runs the check.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ZqHevcParser.h"
#include "input/au_splitter.h"
#include "run/batch.h"
#include "cli_options.h"
#include "output/html_report.h"
#include "input/nal_units.h"
#include "console/output.h"
#include "output/report.h"
#include "describe/stream_description.h"
#include "input/truncation.h"
#include "input/unit_source.h"
#include "check/verdict.h"

// The bundled sample stream, generated at build time from tools/sample/.
extern const unsigned char hevcparse_sample[];
extern const size_t hevcparse_sample_size;

namespace {

using hevcparse::AccessUnit;
using hevcparse::clearProgress;
using hevcparse::ContainerInfo;
using hevcparse::ContainerTimes;
using hevcparse::FileResult;
using hevcparse::Format;
using hevcparse::LastUnit;
using hevcparse::Listing;
using hevcparse::NalUnit;
using hevcparse::Options;
using hevcparse::Output;
using hevcparse::reportAlive;
using hevcparse::SourceStatus;
using hevcparse::Totals;
using hevcparse::UnitReport;
using hevcparse::UnitSource;
using hevcparse::Verdict;
using Clock = std::chrono::steady_clock;

constexpr int kExitOk = 0;
constexpr int kExitUnitFailed = 1;
constexpr int kExitInputError = 2;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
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
// One input.

struct Input {
    std::string label; // as reported
    int fd = -1;       // -1 for the bundled sample
    bool ownsFd = false;
    std::string html; // the HTML page to write; empty for none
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

// A container timestamp in seconds.
double tickSeconds(const ContainerInfo &c, int64_t ticks) {
    return c.timeBaseDen == 0 ? 0.0 : static_cast<double>(ticks) * c.timeBaseNum / c.timeBaseDen;
}

// What one access unit adds to the stream description: its parameter sets
// (those of the first picture that parsed), its place in the GOP structure,
// its SEI messages.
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
        if (facts.firstVclType < 0 && hevcparse::isSliceSegmentType(type)) {
            facts.firstVclType = type;
        }
        facts.hasEos = facts.hasEos || type == 36;
        sei = sei || type == 39 || type == 40;
    }
    facts.parsed = r.result == HEVCPARSER_OK && r.sliceTypeWritten && r.pocWritten;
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

// The summary's members that describe the stream (JSON).
std::string streamJson(const ContainerInfo *container, const hevcparse::StreamTracker &tracker,
                       const hevcparse::TimingFacts &timing) {
    std::string s =
        ",\"format\":" + (container != nullptr ? hevcparse::jsonString(container->format)
                                               : std::string("\"annexb\""));
    if (container != nullptr) {
        s += ",\"video_stream\":" + std::to_string(container->streamIndex) + ",\"time_base\":\"" +
             std::to_string(container->timeBaseNum) + "/" + std::to_string(container->timeBaseDen) +
             "\",\"avg_frame_rate\":\"" + std::to_string(container->frameRateNum) + "/" +
             std::to_string(container->frameRateDen) + "\"";
    }
    return s + ",\"stream\":" + hevcparse::describeStreamJson(tracker, timing);
}

// "Main 10, 1920x1080, 25 pictures/s": the stream in a few words.
std::string briefDescription(const hevcparse::ParamSetDescription &p, double rate) {
    if (!p.present) {
        return std::string();
    }
    std::string s = hevcparse::profileName(p) + ", " + std::to_string(p.croppedWidth) + "x" +
                    std::to_string(p.croppedHeight);
    if (rate > 0) {
        char text[48];
        std::snprintf(text, sizeof text, ", %.6g pictures/s", rate);
        s += text;
    }
    return s;
}

// Writes the HTML page of a checked input.
void writeHtmlPage(const Output &out, const Input &in, const ContainerInfo *container,
                   const hevcparse::StreamTracker &tracker, const hevcparse::TimingFacts &timing,
                   const Totals &totals, const char *error, int status,
                   const hevcparse::HtmlCollector &html, FileResult &result) {
    double rate = hevcparse::frameRate(tracker.params);
    if (rate <= 0 && container != nullptr && container->frameRateDen > 0) {
        rate = static_cast<double>(container->frameRateNum) / container->frameRateDen;
    }
    result.brief = briefDescription(tracker.params, rate);
    if (in.html.empty()) {
        return;
    }
    std::string description = hevcparse::describeParamSetsText(tracker.params);
    if (tracker.pictures > 0) {
        description += hevcparse::describeSequenceText(tracker, timing);
    }
    hevcparse::HtmlPage page;
    page.label = in.label;
    page.format = container != nullptr ? container->format + " file, through libavformat"
                                       : std::string("Annex-B byte stream");
    page.summary = hevcparse::summaryText(in.label, totals, error, description);
    page.gop = tracker.pictures > 0 ? hevcparse::gopStructure(tracker) : std::string();
    page.frameRate = rate;
    page.messagesKept = hevcparse::messagesAttached(out);
    page.status = status;
    page.truncated = totals.truncated;
    std::string htmlError;
    if (hevcparse::writeHtmlReport(in.html, page, html, htmlError)) {
        result.htmlWritten = true;
    } else {
        result.htmlError = htmlError;
    }
}

// What the whole run shares across its inputs.
struct Run {
    uint64_t failing = 0; // failing access units so far, for --max-errors
    bool stop = false;    // --max-errors reached: no further unit nor input
};

// Counts an input that looks truncated as failing, like a failing access
// unit (also for --max-errors): the reason on standard error and in the
// summary.
void markTruncated(const Options &opt, Output &out, const std::string &label,
                   const std::string &why, Totals &totals, Run &run) {
    inputError(out, label, why);
    totals.truncated = why;
    totals.truncatedFiles = 1;
    ++run.failing;
    if (opt.maxErrors != 0 && run.failing >= opt.maxErrors) {
        run.stop = true;
    }
}

// Why an input looks truncated once its reading ended with `ended`: cut
// short, or ending without a picture; empty when it does not, and always
// after a stop before the end (--max-errors, a closed report). A container
// cut short explains an error reading it and "empty input", which are then
// no input error (errorText cleared).
std::string truncationAtEnd(const UnitSource &source, SourceStatus ended, const LastUnit &last,
                            uint64_t units, std::string &errorText) {
    if (ended == SourceStatus::Error) {
        std::string cut = source.container != nullptr ? hevcparse::sourceCutShort(source) : "";
        if (!cut.empty()) {
            cut += "; reading stopped there: " + errorText;
            errorText.clear();
        }
        return cut;
    }
    if (ended != SourceStatus::End) {
        return std::string();
    }
    const std::string cut = hevcparse::sourceCutShort(source);
    if (!cut.empty() && units == 0) {
        errorText.clear();
    }
    const std::string noPicture = hevcparse::endsWithoutPicture(last);
    return cut.empty() || noPicture.empty() ? cut + noPicture : cut + "; " + noPicture;
}

// An input that sourceOpenFd did not open: refused (exit status 2), or a
// container that libavformat cannot open because it is cut short (1).
int notOpened(const Options &opt, Output &out, const Input &in, const UnitSource &source,
              const std::string &refused, Totals &totals, Run &run, FileResult &result) {
    const bool cut = !source.cutShort.empty();
    const char *error = cut ? nullptr : refused.c_str();
    const int status = cut ? kExitUnitFailed : kExitInputError;
    if (cut) {
        markTruncated(opt, out, in.label, source.cutShort, totals, run);
    } else {
        inputError(out, in.label, refused);
        result.error = refused;
    }
    if (opt.format == Format::Json) {
        hevcparse::printSummaryJson(out.report, &in.label, 1, totals, error, status,
                                    ",\"format\":null,\"stream\":null");
    } else if (opt.format == Format::Text) {
        hevcparse::printSummaryText(out.report, in.label, totals, error);
    }
    reportAlive(out);
    return status;
}

// Checks one stream; returns its exit status (0, 1 or 2).
int checkStream(const Options &opt, Output &out, Input &in, Totals &totals, Run &run,
                FileResult &result) {
    UnitSource source;
    if (in.fd >= 0) {
        std::string refused;
        if (!hevcparse::sourceOpenFd(source, in.fd, in.label == "-", in.label, in.label,
                                     opt.containers, refused)) {
            return notOpened(opt, out, in, source, refused, totals, run, result);
        }
    } else {
        hevcparse::sourceOpenMemory(source, hevcparse_sample, hevcparse_sample_size);
    }
    const ContainerInfo *container = hevcparse::sourceContainer(source);
    hevcparse::StreamTracker tracker;
    bool describedAtTop = false;

    std::vector<std::string> messages;
    hevcparse::CallReasons call;
    HevcParserContext *parser = HevcParserOpen();
    if (parser != nullptr) {
        hevcparse::collectReasons(parser, &call);
    }
    if (parser == nullptr) {
        inputError(out, in.label, "cannot create a parser (out of memory)");
        if (opt.format == Format::Json) {
            hevcparse::printSummaryJson(out.report, &in.label, 1, totals, "cannot create a parser",
                                        kExitInputError);
        } else if (opt.format == Format::Text) {
            hevcparse::printSummaryText(out.report, in.label, totals, "cannot create a parser");
        }
        reportAlive(out);
        return kExitInputError;
    }

    Progress progress;
    progress.start = Clock::now();
    progress.last = progress.start;
    progress.enabled = out.progressAllowed;

    AccessUnit unit;
    std::vector<NalUnit> nals;
    hevcparse::Judge judge;
    judge.strict = opt.strict;
    const bool attach = hevcparse::messagesAttached(out);
    const char *error = nullptr;
    std::string errorText;
    int status = kExitOk;
    bool headerDone = false;
    ContainerTimes times;
    hevcparse::HtmlCollector html;
    LastUnit last;
    hevcparse::FailureRuns runs;
    SourceStatus ended = SourceStatus::Unit; // stays Unit when the check stops early
    for (;;) {
        const SourceStatus next = hevcparse::sourceNext(source, unit, times, errorText);
        if (next == SourceStatus::End) {
            if (totals.accessUnits == 0) {
                errorText = "empty input";
            }
            ended = next;
            break;
        }
        if (next == SourceStatus::Error) {
            ended = next;
            break;
        }

        // Sentinels in every field the call may write: what still holds one
        // afterwards, the call did not write.
        HevcParserFrameInfo info;
        hevcparse::presetFrameInfo(info);
        HevcParserPacket packet;
        packet.length = static_cast<uint32_t>(unit.size);
        packet.data = unit.data;
        UnitReport r;
        r.index = totals.accessUnits;
        r.unit = &unit;
        call.reasons.clear();
        r.result = HevcParserOneFrame(parser, &packet, &info);
        // The call's failure is its last reason.
        HevcParserReason failure;
        const int32_t kept = HevcParserGetReason(parser, 0, nullptr);
        if (r.result < 0 && kept > 0 &&
            HevcParserGetReason(parser, static_cast<uint32_t>(kept - 1), &failure) == kept &&
            failure.kind == HEVCPARSER_REASON_FAILURE) {
            r.failure = &failure;
        }
        const std::string what = r.failure != nullptr ? hevcparse::failureWhat(failure) : "";
        hevcparse::takeLibMessages(out, in.label, r.index, call,
                                   r.failure != nullptr ? &what : nullptr, messages);
        r.messages = attach ? &messages : nullptr;
        hevcparse::judgeCall(judge, packet, info, opt.listing == Listing::Nals, nals, r);
        hevcparse::FailureRun endedRun;
        if (hevcparse::advanceRuns(runs, r, endedRun) && opt.format == Format::Text) {
            hevcparse::printRunText(out.report, endedRun);
        }
        r.container = container;
        r.times = times;
        describeUnit(tracker, parser, r);
        hevcparse::noteLastUnit(last, r.index, unit);
        if (!in.html.empty()) {
            hevcparse::htmlAddUnit(html, r);
        }

        ++totals.accessUnits;
        totals.bytes += unit.size;
        if (r.verdict == Verdict::Failed) {
            ++totals.failed;
            ++totals.errors[r.result];
            status = kExitUnitFailed;
            ++run.failing;
        } else if (r.verdict == Verdict::Skipped) {
            ++totals.skipped;
        } else if (unit.sliceSegments == 0) {
            ++totals.noSlice;
        } else if (info.slice_type <= 2) {
            ++totals.pictures[info.slice_type];
        }

        if (!opt.quiet || r.verdict == Verdict::Failed) {
            if (out.reportIsTty) {
                clearProgress(out);
            }
            if (opt.format == Format::Text && !headerDone) {
                const std::string top = hevcparse::describeParamSetsText(tracker.params);
                hevcparse::printListingHeader(out.report, opt.format, opt.listing, in.label,
                                              container, top);
                describedAtTop = !top.empty();
                headerDone = true;
            }
            hevcparse::printUnit(out.report, opt.format, opt.listing, r, in.label);
            if (!reportAlive(out)) {
                break; // no more reading: nobody reads the report
            }
        }
        if (opt.maxErrors != 0 && run.failing >= opt.maxErrors) {
            run.stop = true;
            totals.stopped = true;
            break;
        }
        progressTick(out, progress, in.label, hevcparse::sourceBytesRead(source),
                     totals.accessUnits);
    }
    clearProgress(out);
    totals.seconds = secondsSince(progress.start);
    hevcparse::FailureRun lastRun;
    if (hevcparse::finishRuns(runs, lastRun) && opt.format == Format::Text && reportAlive(out)) {
        hevcparse::printRunText(out.report, lastRun);
    }

    if (!tracker.params.present) {
        tracker.params = hevcparse::describeStoredParamSets(parser);
    }
    HevcParserClose(parser);

    if (!reportAlive(out)) {
        return status; // no summary on a dead report; main tells the status
    }
    const std::string truncated =
        truncationAtEnd(source, ended, last, totals.accessUnits, errorText);
    if (!errorText.empty()) {
        error = errorText.c_str();
        inputError(out, in.label, errorText);
        result.error = errorText;
        status = kExitInputError;
    }
    if (!truncated.empty()) {
        markTruncated(opt, out, in.label, truncated, totals, run);
        status = std::max(status, kExitUnitFailed);
    }
    // Duration and bitrate from the container's timestamps when it has some.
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
    if (opt.format == Format::Json) {
        hevcparse::printSummaryJson(out.report, &in.label, 1, totals, error, status,
                                    streamJson(container, tracker, timing));
    } else if (opt.format == Format::Text) {
        // The parameter sets' part, unless the report began with it, then
        // the sequence's.
        std::string description;
        if (!describedAtTop) {
            description = hevcparse::describeParamSetsText(tracker.params);
        }
        if (tracker.pictures > 0) {
            description += hevcparse::describeSequenceText(tracker, timing);
        }
        hevcparse::printSummaryText(out.report, in.label, totals, error, description);
    }
    std::fflush(out.report);
    reportAlive(out);
    writeHtmlPage(out, in, container, tracker, timing, totals, error, status, html, result);
    return status;
}

// Checks input number k of the run (opens it, checks it, reports an input
// that cannot be opened); returns its exit status.
int checkInput(const Options &opt, Output &out, const std::string &name, bool sample,
               const std::string &htmlPath, Run &run, FileResult &result) {
    Input in;
    in.html = htmlPath;
    std::string error;
    if (sample) {
        in.label = "<bundled sample>";
    } else if (!openInput(name, in, error)) {
        inputError(out, name, error);
        if (opt.format == Format::Json) {
            hevcparse::printSummaryJson(out.report, &name, 1, Totals(), error.c_str(),
                                        kExitInputError);
        } else if (opt.format == Format::Text) {
            hevcparse::printSummaryText(out.report, name, Totals(), error.c_str());
        }
        reportAlive(out);
        if (in.ownsFd) {
            close(in.fd);
        }
        result.status = kExitInputError;
        result.error = error;
        return kExitInputError;
    }
    const int s = checkStream(opt, out, in, result.totals, run, result);
    if (in.ownsFd) {
        close(in.fd);
    }
    if (!result.htmlError.empty()) {
        inputError(out, "--html", result.htmlError);
    }
    result.status = !result.htmlError.empty() && s < kExitInputError ? kExitInputError : s;
    return result.status;
}

} // namespace

int main(int argc, char **argv) {
    // A reader that goes away shows as EPIPE on the next write of the report,
    // which ends the tool quietly, rather than as a signal that kills it.
    std::signal(SIGPIPE, SIG_IGN);

    Options opt;
    const int parsed = hevcparse::parseOptions(argc, argv, opt);
    if (parsed == -1) {
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            return hevcparse::reportFailure(errno != 0 ? errno : EIO);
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
    if (!hevcparse::setUpOutput(out, opt.libMessages)) {
        std::fprintf(stderr, "hevcparse: standard output is not open\n");
        return kExitInputError;
    }
    // The per-unit lines on a terminal show the progress themselves.
    out.progressAllowed = opt.progress && isatty(STDERR_FILENO) != 0 &&
                          (!out.reportIsTty || opt.quiet || opt.format != Format::Text);

    // The inputs: the FILEs, each -r folder replaced by its stream files.
    std::vector<std::string> names;
    int status = kExitOk;
    for (size_t i = 0; i < opt.files.size(); ++i) {
        if (std::find(opt.folders.begin(), opt.folders.end(), i) == opt.folders.end()) {
            names.push_back(opt.files[i]);
            continue;
        }
        std::string error;
        const size_t before = names.size();
        if (!hevcparse::listStreamFiles(opt.files[i], names, error)) {
            inputError(out, opt.files[i], error);
            status = kExitInputError;
        } else if (names.size() == before) {
            inputError(out, opt.files[i], "no stream files in this folder (see -r in --help)");
            status = kExitInputError;
        }
    }
    const bool sample = opt.files.empty();
    if (sample) {
        names.push_back("");
    }
    std::vector<std::string> labels = names;
    if (sample) {
        labels[0] = "<bundled sample>";
    }

    // --html: one page, or an index and a page per input in a folder.
    const bool htmlIndex = !opt.html.empty() && (names.size() > 1 || !opt.folders.empty());
    std::vector<std::string> htmlPaths(names.size(), htmlIndex ? std::string() : opt.html);
    std::string pagesFolder;
    if (htmlIndex) {
        pagesFolder = hevcparse::htmlPagesFolder(opt.html);
        if (mkdir(pagesFolder.c_str(), 0777) != 0 && errno != EEXIST) {
            inputError(out, "--html", pagesFolder + ": cannot create: " + std::strerror(errno));
            return kExitInputError;
        }
        for (size_t i = 0; i < names.size(); ++i) {
            htmlPaths[i] = pagesFolder + "/" + hevcparse::htmlPageName(i, names.size(), labels[i]);
        }
    }

    const Clock::time_point runStart = Clock::now();
    Totals all;
    Run run;
    std::vector<FileResult> results(names.size());
    size_t filesDone = 0;
    auto account = [&](size_t i, const FileResult &r) {
        results[i] = r;
        status = r.status > status ? r.status : status;
        addTotals(all, r.totals);
        ++filesDone;
    };
    if (opt.format == Format::Csv) {
        // One header for the whole run, also when no row follows.
        hevcparse::printListingHeader(out.report, opt.format, opt.listing, std::string());
    }
    // --max-errors counts over the inputs in order: those run one by one.
    const unsigned jobs = opt.maxErrors != 0 ? 1 : opt.jobs;
    if (jobs > 1 && names.size() > 1) {
        Progress progress;
        progress.start = runStart;
        progress.last = runStart;
        progress.enabled = out.progressAllowed;
        hevcparse::runInChildren(
            names.size(), jobs, out, labels,
            [&](size_t i, Output &childOut, FileResult &r) {
                Run childRun;
                checkInput(opt, childOut, names[i], sample, htmlPaths[i], childRun, r);
            },
            [&](size_t i, const FileResult &r) {
                account(i, r);
                if (progress.enabled &&
                    Clock::now() - progress.last >= std::chrono::milliseconds(200)) {
                    progress.last = Clock::now();
                    std::fprintf(stderr, "\r\033[Khevcparse: %zu of %zu files checked", filesDone,
                                 names.size());
                    std::fflush(stderr);
                    out.progressShown = true;
                }
                return true;
            });
        clearProgress(out);
    } else {
        for (size_t i = 0; i < names.size(); ++i) {
            if (!reportAlive(out) || run.stop) {
                break;
            }
            FileResult r;
            checkInput(opt, out, names[i], sample, htmlPaths[i], run, r);
            account(i, r);
        }
    }
    all.seconds = secondsSince(runStart);
    size_t clean = 0;
    size_t failing = 0;
    for (size_t i = 0; i < filesDone; ++i) {
        clean += results[i].status == kExitOk ? 1u : 0u;
        failing += results[i].status == kExitUnitFailed ? 1u : 0u;
    }
    const size_t notChecked = names.size() - clean - failing;
    const std::string allLabel = "(all " + std::to_string(names.size()) + " files)";
    if (names.size() > 1 && reportAlive(out)) {
        if (opt.format == Format::Json) {
            const std::string truncatedFiles =
                all.truncatedFiles == 0
                    ? std::string()
                    : ",\"files_truncated\":" + std::to_string(all.truncatedFiles);
            hevcparse::printSummaryJson(out.report, nullptr, names.size(), all, nullptr, status,
                                        ",\"files_clean\":" + std::to_string(clean) +
                                            ",\"files_failing\":" + std::to_string(failing) +
                                            truncatedFiles +
                                            ",\"files_not_checked\":" + std::to_string(notChecked));
        } else if (opt.format == Format::Text) {
            hevcparse::printSummaryText(out.report, allLabel, all, nullptr);
            std::fprintf(out.report,
                         "  files         %zu: %zu clean, %zu failing, %zu not checked\n",
                         names.size(), clean, failing, notChecked);
        }
    }
    if (htmlIndex) {
        std::vector<hevcparse::HtmlIndexEntry> entries(names.size());
        const size_t slash = opt.html.rfind('/');
        const std::string indexDir =
            slash == std::string::npos ? "" : opt.html.substr(0, slash + 1);
        for (size_t i = 0; i < names.size(); ++i) {
            hevcparse::HtmlIndexEntry &e = entries[i];
            e.label = labels[i];
            if (i >= filesDone) {
                e.status = kExitInputError;
                e.error = "not checked: the run stopped before it";
                continue;
            }
            e.status = results[i].status;
            e.totals = results[i].totals;
            e.error = results[i].error;
            e.brief = results[i].brief;
            if (results[i].htmlWritten) {
                e.href = htmlPaths[i].substr(indexDir.size());
            }
        }
        std::string text = hevcparse::summaryText(allLabel, all, nullptr, std::string());
        std::string htmlError;
        if (!hevcparse::writeHtmlIndex(opt.html, entries, text, htmlError)) {
            inputError(out, "--html", htmlError);
            status = kExitInputError;
        }
    }
    if (reportAlive(out)) {
        std::fflush(out.report);
    }
    if (!reportAlive(out)) {
        // The report is incomplete: a worse status than any input's.
        const int failure = hevcparse::reportFailure(out.reportErrno);
        return failure > status ? failure : status;
    }
    return status;
}
