// SPDX-License-Identifier: MIT
#include "text/escape.h"

#include <cstdio>

namespace hevcparse {

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the bytes there
// are no such sequence; *bad then says how many bytes one U+FFFD replaces: the
// longest start of a well-formed sequence, at least one byte.
size_t utf8Sequence(const std::string &s, size_t i, size_t *bad) {
    const auto lead = static_cast<unsigned char>(s[i]);
    size_t length = 0;
    unsigned char low = 0x80; // bounds of the byte after the lead
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong form
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;  // no overlong form
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    }
    *bad = 1;
    for (size_t k = 1; k < length; ++k) {
        if (i + k >= s.size()) {
            return 0;
        }
        const auto c = static_cast<unsigned char>(s[i + k]);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) {
            return 0;
        }
        *bad = k + 1;
    }
    return length;
}

} // namespace

std::string jsonString(const std::string &s) {
    std::string out = "\"";
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            size_t bad = 1;
            const size_t length = utf8Sequence(s, i, &bad);
            if (length > 0) {
                out.append(s, i, length);
                i += length;
            } else {
                out += "\xEF\xBF\xBD"; // U+FFFD REPLACEMENT CHARACTER
                i += bad;
            }
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            out += esc;
        } else {
            out += c;
        }
        ++i;
    }
    out += '"';
    return out;
}

std::string csvField(const std::string &s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) {
        return s;
    }
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    return out + "\"";
}

std::string csvText(const std::string &s) {
    std::string line;
    line.reserve(s.size());
    for (const char c : s) {
        switch (c) {
        case '\\':
            line += "\\\\";
            break;
        case '\r':
            line += "\\r";
            break;
        case '\n':
            line += "\\n";
            break;
        case '\t':
            line += "\\t";
            break;
        default:
            line += c;
        }
    }
    return csvField(line);
}

} // namespace hevcparse
