// The text report: the listing of access units or NAL units, the why lines,
// and the summaries.
#ifndef HEVCPARSE_OUTPUT_TEXT_WRITER_H
#define HEVCPARSE_OUTPUT_TEXT_WRITER_H

#include <cstdio>
#include <string>

#include "check/unit_report.h"

namespace hevcparse {

// description: lines of the stream description to end the summary with.
void printSummaryText(FILE *f, const std::string &label, const Totals &t, const char *error,
                      const std::string &description = std::string());

} // namespace hevcparse

#endif
