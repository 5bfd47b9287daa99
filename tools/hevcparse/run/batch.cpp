// SPDX-License-Identifier: MIT
#include "run/batch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hevcparse {

namespace fs = std::filesystem;

bool isStreamFileName(const std::string &name) {
    static const char *const kExtensions[] = {"hevc", "h265", "265",  "hvc", "bit",  "mp4", "m4v",
                                              "mov",  "mkv",  "webm", "ts",  "m2ts", "mts"};
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return false;
    }
    std::string ext = name.substr(dot + 1);
    for (char &c : ext) {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    for (const char *e : kExtensions) {
        if (ext == e) {
            return true;
        }
    }
    return false;
}

bool listStreamFiles(const std::string &folder, std::vector<std::string> &files,
                     std::string &error) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        error = ec ? "cannot read: " + ec.message()
                   : (fs::exists(folder, ec) ? "is not a folder" : "cannot read: no such folder");
        return false;
    }
    std::vector<std::string> found;
    bool ok = true;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    const fs::recursive_directory_iterator end;
    while (!ec && it != end) {
        std::error_code typeError;
        if (it->is_regular_file(typeError) && isStreamFileName(it->path().filename().string())) {
            found.push_back(it->path().string());
        }
        it.increment(ec);
        if (ec) {
            // A folder that cannot be opened: say so, go on with the rest.
            error =
                "cannot read " + (it != end ? it->path().string() : folder) + ": " + ec.message();
            ok = false;
            ec.clear();
            if (it == end) {
                break;
            }
            it.pop(ec);
        }
    }
    if (ec) {
        error = "cannot read: " + ec.message();
        ok = false;
    }
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
    return ok;
}

namespace {

// The record of a result: its fields one after the other in the bytes of the
// machine (parent and worker are one program), each string and list behind
// its length.
template <typename T> void put(std::string &s, const T &v) {
    s.append(reinterpret_cast<const char *>(&v), sizeof v);
}

void putText(std::string &s, const std::string &v) {
    put(s, static_cast<uint64_t>(v.size()));
    s += v;
}

struct RecordReader {
    const char *at;
    const char *end;
    bool ok = true;
};

template <typename T> void get(RecordReader &in, T &v) {
    if (static_cast<size_t>(in.end - in.at) < sizeof v) {
        in.ok = false;
        in.at = in.end;
        return;
    }
    std::memcpy(&v, in.at, sizeof v);
    in.at += sizeof v;
}

// A count of items of at least itemSize bytes each that the record can hold.
uint64_t getCount(RecordReader &in, size_t itemSize) {
    uint64_t n = 0;
    get(in, n);
    if (n > static_cast<uint64_t>(in.end - in.at) / itemSize) {
        in.ok = false;
        in.at = in.end;
        return 0;
    }
    return n;
}

void getText(RecordReader &in, std::string &v) {
    const uint64_t n = getCount(in, 1);
    v.assign(in.at, static_cast<size_t>(n));
    in.at += n;
}

} // namespace

std::string encodeResult(const FileResult &r) {
    const Totals &t = r.totals;
    std::string s;
    s.reserve(256 + r.error.size() + r.brief.size() + t.truncated.size());
    put(s, static_cast<int32_t>(r.status));
    for (uint64_t v :
         {t.accessUnits, t.pictures[0], t.pictures[1], t.pictures[2], t.noSlice, t.failed,
          t.skipped, t.waiting, t.beforeIrap, t.bytes, t.truncatedFiles, t.findings, t.warnings}) {
        put(s, v);
    }
    put(s, t.seconds);
    put(s, static_cast<uint8_t>((t.stopped ? 1 : 0) | (r.htmlWritten ? 2 : 0)));
    put(s, static_cast<uint64_t>(t.errors.size()));
    for (const auto &e : t.errors) {
        put(s, e.first);
        put(s, e.second);
    }
    // Each kind of conformance finding: its text, then its access units.
    put(s, static_cast<uint64_t>(t.findingUnits.size()));
    for (const auto &f : t.findingUnits) {
        putText(s, f.first);
        put(s, static_cast<uint64_t>(f.second.size()));
        for (uint64_t au : f.second) {
            put(s, au);
        }
    }
    putText(s, r.error);
    putText(s, t.truncated);
    putText(s, r.brief);
    putText(s, r.htmlError);
    return s;
}

