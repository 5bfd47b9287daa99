/* SPDX-License-Identifier: MIT */
/*
 * hevccheck: a GStreamer element that checks every H.265 access unit passing
 * through it with ZqHevcParserlib.
 *
 * The element is a pass-through GstBaseTransform for
 * video/x-h265, stream-format=byte-stream, alignment=au: each buffer must be
 * one whole access unit, as h265parse gives them, for it is one packet for
 * HevcParserOneFrame. Buffers without caps (filesrc straight in front) are
 * refused with a negotiation error that names h265parse. One parser context
 * per element instance, opened in start, closed in stop, and closed and
 * opened again at each flush.
 *
 * Messages on the bus, all posted from the streaming thread and never waited
 * on: "hevccheck-failure" for a buffer whose result is not 0 (drop-failing
 * drops it), "hevccheck-skipped" for one whose failure the start of the
 * stream explains (see join_verdict), "hevccheck-finding" for each
 * conformance finding, "hevccheck-description" at the first IRAP picture and
 * at each change of the active SPS, "hevccheck-stats" every stats-interval
 * milliseconds of running time, "hevccheck-summary" at EOS.
 *
 * Each context has the element's message sink: the library hands the
 * element every message with its reason, on the streaming thread, during the
 * call, and writes nothing to standard output. Elements share nothing, so
 * their calls run side by side without a lock; with lib-messages=pass the
 * element writes the messages to standard output itself.
 *
 * The element links the library's core statically (as hevcparse does), for
 * the description reads the parameter sets the context stores
 * (hevccheck_describe.cpp).
 */
#include <stdio.h>
#include <string.h>

#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>

#include "ZqHevcParser.h"
#include "ZqHevcParserNames.h"
#include "hevccheck_describe.h"

#ifndef HEVCCHECK_VERSION
#define HEVCCHECK_VERSION "0"
#endif

GST_DEBUG_CATEGORY_STATIC(hevccheck_debug);
#define GST_CAT_DEFAULT hevccheck_debug

/* Where the library's messages go. */
typedef enum {
    HEVCCHECK_LIB_MESSAGES_CAPTURE, /* into the failure message of the call */
    HEVCCHECK_LIB_MESSAGES_PASS,    /* to standard output, as the library writes them */
    HEVCCHECK_LIB_MESSAGES_NONE     /* dropped */
} HevcCheckLibMessages;

/* The most bytes of library messages kept from one call. */
#define HEVCCHECK_MAX_MESSAGE_BYTES 65536

/* Reasons kept from one call; the library gives at most
 * HEVCPARSER_MAX_REASONS. When more come, the last slot takes each newer one,
 * so that the failure (always the last) is kept. */
#define HEVCCHECK_MAX_REASONS (2 * HEVCPARSER_MAX_REASONS)

/* One slot per result code from 0 down to -(HEVCCHECK_CODE_SLOTS - 1); codes
 * outside count in the last slot. */
#define HEVCCHECK_CODE_SLOTS 32

/* The default of stats-interval, in milliseconds. */
#define HEVCCHECK_DEFAULT_STATS_INTERVAL 1000

/* Counts over a stretch of the stream: since start, or over one interval of
 * the statistics. */
typedef struct {
    guint64 access_units;
    guint64 failing;
    guint64 skipped; /* failures the joining explains (join_verdict) */
    guint64 dropped;
    guint64 findings; /* conformance findings (the access units parse) */
    guint64 warnings; /* warnings: accepted, though H.265 does not allow it */
    guint64 bytes;
    guint64 code_counts[HEVCCHECK_CODE_SLOTS]; /* of the failing units */
    int32_t other_codes[HEVCCHECK_CODE_SLOTS]; /* the codes of the last slot, by first sight */
    guint64 other_counts[HEVCCHECK_CODE_SLOTS];
} HevcCheckCounts;

#define GST_TYPE_HEVC_CHECK (gst_hevc_check_get_type())
G_DECLARE_FINAL_TYPE(GstHevcCheck, gst_hevc_check, GST, HEVC_CHECK, GstBaseTransform)

struct _GstHevcCheck {
    GstBaseTransform parent;

    /* properties, under the object lock */
    gboolean drop_failing;
    HevcCheckLibMessages lib_messages;
    guint stats_interval; /* milliseconds of running time, 0 off */
    /* the totals as the counter properties show them, under the object lock */
    guint64 shown_access_units;
    guint64 shown_failing;
    guint64 shown_skipped;
    guint64 shown_dropped;
    guint64 shown_findings;

    /* streaming state, between start and stop */
    HevcParserContext *parser;
    HevcCheckCounts total;       /* since start (a flush keeps them) */
    HevcCheckCounts interval;    /* since the current interval began */
    GstClockTime interval_start; /* running time; GST_CLOCK_TIME_NONE before a buffer */
    GstClockTime last_end;       /* running time behind the last buffer */
    gboolean have_caps;          /* a CAPS event came: the buffers are access units */
    gboolean caps_refused;       /* the error on refused caps was posted */

    /* joining the stream (join_verdict) */
    gboolean joined;       /* an IRAP picture with its parameter sets came */
    gboolean starting_cra; /* the pictures follow a CRA that joined the stream or
                              followed an end of sequence */
    gboolean after_eos;    /* the last access unit held an end of sequence */
    gboolean described;    /* a description was posted since start or flush */
    HevcCheckDescription description;

    /* what the sink got during the current call (streaming thread only) */
    HevcCheckLibMessages call_mode;
    guint reason_count;
    HevcParserReason reasons[HEVCCHECK_MAX_REASONS];
    GString *call_messages; /* the messages' GBK bytes, in order */
};

G_DEFINE_TYPE(GstHevcCheck, gst_hevc_check, GST_TYPE_BASE_TRANSFORM)

enum {
    PROP_0,
    PROP_DROP_FAILING,
    PROP_LIB_MESSAGES,
    PROP_STATS_INTERVAL,
    PROP_ACCESS_UNITS,
    PROP_FAILING,
    PROP_SKIPPED,
    PROP_DROPPED,
    PROP_FINDINGS
};

