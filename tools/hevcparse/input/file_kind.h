// SPDX-License-Identifier: MIT
// What kind of file an input is, told from its first bytes: an H.265 Annex-B
// byte stream, an H.264 one, or a container (MP4/QuickTime, Matroska/WebM,
// MPEG transport stream) that hevcparse reads through libavformat or refuses
// with a message that says what the file is and how to check it.
#ifndef HEVCPARSE_FILE_KIND_H
#define HEVCPARSE_FILE_KIND_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace hevcparse {

enum class FileKind {
    Unknown,    // none of the others; read as Annex-B (the splitter decides)
    HevcAnnexB, // start codes followed by H.265 NAL unit headers
    H264AnnexB, // start codes followed by H.264 NAL unit headers
    Mp4,        // ISO base media file: an 'ftyp' (or 'moov', 'mdat', ...) box first
    Matroska,   // EBML header 1A 45 DF A3
    MpegTs,     // sync byte 0x47 every 188 bytes (or every 192: M2TS)
};

// How much of the input detectFileKind wants to see (less is fine at the end
// of a short file).
constexpr size_t kFileKindProbeSize = 64 * 1024;

struct FileKindResult {
    FileKind kind = FileKind::Unknown;
    std::string evidence;    // what gave it away, e.g. "box 'ftyp', brand 'isom'"
    size_t tsPacketSize = 0; // MpegTs: 188, or 192 (M2TS)
};

FileKindResult detectFileKind(const uint8_t *data, size_t size);

// "MP4/QuickTime file", "Matroska/WebM file", ...
const char *fileKindName(FileKind kind);

bool isContainer(FileKind kind);

// Why a container is not read.
enum class ContainerSupport {
    Readable, // containers are read, but not this way (standard input, not a regular file)
    Disabled, // --no-containers
    Absent,   // built without libavformat
};

// The whole message for an input that this build cannot check: what the file
// is and how to check it anyway. label is the input's name, as given.
std::string refusalMessage(const FileKindResult &kind, const std::string &label,
                           ContainerSupport support);

} // namespace hevcparse

#endif
