// SPDX-License-Identifier: MIT
// What a run is asked to do: the command line's choices.
#ifndef HEVCPARSE_RUN_OPTIONS_H
#define HEVCPARSE_RUN_OPTIONS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/output.h"
#include "output/writer.h"

namespace hevcparse {

constexpr int kExitOk = 0;
constexpr int kExitUnitFailed = 1;
constexpr int kExitInputError = 2;

struct Options {
    Format format = Format::Text;
    Listing listing = Listing::Units;
    bool quiet = false;
    bool progress = true;
    bool strict = false;     // skipped leading pictures and conformance findings count as failures
    uint64_t maxErrors = 0;  // stop after this many failing access units; 0: never
    bool firstError = false; // print only the first failing access unit and stop
    bool containers = true;  // read MP4, Matroska, MPEG-TS files (with libavformat)
    LibMessages libMessages = LibMessages::Text;
    std::vector<std::string> files;
    std::vector<size_t> folders; // entries of files that -r named: checked recursively
    unsigned jobs = 1;           // inputs checked side by side (--jobs)
    std::string html;            // --html: the page, or the index page of several inputs
    uint64_t shardIndex = 0;     // --shard I/N: the inputs whose path hashes to I of N
    uint64_t shardCount = 0;     // 0: no --shard
    std::string results;         // --results: the JSON Lines file of finished inputs
    bool resume = false;         // skip the inputs already in the results file
};

} // namespace hevcparse

#endif
