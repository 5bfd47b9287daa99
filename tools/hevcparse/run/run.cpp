// SPDX-License-Identifier: MIT
#include "run/run.h"

#include <algorithm>

#include "console/progress.h"
#include "run/batch.h"

namespace hevcparse {

// Turns the named files and folders into one ordered list of inputs, checks them and folds their
// results into totals and an exit status. collectInputs must run first, since runInputs starts
// from its names, labels and status. runInputs then checks the inputs in this process or through
// runInChildren; both ways hand each result to RunResults::account, and endRun reports what was
// gathered. An input's index ties its name, label and result together.
RunInputs collectInputs(const Options &opt, Output &out) {
    RunInputs in;
    for (size_t i = 0; i < opt.files.size(); ++i) {
        if (std::find(opt.folders.begin(), opt.folders.end(), i) == opt.folders.end()) {
            in.names.push_back(opt.files[i]);
            continue;
        }
        std::string error;
        // Names of earlier entries are already in the list, so only growth past this size shows
        // that the folder held stream files.
        const size_t before = in.names.size();
        if (!listStreamFiles(opt.files[i], in.names, error)) {
            inputError(out, opt.files[i], error);
            in.status = kExitInputError;
        } else if (in.names.size() == before) {
            inputError(out, opt.files[i], "no stream files in this folder (see -r in --help)");
            in.status = kExitInputError;
        }
    }
    in.sample = opt.files.empty();
    if (in.sample) {
        in.names.push_back("");
    }
    // Copied once the names are complete; for the sample only the label changes and the name stays
    // empty.
    in.labels = in.names;
    if (in.sample) {
        in.labels[0] = "<bundled sample>";
    }
    return in;
}

namespace {

// What the run gathers from its inputs, in input order.
struct RunResults {
    std::vector<FileResult> results;
    size_t done = 0;
    Totals all;
    int status = kExitOk;

    ResultsLog *log = nullptr;
    const RunInputs *inputs = nullptr;

    // A failed log write sets the input error status first, and the max below then keeps it even
    // if the input itself was clean.
    void account(size_t i, const FileResult &r) {
        if (log != nullptr && !logResult(*log, *inputs, i, r)) {
            status = kExitInputError;
        }
        // In input order: the room was reserved, the results are added
        // as they come.
        if (results.size() <= i) {
            results.resize(i + 1);
        }
        results[i] = r;
        status = std::max(status, r.status);
        addTotals(all, r.totals);
        ++done;
    }
};

// The summary of all inputs and the index page; returns the exit status.
int endRun(Output &out, Writers &writers, const RunInputs &inputs, RunResults &got) {
    const size_t files = inputs.names.size();
    RunEnd end;
    for (size_t i = 0; i < got.done; ++i) {
        end.clean += got.results[i].status == kExitOk ? 1u : 0u;
        end.failing += got.results[i].status == kExitUnitFailed ? 1u : 0u;
    }
    end.summary = files > 1 && reportAlive(out);
    end.label = "(all " + std::to_string(files) + " files)";
    end.totals = &got.all;
    end.status = got.status;
    end.files = files;
    // Inputs that ended in an input error count here too: of 5 files with 3 finished as 0, 1 and
    // 2, clean is 1, failing is 1 and this is 3.
    end.notChecked = files - end.clean - end.failing;
    end.labels = &inputs.labels;
    end.results = &got.results;
    end.done = got.done;
    std::string error;
    if (!writers.endRun(out.report, end, error)) {
        inputError(out, "--html", error);
        got.status = kExitInputError;
    }
    return got.status;
}

} // namespace

int runInputs(const Options &opt, Output &out, Writers &writers, const RunInputs &inputs,
              ResultsLog &log) {
    const Clock::time_point runStart = Clock::now();
    const size_t count = inputs.names.size();
    RunResults got;
    got.log = &log;
    got.inputs = &inputs;
    got.results.reserve(count);
    // A folder that failed in collectInputs still decides the exit status when every input checked
    // is clean.
    got.status = inputs.status;
    writers.beginRun(out.report);
    // --max-errors counts over the inputs in order: those run one by one.
    const unsigned jobs = opt.maxErrors != 0 ? 1 : opt.jobs;
    if (jobs > 1 && count > 1) {
        Progress progress = startProgress(out, runStart);
        runInChildren(
            count, jobs, out, inputs.labels,
            [&](size_t i, Output &childOut, FileResult &r) {
                Run childRun;
                checkInput(opt, childOut, writers, inputs, i, childRun, r);
            },
            [&](size_t i, const FileResult &r) {
                got.account(i, r);
                progressFiles(out, progress, got.done, count);
                return true;
            });
        clearProgress(out);
    } else {
        // Shared by the inputs, so a stop set during one ends the loop; the children above each
        // get their own.
        Run run;
        for (size_t i = 0; i < count && reportAlive(out) && !run.stop; ++i) {
            FileResult r;
            checkInput(opt, out, writers, inputs, i, run, r);
            got.account(i, r);
        }
    }
    got.all.seconds = secondsSince(runStart);
    // Inputs never reached get default results, so results matches labels in length; done tells
    // how many are real.
    got.results.resize(count);
    return endRun(out, writers, inputs, got);
}

} // namespace hevcparse