bool decodeResult(const std::string &text, FileResult &r) {
    RecordReader in{text.data(), text.data() + text.size()};
    Totals &t = r.totals;
    int32_t status = 0;
    get(in, status);
    r.status = status;
    for (uint64_t *v : {&t.accessUnits, &t.pictures[0], &t.pictures[1], &t.pictures[2], &t.noSlice,
                        &t.failed, &t.skipped, &t.waiting, &t.beforeIrap, &t.bytes,
                        &t.truncatedFiles, &t.findings, &t.warnings}) {
        get(in, *v);
    }
    get(in, t.seconds);
    uint8_t flags = 0;
    get(in, flags);
    t.stopped = (flags & 1) != 0;
    r.htmlWritten = (flags & 2) != 0;
    for (uint64_t n = getCount(in, sizeof(int32_t) + sizeof(uint64_t)); n > 0; --n) {
        int32_t code = 0;
        uint64_t count = 0;
        get(in, code);
        get(in, count);
        t.errors[code] = count;
    }
    for (uint64_t n = getCount(in, 2 * sizeof(uint64_t)); n > 0 && in.ok; --n) {
        std::string what;
        getText(in, what);
        std::vector<uint64_t> &units = t.findingUnits[what];
        for (uint64_t k = getCount(in, sizeof(uint64_t)); k > 0; --k) {
            uint64_t au = 0;
            get(in, au);
            units.push_back(au);
        }
    }
    getText(in, r.error);
    getText(in, t.truncated);
    getText(in, r.brief);
    getText(in, r.htmlError);
    return in.ok && in.at == in.end;
}

