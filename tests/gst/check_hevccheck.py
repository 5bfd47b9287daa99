#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The hevccheck GStreamer element in real pipelines, run with gst-launch-1.0.

Real streams of tests/data go through h265parse into hevccheck, from the
Annex-B file (filesrc ! h265parse ! capsfilter) and from an MP4 made here
with ffmpeg (filesrc ! qtdemux ! h265parse ! capsfilter). hevcparse, run on
the same Annex-B bytes, is the reference: the element must post a
hevccheck-failure message for exactly the access units that hevcparse
reports failing (same index, code, name and library messages) and none for a
clean stream, and its hevccheck-summary must count every access unit and
every code as hevcparse's summary does.

Access units line up by index: h265parse outputs one buffer per access unit
of the file, in decoding order, as hevcparse splits them (checked below: the
number of buffers that reach the sink equals hevcparse's access unit count,
and the failures must come at the same indices). The streams have no end of
sequence unit, the one place where the splits could differ.

Also: drop-failing=true keeps exactly the failing buffers from the sink
(multifilesink writes each buffer that reaches it to a file); the library's messages never
reach the application's standard output in the capture and none modes, reach
it byte for byte as the library wrote them in pass mode, and stay with their
own element when two elements run at once; gst-inspect-1.0 shows the element.

The failure messages carry the failure's reason: the failing NAL unit agrees
with hevcparse's, a PPS value out of range (fed through multifilesrc, as
h265parse drops such a stream) names its element, value, range, clause and
unit, a dropped reference lists the missing pictures by POC; and elements
side by side in one pipeline, each on its own damaged stream, post exactly
what each posts alone.

Exit status: 0 pass, 1 failure, 77 skipped (--skip REASON, or a GStreamer
tool, element or ffmpeg missing).
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tool"))
from checks import check, failures  # noqa: E402
import damage  # noqa: E402

ARGS = None
ENV = None
WORK = None


def skip(reason):
    print(f"skipped: {reason}")
    sys.exit(77)


# ---------------------------------------------------------------------------
# GstStructure text, as gst_structure_to_string writes it (and gst-launch -m
# prints it): name, key=(type)value, ...; strings in quotes escape every byte
# outside [A-Za-z0-9_+-/:.] with a backslash, and those below 0x20 or above
# 0x7e as three octal digits.

def convert(typ, value):
    if typ in ("int", "uint", "gint64", "guint64"):
        return int(value)
    if typ == "boolean":
        return value in ("true", "1", "TRUE")
    if typ in ("double", "float"):
        return float(value)
    return value


def parse_structure(text, i=0):
    """(name, fields, index behind the ';' or end)."""
    m = re.compile(r"[^,;]*").match(text, i)
    name = m.group(0)
    i = m.end()
    fields = {}
    while i < len(text) and text[i] == ",":
        i += 1
        while text[i] == " ":
            i += 1
        m = re.compile(r"([^=]+)=\(([^)]+)\)").match(text, i)
        if m is None:
            raise ValueError(f"bad field at {text[i:i + 40]!r}")
        key, typ = m.group(1), m.group(2)
        i = m.end()
        if i < len(text) and text[i] == '"':
            raw = bytearray()
            i += 1
            while text[i] != '"':
                if text[i] == "\\":
                    if text[i + 1].isdigit():
                        raw.append(int(text[i + 1:i + 4], 8))
                        i += 4
                    else:
                        raw += text[i + 1].encode("utf-8")
                        i += 2
                else:
                    raw += text[i].encode("utf-8")
                    i += 1
            i += 1
            value = raw.decode("utf-8")
        elif i < len(text) and text[i] == "<":
            # A GstValueArray of numbers or booleans: < 1, 2 >.
            end = text.index(">", i)
            value = [convert(typ, v.strip()) for v in text[i + 1:end].split(",") if v.strip()]
            i = end + 1
            typ = "array"
        else:
            m = re.compile(r"[^,;]*").match(text, i)
            value = m.group(0)
            i = m.end()
        if typ in ("int", "uint", "gint64", "guint64", "boolean", "double", "float"):
            value = convert(typ, value)
        elif typ == "structure":
            value = parse_structure(value)[:2]
        fields[key] = value
    if i < len(text) and text[i] == ";":
        i += 1
    return name, fields, i


GOT_MESSAGE = re.compile(r'^Got message #\d+ from element "([^"]+)" \(element\): (.*)$')


def element_messages(stdout):
    """[(element name, structure name, fields)] of the element messages."""
    out = []
    for line in stdout.decode("utf-8", "replace").splitlines():
        m = GOT_MESSAGE.match(line)
        if m:
            name, fields, _ = parse_structure(m.group(2))
            out.append((m.group(1), name, fields))
    return out


# ---------------------------------------------------------------------------

def run(cmd, timeout=60):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV,
                          timeout=timeout)


def launch(description, flags=("-m",)):
    """gst-launch-1.0 FLAGS DESCRIPTION; the completed process."""
    proc = run(["gst-launch-1.0", *flags, *description.split()])
    check(proc.returncode == 0,
          f"gst-launch-1.0 {description}: exit {proc.returncode}: "
          f"{proc.stderr.decode('utf-8', 'replace')[-600:]}")
    return proc


