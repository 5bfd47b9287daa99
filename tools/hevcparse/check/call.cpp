// SPDX-License-Identifier: MIT
#include "check/call.h"

#include "api/context_view.h"
#include "check/reasons.h"
#include "paramsets/level_limits.h"
#include "text/format.h"

namespace hevcparse {

// Runs a stream's access units through one parser context and turns each call into a UnitReport
// and running totals. Opening hands the parser the address of c.call, so the StreamCheck must stay
// in place until it is closed. For each unit checkUnit comes first, since it empties the findings;
// checkContainerRate may then add one, and countUnit tallies the finished report. That report
// points into the StreamCheck, so it must be used before the next checkUnit overwrites what it
// points to.
bool openStreamCheck(StreamCheck &c, bool strict, bool listNals, bool attachMessages) {
    c.parser = HevcParserOpen();
    if (c.parser == nullptr) {
        return false;
    }
    collectReasons(c.parser, &c.call);
    c.judge.strict = strict;
    c.listNals = listNals;
    c.attach = attachMessages;
    return true;
}

void closeStreamCheck(StreamCheck &c) {
    if (c.parser != nullptr) {
        HevcParserClose(c.parser);
        c.parser = nullptr;
    }
}

void checkUnit(StreamCheck &c, Output &out, const std::string &label, uint64_t index,
               const AccessUnit &unit, UnitReport &r) {
    // Sentinels in every field the call may write: what still holds one
    // afterwards, the call did not write.
    HevcParserFrameInfo info;
    presetFrameInfo(info);
    HevcParserPacket packet;
    packet.length = static_cast<uint32_t>(unit.size);
    packet.data = unit.data;
    r.index = index;
    r.unit = &unit;
    // The sink only appends, so reasons left from the previous unit would be reported again for
    // this one.
    c.call.reasons.clear();
    r.result = HevcParserOneFrame(c.parser, &packet, &info);
    // The call's failure is its last reason.
    const int32_t kept = HevcParserGetReason(c.parser, 0, nullptr);
    // With a null target the call above yields just the count; this one copies the last reason,
    // index kept - 1, and is believed only if the count is unchanged and the reason is a failure.
    if (r.result < 0 && kept > 0 &&
        HevcParserGetReason(c.parser, static_cast<uint32_t>(kept - 1), &c.failure) == kept &&
        c.failure.kind == HEVCPARSER_REASON_FAILURE) {
        r.failure = &c.failure;
    }
    c.findings.clear();
    for (const HevcParserReason &reason : c.call.reasons) {
        if (reason.kind == HEVCPARSER_REASON_FINDING || reason.kind == HEVCPARSER_REASON_WARNING) {
            Finding f;
            f.what = failureWhat(reason);
            f.nal = reason.nalIndex;
            f.check = reason.check;
            f.warning = reason.kind == HEVCPARSER_REASON_WARNING;
            c.findings.push_back(std::move(f));
        }
    }
    r.findings = c.findings.empty() ? nullptr : &c.findings;
    trackCpb(c.cpb, c.parser, index);
    r.cpb = c.cpb.points.empty() ? nullptr : &c.cpb.points;
    const std::string what = r.failure != nullptr ? failureWhat(c.failure) : "";
    takeLibMessages(out, label, r.index, c.call, r.failure != nullptr ? &what : nullptr,
                    c.messages);
    r.messages = c.attach ? &c.messages : nullptr;
    judgeCall(c.judge, packet, info, c.listNals, c.nals, r);
}

void checkContainerRate(StreamCheck &c, const ContainerInfo *container, UnitReport &r) {
    const HevcSps *sps = ZQPS_viewSliceSps(c.parser);
    // A failed call returns before the SPS is noted, so a later good call still checks it. The
    // change count is compared along with the pointer because an SPS stored anew can sit at the
    // same address.
    if (container == nullptr || container->frameRateNum <= 0 || container->frameRateDen <= 0 ||
        sps == nullptr || r.result < 0 ||
        (sps == c.rateCheckedSps && sps->changeCount == c.rateCheckedChange)) {
        return;
    }
    c.rateCheckedSps = sps;
    c.rateCheckedChange = sps->changeCount;
    const HevcVps *vps = ZQPS_viewVpsOf(sps);
    const HevcLevelLimits *level = ZQPS_levelLimits(sps->profile_tier_level.general.level_idc);
    if (sps->vui.vui_timing_info_present_flag != 0 ||
        (vps != nullptr && vps->vps_timing_info_present_flag != 0) || level == nullptr) {
        return; // the library has the picture rate, or there is no level to hold to
    }
    const uint64_t size =
        uint64_t{sps->pic_width_in_luma_samples} * sps->pic_height_in_luma_samples;
    const uint64_t num = static_cast<uint64_t>(container->frameRateNum);
    const uint64_t den = static_cast<uint64_t>(container->frameRateDen);
    // Cross-multiplied so that no fraction is lost; a rate equal to the limit passes. 1920x1080 at
    // 60000/1001 against 66846720 compares 124416000000 with 66913566720, and the finding then
    // gives 124291708.
    if (size * num <= level->MaxLumaSr * den) {
        return;
    }
    Finding f;
    f.what = format("luma sample rate = %llu, allowed 0..%llu: PicSizeInSamplesY at the "
                    "container's frame rate above MaxLumaSr of general_level_idc (A.4.2)",
                    static_cast<unsigned long long>(size * num / den),
                    static_cast<unsigned long long>(level->MaxLumaSr));
    f.check = HEVCPARSER_CHECK_LEVEL_LIMIT;
    c.findings.push_back(std::move(f));
    // Set again because checkUnit leaves it null when the call itself gave no findings.
    r.findings = &c.findings;
}

bool countUnit(Totals &t, const UnitReport &r) {
    ++t.accessUnits;
    t.bytes += r.unit->size;
    if (r.beforeIrap) {
        ++t.beforeIrap;
    }
    if (r.findings != nullptr) {
        for (const Finding &f : *r.findings) {
            ++(f.warning ? t.warnings : t.findings);
            std::vector<uint64_t> &units = t.findingUnits[findingKindText(f)];
            // Units come in order, so looking at the last entry is enough to list each once per
            // kind: findings in units 4, 4 and 7 count three but list 4 and 7.
            if (units.empty() || units.back() != r.index) {
                units.push_back(r.index);
            }
        }
    }
    if (r.verdict == Verdict::Failed) {
        ++t.failed;
        ++t.errors[r.result];
        return true;
    }
    if (r.verdict == Verdict::Skipped) {
        ++t.skipped;
        if (r.skip == SkipKind::Waiting) {
            ++t.waiting;
        }
    } else if (r.unit->sliceSegments == 0) {
        ++t.noSlice;
    } else if (r.info.slice_type <= 2) {
        ++t.pictures[r.info.slice_type];
    }
    return false;
}

} // namespace hevcparse
