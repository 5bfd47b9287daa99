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
#include <sstream>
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

struct Job {
    pid_t pid = -1;
    FILE *report = nullptr;
    FILE *err = nullptr;
    FILE *result = nullptr;
    bool started = false;
    bool done = false;
    int waitStatus = 0;
};

void closeJob(Job &j) {
    for (FILE **f : {&j.report, &j.err, &j.result}) {
        if (*f != nullptr) {
            std::fclose(*f);
            *f = nullptr;
        }
    }
}

std::string readAll(FILE *f) {
    std::string s;
    std::rewind(f);
    char buffer[1 << 16];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        s.append(buffer, n);
    }
    return s;
}

// Copies a temporary file into out; false when writing fails.
bool copyAll(FILE *from, FILE *to) {
    std::rewind(from);
    char buffer[1 << 16];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, from)) > 0) {
        if (std::fwrite(buffer, 1, n, to) != n) {
            return false;
        }
    }
    return true;
}

// In the child: the report and standard error into files of its own (the
// library's messages come through the message sink of its context).
void redirectChild(Output &out, Job &j) {
    const int reportFd = dup(fileno(j.report));
    out.report = reportFd >= 0 ? fdopen(reportFd, "w") : nullptr;
    if (out.report == nullptr) {
        _exit(127);
    }
    std::setvbuf(out.report, nullptr, _IOFBF, size_t{1} << 16);
    out.reportIsTty = false;
    out.progressAllowed = false;
    out.progressShown = false;
    out.reportErrno = 0;
    dup2(fileno(j.err), STDERR_FILENO);
}

std::string deathMessage(int waitStatus) {
    if (WIFSIGNALED(waitStatus)) {
        const int sig = WTERMSIG(waitStatus);
        return "the check ended on signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
    }
    return "the check ended with status " + std::to_string(WEXITSTATUS(waitStatus));
}

} // namespace

void runInChildren(size_t count, unsigned jobs, Output &out, const std::vector<std::string> &labels,
                   const ChildCheck &check, const EmitResult &emit) {
    std::vector<Job> all(count);
    // Finished inputs wait for the ones before them; at most this many
    // inputs are open (three files each) at a time.
    const size_t window = std::max<size_t>(size_t{jobs} * 4, 16);
    size_t next = 0;
    size_t head = 0;
    unsigned running = 0;
    bool stop = false;

    auto endRunning = [&]() {
        for (size_t i = head; i < next; ++i) {
            Job &j = all[i];
            if (j.started && !j.done && j.pid > 0) {
                kill(j.pid, SIGTERM);
                int st = 0;
                while (waitpid(j.pid, &st, 0) < 0 && errno == EINTR) {
                }
                j.done = true;
            }
            closeJob(j);
        }
    };

    while (head < count && !stop) {
        while (running < jobs && next < count && next - head < window) {
            Job &j = all[next];
            j.report = std::tmpfile();
            j.err = std::tmpfile();
            j.result = std::tmpfile();
            if (j.report == nullptr || j.err == nullptr || j.result == nullptr) {
                closeJob(j);
                break; // no more files now: wait for a job to finish
            }
            std::fflush(out.report);
            std::fflush(stdout);
            std::fflush(stderr);
            const pid_t pid = fork();
            if (pid < 0) {
                closeJob(j);
                break;
            }
            if (pid == 0) {
                Output childOut = out;
                redirectChild(childOut, j);
                FileResult r;
                check(next, childOut, r);
                std::fflush(childOut.report);
                std::fflush(stdout);
                std::fflush(stderr);
                const std::string record = encodeResult(r);
                const bool ok =
                    std::fwrite(record.data(), 1, record.size(), j.result) == record.size() &&
                    std::fflush(j.result) == 0 && !std::ferror(childOut.report);
                _exit(ok ? 0 : 126);
            }
            j.pid = pid;
            j.started = true;
            ++running;
            ++next;
        }
        Job &h = all[head];
        if (h.done) {
            clearProgress(out);
            FileResult r;
            const std::string record = readAll(h.result);
            const bool complete = WIFEXITED(h.waitStatus) && WEXITSTATUS(h.waitStatus) == 0 &&
                                  decodeResult(record, r);
            // Standard error first: an input error's message comes before
            // its summary, as in a run without --jobs.
            copyAll(h.err, stderr);
            std::fflush(stderr);
            if (!copyAll(h.report, out.report) || !reportAlive(out)) {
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
            closeJob(h);
            ++head;
            continue;
        }
        if (running == 0) {
            // Nothing runs and the head never started: no temporary file or
            // process could be had.
            std::fprintf(stderr, "hevcparse: cannot start a job: %s\n", std::strerror(errno));
            FileResult r;
            r.status = 2;
            r.error = "cannot start a job";
            h.done = true;
            stop = !emit(head, r);
            ++head;
            next = std::max(next, head);
            continue;
        }
        int st = 0;
        const pid_t pid = waitpid(-1, &st, 0);
        if (pid < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (size_t i = head; i < next; ++i) {
            if (all[i].pid == pid && !all[i].done) {
                all[i].done = true;
                all[i].waitStatus = st;
                --running;
                break;
            }
        }
    }
    endRunning();
}

} // namespace hevcparse