def sink_to_files(label):
    """A multifilesink that writes every buffer it gets to a file of its own,
    and a function that returns their bytes in order once the pipeline ran."""
    folder = tempfile.mkdtemp(prefix="sink-", dir=WORK)

    def buffers():
        return [open(os.path.join(folder, n), "rb").read() for n in sorted(os.listdir(folder))]
    return f"multifilesink location={folder}/%06d.bin", buffers


def source(path, container):
    if container == "mp4":
        return f"filesrc location={path} ! qtdemux ! h265parse"
    return f"filesrc location={path} ! h265parse"


CAPS = "video/x-h265,stream-format=byte-stream,alignment=au"


def reference(path):
    """hevcparse --json over an Annex-B file: the per-AU records, the summary
    and the library's messages of each AU (au -> [line])."""
    proc = subprocess.run([ARGS.hevcparse, "--json", "--lib-messages=stderr", path],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    check(proc.returncode in (0, 1), f"hevcparse {path}: exit {proc.returncode}")
    objs = [json.loads(line) for line in proc.stdout.decode("utf-8").splitlines()]
    units = [o for o in objs if not o.get("summary")]
    summary = [o for o in objs if o.get("summary")][0]
    messages = {}
    tag = re.compile(r"^hevcparse: (.*): au (\d+): (.*)$")
    for line in proc.stderr.decode("utf-8").splitlines():
        m = tag.match(line)
        if m and m.group(1) == path:
            messages.setdefault(int(m.group(2)), []).append(m.group(3).rstrip())
    return units, summary, messages


def raw_library_output(path):
    """What the library printed over the whole file, as bytes."""
    proc = subprocess.run([ARGS.hevcparse, "--json", "--lib-messages=raw", path],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return proc.stderr


def packet_pts(mp4):
    """pts of every video packet of an MP4 in decoding order, in nanoseconds
    (ffprobe, an independent reading of the container)."""
    proc = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                           "packet=pts,time_base", "-show_entries", "stream=time_base", "-of",
                           "json", mp4], stdout=subprocess.PIPE, timeout=60)
    info = json.loads(proc.stdout)
    num, den = (int(x) for x in info["streams"][0]["time_base"].split("/"))
    return [int(p["pts"]) * num * 1000000000 // den for p in info["packets"]]


def make_mp4(annexb):
    """The stream in MP4, by ffmpeg. FFmpeg's raw H.265 reader gives no
    presentation times, so every sample has pts = dts; an edit list (the
    muxer's default) would then start the segment at the third picture, and
    every sink drops the two pictures before it. Hence no edit list."""
    mp4 = os.path.join(WORK, os.path.basename(annexb) + ".mp4")
    proc = subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", annexb, "-c", "copy",
                           "-use_editlist", "0", mp4],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    check(proc.returncode == 0, f"ffmpeg {annexb} -> mp4: {proc.stderr[-300:]!r}")
    return mp4


# ---------------------------------------------------------------------------
# Damaged copies of a real stream, made here. hevcparse must find failures in
# each (checked in check_stream); h265parse must pass them on unchanged.

def annexb_units(data):
    """(start, end, nal_unit_type) of every NAL unit; end excludes the zero_byte
    of the next unit's four-byte start code."""
    starts = [m.start() + 3 for m in re.finditer(b"\x00\x00\x01", data)]
    units = []
    for k, s in enumerate(starts):
        e = starts[k + 1] - 3 if k + 1 < len(starts) else len(data)
        while e > s and data[e - 1] == 0:
            e -= 1
        units.append((s, e, (data[s] >> 1) & 0x3F))
    return units


def damage_reference(data, path):
    """Removes access unit 1 (the first P picture, which the following B and
    P pictures refer to): they fail with a missing reference."""
    units, _, _ = reference(path)
    a = units[1]
    return data[:a["pos"]] + data[a["pos"] + a["size"]:]


def damage_pps(data, path):
    """Appends a byte 0x80 to the first PPS: its rbsp_trailing_bits are no
    longer the last bits, which the library refuses (the PPS is broken and
    the pictures that follow miss their references) and h265parse, which does
    not read behind the last element, passes."""
    s, e, _ = next(u for u in annexb_units(data) if u[2] == 34)
    return data[:e] + b"\x80" + data[e:]


# ---------------------------------------------------------------------------

def failures_of(messages, element="hevccheck0"):
    return [f for (el, name, f) in messages if el == element and name == "hevccheck-failure"]


def summaries_of(messages, element="hevccheck0"):
    return [f for (el, name, f) in messages if el == element and name == "hevccheck-summary"]


