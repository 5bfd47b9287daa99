// SPDX-License-Identifier: MIT
// One input of a run: opened, checked access unit by access unit, told to
// the writers.
#ifndef HEVCPARSE_RUN_CHECK_INPUT_H
#define HEVCPARSE_RUN_CHECK_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check/unit_report.h"
#include "console/output.h"
#include "output/writer.h"
#include "run/options.h"

namespace hevcparse {

// What the whole run shares across its inputs.
struct Run {
    uint64_t failing = 0; // failing access units so far, for --max-errors
    bool stop = false;    // --max-errors reached: no further unit nor input
};

// The inputs of a run: the FILEs, each -r folder replaced by its stream
// files; the bundled sample when there is no FILE.
struct RunInputs {
    std::vector<std::string> names;  // "" for the bundled sample
    std::vector<std::string> labels; // as reported
    bool sample = false;
    int status = kExitOk; // kExitInputError when a folder could not be read or held no stream
};

// Checks input number index of the run (opens it, checks it, reports an
// input that cannot be opened); fills result and returns its exit status.
int checkInput(const Options &opt, Output &out, Writers &writers, const RunInputs &inputs,
               size_t index, Run &run, FileResult &result);

} // namespace hevcparse

#endif
