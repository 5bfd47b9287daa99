// SPDX-License-Identifier: MIT
// The library call: one parser context per stream, each access unit handed
// to it as one packet, and the record of what the call did (UnitReport).
#ifndef HEVCPARSE_CHECK_CALL_H
#define HEVCPARSE_CHECK_CALL_H

#include <cstdint>
#include <string>
#include <vector>

#include "ZqHevcParser.h"
#include "check/cpb_curve.h"
#include "check/lib_messages.h"
#include "check/unit_report.h"
#include "check/verdict.h"
#include "console/output.h"
#include "input/au_splitter.h"
#include "input/nal_units.h"

namespace hevcparse {

// One stream's parser context and what its check carries from access unit
// to access unit. The record of a unit points into it until the next call.
struct StreamCheck {
    HevcParserContext *parser = nullptr;
    CallReasons call;
    Judge judge;
    bool listNals = false; // the NAL units of every unit are listed, not only of a failing one
    bool attach = false;   // the library's messages go into the report
    std::vector<std::string> messages;
    std::vector<Finding> findings;
    CpbTracker cpb;
    // The SPS whose picture rate was last checked against the container's.
    const void *rateCheckedSps = nullptr;
    uint32_t rateCheckedChange = 0;
    std::vector<NalUnit> nals;
    HevcParserReason failure{};
};

// Opens the context with the tool's message sink; false when it cannot be
// created (out of memory).
bool openStreamCheck(StreamCheck &c, bool strict, bool listNals, bool attachMessages);
void closeStreamCheck(StreamCheck &c);

// Hands the access unit to the library and fills r from what the call did:
// result, fields written, verdict, reason, NAL units and messages (those
// kept out of the report go where out says, tagged with label and the unit).
void checkUnit(StreamCheck &c, Output &out, const std::string &label, uint64_t index,
               const AccessUnit &unit, UnitReport &r);

// The luma sample rate at the container's frame rate against MaxLumaSr of
// the picture's level (A.4.2), where neither the VUI nor the VPS gives a
// picture rate (the library checks those): a finding of the unit, once per
// SPS stored.
void checkContainerRate(StreamCheck &c, const ContainerInfo *container, UnitReport &r);

// Counts the access unit into the totals; true when it failed.
bool countUnit(Totals &t, const UnitReport &r);

} // namespace hevcparse

#endif
