// SPDX-License-Identifier: MIT
// The reasons of a call as the host sees them (HevcParserGetReason), their
// delivery to standard output or the host's message sink, and the message
// sink itself.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "api/parser_context.h"
#include "bitstream/nal_unit_types.h"

// Turns the reasons kept in a context's diagnostics into the host's fixed-size HevcParserReason
// and hands them out. toHostReason does the conversion, with formatText and the append helpers
// building the readable line. ZQPS_failCall adds the reason of a failed call and then runs
// ZQPS_deliverReasons, which passes on what has not been delivered yet. HevcParserGetReason
// converts the same kept records on demand, so it reports the results that delivery wrote into
// them.
static_assert(ZQPS_MAX_REASONS == HEVCPARSER_MAX_REASONS, "one count of reasons");
// toHostReason bounds its copy by the internal limit while it fills the host's arrays, so the two
// limits must agree.
static_assert(ZQPS_MAX_MISSING_LISTED == HEVCPARSER_MAX_MISSING, "one count of missing pictures");
static_assert(ZQPS_MESSAGE_SIZE <= HEVCPARSER_REASON_TEXT, "a kept message fits the host's buffer");
// toHostReason copies the internal code into check without translating it, so the numbers
// themselves must be equal. A new internal check that hosts can see needs its pair here.
static_assert(ZQPS_ERR_ST_RPS_IDX == HEVCPARSER_CHECK_ST_RPS_IDX &&
                  ZQPS_ERR_SET_MISSING == HEVCPARSER_CHECK_SET_MISSING &&
                  ZQPS_ERR_NAL_HEADER == HEVCPARSER_CHECK_NAL_HEADER &&
                  ZQPS_ERR_NOT_FIRST_SLICE == HEVCPARSER_CHECK_NOT_FIRST_SLICE &&
                  ZQPS_ERR_SLICE_MISMATCH == HEVCPARSER_CHECK_SLICE_MISMATCH &&
                  ZQPS_ERR_DUPLICATE_POC == HEVCPARSER_CHECK_DUPLICATE_POC &&
                  ZQPS_ERR_NOT_IRAP == HEVCPARSER_CHECK_NOT_IRAP &&
                  ZQPS_ERR_SET_CHANGED == HEVCPARSER_CHECK_SET_CHANGED &&
                  ZQPS_ERR_HRD_VALUE == HEVCPARSER_CHECK_HRD_VALUE &&
                  ZQPS_ERR_PICTURE_ORDER == HEVCPARSER_CHECK_PICTURE_ORDER &&
                  ZQPS_FINDING_LEVEL_LIMIT == HEVCPARSER_CHECK_LEVEL_LIMIT &&
                  ZQPS_FINDING_PROFILE == HEVCPARSER_CHECK_PROFILE &&
                  ZQPS_FINDING_UNIT_ORDER == HEVCPARSER_CHECK_UNIT_ORDER &&
                  ZQPS_FINDING_SEI == HEVCPARSER_CHECK_SEI &&
                  ZQPS_FINDING_HRD == HEVCPARSER_CHECK_HRD &&
                  ZQPS_FINDING_TOLERATED == HEVCPARSER_CHECK_TOLERATED,
              "the public names of the internal checks");

namespace {

// What parameterSetId names for a unit of this type.
const char *setKind(int32_t type) {
    switch (type) {
    case ZQPS_NAL_VPS:
        return "VPS";
    case ZQPS_NAL_SPS:
        return "SPS";
    // Every other type lands here, so the id carried by a slice segment is labelled as a PPS id.
    default:
        return "PPS";
    }
}

// Appends to a text buffer, cutting at its end.
struct TextBuffer {
    char *data;
    // The whole buffer, with the place of the terminating null.
    size_t size;
    // Characters written so far, without the terminator; append keeps this at size - 1 or below.
    size_t used;
};

// 2 and 3 are the positions of the format and of its first variable argument.
void append(TextBuffer *text, const char *format, ...) ZQPS_PRINTF_LIKE(2, 3);

void append(TextBuffer *text, const char *format, ...) {
    // Only the terminator's place is left, or the buffer has no size at all. Once a text is cut,
    // later calls end here and change nothing.
    if (text->used + 1 >= text->size) {
        return;
    }
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text->data + text->used, text->size - text->used, format, args);
    va_end(args);
    if (n > 0) {
        // vsnprintf returns the length the full text needs, not what it wrote, so used moves on by
        // the room at most. With size 10, used 6 and a piece of 8 characters, room is 3 and used
        // becomes 9.
        const size_t room = text->size - text->used - 1;
        text->used += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
    }
}

