// SPDX-License-Identifier: MIT
#include "cli_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef HEVCPARSE_VERSION
// Turns the command line into an Options record and holds the help text. parseOptions walks the
// arguments once from left to right and stores each setting as it meets it; checks that involve
// two options wait until the walk is over, so the order in which they were typed does not matter.
// The helpers share one pattern: they hand back the parsed value through a reference, and the
// wording of a complaint ends up in usageError, whose result parseOptions returns at once. After
// such a return the record may be filled in part and describes no complete request. The version
// here applies when the build defines none.
#define HEVCPARSE_VERSION "0"
#endif

namespace hevcparse {

// One string literal joined from its lines, so each line needs its own \n. The text is written by
// hand and nothing ties it to the parser: an option added to or changed in parseOptions has to be
// changed here as well, along with limits and defaults it states. What depends on the build, the
// container support, is left out and printed after it by the --help branch.
const char *const kUsage =
    "Usage: hevcparse [OPTION]... [FILE]...\n"
    "Check H.265/HEVC Annex-B byte streams with ZqHevcParserlib: split each stream\n"
    "into access units, hand each access unit to the library as one packet and\n"
    "report what the library says: for a failing access unit why it failed (the\n"
    "library's reason: element or rule, value, range, clause) and the NAL unit it\n"
    "failed at; failures of one kind in a row are grouped (see the man page).\n"
    "\n"
    "  FILE                  an Annex-B stream, or an MP4/MOV, Matroska or MPEG-TS\n"
    "                        file when built with libavformat (its HEVC video\n"
    "                        track, as Annex-B access units with their pts and\n"
    "                        dts); '-' reads an Annex-B stream from standard input.\n"
    "                        Each file gets a parser of its own. Without FILE the\n"
    "                        bundled sample stream is checked. H.264 and containers\n"
    "                        that are not read are refused (exit status 2) with\n"
    "                        what the file is and how to check it.\n"
    "  -r, --recursive=DIR   check the files under DIR and its subfolders whose\n"
    "                        names end in .hevc .h265 .265 .hvc .bit (Annex-B) or\n"
    "                        .mp4 .m4v .mov .mkv .webm .ts .m2ts .mts (any case), in\n"
    "                        path order, at DIR's place among the FILEs\n"
    "\n"
    "Output:\n"
    "      --json            one JSON object per access unit (JSON Lines), then a\n"
    "                        summary object per file\n"
    "      --csv             CSV (RFC 4180): a header row, then one row per access\n"
    "                        unit (or NAL unit with --nal); no summary\n"
    "      --nal             one line, object or row per NAL unit instead of per\n"
    "                        access unit: offset, length, type, layer, TemporalId,\n"
    "                        and for slice segments first_slice_segment_in_pic_flag\n"
    "                        and the PPS id (read by the tool), slice type and POC\n"
    "                        (those of the picture: the library's values for the\n"
    "                        access unit, the last slice segment it read), and\n"
    "                        whether the library passed the unit (ok, failed,\n"
    "                        skipped, not reached)\n"
    "  -q, --quiet           print only the failing access units and the summary\n"
    "      --lib-messages=WHAT\n"
    "                        what of the library's messages the report shows with\n"
    "                        the access unit of the call (a failure's reason is\n"
    "                        on its why line in any case):\n"
    "                          text    the reasons' English text of the library's\n"
    "                                  notes (default)\n"
    "                          raw     the library's own messages, in UTF-8, and\n"
    "                                  on standard error the bytes as the\n"
    "                                  library wrote them (GBK); attach is an\n"
    "                                  older name of raw\n"
    "                          stderr  the library's own messages on standard\n"
    "                                  error, one line per message, tagged with\n"
    "                                  file and access unit, in UTF-8\n"
    "                          none    none\n"
    "      --no-lib-messages same as --lib-messages=none\n"
    "      --no-progress     no progress line on standard error\n"
    "      --html=FILE       also write an HTML page: the stream description, the\n"
    "                        access-unit sizes (coloured by slice type, IRAP\n"
    "                        pictures marked, failures in red), the bitrate, the\n"
    "                        GOP structure, the failures by kind and a table of\n"
    "                        every failure; one\n"
    "                        file, no script, nothing fetched. With several inputs\n"
    "                        (or -r) FILE is an index page linking one page per\n"
    "                        input, written into FILE_files/ (FILE without .html)\n"
    "                        as NNNN-NAME.html, NNNN the input's position\n"
    "\n"
    "Input:\n"
    "      --no-containers   read no container: refuse MP4, Matroska and MPEG-TS\n"
    "                        files as a build without libavformat does\n"
    "\n"
    "Checking:\n"
    "      --strict          count as failures the RASL pictures of a CRA that\n"
    "                        begins the stream or follows an end of sequence (-5:\n"
    "                        their references precede the stream) and, in a stream\n"
    "                        joined mid-way, the units before its first IRAP\n"
    "                        picture that its missing start explains; without it\n"
    "                        they are reported as skipped and leave the exit\n"
    "                        status alone; and exit 1 for conformance findings\n"
    "                        (a rule of H.265 beyond syntax broken) too\n"
    "      --max-errors=N    stop after N failing access units (over all files)\n"
    "      --first-error     print only the first failing access unit, with its\n"
    "                        messages, and the summary, then stop\n"
    "  -j, --jobs=N          check N inputs at a time in N worker processes that\n"
    "                        take one input after another (a crash ends that\n"
    "                        input alone, a new worker goes on); the reports\n"
    "                        still come out whole and in input order, as without\n"
    "                        --jobs (with --max-errors or --first-error the\n"
    "                        inputs are checked one by one)\n"
    "\n"
    "Archives:\n"
    "      --shard=I/N       check only part I (0 to N-1) of N of the inputs (after\n"
    "                        -r): those whose path, as given, has an FNV-1a 64\n"
    "                        hash of I modulo N; auto/N takes I from the\n"
    "                        environment variable JOB_COMPLETION_INDEX\n"
    "      --results=FILE    append one JSON line per finished input to FILE:\n"
    "                        path, size, mtime_ns, content hash, verdict, counts\n"
    "                        and errors (one file per shard or run at a time)\n"
    "      --resume          skip the inputs whose line is already in the\n"
    "                        --results file with the same path, size and mtime\n"
    "  hevcparse merge [--html=INDEX.html] FILE.jsonl...\n"
    "                        the summary of all inputs of results files, and\n"
    "                        their exit status (see hevcparse merge --help)\n"
    "\n"
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and exit\n"
    "\n"
    "The text report and the JSON summary describe the stream: profile, tier,\n"
    "level, chroma format, bit depths, sizes, CTB size, WPP and tiles, frame rate\n"
    "and colour from the VUI, IRAP pictures, GOP structure, duration and bitrate,\n"
    "and what the SEI messages say (HDR10 mastering display and light level,\n"
    "closed captions, recovery points, time codes, decoded picture hash).\n"
    "\n"
    "Examples:\n"
    "  hevcparse --quiet in.mp4\n"
    "  hevcparse --html report.html in.mp4\n"
    "  hevcparse --quiet --jobs 8 -r /archive --html index.html\n"
    "  ffmpeg -i in.mp4 -c:v copy -bsf:v hevc_mp4toannexb -f hevc - | hevcparse -\n"
    "\n"
    "With several inputs a summary of all of them ends the report: files clean,\n"
    "failing and not checked, counts per code.\n"
    "\n"
    "Exit status: 0 when every access unit returned 0 or was skipped, 1 when any\n"
    "failed or an input looks truncated (it ends without a picture, or it was cut\n"
    "short: a file that shrank while it was read, a container that ends early),\n"
    "2 for a usage or input error (an H.264 stream, a container that is not read,\n"
    "an HTML page that cannot be written), 3 when standard output was closed (a\n"
    "broken pipe) and the check stopped there. Over several inputs the highest of\n"
    "theirs.\n";

namespace {

// Returns the value that parseOptions passes on for a usage error, which lets a branch report and
// leave in one statement. The message goes to standard error, so a report piped from standard
// output stays free of it.
int usageError(const std::string &what) {
    std::fprintf(stderr, "hevcparse: %s\nTry 'hevcparse --help'.\n", what.c_str());
    return -2;
}

// A count of 1 or more, as decimal digits only.
bool parseCount(const std::string &text, uint64_t &value) {
    // The digit test comes first because strtoull alone is more lenient: it skips leading blanks,
    // accepts a sign, turning "-1" into a huge count, and stops quietly at the "x" of "12x".
    // Leading zeros pass, so "007" is 7.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // strtoull reports overflow only through errno and never resets it, so an older error would
    // otherwise be taken for one of this call. A number too large for 64 bits is refused here, as
    // is 0.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || v == 0) {
        return false;
    }
    // Written only on success: after a refusal the caller's variable still holds what it held
    // before.
    value = v;
    return true;
}

// An option with a value: "--name=VALUE", "--name VALUE" or, with a short
// form, "-x VALUE". True when a is that option; value is then set, or
// missing when the command line ends.
bool valueOption(const std::string &a, const char *name, const char *shortName, int argc,
                 char **argv, int &i, std::string &value, bool &missing) {
    // The "=" belongs to the compared prefix, so a longer option name that merely begins with this
    // one does not match. "--html=a=b" gives the value "a=b", and "--html=" gives an empty value
    // that does not count as missing; the caller has to refuse it where it makes no sense.
    const std::string eq = std::string(name) + "=";
    if (a.rfind(eq, 0) == 0) {
        value = a.substr(eq.size());
        return true;
    }
    // The short form matches only as an argument of its own: "-j 8" is taken, while "-j8" and
    // "-j=8" fall through to the unknown option message.
    if (a != name && (shortName == nullptr || a != shortName)) {
        return false;
    }
    // Still returns true, because the option was recognised. The caller has to look at missing
    // before it uses value, which is left untouched.
    if (i + 1 >= argc) {
        missing = true;
        return true;
    }
    // Moves the caller's loop index on, so that the loop does not read the value again as a file
    // or an option. Whatever comes next is taken, even with a leading dash: "--html -q" names the
    // page "-q".
    value = argv[++i];
    return true;
}

// "I/N" with I < N, both decimal, or "auto/N" with I from
// JOB_COMPLETION_INDEX (what a Kubernetes indexed job sets). Empty on
// success, else what is wrong.
std::string parseShard(const std::string &text, uint64_t &index, uint64_t &count) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos || !parseCount(text.substr(slash + 1), count)) {
        return "--shard takes I/N or auto/N (N 1 or more, I from 0 to N-1), not '" + text + "'";
    }
    std::string part = text.substr(0, slash);
    if (part == "auto") {
        // An unset variable gets a message of its own; one that is set but empty goes on to the
        // digit test and is reported as out of range.
        const char *env = std::getenv("JOB_COMPLETION_INDEX");
        if (env == nullptr) {
            return "--shard auto/N needs JOB_COMPLETION_INDEX in the environment";
        }
        part = env;
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos ||
            part.size() > 19 || std::strtoull(part.c_str(), nullptr, 10) >= count) {
            return "--shard auto/" + std::to_string(count) +
                   ": JOB_COMPLETION_INDEX is not from 0 to " + std::to_string(count - 1) + ": '" +
                   part + "'";
        }
    } else if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos ||
               part.size() > 19 || std::strtoull(part.c_str(), nullptr, 10) >= count) {
        return "--shard takes I/N or auto/N (N 1 or more, I from 0 to N-1), not '" + text + "'";
    }
    index = std::strtoull(part.c_str(), nullptr, 10);
    return std::string();
}

} // namespace

