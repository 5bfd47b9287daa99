/*
 * hevccheck: a GStreamer element that checks every H.265 access unit passing
 * through it with ZqHevcParserlib.
 *
 * The element is a pass-through GstBaseTransform for
 * video/x-h265, stream-format=byte-stream, alignment=au. Each buffer is one
 * packet for HevcParserOneFrame, on one parser context per element instance
 * (opened in start, closed in stop). A buffer whose result is not 0 makes an
 * element message "hevccheck-failure" on the bus; drop-failing=true drops such
 * buffers. At EOS the element posts "hevccheck-summary".
 *
 * The library prints its diagnostics (GBK bytes) to standard output, which in
 * a GStreamer process belongs to the application. With lib-messages=capture
 * (the default) every library call runs with file descriptor 1 pointed at a
 * capture file of the element, under one process-wide mutex and with the
 * stdio lock of stdout held, so that the messages of a call end up in the bus
 * message of that call and never on the application's standard output.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE /* memfd_create */
#endif

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>

#include "ZqHevcParser.h"
#include "result_names.h"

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
    int capture_fd; /* file that fd 1 points at during a library call, or -1 */
    guint64 access_units;
    guint64 failing;
    guint64 dropped;
    guint64 code_counts[HEVCCHECK_CODE_SLOTS];
    int32_t other_codes[HEVCCHECK_CODE_SLOTS]; /* the codes of the last slot, by first sight */
    guint64 other_counts[HEVCCHECK_CODE_SLOTS];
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
         "Passed: the library writes to standard output (GBK), messages fields stay empty", "pass"},
        {HEVCCHECK_LIB_MESSAGES_NONE, "Dropped: nothing to standard output, messages fields empty",
         "none"},
        {0, NULL, NULL}};
    if (g_once_init_enter(&type)) {
        g_once_init_leave(&type, g_enum_register_static("GstHevcCheckLibMessages", values));
    }
    return (GType)type;
}

/* ------------------------------------------------------------------------
 * Library calls and their messages.
 *
 * Every call into the library holds lib_lock, whatever the mode, so that the
 * messages of a call in pass mode never land in another element's capture
 * file. In capture and none mode the call also holds the stdio lock of
 * stdout (other threads' stdio output to stdout waits for the call to end)
 * and points fd 1 at the element's capture file: stdout is flushed to its old
 * descriptor first, and the library's output is flushed into the capture file
 * before fd 1 is restored. What another thread writes to fd 1 directly
 * (write(2), another FILE on fd 1) in those microseconds lands in the capture
 * file and is reported with the call's messages. */

static GMutex lib_lock;

typedef struct {
    gboolean redirected;
    gboolean stdout_error; /* stdout's error indicator before the call */
    int saved_fd;          /* the application's fd 1, or -1 when fd 1 was closed */
} Redirect;

static void lib_call_begin(GstHevcCheck *self, HevcCheckLibMessages mode, Redirect *r) {
    g_mutex_lock(&lib_lock);
    r->redirected = FALSE;
    r->stdout_error = FALSE;
    r->saved_fd = -1;
    if (mode == HEVCCHECK_LIB_MESSAGES_PASS || self->capture_fd < 0) {
        return;
    }
    flockfile(stdout);
    fflush(stdout);
    r->stdout_error = ferror(stdout) != 0;
    r->saved_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (r->saved_fd < 0 && errno != EBADF) {
        funlockfile(stdout);
        return; /* no descriptor to restore from: leave fd 1 alone */
    }
    if (dup2(self->capture_fd, STDOUT_FILENO) < 0) {
        if (r->saved_fd >= 0) {
            close(r->saved_fd);
        }
        funlockfile(stdout);
        return;
    }
    r->redirected = TRUE;
}

static void lib_call_end(Redirect *r) {
    if (r->redirected) {
        fflush(stdout);
        if (r->saved_fd >= 0) {
            dup2(r->saved_fd, STDOUT_FILENO);
            close(r->saved_fd);
        } else {
            close(STDOUT_FILENO); /* it was closed before the call */
        }
        if (!r->stdout_error) {
            clearerr(stdout); /* a failure to write into the capture file is ours */
        }
        funlockfile(stdout);
    }
    g_mutex_unlock(&lib_lock);
}

/* Takes what the library wrote into the capture file during the last call
 * and empties the file: the text in UTF-8, lines without trailing blanks and
 * without empty lines at the end, or NULL when there was none. */
