/*
 * hevccheck: a GStreamer element that checks every H.265 access unit passing
 * through it with ZqHevcParserlib.
 *
 * The element is a pass-through GstBaseTransform for
 * video/x-h265, stream-format=byte-stream, alignment=au. Each buffer is one
 * packet for HevcParserOneFrame, on one parser context per element instance
 * (opened in start, closed in stop). A buffer whose result is not 0 makes an
 * element message "hevccheck-failure" on the bus, with the fields of the
 * failure's reason; drop-failing=true drops such buffers. At EOS the element
 * posts "hevccheck-summary".
 *
 * Each context has the element's message sink: the library hands the
 * element every message with its reason, on the streaming thread, during the
 * call, and writes nothing to standard output. Elements share nothing, so
 * their calls run side by side without a lock; with lib-messages=pass the
 * element writes the messages to standard output itself.
 */
#include <stdio.h>
#include <string.h>

#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>

#include "ZqHevcParser.h"
#include "ZqHevcParserNames.h"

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

#define GST_TYPE_HEVC_CHECK (gst_hevc_check_get_type())
G_DECLARE_FINAL_TYPE(GstHevcCheck, gst_hevc_check, GST, HEVC_CHECK, GstBaseTransform)

struct _GstHevcCheck {
    GstBaseTransform parent;

    /* properties, under the object lock */
    gboolean drop_failing;
    HevcCheckLibMessages lib_messages;

    /* streaming state, between start and stop */
    HevcParserContext *parser;
    guint64 access_units;
    guint64 failing;
    guint64 dropped;
    guint64 findings; /* conformance findings (the access units parse) */
    guint64 warnings; /* warnings: accepted, though H.265 does not allow it */
    guint64 code_counts[HEVCCHECK_CODE_SLOTS];
    int32_t other_codes[HEVCCHECK_CODE_SLOTS]; /* the codes of the last slot, by first sight */
    guint64 other_counts[HEVCCHECK_CODE_SLOTS];

    /* what the sink got during the current call (streaming thread only) */
    HevcCheckLibMessages call_mode;
    guint reason_count;
    HevcParserReason reasons[HEVCCHECK_MAX_REASONS];
    GString *call_messages; /* the messages' GBK bytes, in order */
};

G_DEFINE_TYPE(GstHevcCheck, gst_hevc_check, GST_TYPE_BASE_TRANSFORM)

enum { PROP_0, PROP_DROP_FAILING, PROP_LIB_MESSAGES };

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
 * The element. */

static void count_code(GstHevcCheck *self, int32_t code) {
    if (code <= 0 && code > -(HEVCCHECK_CODE_SLOTS - 1)) {
        self->code_counts[-code]++;
        return;
    }
    for (int i = 0; i < HEVCCHECK_CODE_SLOTS; ++i) {
        if (self->other_counts[i] == 0 || self->other_codes[i] == code) {
            self->other_codes[i] = code;
            self->other_counts[i]++;
            return;
        }
    }
}

static void reset_counts(GstHevcCheck *self) {
    self->access_units = 0;
    self->failing = 0;
    self->dropped = 0;
    self->findings = 0;
    self->warnings = 0;
    memset(self->code_counts, 0, sizeof self->code_counts);
    memset(self->other_codes, 0, sizeof self->other_codes);
    memset(self->other_counts, 0, sizeof self->other_counts);
}

static HevcCheckLibMessages current_mode(GstHevcCheck *self, gboolean *drop_failing) {
    GST_OBJECT_LOCK(self);
    const HevcCheckLibMessages mode = self->lib_messages;
    if (drop_failing != NULL) {
        *drop_failing = self->drop_failing;
    }
    GST_OBJECT_UNLOCK(self);
    return mode;
}

static gboolean gst_hevc_check_start(GstBaseTransform *trans) {
    GstHevcCheck *self = GST_HEVC_CHECK(trans);
    reset_counts(self);
    self->parser = HevcParserOpen();
    if (self->parser == NULL) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot open a parser context"),
                          ("HevcParserOpen returned NULL (out of memory)"));
        return FALSE;
    }
    HevcParserSetMessageSink(self->parser, on_library_message, self);
    return TRUE;
}

static gboolean gst_hevc_check_stop(GstBaseTransform *trans) {
    GstHevcCheck *self = GST_HEVC_CHECK(trans);
    if (self->parser != NULL) {
        const HevcCheckLibMessages mode = current_mode(self, NULL);
        begin_call(self,
                   mode == HEVCCHECK_LIB_MESSAGES_PASS ? mode : HEVCCHECK_LIB_MESSAGES_CAPTURE);
        HevcParserClose(self->parser);
        if (mode != HEVCCHECK_LIB_MESSAGES_PASS) {
            log_messages(self, "close");
        }
        self->parser = NULL;
    }
    return TRUE;
}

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
            self->warnings++;
        } else {
            self->findings++;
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

static GstFlowReturn gst_hevc_check_transform_ip(GstBaseTransform *trans, GstBuffer *buffer) {
    GstHevcCheck *self = GST_HEVC_CHECK(trans);
    gboolean drop_failing = FALSE;
    const HevcCheckLibMessages mode = current_mode(self, &drop_failing);

    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("Cannot map an access unit"), (NULL));
        return GST_FLOW_ERROR;
    }
    const guint64 index = self->access_units++;
    const gsize size = map.size;
    int32_t rc;
    gchar *messages = NULL;
    HevcParserReason own; /* a failure of the element's, not the library's */
    const HevcParserReason *reason = NULL;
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
    }
    gst_buffer_unmap(buffer, &map);
    count_code(self, rc);
    if (rc == HEVCPARSER_OK) {
        return GST_FLOW_OK;
    }

    self->failing++;
    if (drop_failing) {
        self->dropped++;
    }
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

