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
#include <sstream>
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

std::string encodeResult(const FileResult &r) {
    std::ostringstream s;
    s.precision(17);
    const Totals &t = r.totals;
    s << "status " << r.status << "\naccess_units " << t.accessUnits << "\npictures "
      << t.pictures[0] << ' ' << t.pictures[1] << ' ' << t.pictures[2] << "\nno_slice " << t.noSlice
      << "\nfailed " << t.failed << "\nskipped " << t.skipped << "\nwaiting " << t.waiting
      << "\nbefore_irap " << t.beforeIrap << "\nbytes " << t.bytes << "\nseconds " << t.seconds
      << "\nstopped " << (t.stopped ? 1 : 0) << "\nhtml " << (r.htmlWritten ? 1 : 0)
      << "\ntruncated_files " << t.truncatedFiles << "\n";
    for (const auto &e : t.errors) {
        s << "code " << e.first << ' ' << e.second << "\n";
    }
    // Free text last, one per line (line feeds become spaces).
    auto line = [&](const char *key, std::string v) {
        std::replace(v.begin(), v.end(), '\n', ' ');
        s << key << ' ' << v << "\n";
    };
    line("error", r.error);
    line("truncated", t.truncated);
    line("brief", r.brief);
    line("html_error", r.htmlError);
    s << "end\n";
    return s.str();
}

bool decodeResult(const std::string &text, FileResult &r) {
    std::istringstream in(text);
    std::string lineText;
    bool complete = false;
    while (std::getline(in, lineText)) {
        const size_t space = lineText.find(' ');
        const std::string key = lineText.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : lineText.substr(space + 1);
        std::istringstream v(rest);
        Totals &t = r.totals;
        int flag = 0;
        if (key == "status") {
            v >> r.status;
        } else if (key == "access_units") {
            v >> t.accessUnits;
        } else if (key == "pictures") {
            v >> t.pictures[0] >> t.pictures[1] >> t.pictures[2];
        } else if (key == "no_slice") {
            v >> t.noSlice;
        } else if (key == "failed") {
            v >> t.failed;
        } else if (key == "skipped") {
            v >> t.skipped;
        } else if (key == "waiting") {
            v >> t.waiting;
        } else if (key == "before_irap") {
            v >> t.beforeIrap;
        } else if (key == "bytes") {
            v >> t.bytes;
        } else if (key == "seconds") {
            v >> t.seconds;
        } else if (key == "stopped") {
            v >> flag;
            t.stopped = flag != 0;
        } else if (key == "html") {
            v >> flag;
            r.htmlWritten = flag != 0;
        } else if (key == "truncated_files") {
            v >> t.truncatedFiles;
        } else if (key == "truncated") {
            t.truncated = rest;
        } else if (key == "code") {
            int32_t code = 0;
            uint64_t count = 0;
            v >> code >> count;
            t.errors[code] = count;
        } else if (key == "error") {
            r.error = rest;
        } else if (key == "brief") {
            r.brief = rest;
        } else if (key == "html_error") {
            r.htmlError = rest;
        } else if (key == "end") {
            complete = true;
        }
    }
    return complete;
}