def check_stream(label, annexb, container, expect_failures):
    """One stream through the element; compares with hevcparse."""
    units, summary, lib_messages = reference(annexb)
    failing = [u for u in units if u["result"] != 0]
    check(bool(failing) == expect_failures,
          f"{label}: hevcparse reports {len(failing)} failing access units")
    path = make_mp4(annexb) if container == "mp4" else annexb

    sink, buffers = sink_to_files(label)
    proc = launch(f"{source(path, container)} ! {CAPS} ! hevccheck ! {sink}")
    messages = element_messages(proc.stdout)
    got = failures_of(messages)
    sums = summaries_of(messages)

    # Alignment: h265parse hands on one buffer per access unit of hevcparse.
    passed = buffers()
    check(len(passed) == len(units),
          f"{label}: {len(passed)} buffers reached the sink, hevcparse has {len(units)} units")

    check([(f["au"], f["code"], f["name"]) for f in got] ==
          [(u["au"], u["result"], u["result_name"]) for u in failing],
          f"{label}: failures (au, code) {[(f['au'], f['code']) for f in got]} != hevcparse "
          f"{[(u['au'], u['result']) for u in failing]}")
    for f in got:
        want = lib_messages.get(f["au"], [])
        have = [line.rstrip() for line in f["messages"].split("\n")] if f["messages"] else []
        check(have == want, f"{label}: au {f['au']}: messages {have} != hevcparse's {want}")
        nal = units[f["au"]].get("failing_nal")
        if nal is not None:
            check((f["nal_index"], f["nal_type"]) == (nal["index"], nal["type"]),
                  f"{label}: au {f['au']}: failing NAL unit {f['nal_index']} type "
                  f"{f['nal_type']}, hevcparse's {nal['index']} type {nal['type']}")
        check(f["text"] != "" and f["text"].isascii(), f"{label}: au {f['au']}: text {f['text']!r}")
        check(f["dropped"] is False, f"{label}: au {f['au']}: dropped without drop-failing")
    if container == "mp4" and got:
        pts = packet_pts(path)
        check([f["pts"] for f in got] == [pts[f["au"]] for f in got],
              f"{label}: failure pts {[f['pts'] for f in got]} are not ffprobe's "
              f"{[pts[f['au']] for f in got]}")

    if check(len(sums) == 1, f"{label}: {len(sums)} summary messages"):
        s = sums[0]
        check(s["access-units"] == summary["access_units"],
              f"{label}: summary counts {s['access-units']} access units, hevcparse "
              f"{summary['access_units']}")
        check(s["failing"] == summary["failed"], f"{label}: summary failing {s['failing']}")
        check(s["dropped"] == 0, f"{label}: summary dropped {s['dropped']}")
        want = {}
        for u in failing:
            want[u["result_name"]] = want.get(u["result_name"], 0) + 1
        check(s["errors"] == ("errors", want), f"{label}: summary errors {s['errors']} != {want}")
        # The summary comes after every failure.
        names = [name for (el, name, _) in messages if el == "hevccheck0"]
        check(names[-1] == "hevccheck-summary", f"{label}: summary is not the last message")
    return got


def check_drop(label, annexb, container):
    """drop-failing=true: the failing buffers, and only those, never reach the
    sink; their messages say dropped."""
    units, _, _ = reference(annexb)
    failing = {u["au"] for u in units if u["result"] != 0}
    path = make_mp4(annexb) if container == "mp4" else annexb
    runs = {}
    for drop in ("false", "true"):
        sink, buffers = sink_to_files(label)
        proc = launch(f"{source(path, container)} ! {CAPS} ! hevccheck drop-failing={drop} ! "
                      f"{sink}")
        runs[drop] = (element_messages(proc.stdout), buffers())
    all_buffers = runs["false"][1]
    messages, kept = runs["true"]
    check(len(all_buffers) == len(units), f"{label}: {len(all_buffers)} buffers without dropping")
    check(kept == [b for i, b in enumerate(all_buffers) if i not in failing],
          f"{label}: drop-failing passed {len(kept)} buffers, expected the "
          f"{len(units) - len(failing)} of result 0")
    got = failures_of(messages)
    check(sorted(f["au"] for f in got) == sorted(failing) and all(f["dropped"] for f in got),
          f"{label}: drop-failing failure messages {[(f['au'], f['dropped']) for f in got]}")
    sums = summaries_of(messages)
    check(len(sums) == 1 and sums[0]["dropped"] == len(failing) and
          sums[0]["access-units"] == len(units), f"{label}: drop-failing summary {sums}")


def check_lib_messages(label, annexb):
    """Where the library's messages go, seen on the application's standard
    output (gst-launch-1.0 -q prints nothing of its own)."""
    expected_raw = raw_library_output(annexb)
    check(len(expected_raw) > 0, f"{label}: the library printed nothing under hevcparse")
    pipeline = f"{source(annexb, 'annexb')} ! {CAPS} ! hevccheck lib-messages=%s ! fakesink"
    for mode, want in (("capture", b""), ("none", b""), ("pass", expected_raw)):
        proc = launch(pipeline % mode, flags=("-q",))
        check(proc.stdout == want, f"{label}: lib-messages={mode}: standard output "
              f"{proc.stdout[:200]!r}, expected {want[:200]!r}")
    for mode in ("none", "pass"):
        got = failures_of(element_messages(launch(pipeline % mode).stdout))
        check(got and all(f["messages"] == "" for f in got),
              f"{label}: lib-messages={mode}: the failure messages carry library messages")