void formatElement(TextBuffer *text, const HevcElementName &element) {
    append(text, "%s", element.name);
    // A negative index stands for no subscript: index0 = 2 with index1 = -1 gives "name[2]".
    if (element.index0 >= 0) {
        append(text, "[%d]", element.index0);
    }
    if (element.index1 >= 0) {
        append(text, "[%d]", element.index1);
    }
}

void formatMissing(TextBuffer *text, const HevcMissingPictures &missing) {
    // count may be larger than the number of entries the arrays hold, so the loop stops at the
    // limit and the rest is only counted.
    const int32_t listed =
        missing.count < ZQPS_MAX_MISSING_LISTED ? missing.count : ZQPS_MAX_MISSING_LISTED;
    append(text, ": PicOrderCntVal");
    for (int32_t i = 0; i < listed; ++i) {
        append(text, "%s %d (%s)", i == 0 ? "" : ",", missing.PicOrderCntVal[i],
               missing.longTerm[i] != 0 ? "long-term" : "short-term");
    }
    if (missing.count > listed) {
        append(text, " and %d more", missing.count - listed);
    }
}

// "init_qp_minus26 = 40, allowed -26..25 (7.4.3.3.1); PPS 0, NAL unit 2
// (PPS_NUT, 34) at offset 74"
void formatText(const HevcReasonRecord &record, const HevcMissingPictures *missing, char *out,
                size_t size) {
    TextBuffer text{out, size, 0};
    // Needs a size of at least 1.
    out[0] = '\0';
    const bool named = record.element.name != nullptr;
    if (named) {
        formatElement(&text, record.element);
        // The field bits, not the numbers, tell whether a value or range was given, since 0 is a
        // valid value.
        if ((record.fields & ZQPS_REASON_HAS_VALUE) != 0) {
            append(&text, " = %lld", static_cast<long long>(record.value));
        }
        if ((record.fields & ZQPS_REASON_HAS_RANGE) != 0) {
            append(&text, ", allowed %lld..%lld", static_cast<long long>(record.minimum),
                   static_cast<long long>(record.maximum));
        }
    }
    if (record.rule != nullptr) {
        append(&text, "%s%s", named ? ": " : "", record.rule);
        // A named element already has its value behind " = ". Without a name the value follows the
        // rule in brackets, as in "some rule (7)".
        if (!named && (record.fields & ZQPS_REASON_HAS_VALUE) != 0) {
            append(&text, " (%lld)", static_cast<long long>(record.value));
        }
    }
    if (missing != nullptr) {
        formatMissing(&text, *missing);
    }
    if (record.clause != nullptr) {
        append(&text, " (%s)", record.clause);
    }
    // Nothing to separate when the record has no element, rule, missing pictures or clause; the
    // text then begins with the place.
    if (text.used != 0) {
        append(&text, "; ");
    }
    if (record.parameterSetId >= 0) {
        append(&text, "%s %d, ", setKind(record.unitType), record.parameterSetId);
    }
    if (record.unitIndex < 0) {
        append(&text, "before the first NAL unit");
    } else if (record.unitType < 0) {
        // The type is unknown here, so only index and offset are told.
        append(&text, "NAL unit %d at offset %d", record.unitIndex, record.unitOffset);
    } else {
        append(&text, "NAL unit %d (%s, %d) at offset %d", record.unitIndex,
               ZQPS_nalUnitTypeName(record.unitType), record.unitType, record.unitOffset);
    }
}

void copyString(char *out, size_t size, const char *in) {
    if (in == nullptr) {
        out[0] = '\0';
        return;
    }
    // Cuts at size - 1 and always terminates. The "%s" keeps a percent sign in the text from being
    // read as a format.
    std::snprintf(out, size, "%s", in);
}