#define HEVCCHECK_CAPS "video/x-h265, stream-format=(string)byte-stream, alignment=(string)au"

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(HEVCCHECK_CAPS));
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(HEVCCHECK_CAPS));

static GType hevc_check_lib_messages_get_type(void) {
    static gsize type = 0;
    static const GEnumValue values[] = {
        {HEVCCHECK_LIB_MESSAGES_CAPTURE,
         "Captured: the messages of a call go into its hevccheck-failure message, none to "
         "standard output",
         "capture"},
        {HEVCCHECK_LIB_MESSAGES_PASS,
         "Passed: written to standard output as the library writes them (GBK), messages fields "
         "stay empty",
         "pass"},
        {HEVCCHECK_LIB_MESSAGES_NONE, "Dropped: nothing to standard output, messages fields empty",
         "none"},
        {0, NULL, NULL}};
    if (g_once_init_enter(&type)) {
        g_once_init_leave(&type, g_enum_register_static("GstHevcCheckLibMessages", values));
    }
    return (GType)type;
}

/* ------------------------------------------------------------------------
 * The library's messages and reasons. */

static void on_library_message(void *user, const HevcParserReason *reason) {
    GstHevcCheck *self = (GstHevcCheck *)user;
    if (self->call_mode == HEVCCHECK_LIB_MESSAGES_PASS && reason->message[0] != '\0') {
        fputs(reason->message, stdout);
    }
    if (self->call_mode == HEVCCHECK_LIB_MESSAGES_CAPTURE &&
        self->call_messages->len < HEVCCHECK_MAX_MESSAGE_BYTES) {
        g_string_append_len(self->call_messages, reason->message,
                            (gssize)MIN(strlen(reason->message),
                                        HEVCCHECK_MAX_MESSAGE_BYTES - self->call_messages->len));
    }
    const guint slot = MIN(self->reason_count, HEVCCHECK_MAX_REASONS - 1);
    self->reasons[slot] = *reason;
    self->reason_count = slot + 1;
}

static void begin_call(GstHevcCheck *self, HevcCheckLibMessages mode) {
    self->call_mode = mode;
    self->reason_count = 0;
    g_string_truncate(self->call_messages, 0);
}

/* The failure's reason among those of the call: the last one, or NULL. */
static const HevcParserReason *failure_reason(const GstHevcCheck *self) {
    for (guint i = self->reason_count; i > 0; --i) {
        if (self->reasons[i - 1].kind == HEVCPARSER_REASON_FAILURE) {
            return &self->reasons[i - 1];
        }
    }
    return NULL;
}

/* GBK bytes of the library in UTF-8: lines without trailing blanks and
 * without empty lines at the end, or NULL for none. What is not GBK (a
 * message cut at its buffer's end) is kept as far as it is UTF-8, with U+FFFD
 * for the rest. */
static gchar *messages_to_utf8(const gchar *raw, gsize length) {
    if (length == 0) {
        return NULL;
    }
    gchar *text = g_convert(raw, (gssize)length, "UTF-8", "GBK", NULL, NULL, NULL);
    if (text == NULL) {
        text = g_utf8_make_valid(raw, (gssize)length);
    }
    GString *out = g_string_new(NULL);
    gchar **lines = g_strsplit(text, "\n", -1);
    for (gchar **line = lines; *line != NULL; ++line) {
        g_strchomp(*line); /* trailing blanks and the \r of a \r\n */
        if (out->len > 0) {
            g_string_append_c(out, '\n');
        }
        g_string_append(out, *line);
    }
    g_strfreev(lines);
    g_free(text);
    while (out->len > 0 && out->str[out->len - 1] == '\n') {
        g_string_truncate(out, out->len - 1);
    }
    if (out->len == 0) {
        g_string_free(out, TRUE);
        return NULL;
    }
    return g_string_free(out, FALSE);
}

/* Logs what the library said outside a failure (a call that returned 0, the
 * closing of the context): nobody asked, so only the debug log. */
static void log_messages(GstHevcCheck *self, const char *what) {
    gchar *messages = messages_to_utf8(self->call_messages->str, self->call_messages->len);
    if (messages != NULL) {
        GST_INFO_OBJECT(self, "library messages (%s): %s", what, messages);
        g_free(messages);
    }
}

/* A string of a reason for a GstStructure: ASCII as the library writes it,
 * anything else made valid UTF-8. */
static void set_reason_string(GstStructure *s, const char *field, const char *value) {
    if (g_utf8_validate(value, -1, NULL)) {
        gst_structure_set(s, field, G_TYPE_STRING, value, NULL);
        return;
    }
    gchar *valid = g_utf8_make_valid(value, -1);
    gst_structure_set(s, field, G_TYPE_STRING, valid, NULL);
    g_free(valid);
}

/* The fields of the failure's reason. */
static void set_reason_fields(GstStructure *s, const HevcParserReason *r) {
    gst_structure_set(s, "check", G_TYPE_INT, (gint)r->check, "check_name", G_TYPE_STRING,
                      zqhevc_result_name(r->check), NULL);
    set_reason_string(s, "element", r->element);
    set_reason_string(s, "rule", r->rule);
    if ((r->fields & HEVCPARSER_REASON_HAS_VALUE) != 0) {
        gst_structure_set(s, "value", G_TYPE_INT64, (gint64)r->value, NULL);
    }
    if ((r->fields & HEVCPARSER_REASON_HAS_RANGE) != 0) {
        gst_structure_set(s, "min", G_TYPE_INT64, (gint64)r->minimum, "max", G_TYPE_INT64,
                          (gint64)r->maximum, NULL);
    }
    set_reason_string(s, "clause", r->clause);
    if (r->result == HEVCPARSER_ERR_REF_MISSING || r->check == HEVCPARSER_ERR_REF_MISSING) {
        GValue pocs = G_VALUE_INIT;
        GValue long_term = G_VALUE_INIT;
        g_value_init(&pocs, GST_TYPE_ARRAY);
        g_value_init(&long_term, GST_TYPE_ARRAY);
        const gint listed = CLAMP(r->missingCount, 0, HEVCPARSER_MAX_MISSING);
        for (gint i = 0; i < listed; ++i) {
            GValue v = G_VALUE_INIT;
            g_value_init(&v, G_TYPE_INT);
            g_value_set_int(&v, r->missingPoc[i]);
            gst_value_array_append_and_take_value(&pocs, &v);
            GValue b = G_VALUE_INIT;
            g_value_init(&b, G_TYPE_BOOLEAN);
            g_value_set_boolean(&b, r->missingLongTerm[i] != 0);
            gst_value_array_append_and_take_value(&long_term, &b);
        }
        gst_structure_set(s, "missing_count", G_TYPE_INT, (gint)r->missingCount, NULL);
        gst_structure_take_value(s, "missing_pocs", &pocs);
        gst_structure_take_value(s, "missing_long_term", &long_term);
    }
    gst_structure_set(s, "nal_index", G_TYPE_INT, (gint)r->nalIndex, "nal_type", G_TYPE_INT,
                      (gint)r->nalType, "nal_offset", G_TYPE_INT, (gint)r->nalOffset,
                      "parameter_set_id", G_TYPE_INT, (gint)r->parameterSetId, NULL);
    set_reason_string(s, "text", r->text);
}

