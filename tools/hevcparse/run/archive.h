// SPDX-License-Identifier: MIT
// Archives of many files: a run that checks one of N parts of its inputs
// (--shard), a results file with one JSON line per finished input
// (--results), a run that skips the inputs already in it (--resume), and the
// summary of any number of results files (hevcparse merge).
//
// A results line is written whole by one write() on a descriptor opened
// with O_APPEND, as soon as its input is finished (with --jobs by the parent,
// in input order), so a run that is killed leaves only whole lines, but for
// at most a torn last line that the readers ignore. tools/README.md
// ("Archives: sharding, resuming, merging") has the line format.
#ifndef HEVCPARSE_RUN_ARCHIVE_H
#define HEVCPARSE_RUN_ARCHIVE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "check/unit_report.h"
#include "console/output.h"
#include "run/check_input.h"
#include "run/options.h"

namespace hevcparse {

// FNV-1a 64 of size bytes, continuing from hash.
constexpr uint64_t kFnvOffset = 14695981039346656037ull;
uint64_t fnv1a64(const void *data, size_t size, uint64_t hash = kFnvOffset);

// The part (from 0) of count that a path falls in: FNV-1a 64 of the path's
// bytes as given, modulo count.
uint64_t shardOf(const std::string &path, uint64_t count);

// Size and modification time of an input, as its results line has them.
struct InputStat {
    bool known = false; // false for standard input, the sample, a file that cannot be stat'ed
    uint64_t size = 0;
    int64_t mtimeNs = 0; // st_mtim in nanoseconds since the epoch
};

// The results file of a run and what it is told.
struct ResultsLog {
    int fd = -1;
    std::string path;
    std::vector<InputStat> stats; // of the run's inputs, in order
    std::vector<char> buffer;     // for the content hash
    bool failed = false;          // a line could not be written (said once)
};

// Keeps the inputs of the run's shard (--shard), opens the results file
// (--results) and drops the inputs already in it (--resume). False with a
// message on standard error when the results file cannot be read or opened.
bool prepareArchive(const Options &opt, RunInputs &inputs, ResultsLog &log);

// Appends the line of input index (a regular file or not: standard input
// and the sample have none); false when it could not be written.
bool logResult(ResultsLog &log, const RunInputs &inputs, size_t index, const FileResult &r);

// hevcparse merge FILE.jsonl... (argv[0] is "merge"): the summary of all
// inputs of the results files; returns the exit status.
int runMerge(int argc, char **argv);

} // namespace hevcparse

#endif
