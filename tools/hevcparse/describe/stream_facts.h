// SPDX-License-Identifier: MIT
// What the check of each access unit adds to the stream description, and
// the description's figures that take the container into account.
#ifndef HEVCPARSE_DESCRIBE_STREAM_FACTS_H
#define HEVCPARSE_DESCRIBE_STREAM_FACTS_H

#include <string>

#include "ZqHevcParser.h"
#include "check/unit_report.h"
#include "describe/stream_description.h"
#include "input/container_input.h"

namespace hevcparse {

// What one access unit adds to the stream description: its parameter sets
// (those of the first picture that parsed), its place in the GOP structure,
// its SEI messages.
void describeUnit(StreamTracker &tracker, const HevcParserContext *parser, const UnitReport &r);

// Duration and bitrate from the container's timestamps when it has some;
// nothing for an Annex-B input (null).
TimingFacts containerTiming(const ContainerInfo *container);

// Pictures per second: the VUI/VPS timing, else the container's average
// frame rate; 0 unknown.
double pictureRate(const ParamSetDescription &p, const ContainerInfo *container);

// "Main 10, 1920x1080, 25 pictures/s": the stream in a few words; empty
// without parameter sets.
std::string briefDescription(const ParamSetDescription &p, double rate);
// The same of the first sequence, then each change of a later one ("Main,
// 1280x720, 25 pictures/s -> 1920x1080 at AU 90", the arrow U+2192 in UTF-8).
std::string briefDescription(const StreamTracker &tracker, double rate);

} // namespace hevcparse

#endif
