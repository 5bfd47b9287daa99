// SPDX-License-Identifier: MIT
#include "picture/hrd_model.h"

#include <cmath>
#include <cstring>

#include "common/result.h"

namespace {

// The initial delays and the removal times are stated in whole 90 kHz
// ticks and clock ticks, which the encoder rounded its own model to; a
// breach smaller than one 90 kHz tick (in time, or in the bits that arrive
// in one) is that rounding, not a fault of the stream.
constexpr double kTick90k = 1.0 / 90000.0;

const char *const kUnderflowRule[2] = {
    "the access unit's last bit arrives after its CPB removal time (NAL HRD underflow); "
    "in 1/90000 s from the HRD's start",
    "the access unit's last bit arrives after its CPB removal time (VCL HRD underflow); "
    "in 1/90000 s from the HRD's start"};
const char *const kOverflowRule[2] = {"more bits in the CPB than CpbSize (NAL HRD overflow)",
                                      "more bits in the CPB than CpbSize (VCL HRD overflow)"};

uint32_t schedSelIdx(const HevcSpsHrd *sps) {
    const uint32_t last = sps->highest.cpb_cnt_minus1;
    return last < ZQPS_MAX_CPB_COUNT ? last : ZQPS_MAX_CPB_COUNT - 1;
}

bool canModel(const HevcSpsHrd *sps) {
    return sps != nullptr && sps->valid != 0 && sps->vui_hrd_parameters_present_flag != 0 &&
           sps->vui_timing_info_present_flag != 0 && sps->vui_num_units_in_tick != 0 &&
           sps->vui_time_scale != 0 &&
           (sps->nal_hrd_parameters_present_flag != 0 || sps->vcl_hrd_parameters_present_flag != 0);
}

// InitCpbRemovalDelay and InitCpbRemovalDelayOffset of the buffering period
// for the channel, in seconds.
void takeInitialDelays(HevcHrdChannel *channel, int kind, const HevcBufferingPeriod *bp,
                       uint32_t sched) {
    const uint32_t i = bp->cpbCnt == 0 ? 0u : (sched < bp->cpbCnt ? sched : bp->cpbCnt - 1u);
    channel->initDelay = bp->initial_cpb_removal_delay[kind][i] * kTick90k;
    channel->initDelayOffset = bp->initial_cpb_removal_offset[kind][i] * kTick90k;
}

// What the SPS's HRD parameters say of one HRD's schedule.
struct Schedule {
    uint8_t active;
    uint8_t cbr;
    uint8_t lowDelay;
    double bitRate;
    double cpbSize;
};

Schedule scheduleOf(const HevcSpsHrd *sps, int kind) {
    Schedule schedule{};
    const uint8_t present =
        kind == 0 ? sps->nal_hrd_parameters_present_flag : sps->vcl_hrd_parameters_present_flag;
    if (present == 0) {
        return schedule;
    }
    const uint32_t sched = schedSelIdx(sps);
    const HevcSubLayerHrd &layer = sps->highest;
    schedule.active = 1;
    schedule.cbr = layer.cbr_flag[kind][sched] != 0 ? 1 : 0;
    schedule.lowDelay = layer.low_delay_hrd_flag;
    // BitRate and CpbSize (E.3.3).
    schedule.bitRate =
        std::ldexp(static_cast<double>(layer.bit_rate_value_minus1[kind][sched]) + 1.0,
                   static_cast<int>(6u + sps->bit_rate_scale));
    schedule.cpbSize =
        std::ldexp(static_cast<double>(layer.cpb_size_value_minus1[kind][sched]) + 1.0,
                   static_cast<int>(4u + sps->cpb_size_scale));
    return schedule;
}

void start(HevcHrdModel *model, const HevcSpsHrd *sps, const HevcBufferingPeriod *bp) {
    std::memset(model, 0, sizeof *model);
    model->started = 1;
    model->sps = sps;
    model->numUnitsInTick = sps->vui_num_units_in_tick;
    model->timeScale = sps->vui_time_scale;
    for (int kind = 0; kind < 2; ++kind) {
        HevcHrdChannel *channel = &model->channel[kind];
        const Schedule schedule = scheduleOf(sps, kind);
        channel->active = schedule.active;
        channel->cbr = schedule.cbr;
        channel->lowDelay = schedule.lowDelay;
        channel->bitRate = schedule.bitRate;
        channel->cpbSize = schedule.cpbSize;
        if (schedule.active != 0) {
            takeInitialDelays(channel, kind, bp, schedSelIdx(sps));
        }
    }
}

// Whether the SPS gives another HRD than the one in force (another slot, or
// the same slot sent again with other values).
bool otherHrd(const HevcHrdModel *model, const HevcSpsHrd *sps) {
    if (sps != model->sps || sps->vui_num_units_in_tick != model->numUnitsInTick ||
        sps->vui_time_scale != model->timeScale) {
        return true;
    }
    for (int kind = 0; kind < 2; ++kind) {
        const Schedule schedule = scheduleOf(sps, kind);
        const HevcHrdChannel &channel = model->channel[kind];
        if (schedule.active != channel.active || schedule.cbr != channel.cbr ||
            schedule.lowDelay != channel.lowDelay || schedule.bitRate != channel.bitRate ||
            schedule.cpbSize != channel.cpbSize) {
            return true;
        }
    }
    return false;
}

void hrdFinding(HevcDiagnostics *diagnostics, const char *element, double value, double limit,
                const char *rule) {
    ZQPS_finding(diagnostics,
                 ZQPS_reasonRangeRule(ZQPS_FINDING_HRD, ZQPS_element(element),
                                      static_cast<int64_t>(std::ceil(value)), 0,
                                      static_cast<int64_t>(std::floor(limit)), rule, "C.4"));
}

// More bits than CpbSize, beyond what one 90 kHz tick brings in.
bool aboveCpbSize(const HevcHrdChannel *channel, double bits) {
    return bits > channel->cpbSize + channel->bitRate * kTick90k;
}

int32_t overflow(HevcHrdChannel *channel, int kind, double bits, HevcDiagnostics *diagnostics) {
    if (channel->overflowReported != 0) {
        return 0;
    }
    channel->overflowReported = 1;
    hrdFinding(diagnostics, "CPB fullness", bits, channel->cpbSize, kOverflowRule[kind]);
    return 1;
}

// One access unit through one HRD, its nominal removal time known.
int32_t runChannel(HevcHrdChannel *channel, int kind, uint32_t n, uint64_t bits, bool first,
                   bool bufferingPeriod, double removal, HevcDiagnostics *diagnostics) {
    int32_t findings = 0;
    // Initial arrival (C.2.2, C.3.2): back to back under CBR; under VBR no
    // earlier than the initial delay (with its offset, inside a buffering
    // period) ahead of the removal.
    double initialArrival = 0.0;
    if (!first) {
        initialArrival = channel->lastFinalArrival;
        if (channel->cbr == 0) {
            const double earliest =
                removal - (bufferingPeriod ? channel->initDelay
                                           : channel->initDelay + channel->initDelayOffset);
            initialArrival = earliest > initialArrival ? earliest : initialArrival;
        }
    }
    const double finalArrival = initialArrival + static_cast<double>(bits) / channel->bitRate;
    channel->lastFinalArrival = finalArrival;
    if (channel->lowDelay == 0 && finalArrival > removal + kTick90k &&
        channel->underflowReported == 0) {
        channel->underflowReported = 1;
        hrdFinding(diagnostics, "AuFinalArrivalTime", finalArrival * 90000.0, removal * 90000.0,
                   kUnderflowRule[kind]);
        ++findings;
    }
    // The access units still in the CPB whose removal falls before or
    // during this one's arrival: their fullness is known now.
    const uint64_t ahead = channel->bitsSoFar;
    while (channel->firstInCpb < n) {
        HevcHrdCurvePoint *point = &channel->curve[channel->firstInCpb % ZQPS_HRD_CURVE_SIZE];
        if (point->removal > finalArrival) {
            break;
        }
        double arrived = static_cast<double>(ahead);
        if (point->removal > initialArrival) {
            arrived += (point->removal - initialArrival) * channel->bitRate;
        }
        const double before = arrived - static_cast<double>(point->bitsAhead);
        point->bitsBefore = before;
        point->bitsAfter = before - static_cast<double>(point->bits);
        point->resolved = 1;
        if (aboveCpbSize(channel, before)) {
            findings += overflow(channel, kind, before, diagnostics);
        }
        ++channel->firstInCpb;
    }
    channel->bitsSoFar = ahead + bits;
    // Its last bit in: the CPB's fullness peaks here or just before a removal.
    uint64_t removedAhead = ahead;
    if (channel->firstInCpb < n) {
        removedAhead = channel->curve[channel->firstInCpb % ZQPS_HRD_CURVE_SIZE].bitsAhead;
    }
    const double full = static_cast<double>(channel->bitsSoFar - removedAhead);
    if (aboveCpbSize(channel, full)) {
        findings += overflow(channel, kind, full, diagnostics);
    }
    if (n - channel->firstInCpb >= ZQPS_HRD_CURVE_SIZE) {
        ++channel->firstInCpb; // falls out of the curve: taken as removed
    }
    HevcHrdCurvePoint *point = &channel->curve[n % ZQPS_HRD_CURVE_SIZE];
    point->au = n;
    point->bits = bits;
    point->bitsAhead = ahead;
    point->initialArrival = initialArrival;
    point->finalArrival = finalArrival;
    // A late access unit leaves the CPB once it is in whole (C.3.3, and
    // what the model takes after an underflow).
    point->removal = removal > finalArrival ? removal : finalArrival;
    point->bitsBefore = 0;
    point->bitsAfter = 0;
    point->resolved = 0;
    return findings;
}

} // namespace