// Returns 0 when the program can go on with opt, -1 when the help or the version was printed and
// nothing is left to do, and -2 after a usage error. Options that were not given keep the values
// opt came with. Where an option that sets a single value is repeated, the last one counts; files
// and folders add up.
int parseOptions(int argc, char **argv, Options &opt) {
    bool optionsDone = false;
    // Kept apart from opt.format until the end: with one shared variable the later option would
    // simply replace the earlier, and giving both could not be refused.
    bool json = false;
    bool csv = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string optValue;
        bool optMissing = false;
        // This test stands first so that after "--" even a name like "-x.hevc" is a file. A lone
        // "-" and an empty argument count as files too, which also means that a[0] is read only
        // from a text that has a first character.
        if (optionsDone || a == "-" || a.empty() || a[0] != '-') {
            opt.files.push_back(a);
        } else if (a == "--") {
            optionsDone = true;
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            // Asked at run time and printed behind the fixed text, since the same help serves
            // builds with and without libavformat.
            std::printf("\nContainers: %s.\n",
                        containersAvailable()
                            ? "read through libavformat (MP4/MOV, Matroska, MPEG-TS)"
                            : "not read (built without libavformat)");
            // Leaves at once, so arguments behind --help are not looked at, while a mistake in
            // front of it has already ended the parsing with its own message.
            return -1;
        } else if (a == "-V" || a == "--version") {
            std::printf("hevcparse %s (ZqHevcParserlib)\n", HEVCPARSE_VERSION);
            return -1;
        } else if (a == "--json") {
            json = true;
        } else if (a == "--csv") {
            csv = true;
        } else if (a == "--nal") {
            opt.listing = Listing::Nals;
        } else if (a == "-q" || a == "--quiet") {
            opt.quiet = true;
        } else if (a == "--no-progress") {
            opt.progress = false;
        } else if (a == "--no-containers") {
            opt.containers = false;
        } else if (a == "--strict") {
            opt.strict = true;
        } else if (a == "--first-error") {
            opt.firstError = true;
        } else if (a == "--max-errors" || a.rfind("--max-errors=", 0) == 0) {
            std::string value;
            // The same two spellings that valueOption accepts, taken apart in place. Here too the
            // separate form steps i over the value.
            if (a == "--max-errors") {
                if (i + 1 >= argc) {
                    return usageError("--max-errors takes a count");
                }
                value = argv[++i];
            } else {
                value = a.substr(std::strlen("--max-errors="));
            }
            if (!parseCount(value, opt.maxErrors)) {
                return usageError("--max-errors takes a count of 1 or more, not '" + value + "'");
            }
        } else if (valueOption(a, "--recursive", "-r", argc, argv, i, optValue, optMissing)) {
            if (optMissing) {
                return usageError(a + " takes a folder");
            }
            // Records the position that the folder is about to take in files, so the size has to
            // be read before the push_back. For "a.hevc -r dir b.hevc" files holds a.hevc, dir and
            // b.hevc, and folders holds 1. That keeps the folder in its place among the inputs and
            // marks which entries are folders rather than streams.
            opt.folders.push_back(opt.files.size());
            opt.files.push_back(optValue);
        } else if (valueOption(a, "--jobs", "-j", argc, argv, i, optValue, optMissing)) {
            uint64_t jobs = 0;
            // parseCount is not called when the value is missing, and it refuses 0 itself. The
            // upper limit of 1024 also makes the narrowing to unsigned below lossless. The message
            // quotes the value only if there was one.
            if (optMissing || !parseCount(optValue, jobs) || jobs > 1024) {
                return usageError("--jobs takes a count of 1 to 1024" +
                                  (optMissing ? std::string() : ", not '" + optValue + "'"));
            }
            opt.jobs = static_cast<unsigned>(jobs);
        } else if (valueOption(a, "--html", nullptr, argc, argv, i, optValue, optMissing)) {
            // "--html=" counts as a mistake just like a missing name, so opt.html never becomes
            // empty through this option.
            if (optMissing || optValue.empty()) {
                return usageError("--html takes a file name");
            }
            opt.html = optValue;
        } else if (valueOption(a, "--shard", nullptr, argc, argv, i, optValue, optMissing)) {
            if (optMissing) {
                return usageError("--shard takes I/N or auto/N");
            }
            // The complaint comes back as text, and an empty one means success. Both numbers go
            // straight into opt, which does no harm on failure because parsing ends there.
            const std::string wrong = parseShard(optValue, opt.shardIndex, opt.shardCount);
            if (!wrong.empty()) {
                return usageError(wrong);
            }
        } else if (valueOption(a, "--results", nullptr, argc, argv, i, optValue, optMissing)) {
            // An empty name has to be refused here, since the check for --resume after the loop
            // reads an empty opt.results as the option not being given.
            if (optMissing || optValue.empty()) {
                return usageError("--results takes a file name");
            }
            opt.results = optValue;
        } else if (a == "--resume") {
            opt.resume = true;
        } else if (a == "--no-lib-messages") {
            // Writes the same setting as --lib-messages, so of the two the one further right on
            // the command line wins.
            opt.libMessages = LibMessages::None;
        } else if (a.rfind("--lib-messages=", 0) == 0) {
            // Only the form with "=" is known: "--lib-messages raw" in two arguments ends as an
            // unknown option.
            const std::string where = a.substr(std::strlen("--lib-messages="));
            if (where == "text") {
                opt.libMessages = LibMessages::Text;
            } else if (where == "raw" || where == "attach") {
                opt.libMessages = LibMessages::Raw;
            } else if (where == "stderr") {
                opt.libMessages = LibMessages::Stderr;
            } else if (where == "none") {
                opt.libMessages = LibMessages::None;
            } else {
                return usageError("--lib-messages takes text, raw, stderr or none, not '" + where +
                                  "'");
            }
        } else {
            // Reached by an argument that starts with a dash and matched no branch above. Short
            // options cannot be bundled, so "-qr" ends here as well.
            return usageError("unknown option '" + a + "'");
        }
    }
    if (json && csv) {
        return usageError("--json and --csv exclude each other");
    }
    // Checked after the loop so that --resume may stand before --results.
    if (opt.resume && opt.results.empty()) {
        return usageError("--resume needs --results FILE");
    }
    opt.format = json ? Format::Json : csv ? Format::Csv : Format::Text;
    // Applied last so that it overrides the other options wherever they stand: "--first-error
    // --max-errors=5" still stops after one failing unit, and the listing is quiet.
    if (opt.firstError) {
        opt.quiet = true;
        opt.maxErrors = 1;
    }
    return 0;
}

} // namespace hevcparse
