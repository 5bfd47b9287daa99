// SPDX-License-Identifier: MIT
// JSON Lines: an object per access unit or NAL unit, and the summaries.
#ifndef HEVCPARSE_OUTPUT_JSON_WRITER_H
#define HEVCPARSE_OUTPUT_JSON_WRITER_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "check/unit_report.h"

namespace hevcparse {

// The counts of a summary, from "access_units" to "bytes", without braces:
// the access units, pictures, failures by name, skipped units, conformance
// findings, truncation and bytes (the wall time aside).
std::string totalsJson(const Totals &t);

// label null: the total over several inputs. stream: members of an input's
// summary that describe the stream (",\"format\":...,\"stream\":{...}"),
// placed before "status".
void printSummaryJson(FILE *f, const std::string *label, size_t files, const Totals &t,
                      const char *error, int status, const std::string &stream = std::string());

} // namespace hevcparse

#endif