int32_t ZQPS_hrdAccessUnit(HevcHrdModel *model, const HevcHrdAccessUnit &au,
                           HevcDiagnostics *diagnostics) {
    const HevcBufferingPeriod *bp = au.bufferingPeriod != nullptr && au.bufferingPeriod->valid != 0
                                        ? au.bufferingPeriod
                                        : nullptr;
    // A buffering period of a concatenation, or of another HRD, starts the
    // model again: what the CPB held before is forgotten, which can only
    // hide a breach, never make one up.
    // An IRAP access unit whose SPS has no HRD to model (or without a
    // buffering period to start one) ends the model.
    if (bp != nullptr && au.irap != 0 && canModel(au.sps) &&
        (model->started == 0 || bp->concatenation_flag != 0 || otherHrd(model, au.sps))) {
        start(model, au.sps, bp);
    } else if (au.irap != 0 && model->started != 0 && (bp == nullptr || !canModel(au.sps))) {
        model->started = 0;
    }
    if (model->started == 0) {
        return 0;
    }
    const HevcSpsHrd *sps = model->sps;
    const bool first = model->auCount == 0;
    // AuCpbRemovalDelayVal in clock ticks since the buffering period's first
    // access unit. The field counts modulo 2^au_cpb_removal_delay_length, and
    // the values grow through a buffering period: one no larger than the
    // last has wrapped. Without picture timing, the access unit is taken to
    // come one picture after the last: one clock tick, or the elemental
    // duration of a fixed picture rate.
    uint64_t delayVal = 0;
    const HevcPicTiming *pt = au.picTiming;
    if (pt != nullptr && pt->valid != 0 && pt->cpbDpbDelays != 0) {
        delayVal = uint64_t{pt->au_cpb_removal_delay_minus1} + 1u;
        const uint64_t period = uint64_t{1} << sps->au_cpb_removal_delay_length;
        if (delayVal <= model->prevDelayVal) {
            delayVal += ((model->prevDelayVal - delayVal) / period + 1u) * period;
        }
    } else {
        const HevcSubLayerHrd &layer = sps->highest;
        delayVal = model->prevDelayVal + (layer.fixed_pic_rate_within_cvs_flag != 0
                                              ? uint64_t{layer.elemental_duration_in_tc_minus1} + 1u
                                              : 1u);
    }
    const double clockTick =
        static_cast<double>(model->numUnitsInTick) / static_cast<double>(model->timeScale);
    const bool newPeriod = bp != nullptr && !first;
    model->prevDelayVal = first || newPeriod ? 0u : delayVal;
    const uint32_t sched = schedSelIdx(sps);
    const uint64_t bits[2] = {au.nalBits, au.vclBits};
    int32_t findings = 0;
    for (int kind = 0; kind < 2; ++kind) {
        HevcHrdChannel *channel = &model->channel[kind];
        if (channel->active == 0) {
            continue;
        }
        // Nominal removal time (C.3.3): the initial delay for the access
        // unit that initialises the HRD, else clock ticks from n_b.
        double removal = channel->initDelay;
        if (!first) {
            removal = channel->bpRemoval + clockTick * static_cast<double>(delayVal);
        }
        if (first || newPeriod) {
            channel->bpRemoval = removal;
            if (newPeriod) {
                takeInitialDelays(channel, kind, bp, sched);
                channel->underflowReported = 0;
                channel->overflowReported = 0;
            }
        }
        findings += runChannel(channel, kind, model->auCount, bits[kind], first, bp != nullptr,
                               removal, diagnostics);
    }
    ++model->auCount;
    return findings;
}

const HevcHrdCurvePoint *ZQPS_hrdCurvePoint(const HevcHrdModel *model, int kind, uint32_t index) {
    if (kind < 0 || kind > 1 || model->started == 0 || index >= model->auCount) {
        return nullptr;
    }
    const HevcHrdCurvePoint *point = &model->channel[kind].curve[index % ZQPS_HRD_CURVE_SIZE];
    return point->au == index && model->channel[kind].active != 0 ? point : nullptr;
}
