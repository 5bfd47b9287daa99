// SPDX-License-Identifier: MIT
// A run over all inputs: which they are, one by one or side by side
// (--jobs), and the summary of them all.
#ifndef HEVCPARSE_RUN_RUN_H
#define HEVCPARSE_RUN_RUN_H

#include "console/output.h"
#include "output/writer.h"
#include "run/archive.h"
#include "run/check_input.h"
#include "run/options.h"

namespace hevcparse {

// The FILEs, each -r folder replaced by its stream files (a folder that
// cannot be read or holds none is reported here); the bundled sample when
// there is no FILE.
RunInputs collectInputs(const Options &opt, Output &out);

// Checks every input and tells the writers, and the results file of log (if
// open) as each input is finished; returns the worst exit status.
int runInputs(const Options &opt, Output &out, Writers &writers, const RunInputs &inputs,
              ResultsLog &log);

} // namespace hevcparse

#endif
