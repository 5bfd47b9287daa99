#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Command-line behaviour of hevcparse: options, bad input, exit status, the
separation of the library's messages from the report, standard input, the
bundled sample, splitting across read boundaries, file names that are not
UTF-8 in JSON, a reader that closes the report early, multi-layer streams,
streams that end without a picture, a file that shrinks while it is read and
the progress line.

Most of these do not depend on the library's parameter set and slice parsers:
the streams built here consist of NAL units that the library's intake handles
by their header alone (access unit delimiters, SEI, a refused header, units of
layers above 0). The multi-layer test adds a second layer to the bundled
sample and compares with the sample's own report.

With --streams FOLDER only the standard input check runs, over the NAME.hevc
of that folder. Exit status: 0 pass, 1 failure, 77 no stream in FOLDER
(CTest skip).
"""
import argparse
import json
import os
import pty
import select
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, verdict  # noqa: E402
import damage  # noqa: E402

TOOL = None
SAMPLE = None


def run(args, stdin=None, input_bytes=None):
    proc = subprocess.run([TOOL] + args, stdin=stdin, input=input_bytes,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return proc.returncode, proc.stdout, proc.stderr


def json_lines(out):
    """The report as objects; fails the test if a line is not UTF-8 JSON."""
    objs = []
    for line in out.splitlines():
        try:
            objs.append(json.loads(line.decode("utf-8")))
        except ValueError:  # UnicodeDecodeError included
            check(False, f"report line is not JSON: {line[:80]!r}")
    return objs


def units_of(objs):
    return [o for o in objs if not o.get("summary")]


def summaries_of(objs):
    return [o for o in objs if o.get("summary")]


# NAL units for streams that need no parameter sets.
def nal(nal_type, payload=b"\x80", temporal_id_plus1=1, forbidden=0, layer=0):
    """A NAL unit behind a four-byte start code; the header fields by name."""
    return b"\x00\x00\x00\x01" + with_layer(
        bytes([(forbidden << 7) | (nal_type << 1), temporal_id_plus1]) + payload, layer)


def with_layer(unit, layer):
    """A NAL unit (header first, no start code) with nuh_layer_id set: six
    bits, the low bit of the first header byte and the top five of the second."""
    return bytes([(unit[0] & 0xFE) | (layer >> 5), (unit[1] & 0x07) | ((layer & 0x1F) << 3)]) \
        + unit[2:]


AUD = nal(35, b"\x50")  # pic_type 2, rbsp_stop_one_bit
SEI = nal(39, b"\x05\x01\x00\x80")  # an empty-ish user_data_unregistered
# A TRAIL_R slice segment whose header has forbidden_zero_bit 1: the library
# refuses it (-13) before reading any parameter set.
BAD_SLICE = nal(1, b"\x80", forbidden=1)


def write(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


# ---------------------------------------------------------------------------

def test_help_version_usage():
    rc, out, err = run(["--help"])
    check(rc == 0 and out.startswith(b"Usage: hevcparse") and b"--json" in out and not err,
          "--help prints the usage on stdout, exit 0")
    rc, out, err = run(["--version"])
    check(rc == 0 and out.startswith(b"hevcparse ") and not err, "--version, exit 0")
    for args in (["--frobnicate"], ["--lib-messages=loud"], ["-", "-"]):
        rc, out, err = run(args)
        check(rc == 2 and not out and len(err.decode().strip().splitlines()) >= 1
              and err.startswith(b"hevcparse: "), f"usage error {args}: exit 2, message")


NO_START_CODE = "no start code (00 00 01): not an Annex-B byte stream"


def test_bad_input(tmp):
    empty = write(tmp, "empty.hevc", b"")
    text = write(tmp, "text.hevc", b"this is not a video stream\n" * 100)
    zeros = write(tmp, "zeros.hevc", bytes(5000))
    one_zero = write(tmp, "onezero.hevc", b"\x00\x01" * 3000)  # 00 01 is no start code
    folder = os.path.join(tmp, "folder.hevc")
    os.mkdir(folder)
    cases = [
        (os.path.join(tmp, "missing.hevc"), "cannot open: No such file or directory"),
        (folder, "is a directory"),
        (empty, "empty input"),
        (text, NO_START_CODE),
        (zeros, NO_START_CODE),
        (one_zero, NO_START_CODE),
    ]
    if os.geteuid() != 0:
        locked = write(tmp, "locked.hevc", AUD)
        os.chmod(locked, 0)
        cases.append((locked, "cannot open: Permission denied"))
    elif os.path.exists("/proc/self/mem"):
        # Root reads every file; reading offset 0 of a process's memory fails.
        cases.append(("/proc/self/mem", "read error: Input/output error"))
    for path, message in cases:
        for mode in ([], ["--json"]):
            rc, out, err = run(mode + [path])
            lines = err.decode("utf-8", "replace").splitlines()
            check(rc == 2, f"{path} {mode}: exit status {rc}, expected 2")
            check(lines == [f"hevcparse: {path}: {message}"],
                  f"{path} {mode}: one line on stderr with '{message}', got {lines}")
            if mode:
                objs = json_lines(out)
                check(len(objs) == 1 and objs[0].get("summary") and objs[0]["status"] == 2
                      and objs[0]["error"] == message,
                      f"{path} --json: one summary object with the error, got {objs}")
            else:
                check(message.encode() in out and b"summary" in out,
                      f"{path}: the summary names the error")
    # Empty standard input.
    rc, out, err = run(["-"], input_bytes=b"")
    check(rc == 2 and err == b"hevcparse: -: empty input\n", "empty standard input, exit 2")
    # A bad file among good ones: the good one is still checked, exit 2.
    good = write(tmp, "aud.hevc", AUD + SEI)
    rc, out, err = run(["--json", good, os.path.join(tmp, "missing.hevc")])
    objs = json_lines(out)
    check(rc == 2 and len(units_of(objs)) == 1 and len(summaries_of(objs)) == 3,
          "a good and a missing file: the good one reported, two summaries and a total, exit 2")


def ends_without_picture(au, pos, types):
    """Why a stream whose last access unit holds no slice segment fails."""
    return (f"ends without a picture: truncated? (its last access unit, au {au} at offset {pos}, "
            f"holds NAL units of types {types} and no slice segment)")


def test_exit_status_and_messages(tmp):
    ok = write(tmp, "ok.hevc", AUD + SEI + AUD)
    rc, out, err = run(["--json", ok])
    objs = json_lines(out)
    units = units_of(objs)
    check(rc == 1 and len(units) == 1
          and err.decode() == f"hevcparse: {ok}: {ends_without_picture(0, 0, '35,39,35')}\n",
          f"AUD+SEI+AUD is one access unit and no picture: exit 1, truncated? (rc {rc}, {err!r})")
    if units:
        u = units[0]
        check(u["nal_types"] == [35, 39, 35] and u["slices"] == 0 and u["result"] == 0
              and u["result_name"] == "HEVCPARSER_OK" and u["slice_type"] is None
              and u["poc"] is None and u["width"] is None and u["slice_types"] == []
              and u["multi_slice"] is False and u["pos"] == 0 and u["size"] == len(AUD + SEI + AUD),
              f"an access unit without slices reports nulls: {u}")

    # AUD, refused slice | AUD: two access units, the first fails with -13.
    # The last unit has no picture: one line on standard error, whatever
    # becomes of the library's messages.
    stream = AUD + BAD_SLICE + AUD + SEI
    bad = write(tmp, "bad.hevc", stream)
    truncated = f"hevcparse: {bad}: {ends_without_picture(1, len(AUD + BAD_SLICE) + 1, '35,39')}\n"
    truncated = truncated.encode()
    for mode in ("attach", "raw", "stderr", "text", "none", None):
        rc, out, err = run(["--json"] + ([f"--lib-messages={mode}"] if mode else []) + [bad])
        mode = mode or "text (default)"
        objs = json_lines(out)
        units = units_of(objs)
        check(rc == 1, f"--lib-messages={mode}: a failing unit gives exit 1 (rc {rc})")
        check([u["result"] for u in units] == [-13, 0]
              and units[0]["result_name"] == "HEVCPARSER_ERR_SLICE_VALUE"
              and units[0]["nal_types"] == [35, 1] and units[0]["slices"] == 1
              and units[1]["pos"] == len(AUD + BAD_SLICE) + 1,
              f"--lib-messages={mode}: results and split of the refused slice: {units}")
        summary = summaries_of(objs)
        check(len(summary) == 1 and summary[0]["errors"] == {"HEVCPARSER_ERR_SLICE_VALUE": {"code": -13, "count": 1}}
              and summary[0]["failed"] == 1 and summary[0]["status"] == 1,
              f"--lib-messages={mode}: the summary counts the error: {summary}")
        check(units[0]["error"] is not None and units[0]["error"]["result"] == -13
              and units[0]["error"]["nal_index"] == 1 and units[1]["error"] is None,
              f"--lib-messages={mode}: the error object of the refused slice alone: "
              f"{[u['error'] for u in units]}")
        if mode.startswith("text"):
            # The failure's reason is its error object; no other message.
            check(err == truncated and units[0]["messages"] == [] and units[1]["messages"] == [],
                  f"--lib-messages={mode}: no message besides the reason, stderr without: "
                  f"{units[0].get('messages')} {err!r}")
        elif mode in ("attach", "raw"):
            check(b"[HevcParser]\xa3\xba" in err and b"error type is -13" in err,
                  f"--lib-messages={mode}: the bytes as the library wrote them on stderr: {err!r}")
            check(err.endswith(truncated) and units[0]["messages"] == [
                      "[HevcParser]\uff1anal unit type\uff1a1",
                      "[HevcParse]: Parse error! the error type is -13"]
                  and units[1]["messages"] == [],
                  f"--lib-messages={mode}: the messages in the report, in UTF-8: "
                  f"{units[0].get('messages')} {err!r}")
        elif mode == "stderr":
            check(all(u["messages"] is None for u in units),
                  f"--lib-messages=stderr: no messages in the report: {units}")
            text = err.decode("utf-8")
            check(f"hevcparse: {bad}: au 0: [HevcParser]\uff1anal unit type\uff1a1" in text
                  and f"au 0: [HevcParse]: Parse error! the error type is -13" in text,
                  f"library messages tagged on stderr: {text!r}")
        else:
            check(err == truncated, f"--lib-messages=none: no message on stderr, got {err!r}")
    rc, out, err = run(["--no-lib-messages", bad])
    check(rc == 1 and err == truncated, "--no-lib-messages drops the messages")

    # Text report and --quiet.
    rc, out, err = run(["--lib-messages=none", bad])
    lines = out.decode().splitlines()
    check(rc == 1 and any("HEVCPARSER_ERR_SLICE_VALUE" in l for l in lines)
          and any(l.split()[:2] == ["1", str(len(AUD + BAD_SLICE) + 1)] for l in lines),
          f"text report lists both units: {lines}")
    rc, out, err = run(["--quiet", "--lib-messages=none", bad])
    lines = out.decode().splitlines()
    unit_lines = [l for l in lines if l.split() and l.split()[0].isdigit()]
    check(rc == 1 and len(unit_lines) == 1 and "-13" in unit_lines[0] and "summary" in out.decode(),
          f"--quiet shows only the failing unit and the summary: {lines}")
    rc, out, err = run(["--quiet", "--json", "--lib-messages=none", bad])
    objs = json_lines(out)
    check(rc == 1 and [u["au"] for u in units_of(objs)] == [0] and len(summaries_of(objs)) == 1,
          "--quiet --json: the failing unit and the summary")


def test_file_names_in_json(tmp):
    """File names are bytes: the "file" of every JSON line is the name decoded
    as UTF-8, each ill-formed sequence one U+FFFD (as Python's "replace"
    decodes), with quotes, backslashes and control characters escaped."""
    folder = os.fsencode(tmp)
    names = [
        b"\xff\xfe.hevc",              # bytes that begin no sequence
        b"caf\xc3\xa9 \xe2\x82\xac.hevc",  # well-formed UTF-8, kept
        b"cut\xe2\x82.hevc",           # a sequence cut short: one U+FFFD
        b"\xc0\xaf\xe0\x80\xaf.hevc",     # overlong forms
        b"\xed\xa0\x80\xf4\x90\x80\x80.hevc",  # a surrogate, above U+10FFFF
        b"\xf0\x9f\x98\x80\xf0\x9f\x98.hevc",  # four bytes, then three of four
        b'q"b\\\x01\x1f\x7f\xc3.hevc',    # escapes, then a lone lead byte
    ]
    for raw in names:
        path = os.path.join(folder, raw)
        want = path.decode("utf-8", "replace")
        try:
            with open(path, "wb") as f:
                f.write(AUD + BAD_SLICE + AUD)
        except OSError as e:
            check(False, f"cannot create a file named {raw!r}: {e}")
            continue
        rc, out, err = run(["--json", "--no-lib-messages", path, path + b".missing"])
        objs = json_lines(out)
        files = [o.get("file", "<none>") for o in objs]
        check(rc == 2 and files == [want, want, want, want + ".missing", None],
              f"{raw!r}: units, summaries and the missing file's summary name the file "
              f"{want!r}: {files}")
        check(all(b"\\ufffd" not in line and (b"\xef\xbf\xbd" in line) == ("\ufffd" in want)
                  for line in out.splitlines()[:-1]),
              f"{raw!r}: U+FFFD written in UTF-8 exactly where the name needs it")


def run_into_closing_reader(args, feed=None):
    """Runs the tool with its report read by a reader that takes one line and
    closes the pipe, as `| head -1` does; feed, if given, is written to the
    tool's standard input over and over, without end. The tool runs with
    SIGPIPE at its default. Returns (status, first line, stderr), status None
    when the tool did not end."""
    proc = subprocess.Popen([TOOL] + args, stdin=subprocess.PIPE if feed else subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    err = bytearray()

    def feeder():
        try:
            while True:
                proc.stdin.write(feed)
        except OSError:  # BrokenPipeError once the tool has stopped reading
            pass
        try:
            proc.stdin.close()
        except OSError:
            pass

    threads = [threading.Thread(target=lambda: err.extend(proc.stderr.read()))]
    if feed:
        threads.append(threading.Thread(target=feeder))
    for t in threads:
        t.start()
    first = proc.stdout.readline()
    proc.stdout.close()
    try:
        rc = proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        rc = None
    for t in threads:
        t.join(timeout=10)
    return rc, first, bytes(err)


def test_closed_report_pipe(tmp):
    """A reader that goes away ends the tool quietly with status 3: no signal,
    nothing on standard error, no more input read. The reports are far larger
    than the stdio buffer and the pipe together."""
    with open(SAMPLE, "rb") as f:
        one = f.read()
    big = write(tmp, "pipe.hevc", one * ((8 << 20) // len(one)))
    cases = [
        ("--json FILE", ["--json", big], None, lambda l: json.loads(l)["au"] == 0),
        ("text FILE", [big], None, lambda l: l.startswith(b"# ")),
        ("--json, endless standard input", ["--json", "-"], one,
         lambda l: json.loads(l)["file"] == "-"),
        ("--json --quiet, two files", ["--json", "--quiet", SAMPLE, big] * 20, None,
         lambda l: json.loads(l)["summary"]),
    ]
    for name, args, feed, first_ok in cases:
        rc, first, err = run_into_closing_reader(args, feed)
        check(rc == 3 and err == b"",
              f"{name}, reader closes after one line: exit 3 and stderr empty, got "
              f"{'no end' if rc is None else rc} and {err[:200]!r}")
        try:
            good = first_ok(first)
        except (ValueError, KeyError):
            good = False
        check(good, f"{name}: the first line reads as usual: {first[:80]!r}")


def report_without_file(objs):
    """Report objects without what differs between two runs of one stream."""
    clean = []
    for o in objs:
        o = dict(o)
        for key in ("file", "timing"):
            o.pop(key, None)
        clean.append(o)
    return clean


def test_stdin_equals_file(paths):
    for path in paths:
        rc_file, out_file, _ = run(["--json", "--no-lib-messages", path])
        with open(path, "rb") as f:
            rc_pipe, out_pipe, _ = run(["--json", "--no-lib-messages", "-"], stdin=f)
        a, b = json_lines(out_file), json_lines(out_pipe)
        check(rc_file == rc_pipe and report_without_file(a) == report_without_file(b)
              and all(o["file"] == "-" for o in b),
              f"{path}: the report through standard input equals the file's")


def test_bundled_sample():
    rc_default, out_default, _ = run(["--json", "--no-lib-messages"])
    rc_file, out_file, _ = run(["--json", "--no-lib-messages", SAMPLE])
    a, b = json_lines(out_default), json_lines(out_file)
    check(rc_default == rc_file and report_without_file(a) == report_without_file(b)
          and len(units_of(a)) > 0 and a[0]["file"] == "<bundled sample>",
          "without a file the bundled sample is checked, with the same report as the file")
    rc, out, _ = run([])
    check(out.startswith(b"# <bundled sample>\n") and b"summary <bundled sample>" in out,
          "the default text report names the bundled sample")


def test_split_across_reads(tmp):
    """A stream well over the read size, through a file and through a pipe
    (which reads in small pieces): each copy of the sample splits as the
    sample does, shifted by its offset, except that the zero bytes in front of
    a copy's first start code prefix go with the unit before."""
    with open(SAMPLE, "rb") as f:
        one = f.read()
    copies = (3 << 20) // len(one) + 1
    big = write(tmp, "big.hevc", one * copies)
    _, out, _ = run(["--json", "--no-lib-messages", SAMPLE])
    single = [(u["pos"], u["size"], u["nal_types"], u["slices"]) for u in units_of(json_lines(out))]
    lead = one.find(b"\x00\x00\x01")
    want = []
    for k in range(copies):
        for i, (pos, size, types, slices) in enumerate(single):
            pos += k * len(one)
            if i == 0 and k > 0:
                pos, size = pos + lead, size - lead
            if i == len(single) - 1 and k < copies - 1:
                size += lead
            want.append((pos, size, types, slices))
    _, out, _ = run(["--json", "--no-lib-messages", big])
    got = [(u["pos"], u["size"], u["nal_types"], u["slices"]) for u in units_of(json_lines(out))]
    check(got == want, f"{copies} copies of the sample split like the sample ({len(got)} units)")
    with open(big, "rb") as f:
        _, out, _ = run(["--json", "--no-lib-messages", "-"], stdin=f)
    got = [(u["pos"], u["size"], u["nal_types"], u["slices"]) for u in units_of(json_lines(out))]
    check(got == want, "the same through standard input")

    # Start codes of every form at every offset of a read: zero runs of 2 to 6
    # bytes before 0x01, trailing zeros, a NAL unit at the very end.
    parts = [AUD, BAD_SLICE + b"\x00\x00", b"\x00" + AUD, SEI, b"\x00\x00\x00" + AUD[1:]]
    repeats = 30000
    stream = b"".join(parts) * repeats + AUD
    path = write(tmp, "mixed.hevc", stream)
    for how in ("file", "pipe"):
        if how == "file":
            rc, out, _ = run(["--json", "--no-lib-messages", path])
        else:
            with open(path, "rb") as f:
                rc, out, _ = run(["--json", "--no-lib-messages", "-"], stdin=f)
        units = units_of(json_lines(out))
        pos = 0
        tiles = True
        for u in units:
            tiles = tiles and u["pos"] == pos
            pos += u["size"]
        check(tiles and pos == len(stream), f"{how}: units tile a stream of mixed start codes")
        # An AUD behind a slice begins a unit, AUD and SEI behind no slice do not.
        types = [u["nal_types"] for u in units]
        check(len(units) == repeats + 1 and types[0] == [35, 1]
              and all(t == [35, 39, 35, 35, 1] for t in types[1:-1])
              and types[-1] == [35, 39, 35, 35],
              f"{how}: access units of the mixed stream ({len(units)} units)")
        # Zero bytes in front of a start code prefix stay with the unit before:
        # two trailing zeros, one more, and the zero_byte of the AUD.
        check(units[0]["size"] == len(AUD + BAD_SLICE) + 4,
              f"{how}: zero bytes belong to the unit before the prefix: {units[0]['size']}")