namespace {

// The output of one input, as the parent holds it until the inputs before
// it are out: in memory, or (when large) in a temporary file.
struct Held {
    std::string mem;
    FILE *spill = nullptr;
    uint64_t size = 0;
};

void release(Held &h) {
    if (h.spill != nullptr) {
        std::fclose(h.spill);
    }
    h = Held();
}

struct Job {
    bool done = false;
    int waitStatus = 0;
    std::string record;
    Held report;
    Held err;
    // A report not read yet (the usual input: no standard error, not
    // large): where it is in its worker's file.
    int fd = -1;
    uint64_t from = 0;
    uint64_t size = 0;
};

constexpr size_t kHeldInMemory = size_t{1} << 20;
constexpr size_t kQueued = 16;                    // inputs sent to a worker ahead of its replies
constexpr size_t kPendingBytes = size_t{1} << 18; // reports written in one go

// Reads a socket through a buffer: a reply and its output usually come in
// one read.
struct Reader {
    int fd = -1;
    std::vector<char> buffer = std::vector<char>(size_t{1} << 16);
    size_t begin = 0;
    size_t end = 0;
};

bool readSome(Reader &r, char *to, size_t size) {
    while (size > 0) {
        if (r.begin == r.end && to != nullptr && size >= r.buffer.size()) {
            // Large: straight to where it goes.
            const ssize_t n = read(r.fd, to, size);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            to += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (r.begin == r.end) {
            const ssize_t n = read(r.fd, r.buffer.data(), r.buffer.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            r.begin = 0;
            r.end = static_cast<size_t>(n);
        }
        const size_t take = std::min(size, r.end - r.begin);
        if (to != nullptr) {
            std::memcpy(to, r.buffer.data() + r.begin, take);
            to += take;
        }
        r.begin += take;
        size -= take;
    }
    return true;
}

// A long-lived child: it checks one input after the other, each index read
// from its socket. The report, standard error and the result of each input
// go into three temporary files that the parent opened for it, one input's
// behind the other's: the parent reads each input's part from them, and
// after a crash takes from them the results of the inputs done and what the
// input under way wrote. The worker tells the parent over the socket how far
// its results go, not after every input but after those the parent marked
// and before it waits for more: a word on a socket costs both sides more
// than the record. Once the files pass kEmptyAt the worker asks the parent
// to say when it has read them, and the parent sets them to their start:
// the worker writes over what it wrote before.
struct Worker {
    pid_t pid = -1;
    Reader in;       // the parent's end of the socket
    int report = -1; // the parent's copies of the worker's files
    int err = -1;
    int results = -1;
    uint64_t reportAt = 0; // where the output of the input under way begins
    uint64_t errAt = 0;
    uint64_t resultsAt = 0;     // the results read so far
    std::vector<size_t> queue;  // sent, not answered yet; the first under way
    std::vector<size_t> unread; // answered, their reports (maybe) not read yet
};

struct Reply {
    uint64_t index;
    uint64_t recordSize;
    uint64_t reportSize;
    uint64_t errSize;
    uint64_t emptying; // 1: the files are written from their start again once the parent read them
};

// Sent to a worker in place of an input: its files were read.
constexpr uint64_t kFilesRead = ~uint64_t{0};
// Set on an input after which the worker says how far its results go.
constexpr uint64_t kTellAfter = uint64_t{1} << 63;
// How long the parent waits for a word before it looks into the results.
constexpr int kPeekAfterMs = 20;
// Where a worker's files are written from their start again: the same pages
// over and over, none handed back and taken anew.
constexpr uint64_t kEmptyAt = uint64_t{1} << 20;

bool writeFull(int fd, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// How far a worker wrote into one of its files: parent and worker share
// the file's offset. What lies behind it is left from before the file was
// written from its start again.
uint64_t writtenTo(int fd) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    return at > 0 ? static_cast<uint64_t>(at) : 0;
}

// Sets up where size bytes are held; false when a large output finds no
// temporary file.
bool holdSize(Held &h, uint64_t size) {
    h.size = size;
    if (size <= kHeldInMemory) {
        h.mem.resize(static_cast<size_t>(size));
        return true;
    }
    h.spill = std::tmpfile();
    return h.spill != nullptr;
}

// Takes size bytes of a worker's file from offset from into h; false when
// they cannot be read or kept (a spill file that cannot be written).
bool holdFromFile(int fd, uint64_t from, uint64_t size, Held &h) {
    if (!holdSize(h, size)) {
        h.size = 0;
        return false;
    }
    char buffer[1 << 16];
    uint64_t at = 0;
    while (at < h.size) {
        const size_t want = static_cast<size_t>(
            std::min<uint64_t>(h.spill == nullptr ? h.size - at : sizeof buffer, h.size - at));
        char *to = h.spill == nullptr ? &h.mem[static_cast<size_t>(at)] : buffer;
        const ssize_t n = pread(fd, to, want, static_cast<off_t>(from + at));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || (h.spill != nullptr && std::fwrite(buffer, 1, static_cast<size_t>(n),
                                                         h.spill) != static_cast<size_t>(n))) {
            break;
        }
        at += static_cast<uint64_t>(n);
    }
    const bool whole = at == h.size;
    h.size = at;
    if (h.spill == nullptr) {
        h.mem.resize(static_cast<size_t>(at));
    } else if (std::fflush(h.spill) != 0) {
        return false;
    }
    return whole;
}

// Takes what a worker that died left in one of its files after from.
void holdLeft(int fd, uint64_t from, Held &h) {
    const uint64_t size = writtenTo(fd);
    holdFromFile(fd, from, size > from ? size - from : 0, h);
}

// Copies what is held into to; false when writing fails.
bool copyOut(const Held &from, FILE *to) {
    if (from.spill == nullptr) {
        return std::fwrite(from.mem.data(), 1, from.mem.size(), to) == from.mem.size();
    }
    std::rewind(from.spill);
    char buffer[1 << 16];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, from.spill)) > 0) {
        if (std::fwrite(buffer, 1, n, to) != n) {
            return false;
        }
    }
    return true;
}

