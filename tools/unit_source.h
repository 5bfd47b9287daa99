// Where hevcparse's access units come from: an Annex-B byte stream (a file,
// standard input, the bundled sample) split by the Annex-B splitter, or a
// container file read through libavformat. Opening looks at the input's
// first bytes and refuses, with a message that says what the file is and how
// to check it, what this build cannot check: H.264, and containers without
// libavformat (or from standard input, or with containers turned off).
#ifndef HEVCPARSE_UNIT_SOURCE_H
#define HEVCPARSE_UNIT_SOURCE_H

#include <cstdint>
#include <string>

#include "au_splitter.h"
#include "container_input.h"
#include "file_kind.h"

namespace hevcparse {

struct UnitSource {
    Splitter splitter;
    ContainerReader *container = nullptr;
    FileKindResult kind;
    UnitSource() = default;
    UnitSource(const UnitSource &) = delete;
    UnitSource &operator=(const UnitSource &) = delete;
    ~UnitSource();
};

// Opens the input read from fd (path names it for libavformat; label is how
// the report names it; standard input when isStdin). False with a message
// for an input that is refused (exit status 2).
bool sourceOpenFd(UnitSource &source, int fd, bool isStdin, const std::string &path,
                  const std::string &label, bool containersAllowed, std::string &error);
void sourceOpenMemory(UnitSource &source, const uint8_t *data, size_t size);

enum class SourceStatus { Unit, End, Error };

// The next access unit and, from a container, its timestamps. Error with the
// message for "hevcparse: LABEL: ...".
SourceStatus sourceNext(UnitSource &source, AccessUnit &unit, ContainerTimes &times,
                        std::string &error);

// Input bytes consumed so far (for the progress line).
uint64_t sourceBytesRead(const UnitSource &source);

// The container, or null for an Annex-B input.
const ContainerInfo *sourceContainer(const UnitSource &source);

} // namespace hevcparse

#endif
