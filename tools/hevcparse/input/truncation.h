// SPDX-License-Identifier: MIT
// Inputs that look truncated: a stream whose last access unit holds no
// picture (it ends in parameter sets, SEI or a delimiter, as a stream cut
// between the headers of a picture and its slice segments does), and a
// container file whose own sizes say that it goes on past the end of the
// file. Either makes the input fail (exit status 1).
#ifndef HEVCPARSE_TRUNCATION_H
#define HEVCPARSE_TRUNCATION_H

#include <cstdint>
#include <string>

#include "input/au_splitter.h"
#include "input/file_kind.h"

namespace hevcparse {

// The last access unit of a stream, as far as the end check needs it.
struct LastUnit {
    bool seen = false;
    bool withoutPicture = false; // no base-layer slice segment
    uint64_t au = 0;
    uint64_t pos = 0;
    std::string nalTypes; // of a unit without a picture, in the text report's notation
};

// Called for every access unit handed to the library.
void noteLastUnit(LastUnit &last, uint64_t au, const AccessUnit &unit);

// "ends without a picture: truncated? (...)" when the stream's last access
// unit holds no base-layer slice segment, nor an end of sequence or end of
// bitstream NAL unit; empty otherwise.
std::string endsWithoutPicture(const LastUnit &last);

// Where the structure of a container file of size bytes, read from fd,
// says that it goes on past its end: "the file has N bytes, but its 'mdat'
// box ends at byte M". MP4/QuickTime: a top-level box whose size runs past
// the end. Matroska: the EBML header or the Segment, or (in a Segment of
// unknown size, as a live recording leaves it) one of the Segment's
// elements, running past the end. MPEG-TS: a last packet cut short (the
// file is no whole number of 188- or 192-byte packets). Empty when the
// structure fits the file or tells nothing (sizes unknown, an element
// header cut short, bytes that are no box or element).
std::string containerEndsEarly(int fd, const FileKindResult &kind, uint64_t size);

} // namespace hevcparse

#endif
