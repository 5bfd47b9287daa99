#include "output.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#if defined(__GLIBC__)
#include <stdio_ext.h>
#endif
#include <unistd.h>

namespace hevcparse {

bool setUpOutput(Output &out, LibMessages mode) {
    const int reportFd = dup(STDOUT_FILENO);
    if (reportFd < 0) {
        return false;
    }
    (void)fcntl(reportFd, F_SETFD, FD_CLOEXEC);
    out.report = fdopen(reportFd, "w");
    if (out.report == nullptr) {
        return false;
    }
    out.reportIsTty = isatty(reportFd) != 0;
    if (out.reportIsTty) {
        std::setvbuf(out.report, nullptr, _IOLBF, 0);
    } else {
        std::setvbuf(out.report, nullptr, _IOFBF, size_t{1} << 16);
    }

    out.libMessages = mode;
    if (mode == LibMessages::Attach || mode == LibMessages::Stderr) {
        FILE *capture = std::tmpfile();
        if (capture != nullptr && dup2(fileno(capture), STDOUT_FILENO) >= 0) {
            out.captureFd = fileno(capture);
        } else {
            out.libMessages = LibMessages::Raw;
        }
    }
    if (out.libMessages == LibMessages::None) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0) {
            out.libMessages = LibMessages::Raw;
        }
        if (null >= 0) {
            close(null);
        }
    }
    if (out.libMessages == LibMessages::Raw) {
        dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    // Fully buffered whatever fd 1 now is; drainLibMessages flushes.
    std::setvbuf(stdout, nullptr, _IOFBF, size_t{1} << 16);
    return true;
}

bool reportAlive(Output &out) {
    if (out.reportErrno == 0 && std::ferror(out.report)) {
        out.reportErrno = errno != 0 ? errno : EIO;
    }
    return out.reportErrno == 0;
}

int reportFailure(int reportErrno) {
    if (reportErrno == EPIPE) {
        return 3;
    }
    std::fprintf(stderr, "hevcparse: cannot write the report: %s\n", std::strerror(reportErrno));
    return 2;
}

void clearProgress(Output &out) {
    if (out.progressShown) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        out.progressShown = false;
    }
}

std::string gbkToUtf8(const char *text, size_t length) {
    static iconv_t cd = iconv_open("UTF-8", "GBK");
    std::string out;
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // No GBK converter (a C library without gconv modules): ASCII as it
        // is, every other byte replaced.
        for (size_t i = 0; i < length; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x80) {
                out += "\xEF\xBF\xBD";
            } else if (c != '\r') {
                out += static_cast<char>(c);
            }
        }
    } else {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char buffer[256];
        char *in = const_cast<char *>(text);
        size_t inLeft = length;
        while (inLeft > 0) {
            char *o = buffer;
            size_t outLeft = sizeof buffer;
            const size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
            out.append(buffer, static_cast<size_t>(o - buffer));
            if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
                // EILSEQ or a sequence cut short (EINVAL): one byte becomes U+FFFD.
                out += "\xEF\xBF\xBD";
                ++in;
                --inLeft;
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
            }
        }
        size_t keep = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i] != '\r') {
                out[keep++] = out[i];
            }
        }
        out.resize(keep);
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t' || out.back() == '\n')) {
        out.pop_back();
    }
    return out;
}

namespace {

// Splits the captured bytes of one call into messages: at line ends, and in
// front of a "[HevcParse" tag in mid-line (the library ends some messages
// without a newline).
void splitMessages(const std::string &text, std::vector<std::string> &messages) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const size_t tag = text.find("[HevcParse", start + 1);
        if (tag != std::string::npos && tag < end) {
            end = tag;
        }
        std::string message = gbkToUtf8(text.data() + start, end - start);
        if (!message.empty()) {
            messages.push_back(std::move(message));
        }
        start = end < text.size() && text[end] == '\n' ? end + 1 : end;
    }
}

} // namespace

void drainLibMessages(Output &out, const std::string &label, uint64_t au,
                      std::vector<std::string> &messages) {
    messages.clear();
    if (out.libMessages == LibMessages::None) {
        return;
    }
#if defined(__GLIBC__)
    // Most calls print nothing; spare them the system calls. (Only output of
    // exactly a multiple of the buffer size would wait for the next message.)
    if (__fpending(stdout) == 0) {
        return;
    }
#endif
    std::fflush(stdout);
    if (out.captureFd < 0) {
        return;
    }
    const off_t length = lseek(out.captureFd, 0, SEEK_CUR);
    if (length <= 0) {
        return;
    }
    std::string text(static_cast<size_t>(length), '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n =
            pread(out.captureFd, &text[got], text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    if (ftruncate(out.captureFd, 0) != 0) {
        // Nothing to do: the next drain shows the same text again at worst.
    }
    lseek(out.captureFd, 0, SEEK_SET);

    splitMessages(text, messages);
    if (out.libMessages == LibMessages::Stderr) {
        clearProgress(out);
        for (const std::string &m : messages) {
            std::fprintf(stderr, "hevcparse: %s: au %llu: %s\n", label.c_str(),
                         static_cast<unsigned long long>(au), m.c_str());
        }
        std::fflush(stderr);
        messages.clear();
    }
}

} // namespace hevcparse
