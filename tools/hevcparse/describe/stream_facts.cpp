#include "describe/stream_facts.h"

#include <cstdio>

#include "describe/sei_messages.h"
#include "input/nal_units.h"

namespace hevcparse {

void describeUnit(StreamTracker &tracker, const HevcParserContext *parser, const UnitReport &r) {
    const AccessUnit &u = *r.unit;
    UnitFacts facts;
    facts.au = r.index;
    facts.pos = u.pos;
    facts.size = u.size;
    bool sei = false;
    for (size_t i = 0; i < u.nalTypes.size(); ++i) {
        const int type = u.nalTypes[i];
        if (u.nalLayers[i] != 0) {
            continue;
        }
        if (facts.firstVclType < 0 && isSliceSegmentType(type)) {
            facts.firstVclType = type;
        }
        facts.hasEos = facts.hasEos || type == kNalEndOfSequence;
        sei = sei || isSeiType(type);
    }
    facts.parsed = r.result == HEVCPARSER_OK && r.sliceTypeWritten && r.pocWritten;
    facts.sliceType = static_cast<int>(r.info.slice_type);
    facts.poc = r.info.PicOrderCntVal;
    if (r.container != nullptr && r.times.pts != kNoTimestamp) {
        facts.pts = r.times.pts;
        facts.ptsSeconds = ticksToSeconds(*r.container, r.times.pts);
    }
    if (facts.parsed && !tracker.params.present) {
        tracker.params = describeParamSets(parser);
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
        std::snprintf(text, sizeof text, ", %.6g pictures/s", rate);
        s += text;
    }
    return s;
}

} // namespace hevcparse
