// SPDX-License-Identifier: MIT
#include "check/cpb_curve.h"

#include "api/context_view.h"

namespace hevcparse {

void trackCpb(CpbTracker &tracker, const HevcParserContext *parser, uint64_t au) {
    tracker.points.clear();
    const HevcHrdModel *model = ZQPS_viewHrdModel(parser);
    if (model == nullptr || model->started == 0 || model->auCount < tracker.auOfModel.size()) {
        // No model, or one started again: its access units count from 0.
        tracker.auOfModel.clear();
        tracker.resolved = 0;
        if (model == nullptr || model->started == 0) {
            return;
        }
    }
    while (tracker.auOfModel.size() < model->auCount) {
        tracker.auOfModel.push_back(au);
    }
    const int kind = model->channel[0].active != 0 ? 0 : 1;
    for (; tracker.resolved < model->auCount; ++tracker.resolved) {
        const HevcHrdCurvePoint *p = ZQPS_hrdCurvePoint(model, kind, tracker.resolved);
        if (p != nullptr && p->resolved == 0) {
            break; // still in the CPB: known after later arrivals
        }
        if (p == nullptr) {
            continue; // no longer kept
        }
        CpbPoint point;
        point.au = tracker.auOfModel[tracker.resolved];
        point.before = p->bitsBefore;
        point.after = p->bitsAfter;
        point.cpbSize = model->channel[kind].cpbSize;
        point.vcl = kind == 1;
        tracker.points.push_back(point);
    }
}

namespace {

// The bits of the access units kept in the model's curve (and of all before
// them) that have arrived by time t: every bit of those whose last bit is in,
// the part of the one arriving.
double arrivedBy(const HevcHrdModel *model, int kind, uint32_t first, double t) {
    const HevcHrdCurvePoint *head = ZQPS_hrdCurvePoint(model, kind, first);
    double bits = head != nullptr ? static_cast<double>(head->bitsAhead) : 0.0;
    for (uint32_t m = first; m < model->auCount; ++m) {
        const HevcHrdCurvePoint *p = ZQPS_hrdCurvePoint(model, kind, m);
        if (p == nullptr || t <= p->initialArrival) {
            continue;
        }
        const double size = static_cast<double>(p->bits);
        const double span = p->finalArrival - p->initialArrival;
        bits += t >= p->finalArrival || span <= 0 ? size : size * (t - p->initialArrival) / span;
    }
    return bits;
}

} // namespace

void finishCpb(CpbTracker &tracker, const HevcParserContext *parser) {
    tracker.points.clear();
    const HevcHrdModel *model = ZQPS_viewHrdModel(parser);
    if (model == nullptr || model->started == 0 || model->auCount == 0) {
        return;
    }
    const int kind = model->channel[0].active != 0 ? 0 : 1;
    // The stream ends: nothing arrives behind its last access unit, so the
    // fullness at each removal still to come follows from the arrivals kept.
    const uint32_t kept =
        model->auCount > ZQPS_HRD_CURVE_SIZE ? ZQPS_HRD_CURVE_SIZE : model->auCount;
    const uint32_t first = model->auCount - kept;
    for (uint32_t i = tracker.resolved > first ? tracker.resolved : first; i < model->auCount;
         ++i) {
        const HevcHrdCurvePoint *p = ZQPS_hrdCurvePoint(model, kind, i);
        if (p == nullptr || i >= tracker.auOfModel.size()) {
            continue;
        }
        CpbPoint point;
        point.au = tracker.auOfModel[i];
        point.before =
            arrivedBy(model, kind, first, p->removal) - static_cast<double>(p->bitsAhead);
        point.after = point.before - static_cast<double>(p->bits);
        point.cpbSize = model->channel[kind].cpbSize;
        point.vcl = kind == 1;
        tracker.points.push_back(point);
    }
    tracker.resolved = model->auCount;
}

} // namespace hevcparse
