#include "paramsets/param_set_tables.h"

#include <cstdio>

#include "common/result.h"

int32_t ZQPS_setMissing(const char *kind, int32_t id) {
    std::printf("[HevcParser]\xA3\xBA"
                "valid of %s error, the %s id is: %d\n",
                kind, kind, id);
    return ZQPS_ERR_SET_MISSING;
}