// size bytes of fd at offset from; false when fewer could be read.
bool preadFull(int fd, char *to, size_t size, uint64_t from) {
    while (size > 0) {
        const ssize_t n = pread(fd, to, size, static_cast<off_t>(from));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        to += n;
        size -= static_cast<size_t>(n);
        from += static_cast<uint64_t>(n);
    }
    return true;
}

void rewindFile(int fd) {
    lseek(fd, 0, SEEK_SET);
}

// In the worker: inputs until the parent closes its end.
[[noreturn]] void workerLoop(const Output &base, int sock, int reportFd, int errFd, int resultsFd,
                             const ChildCheck &check) {
    dup2(errFd, STDERR_FILENO);
    close(errFd);
    FILE *report = fdopen(reportFd, "w");
    if (report == nullptr) {
        _exit(127);
    }
    // A buffer of its own: given none, the C library takes the file's
    // block size (4 KB) whatever size is asked for.
    static char reportBuffer[size_t{1} << 16];
    std::setvbuf(report, reportBuffer, _IOFBF, sizeof reportBuffer);
    Reader in;
    in.fd = sock;
    std::string message;
    std::vector<uint64_t> early; // inputs sent while it waited for kFilesRead
    size_t taken = 0;
    uint64_t reportAt = 0;
    uint64_t errAt = 0;
    uint64_t resultsEnd = 0;
    bool untold = false;
    auto tell = [&]() {
        if (!writeFull(sock, &resultsEnd, sizeof resultsEnd)) {
            _exit(126);
        }
        untold = false;
    };
    for (;;) {
        uint64_t index = 0;
        if (taken < early.size()) {
            index = early[taken++];
        } else {
            early.clear();
            taken = 0;
            // Never waits with results the parent was not told of.
            if (untold && in.begin == in.end) {
                tell();
            }
            if (!readSome(in, reinterpret_cast<char *>(&index), sizeof index)) {
                _exit(0);
            }
        }
        const bool tellAfter = (index & kTellAfter) != 0;
        index &= ~kTellAfter;
        // The library's messages come through the message sink of its
        // context, into this report.
        Output out = base;
        out.report = report;
        out.reportIsTty = false;
        out.progressAllowed = false;
        out.progressShown = false;
        out.reportErrno = 0;
        FileResult r;
        check(static_cast<size_t>(index), out, r);
        std::fflush(report);
        std::fflush(stdout);
        std::fflush(stderr);
        if (std::ferror(report)) {
            _exit(126);
        }
        const uint64_t reportEnd = static_cast<uint64_t>(std::max<off_t>(ftello(report), 0));
        const uint64_t errEnd =
            static_cast<uint64_t>(std::max<off_t>(lseek(STDERR_FILENO, 0, SEEK_CUR), 0));
        const std::string record = encodeResult(r);
        const bool emptying = reportEnd >= kEmptyAt || errEnd >= kEmptyAt ||
                              resultsEnd + sizeof(Reply) + record.size() >= kEmptyAt;
        Reply reply{index, record.size(), reportEnd - std::min(reportAt, reportEnd),
                    errEnd - std::min(errAt, errEnd), emptying ? 1u : 0u};
        message.assign(reinterpret_cast<const char *>(&reply), sizeof reply);
        message += record;
        if (!writeFull(resultsFd, message.data(), message.size())) {
            _exit(126);
        }
        resultsEnd += message.size();
        untold = true;
        reportAt = reportEnd;
        errAt = errEnd;
        if (tellAfter || emptying) {
            tell();
        }
        if (emptying) {
            // Only once the parent has read them: inputs sent meanwhile
            // wait their turn.
            for (;;) {
                uint64_t got = 0;
                if (!readSome(in, reinterpret_cast<char *>(&got), sizeof got)) {
                    _exit(0);
                }
                if (got == kFilesRead) {
                    break;
                }
                early.push_back(got);
            }
            // The parent set them to their start.
            std::rewind(report);
            reportAt = errAt = resultsEnd = 0;
        }
    }
}