/* One count of the summary's errors, named by the code's name; a code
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

static void post_summary(GstHevcCheck *self) {
    GstStructure *errors = gst_structure_new_empty("errors");
    for (int i = 1; i < HEVCCHECK_CODE_SLOTS; ++i) {
        if (self->code_counts[i] != 0) {
            set_count(errors, -i, self->code_counts[i]);
        }
    }
    for (int i = 0; i < HEVCCHECK_CODE_SLOTS && self->other_counts[i] != 0; ++i) {
        set_count(errors, self->other_codes[i], self->other_counts[i]);
    }
    GstStructure *s = gst_structure_new("hevccheck-summary", "access-units", G_TYPE_UINT64,
                                        self->access_units, "failing", G_TYPE_UINT64, self->failing,
                                        "dropped", G_TYPE_UINT64, self->dropped, "conformance",
                                        G_TYPE_UINT64, self->findings, "warnings", G_TYPE_UINT64,
                                        self->warnings, "errors", GST_TYPE_STRUCTURE, errors, NULL);
    gst_structure_free(errors);
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_element(GST_OBJECT(self), s));
}

static gboolean gst_hevc_check_sink_event(GstBaseTransform *trans, GstEvent *event) {
    if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
        /* Posted before EOS goes downstream, so it reaches the bus before the
         * sink's EOS message. */
        post_summary(GST_HEVC_CHECK(trans));
    }
    return GST_BASE_TRANSFORM_CLASS(gst_hevc_check_parent_class)->sink_event(trans, event);
}

static void gst_hevc_check_set_property(GObject *object, guint prop_id, const GValue *value,
                                        GParamSpec *pspec) {
    GstHevcCheck *self = GST_HEVC_CHECK(object);
    switch (prop_id) {
    case PROP_DROP_FAILING:
        GST_OBJECT_LOCK(self);
        self->drop_failing = g_value_get_boolean(value);
        GST_OBJECT_UNLOCK(self);
        break;
    case PROP_LIB_MESSAGES:
        GST_OBJECT_LOCK(self);
        self->lib_messages = (HevcCheckLibMessages)g_value_get_enum(value);
        GST_OBJECT_UNLOCK(self);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
        break;
    }
}

static void gst_hevc_check_get_property(GObject *object, guint prop_id, GValue *value,
                                        GParamSpec *pspec) {
    GstHevcCheck *self = GST_HEVC_CHECK(object);
    switch (prop_id) {
    case PROP_DROP_FAILING:
        GST_OBJECT_LOCK(self);
        g_value_set_boolean(value, self->drop_failing);
        GST_OBJECT_UNLOCK(self);
        break;
    case PROP_LIB_MESSAGES:
        GST_OBJECT_LOCK(self);
        g_value_set_enum(value, (gint)self->lib_messages);
        GST_OBJECT_UNLOCK(self);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
        break;
    }
}

static void gst_hevc_check_finalize(GObject *object) {
    GstHevcCheck *self = GST_HEVC_CHECK(object);
    g_string_free(self->call_messages, TRUE);
    G_OBJECT_CLASS(gst_hevc_check_parent_class)->finalize(object);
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

    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(
        element_class, "HEVC stream checker", "Filter/Analyzer/Video",
        "Checks every H.265 access unit with ZqHevcParserlib and posts a bus message for "
        "each one that fails",
        "ZqHevcParserlib");

    trans_class->start = GST_DEBUG_FUNCPTR(gst_hevc_check_start);
    trans_class->stop = GST_DEBUG_FUNCPTR(gst_hevc_check_stop);
    trans_class->transform_ip = GST_DEBUG_FUNCPTR(gst_hevc_check_transform_ip);
    trans_class->sink_event = GST_DEBUG_FUNCPTR(gst_hevc_check_sink_event);
    trans_class->passthrough_on_same_caps = TRUE;
    trans_class->transform_ip_on_passthrough = TRUE;

    gst_type_mark_as_plugin_api(hevc_check_lib_messages_get_type(), (GstPluginAPIFlags)0);
}

static void gst_hevc_check_init(GstHevcCheck *self) {
    self->drop_failing = FALSE;
    self->lib_messages = HEVCCHECK_LIB_MESSAGES_CAPTURE;
    self->parser = NULL;
    self->call_messages = g_string_new(NULL);
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
    gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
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
                  GST_LICENSE_UNKNOWN, "ZqHevcParserlib", "ZqHevcParserlib")
#pragma GCC diagnostic pop
