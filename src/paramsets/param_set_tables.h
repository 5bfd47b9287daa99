// The parameter set tables as the parsers see them: the slots of every VPS,
// SPS and PPS received, indexed by the sets' own identifiers. The context
// owns the tables; the parsers of the layers above read them through this
// record, and only the store functions here write them.
#ifndef ZQPS_PARAM_SET_TABLES_H
#define ZQPS_PARAM_SET_TABLES_H

#include "common/hevc_limits.h"

struct HevcVps;
struct HevcSps;
struct HevcPps;

struct HevcParamSetTables {
    HevcVps *vpsTable; // ZQPS_VPS_COUNT slots
    HevcSps *spsTable; // ZQPS_SPS_COUNT slots
    HevcPps *ppsTable; // ZQPS_PPS_COUNT slots
};

#endif
