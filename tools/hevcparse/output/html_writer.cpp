// SPDX-License-Identifier: MIT
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "describe/stream_facts.h"
#include "output/html_report.h"
#include "output/writer.h"

namespace hevcparse {

namespace {

// Gathers the access units of one input at a time, writes them out as an HTML page, and in index
// mode ends the run with a page that links the others. For each input, beginInput chooses the
// output path and empties the collector, unit fills it, and afterInput writes the page, so the
// calls have to come in that order. The outcome is stored in the input's result, where endRun
// reads it to decide whether the index gets a link. The FILE arguments go unused because all
// output goes to paths.
class HtmlWriter : public Writer {
public:
    HtmlWriter(const std::string &path, bool index, bool messagesKept, std::string pagesFolder)
        : path_(path), index_(index), messagesKept_(messagesKept),
          pagesFolder_(std::move(pagesFolder)) {}

    void beginInput(FILE *, const InputStart &in) override {
        page_ = index_ ? pagePath(in.index, in.count, in.label) : path_;
        collector_ = HtmlCollector();
    }

    void unit(FILE *, const UnitReport &r, bool) override { htmlAddUnit(collector_, r); }

    // The page of an input that was checked.
    void afterInput(const InputEnd &end) override {
        // Such an input gets no page and htmlWritten is not set here.
        if (end.stream != StreamPart::Described) {
            return;
        }
        const StreamTracker &tracker = *end.tracker;
        std::string description = describeParamSetsText(tracker.params);
        if (tracker.pictures > 0) {
            description += describeSequenceText(tracker, *end.timing);
        }
        HtmlPage page;
        page.label = end.label;
        page.format = end.container != nullptr
                          ? end.container->format + " file, through libavformat"
                          : std::string("Annex-B byte stream");
        page.summary = summaryText(end.label, *end.totals, end.error, description);
        page.gop = tracker.pictures > 0 ? gopStructure(tracker) : std::string();
        // Starts at 1 because the first section opens the stream and is no change: sections
        // beginning at AU 0, 120 and 300 give two marks, at 120 and 300.
        for (size_t i = 1; i < tracker.sections.size(); ++i) {
            const SequenceSection &q = tracker.sections[i];
            page.sequences.push_back({q.firstAu, "from AU " + std::to_string(q.firstAu) + ": " +
                                                     sequenceLine(q.params)});
        }
        page.frameRate = pictureRate(tracker.params, end.container);
        page.messagesKept = messagesKept_;
        page.status = end.status;
        page.truncated = end.totals->truncated;
        // The points belong to units already collected, so they must go in before the page is
        // written.
        if (end.cpbTail != nullptr) {
            htmlAddCpbPoints(collector_, *end.cpbTail);
        }
        std::string error;
        // A failed write is recorded in the result instead of ending the run.
        if (writeHtmlReport(page_, page, collector_, error)) {
            end.result->htmlWritten = true;
        } else {
            end.result->htmlError = error;
        }
    }

    // The index page of several inputs.
    bool endRun(FILE *, const RunEnd &end, std::string &error) override {
        // Without an index, path_ is the input's own page, which an index would overwrite.
        if (!index_) {
            return true;
        }
        const size_t count = end.labels->size();
        std::vector<HtmlIndexEntry> entries(count);
        const size_t slash = path_.rfind('/');
        const std::string indexDir = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
        for (size_t i = 0; i < count; ++i) {
            HtmlIndexEntry &e = entries[i];
            e.label = (*end.labels)[i];
            // Results are read only below done: with 5 labels and done 3, entries 3 and 4 get
            // status 2 and no link.
            if (i >= end.done) {
                e.status = 2;
                e.error = "not checked: the run stopped before it";
                continue;
            }
            const FileResult &r = (*end.results)[i];
            e.status = r.status;
            e.totals = r.totals;
            e.error = r.error;
            e.brief = r.brief;
            if (r.htmlWritten) {
                // The arguments must match those of beginInput, or the link misses the file. For
                // path_ "out/r.html", "out/r_files/0001-a.html" loses "out/" and becomes
                // "r_files/0001-a.html".
                e.href = pagePath(i, count, e.label).substr(indexDir.size());
            }
        }
        const std::string text = summaryText(end.label, *end.totals, nullptr, std::string());
        return writeHtmlIndex(path_, entries, text, error);
    }

private:
    std::string pagePath(size_t index, size_t count, const std::string &label) const {
        return pagesFolder_ + "/" + htmlPageName(index, count, label);
    }

    std::string path_;
    bool index_;
    bool messagesKept_;
    std::string pagesFolder_;
    std::string page_;
    HtmlCollector collector_;
};

} // namespace

std::unique_ptr<Writer> makeHtmlWriter(const std::string &path, bool index, bool messagesKept,
                                       std::string &error) {
    std::string folder;
    if (index) {
        folder = htmlPagesFolder(path);
        // An existing folder is reused, so a repeated run works. Only the last path level is
        // created; its parent must exist.
        if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
            error = folder + ": cannot create: " + std::strerror(errno);
            return nullptr;
        }
    }
    return std::make_unique<HtmlWriter>(path, index, messagesKept, folder);
}

} // namespace hevcparse
