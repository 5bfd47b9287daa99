// SPDX-License-Identifier: MIT
// The text report: the listing of access units or NAL units, the why lines,
// and the summaries.
#ifndef HEVCPARSE_OUTPUT_TEXT_WRITER_H
#define HEVCPARSE_OUTPUT_TEXT_WRITER_H

#include <cstdio>
#include <string>

#include "check/unit_report.h"

namespace hevcparse {

// description: lines of the stream description to end the summary with.
// throughput: the bytes line with the wall time and speed of the check,
// which only the report on standard output has (the HTML pages leave it out
// so that two runs write the same pages).
void printSummaryText(FILE *f, const std::string &label, const Totals &t, const char *error,
                      const std::string &description = std::string(), bool throughput = true);

} // namespace hevcparse

#endif
