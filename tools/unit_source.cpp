#include "unit_source.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace hevcparse {

UnitSource::~UnitSource() {
    containerClose(container);
}

namespace {

// Up to size bytes from fd (fewer at its end); -1 with errno on an error.
ssize_t readUpTo(int fd, uint8_t *data, size_t size) {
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

} // namespace

bool sourceOpenFd(UnitSource &source, int fd, bool isStdin, const std::string &path,
                  const std::string &label, bool containersAllowed, std::string &error) {
    // The first bytes tell the kind; they go to the splitter as the start of
    // the stream, so that a pipe is read once.
    std::vector<uint8_t> probe(kFileKindProbeSize);
    const ssize_t n = readUpTo(fd, probe.data(), probe.size());
    if (n < 0) {
        error = std::string("read error: ") + std::strerror(errno);
        return false;
    }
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
        if (support != ContainerSupport::Readable || isStdin || !regular) {
            error = refusalMessage(source.kind, label, support);
            return false;
        }
        const std::string what =
            std::string(kind == FileKind::Matroska ? "a " : "an ") + fileKindName(kind);
        source.container = containerOpen(path, label, what, error);
        return source.container != nullptr;
    }
    splitterInitFdWithPrefix(source.splitter, fd, std::move(probe));
    return true;
}

void sourceOpenMemory(UnitSource &source, const uint8_t *data, size_t size) {
    splitterInitMemory(source.splitter, data, size);
}

SourceStatus sourceNext(UnitSource &source, AccessUnit &unit, ContainerTimes &times,
                        std::string &error) {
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