/* ------------------------------------------------------------------------
 * Counts. */

static void count_code(HevcCheckCounts *c, int32_t code) {
    if (code <= 0 && code > -(HEVCCHECK_CODE_SLOTS - 1)) {
        c->code_counts[-code]++;
        return;
    }
    for (int i = 0; i < HEVCCHECK_CODE_SLOTS; ++i) {
        if (c->other_counts[i] == 0 || c->other_codes[i] == code) {
            c->other_codes[i] = code;
            c->other_counts[i]++;
            return;
        }
    }
}

/* One count of an errors structure, named by the code's name; a code
 * without one (the library returns none such) as code-N. */
static void set_count(GstStructure *errors, int32_t code, guint64 count) {
    const char *name = zqhevc_result_name(code);
    if (strstr(name, "UNKNOWN") != NULL) {
        gchar *made = g_strdup_printf("code%d", (int)code);
        gst_structure_set(errors, made, G_TYPE_UINT64, count, NULL);
        g_free(made);
    } else {
        gst_structure_set(errors, name, G_TYPE_UINT64, count, NULL);
    }
}

/* The failing units by code: a structure "errors", code name = count. */
static GstStructure *errors_of(const HevcCheckCounts *c) {
    GstStructure *errors = gst_structure_new_empty("errors");
    for (int i = 1; i < HEVCCHECK_CODE_SLOTS; ++i) {
        if (c->code_counts[i] != 0) {
            set_count(errors, -i, c->code_counts[i]);
        }
    }
    for (int i = 0; i < HEVCCHECK_CODE_SLOTS && c->other_counts[i] != 0; ++i) {
        set_count(errors, c->other_codes[i], c->other_counts[i]);
    }
    return errors;
}

/* The totals into the counter properties. */
static void show_totals(GstHevcCheck *self) {
    GST_OBJECT_LOCK(self);
    self->shown_access_units = self->total.access_units;
    self->shown_failing = self->total.failing;
    self->shown_skipped = self->total.skipped;
    self->shown_dropped = self->total.dropped;
    self->shown_findings = self->total.findings;
    GST_OBJECT_UNLOCK(self);
}

/* The joining state and the interval: at start, at a flush. */
static void reset_stream_state(GstHevcCheck *self) {
    memset(&self->interval, 0, sizeof self->interval);
    self->interval_start = GST_CLOCK_TIME_NONE;
    self->last_end = GST_CLOCK_TIME_NONE;
    self->joined = FALSE;
    self->starting_cra = FALSE;
    self->after_eos = FALSE;
    self->described = FALSE;
    memset(&self->description, 0, sizeof self->description);
}

static HevcCheckLibMessages current_mode(GstHevcCheck *self, gboolean *drop_failing,
                                         guint *stats_interval) {
    GST_OBJECT_LOCK(self);
    const HevcCheckLibMessages mode = self->lib_messages;
    if (drop_failing != NULL) {
        *drop_failing = self->drop_failing;
    }
    if (stats_interval != NULL) {
        *stats_interval = self->stats_interval;
    }
    GST_OBJECT_UNLOCK(self);
    return mode;
}

/* ------------------------------------------------------------------------
 * The parser context. */

static gboolean open_parser(GstHevcCheck *self) {
    self->parser = HevcParserOpen();
    if (self->parser == NULL) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot open a parser context"),
                          ("HevcParserOpen returned NULL (out of memory)"));
        return FALSE;
    }
    HevcParserSetMessageSink(self->parser, on_library_message, self);
    return TRUE;
}

static void close_parser(GstHevcCheck *self) {
    if (self->parser != NULL) {
        const HevcCheckLibMessages mode = current_mode(self, NULL, NULL);
        begin_call(self,
                   mode == HEVCCHECK_LIB_MESSAGES_PASS ? mode : HEVCCHECK_LIB_MESSAGES_CAPTURE);
        HevcParserClose(self->parser);
        if (mode != HEVCCHECK_LIB_MESSAGES_PASS) {
            log_messages(self, "close");
        }
        self->parser = NULL;
    }
}

static gboolean gst_hevc_check_start(GstBaseTransform *trans) {
    GstHevcCheck *self = GST_HEVC_CHECK(trans);
    memset(&self->total, 0, sizeof self->total);
    reset_stream_state(self);
    show_totals(self);
    self->have_caps = FALSE;
    self->caps_refused = FALSE;
    return open_parser(self);
}

static gboolean gst_hevc_check_stop(GstBaseTransform *trans) {
    close_parser(GST_HEVC_CHECK(trans));
    return TRUE;
}

/* ------------------------------------------------------------------------
 * Joining a stream.
 *
 * A stream joined anywhere (a live source, a seek, a cut file) begins with
 * pictures whose references or parameter sets were before the start. Until
 * the first IRAP picture whose parameter sets have all arrived, a failure
 * that such a start explains counts as skipped ("waiting for a random access
 * point"), not failing: a parameter set never received
 * (HEVCPARSER_CHECK_SET_MISSING) or a missing reference (-5). The RASL
 * pictures of a CRA that joined the stream, or that follows an end of
 * sequence, have references before the CRA: their -5 on a RASL slice
 * segment counts as skipped too, as hevcparse skips them for a stream that
 * begins at a CRA. Every other failure fails. */

