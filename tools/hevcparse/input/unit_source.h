// SPDX-License-Identifier: MIT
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

#include "input/au_splitter.h"
#include "input/container_input.h"
#include "input/file_kind.h"

namespace hevcparse {

struct UnitSource {
    Splitter splitter;
    ContainerReader *container = nullptr;
    FileKindResult kind;
    int fd = -1;
    // A regular file's bytes from the read offset on, as fstat gave them at
    // open; -1 for anything else (a pipe, the bundled sample).
    int64_t expectedBytes = -1;
    // A container that could not be opened because it is cut short: the
    // message (see sourceCutShort); empty otherwise.
    std::string cutShort;
    UnitSource() = default;
    UnitSource(const UnitSource &) = delete;
    UnitSource &operator=(const UnitSource &) = delete;
    ~UnitSource();
};

// Opens the input read from fd (path names it for libavformat; label is how
// the report names it; standard input when isStdin). False with a message
// for an input that is refused (exit status 2), or that libavformat cannot
// open because the file is cut short (source.cutShort then says so: exit
// status 1).
bool sourceOpenFd(UnitSource &source, int fd, bool isStdin, const std::string &path,
                  const std::string &label, bool containersAllowed, std::string &error);
void sourceOpenMemory(UnitSource &source, const uint8_t *data, size_t size);

enum class SourceStatus { Unit, End, Error };

// The next access unit and, from a container, its timestamps. Error with the
// message for "hevcparse: LABEL: ...".
SourceStatus sourceNext(UnitSource &source, AccessUnit &unit, ContainerTimes &times,
                        std::string &error);

// Once the source is used up (or, for a container, failed): "cut short:
// ..." when the input ended before its end. A regular file that gave fewer
// bytes than it had when it was opened shrank while it was read; a
// container whose own sizes go on past the end of the file ends early
// (truncation.h), with what libavformat said. Empty otherwise: a pipe and a
// file that grew tell nothing.
std::string sourceCutShort(const UnitSource &source);

// Input bytes consumed so far (for the progress line).
uint64_t sourceBytesRead(const UnitSource &source);

// The container, or null for an Annex-B input.
const ContainerInfo *sourceContainer(const UnitSource &source);

} // namespace hevcparse

#endif
