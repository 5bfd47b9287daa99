// SPDX-License-Identifier: MIT
#include "check/reasons.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace hevcparse {

namespace {

// Where the reason's text begins to say where: "; PPS 0, NAL unit 2 ...",
// "; NAL unit 3 ...", "; before the first NAL unit"; npos when it does not.
size_t placeInText(const std::string &text) {
    static const char *const kPlaces[] = {"VPS ", "SPS ", "PPS ", "NAL unit ", "before the first"};
    // Searches from the end, so the last place wins. At position 0 the search must stop: at - 1
    // would wrap to npos and find the same spot forever.
    for (size_t at = text.rfind("; "); at != std::string::npos;
         at = at == 0 ? std::string::npos : text.rfind("; ", at - 1)) {
        for (const char *p : kPlaces) {
            if (text.compare(at + 2, std::strlen(p), p) == 0) {
                return at;
            }
        }
    }
    // The whole text is a place here; returning 0 leaves failureWhat no words, and it falls back
    // to the check's number and name.
    for (const char *p : kPlaces) {
        if (text.compare(0, std::strlen(p), p) == 0) {
            return 0;
        }
    }
    return std::string::npos;
}

// The reason's words when it names neither element nor rule of its own.
std::string checkWords(const HevcParserReason &reason) {
    return std::string("check ") + std::to_string(reason.check) + " (" + resultName(reason.check) +
           ") failed";
}

std::string missingWords(const HevcParserReason &reason) {
    // missingCount can exceed what the array holds. If the array held 4 and 6 were missing, four
    // are listed and " and 2 more" follows.
    const int32_t listed = std::min<int32_t>(reason.missingCount, HEVCPARSER_MAX_MISSING);
    std::string s = "missing PicOrderCntVal";
    for (int32_t i = 0; i < listed; ++i) {
        s += std::string(i ? ", " : " ") + std::to_string(reason.missingPoc[i]) +
             (reason.missingLongTerm[i] != 0 ? " (long-term)" : " (short-term)");
    }
    if (reason.missingCount > listed) {
        s += " and " + std::to_string(reason.missingCount - listed) + " more";
    }
    return s;
}

// A rule that reads just "failed" counts as no rule.
bool namesNothing(const HevcParserReason &reason) {
    return reason.element[0] == '\0' &&
           (reason.rule[0] == '\0' || std::strcmp(reason.rule, "failed") == 0);
}

} // namespace

const NalUnit *failingUnit(const UnitReport &r) {
    if (r.nals == nullptr || r.failingNal < 0 ||
        static_cast<size_t>(r.failingNal) >= r.nals->size()) {
        return nullptr;
    }
    return &(*r.nals)[static_cast<size_t>(r.failingNal)];
}

// Cuts the place off the reason's text, then repairs what is left: an empty list heading goes,
// words that name nothing are replaced, and missing pictures are added if the text does not give
// them.
std::string failureWhat(const HevcParserReason &reason) {
    const std::string text = reason.text;
    const size_t place = placeInText(text);
    std::string what = place == std::string::npos ? text : text.substr(0, place);
    // A list of missing pictures that lists none says nothing.
    const std::string noList = ": PicOrderCntVal";
    if (reason.missingCount <= 0 && what.size() >= noList.size() &&
        what.compare(what.size() - noList.size(), noList.size(), noList) == 0) {
        what.resize(what.size() - noList.size());
    }
    if (what.empty() || what == "failed" ||
        (namesNothing(reason) && what.rfind("failed", 0) == 0)) {
        // 6 is the length of "failed", which checkWords already ends with. What follows it is
        // kept: "failed (x)" for check 5 becomes "check 5 (NAME) failed (x)".
        what = checkWords(reason) + (what.size() > 6 ? what.substr(6) : std::string());
    }
    if (reason.result == HEVCPARSER_ERR_REF_MISSING && reason.missingCount > 0 &&
        what.find("PicOrderCntVal") == std::string::npos) {
        what += ": " + missingWords(reason);
    }
    return what;
}

// Gives failures that differ only in their missing pictures the same words, so they can be
// grouped. The count is zeroed in a copy, or failureWhat would add the list back.
std::string failureKindWhat(const HevcParserReason &reason) {
    HevcParserReason kind = reason;
    kind.missingCount = 0;
    std::string text = kind.text;
    const size_t list = text.find(": PicOrderCntVal");
    if (list != std::string::npos) {
        // The list runs to the clause, the last parenthesis before the place.
        size_t end = placeInText(text);
        // In "lost: PicOrderCntVal 8, 16 (x); NAL unit 3" the cut runs from the colon to " (x)",
        // which leaves "lost (x); NAL unit 3" and finally "lost (x)".
        const size_t clause = text.rfind(" (", end == std::string::npos ? text.size() : end);
        if (clause != std::string::npos && clause > list) {
            end = clause;
        }
        text.erase(list, end == std::string::npos ? std::string::npos : end - list);
        // failureWhat reads the text from the reason, so the shortened one is written back; it is
        // shorter than before and fits.
        std::snprintf(kind.text, sizeof kind.text, "%s", text.c_str());
    }
    return failureWhat(kind);
}

std::string failureWhere(const UnitReport &r) {
    const HevcParserReason *e = r.failure;
    int index = r.failingNal;
    // The library's own index takes precedence over the one in the report.
    if (e != nullptr) {
        index = e->nalIndex;
    }
    std::string s;
    if (e != nullptr && e->parameterSetId >= 0) {
        // 32 and 33 are the HEVC NAL unit types of VPS and SPS; with any other type the id is
        // given as a PPS's.
        const int32_t type = e->nalType;
        s += std::string(type == 32   ? "VPS "
                         : type == 33 ? "SPS "
                                      : "PPS ") +
             std::to_string(e->parameterSetId) + ", ";
    }
    if (r.result == HEVCPARSER_ERR_MULTI_FRAME) {
        s += "the next picture begins at ";
    }
    if (index < 0 || r.nals == nullptr || static_cast<size_t>(index) >= r.nals->size()) {
        if (index < 0) {
            return s + "before the first NAL unit";
        }
        // A unit the tool did not list: the library's numbers alone.
        return s + "NAL unit " + std::to_string(index) +
               (e != nullptr && e->nalOffset >= 0
                    ? " at offset " +
                          std::to_string(r.unit->pos + static_cast<uint64_t>(e->nalOffset))
                    : std::string());
    }
    const NalUnit &n = (*r.nals)[static_cast<size_t>(index)];
    char text[160];
    // The temporary layer string lives until the call ends, so its c_str() is valid here. Text
    // beyond the buffer is cut off.
    std::snprintf(text, sizeof text,
                  "NAL unit %d of %zu (%s, %d)%s at offset %" PRIu64 ", length %zu", index,
                  r.nals->size(), nalTypeName(n.type), n.type,
                  n.layer != 0 ? (", layer " + std::to_string(n.layer)).c_str() : "",
                  r.unit->pos + n.offset, n.length);
    return s + text;
}

std::string whyText(const UnitReport &r) {
    // Without a failure reason only the place can be told, and without a listed unit not even
    // that.
    if (r.failure == nullptr) {
        const NalUnit *n = failingUnit(r);
        if (n == nullptr) {
            return "the call failed before the first NAL unit";
        }
        return failureWhere(r);
    }
    return failureWhat(*r.failure) + "; " + failureWhere(r);
}

} // namespace hevcparse
