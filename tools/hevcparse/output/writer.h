// SPDX-License-Identifier: MIT
// What is said about the inputs: one writer per format (text, JSON Lines,
// CSV on standard output; the HTML pages beside), all behind one interface,
// so that the run and the check loop never ask which format is wanted.
//
// For every input of a run the writers see beginInput, unit for each access
// unit checked, failureRun when a run of failures of one kind ends, and
// endInput, then afterInput; around the inputs beginRun and endRun.
#ifndef HEVCPARSE_OUTPUT_WRITER_H
#define HEVCPARSE_OUTPUT_WRITER_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "check/unit_report.h"
#include "describe/stream_description.h"
#include "input/container_input.h"

namespace hevcparse {

enum class Format { Text, Json, Csv };
enum class Listing { Units, Nals };

// An input as its check begins.
struct InputStart {
    size_t index = 0; // in the run, from 0
    size_t count = 1; // inputs in the run
    std::string label;
    const ContainerInfo *container = nullptr; // null for an Annex-B input
    // The stream description, growing as the units are checked; null for an
    // input that is not checked (it cannot be opened, no parser).
    const StreamTracker *tracker = nullptr;
};

// What the summary of an input says about the stream.
enum class StreamPart {
    Absent,    // nothing: the input was not read
    Null,      // the input was refused as no stream: the JSON summary says null
    Described, // the stream was checked: the description
};

// An input as its check ends.
struct InputEnd {
    std::string label;
    const Totals *totals = nullptr;
    const char *error = nullptr; // why it was not checked to its end; null when it was
    int status = 0;
    StreamPart stream = StreamPart::Absent;
    // For StreamPart::Described: what describes the stream.
    const ContainerInfo *container = nullptr;
    const StreamTracker *tracker = nullptr;
    const TimingFacts *timing = nullptr;
    FileResult *result = nullptr; // the HTML writer notes its page here
    // The CPB fullness of the access units still in the buffer at the end.
    const std::vector<CpbPoint> *cpbTail = nullptr;
};

// The run as it ends.
struct RunEnd {
    bool summary = false; // the summary of all inputs is due (several inputs, the report alive)
    std::string label;    // "(all 5 files)"
    const Totals *totals = nullptr;
    int status = 0;
    size_t files = 0;
    size_t clean = 0;
    size_t failing = 0;
    size_t notChecked = 0;
    const std::vector<std::string> *labels = nullptr;
    const std::vector<FileResult> *results = nullptr; // those of the inputs checked
    size_t done = 0;                                  // inputs checked, in order
};

class Writer {
public:
    virtual ~Writer() = default;
    virtual void beginRun(FILE *) {}
    virtual void beginInput(FILE *, const InputStart &) {}
    // Every access unit checked; listed is false for those the report
    // leaves out (--quiet).
    virtual void unit(FILE *, const UnitReport &, bool /*listed*/) {}
    virtual void failureRun(FILE *, const FailureRun &) {}
    // The input's summary in the report.
    virtual void endInput(FILE *, const InputEnd &) {}
    // Once the report is flushed: what is written beside it (the HTML page).
    virtual void afterInput(const InputEnd &) {}
    // False with a message when the writer failed.
    virtual bool endRun(FILE *, const RunEnd &, std::string & /*error*/) { return true; }
    // Whether a line per access unit on a terminal shows the progress (the
    // text listing): no progress line is drawn beside it then.
    virtual bool linesShowProgress() const { return false; }
};

// The writer of the report on standard output: makeTextWriter,
// makeJsonWriter or makeCsvWriter.
std::unique_ptr<Writer> makeReportWriter(Format format, Listing listing);
std::unique_ptr<Writer> makeTextWriter(Listing listing);
std::unique_ptr<Writer> makeJsonWriter(Listing listing);
std::unique_ptr<Writer> makeCsvWriter(Listing listing);

// The writer of the HTML pages (--html path): one page, or with index an
// index page and a page per input in a folder beside it, which is created
// here. Null with a message when that folder cannot be created.
// messagesKept: the library's messages are in the report.
std::unique_ptr<Writer> makeHtmlWriter(const std::string &path, bool index, bool messagesKept,
                                       std::string &error);

// Every writer of a run, each told in turn.
class Writers {
public:
    void add(std::unique_ptr<Writer> w) { all_.push_back(std::move(w)); }
    void beginRun(FILE *f);
    void beginInput(FILE *f, const InputStart &in);
    void unit(FILE *f, const UnitReport &r, bool listed);
    void failureRun(FILE *f, const FailureRun &run);
    void endInput(FILE *f, const InputEnd &end);
    void afterInput(const InputEnd &end);
    bool endRun(FILE *f, const RunEnd &end, std::string &error);
    bool linesShowProgress() const;

private:
    std::vector<std::unique_ptr<Writer>> all_;
};

} // namespace hevcparse

#endif