def check_two_elements(pps_damaged, ref_damaged):
    """Two elements at once in one process, one capturing, one passing: each
    failure message carries its own call's messages, and the passing one's
    reach standard output (never the other's failure messages)."""
    _, _, pps_messages = reference(pps_damaged)
    ref_units, _, _ = reference(ref_damaged)
    ref_failing = sum(1 for u in ref_units if u["result"] != 0)
    proc = launch(f"{source(pps_damaged, 'annexb')} ! {CAPS} ! hevccheck name=a ! fakesink "
                  f"{source(ref_damaged, 'annexb')} ! {CAPS} ! hevccheck name=b "
                  f"lib-messages=pass ! fakesink")
    # b's messages are whole lines (one printf each, under the stdio lock),
    # but may fall between the two halves of a line that gst-launch prints
    # for a bus message: take them out before reading the bus messages.
    raw_line = re.compile(rb"\[HevcParse\]: Parse error! the error type is -5 \n")
    raw = len(raw_line.findall(proc.stdout))
    messages = element_messages(raw_line.sub(b"", proc.stdout))
    got = failures_of(messages, "a")
    check(got and all([line.rstrip() for line in f["messages"].split("\n")] ==
                      pps_messages.get(f["au"], []) for f in got),
          "two elements: the capturing element's messages are not its own")
    check(raw == ref_failing,
          f"two elements: {raw} messages of the passing element on standard output, "
          f"expected {ref_failing}")
    check(len(failures_of(messages, "b")) == ref_failing, "two elements: b's failures")


def au_files(annexb):
    """One file per access unit of an Annex-B stream, split where hevcparse
    splits it, and a multifilesrc that hands them on one buffer each: the
    packets reach the element byte for byte, with no parser in between that
    could refuse a damaged one (h265parse drops a stream whose PPS holds a
    value out of range). Returns (source, hevcparse's records)."""
    units, _, _ = reference(annexb)
    data = open(annexb, "rb").read()
    folder = tempfile.mkdtemp(prefix="au-", dir=WORK)
    for u in units:
        with open(os.path.join(folder, "%06d.bin" % u["au"]), "wb") as f:
            f.write(data[u["pos"]:u["pos"] + u["size"]])
    return f"multifilesrc location={folder}/%06d.bin index=0 caps={CAPS}", units


def failures_alone(description):
    """The failure messages of one element alone in a pipeline."""
    return failures_of(element_messages(launch(f"{description} ! hevccheck ! fakesink").stdout))


def check_pps_value_fields(base):
    """init_qp_minus26 = 40 in the first PPS of an 8-bit stream (allowed
    -26..25): access unit 0 fails with -3 and the message names the element,
    its value and range, the clause and the PPS unit byte for byte."""
    data, header = damage.pps_init_qp(open(base, "rb").read(), 40)
    path = os.path.join(WORK, "damaged-init-qp.hevc")
    with open(path, "wb") as f:
        f.write(data)
    src, units = au_files(path)
    got = failures_alone(src)
    if not check(got and got[0]["au"] == 0, f"init_qp: failures {[g['au'] for g in got]}"):
        return
    f = got[0]
    pps_index = [t for t in units[0]["nal_types"]].index(34)
    want = {"code": -3, "name": "HEVCPARSER_ERR_PPS_NAL", "element": "init_qp_minus26",
            "value": 40, "min": -26, "max": 25, "clause": "7.4.3.3.1", "nal_index": pps_index,
            "nal_type": 34, "nal_offset": header - units[0]["pos"], "parameter_set_id": 0}
    have = {k: f.get(k) for k in want}
    check(have == want, f"init_qp: fields {have} != {want}")
    check(f["check"] < 0 and f["check_name"].startswith("HEVCPARSER_ERR_"),
          f"init_qp: check {f['check']} {f['check_name']}")
    check("init_qp_minus26" in f["text"] and "40" in f["text"] and "-26" in f["text"],
          f"init_qp: text {f['text']!r}")
    check("missing_pocs" not in f, "init_qp: a PPS failure lists missing pictures")
    for g in got:
        nal = units[g["au"]]["failing_nal"]
        check(g["nal_offset"] == nal["offset"] - units[g["au"]]["pos"],
              f"init_qp: au {g['au']}: nal_offset {g['nal_offset']}, hevcparse's "
              f"{nal['offset'] - units[g['au']]['pos']}")


def check_missing_fields(base, ref_damaged):
    """The first P picture (au 1) dropped: the failures with -5 list the
    missing pictures by PicOrderCntVal. The dropped picture's POC comes from
    the committed record of the clean stream (FFmpeg's); every POC listed is
    that one or one of a picture that failed before (the library keeps no
    failed picture). x265 sends no long-term pictures here."""
    record = [line.split("\t") for line in
              open(base[:-len(".hevc")] + ".expect.tsv").read().splitlines()]
    poc_col = record[0].index("poc")
    pocs = [int(row[poc_col]) for row in record[1:]]
    dropped = pocs[1]
    damaged_pocs = pocs[:1] + pocs[2:]  # the damaged stream's au i is the clean one's i + 1
    src, units = au_files(ref_damaged)
    got = failures_alone(src)
    missing = [f for f in got if f["code"] == -5]
    check(missing, f"dropped reference: no -5 among {[(f['au'], f['code']) for f in got]}")
    failed_before = set()
    listed = 0
    for f in got:
        au = f["au"]
        if f["code"] == -5:
            pocs_listed, long_term = f.get("missing_pocs"), f.get("missing_long_term")
            if not check(isinstance(pocs_listed, list) and isinstance(long_term, list),
                         f"dropped reference: au {au}: no missing_pocs/missing_long_term lists"):
                continue
            check(len(pocs_listed) == len(long_term) == min(f["missing_count"], 16),
                  f"dropped reference: au {au}: {len(pocs_listed)} POCs, {len(long_term)} "
                  f"long-term flags, missing_count {f['missing_count']}")
            check(set(pocs_listed) <= {dropped} | failed_before,
                  f"dropped reference: au {au}: missing {pocs_listed}, dropped POC {dropped}, "
                  f"failed before {sorted(failed_before)}")
            check(not any(long_term), f"dropped reference: au {au}: long-term {long_term}")
            check(f["nal_type"] in range(0, 22), f"dropped reference: au {au}: "
                  f"nal_type {f['nal_type']} is no slice segment")
            listed += len(pocs_listed)
        failed_before.add(damaged_pocs[au])
    first = missing[0] if missing else None
    if first is not None and first["missing_count"] > 0:
        check(dropped in first["missing_pocs"],
              f"dropped reference: au {first['au']}: missing {first['missing_pocs']} "
              f"lacks the dropped POC {dropped}")
    elif first is not None:
        print(f"note: the library lists no missing picture for -5 (au {first['au']}: "
              f"{first['text']!r}); the lists were checked for shape only")


