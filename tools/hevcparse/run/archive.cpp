// SPDX-License-Identifier: MIT
#include "run/archive.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "output/html_report.h"
#include "output/json_writer.h"
#include "output/text_writer.h"
#include "text/escape.h"

namespace hevcparse {

// Splits a run's inputs into shards, logs each checked input as a JSON line, skips inputs already
// logged, and merges such logs into one summary. prepareArchive comes first: it trims the input
// lists, fills log.stats in the same order and opens log.fd; logResult then finds its input by
// index. readResults turns the lines back into entries, for resuming in prepareArchive and for the
// totals in runMerge, so the member names written and read must agree. The FNV-1a hash serves both
// shards and file contents, and takes a previous hash to continue from.
uint64_t fnv1a64(const void *data, size_t size, uint64_t hash) {
    const auto *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < size; ++i) {
        hash ^= p[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

// The shard depends only on the bytes of the path and the count, so separate runs agree without
// talking to each other; a hash of 10 with 4 shards gives shard 2. The same file spelled another
// way may land elsewhere. count must not be 0.
uint64_t shardOf(const std::string &path, uint64_t count) {
    return fnv1a64(path.data(), path.size()) % count;
}

namespace {

// 1 MiB, the most that contentHash reads from either end of a file, and the size of its buffer.
constexpr size_t kHashPart = size_t{1} << 20;

// A JSON value as the results lines hold them: numbers are kept as their
// text.
struct Json {
    // kind says which of the fields below holds the value; the others keep their defaults.
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool flag = false;
    std::string text; // a number's digits, a string's bytes
    std::vector<Json> items;
    // Kept in the order of the line, duplicates included; member returns the first match.
    std::vector<std::pair<std::string, Json>> members;

    // Null for an absent name, and also for a value that is not an object, since its members are
    // empty. unsignedOf, signedOf and stringOf accept that null.
    const Json *member(const char *name) const {
        for (const auto &m : members) {
            if (m.first == name) {
                return &m.second;
            }
        }
        return nullptr;
    }
};

// A cursor over text that it does not own: the string it was made from must outlive it. The end is
// kept because the parser checks bounds by pointer and not by a terminating zero.
struct JsonReader {
    const char *p;
    const char *end;
    int depth = 0;
};

void skipSpace(JsonReader &r) {
    while (r.p < r.end && (*r.p == ' ' || *r.p == '\t' || *r.p == '\r' || *r.p == '\n')) {
        ++r.p;
    }
}

// Appends a code point as one to four UTF-8 bytes, the lead byte telling the length and each
// further byte carrying six bits. U+20AC takes the third branch and becomes E2 82 AC.
void appendUtf8(std::string &s, uint32_t c) {
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool readHex4(JsonReader &r, uint32_t &v) {
    if (r.end - r.p < 4) {
        return false;
    }
    v = 0;
    for (int i = 0; i < 4; ++i, ++r.p) {
        const char c = *r.p;
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0) {
            return false;
        }
        v = v * 16 + static_cast<uint32_t>(d);
    }
    return true;
}

// Expects the cursor on the opening quote and leaves it after the closing one, appending the
// decoded bytes to s without clearing it. False for an unknown escape or a string that does not
// end.
bool readString(JsonReader &r, std::string &s) {
    if (r.p >= r.end || *r.p != '"') {
        return false;
    }
    ++r.p;
    while (r.p < r.end && *r.p != '"') {
        if (*r.p != '\\') {
            s += *r.p++;
            continue;
        }
        // A backslash as the last character has nothing to escape, and reading on would pass the
        // end.
        if (++r.p >= r.end) {
            return false;
        }
        const char e = *r.p++;
        switch (e) {
        case '"':
        case '\\':
        case '/':
            s += e;
            break;
        case 'b':
            s += '\b';
            break;
        case 'f':
            s += '\f';
            break;
        case 'n':
            s += '\n';
            break;
        case 'r':
            s += '\r';
            break;
        case 't':
            s += '\t';
            break;
        case 'u': {
            uint32_t c = 0;
            if (!readHex4(r, c)) {
                return false;
            }
            // Characters above U+FFFF are written as two escapes. D83D followed by DE00 gives
            // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The check for six more characters covers
            // the whole second escape before it is looked at.
            if (c >= 0xD800 && c < 0xDC00 && r.end - r.p >= 6 && r.p[0] == '\\' && r.p[1] == 'u') {
                r.p += 2;
                uint32_t low = 0;
                if (!readHex4(r, low) || low < 0xDC00 || low >= 0xE000) {
                    return false;
                }
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            }
            appendUtf8(s, c);
            break;
        }
        default:
            return false;
        }
    }
    if (r.p >= r.end) {
        return false;
    }
    ++r.p;
    return true;
}

// Parses the value at the cursor by its first character and calls itself for what an array or
// object contains. After a failure v may be partly filled and the cursor stands anywhere, so the
// caller has to give up the whole text.
bool readValue(JsonReader &r, Json &v) {
    skipSpace(r);
    // The outermost value has depth 1, and a value at depth 17 is refused, which bounds the
    // recursion. The early returns below leave depth raised; that does not matter, as a failure
    // ends the parse.
    if (r.p >= r.end || ++r.depth > 16) {
        return false;
    }
    const char c = *r.p;
    bool ok = true;
    if (c == '"') {
        v.kind = Json::String;
        ok = readString(r, v.text);
    } else if (c == '{' || c == '[') {
        const bool object = c == '{';
        v.kind = object ? Json::Object : Json::Array;
        ++r.p;
        skipSpace(r);
        // The empty object or array is settled here, because the loop below demands an element
        // first.
        if (r.p < r.end && *r.p == (object ? '}' : ']')) {
            ++r.p;
        } else {
            for (;;) {
                if (object) {
                    skipSpace(r);
                    // The member is added first and then parsed in place, which spares copying a
                    // nested value.
                    v.members.emplace_back();
                    if (!readString(r, v.members.back().first)) {
                        return false;
                    }
                    skipSpace(r);
                    // The colon is stepped over in the same test that checks it.
                    if (r.p >= r.end || *r.p++ != ':' || !readValue(r, v.members.back().second)) {
                        return false;
                    }
                } else {
                    v.items.emplace_back();
                    if (!readValue(r, v.items.back())) {
                        return false;
                    }
                }
                skipSpace(r);
                if (r.p >= r.end) {
                    return false;
                }
                // A comma leads to another round that needs an element, so a comma right before
                // the closing bracket makes the parse fail.
                const char next = *r.p++;
                if (next == (object ? '}' : ']')) {
                    break;
                }
                if (next != ',') {
                    return false;
                }
            }
        }
    } else if (c == '-' || (c >= '0' && c <= '9')) {
        // The digits are kept as text and converted only by unsignedOf or signedOf, so a 64-bit
        // value such as mtime_ns is not rounded through a floating-point number.
        v.kind = Json::Number;
        while (r.p < r.end &&
               (std::strchr("-+.eE", *r.p) != nullptr || (*r.p >= '0' && *r.p <= '9'))) {
            v.text += *r.p++;
        }
    } else {
        static const struct {
            const char *word;
            Json::Kind kind;
            bool flag;
        } kWords[] = {
            {"null", Json::Null, false}, {"true", Json::Bool, true}, {"false", Json::Bool, false}};
        // Any other first character ends up here too, so the value is refused unless one of the
        // three words matches.
        ok = false;
        for (const auto &w : kWords) {
            const size_t n = std::strlen(w.word);
            // The length is compared first, so that memcmp does not read past the end of a line
            // cut off within a word.
            if (static_cast<size_t>(r.end - r.p) >= n && std::memcmp(r.p, w.word, n) == 0) {
                v.kind = w.kind;
                v.flag = w.flag;
                r.p += n;
                ok = true;
                break;
            }
        }
    }
    --r.depth;
    return ok;
}

// A whole line as one JSON object; false for anything else.
bool parseLine(const std::string &line, Json &v) {
    JsonReader r{line.data(), line.data() + line.size()};
    if (!readValue(r, v) || v.kind != Json::Object) {
        return false;
    }
    // Only white space may follow the object; a second value on the same line makes the line
    // invalid.
    skipSpace(r);
    return r.p == r.end;
}

// A missing member, null or a value of another kind counts as 0, so a results line without some
// count can still be read.
uint64_t unsignedOf(const Json *v) {
    return v != nullptr && v->kind == Json::Number ? std::strtoull(v->text.c_str(), nullptr, 10)
                                                   : 0;
}

int64_t signedOf(const Json *v) {
    return v != nullptr && v->kind == Json::Number ? std::strtoll(v->text.c_str(), nullptr, 10) : 0;
}

// Absent and empty are the same to the caller, which suits error and truncated: an empty text
// means there was none.
std::string stringOf(const Json *v) {
    return v != nullptr && v->kind == Json::String ? v->text : std::string();
}

// The path as a results line gives it back: what jsonString keeps of its
// bytes (an ill-formed UTF-8 sequence becomes U+FFFD).
std::string pathKey(const std::string &path) {
    Json v;
    const std::string text = jsonString(path);
    JsonReader r{text.data(), text.data() + text.size()};
    // Writes the path as JSON and reads it back, the same way it went through the results file.
    // Comparing the raw bytes instead would never match a path with ill-formed UTF-8, and such an
    // input would be checked again on each resume.
    return readValue(r, v) ? v.text : path;
}

InputStat statInput(const std::string &path) {
    InputStat s;
    struct stat st {};
    // Standard input and anything but a regular file stay unknown: they have no lasting size and
    // time to compare, so a resume does not skip them.
    if (path.empty() || path == "-" || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return s;
    }
    s.known = true;
    s.size = static_cast<uint64_t>(st.st_size);
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005. The seconds are
    // widened first so that the product is formed in 64 bits.
    s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

// FNV-1a 64 over the first MiB, the last MiB (both the whole file when it
// is shorter) and the length as 8 bytes little-endian; false when the file
// cannot be read.
bool contentHash(const std::string &path, uint64_t size, std::vector<char> &buffer,
                 uint64_t &hash) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The caller's buffer is reused from file to file, so only its first use has to allocate.
    buffer.resize(kHashPart);
    // part is never larger than size, so size - part below cannot wrap around. At 1.5 MiB the two
    // parts overlap by half a MiB; an empty file has parts of length 0 and only its length is
    // hashed.
    const uint64_t part = std::min<uint64_t>(size, kHashPart);
    hash = kFnvOffset;
    bool ok = true;
    for (const uint64_t from : {uint64_t{0}, size - part}) {
        uint64_t got = 0;
        while (ok && got < part) {
            const ssize_t n = pread(fd, buffer.data() + got, static_cast<size_t>(part - got),
                                    static_cast<off_t>(from + got));
            // A call interrupted by a signal has read nothing and is simply repeated.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // Reaching the end early is a failure as well: the file is then shorter than when its
            // size was taken. After a failure the loop for the other part is not entered, and hash
            // must not be used.
            ok = n > 0;
            got += n > 0 ? static_cast<uint64_t>(n) : 0;
        }
        // The result so far is the starting value, which makes one hash over both parts and the
        // length.
        hash = fnv1a64(buffer.data(), static_cast<size_t>(part), hash);
    }
    unsigned char length[8];
    // The bytes are taken by shifting, so the hash does not depend on the byte order of the
    // machine.
    for (int i = 0; i < 8; ++i) {
        length[i] = static_cast<unsigned char>(size >> (8 * i));
    }
    hash = fnv1a64(length, sizeof length, hash);
    close(fd);
    return ok;
}

// An input as a results line describes it.
struct Entry {
    std::string path;
    bool known = false;
    uint64_t size = 0;
    int64_t mtimeNs = 0;
    FileResult result;
};

// Fills an entry from a parsed line. Only a path that is a string and a verdict that is a number
// are required; the other members fall back to 0 or an empty text. The names must match those that
// logResult and totalsJson write.
bool readEntry(const Json &v, Entry &e) {
    const Json *path = v.member("path");
    const Json *verdict = v.member("verdict");
    if (path == nullptr || path->kind != Json::String || verdict == nullptr ||
        verdict->kind != Json::Number) {
        return false;
    }
    e.path = path->text;
    const Json *size = v.member("size");
    // logResult writes null for the size when the file could not be identified, and that null
    // makes the entry unknown here.
    e.known = size != nullptr && size->kind == Json::Number;
    e.size = unsignedOf(size);
    e.mtimeNs = signedOf(v.member("mtime_ns"));
    FileResult &r = e.result;
    r.status = static_cast<int>(signedOf(verdict));
    r.error = stringOf(v.member("error"));
    r.brief = stringOf(v.member("brief"));
    Totals &t = r.totals;
    t.accessUnits = unsignedOf(v.member("access_units"));
    if (const Json *p = v.member("pictures")) {
        // Stored under the slice_type numbers of H.265, the order in which printSummaryText reads
        // them.
        t.pictures[2] = unsignedOf(p->member("I"));
        t.pictures[1] = unsignedOf(p->member("P"));
        t.pictures[0] = unsignedOf(p->member("B"));
    }
    t.noSlice = unsignedOf(v.member("no_slice"));
    t.failed = unsignedOf(v.member("failed"));
    if (const Json *errors = v.member("errors")) {
        // The names of the members are ignored and the code inside each one decides, so two
        // members with the same code add up.
        for (const auto &m : errors->members) {
            t.errors[static_cast<int32_t>(signedOf(m.second.member("code")))] +=
                unsignedOf(m.second.member("count"));
        }
    }
    t.skipped = unsignedOf(v.member("skipped"));
    t.waiting = unsignedOf(v.member("waiting"));
    t.beforeIrap = unsignedOf(v.member("before_irap"));
    const Json *stopped = v.member("stopped");
    t.stopped = stopped != nullptr && stopped->flag;
    t.findings = unsignedOf(v.member("conformance"));
    t.warnings = unsignedOf(v.member("warnings"));
    if (const Json *findings = v.member("findings")) {
        for (const Json &kind : findings->items) {
            // Looking the kind up creates it, so a finding without a list of access units is still
            // named in the summary.
            std::vector<uint64_t> &units = t.findingUnits[stringOf(kind.member("what"))];
            if (const Json *aus = kind.member("aus")) {
                for (const Json &au : aus->items) {
                    units.push_back(unsignedOf(&au));
                }
            }
        }
    }
    t.truncated = stringOf(v.member("truncated"));
    // The number of files is not in the line but follows from the text: one input counts as one
    // file when it was cut short.
    t.truncatedFiles = t.truncated.empty() ? 0 : 1;
    t.bytes = unsignedOf(v.member("bytes"));
    return true;
}

// Reads the whole lines of a results file, calling take for each entry; a
// last line without its line feed (a run that was killed while writing it)
// is left out, and so is any line that is not a result (counted in bad).
template <typename Take>
bool readResults(const std::string &path, bool missingOk, size_t &bad, Take take) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        // A file that does not exist yet is an empty one for a first run with resume; merge passes
        // false and reports it.
        if (missingOk && errno == ENOENT) {
            return true;
        }
        std::fprintf(stderr, "hevcparse: %s: cannot read: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    std::string line;
    char chunk[1 << 16];
    size_t n = 0;
    // Handles the line gathered so far and empties it for the next. Empty lines are passed over
    // without being counted as bad.
    auto one = [&]() {
        Json v;
        Entry e;
        if (parseLine(line, v) && readEntry(v, e)) {
            take(e);
        } else if (!line.empty()) {
            ++bad;
        }
        line.clear();
    };
    // line lives outside this loop, so a result that spans two chunks is put together again. Since
    // a line is handled only at its line feed, an unfinished last one is never taken.
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        for (size_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n') {
                one();
            } else {
                line += chunk[i];
            }
        }
    }
    // fread returns 0 both at the end and on an error, so the stream has to be asked before it is
    // closed. Entries taken before the error have already reached the caller.
    const bool error = std::ferror(f) != 0;
    std::fclose(f);
    if (error) {
        std::fprintf(stderr, "hevcparse: %s: cannot read\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

// Narrows the inputs to this run's share and readies the results log. The steps depend on their
// order: shards first, then the stats of what is left, then the resume, which reads the old
// results before the file is opened for appending. False means that a message was printed and the
// run should not go on.
bool prepareArchive(const Options &opt, RunInputs &inputs, ResultsLog &log) {
    if (opt.shardCount > 0) {
        std::vector<std::string> names;
        std::vector<std::string> labels;
        for (size_t i = 0; i < inputs.names.size(); ++i) {
            // Names and labels are filtered together, because the same index is used for both.
            if (shardOf(inputs.names[i], opt.shardCount) == opt.shardIndex) {
                names.push_back(inputs.names[i]);
                labels.push_back(inputs.labels[i]);
            }
        }
        inputs.names.swap(names);
        inputs.labels.swap(labels);
    }
    if (opt.results.empty()) {
        return true;
    }
    log.path = opt.results;
    // One stat per input, in the order of the names, taken before the check starts. logResult
    // writes these values, so a file changed during the check differs from its line and is checked
    // again by a later resume.
    log.stats.reserve(inputs.names.size());
    for (const std::string &name : inputs.names) {
        log.stats.push_back(statInput(name));
    }
    if (opt.resume) {
        std::unordered_map<std::string, std::pair<uint64_t, int64_t>> done;
        size_t bad = 0;
        // Later lines replace earlier ones for the same path, and a later line without a size
        // removes the path, so the last line decides.
        if (!readResults(opt.results, true, bad, [&](const Entry &e) {
                if (e.known) {
                    done[e.path] = {e.size, e.mtimeNs};
                } else {
                    done.erase(e.path);
                }
            })) {
            return false;
        }
        std::vector<std::string> names;
        std::vector<std::string> labels;
        std::vector<InputStat> stats;
        for (size_t i = 0; i < inputs.names.size(); ++i) {
            const InputStat &s = log.stats[i];
            // The stored paths have been through JSON, so the name is brought to the same form
            // before the lookup. An input with unknown stats is treated as not found and stays in
            // the run.
            const auto it = s.known ? done.find(pathKey(inputs.names[i])) : done.end();
            // Both size and modification time must agree. The verdict plays no part: an input that
            // failed is skipped too as long as its file is unchanged.
            if (it != done.end() && it->second.first == s.size && it->second.second == s.mtimeNs) {
                continue;
            }
            names.push_back(inputs.names[i]);
            labels.push_back(inputs.labels[i]);
            stats.push_back(s);
        }
        inputs.names.swap(names);
        inputs.labels.swap(labels);
        // The stats are swapped along with the names; otherwise logResult would write the size and
        // time of another file.
        log.stats.swap(stats);
    }
    // O_APPEND places each write at the end of the file as it is then, also when other runs add to
    // the same file.
    log.fd = open(opt.results.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (log.fd < 0) {
        std::fprintf(stderr, "hevcparse: --results %s: cannot open: %s\n", opt.results.c_str(),
                     std::strerror(errno));
        return false;
    }
    // A torn last line (a run killed while writing it) is ended here, so
    // that the next line stays whole.
    struct stat st {};
    char last = '\n';
    if (fstat(log.fd, &st) == 0 && st.st_size > 0) {
        // log.fd is open for writing only, so the last byte needs a descriptor of its own. If it
        // cannot be read, the file is taken to end with a line feed and nothing is added.
        const int rfd = open(opt.results.c_str(), O_RDONLY | O_CLOEXEC);
        if (rfd >= 0) {
            if (pread(rfd, &last, 1, st.st_size - 1) != 1) {
                last = '\n';
            }
            close(rfd);
        }
    }
    if (last != '\n' && write(log.fd, "\n", 1) != 1) {
        std::fprintf(stderr, "hevcparse: --results %s: cannot write: %s\n", opt.results.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

// Appends the line of one checked input. index counts in the lists as prepareArchive left them.
// True also when there is nothing to log: no results file, or an input without a path such as "-".
bool logResult(ResultsLog &log, const RunInputs &inputs, size_t index, const FileResult &r) {
    if (log.fd < 0 || index >= log.stats.size() || inputs.names[index].empty() ||
        inputs.names[index] == "-") {
        return true;
    }
    const InputStat &s = log.stats[index];
    std::string line = "{\"path\":" + jsonString(inputs.names[index]);
    uint64_t hash = 0;
    // A file that can no longer be read in full is logged with null for size, time and hash, which
    // keeps a later resume from skipping it.
    if (s.known && contentHash(inputs.names[index], s.size, log.buffer, hash)) {
        char hex[20];
        // Sixteen digits with leading zeros, so that the hash has the same length in each line. It
        // goes in as a string because many JSON readers cannot hold a 64-bit number exactly.
        std::snprintf(hex, sizeof hex, "%016" PRIx64, hash);
        line += ",\"size\":" + std::to_string(s.size) +
                ",\"mtime_ns\":" + std::to_string(s.mtimeNs) + ",\"hash\":\"" + hex + "\"";
    } else {
        line += ",\"size\":null,\"mtime_ns\":null,\"hash\":null";
    }
    line += ",\"verdict\":" + std::to_string(r.status);
    if (!r.error.empty()) {
        line += ",\"error\":" + jsonString(r.error);
    }
    // totalsJson supplies members without their braces; the comma before it and the brace after it
    // complete the object. The line feed belongs to the same write, as readResults ignores a line
    // without one.
    line += ",\"brief\":" + jsonString(r.brief) + "," + totalsJson(r.totals) + "}\n";
    for (;;) {
        // The whole line goes out in a single call, so that with O_APPEND the lines of several
        // runs do not mix.
        const ssize_t n = write(log.fd, line.data(), line.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == static_cast<ssize_t>(line.size())) {
            return true;
        }
        // The message appears once per log, though each failed write returns false.
        if (!log.failed) {
            std::fprintf(stderr, "hevcparse: --results %s: cannot write: %s\n", log.path.c_str(),
                         n < 0 ? std::strerror(errno) : "short write");
        }
        log.failed = true;
        return false;
    }
}

namespace {

constexpr const char *kMergeUsage =
    "Usage: hevcparse merge [--html=INDEX.html] FILE.jsonl...\n"
    "Read the results files of --results (of any number of runs or shards) and\n"
    "print the summary of all their inputs, as one run over all of them prints it\n"
    "(without the wall time); a path listed more than once counts once, its last\n"
    "line winning. Exit status: the highest verdict of the inputs, 2 for a usage\n"
    "error or a results file that cannot be read.\n"
    "\n"
    "      --html=FILE       also write the index page of all inputs (without\n"
    "                        links: the pages of the inputs are not in the results)\n"
    "  -h, --help            show this help and exit\n";

int mergeUsageError(const std::string &what) {
    std::fprintf(stderr, "hevcparse merge: %s\nTry 'hevcparse merge --help'.\n", what.c_str());
    return kExitInputError;
}

} // namespace

// Reads the given results files into one map by path and prints a single summary of it. Its own
// errors are kept in status and the inputs' verdicts in verdict; the exit status is the higher of
// the two.
int runMerge(int argc, char **argv) {
    std::vector<std::string> files;
    std::string html;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // After "--" a name that begins with a dash is taken as a file.
        if (optionsDone || a.empty() || a[0] != '-') {
            files.push_back(a);
        } else if (a == "--") {
            optionsDone = true;
        } else if (a == "-h" || a == "--help") {
            std::fputs(kMergeUsage, stdout);
            return std::fflush(stdout) == 0 ? kExitOk : kExitInputError;
        } else if (a.rfind("--html=", 0) == 0 || a == "--html") {
            // The name may follow the equals sign, where substr(7) cuts off "--html=", or be the
            // next argument. A missing argument gives an empty name, which is refused below.
            html = a == "--html" ? (i + 1 < argc ? argv[++i] : "") : a.substr(7);
            if (html.empty()) {
                return mergeUsageError("--html takes a file name");
            }
        } else {
            return mergeUsageError("unknown option '" + a + "'");
        }
    }
    if (files.empty()) {
        return mergeUsageError("no results file");
    }
    int status = kExitOk;
    std::map<std::string, FileResult> byPath; // path order, as -r lists a folder
    for (const std::string &file : files) {
        size_t bad = 0;
        // Files are read in the order given and each entry replaces an earlier one of its path, so
        // the last file wins across files too. A file that cannot be read sets the status, but the
        // others are still merged.
        if (!readResults(file, false, bad, [&](const Entry &e) { byPath[e.path] = e.result; })) {
            status = kExitInputError;
        }
        // Lines that are not results are reported without changing the exit status.
        if (bad > 0) {
            std::fprintf(stderr, "hevcparse: %s: %zu %s not a result, left out\n", file.c_str(),
                         bad, bad == 1 ? "line is" : "lines are");
        }
    }
    Totals all;
    size_t clean = 0;
    size_t failing = 0;
    int verdict = kExitOk;
    std::vector<HtmlIndexEntry> entries;
    entries.reserve(byPath.size());
    for (const auto &p : byPath) {
        const FileResult &r = p.second;
        addTotals(all, r.totals);
        // The remaining verdicts are not counted here; they appear as "not checked", the
        // difference from the number of paths.
        clean += r.status == kExitOk ? 1u : 0u;
        failing += r.status == kExitUnitFailed ? 1u : 0u;
        verdict = std::max(verdict, r.status);
        if (!html.empty()) {
            HtmlIndexEntry e;
            e.label = p.first;
            e.status = r.status;
            e.error = r.error;
            e.brief = r.brief;
            e.totals = r.totals;
            entries.push_back(std::move(e));
        }
    }
    const size_t count = byPath.size();
    const std::string label = "(all " + std::to_string(count) + " files)";
    // The last argument leaves out time and speed, which would mean nothing for results gathered
    // from several runs.
    printSummaryText(stdout, label, all, nullptr, std::string(), false);
    std::printf("  files         %zu: %zu clean, %zu failing, %zu not checked\n", count, clean,
                failing, count - clean - failing);
    if (!html.empty()) {
        std::string error;
        if (!writeHtmlIndex(html, entries, summaryText(label, all, nullptr, std::string()),
                            error)) {
            std::fprintf(stderr, "hevcparse: --html: %s\n", error.c_str());
            status = kExitInputError;
        }
    }
    // Output is buffered, so a full disk or a closed pipe may show only at the flush; ferror also
    // catches a write that failed earlier.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        status = std::max(status, 3);
    }
    return std::max(status, verdict);
}

} // namespace hevcparse
