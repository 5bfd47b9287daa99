// SPDX-License-Identifier: MIT
// hevcparse: checks H.265/HEVC Annex-B byte streams with ZqHevcParserlib.
//
// The tool splits each stream into access units, hands every access unit to
// the library as one packet and reports what the library says. Each parser
// context has the tool's message sink, so the library writes nothing to
// standard output, where the report goes: the reasons of every call (and
// the library's own messages) are attached to the access unit of the call.
//
// The stages, bottom up, each in its folder (tools/README.md has the rest):
// console (standard output and error), input (files, standard input,
// containers, access units, NAL units), check (the library call, verdict,
// reasons), describe (what the stream is), output (the writers of text,
// JSON, CSV and HTML), run (one input's check loop, the batches); this file
// and cli_options (the command line) on top.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "cli_options.h"
#include "console/output.h"
#include "output/writer.h"
#include "run/run.h"

using namespace hevcparse;

namespace {

// The report's writer, and the HTML pages' with --html: one page, or an
// index and a page per input in a folder. False when that folder cannot be
// created.
bool setUpWriters(const Options &opt, Output &out, const RunInputs &inputs, Writers &writers) {
    writers.add(makeReportWriter(opt.format, opt.listing));
    if (opt.html.empty()) {
        return true;
    }
    const bool index = inputs.names.size() > 1 || !opt.folders.empty();
    std::string error;
    std::unique_ptr<Writer> html = makeHtmlWriter(opt.html, index, messagesAttached(out), error);
    if (html == nullptr) {
        inputError(out, "--html", error);
        return false;
    }
    writers.add(std::move(html));
    return true;
}

} // namespace

int main(int argc, char **argv) {
    // A reader that goes away shows as EPIPE on the next write of the report,
    // which ends the tool quietly, rather than as a signal that kills it.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc > 1 && std::string(argv[1]) == "merge") {
        return runMerge(argc - 1, argv + 1);
    }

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
    RunInputs inputs = collectInputs(opt, out);
    ResultsLog log;
    if (!prepareArchive(opt, inputs, log)) {
        return kExitInputError;
    }
    Writers writers;
    if (!setUpWriters(opt, out, inputs, writers)) {
        return kExitInputError;
    }
    // The per-unit lines on a terminal show the progress themselves.
    out.progressAllowed = opt.progress && isatty(STDERR_FILENO) != 0 &&
                          (!out.reportIsTty || opt.quiet || !writers.linesShowProgress());
    const int status = runInputs(opt, out, writers, inputs, log);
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