def check_side_by_side(sources):
    """Two elements in one pipeline, each on its own damaged stream, both
    capturing: each element's failure messages are exactly those it posts
    alone on that stream, every reason field and message included."""
    alone = {name: failures_alone(src) for name, src in sources.items()}
    description = " ".join(f"{src} ! hevccheck name={name} ! fakesink"
                           for name, src in sources.items())
    messages = element_messages(launch(description).stdout)
    for name in sources:
        got = failures_of(messages, name)
        check(alone[name] and got == alone[name],
              f"side by side: element {name}: {len(got)} failures differ from its "
              f"{len(alone[name])} alone: "
              f"{next(((a, b) for a, b in zip(got, alone[name]) if a != b), None)}")


def check_findings(base):
    """A stream relabelled one level below what its pictures need (FFmpeg's
    hevc_metadata): every access unit passes, the element posts a
    hevccheck-finding for each limit its SPS breaks (au 0, the MaxLumaPs one
    among them) and its summary counts them under conformance."""
    low = os.path.join(WORK, "level-1.hevc")
    proc = run(["ffmpeg", "-v", "error", "-y", "-i", base, "-c", "copy", "-bsf:v",
                "hevc_metadata=level=1", "-f", "hevc", low])
    if not check(proc.returncode == 0, f"ffmpeg relabels the level: {proc.stderr[-200:]}"):
        return
    proc = launch(f"{source(low, 'annexb')} ! {CAPS} ! hevccheck ! fakesink")
    messages = element_messages(proc.stdout)
    findings = [f for (el, name, f) in messages if name == "hevccheck-finding"]
    summaries = summaries_of(messages)
    check(not failures_of(messages), "relabelled level: no failure")
    # The picture size and, at the VUI's 25 pictures a second, the luma
    # sample rate: both above level 1's.
    size = [f for f in findings if f.get("element") == "PicSizeInSamplesY"]
    check(findings and all(f.get("au") == 0 and f.get("check_name") == "HEVCPARSER_CHECK_LEVEL_LIMIT"
                           and f.get("severity") == "finding" for f in findings)
          and len(size) == 1 and size[0].get("max") == 36864 and size[0].get("clause") == "A.4.1",
          f"relabelled level: the findings of au 0, the picture size's among them: {findings}")
    check(len(summaries) == 1 and summaries[0].get("conformance") == len(findings)
          and summaries[0].get("failing") == 0,
          f"relabelled level: the summary counts the findings: {summaries}")



# ---------------------------------------------------------------------------
# Live pipelines, the description, joining, flushing.

def messages_named(messages, name, element="hevccheck0"):
    return [f for (el, n, f) in messages if el == element and n == name]


def check_stats_sequence(label, stats, summary):
    """The intervals follow one another, their counts add up to the totals
    they carry and to the summary's, and bitrate and framerate are the
    interval's bytes and units over its length."""
    if not check(stats, f"{label}: no hevccheck-stats message"):
        return
    units = 0
    for k, st in enumerate(stats):
        if k > 0:
            check(st["start"] == stats[k - 1]["end"] or st["start"] > stats[k - 1]["end"],
                  f"{label}: stats {k} starts at {st['start']} before {stats[k - 1]['end']}")
        units += st["access-units"]
        check(st["total-access-units"] == units,
              f"{label}: stats {k}: total-access-units {st['total-access-units']} != {units}")
        seconds = (st["end"] - st["start"]) / 1e9
        check(seconds > 0 and abs(st["bitrate"] - st["bytes"] * 8 / seconds) < 1e-6 * st["bitrate"] + 1
              and abs(st["framerate"] - st["access-units"] / seconds) < 1e-6,
              f"{label}: stats {k}: bitrate {st['bitrate']}, framerate {st['framerate']} over "
              f"{seconds} s of {st['bytes']} bytes, {st['access-units']} units")
    last = stats[-1]
    check(summary is not None and last["total-access-units"] == summary["access-units"]
          and last["total-failing"] == summary["failing"]
          and last["total-skipped"] == summary["skipped"]
          and last["total-errors"] == summary["errors"],
          f"{label}: the last stats' totals {last} are not the summary's {summary}")


