// SPDX-License-Identifier: MIT
// What the tool makes of one call of HevcParserOneFrame: which fields the
// call wrote, the NAL unit it stopped at, and the verdict (ok, failed,
// skipped leading picture, skipped while waiting for a random access point).
#ifndef HEVCPARSE_CHECK_VERDICT_H
#define HEVCPARSE_CHECK_VERDICT_H

#include <cstdint>
#include <vector>

#include "ZqHevcParser.h"
#include "check/unit_report.h"
#include "input/au_splitter.h"
#include "input/nal_units.h"

namespace hevcparse {

// Fills the record with the sentinels of check/unit_report.h before a call.
void presetFrameInfo(HevcParserFrameInfo &info);

// What one stream's judging carries from access unit to access unit.
struct Judge {
    bool strict = false; // skipped leading pictures fail

    // The RASL pictures whose references precede the stream: those of a CRA
    // that is the first picture of the stream or the first after an end of
    // sequence NAL unit (NoRaslOutputFlag 1, H.265 clause 8.1.3).
    bool firstPicture = true;
    bool afterEndOfSequence = false;
    bool inStartingCra = false; // the current IRAP picture is such a CRA
    uint64_t craAu = 0;

    // A stream joined mid-way: its first picture is no IRAP picture, or no
    // VPS, SPS or PPS comes before it. Until an IRAP picture parses (result
    // 0, or -5 after its slice headers were read to their end: its
    // parameter sets have all arrived), the failures that the missing start
    // explains are skipped; that IRAP picture then counts as the first of
    // the stream for its RASL pictures. A stream that begins with parameter
    // sets and an IRAP picture never waits.
    bool setsSeen = false; // a parameter set came before the first picture
    bool waiting = false;

    // The slice_type and PicOrderCntVal that the library's slice header
    // held before the call: those it wrote last (a context starts zeroed).
    uint32_t heldSliceType = 0;
    int32_t heldPoc = 0;
};

// Fills r (whose index, unit, result and messages are set) from the frame
// info record and the packet as the call left them. The NAL units of the
// access unit are listed into nals when the call failed or listNals is
// true, and r.nals then points at them.
void judgeCall(Judge &judge, const HevcParserPacket &packetAfter, const HevcParserFrameInfo &info,
               bool listNals, std::vector<NalUnit> &nals, UnitReport &r);

} // namespace hevcparse

#endif
