#include "check/verdict.h"

namespace hevcparse {

namespace {

// Follows the pictures in decoding order, before the verdict of each.
void seePicture(Judge &j, const AccessUnit &u, uint64_t index) {
    int pictureType = -1; // nal_unit_type of the first base-layer slice segment
    bool endOfSequence = false;
    for (size_t i = 0; i < u.nalTypes.size(); ++i) {
        if (u.nalLayers[i] != 0) {
            continue;
        }
        if (pictureType < 0 && isSliceSegmentType(u.nalTypes[i])) {
            pictureType = u.nalTypes[i];
        }
        endOfSequence = endOfSequence || u.nalTypes[i] == kNalEndOfSequence;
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
    seePicture(judge, unit, r.index);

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
        if (!judge.strict && r.result == HEVCPARSER_ERR_REF_MISSING && judge.inStartingCra &&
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