/* The nal_unit_type of the first slice segment of layer 0 in the access
 * unit (-1 for none), and whether it holds an end of sequence of layer 0.
 * memchr finds the 0x01 of each start code; emulation prevention keeps
 * 00 00 01 out of the payloads. */
static gint picture_type(const guint8 *data, gsize size, gboolean *end_of_sequence) {
    gint type = -1;
    *end_of_sequence = FALSE;
    gsize i = 2;
    while (i + 1 < size) {
        const guint8 *one = memchr(data + i, 1, size - 1 - i);
        if (one == NULL) {
            break;
        }
        i = (gsize)(one - data);
        if (data[i - 1] == 0 && data[i - 2] == 0) {
            const guint8 *header = data + i + 1;
            const gint nal_type = (header[0] >> 1) & 0x3F;
            const gint layer = ((header[0] & 1) << 5) | (i + 2 < size ? header[1] >> 3 : 0);
            if (layer == 0) {
                if (type < 0 && nal_type <= 31) {
                    type = nal_type;
                }
                if (nal_type == 36) {
                    *end_of_sequence = TRUE;
                }
            }
        }
        ++i;
    }
    return type;
}

static gboolean is_irap(gint type) {
    return type >= 16 && type <= 23;
}

typedef enum { VERDICT_PASSED, VERDICT_FAILED, VERDICT_SKIPPED } HevcCheckVerdict;

/* The verdict of one call, and the joining state after it. why: the reason
 * for a skipped unit. */
static HevcCheckVerdict join_verdict(GstHevcCheck *self, gint type, gboolean end_of_sequence,
                                     int32_t rc, const HevcParserReason *reason,
                                     const gchar **why) {
    if (is_irap(type)) {
        self->starting_cra = type == 21 && (!self->joined || self->after_eos);
    }
    if (type >= 0) {
        self->after_eos = FALSE;
    }
    if (end_of_sequence) {
        self->after_eos = TRUE;
    }
    const gboolean set_missing =
        rc != 0 && reason != NULL && reason->check == HEVCPARSER_CHECK_SET_MISSING;
    HevcCheckVerdict verdict = rc == 0 ? VERDICT_PASSED : VERDICT_FAILED;
    if (!self->joined && rc != 0 && (set_missing || rc == HEVCPARSER_ERR_REF_MISSING)) {
        verdict = VERDICT_SKIPPED;
        *why = "waiting for a random access point";
    } else if (self->joined && self->starting_cra && rc == HEVCPARSER_ERR_REF_MISSING &&
               reason != NULL && (reason->nalType == 8 || reason->nalType == 9)) {
        verdict = VERDICT_SKIPPED;
        *why = "RASL picture of the random access point that joined the stream";
    }
    if (is_irap(type) && !set_missing) {
        self->joined = TRUE;
    }
    return verdict;
}

/* ------------------------------------------------------------------------
 * Messages of the element. */

/* Each conformance finding of the call (a limit broken while the access unit
 * parses) as a "hevccheck-finding" message: au, severity ("finding", or
 * "warning" for what the library accepts though H.265 does not allow it),
 * check, check_name, element, rule, clause, value, min, max (when the reason
 * has them), text. */
static void post_findings(GstHevcCheck *self, guint64 index) {
    for (guint i = 0; i < self->reason_count && i < HEVCCHECK_MAX_REASONS; ++i) {
        const HevcParserReason *r = &self->reasons[i];
        if (r->kind != HEVCPARSER_REASON_FINDING && r->kind != HEVCPARSER_REASON_WARNING) {
            continue;
        }
        if (r->kind == HEVCPARSER_REASON_WARNING) {
            self->total.warnings++;
            self->interval.warnings++;
        } else {
            self->total.findings++;
            self->interval.findings++;
        }
        const gchar *severity = r->kind == HEVCPARSER_REASON_WARNING ? "warning" : "finding";
        GstStructure *s = gst_structure_new(
            "hevccheck-finding", "au", G_TYPE_UINT64, index, "severity", G_TYPE_STRING, severity,
            "check", G_TYPE_INT, r->check, "check_name", G_TYPE_STRING,
            zqhevc_result_name(r->check), "element", G_TYPE_STRING, r->element, "rule",
            G_TYPE_STRING, r->rule, "clause", G_TYPE_STRING, r->clause, "nal_index", G_TYPE_INT,
            r->nalIndex, "text", G_TYPE_STRING, r->text, NULL);
        if ((r->fields & HEVCPARSER_REASON_HAS_VALUE) != 0u) {
            gst_structure_set(s, "value", G_TYPE_INT64, (gint64)r->value, NULL);
        }
        if ((r->fields & HEVCPARSER_REASON_HAS_RANGE) != 0u) {
            gst_structure_set(s, "min", G_TYPE_INT64, (gint64)r->minimum, "max", G_TYPE_INT64,
                              (gint64)r->maximum, NULL);
        }
        gst_element_post_message(GST_ELEMENT(self), gst_message_new_element(GST_OBJECT(self), s));
    }
}

static const gchar *chroma_format_name(const HevcCheckDescription *d) {
    if (d->separate_colour_planes != 0) {
        return "4:4:4 (separate planes)";
    }
    switch (d->chroma_format_idc) {
    case 0:
        return "4:0:0";
    case 1:
        return "4:2:0";
    case 2:
        return "4:2:2";
    case 3:
        return "4:4:4";
    default:
        return "unknown";
    }
}

/* The transfer function in words: PQ (SMPTE ST 2084) and HLG (ARIB STD-B67)
 * are the HDR ones (transfer_characteristics 16, 18, E.3.1). */
static const gchar *hdr_name(const HevcCheckDescription *d) {
    if (d->colour_description == 0) {
        return "unspecified";
    }
    switch (d->transfer_characteristics) {
    case 16:
        return "PQ";
    case 18:
        return "HLG";
    default:
        return "SDR";
    }
}