// A worker's file: in memory where the system has such files (written over
// and over, they need no disk), else a temporary file.
int scratchFile() {
#ifdef MFD_CLOEXEC
    const int fd = memfd_create("hevcparse-job", 0);
    if (fd >= 0) {
        return fd;
    }
#endif
    FILE *f = std::tmpfile();
    if (f == nullptr) {
        return -1;
    }
    const int fd2 = dup(fileno(f));
    std::fclose(f);
    return fd2;
}

std::string deathMessage(int waitStatus) {
    if (WIFSIGNALED(waitStatus)) {
        const int sig = WTERMSIG(waitStatus);
        return "the check ended on signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
    }
    return "the check ended with status " + std::to_string(WEXITSTATUS(waitStatus));
}

void closeWorkerFiles(Worker &w) {
    for (int *fd : {&w.in.fd, &w.report, &w.err, &w.results}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
    w.in.begin = w.in.end = 0;
}

} // namespace

void runInChildren(size_t count, unsigned jobs, Output &out, const std::vector<std::string> &labels,
                   const ChildCheck &check, const EmitResult &emit) {
    // Its room taken at once (nothing moves), its pages touched as the
    // inputs are sent: the pages that the parent writes after a fork are
    // copied for it, those it writes first after it are not.
    std::vector<Job> all;
    all.reserve(count);
    std::vector<Worker> workers(std::min<size_t>(jobs, count));
    // Finished inputs wait for the ones before them; at most this many
    // inputs are under way or held at a time.
    const size_t window = std::max<size_t>(size_t{jobs} * kQueued * 4, 16);
    size_t next = 0;
    size_t head = 0;
    bool stop = false;
    int startErrno = 0;
    // Inputs sent to a worker that ended before it began them: sent again
    // first, lowest first.
    std::vector<size_t> again;

    auto spawn = [&](Worker &w) {
        w.report = scratchFile();
        w.err = scratchFile();
        w.results = scratchFile();
        int socks[2] = {-1, -1};
        const bool files = w.report >= 0 && w.err >= 0 && w.results >= 0 &&
                           socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socks) == 0;
        if (!files) {
            startErrno = errno;
            for (int s : socks) {
                if (s >= 0) {
                    close(s);
                }
            }
            closeWorkerFiles(w);
            return false;
        }
        std::fflush(out.report);
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t pid = fork();
        if (pid < 0) {
            startErrno = errno;
            close(socks[0]);
            close(socks[1]);
            closeWorkerFiles(w);
            return false;
        }
        if (pid == 0) {
            // Only its own ends: the other workers see the end of their
            // inputs when the parent closes theirs.
            for (Worker &o : workers) {
                if (&o != &w) {
                    closeWorkerFiles(o);
                }
            }
            close(socks[0]);
            workerLoop(out, socks[1], w.report, w.err, w.results, check);
        }
        close(socks[1]);
        w.pid = pid;
        w.in.fd = socks[0];
        w.in.begin = w.in.end = 0;
        w.reportAt = w.errAt = w.resultsAt = 0;
        w.queue.clear();
        return true;
    };

    // A worker that ended: the input under way keeps what it wrote and how
    // the worker ended; those queued behind it go to another worker.
    // The reports a worker's file still holds for the parent, read before
    // the file is written over or closed.
    auto readUnread = [&](Worker &w) {
        for (size_t i : w.unread) {
            Job &j = all[i];
            if (j.fd >= 0 && !holdFromFile(j.fd, j.from, j.size, j.report)) {
                release(j.report);
                j.waitStatus = 126 << 8;
            }
            j.fd = -1;
        }
        w.unread.clear();
    };

    // The results a worker wrote up to end, taken in order: up to where it
    // told (Told), where the parent found its file to end while it waited
    // (Peeked: an input that takes long, or waits on a pipe, does not hold
    // back the results before it), or where it ended (Ended). Where the
    // parent looked, a record cut short, or one after which the worker
    // waits for its files to be read, ends them. False when they do not
    // belong to the inputs the worker was sent.
    enum class Taken { Told, Peeked, Ended };
    std::string resultsText;
    std::function<bool(Worker &, uint64_t, Taken)> takeResults;
    auto buried = [&](Worker &w, bool confused) {
        readUnread(w);
        if (confused) {
            kill(w.pid, SIGKILL);
        }
        int st = 0;
        while (waitpid(w.pid, &st, 0) < 0 && errno == EINTR) {
        }
        if (!confused) {
            // The inputs it finished and had not told of yet.
            takeResults(w, writtenTo(w.results), Taken::Ended);
            readUnread(w);
        }
        if (!w.queue.empty()) {
            Job &j = all[w.queue.front()];
            holdLeft(w.report, w.reportAt, j.report);
            holdLeft(w.err, w.errAt, j.err);
            j.done = true;
            j.waitStatus = st;
            again.insert(again.end(), w.queue.begin() + 1, w.queue.end());
            std::sort(again.begin(), again.end(), std::greater<size_t>());
        }
        closeWorkerFiles(w);
        w.pid = -1;
        w.queue.clear();
    };

    auto endWorkers = [&](bool ending) {
        // All told first, then waited for: they end side by side.
        for (Worker &w : workers) {
            if (w.pid > 0) {
                if (ending) {
                    kill(w.pid, SIGTERM);
                }
                if (w.in.fd >= 0) {
                    close(w.in.fd);
                    w.in.fd = -1;
                }
            }
        }
        for (Worker &w : workers) {
            if (w.pid > 0) {
                int st = 0;
                while (waitpid(w.pid, &st, 0) < 0 && errno == EINTR) {
                }
            }
            closeWorkerFiles(w);
        }
    };

    takeResults = [&](Worker &w, uint64_t end, Taken how) {
        if (end <= w.resultsAt) {
            return true;
        }
        resultsText.resize(static_cast<size_t>(end - w.resultsAt));
        if (!preadFull(w.results, &resultsText[0], resultsText.size(), w.resultsAt)) {
            return false;
        }
        size_t at = 0;
        while (at < resultsText.size()) {
            Reply reply{};
            if (resultsText.size() - at < sizeof reply) {
                return how != Taken::Told;
            }
            std::memcpy(&reply, &resultsText[at], sizeof reply);
            if (w.queue.empty() || reply.index != w.queue.front()) {
                return false;
            }
            if (reply.recordSize > resultsText.size() - at - sizeof reply) {
                return how != Taken::Told;
            }
            if (reply.emptying != 0 && how == Taken::Peeked) {
                return true;
            }
            Job &j = all[w.queue.front()];
            j.record.assign(&resultsText[at + sizeof reply], static_cast<size_t>(reply.recordSize));
            at += sizeof reply + static_cast<size_t>(reply.recordSize);
            w.resultsAt += sizeof reply + reply.recordSize;
            // Its report and standard error, from the worker's files: the
            // usual report when it comes out, others now.
            bool kept = true;
            if (reply.errSize == 0 && reply.reportSize < kPendingBytes) {
                j.fd = w.report;
                j.from = w.reportAt;
                j.size = reply.reportSize;
                w.unread.push_back(w.queue.front());
            } else {
                kept = holdFromFile(w.report, w.reportAt, reply.reportSize, j.report);
                kept = holdFromFile(w.err, w.errAt, reply.errSize, j.err) && kept;
            }
            w.reportAt += reply.reportSize;
            w.errAt += reply.errSize;
            if (!kept) {
                // The output cannot be kept: the input ends like a check that
                // could not write its report.
                release(j.report);
                release(j.err);
                j.waitStatus = 126 << 8;
            }
            j.done = true;
            w.queue.erase(w.queue.begin());
            if (reply.emptying != 0 && how == Taken::Told) {
                // The last it wrote before it waits. Set to their start here,
                // so that a worker that ends now leaves nothing of the inputs
                // before to the next.
                if (at != resultsText.size()) {
                    return false;
                }
                readUnread(w);
                rewindFile(w.report);
                rewindFile(w.err);
                rewindFile(w.results);
                w.reportAt = w.errAt = w.resultsAt = 0;
                if (!writeFull(w.in.fd, &kFilesRead, sizeof kFilesRead)) {
                    buried(w, false);
                }
                return true;
            }
        }
        return true;
    };

    // What a worker told: how far its results go (the last word it sent).
    auto heard = [&](Worker &w) {
        uint64_t end = 0;
        if (!readSome(w.in, reinterpret_cast<char *>(&end), sizeof end)) {
            buried(w, false);
            return;
        }
        while (w.in.end - w.in.begin >= sizeof end) {
            readSome(w.in, reinterpret_cast<char *>(&end), sizeof end);
        }
        if (!takeResults(w, end, Taken::Told)) {
            buried(w, true);
        }
    };

    // Reports of finished inputs not written yet, and those inputs: written
    // in one go, then told to emit in input order, when the parent would
    // wait, before an input with more to say, or when they grow large.
    std::string pending;
    std::vector<std::pair<size_t, FileResult>> waiting;
    auto flushPending = [&]() {
        if (!stop && !pending.empty()) {
            clearProgress(out);
            // Past the stream's buffer, in as few writes as the system takes.
            std::fflush(out.report);
            if (reportAlive(out) &&
                !writeFull(fileno(out.report), pending.data(), pending.size())) {
                out.reportErrno = errno != 0 ? errno : EIO;
            }
            stop = !reportAlive(out);
        }
        pending.clear();
        for (auto &w : waiting) {
            if (stop) {
                break;
            }
            stop = !emit(w.first, w.second);
        }
        waiting.clear();
    };

    std::vector<pollfd> polls;
    std::vector<uint64_t> sending;
    std::vector<FileResult> runResults;
    while (head < count && !stop) {
        unsigned alive = 0;
        for (Worker &w : workers) {
            const bool work = !again.empty() || (next < count && next - head < window);
            if (w.pid < 0 && (!work || !spawn(w))) {
                continue;
            }
            ++alive;
            // The inputs it can take, in one write, once half its queue is
            // done (a write wakes the worker, and each costs the parent);
            // fewer at a time as the inputs left grow few, so that none
            // waits behind another worker's queue while this one idles.
            const size_t left = count - next + again.size();
            const size_t fill = std::min(std::max<size_t>(left / (2 * workers.size()), 2), kQueued);
            sending.clear();
            const size_t room = again.size() + std::min(count - next, head + window - next);
            if (w.queue.size() > fill / 2 || (room < fill / 2 && w.queue.size() > 1)) {
                continue;
            }
            while (w.queue.size() + sending.size() < fill &&
                   (!again.empty() || (next < count && next - head < window))) {
                if (again.empty()) {
                    sending.push_back(next++);
                    all.resize(next);
                } else {
                    sending.push_back(again.back());
                    again.pop_back();
                }
            }
            if (sending.empty()) {
                if (w.queue.empty() && again.empty() && next == count && w.in.fd >= 0) {
                    // Nothing left for it: it ends while the others finish.
                    close(w.in.fd);
                    w.in.fd = -1;
                }
                continue;
            }
            // Told of when as many are left as when it is sent more, and
            // whenever it runs out.
            const size_t told = std::max(
                w.queue.size(), w.queue.size() + sending.size() - 1 -
                                    std::min(w.queue.size() + sending.size() - 1, fill / 2));
            sending[told - w.queue.size()] |= kTellAfter;
            if (!writeFull(w.in.fd, sending.data(), sending.size() * sizeof sending[0])) {
                // Gone: another takes its inputs, and these.
                for (uint64_t &i : sending) {
                    i &= ~kTellAfter;
                }
                again.insert(again.end(), sending.begin(), sending.end());
                buried(w, false);
                std::sort(again.begin(), again.end(), std::greater<size_t>());
                --alive;
                continue;
            }
            for (uint64_t i : sending) {
                w.queue.push_back(static_cast<size_t>(i & ~kTellAfter));
            }
        }
        if (all.size() <= head) {
            all.resize(head + 1);
        }
        Job &h = all[head];
        if (h.done && h.fd >= 0) {
            // The usual inputs from here on whose reports lie one behind
            // the other in one worker's file: read in one go, after those
            // waiting to be written.
            runResults.clear();
            size_t k = head;
            uint64_t total = 0;
            while (k < all.size() && all[k].done && all[k].fd == h.fd &&
                   all[k].from == h.from + total && total + all[k].size <= kPendingBytes) {
                runResults.emplace_back();
                if (!decodeResult(all[k].record, runResults.back())) {
                    runResults.pop_back();
                    break;
                }
                total += all[k].size;
                ++k;
            }
            const size_t at = pending.size();
            pending.resize(at + static_cast<size_t>(total));
            if (k > head && preadFull(h.fd, &pending[at], static_cast<size_t>(total), h.from)) {
                for (size_t i = head; i < k; ++i) {
                    all[i].fd = -1;
                    std::string().swap(all[i].record);
                    waiting.emplace_back(i, std::move(runResults[i - head]));
                }
                head = k;
                if (pending.size() >= kPendingBytes) {
                    flushPending();
                }
                continue;
            }
            // Not so: this one as any other.
            pending.resize(at);
            if (!holdFromFile(h.fd, h.from, h.size, h.report)) {
                release(h.report);
                h.waitStatus = 126 << 8;
            }
            h.fd = -1;
        }
        if (h.done) {
            FileResult r;
            const bool complete = WIFEXITED(h.waitStatus) && WEXITSTATUS(h.waitStatus) == 0 &&
                                  decodeResult(h.record, r);
            if (complete && h.err.size == 0 && h.report.spill == nullptr &&
                h.report.mem.size() < kPendingBytes) {
                // The usual input: its report joins those waiting to be
                // written in one go.
                pending += h.report.mem;
                waiting.emplace_back(head, std::move(r));
                if (pending.size() >= kPendingBytes) {
                    flushPending();
                }
            } else {
                flushPending();
                if (!stop) {
                    clearProgress(out);
                    // Standard error first: an input error's message comes
                    // before its summary, as in a run without --jobs.
                    copyOut(h.err, stderr);
                    std::fflush(stderr);
                    if (!copyOut(h.report, out.report) || !reportAlive(out)) {
                        stop = true;
                    } else {
                        std::fflush(out.report);
                        stop = !reportAlive(out);
                    }
                }
                if (!stop) {
                    if (!complete) {
                        r = FileResult();
                        r.status = 2;
                        r.error = deathMessage(h.waitStatus);
                        std::fprintf(stderr, "hevcparse: %s: %s\n", labels[head].c_str(),
                                     r.error.c_str());
                    }
                    std::fflush(stderr);
                    stop = !emit(head, r);
                }
            }
            release(h.report);
            release(h.err);
            std::string().swap(h.record);
            ++head;
            continue;
        }
        flushPending();
        if (stop) {
            break;
        }
        if (alive == 0) {
            // No worker runs and none could be started: no temporary file
            // or process could be had.
            std::fprintf(stderr, "hevcparse: cannot start a job: %s\n", std::strerror(startErrno));
            FileResult r;
            r.status = 2;
            r.error = "cannot start a job";
            h.done = true;
            stop = !emit(head, r);
            again.erase(std::remove(again.begin(), again.end(), head), again.end());
            ++head;
            next = std::max(next, head);
            continue;
        }
        polls.clear();
        for (const Worker &w : workers) {
            if (w.pid > 0 && !w.queue.empty()) {
                polls.push_back({w.in.fd, POLLIN, 0});
            }
        }
        const int ready = poll(polls.data(), polls.size(), kPeekAfterMs);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (ready == 0) {
            // Nothing told for a while: the results written so far.
            for (Worker &w : workers) {
                if (w.pid > 0 && !w.queue.empty() &&
                    !takeResults(w, writtenTo(w.results), Taken::Peeked)) {
                    buried(w, true);
                }
            }
            continue;
        }
        size_t p = 0;
        for (Worker &w : workers) {
            if (w.pid <= 0 || w.queue.empty()) {
                continue;
            }
            if (polls[p++].revents != 0) {
                heard(w);
            }
        }
    }
    flushPending();
    endWorkers(stop);
}

} // namespace hevcparse
