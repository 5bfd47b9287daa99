// SPDX-License-Identifier: MIT
// Batches: the files of a folder (-r), and checking many inputs side by side
// (--jobs) with their reports in input order.
//
// The inputs are checked by a pool of long-lived worker processes, forked
// once each, that take input numbers over a socket, so that a check that
// crashes (or runs out of memory) ends its input alone: the batch reports it
// ("the check ended on signal ...") in its place, a new worker takes the
// place of the one that ended, and the batch goes on with the others. A
// worker writes each input's report, standard error and result into three
// files of its own (in memory where the system has them) and tells the
// parent now and then how far its results go; the parent reads them from
// there, holds what it cannot write yet (in memory, large ones in a
// temporary file) and copies the reports out in input order, each input's
// as a whole, so the output equals that of checking the inputs one after
// the other.
#ifndef HEVCPARSE_BATCH_H
#define HEVCPARSE_BATCH_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "check/unit_report.h"
#include "console/output.h"

namespace hevcparse {

// Whether a file name has one of the extensions that -r takes (case does not
// matter): .hevc .h265 .265 .hvc .bit (Annex-B) and .mp4 .m4v .mov .mkv .webm
// .ts .m2ts .mts (containers).
bool isStreamFileName(const std::string &name);

// The regular files under folder (symbolic links to files included, links to
// folders not followed) whose names isStreamFileName takes, sorted by path
// (byte order). False with a message when the folder cannot be read; what
// could be read is still listed.
bool listStreamFiles(const std::string &folder, std::vector<std::string> &files,
                     std::string &error);

// Encodes a result as a record (for the parent, from a worker) and reads it
// back; false when the record is cut short or malformed.
std::string encodeResult(const FileResult &r);
bool decodeResult(const std::string &text, FileResult &r);

// Checks count inputs in at most jobs worker processes. check runs in a
// worker with an Output of its own (report and standard error into the
// worker's files) and fills the result; emit runs in the parent for each
// input in input order, after its report and standard error were copied
// out. Stops early, ending the workers, when the report can no longer be
// written or emit returns false.
using ChildCheck = std::function<void(size_t index, Output &out, FileResult &result)>;
using EmitResult = std::function<bool(size_t index, const FileResult &result)>;
void runInChildren(size_t count, unsigned jobs, Output &out, const std::vector<std::string> &labels,
                   const ChildCheck &check, const EmitResult &emit);

} // namespace hevcparse

#endif