static guint32 gcd32(guint32 a, guint32 b) {
    while (b != 0) {
        const guint32 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

/* "hevccheck-description": au, sps_id, vps_id, profile, profile_idc, tier,
 * level (a string, "4.1"), level_idc, width, height (cropped), coded_width,
 * coded_height, bit_depth_luma, bit_depth_chroma, chroma_format,
 * chroma_format_idc, framerate (a fraction, pictures per second, when the
 * VUI or the VPS has timing; framerate_source "VUI" or "VPS"),
 * colour_primaries, transfer_characteristics, matrix_coefficients,
 * full_range (when the VUI says them), hdr (PQ, HLG, SDR or unspecified). */
static void post_description(GstHevcCheck *self, guint64 index, const HevcCheckDescription *d) {
    gchar *level = d->level_idc % 30 == 0
                       ? g_strdup_printf("%d", d->level_idc / 30)
                       : g_strdup_printf("%d.%d", d->level_idc / 30, (d->level_idc % 30) / 3);
    const char *profile = zqhevc_profile_name(d->profile_idc);
    GstStructure *s = gst_structure_new(
        "hevccheck-description", "au", G_TYPE_UINT64, index, "sps_id", G_TYPE_INT, d->sps_id,
        "vps_id", G_TYPE_INT, d->vps_id, "profile", G_TYPE_STRING,
        profile != NULL ? profile : "unknown", "profile_idc", G_TYPE_INT, d->profile_idc, "tier",
        G_TYPE_STRING, d->high_tier ? "High" : "Main", "level", G_TYPE_STRING, level, "level_idc",
        G_TYPE_INT, d->level_idc, "width", G_TYPE_INT, d->width, "height", G_TYPE_INT, d->height,
        "coded_width", G_TYPE_INT, d->coded_width, "coded_height", G_TYPE_INT, d->coded_height,
        "bit_depth_luma", G_TYPE_INT, d->bit_depth_luma, "bit_depth_chroma", G_TYPE_INT,
        d->bit_depth_chroma, "chroma_format", G_TYPE_STRING, chroma_format_name(d),
        "chroma_format_idc", G_TYPE_INT, d->chroma_format_idc, "hdr", G_TYPE_STRING, hdr_name(d),
        NULL);
    g_free(level);
    if (d->time_scale != 0 && d->num_units_in_tick != 0) {
        const guint32 g = gcd32(d->time_scale, d->num_units_in_tick);
        const guint32 num = d->time_scale / g;
        const guint32 den = d->num_units_in_tick / g;
        if (num <= G_MAXINT && den <= G_MAXINT) {
            gst_structure_set(s, "framerate", GST_TYPE_FRACTION, (gint)num, (gint)den,
                              "framerate_source", G_TYPE_STRING, d->timing_from_vps ? "VPS" : "VUI",
                              NULL);
        }
    }
    if (d->video_signal_type != 0) {
        gst_structure_set(s, "video_format", G_TYPE_INT, d->video_format, "full_range",
                          G_TYPE_BOOLEAN, d->full_range != 0, NULL);
    }
    if (d->colour_description != 0) {
        gst_structure_set(s, "colour_primaries", G_TYPE_INT, d->colour_primaries,
                          "transfer_characteristics", G_TYPE_INT, d->transfer_characteristics,
                          "matrix_coefficients", G_TYPE_INT, d->matrix_coeffs, NULL);
    }
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_element(GST_OBJECT(self), s));
}

/* "hevccheck-stats" over [start, end) of running time: the counts of the
 * interval (access-units, failing, skipped, dropped, findings, warnings,
 * bytes, errors), the same since start (total-...), bitrate (bits a second)
 * and framerate (access units a second) over the interval. */
static void post_stats(GstHevcCheck *self, GstClockTime start, GstClockTime end) {
    const HevcCheckCounts *c = &self->interval;
    const HevcCheckCounts *t = &self->total;
    const gdouble seconds = end > start ? (gdouble)(end - start) / GST_SECOND : 0.0;
    GstStructure *errors = errors_of(c);
    GstStructure *total_errors = errors_of(t);
    GstStructure *s = gst_structure_new(
        "hevccheck-stats", "start", G_TYPE_UINT64, (guint64)start, "end", G_TYPE_UINT64,
        (guint64)end, "access-units", G_TYPE_UINT64, c->access_units, "failing", G_TYPE_UINT64,
        c->failing, "skipped", G_TYPE_UINT64, c->skipped, "dropped", G_TYPE_UINT64, c->dropped,
        "findings", G_TYPE_UINT64, c->findings, "warnings", G_TYPE_UINT64, c->warnings, "bytes",
        G_TYPE_UINT64, c->bytes, "errors", GST_TYPE_STRUCTURE, errors, "bitrate", G_TYPE_DOUBLE,
        seconds > 0.0 ? (gdouble)c->bytes * 8.0 / seconds : 0.0, "framerate", G_TYPE_DOUBLE,
        seconds > 0.0 ? (gdouble)c->access_units / seconds : 0.0, "total-access-units",
        G_TYPE_UINT64, t->access_units, "total-failing", G_TYPE_UINT64, t->failing, "total-skipped",
        G_TYPE_UINT64, t->skipped, "total-dropped", G_TYPE_UINT64, t->dropped, "total-findings",
        G_TYPE_UINT64, t->findings, "total-warnings", G_TYPE_UINT64, t->warnings, "total-bytes",
        G_TYPE_UINT64, t->bytes, "total-errors", GST_TYPE_STRUCTURE, total_errors, NULL);
    gst_structure_free(errors);
    gst_structure_free(total_errors);
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_element(GST_OBJECT(self), s));
}

/* The running time of a buffer (its DTS, else its PTS), or NONE. */
static GstClockTime running_time_of(GstBaseTransform *trans, GstBuffer *buffer) {
    GstClockTime ts = GST_BUFFER_DTS_OR_PTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(ts) || trans->segment.format != GST_FORMAT_TIME) {
        return GST_CLOCK_TIME_NONE;
    }
    return gst_segment_to_running_time(&trans->segment, GST_FORMAT_TIME, ts);
}

/* Before a buffer at running time rt is counted: closes the intervals it is
 * behind (empty ones post nothing). */