def check_live():
    """A live source: statistics every 400 ms of running time (two seconds
    at 25 pictures a second: ten access units each), one description, no
    failure, no warning. The sink does not sync: on a loaded machine a
    syncing sink drops late buffers and warns, which says nothing of the
    element."""
    for element in ("videotestsrc", "x265enc"):
        if run(["gst-inspect-1.0", "--exists", element]).returncode != 0:
            check(False, f"live: the GStreamer element {element} is not installed")
            return
    proc = launch("videotestsrc is-live=true num-buffers=50 ! "
                  "video/x-raw,format=I420,width=320,height=240,framerate=25/1 ! "
                  "x265enc speed-preset=ultrafast tune=zerolatency ! h265parse ! "
                  "hevccheck stats-interval=400 ! fakesink sync=false")
    messages = element_messages(proc.stdout)
    stats = messages_named(messages, "hevccheck-stats")
    sums = summaries_of(messages)
    descriptions = messages_named(messages, "hevccheck-description")
    check(len(sums) == 1 and sums[0]["access-units"] == 50 and sums[0]["failing"] == 0,
          f"live: summaries {sums}")
    check_stats_sequence("live", stats, sums[0] if sums else None)
    full = [st for st in stats if st["end"] - st["start"] == 400000000]
    check(len(full) >= 4 and all(st["access-units"] == 10 and st["framerate"] == 25.0
                                 and st["bitrate"] > 0 and st["errors"] == ("errors", {})
                                 for st in full),
          f"live: the full intervals {[(st['access-units'], st['framerate']) for st in full]}")
    if check(len(descriptions) == 1, f"live: {len(descriptions)} descriptions"):
        d = descriptions[0]
        want = {"au": 0, "width": 320, "height": 240, "bit_depth_luma": 8,
                "chroma_format": "4:2:0", "profile": "Main", "framerate": "25/1"}
        check({k: d.get(k) for k in want} == want, f"live: description {d}")
    check(b"WARNING" not in proc.stdout and b"WARNING" not in proc.stderr,
          "live: a warning on the bus")


def check_description_change(first, second):
    """Two encodes one after the other through filesrc ! h265parse: a
    description at each one's first picture, with each one's figures (what
    hevcparse says of each alone), and no failure."""
    joined = os.path.join(WORK, "two-encodes.hevc")
    with open(joined, "wb") as f:
        f.write(open(first, "rb").read() + open(second, "rb").read())
    first_units, _, _ = reference(first)
    messages = element_messages(launch(f"filesrc location={joined} ! h265parse ! hevccheck "
                                       "stats-interval=0 ! fakesink").stdout)
    descriptions = messages_named(messages, "hevccheck-description")
    check(not failures_of(messages), f"two encodes: failures {failures_of(messages)}")
    check(not messages_named(messages, "hevccheck-stats"), "two encodes: stats with interval 0")
    if not check(len(descriptions) == 2, f"two encodes: {len(descriptions)} descriptions"):
        return
    check([d["au"] for d in descriptions] == [0, len(first_units)],
          f"two encodes: descriptions at {[d['au'] for d in descriptions]}")
    for d, path in zip(descriptions, (first, second)):
        u = reference(path)[0][0]
        check((d["width"], d["height"]) == (u["width"], u["height"]),
              f"two encodes: {os.path.basename(path)}: description {d['width']}x{d['height']}, "
              f"hevcparse {u['width']}x{u['height']}")
    a, b = descriptions
    check((a["bit_depth_luma"], a["hdr"]) == (8, "unspecified") and
          (b["bit_depth_luma"], b["hdr"], b["profile"]) == (10, "PQ", "Main 10"),
          f"two encodes: {a} then {b}")


def check_no_parser(path):
    """filesrc straight into hevccheck gives no access units (no caps), and
    typefind gives caps without an alignment: both stop with the message
    that names h265parse, and check nothing."""
    want = b"hevccheck needs whole access units: put h265parse in front"
    for label, middle in (("filesrc", ""), ("typefind", "typefind ! ")):
        cmd = ["gst-launch-1.0", "-m", *f"filesrc location={path} ! {middle}hevccheck ! "
               "fakesink".split()]
        try:
            proc = run(cmd, timeout=20)
            rc, out = proc.returncode, proc.stdout + proc.stderr
        except subprocess.TimeoutExpired as e:
            # gst-launch-1.0 itself now and then (about one run in 150)
            # stays in its event loop after two errors in preroll (the
            # element's, then the source's not-negotiated): the pipeline has
            # stopped, only the tool did not exit. The messages so far say
            # what the element did.
            rc, out = -1, (e.stdout or b"") + (e.stderr or b"")
        check(rc != 0 and want in out and b"hevccheck-failure" not in out,
              f"no parser ({label}): exit {rc}, output {out[-1500:]!r}")


def cut_stream(path, first_au, sets_from=None):
    """The stream from access unit first_au on; sets_from: the parameter set
    units of that stream's first access unit put in front."""
    units, _, _ = reference(path)
    data = open(path, "rb").read()
    out = data[units[first_au]["pos"]:]
    if sets_from is not None:
        head = sets_from[:units[0]["size"]]
        sets = b"".join(b"\x00\x00\x00\x01" + head[s:e] for s, e, t in annexb_units(head)
                        if t in (32, 33, 34))
        out = sets + out
    return out