static gchar *take_captured(GstHevcCheck *self) {
    if (self->capture_fd < 0) {
        return NULL;
    }
    const off_t end = lseek(self->capture_fd, 0, SEEK_CUR);
    if (end <= 0) {
        return NULL;
    }
    const size_t want =
        end > HEVCCHECK_MAX_MESSAGE_BYTES ? HEVCCHECK_MAX_MESSAGE_BYTES : (size_t)end;
    gchar *raw = g_malloc(want + 1);
    size_t got = 0;
    while (got < want) {
        const ssize_t n = pread(self->capture_fd, raw + got, want - got, (off_t)got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += (size_t)n;
    }
    raw[got] = '\0';
    if (ftruncate(self->capture_fd, 0) != 0) {
        GST_WARNING_OBJECT(self, "cannot empty the capture file: %s", g_strerror(errno));
    }
    lseek(self->capture_fd, 0, SEEK_SET);

    /* The library writes GBK; anything that is not (a cut-off message) is
     * kept as far as it is UTF-8, with U+FFFD for the rest. */
    gchar *text = g_convert(raw, (gssize)got, "UTF-8", "GBK", NULL, NULL, NULL);
    if (text == NULL) {
        text = g_utf8_make_valid(raw, (gssize)got);
    }
    g_free(raw);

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

static int open_capture_file(void) {
#if defined(__linux__) && defined(MFD_CLOEXEC)
    const int fd = memfd_create("hevccheck-messages", MFD_CLOEXEC);
    if (fd >= 0) {
        return fd;
    }
#endif
    FILE *file = tmpfile();
    if (file == NULL) {
        return -1;
    }
    const int fd2 = fcntl(fileno(file), F_DUPFD_CLOEXEC, 3);
    fclose(file);
    return fd2;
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

/* Logs what the library said outside a failure (a call that returned 0, the
 * opening and closing of the context): nobody asked, so only the debug log. */
static void log_captured(GstHevcCheck *self, const char *what) {
    gchar *messages = take_captured(self);
    if (messages != NULL) {
        GST_INFO_OBJECT(self, "library messages (%s): %s", what, messages);
        g_free(messages);
    }
}

static gboolean gst_hevc_check_start(GstBaseTransform *trans) {
    GstHevcCheck *self = GST_HEVC_CHECK(trans);
    reset_counts(self);
    self->capture_fd = open_capture_file();
    if (self->capture_fd < 0) {
        GST_WARNING_OBJECT(self,
                           "no capture file (%s): the library's messages go to standard "
                           "output",
                           g_strerror(errno));
    }
    Redirect r;
    lib_call_begin(self, current_mode(self, NULL), &r);
    self->parser = HevcParserOpen();
    lib_call_end(&r);
    log_captured(self, "open");
    if (self->parser == NULL) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot open a parser context"),
                          ("HevcParserOpen returned NULL (out of memory)"));
        if (self->capture_fd >= 0) {
            close(self->capture_fd);
            self->capture_fd = -1;
        }
        return FALSE;
    }
    return TRUE;
}

static gboolean gst_hevc_check_stop(GstBaseTransform *trans) {
    GstHevcCheck *self = GST_HEVC_CHECK(trans);
    if (self->parser != NULL) {
        Redirect r;
        lib_call_begin(self, current_mode(self, NULL), &r);
        HevcParserClose(self->parser);
        lib_call_end(&r);
        log_captured(self, "close");
        self->parser = NULL;
    }
    if (self->capture_fd >= 0) {
        close(self->capture_fd);
        self->capture_fd = -1;
    }
    return TRUE;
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
    if (size > G_MAXUINT32) {
        /* HevcParserPacket counts in 32 bits: no library can take it. */
        rc = HEVCPARSER_ERR_NAL_TOO_BIG;
        messages = g_strdup_printf("hevccheck: an access unit of %" G_GSIZE_FORMAT
                                   " bytes is too large for one packet",
                                   size);
    } else {
        HevcParserPacket packet = {(uint32_t)size, map.data};
        HevcParserFrameInfo info;
        memset(&info, 0, sizeof info);
        Redirect r;
        lib_call_begin(self, mode, &r);
        rc = HevcParserOneFrame(self->parser, &packet, &info);
        lib_call_end(&r);
        if (rc == HEVCPARSER_OK) {
            log_captured(self, "access unit");
        } else {
            messages = take_captured(self);
            if (mode != HEVCCHECK_LIB_MESSAGES_CAPTURE) {
                g_free(messages);
                messages = NULL;
            }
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
    GST_DEBUG_OBJECT(self, "access unit %" G_GUINT64_FORMAT ": %d %s", index, rc,
                     zqhevc_result_name(rc));
    GstStructure *s = gst_structure_new(
        "hevccheck-failure", "au", G_TYPE_UINT64, index, "code", G_TYPE_INT, (gint)rc, "name",
        G_TYPE_STRING, zqhevc_result_name(rc), "messages", G_TYPE_STRING, messages ? messages : "",
        "pts", G_TYPE_UINT64, (guint64)GST_BUFFER_PTS(buffer), "dts", G_TYPE_UINT64,
        (guint64)GST_BUFFER_DTS(buffer), "offset", G_TYPE_UINT64,
        (guint64)GST_BUFFER_OFFSET(buffer), "size", G_TYPE_UINT64, (guint64)size, "dropped",
        G_TYPE_BOOLEAN, drop_failing, NULL);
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
    GstStructure *s =
        gst_structure_new("hevccheck-summary", "access-units", G_TYPE_UINT64, self->access_units,
                          "failing", G_TYPE_UINT64, self->failing, "dropped", G_TYPE_UINT64,
                          self->dropped, "errors", GST_TYPE_STRUCTURE, errors, NULL);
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

static void gst_hevc_check_class_init(GstHevcCheckClass *klass) {
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass *trans_class = GST_BASE_TRANSFORM_CLASS(klass);

    object_class->set_property = gst_hevc_check_set_property;
    object_class->get_property = gst_hevc_check_get_property;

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
    self->capture_fd = -1;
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