static void close_intervals(GstHevcCheck *self, GstClockTime rt, guint interval_ms) {
    if (interval_ms == 0 || !GST_CLOCK_TIME_IS_VALID(rt)) {
        return;
    }
    const GstClockTime length = (GstClockTime)interval_ms * GST_MSECOND;
    if (!GST_CLOCK_TIME_IS_VALID(self->interval_start) || rt < self->interval_start) {
        /* the first buffer, or one behind the interval (a new segment) */
        if (!GST_CLOCK_TIME_IS_VALID(self->interval_start)) {
            self->interval_start = rt;
        }
        return;
    }
    if (rt - self->interval_start < length) {
        return;
    }
    post_stats(self, self->interval_start, self->interval_start + length);
    memset(&self->interval, 0, sizeof self->interval);
    self->interval_start += (rt - self->interval_start) / length * length;
}

/* ------------------------------------------------------------------------
 * The element. */

static GstFlowReturn refuse_unparsed(GstHevcCheck *self) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                      ("hevccheck needs whole access units: put h265parse in front"),
                      ("buffers came without caps; hevccheck takes video/x-h265, "
                       "stream-format=byte-stream, alignment=au, one access unit a buffer"));
    return GST_FLOW_NOT_NEGOTIATED;
}

static GstFlowReturn gst_hevc_check_transform_ip(GstBaseTransform *trans, GstBuffer *buffer) {
    GstHevcCheck *self = GST_HEVC_CHECK(trans);
    gboolean drop_failing = FALSE;
    guint interval_ms = 0;
    const HevcCheckLibMessages mode = current_mode(self, &drop_failing, &interval_ms);
    if (!self->have_caps) {
        return refuse_unparsed(self);
    }

    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("Cannot map an access unit"), (NULL));
        return GST_FLOW_ERROR;
    }
    const GstClockTime rt = running_time_of(trans, buffer);
    close_intervals(self, rt, interval_ms);
    if (GST_CLOCK_TIME_IS_VALID(rt)) {
        self->last_end =
            rt + (GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0);
    }

    const guint64 index = self->total.access_units++;
    self->interval.access_units++;
    const gsize size = map.size;
    self->total.bytes += size;
    self->interval.bytes += size;
    gboolean end_of_sequence = FALSE;
    const gint type = picture_type(map.data, size, &end_of_sequence);
    int32_t rc;
    gchar *messages = NULL;
    HevcParserReason own; /* a failure of the element's, not the library's */
    const HevcParserReason *reason = NULL;
    HevcCheckDescription description;
    gboolean described = FALSE;
    if (size > G_MAXUINT32) {
        /* HevcParserPacket counts in 32 bits: no library can take it. */
        rc = HEVCPARSER_ERR_NAL_TOO_BIG;
        messages = g_strdup_printf("hevccheck: an access unit of %" G_GSIZE_FORMAT
                                   " bytes is too large for one packet",
                                   size);
        memset(&own, 0, sizeof own);
        own.kind = HEVCPARSER_REASON_FAILURE;
        own.result = own.check = rc;
        own.nalIndex = own.nalType = own.nalOffset = own.parameterSetId = -1;
        g_strlcpy(own.text, messages, sizeof own.text);
        reason = &own;
    } else {
        HevcParserPacket packet = {(uint32_t)size, map.data};
        HevcParserFrameInfo info;
        memset(&info, 0, sizeof info);
        /* In none mode the messages are gathered all the same, for the
         * debug log of a call that returns 0. */
        begin_call(self,
                   mode == HEVCCHECK_LIB_MESSAGES_PASS ? mode : HEVCCHECK_LIB_MESSAGES_CAPTURE);
        rc = HevcParserOneFrame(self->parser, &packet, &info);
        if ((info.flags & HEVCPARSER_FLAG_CONFORMANCE) != 0u) {
            post_findings(self, index);
        }
        if (rc == HEVCPARSER_OK) {
            log_messages(self, "access unit");
        } else {
            if (mode == HEVCCHECK_LIB_MESSAGES_CAPTURE) {
                messages = messages_to_utf8(self->call_messages->str, self->call_messages->len);
            }
            reason = failure_reason(self);
        }
        described = hevccheck_describe(self->parser, &description) != 0;
    }
    gst_buffer_unmap(buffer, &map);

    const gchar *why = NULL;
    const HevcCheckVerdict verdict = join_verdict(self, type, end_of_sequence, rc, reason, &why);
    if (self->joined && described &&
        (!self->described || memcmp(&description, &self->description, sizeof description) != 0)) {
        self->description = description;
        self->described = TRUE;
        post_description(self, index, &description);
    }
    if (verdict != VERDICT_FAILED) {
        if (verdict == VERDICT_SKIPPED) {
            self->total.skipped++;
            self->interval.skipped++;
            GST_DEBUG_OBJECT(self, "access unit %" G_GUINT64_FORMAT ": %d skipped: %s", index, rc,
                             why);
            GstStructure *s = gst_structure_new(
                "hevccheck-skipped", "au", G_TYPE_UINT64, index, "code", G_TYPE_INT, (gint)rc,
                "name", G_TYPE_STRING, zqhevc_result_name(rc), "why", G_TYPE_STRING, why, "text",
                G_TYPE_STRING, reason != NULL ? reason->text : "", "pts", G_TYPE_UINT64,
                (guint64)GST_BUFFER_PTS(buffer), NULL);
            gst_element_post_message(GST_ELEMENT(self),
                                     gst_message_new_element(GST_OBJECT(self), s));
        }
        g_free(messages);
        show_totals(self);
        return GST_FLOW_OK;
    }

    count_code(&self->total, rc);
    count_code(&self->interval, rc);
    self->total.failing++;
    self->interval.failing++;
    if (drop_failing) {
        self->total.dropped++;
        self->interval.dropped++;
    }
    show_totals(self);
    if (reason == NULL) {
        /* The library gives every failure a reason; should one be missing,
         * the message still has every field. */
        memset(&own, 0, sizeof own);
        own.kind = HEVCPARSER_REASON_FAILURE;
        own.result = own.check = rc;
        own.nalIndex = own.nalType = own.nalOffset = own.parameterSetId = -1;
        g_strlcpy(own.text, "no reason given", sizeof own.text);
        reason = &own;
    }
    GST_DEBUG_OBJECT(self, "access unit %" G_GUINT64_FORMAT ": %d %s: %s", index, rc,
                     zqhevc_result_name(rc), reason->text);
    GstStructure *s =
        gst_structure_new("hevccheck-failure", "au", G_TYPE_UINT64, index, "code", G_TYPE_INT,
                          (gint)rc, "name", G_TYPE_STRING, zqhevc_result_name(rc), NULL);
    set_reason_fields(s, reason);
    gst_structure_set(s, "messages", G_TYPE_STRING, messages ? messages : "", "pts", G_TYPE_UINT64,
                      (guint64)GST_BUFFER_PTS(buffer), "dts", G_TYPE_UINT64,
                      (guint64)GST_BUFFER_DTS(buffer), "offset", G_TYPE_UINT64,
                      (guint64)GST_BUFFER_OFFSET(buffer), "size", G_TYPE_UINT64, (guint64)size,
                      "dropped", G_TYPE_BOOLEAN, drop_failing, NULL);
    g_free(messages);
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_element(GST_OBJECT(self), s));
    return drop_failing ? GST_BASE_TRANSFORM_FLOW_DROPPED : GST_FLOW_OK;
}

