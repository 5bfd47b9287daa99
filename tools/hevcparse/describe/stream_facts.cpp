// SPDX-License-Identifier: MIT
#include "describe/stream_facts.h"

#include <cstdio>

#include "describe/sei_messages.h"
#include "input/nal_units.h"

namespace hevcparse {

namespace {

// TemporalId of the access unit's NAL unit at index nal (in the splitter's
// order): the header behind its start code; -1 when it cannot be found.
int temporalIdOfNal(const AccessUnit &u, size_t nal) {
    // Walks the start codes from the front, so the i-th one found belongs to entry i of nalTypes.
    // This holds only while the splitter recorded the NAL units in the same order.
    size_t at = 0;
    for (size_t i = 0;; ++i) {
        at = findStartCode(u.data, at, u.size);
        // The loop has no bound of its own and ends here when no header byte is left behind a
        // start code.
        if (at + 3 >= u.size) {
            return -1;
        }
        // Stepping over the three bytes lands on the header and also keeps the next search from
        // finding the same start code again.
        at += 3;
        if (i == nal) {
            return readNalHeader(u.data + at, u.size - at).temporalId;
        }
    }
}

} // namespace

// Must run after the parser has handled this unit and before it takes the next, because
// describeParamSets reads the state the last parse left in the context.
void describeUnit(StreamTracker &tracker, const HevcParserContext *parser, const UnitReport &r) {
    const AccessUnit &u = *r.unit;
    UnitFacts facts;
    facts.au = r.index;
    facts.pos = u.pos;
    facts.size = u.size;
    bool sei = false;
    for (size_t i = 0; i < u.nalTypes.size(); ++i) {
        const int type = u.nalTypes[i];
        // Units of other layers are passed over entirely, their end of sequence and SEI included,
        // but i still counts them, as temporalIdOfNal needs.
        if (u.nalLayers[i] != 0) {
            continue;
        }
        if (facts.firstVclType < 0 && isSliceSegmentType(type)) {
            facts.firstVclType = type;
            facts.temporalId = temporalIdOfNal(u, i);
        }
        facts.hasEos = facts.hasEos || type == kNalEndOfSequence;
        sei = sei || isSeiType(type);
    }
    // Slice type and POC are copied below in either case, so they mean something only when parsed
    // is true.
    facts.parsed = r.result == HEVCPARSER_OK && r.sliceTypeWritten && r.pocWritten;
    facts.sliceType = static_cast<int>(r.info.slice_type);
    facts.poc = r.info.PicOrderCntVal;
    if (r.container != nullptr && r.times.pts != kNoTimestamp) {
        facts.pts = r.times.pts;
        facts.ptsSeconds = ticksToSeconds(*r.container, r.times.pts);
    }
    // The sets of every IRAP picture: a sequence whose sets show otherwise
    // than the one before begins a new section of the description.
    ParamSetDescription sets;
    // sets lives in this scope because facts.params points to it during trackUnit. A first picture
    // that is not an IRAP picture gets its sets too.
    if (facts.parsed && (!tracker.params.present || isIrapType(facts.firstVclType))) {
        sets = describeParamSets(parser);
        facts.params = &sets;
    }
    // If the sets came back without present, the next unit that parsed tries again.
    if (facts.parsed && !tracker.params.present) {
        tracker.params = sets;
    }
    trackUnit(tracker, facts);
    if (sei) {
        readSeiOfAccessUnit(u.data, u.size, r.index, tracker.sei);
    }
}

TimingFacts containerTiming(const ContainerInfo *container) {
    TimingFacts timing;
    if (container != nullptr) {
        timing.containerBytes = container->sampleBytes;
        // Without a usable time span the byte count is still handed on, with containerDuration
        // left false.
        if (container->firstPts != kNoTimestamp && container->endPts > container->firstPts) {
            timing.containerDuration = true;
            timing.containerSeconds =
                ticksToSeconds(*container, container->endPts - container->firstPts);
        }
    }
    return timing;
}

double pictureRate(const ParamSetDescription &p, const ContainerInfo *container) {
    double rate = frameRate(p);
    if (rate <= 0 && container != nullptr && container->frameRateDen > 0) {
        // The cast comes before the division to keep the fraction: 30000/1001 gives about 29.97,
        // not 29.
        rate = static_cast<double>(container->frameRateNum) / container->frameRateDen;
    }
    return rate;
}

std::string briefDescription(const ParamSetDescription &p, double rate) {
    if (!p.present) {
        return std::string();
    }
    std::string s = profileName(p) + ", " + std::to_string(p.croppedWidth) + "x" +
                    std::to_string(p.croppedHeight);
    if (rate > 0) {
        char text[48];
        // Six significant digits without trailing zeros: 25 prints as "25", 24000/1001 as
        // "23.976".
        std::snprintf(text, sizeof text, ", %.6g pictures/s", rate);
        s += text;
    }
    return s;
}

std::string briefDescription(const StreamTracker &t, double rate) {
    std::string s = briefDescription(t.params, rate);
    const ParamSetDescription *before = &t.params;
    // Section 0 is already covered by tracker.params. Each later one is compared with the last
    // section that had sets, giving for example "Main, 1920x1080, 25 pictures/s → 1280x720 at AU
    // 250".
    for (size_t i = 1; i < t.sections.size() && before->present; ++i) {
        const SequenceSection &sec = t.sections[i];
        const ParamSetDescription &p = sec.params;
        if (!p.present) {
            continue;
        }
        // What changed, in the brief's own terms where it has them.
        std::string what;
        auto add = [&what](const std::string &part) { what += (what.empty() ? "" : ", ") + part; };
        if (p.croppedWidth != before->croppedWidth || p.croppedHeight != before->croppedHeight) {
            add(std::to_string(p.croppedWidth) + "x" + std::to_string(p.croppedHeight));
        }
        if (profileName(p) != profileName(*before)) {
            add(profileName(p));
        }
        if (p.bitDepthLuma != before->bitDepthLuma) {
            add(std::to_string(p.bitDepthLuma) + "-bit");
        }
        if (p.levelIdc != before->levelIdc) {
            add("level " + levelName(p.levelIdc));
        }
        // Only the rate from the parameter sets counts here, not the container's, and a rate that
        // disappears is not reported.
        if (frameRate(p) != frameRate(*before) && frameRate(p) > 0) {
            char text[48];
            std::snprintf(text, sizeof text, "%.6g pictures/s", frameRate(p));
            add(text);
        }
        // Reached when the difference is one not tested above, such as colour or chroma bit depth.
        if (what.empty()) {
            what = "other parameter sets";
        }
        s += " \xE2\x86\x92 " + what + " at AU " + std::to_string(sec.firstAu);
        before = &p;
    }
    return s;
}

} // namespace hevcparse
