// SPDX-License-Identifier: MIT
#include "check/verdict.h"

namespace hevcparse {

namespace {

bool isParameterSetType(int type) {
    return type == ZQPS_NAL_VPS || type == ZQPS_NAL_SPS || type == ZQPS_NAL_PPS;
}

// Follows the pictures in decoding order, before the verdict of each;
// returns the nal_unit_type of the unit's first base-layer slice segment, -1
// when it has none.
int seePicture(Judge &j, const AccessUnit &u, uint64_t index) {
    int pictureType = -1;
    bool endOfSequence = false;
    for (size_t i = 0; i < u.nalTypes.size(); ++i) {
        if (pictureType < 0 && isParameterSetType(u.nalTypes[i])) {
            j.setsSeen = true;
        }
        if (u.nalLayers[i] != 0) {
            continue;
        }
        if (pictureType < 0 && isSliceSegmentType(u.nalTypes[i])) {
            pictureType = u.nalTypes[i];
        }
        endOfSequence = endOfSequence || u.nalTypes[i] == kNalEndOfSequence;
    }
    if (j.firstPicture && pictureType >= 0) {
        j.waiting = !isIrapType(pictureType) || !j.setsSeen;
    }
    if (isIrapType(pictureType)) {
        j.inStartingCra =
            pictureType == ZQPS_NAL_CRA_NUT && (j.firstPicture || j.afterEndOfSequence);
        j.craAu = index;
    }
    if (pictureType >= 0) {
        j.firstPicture = false;
        j.afterEndOfSequence = false;
    }
    if (endOfSequence) {
        j.afterEndOfSequence = true;
    }
    return pictureType;
}

// Whether the failure of a unit before the first IRAP picture of a joined
// stream is one that the missing start explains: a slice segment naming a
// parameter set never received, a reference picture missing, or a picture
// after an end of sequence that is no IRAP picture (the stream may have
// been joined just before one).
bool explainedByJoin(const UnitReport &r, const NalUnit *n) {
    if (r.result == HEVCPARSER_ERR_REF_MISSING) {
        return true;
    }
    if (r.result != HEVCPARSER_ERR_SLICE_NAL || r.failure == nullptr || n == nullptr ||
        !isSliceSegmentType(n->type)) {
        return false;
    }
    return r.failure->check == HEVCPARSER_CHECK_SET_MISSING ||
           r.failure->check == HEVCPARSER_CHECK_NOT_IRAP;
}

} // namespace

void presetFrameInfo(HevcParserFrameInfo &info) {
    info = HevcParserFrameInfo{};
    info.width = kUnsetSize;
    info.height = kUnsetSize;
    info.slice_type = kUnsetSliceType;
    info.PicOrderCntVal = kUnsetPoc;
}

void judgeCall(Judge &judge, const HevcParserPacket &packetAfter, const HevcParserFrameInfo &info,
               bool listNals, std::vector<NalUnit> &nals, UnitReport &r) {
    const AccessUnit &unit = *r.unit;
    r.info = info;
    r.sizeWritten = info.width != kUnsetSize || info.height != kUnsetSize;
    r.sliceTypeWritten = info.slice_type != kUnsetSliceType;
    r.pocWritten = info.PicOrderCntVal != kUnsetPoc;
    // The cursor stands behind the failing unit (a documented contract of
    // the library's header).
    const uint8_t *cursor = packetAfter.data;
    r.cursor = cursor >= unit.data && cursor <= unit.data + unit.size
                   ? static_cast<size_t>(cursor - unit.data)
                   : unit.size;
    const int pictureType = seePicture(judge, unit, r.index);
    const bool waiting = judge.waiting;
    if (judge.waiting && isIrapType(pictureType) &&
        (r.result == 0 || r.result == HEVCPARSER_ERR_REF_MISSING)) {
        // The first IRAP picture since the join: its RASL pictures refer to
        // pictures before the join.
        judge.waiting = false;
        judge.inStartingCra = pictureType == ZQPS_NAL_CRA_NUT;
    }
    r.beforeIrap = judge.waiting;
    r.skip = SkipKind::Leading;

    r.nals = nullptr;
    if (r.result < 0 || listNals) {
        listNalUnits(unit.data, unit.size, nals);
        r.nals = &nals;
    }
    if (r.result < 0) {
        r.failingNal = failingNalUnit(nals, r.cursor);
        r.verdict = Verdict::Failed;
        const NalUnit *n = r.failingNal >= 0 ? &nals[static_cast<size_t>(r.failingNal)] : nullptr;
        // The library writes slice_type and POC after every slice segment,
        // from its header record, also when it stopped reading the header
        // before them; only -5 and -6 come after a header read to its end. A
        // value equal to the one held before the call may be left over from
        // the slice segment before: it is not shown.
        const bool headerRead =
            r.result == HEVCPARSER_ERR_REF_MISSING || r.result == HEVCPARSER_ERR_MULTI_FRAME;
        if (!headerRead && n != nullptr && n->layer == 0 && isSliceSegmentType(n->type)) {
            r.sliceTypeWritten = r.sliceTypeWritten && info.slice_type != judge.heldSliceType;
            r.pocWritten = r.pocWritten && info.PicOrderCntVal != judge.heldPoc;
        }
        if (!judge.strict && waiting && explainedByJoin(r, n)) {
            r.verdict = Verdict::Skipped;
            r.skip = SkipKind::Waiting;
        } else if (!judge.strict && r.result == HEVCPARSER_ERR_REF_MISSING && judge.inStartingCra &&
                   n != nullptr && n->layer == 0 &&
                   (n->type == ZQPS_NAL_RASL_N || n->type == ZQPS_NAL_RASL_R)) {
            r.verdict = Verdict::Skipped;
            r.leadingCra = judge.craAu;
        }
    }

    if (info.slice_type != kUnsetSliceType) {
        judge.heldSliceType = info.slice_type;
    }
    if (info.PicOrderCntVal != kUnsetPoc) {
        judge.heldPoc = info.PicOrderCntVal;
    }
}

} // namespace hevcparse