static void post_summary(GstHevcCheck *self) {
    const HevcCheckCounts *t = &self->total;
    GstStructure *errors = errors_of(t);
    GstStructure *s = gst_structure_new(
        "hevccheck-summary", "access-units", G_TYPE_UINT64, t->access_units, "failing",
        G_TYPE_UINT64, t->failing, "skipped", G_TYPE_UINT64, t->skipped, "dropped", G_TYPE_UINT64,
        t->dropped, "conformance", G_TYPE_UINT64, t->findings, "warnings", G_TYPE_UINT64,
        t->warnings, "errors", GST_TYPE_STRUCTURE, errors, NULL);
    gst_structure_free(errors);
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_element(GST_OBJECT(self), s));
}

static gboolean gst_hevc_check_sink_event(GstBaseTransform *trans, GstEvent *event) {
    GstHevcCheck *self = GST_HEVC_CHECK(trans);
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_CAPS:
        /* Only caps the template allows get here (the pad refuses others
         * before). */
        self->have_caps = TRUE;
        break;
    case GST_EVENT_EOS: {
        /* The last interval, however short, then the summary: posted before
         * EOS goes downstream, so they reach the bus before the sink's EOS
         * message. */
        guint interval_ms = 0;
        current_mode(self, NULL, &interval_ms);
        if (interval_ms != 0 && self->interval.access_units != 0 &&
            GST_CLOCK_TIME_IS_VALID(self->interval_start) &&
            GST_CLOCK_TIME_IS_VALID(self->last_end)) {
            post_stats(self, self->interval_start, self->last_end);
            memset(&self->interval, 0, sizeof self->interval);
        }
        post_summary(self);
        break;
    }
    case GST_EVENT_FLUSH_STOP:
        /* A flush (a flushing seek): what comes next joins the stream
         * anew, on a fresh context. The totals stay. */
        close_parser(self);
        reset_stream_state(self);
        if (!open_parser(self)) {
            gst_event_unref(event);
            return FALSE;
        }
        break;
    case GST_EVENT_SEGMENT:
        /* A new segment (after a seek, flushing or not) may start anywhere:
         * wait for an IRAP picture again. */
        self->joined = FALSE;
        self->starting_cra = FALSE;
        break;
    default:
        break;
    }
    return GST_BASE_TRANSFORM_CLASS(gst_hevc_check_parent_class)->sink_event(trans, event);
}

/* Only caps that say byte-stream and alignment=au are taken: caps that
 * merely do not contradict the template (typefind's video/x-h265 without an
 * alignment) are refused too, for only whole access units are packets. */
static gboolean gst_hevc_check_accept_caps(GstBaseTransform *trans, GstPadDirection direction,
                                           GstCaps *caps) {
    gboolean accepted =
        GST_BASE_TRANSFORM_CLASS(gst_hevc_check_parent_class)->accept_caps(trans, direction, caps);
    if (accepted && direction == GST_PAD_SINK) {
        GstCaps *allowed = gst_static_pad_template_get_caps(&sink_template);
        accepted = gst_caps_is_subset(caps, allowed);
        gst_caps_unref(allowed);
    }
    return accepted;
}

/* A CAPS event the sink pad will refuse (no alignment, alignment=nal, hvc1,
 * ...): the pipeline stops with not-negotiated, and the element's error,
 * posted before the upstream element's, says why. A probe sees the event
 * before the pad checks it; an accept-caps query alone (a probe of
 * upstream's) posts nothing. */
static GstPadProbeReturn caps_probe(GstPad *pad, GstPadProbeInfo *info, gpointer user) {
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) {
        return GST_PAD_PROBE_OK;
    }
    GstHevcCheck *self = GST_HEVC_CHECK(user);
    GstCaps *caps = NULL;
    gst_event_parse_caps(event, &caps);
    GstCaps *allowed = gst_pad_get_pad_template_caps(pad);
    if (!gst_caps_is_subset(caps, allowed) && !self->caps_refused) {
        /* once: the pad refuses each new try of the sticky event too */
        self->caps_refused = TRUE;
        gchar *text = gst_caps_to_string(caps);
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                          ("hevccheck needs whole access units: put h265parse in front"),
                          ("refused caps %s; hevccheck takes " HEVCCHECK_CAPS, text));
        g_free(text);
    }
    gst_caps_unref(allowed);
    return GST_PAD_PROBE_OK;
}