def nal_units(data):
    """(offset of the 00 00 01 prefix, NAL unit without start code and without
    the zero bytes behind it) for every NAL unit of an Annex-B stream."""
    starts = []
    i = data.find(b"\x00\x00\x01")
    while i >= 0:
        starts.append(i)
        i = data.find(b"\x00\x00\x01", i + 3)
    ends = starts[1:] + [len(data)]
    return [(a, data[a + 3:b].rstrip(b"\x00")) for a, b in zip(starts, ends)]


def unit_lines(out):
    """The per-unit lines of a text report, split into columns."""
    return [l.split() for l in out.decode().splitlines() if l.split() and l.split()[0].isdigit()]


# What the library says about an access unit, in JSON and in the text report
# (columns code, result, picture, type, poc, slices, multi).
LIBRARY_FIELDS = ("result", "result_name", "width", "height", "slice_type", "slice_types", "poc",
                  "slices", "multi_slice")
SUMMARY_FIELDS = ("access_units", "pictures", "no_slice", "failed", "errors", "status")


def test_multi_layer(tmp):
    """Units of layers above 0 stay in the access unit of their base-layer
    picture, are listed with their layer and change nothing else: a second
    layer behind every access unit of the sample checks like the sample."""
    with open(SAMPLE, "rb") as f:
        one = f.read()
    rc_one, out, _ = run(["--json", "--no-lib-messages", SAMPLE])
    objs_one = json_lines(out)
    base = units_of(objs_one)
    if not check(rc_one == 0 and len(base) > 1, f"the sample checks clean (rc {rc_one})"):
        return
    nals = nal_units(one)
    stream = b""
    want = []  # (pos, nal_types, nal_layers, text nal_types) of every access unit
    for u in base:
        units = [n for at, n in nals if u["pos"] <= at < u["pos"] + u["size"]]
        check([(n[0] >> 1) & 0x3F for n in units] == u["nal_types"]
              and u["nal_layers"] == [0] * len(units),
              f"au {u['au']} of the sample: the NAL units the tool reports, all of layer 0")
        start = len(stream)
        for n in units + [with_layer(n, 1) for n in units]:
            stream += b"\x00\x00\x00\x01" + n
        text = ",".join([str(t) for t in u["nal_types"]] + [f"{t}:1" for t in u["nal_types"]])
        # The zero_byte of the first start code goes with the unit before.
        want.append((start + 1 if start else 0, u["nal_types"] * 2,
                     [0] * len(units) + [1] * len(units), text))
    path = write(tmp, "two-layers.hevc", stream)
    rc, out, _ = run(["--json", "--no-lib-messages", path])
    objs = json_lines(out)
    two = units_of(objs)

    # The splitter, whatever the library says.
    ends = [w[0] for w in want[1:]] + [len(stream)]
    check([(u["pos"], u["size"]) for u in two] == [(w[0], e - w[0]) for w, e in zip(want, ends)],
          f"two layers: the access units of the sample, each with its layer-1 copies "
          f"({len(two)} units for {len(base)})")
    check([(u["nal_types"], u["nal_layers"]) for u in two] == [w[1:3] for w in want],
          "two layers: nal_types and nal_layers list both layers")
    check([u["slices"] for u in two] == [u["slices"] for u in base],
          "two layers: slices counts the base layer's slice segments")

    # The library: the second layer changes nothing.
    for i, (a, b) in enumerate(zip(base, two)):
        diff = {k: (b[k], a[k]) for k in LIBRARY_FIELDS if a[k] != b[k]}
        check(not diff, f"two layers: au {i} reports as in the sample: (got, sample) {diff}")
    summary_one, summary_two = summaries_of(objs_one), summaries_of(objs)
    check(rc == 0 and len(summary_two) == 1
          and all(summary_two[0][k] == summary_one[0][k] for k in SUMMARY_FIELDS),
          f"two layers: exit 0 and the summary of the sample (rc {rc}): {summary_two}")

    # The text report writes a layer-1 unit TYPE:1.
    rc_text, out, _ = run(["--no-lib-messages", path])
    _, out_one, _ = run(["--no-lib-messages", SAMPLE])
    lines, lines_one = unit_lines(out), unit_lines(out_one)
    check(rc_text == rc and [l[-1] for l in lines] == [w[3] for w in want],
          f"text: the nal_types column writes layer-1 units TYPE:1: {lines[0][-1:]}")
    check([l[3:10] for l in lines] == [l[3:10] for l in lines_one],
          "text: every access unit reports as in the sample")

    # Units of other layers neither begin an access unit nor count as slice
    # segments, whatever their type; nuh_layer_id takes all six bits. Each
    # access unit: text nal_types, nal_types, nal_layers, slices, result.
    cases = [
        # A layer-1 slice is no base-layer slice: the AUD behind it begins nothing.
        ("layer-1 slice", AUD + nal(1, layer=1) + AUD + SEI,
         [("35,1:1,35,39", [35, 1, 35, 39], [0, 1, 0, 0], 0, 0)]),
        # Behind a base-layer slice: AUD, SEI, VPS and a first slice segment
        # of other layers, then a base-layer AUD.
        ("other layers behind a slice",
         AUD + BAD_SLICE + nal(35, b"\x50", layer=33) + nal(39, SEI[6:], layer=33)
         + nal(32, layer=1) + nal(1, layer=62) + AUD,
         [("35,1,35:33,39:33,32:1,1:62", [35, 1, 35, 39, 32, 1], [0, 0, 33, 33, 1, 62], 1, -13),
          ("35", [35], [0], 0, 0)]),
    ]
    for name, data, want_units in cases:
        p = write(tmp, "layers.hevc", data)
        _, out, _ = run(["--json", "--no-lib-messages", p])
        units = units_of(json_lines(out))
        got = [(u["nal_types"], u["nal_layers"], u["slices"]) for u in units]
        check(got == [w[1:4] for w in want_units], f"{name}: split {got}")
        got = [u["result"] for u in units]
        check(got == [w[4] for w in want_units], f"{name}: results {got}")
        _, out, _ = run(["--no-lib-messages", p])
        got = [l[-1] for l in unit_lines(out)]
        check(got == [w[0] for w in want_units], f"{name}: text {got}")