namespace {

// The partial or whole output of one input: in memory, or (when large) in
// a temporary file of the parent's; fd >= 0 also names a worker's file that
// is read in place.
struct Held {
    std::string mem;
    FILE *spill = nullptr;
    int fd = -1;
    uint64_t size = 0;
};

void release(Held &h) {
    if (h.spill != nullptr) {
        std::fclose(h.spill);
    }
    h = Held();
}

struct Job {
    bool started = false;
    bool done = false;
    int waitStatus = 0;
    std::string record;
    Held report;
    Held err;
};

// A long-lived child: it checks one input after the other, each index read
// from its socket. Its report and standard error go into two temporary
// files that the parent opened for it and reads in place; it empties them
// only when the parent sends the next index, so until then they hold the
// input's whole output, or, after a crash, what it wrote before.
struct Worker {
    pid_t pid = -1;
    int sock = -1;   // the parent's end
    int report = -1; // the parent's copies of the worker's files
    int err = -1;
    size_t job = 0;
    bool busy = false;
};

constexpr size_t kHeldInMemory = size_t{1} << 20;

struct Reply {
    uint64_t index;
    uint64_t recordSize;
};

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

bool readFull(int fd, void *data, size_t size) {
    char *p = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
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

uint64_t fileSize(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Copies size bytes from the start of fd into to (in memory) or into a
// temporary file of the parent's when they are many; false when that file
// cannot be had or written.
bool holdFrom(int fd, Held &to) {
    to.size = fileSize(fd);
    char buffer[1 << 16];
    if (to.size <= kHeldInMemory) {
        to.mem.resize(static_cast<size_t>(to.size));
        uint64_t at = 0;
        while (at < to.size) {
            const ssize_t n =
                pread(fd, &to.mem[at], static_cast<size_t>(to.size - at), static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            at += static_cast<uint64_t>(n);
        }
        to.mem.resize(static_cast<size_t>(at));
        to.size = at;
        return true;
    }
    to.spill = std::tmpfile();
    if (to.spill == nullptr) {
        return false;
    }
    to.fd = fileno(to.spill);
    uint64_t at = 0;
    while (at < to.size) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || !writeFull(to.fd, buffer, static_cast<size_t>(n))) {
            break;
        }
        at += static_cast<uint64_t>(n);
    }
    to.size = at;
    return true;
}

// Copies what is held into to; false when writing fails.
bool copyOut(const Held &from, FILE *to) {
    if (from.fd < 0) {
        return std::fwrite(from.mem.data(), 1, from.mem.size(), to) == from.mem.size();
    }
    char buffer[1 << 16];
    uint64_t at = 0;
    while (at < from.size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, from.size - at));
        const ssize_t n = pread(from.fd, buffer, want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        if (std::fwrite(buffer, 1, static_cast<size_t>(n), to) != static_cast<size_t>(n)) {
            return false;
        }
        at += static_cast<uint64_t>(n);
    }
    return true;
}

void emptyFile(int fd) {
    while (ftruncate(fd, 0) < 0 && errno == EINTR) {
    }
    lseek(fd, 0, SEEK_SET);
}

// In the worker: inputs until the parent closes its end.
[[noreturn]] void workerLoop(const Output &base, int sock, int reportFd, int errFd,
                             const ChildCheck &check) {
    dup2(errFd, STDERR_FILENO);
    close(errFd);
    FILE *report = fdopen(reportFd, "w");
    if (report == nullptr) {
        _exit(127);
    }
    std::setvbuf(report, nullptr, _IOFBF, size_t{1} << 16);
    for (;;) {
        uint64_t index = 0;
        if (!readFull(sock, &index, sizeof index)) {
            _exit(0);
        }
        // The files held the previous input's output, which the parent has
        // taken by now.
        std::rewind(report);
        emptyFile(reportFd);
        emptyFile(STDERR_FILENO);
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
        const std::string record = encodeResult(r);
        const Reply reply{index, record.size()};
        if (!writeFull(sock, &reply, sizeof reply) ||
            !writeFull(sock, record.data(), record.size())) {
            _exit(126);
        }
    }
}

std::string deathMessage(int waitStatus) {
    if (WIFSIGNALED(waitStatus)) {
        const int sig = WTERMSIG(waitStatus);
        return "the check ended on signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
    }
    return "the check ended with status " + std::to_string(WEXITSTATUS(waitStatus));
}

void closeWorkerFiles(Worker &w) {
    for (int *fd : {&w.sock, &w.report, &w.err}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

} // namespace

void runInChildren(size_t count, unsigned jobs, Output &out, const std::vector<std::string> &labels,
                   const ChildCheck &check, const EmitResult &emit) {
    std::vector<Job> all(count);
    std::vector<Worker> workers(std::min<size_t>(jobs, count));
    // Finished inputs wait for the ones before them; at most this many
    // inputs are under way or held at a time.
    const size_t window = std::max<size_t>(size_t{jobs} * 4, 16);
    size_t next = 0;
    size_t head = 0;
    bool stop = false;
    int startErrno = 0;

    auto spawn = [&](Worker &w) {
        FILE *report = std::tmpfile();
        FILE *err = std::tmpfile();
        int socks[2] = {-1, -1};
        const bool files = report != nullptr && err != nullptr &&
                           socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socks) == 0;
        startErrno = errno;
        if (files) {
            w.report = dup(fileno(report));
            w.err = dup(fileno(err));
        }
        for (FILE *f : {report, err}) {
            if (f != nullptr) {
                std::fclose(f);
            }
        }
        if (!files || w.report < 0 || w.err < 0) {
            startErrno = files ? errno : startErrno;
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
            // input when the parent closes theirs.
            for (Worker &o : workers) {
                if (&o != &w) {
                    closeWorkerFiles(o);
                }
            }
            close(socks[0]);
            workerLoop(out, socks[1], w.report, w.err, check);
        }
        close(socks[1]);
        w.pid = pid;
        w.sock = socks[0];
        w.busy = false;
        return true;
    };

    // A worker that ended: its input (if any) keeps what it wrote and how
    // it ended; another worker takes its place when needed.
    auto buried = [&](Worker &w, bool confused) {
        if (confused) {
            kill(w.pid, SIGKILL);
        }
        int st = 0;
        while (waitpid(w.pid, &st, 0) < 0 && errno == EINTR) {
        }
        if (w.busy) {
            Job &j = all[w.job];
            holdFrom(w.report, j.report);
            holdFrom(w.err, j.err);
            j.done = true;
            j.waitStatus = st;
        }
        closeWorkerFiles(w);
        w.pid = -1;
        w.busy = false;
    };

    auto endWorkers = [&](bool ending) {
        for (Worker &w : workers) {
            if (w.pid > 0) {
                if (ending) {
                    kill(w.pid, SIGTERM);
                }
                close(w.sock);
                w.sock = -1;
                int st = 0;
                while (waitpid(w.pid, &st, 0) < 0 && errno == EINTR) {
                }
            }
            closeWorkerFiles(w);
        }
    };

    std::vector<pollfd> polls;
    while (head < count && !stop) {
        unsigned alive = 0;
        for (Worker &w : workers) {
            if (w.pid < 0 && next < count && next - head < window && !spawn(w)) {
                continue;
            }
            if (w.pid < 0) {
                continue;
            }
            ++alive;
            if (!w.busy && next < count && next - head < window) {
                const uint64_t index = next;
                if (!writeFull(w.sock, &index, sizeof index)) {
                    buried(w, false); // gone while idle: another takes the input
                    --alive;
                    continue;
                }
                w.job = next;
                w.busy = true;
                all[next].started = true;
                ++next;
            }
        }
        Job &h = all[head];
        if (h.done) {
            clearProgress(out);
            FileResult r;
            const bool complete = WIFEXITED(h.waitStatus) && WEXITSTATUS(h.waitStatus) == 0 &&
                                  decodeResult(h.record, r);
            // Standard error first: an input error's message comes before
            // its summary, as in a run without --jobs.
            copyOut(h.err, stderr);
            std::fflush(stderr);
            if (!copyOut(h.report, out.report) || !reportAlive(out)) {
                stop = true;
            } else {
                std::fflush(out.report);
                stop = !reportAlive(out);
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
            release(h.report);
            release(h.err);
            std::string().swap(h.record);
            ++head;
            continue;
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
            ++head;
            next = std::max(next, head);
            continue;
        }
        polls.clear();
        for (const Worker &w : workers) {
            if (w.pid > 0 && w.busy) {
                polls.push_back({w.sock, POLLIN, 0});
            }
        }
        if (poll(polls.data(), polls.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        size_t p = 0;
        for (Worker &w : workers) {
            if (w.pid <= 0 || !w.busy) {
                continue;
            }
            const short revents = polls[p++].revents;
            if (revents == 0) {
                continue;
            }
            Reply reply{};
            Job &j = all[w.job];
            if (!readFull(w.sock, &reply, sizeof reply)) {
                buried(w, false);
                continue;
            }
            if (reply.index != w.job) {
                buried(w, true);
                continue;
            }
            j.record.resize(static_cast<size_t>(reply.recordSize));
            if (!readFull(w.sock, &j.record[0], j.record.size())) {
                buried(w, false);
                continue;
            }
            if (!holdFrom(w.report, j.report) || !holdFrom(w.err, j.err)) {
                // The output cannot be kept: the input ends like a check
                // that could not write its report.
                release(j.report);
                release(j.err);
                j.waitStatus = 126 << 8;
            }
            j.done = true;
            w.busy = false;
        }
    }
    endWorkers(stop);
}

} // namespace hevcparse