def check_joining(path):
    """A stream joined in the middle of a GOP (x265-cra-start: a CRA with
    its parameter sets every 7 to 8 pictures, cut at access unit 3), fed
    one access unit a buffer: the pictures before the CRA, and the RASL
    pictures of that CRA, count as skipped, never failing, with or without
    the parameter sets in front; a failure that the start does not explain
    (a broken PPS in front) still fails."""
    data = open(path, "rb").read()
    damaged_sets, _ = damage.pps_init_qp(data, 40)
    cases = (("no parameter sets", cut_stream(path, 3), False),
             ("parameter sets in front", cut_stream(path, 3, data), False),
             ("a broken PPS in front", cut_stream(path, 3, damaged_sets), True))
    for label, cut, broken in cases:
        cut_path = os.path.join(WORK, "cut-" + label.replace(" ", "-") + ".hevc")
        with open(cut_path, "wb") as f:
            f.write(cut)
        src, units = au_files(cut_path)
        messages = element_messages(launch(f"{src} ! hevccheck ! fakesink").stdout)
        skipped = messages_named(messages, "hevccheck-skipped")
        failed = failures_of(messages)
        sums = summaries_of(messages)
        nonzero = [u["au"] for u in units if u["result"] != 0]
        first_irap = next(u["au"] for u in units if any(16 <= t <= 23 for t in u["nal_types"]))
        check(sorted([f["au"] for f in skipped] + [f["au"] for f in failed]) == nonzero,
              f"joining, {label}: skipped {[f['au'] for f in skipped]} and failing "
              f"{[f['au'] for f in failed]} are not hevcparse's failing {nonzero}")
        if broken:
            check(failed and failed[0]["au"] == 0 and failed[0]["code"] == -3,
                  f"joining, {label}: the broken PPS does not fail: {failed[:1]}")
            continue
        check(not failed, f"joining, {label}: failing {[(f['au'], f['code']) for f in failed]}")
        rasl = [u["au"] for u in units if u["au"] > first_irap and u["nal_types"][0] in (8, 9)]
        check(skipped and all(f["au"] < first_irap or f["au"] in rasl for f in skipped)
              and any(f["au"] < first_irap for f in skipped),
              f"joining, {label}: skipped {[f['au'] for f in skipped]}, first IRAP "
              f"{first_irap}")
        why = {f["why"] for f in skipped if f["au"] < first_irap}
        check(why == {"waiting for a random access point"}, f"joining, {label}: why {why}")
        check(len(sums) == 1 and sums[0]["skipped"] == len(skipped) and sums[0]["failing"] == 0,
              f"joining, {label}: summary {sums}")


def gi_python():
    """A Python with GStreamer's GObject introspection: this one, else
    Debian's."""
    probe = "import gi; gi.require_version('Gst', '1.0'); from gi.repository import Gst"
    for python in (sys.executable, "/usr/bin/python3"):
        if shutil.which(python) and subprocess.run([python, "-c", probe],
                                                   stderr=subprocess.DEVNULL).returncode == 0:
            return python
    return None


def check_flush_seek(path):
    """A flushing seek into the middle of x265-cra-start in MP4: the element
    starts over on a fresh context (the CRA it lands on gets a new
    description, its RASL pictures count as skipped, never failing), the
    interval restarts (the last statistics count only what came after the
    seek) and the totals go on."""
    python = gi_python()
    if not check(python is not None, "flush seek: no Python with GStreamer's GObject "
                 "introspection (python3-gi, gir1.2-gstreamer-1.0)"):
        return
    mp4 = make_mp4(path)
    proc = subprocess.run([python, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                "flush_seek.py"), mp4, "0.5"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV, timeout=60)
    if not check(proc.returncode == 0, f"flush seek: exit {proc.returncode}: "
                 f"{proc.stderr.decode('utf-8', 'replace')[-400:]}"):
        return
    result = json.loads(proc.stdout)
    seek = result["messages"].index("seek")
    before = [parse_structure(t)[:2] for t in result["messages"][:seek]]
    after = [parse_structure(t)[:2] for t in result["messages"][seek + 1:]]
    units, _, _ = reference(path)
    pre = result["before_seek"]
    named = lambda ms, n: [f for (name, f) in ms if name == n]  # noqa: E731
    stats = named(after, "hevccheck-stats")
    sums = named(after, "hevccheck-summary")
    post = result["after"] - pre
    check(0 < pre < len(units) and 0 < post < len(units),
          f"flush seek: {pre} access units before the seek, {post} after")
    check(len(named(before, "hevccheck-description")) == 1 and
          len(named(after, "hevccheck-description")) == 1,
          f"flush seek: descriptions before {named(before, 'hevccheck-description')}, after "
          f"{named(after, 'hevccheck-description')}")
    check(not named(after, "hevccheck-failure") and named(after, "hevccheck-skipped"),
          f"flush seek: failures {named(after, 'hevccheck-failure')}, skipped "
          f"{len(named(after, 'hevccheck-skipped'))} after the seek")
    check(len(stats) == 1 and stats[0]["access-units"] == post and
          stats[0]["total-access-units"] == result["after"],
          f"flush seek: stats after the seek {stats}, {post} units after, {result['after']} in all")
    check(len(sums) == 1 and sums[0]["access-units"] == result["after"],
          f"flush seek: summary {sums}")

