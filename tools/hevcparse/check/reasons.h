// SPDX-License-Identifier: MIT
// The reasons of a failing access unit in words: what failed and where.
#ifndef HEVCPARSE_CHECK_REASONS_H
#define HEVCPARSE_CHECK_REASONS_H

#include <string>

#include "ZqHevcParser.h"
#include "check/unit_report.h"
#include "input/nal_units.h"

namespace hevcparse {

// What failed, in words: the reason's text without its place ("init_qp_minus26
// = 40, allowed -26..25 (7.4.3.3.1)"), the missing pictures of a -5 when the
// text does not list them; the check's code when the reason names nothing.
std::string failureWhat(const HevcParserReason &reason);
// The same, for a failure of this kind over several access units: without
// what differs from one to the next (the missing pictures).
std::string failureKindWhat(const HevcParserReason &reason);
// Where it failed: "PPS 0, NAL unit 2 of 5 (PPS_NUT, 34) at offset 74,
// length 8" (stream offset); for a -6 where the next picture began.
std::string failureWhere(const UnitReport &r);
// The why line's text: what and where; without a reason the failing NAL
// unit alone.
std::string whyText(const UnitReport &r);

// The NAL unit that the failed call stopped at; null when the tool listed
// none or the call failed before the first.
const NalUnit *failingUnit(const UnitReport &r);

} // namespace hevcparse

#endif