def test_ends_without_picture(tmp):
    """The bundled sample (a real stream) with units behind its last picture:
    without a slice segment they make a last access unit with no picture,
    which fails the input (exit 1) in every listing, with one line on
    standard error and the reason in the summary; an end of bitstream says
    the stream ends there and passes. Every access unit before reports as in
    the sample."""
    with open(SAMPLE, "rb") as f:
        one = f.read()
    _, out, _ = run(["--json", "--no-lib-messages", SAMPLE])
    sample = [{k: u[k] for k in LIBRARY_FIELDS} for u in units_of(json_lines(out))]
    parameter_sets, _ = damage.trailing_parameter_sets(one)
    cases = [  # what follows the last picture, the stream, the last unit's types, fails
        ("its own VPS, SPS and PPS", parameter_sets, "32,33,34", True),
        ("a delimiter and an SEI message", one + AUD + SEI, "35,39", True),
        ("a delimiter and an end of bitstream", one + AUD + nal(37, b""), "35,37", False),
    ]
    for name, data, types, fails in cases:
        path = write(tmp, "ends.hevc", data)
        why = ends_without_picture(len(sample), len(one) + 1, types) if fails else None
        line = f"hevcparse: {path}: {why}\n".encode() if fails else b""
        for mode in ([], ["--json"], ["--csv"], ["--quiet", "--nal"]):
            rc, out, err = run(mode + ["--no-lib-messages", path])
            check(rc == int(fails) and err == line,
                  f"{name} {mode}: exit {rc}, stderr {err!r}; want {int(fails)} and {line!r}")
            if not mode:
                summary = out.decode().split("\nsummary ")[-1].splitlines()
                check((f"  truncated     {why}" in summary) == fails,
                      f"{name}: the text summary says why: {summary}")
        rc, out, _ = run(["--json", "--no-lib-messages", path])
        objs = json_lines(out)
        summary = summaries_of(objs)[0]
        check(summary.get("truncated") == why and summary["status"] == rc
              and summary["no_slice"] == 1 and summary["failed"] == 0,
              f"{name}: the JSON summary says why: {summary.get('truncated')!r}")
        check([{k: u[k] for k in LIBRARY_FIELDS} for u in units_of(objs)[:-1]] == sample,
              f"{name}: the access units before report as in the sample")

    # A failure like any other: --first-error (--max-errors 1) ends the run.
    path = write(tmp, "ends.hevc", parameter_sets)
    rc, out, _ = run(["--json", "--first-error", "--no-lib-messages", path, SAMPLE])
    summaries = summaries_of(json_lines(out))
    check(rc == 1 and [s["file"] for s in summaries] == [path, None]
          and summaries[1]["files_truncated"] == 1 and summaries[1]["files_not_checked"] == 1,
          f"--first-error: the run stops behind the stream without its last picture: "
          f"{summaries}")


