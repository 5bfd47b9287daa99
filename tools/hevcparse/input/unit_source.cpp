// SPDX-License-Identifier: MIT
#include "input/unit_source.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "input/truncation.h"

namespace hevcparse {

// Supplies access units from one of two readers, chosen once at open. sourceOpenFd reads the
// input's first bytes, tells the kind from them, and then either hands those bytes to the Annex-B
// splitter or opens the container by its path. From then on a non-null container pointer is what
// routes sourceNext and the other queries to the container reader. sourceCutShort is meaningful
// only after reading has stopped, as it compares what was read with the size noted at open. The
// destructor closes the container but leaves fd open.
UnitSource::~UnitSource() {
    containerClose(container);
}

namespace {

// Up to size bytes from fd (fewer at its end); -1 with errno on an error.
ssize_t readUpTo(int fd, uint8_t *data, size_t size) {
    // A pipe may deliver fewer bytes than asked for, so reading goes on until the buffer is full
    // or the input ends. A short count therefore means end of input.
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// The bytes a regular file holds from fd's offset on; -1 for anything else.
int64_t bytesAhead(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return -1;
    }
    const off_t at = lseek(fd, 0, SEEK_CUR);
    // With 1000 bytes and an offset of 200 this gives 800. An empty regular file gives 0, which
    // stays distinct from -1.
    return at < 0 || at > st.st_size ? -1 : static_cast<int64_t>(st.st_size - at);
}

// "the file has N bytes, but its ... ends at byte M" for a container file
// cut short; empty otherwise.
std::string containerShortBy(const UnitSource &source) {
    struct stat st {};
    if (fstat(source.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::string();
    }
    // The whole file size is needed here, not expectedBytes: the check walks the file from byte 0
    // with pread, whatever fd's read offset is.
    return containerEndsEarly(source.fd, source.kind, static_cast<uint64_t>(st.st_size));
}

std::string containerCutShort(const UnitSource &source) {
    const std::string where = containerShortBy(source);
    if (where.empty()) {
        return where;
    }
    // This message is fetched without a reader, so the function also serves a container that
    // failed to open.
    const std::string said = containerDemuxerMessage();
    return "cut short: the container ends early" +
           (said.empty() ? std::string() : " (libavformat: " + said + ")") + ": " + where;
}

} // namespace

bool sourceOpenFd(UnitSource &source, int fd, bool isStdin, const std::string &path,
                  const std::string &label, bool containersAllowed, std::string &error) {
    source.fd = fd;
    // Has to precede the probe, which moves the offset and would make the count too small.
    source.expectedBytes = bytesAhead(fd);
    // The first bytes tell the kind; they go to the splitter as the start of
    // the stream, so that a pipe is read once.
    std::vector<uint8_t> probe(kFileKindProbeSize);
    const ssize_t n = readUpTo(fd, probe.data(), probe.size());
    if (n < 0) {
        error = std::string("read error: ") + std::strerror(errno);
        return false;
    }
    // Drops the zero filling behind a short read, which would otherwise reach the splitter as
    // stream data.
    probe.resize(static_cast<size_t>(n));
    source.kind = detectFileKind(probe.data(), probe.size());
    const FileKind kind = source.kind.kind;
    const ContainerSupport support = !containersAvailable() ? ContainerSupport::Absent
                                     : !containersAllowed   ? ContainerSupport::Disabled
                                                            : ContainerSupport::Readable;
    if (kind == FileKind::H264AnnexB) {
        error = refusalMessage(source.kind, label, support);
        return false;
    }
    if (isContainer(kind)) {
        struct stat st {};
        const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        // With Readable support, the refusal is due to standard input or a file that is not
        // regular.
        if (support != ContainerSupport::Readable || isStdin || !regular) {
            error = refusalMessage(source.kind, label, support);
            return false;
        }
        const std::string what =
            std::string(kind == FileKind::Matroska ? "a " : "an ") + fileKindName(kind);
        bool unreadable = false;
        source.container = containerOpen(path, label, what, error, unreadable);
        if (source.container == nullptr && unreadable) {
            // Relies on source.fd and source.kind, both set above. The open still fails; cutShort
            // only tells the caller why.
            source.cutShort = containerCutShort(source);
        }
        return source.container != nullptr;
    }
    // fd already stands behind the probed bytes, so the splitter must take them first. Unknown
    // input comes this way too.
    splitterInitFdWithPrefix(source.splitter, fd, std::move(probe));
    return true;
}

void sourceOpenMemory(UnitSource &source, const uint8_t *data, size_t size) {
    splitterInitMemory(source.splitter, data, size);
}

SourceStatus sourceNext(UnitSource &source, AccessUnit &unit, ContainerTimes &times,
                        std::string &error) {
    // Keeps an earlier unit's timestamps from lingering, since the splitter path sets none.
    times = ContainerTimes();
    if (source.container != nullptr) {
        const ContainerStatus s = containerNext(source.container, unit, times, error);
        return s == ContainerStatus::Unit
                   ? SourceStatus::Unit
                   : (s == ContainerStatus::End ? SourceStatus::End : SourceStatus::Error);
    }
    Splitter &sp = source.splitter;
    switch (splitterNext(sp, unit)) {
    case SplitStatus::Unit:
        return SourceStatus::Unit;
    case SplitStatus::End:
        return SourceStatus::End;
    case SplitStatus::ReadError:
        error = std::string("read error: ") + std::strerror(sp.readErrno);
        return SourceStatus::Error;
    case SplitStatus::NoStartCode:
        error = "no start code (00 00 01): not an Annex-B byte stream";
        return SourceStatus::Error;
    case SplitStatus::TooBig:
        error = "access unit at offset " + std::to_string(sp.bufPos + sp.head) +
                " is larger than 1 GiB";
        return SourceStatus::Error;
    }
    return SourceStatus::Error;
}

std::string sourceCutShort(const UnitSource &source) {
    if (source.container != nullptr) {
        return containerCutShort(source);
    }
    const Splitter &sp = source.splitter;
    // Counts buffered bytes too, unlike sourceBytesRead, which stops at the splitter's head.
    const uint64_t read = sp.bufPos + sp.buf.size();
    // The test for -1 must come before the cast, which would turn it into a huge size and make
    // every pipe look cut short. With 1000 bytes expected, 800 read gives the message and 1200
    // gives none.
    if (source.expectedBytes < 0 || sp.fd < 0 ||
        read >= static_cast<uint64_t>(source.expectedBytes)) {
        return std::string();
    }
    char text[160];
    std::snprintf(text, sizeof text,
                  "cut short: the file shrank while it was read: read %" PRIu64 " of the %" PRId64
                  " bytes it had when it was opened",
                  read, source.expectedBytes);
    return text;
}

uint64_t sourceBytesRead(const UnitSource &source) {
    if (source.container != nullptr) {
        return containerInfo(source.container).sampleBytes;
    }
    return source.splitter.bufPos + source.splitter.head;
}

const ContainerInfo *sourceContainer(const UnitSource &source) {
    return source.container != nullptr ? &containerInfo(source.container) : nullptr;
}

} // namespace hevcparse
