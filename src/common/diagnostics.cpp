// SPDX-License-Identifier: MIT
// Keeping the messages of a call. Only messages come here, out of line and
// off the path of a sound packet.
#include "common/diagnostics.h"

#include <cstdarg>
#include <cstdio>

void ZQPS_stampUnit(const HevcDiagnostics *diagnostics, HevcReasonRecord *reason) {
    reason->unitIndex = diagnostics->unitIndex;
    reason->unitType = diagnostics->unitType;
    reason->unitOffset =
        diagnostics->unitBegin != nullptr
            ? static_cast<int32_t>(diagnostics->unitBegin - diagnostics->packetStart)
            : -1;
    reason->parameterSetId = diagnostics->parameterSetId;
}

void ZQPS_appendReason(HevcDiagnostics *diagnostics, const HevcReasonRecord &reason,
                       const char *message) {
    uint32_t slot = diagnostics->count;
    if (slot >= static_cast<uint32_t>(ZQPS_MAX_REASONS)) {
        slot = ZQPS_MAX_REASONS - 1; // the last entry is written over
        if (diagnostics->delivered > slot) {
            diagnostics->delivered = slot;
        }
    } else {
        diagnostics->count = slot + 1u;
    }
    HevcKeptReason *kept = &diagnostics->reasons[slot];
    kept->reason = reason;
    ZQPS_stampUnit(diagnostics, &kept->reason);
    std::snprintf(kept->message, sizeof kept->message, "%s", message != nullptr ? message : "");
}

void ZQPS_finding(HevcDiagnostics *diagnostics, HevcReasonRecord reason) {
    if (diagnostics != nullptr) {
        reason.finding = 1;
        ZQPS_appendReason(diagnostics, reason, nullptr);
    }
}

void ZQPS_warning(HevcDiagnostics *diagnostics, HevcReasonRecord reason) {
    if (diagnostics != nullptr) {
        reason.finding = 2;
        ZQPS_appendReason(diagnostics, reason, nullptr);
    }
}

int32_t ZQPS_message(HevcDiagnostics *diagnostics, const HevcReasonRecord &reason,
                     const char *format, ...) {
    va_list args;
    va_start(args, format);
    if (diagnostics == nullptr) {
        // A parser called on its own, outside a context: the message goes
        // straight to standard output.
        std::vprintf(format, args);
        va_end(args);
        return reason.code;
    }
    if (reason.code < 0) {
        ZQPS_fail(diagnostics, reason);
    }
    char message[ZQPS_MESSAGE_SIZE];
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    ZQPS_appendReason(diagnostics, reason, message);
    return reason.code;
}