def test_file_shrinks(tmp):
    """A file cut while it is read. The tool is held by a full report pipe
    that nobody reads while the test cuts the file to half its copies of the
    sample, far behind what the tool has read by then; the tool reads on to
    the new end, checks what is there as usual, and fails the input as cut
    short."""
    with open(SAMPLE, "rb") as f:
        one = f.read()
    copies = (8 << 20) // len(one)
    path = write(tmp, "shrinks.hevc", one * copies)
    proc = subprocess.Popen([TOOL, "--json", "--no-lib-messages", path], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    first = proc.stdout.readline()  # the file is open
    os.truncate(path, len(one) * (copies // 2))
    out = proc.stdout.read()  # then standard error: one line at the end
    err = proc.stderr.read()
    proc.wait(timeout=120)
    why = (f"cut short: the file shrank while it was read: read {len(one) * (copies // 2)} of the "
           f"{len(one) * copies} bytes it had when it was opened")
    check(proc.returncode == 1 and err == f"hevcparse: {path}: {why}\n".encode(),
          f"a file that shrinks: exit 1 and why on stderr: {proc.returncode} {err!r}")
    objs = json_lines(first + out)
    _, alone, _ = run(["--json", "--no-lib-messages", path])
    check(units_of(objs) == units_of(json_lines(alone)),
          "a file that shrinks: its access units are those of the file it became")
    check(summaries_of(objs)[0].get("truncated") == why, "a file that shrinks: the JSON summary")


def test_progress(tmp):
    # Standard error not a terminal: no progress, whatever the length.
    with open(SAMPLE, "rb") as f:
        one = f.read()
    big = write(tmp, "big2.hevc", one * 100)
    rc, out, err = run(["--quiet", "--no-lib-messages", big])
    check(b"\r" not in err and err == b"", "no progress line when stderr is not a terminal")

    # Standard error on a terminal, input arriving slowly through a pipe.
    try:
        master, slave = pty.openpty()
    except OSError as e:
        print(f"note: no pseudo-terminal ({e}); the terminal half of the progress test is skipped")
        return
    proc = subprocess.Popen([TOOL, "--quiet", "--no-lib-messages", "-"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    seen = bytearray()

    def reader():
        while True:
            try:
                ready, _, _ = select.select([master], [], [], 5)
                if not ready:
                    return
                chunk = os.read(master, 4096)
            except OSError:
                return
            if not chunk:
                return
            seen.extend(chunk)

    t = threading.Thread(target=reader)
    t.start()
    deadline = time.time() + 1.5
    while time.time() < deadline:
        proc.stdin.write(one)
        proc.stdin.flush()
        time.sleep(0.05)
    proc.stdin.close()
    out = proc.stdout.read()
    proc.wait(timeout=30)
    t.join(timeout=10)
    os.close(master)
    check(b"\r" in seen and b"access units" in seen and b"MB/s" in seen,
          f"a progress line on a terminal: {bytes(seen[:200])!r}")
    check(b"\r" not in out and b"summary -" in out, "the report holds no progress")


def run_all():
    with tempfile.TemporaryDirectory() as tmp:
        test_help_version_usage()
        test_bad_input(tmp)
        test_exit_status_and_messages(tmp)
        test_stdin_equals_file([SAMPLE, write(tmp, "bad2.hevc", AUD + BAD_SLICE + AUD + SEI)])
        test_bundled_sample()
        test_split_across_reads(tmp)
        test_file_names_in_json(tmp)
        test_closed_report_pipe(tmp)
        test_multi_layer(tmp)
        test_ends_without_picture(tmp)
        test_file_shrinks(tmp)
        test_progress(tmp)


def main():
    global TOOL, SAMPLE
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--sample", required=True)
    ap.add_argument("--streams", help="only the standard input check, over this folder")
    args = ap.parse_args()
    TOOL, SAMPLE = args.tool, args.sample
    if args.streams is not None:
        paths = []
        if os.path.isdir(args.streams):
            paths = sorted(os.path.join(args.streams, f) for f in os.listdir(args.streams)
                           if f.endswith(".hevc"))
        if not paths:
            print(f"SKIP: no NAME.hevc in {args.streams}")
            return 77
        test_stdin_equals_file(paths)
    else:
        run_all()
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
