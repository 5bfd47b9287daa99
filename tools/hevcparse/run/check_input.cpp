// SPDX-License-Identifier: MIT
#include "run/check_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "check/call.h"
#include "console/progress.h"
#include "describe/stream_facts.h"
#include "input/truncation.h"
#include "input/unit_source.h"

// The bundled sample stream, generated at build time from
// tools/hevcparse/sample/.
extern const unsigned char hevcparse_sample[];
extern const size_t hevcparse_sample_size;

namespace hevcparse {

namespace {

struct Input {
    std::string label; // as reported
    int fd = -1;       // -1 for the bundled sample
    bool ownsFd = false;
    size_t index = 0; // in the run
    size_t count = 1;
};

// Opens a named input; false with a message on failure.
bool openInput(const std::string &name, Input &in, std::string &error) {
    in.label = name;
    if (name == "-") {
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

// One stream being checked: where its units come from, their check, and
// what its summary needs.
struct StreamRun {
    UnitSource source;
    const ContainerInfo *container = nullptr;
    StreamTracker tracker;
    StreamCheck check;
    FailureRuns runs;
    LastUnit last;
    SourceStatus ended = SourceStatus::Unit; // stays Unit when the check stops early
    std::string errorText;
    int status = kExitOk;
};

// An input checked no further than its opening: its summary alone.
int summaryOnly(Output &out, Writers &writers, const Input &in, const Totals &totals,
                const char *error, int status, StreamPart stream) {
    InputStart start;
    start.index = in.index;
    start.count = in.count;
    start.label = in.label;
    writers.beginInput(out.report, start);
    InputEnd end;
    end.label = in.label;
    end.totals = &totals;
    end.error = error;
    end.status = status;
    end.stream = stream;
    writers.endInput(out.report, end);
    reportAlive(out);
    return status;
}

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
        std::string cut = source.container != nullptr ? sourceCutShort(source) : "";
        if (!cut.empty()) {
            cut += "; reading stopped there: " + errorText;
            errorText.clear();
        }
        return cut;
    }
    if (ended != SourceStatus::End) {
        return std::string();
    }
    const std::string cut = sourceCutShort(source);
    if (!cut.empty() && units == 0) {
        errorText.clear();
    }
    const std::string noPicture = endsWithoutPicture(last);
    return cut.empty() || noPicture.empty() ? cut + noPicture : cut + "; " + noPicture;
}

// An input that sourceOpenFd did not open: refused (exit status 2), or a
// container that libavformat cannot open because it is cut short (1).
int notOpened(const Options &opt, Output &out, Writers &writers, const Input &in,
              const UnitSource &source, const std::string &refused, Totals &totals, Run &run,
              FileResult &result) {
    const bool cut = !source.cutShort.empty();
    if (cut) {
        markTruncated(opt, out, in.label, source.cutShort, totals, run);
    } else {
        inputError(out, in.label, refused);
        result.error = refused;
    }
    return summaryOnly(out, writers, in, totals, cut ? nullptr : refused.c_str(),
                       cut ? kExitUnitFailed : kExitInputError, StreamPart::Null);
}

// The check loop: every access unit of the stream through the library and
// to the writers, until the stream ends, --max-errors stops it or nobody
// reads the report.
void checkUnits(const Options &opt, Output &out, Writers &writers, const Input &in, StreamRun &s,
                Totals &totals, Run &run) {
    Progress progress = startProgress(out);
    AccessUnit unit;
    ContainerTimes times;
    for (;;) {
        const SourceStatus next = sourceNext(s.source, unit, times, s.errorText);
        if (next != SourceStatus::Unit) {
            if (next == SourceStatus::End && totals.accessUnits == 0) {
                s.errorText = "empty input";
            }
            s.ended = next;
            break;
        }
        UnitReport r;
        checkUnit(s.check, out, in.label, totals.accessUnits, unit, r);
        FailureRun endedRun;
        if (advanceRuns(s.runs, r, endedRun)) {
            writers.failureRun(out.report, endedRun);
        }
        r.container = s.container;
        r.times = times;
        checkContainerRate(s.check, s.container, r);
        describeUnit(s.tracker, s.check.parser, r);
        noteLastUnit(s.last, r.index, unit);
        if (countUnit(totals, r)) {
            s.status = kExitUnitFailed;
            ++run.failing;
        } else if (opt.strict && hasFinding(r)) {
            s.status = kExitUnitFailed; // --strict: a conformance finding fails the input
        }
        const bool listed = !opt.quiet || r.verdict == Verdict::Failed;
        if (listed && out.reportIsTty) {
            clearProgress(out);
        }
        writers.unit(out.report, r, listed);
        if (listed && !reportAlive(out)) {
            break; // no more reading: nobody reads the report
        }
        if (opt.maxErrors != 0 && run.failing >= opt.maxErrors) {
            run.stop = true;
            totals.stopped = true;
            break;
        }
        progressTick(out, progress, in.label, sourceBytesRead(s.source), totals.accessUnits);
    }
    clearProgress(out);
    totals.seconds = secondsSince(progress.start);
    FailureRun lastRun;
    if (finishRuns(s.runs, lastRun) && reportAlive(out)) {
        writers.failureRun(out.report, lastRun);
    }
}

// After the loop: what the end of the stream says (truncated, an error),
// the summary, and what is written beside the report.
int finishStream(const Options &opt, Output &out, Writers &writers, const Input &in, StreamRun &s,
                 Totals &totals, Run &run, FileResult &result) {
    if (!s.tracker.params.present) {
        s.tracker.params = describeStoredParamSets(s.check.parser);
    }
    finishCpb(s.check.cpb, s.check.parser);
    closeStreamCheck(s.check);
    if (!reportAlive(out)) {
        return s.status; // no summary on a dead report; main tells the status
    }
    const std::string truncated =
        truncationAtEnd(s.source, s.ended, s.last, totals.accessUnits, s.errorText);
    InputEnd end;
    if (!s.errorText.empty()) {
        end.error = s.errorText.c_str();
        inputError(out, in.label, s.errorText);
        result.error = s.errorText;
        s.status = kExitInputError;
    }
    if (!truncated.empty()) {
        markTruncated(opt, out, in.label, truncated, totals, run);
        s.status = std::max(s.status, kExitUnitFailed);
    }
    const TimingFacts timing = containerTiming(s.container);
    end.label = in.label;
    end.totals = &totals;
    end.status = s.status;
    end.stream = StreamPart::Described;
    end.container = s.container;
    end.tracker = &s.tracker;
    end.timing = &timing;
    end.result = &result;
    end.cpbTail = &s.check.cpb.points;
    writers.endInput(out.report, end);
    std::fflush(out.report);
    reportAlive(out);
    result.brief = briefDescription(s.tracker, pictureRate(s.tracker.params, s.container));
    writers.afterInput(end);
    return s.status;
}

// Checks one stream; returns its exit status (0, 1 or 2).
int checkStream(const Options &opt, Output &out, Writers &writers, const Input &in, Totals &totals,
                Run &run, FileResult &result) {
    StreamRun s;
    if (in.fd >= 0) {
        std::string refused;
        if (!sourceOpenFd(s.source, in.fd, in.label == "-", in.label, in.label, opt.containers,
                          refused)) {
            return notOpened(opt, out, writers, in, s.source, refused, totals, run, result);
        }
    } else {
        sourceOpenMemory(s.source, hevcparse_sample, hevcparse_sample_size);
    }
    s.container = sourceContainer(s.source);
    if (!openStreamCheck(s.check, opt.strict, opt.listing == Listing::Nals,
                         messagesAttached(out))) {
        inputError(out, in.label, "cannot create a parser (out of memory)");
        return summaryOnly(out, writers, in, totals, "cannot create a parser", kExitInputError,
                           StreamPart::Absent);
    }
    InputStart start;
    start.index = in.index;
    start.count = in.count;
    start.label = in.label;
    start.container = s.container;
    start.tracker = &s.tracker;
    writers.beginInput(out.report, start);
    checkUnits(opt, out, writers, in, s, totals, run);
    return finishStream(opt, out, writers, in, s, totals, run, result);
}

} // namespace

int checkInput(const Options &opt, Output &out, Writers &writers, const RunInputs &inputs,
               size_t index, Run &run, FileResult &result) {
    Input in;
    in.index = index;
    in.count = inputs.names.size();
    std::string error;
    if (inputs.sample) {
        in.label = inputs.labels[index];
    } else if (!openInput(inputs.names[index], in, error)) {
        inputError(out, in.label, error);
        summaryOnly(out, writers, in, Totals(), error.c_str(), kExitInputError, StreamPart::Absent);
        if (in.ownsFd) {
            close(in.fd);
        }
        result.status = kExitInputError;
        result.error = error;
        return kExitInputError;
    }
    const int s = checkStream(opt, out, writers, in, result.totals, run, result);
    if (in.ownsFd) {
        close(in.fd);
    }
    if (!result.htmlError.empty()) {
        inputError(out, "--html", result.htmlError);
    }
    result.status = !result.htmlError.empty() && s < kExitInputError ? kExitInputError : s;
    return result.status;
}

} // namespace hevcparse