static void gst_hevc_check_set_property(GObject *object, guint prop_id, const GValue *value,
                                        GParamSpec *pspec) {
    GstHevcCheck *self = GST_HEVC_CHECK(object);
    GST_OBJECT_LOCK(self);
    switch (prop_id) {
    case PROP_DROP_FAILING:
        self->drop_failing = g_value_get_boolean(value);
        break;
    case PROP_LIB_MESSAGES:
        self->lib_messages = (HevcCheckLibMessages)g_value_get_enum(value);
        break;
    case PROP_STATS_INTERVAL:
        self->stats_interval = g_value_get_uint(value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
        break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_hevc_check_get_property(GObject *object, guint prop_id, GValue *value,
                                        GParamSpec *pspec) {
    GstHevcCheck *self = GST_HEVC_CHECK(object);
    GST_OBJECT_LOCK(self);
    switch (prop_id) {
    case PROP_DROP_FAILING:
        g_value_set_boolean(value, self->drop_failing);
        break;
    case PROP_LIB_MESSAGES:
        g_value_set_enum(value, (gint)self->lib_messages);
        break;
    case PROP_STATS_INTERVAL:
        g_value_set_uint(value, self->stats_interval);
        break;
    case PROP_ACCESS_UNITS:
        g_value_set_uint64(value, self->shown_access_units);
        break;
    case PROP_FAILING:
        g_value_set_uint64(value, self->shown_failing);
        break;
    case PROP_SKIPPED:
        g_value_set_uint64(value, self->shown_skipped);
        break;
    case PROP_DROPPED:
        g_value_set_uint64(value, self->shown_dropped);
        break;
    case PROP_FINDINGS:
        g_value_set_uint64(value, self->shown_findings);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
        break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_hevc_check_finalize(GObject *object) {
    GstHevcCheck *self = GST_HEVC_CHECK(object);
    g_string_free(self->call_messages, TRUE);
    G_OBJECT_CLASS(gst_hevc_check_parent_class)->finalize(object);
}

static void install_counter(GObjectClass *object_class, guint id, const gchar *name,
                            const gchar *nick, const gchar *blurb) {
    g_object_class_install_property(
        object_class, id,
        g_param_spec_uint64(name, nick, blurb, 0, G_MAXUINT64, 0,
                            (GParamFlags)(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
}

static void gst_hevc_check_class_init(GstHevcCheckClass *klass) {
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass *trans_class = GST_BASE_TRANSFORM_CLASS(klass);

    object_class->set_property = gst_hevc_check_set_property;
    object_class->get_property = gst_hevc_check_get_property;
    object_class->finalize = gst_hevc_check_finalize;

    g_object_class_install_property(
        object_class, PROP_DROP_FAILING,
        g_param_spec_boolean(
            "drop-failing", "Drop failing",
            "Drop the access units whose check fails instead of passing them on", FALSE,
            (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));
    g_object_class_install_property(
        object_class, PROP_LIB_MESSAGES,
        g_param_spec_enum(
            "lib-messages", "Library messages",
            "Where the library's diagnostics (printed to standard output) go",
            hevc_check_lib_messages_get_type(), HEVCCHECK_LIB_MESSAGES_CAPTURE,
            (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));
    g_object_class_install_property(
        object_class, PROP_STATS_INTERVAL,
        g_param_spec_uint(
            "stats-interval", "Statistics interval",
            "Milliseconds of buffer running time between hevccheck-stats messages (0: none)", 0,
            G_MAXUINT, HEVCCHECK_DEFAULT_STATS_INTERVAL,
            (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));
    install_counter(object_class, PROP_ACCESS_UNITS, "access-units", "Access units",
                    "Access units checked since start");
    install_counter(object_class, PROP_FAILING, "failing", "Failing",
                    "Access units whose check failed since start");
    install_counter(object_class, PROP_SKIPPED, "skipped", "Skipped",
                    "Access units skipped while waiting for a random access point");
    install_counter(object_class, PROP_DROPPED, "dropped", "Dropped",
                    "Failing access units dropped since start");
    install_counter(object_class, PROP_FINDINGS, "findings", "Findings",
                    "Conformance findings since start");

    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(
        element_class, "HEVC stream checker", "Filter/Analyzer/Video",
        "Checks every H.265 access unit with ZqHevcParserlib and posts a bus message for "
        "each one that fails, periodic statistics and a description of the stream. Takes "
        "whole access units only (byte-stream, alignment=au): put h265parse in front",
        "ZqHevcParserlib");

    trans_class->start = GST_DEBUG_FUNCPTR(gst_hevc_check_start);
    trans_class->stop = GST_DEBUG_FUNCPTR(gst_hevc_check_stop);
    trans_class->transform_ip = GST_DEBUG_FUNCPTR(gst_hevc_check_transform_ip);
    trans_class->sink_event = GST_DEBUG_FUNCPTR(gst_hevc_check_sink_event);
    trans_class->accept_caps = GST_DEBUG_FUNCPTR(gst_hevc_check_accept_caps);
    trans_class->passthrough_on_same_caps = TRUE;
    trans_class->transform_ip_on_passthrough = TRUE;

    gst_type_mark_as_plugin_api(hevc_check_lib_messages_get_type(), (GstPluginAPIFlags)0);
}

static void gst_hevc_check_init(GstHevcCheck *self) {
    self->drop_failing = FALSE;
    self->lib_messages = HEVCCHECK_LIB_MESSAGES_CAPTURE;
    self->stats_interval = HEVCCHECK_DEFAULT_STATS_INTERVAL;
    self->parser = NULL;
    self->call_messages = g_string_new(NULL);
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
    gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
    gst_pad_add_probe(GST_BASE_TRANSFORM_SINK_PAD(self), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
                      caps_probe, self, NULL);
}

static gboolean plugin_init(GstPlugin *plugin) {
    GST_DEBUG_CATEGORY_INIT(hevccheck_debug, "hevccheck", 0, "ZqHevcParserlib stream checker");
    return gst_element_register(plugin, "hevccheck", GST_RANK_NONE, GST_TYPE_HEVC_CHECK);
}

/* GST_PLUGIN_DEFINE names the package through PACKAGE, and leaves the
 * descriptor's reserved fields to zero initialisation. */
#define PACKAGE "ZqHevcParserlib"
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, hevccheck,
                  "Checks H.265 access units with ZqHevcParserlib", plugin_init, HEVCCHECK_VERSION,
                  "MIT/X11", "ZqHevcParserlib", "ZqHevcParserlib")
#pragma GCC diagnostic pop