void toHostReason(const HevcDiagnostics &diagnostics, const HevcKeptReason &kept,
                  HevcParserReason *reason) {
    const HevcReasonRecord &record = kept.reason;
    // Leaves the element name and the unused missing entries empty when nothing below fills them.
    std::memset(reason, 0, sizeof *reason);
    // Relies on the result that ZQPS_deliverReasons stored; a finding is not a failure, whatever
    // its code.
    const bool failure = record.result < 0 && record.finding == 0;
    // Tested in this order: failure, then finding 2 as a warning, any other nonzero finding, and a
    // note for the rest.
    reason->kind = failure               ? HEVCPARSER_REASON_FAILURE
                   : record.finding == 2 ? HEVCPARSER_REASON_WARNING
                   : record.finding != 0 ? HEVCPARSER_REASON_FINDING
                                         : HEVCPARSER_REASON_NOTE;
    reason->result = failure ? record.result : 0;
    // A note reports no check even if its record has a code.
    reason->check = failure || record.finding != 0 ? record.code : 0;
    reason->nalIndex = record.unitIndex;
    reason->nalType = record.unitType;
    reason->nalOffset = record.unitOffset;
    reason->parameterSetId = record.parameterSetId;
    reason->fields = record.fields;
    reason->value = record.value;
    reason->minimum = record.minimum;
    reason->maximum = record.maximum;
    // The missing pictures are kept once per diagnostics, not per record, so they are attached
    // only to a failure with this code.
    const bool listsMissing = failure && record.code == ZQPS_ERR_REF_MISSING;
    if (listsMissing) {
        const HevcMissingPictures &missing = diagnostics.missing;
        // The full count, which may exceed the entries filled in; a host must bound its own loop
        // by the array length.
        reason->missingCount = missing.count;
        for (int i = 0; i < ZQPS_MAX_MISSING_LISTED && i < missing.count; ++i) {
            reason->missingPoc[i] = missing.PicOrderCntVal[i];
            reason->missingLongTerm[i] = missing.longTerm[i];
        }
    }
    if (record.element.name != nullptr) {
        TextBuffer element{reason->element, sizeof reason->element, 0};
        formatElement(&element, record.element);
    }
    copyString(reason->rule, sizeof reason->rule, record.rule);
    copyString(reason->clause, sizeof reason->clause, record.clause);
    formatText(record, listsMissing ? &diagnostics.missing : nullptr, reason->text,
               sizeof reason->text);
    copyString(reason->message, sizeof reason->message, kept.message);
}

} // namespace

void ZQPS_deliverReasons(HevcParserContext *context, int32_t unitResult) {
    HevcDiagnostics *diagnostics = &context->diagnostics;
    // Starts behind the last delivered reason, so repeated calls during one parse hand out each
    // reason once.
    for (uint32_t i = diagnostics->delivered; i < diagnostics->count; ++i) {
        HevcKeptReason *kept = &diagnostics->reasons[i];
        // Must come before toHostReason, which tells failures by this field. With unitResult -5, a
        // record of code -3 and finding 0 gets -5, while a finding or a code of 0 gets 0.
        kept->reason.result = kept->reason.code < 0 && kept->reason.finding == 0 ? unitResult : 0;
        if (context->messageSink != nullptr) {
            // Lives only for this call; a sink that wants to keep the reason has to copy it.
            HevcParserReason reason;
            toHostReason(*diagnostics, *kept, &reason);
            context->messageSink(context->messageSinkUser, &reason);
        } else if (kept->message[0] != '\0') {
            // Without a sink, reasons that have no message print nothing but can still be fetched
            // through HevcParserGetReason.
            std::fputs(kept->message, stdout);
        }
    }
    diagnostics->delivered = diagnostics->count;
}

int32_t ZQPS_failCall(HevcParserContext *context, int32_t result) {
    HevcDiagnostics *diagnostics = &context->diagnostics;
    HevcReasonRecord reason = diagnostics->failure;
    // The index comparison keeps a description recorded for another unit from being reported for
    // this one.
    if (reason.code == 0 || reason.unitIndex != diagnostics->unitIndex) {
        // A failure that no check described (none should be left): the code
        // alone.
        reason = ZQPS_reason(result, ZQPS_element(nullptr), "failed", nullptr);
    }
    char message[ZQPS_MESSAGE_SIZE];
    // Prints the call's result, which may differ from the code of the check in the reason.
    std::snprintf(message, sizeof message, "[HevcParse]: Parse error! the error type is %d \n",
                  result);
    // Appended before delivery so that it goes out in the same pass, behind the reasons still
    // waiting.
    ZQPS_appendReason(diagnostics, reason, message);
    ZQPS_deliverReasons(context, result);
    return result;
}

extern "C" int32_t HevcParserGetReason(const HevcParserContext *context, uint32_t index,
                                       HevcParserReason *reason) {
    if (context == nullptr) {
        return HEVCPARSER_ERR_SPS_NAL;
    }
    const HevcDiagnostics &diagnostics = context->diagnostics;
    // An index out of range leaves the host's struct untouched.
    if (reason != nullptr && index < diagnostics.count) {
        toHostReason(diagnostics, diagnostics.reasons[index], reason);
    }
    // The count comes back whatever the index, so a host can pass a null reason first and then
    // loop from 0.
    return static_cast<int32_t>(diagnostics.count);
}

extern "C" int32_t HevcParserSetMessageSink(HevcParserContext *context, HevcParserMessageSink sink,
                                            void *user) {
    if (context == nullptr) {
        return HEVCPARSER_ERR_SPS_NAL;
    }
    // A null sink brings back printing to standard output. Reasons already delivered are not sent
    // again.
    context->messageSink = sink;
    context->messageSinkUser = user;
    return HEVCPARSER_OK;
}