def check_inspect():
    proc = run(["gst-inspect-1.0", "hevccheck"])
    text = proc.stdout.decode("utf-8", "replace")
    check(proc.returncode == 0, f"gst-inspect-1.0 hevccheck: exit {proc.returncode}")
    for want in ("Filename", os.path.join(ARGS.plugin_dir, "libgsthevccheck.so"),
                 "GstBaseTransform", "drop-failing", "Boolean. Default: false", "lib-messages",
                 '"capture"', "pass", "none", "video/x-h265", "stream-format: byte-stream",
                 "alignment: au", "stats-interval", "Unsigned Integer. Range: 0 - 4294967295 "
                 "Default: 1000", "access-units", "failing", "skipped", "dropped", "findings",
                 "Unsigned Integer64", "readable", "put h265parse in front", "MIT/X11"):
        check(want in text, f"gst-inspect-1.0 hevccheck: no {want!r} in its output")
    if ARGS.verbose:
        print(text)


def main():
    global ARGS, ENV, WORK
    parser = argparse.ArgumentParser()
    parser.add_argument("--plugin-dir")
    parser.add_argument("--skip", help="report skipped with this reason")
    parser.add_argument("--hevcparse", required=True)
    parser.add_argument("--data", required=True, help="tests/data")
    parser.add_argument("--preload", default="", help="LD_PRELOAD for GStreamer processes")
    parser.add_argument("-v", "--verbose", action="store_true")
    ARGS = parser.parse_args()
    if ARGS.skip:
        skip(ARGS.skip)
    for tool in ("gst-launch-1.0", "gst-inspect-1.0", "ffmpeg", "ffprobe"):
        if shutil.which(tool) is None:
            skip(f"{tool} is not installed (gstreamer1.0-tools, ffmpeg)")

    WORK = tempfile.mkdtemp(prefix="hevccheck-test-")
    try:
        ENV = dict(os.environ)
        ENV["GST_PLUGIN_PATH"] = ARGS.plugin_dir
        # A registry of our own: no stale entry of another build, no race
        # with other tests over the user's registry.
        ENV["GST_REGISTRY"] = os.path.join(WORK, "registry.bin")
        ENV.pop("GST_DEBUG", None)
        if ARGS.preload:
            # The sanitizer build: the runtime first in the uninstrumented
            # gst-launch-1.0. GLib and GStreamer keep allocations for the
            # life of the process, which LeakSanitizer would report: leak
            # detection is off in these processes; ASan and UBSan stay on.
            ENV["LD_PRELOAD"] = ARGS.preload
            ENV["ASAN_OPTIONS"] = ENV.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        for element in ("h265parse", "qtdemux", "filesrc", "fakesink", "multifilesink",
                        "multifilesrc"):
            if run(["gst-inspect-1.0", "--exists", element]).returncode != 0:
                skip(f"the GStreamer element {element} is not installed "
                     "(gstreamer1.0-plugins-base, -good, -bad)")

        check_inspect()

        clean = ["x265-main-bpyramid-ref4", "x265-aud-repeat-headers-hash", "x265-slices2"]
        for name in clean:
            path = os.path.join(ARGS.data, name + ".hevc")
            if not os.path.exists(path):
                check(False, f"missing stream {path}")
                continue
            for container in ("annexb", "mp4"):
                check_stream(f"{name} ({container})", path, container, expect_failures=False)

        base = os.path.join(ARGS.data, "x265-main-bpyramid-ref4.hevc")
        data = open(base, "rb").read()
        damaged = {}
        for kind, damage in (("ref", damage_reference), ("pps", damage_pps)):
            damaged[kind] = os.path.join(WORK, f"damaged-{kind}.hevc")
            with open(damaged[kind], "wb") as f:
                f.write(damage(data, base))
            for container in ("annexb", "mp4"):
                got = check_stream(f"damaged {kind} ({container})", damaged[kind], container,
                                   expect_failures=True)
                if ARGS.verbose:
                    for f in got:
                        print(f"damaged {kind} ({container}): {f}")

        check_drop("damaged ref (annexb)", damaged["ref"], "annexb")
        check_drop("damaged pps (mp4)", damaged["pps"], "mp4")
        check_lib_messages("damaged pps", damaged["pps"])
        check_two_elements(damaged["pps"], damaged["ref"])
        check_pps_value_fields(base)
        check_findings(base)
        check_missing_fields(base, damaged["ref"])
        check_side_by_side({"a": au_files(os.path.join(WORK, "damaged-init-qp.hevc"))[0],
                            "b": f"{source(damaged['ref'], 'annexb')} ! {CAPS}",
                            "c": f"{source(damaged['pps'], 'annexb')} ! {CAPS}"})

        cra = os.path.join(ARGS.data, "x265-cra-start.hevc")
        hdr = os.path.join(ARGS.data, "x265-main10-confwin-hdr.hevc")
        if check(os.path.exists(cra) and os.path.exists(hdr), f"missing stream {cra} or {hdr}"):
            check_no_parser(cra)
            check_live()
            check_description_change(base, hdr)
            check_joining(cra)
            check_flush_seek(cra)
    finally:
        shutil.rmtree(WORK, ignore_errors=True)

    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("hevccheck: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
