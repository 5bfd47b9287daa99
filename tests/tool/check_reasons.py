#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The reasons of the library's failures against FFmpeg, through the public C
API (HevcParserOneFrame, HevcParserGetReason) of the shared library loaded
with ctypes. Each file is split into access units as hevcparse splits it
(tools/au_splitter.cpp): an access unit begins at the first base-layer AUD,
VPS, SPS, PPS, prefix SEI (or reserved 41..44, unspecified 48..55) NAL unit,
or slice segment with first_slice_segment_in_pic_flag 1, that follows a
base-layer slice segment; the split of every file is checked against its
record in tests/data. One context reads a file from its first access unit.

--oracle bounds: the cases of check_bounds.py (BOUNDS: one element one past
its range in a real stream, the copy cut behind that access unit). Where
trace_headers refuses the unit with "NAME out of range: VALUE, but must be in
[LO,HI].", the last reason of the first access unit the library fails must
be that access unit's, name the same element (indices stripped on both
sides: FFmpeg writes [i][j], the library the numbers) and give the same
value, minimum and maximum. Two tables below stand between the two: FFmpeg's
names of elements H.265 names otherwise (H265_NAME), and the elements that
H.265 bounds more narrowly than FFmpeg, where the library must give H.265's
bounds (NARROWER); and the picture sizes, which only the levels bound
(OWN_BOUND). Cases where FFmpeg prints another message, or reads the
value without complaint, are counted apart and not compared.

--oracle drops: the rows of tests/data/drops.tsv, each a real stream with one
access unit's bytes taken out (as make_drops.py and dropped_picture_test.cpp make
it). FFmpeg decodes the copy with `-v debug -threads 1`; its hevc decoder logs
"Could not find ref with POC N" (an error-level line) for every entry of a
picture's reference picture set that its picture buffer lacks, and puts a
stand-in picture of that POC in its place, which stays while later sets name
it. So at each access unit the POCs FFmpeg reports must be among those of the
library's -5 reason (missingPoc, missingCount the same number); those it
lists beyond FFmpeg's must be stand-ins FFmpeg made at an earlier access unit
of the copy, or pictures the library failed earlier (a failed picture is not
stored): at the first loss both lists are the same. Where FFmpeg reports
nothing and no earlier loss explains it, the library must not fail.

Attribution of FFmpeg's lines to access units, exactly: with one thread the
decoder handles one packet at a time, and its NAL unit splitter logs every
NAL unit of the packet ("nal_unit_type: T(...)") before any of them is
decoded; the reference picture set is built at the picture's first slice
segment, and its "Could not find ref" lines come before the picture's own
"Decoded frame with POC P." line. The decoder context that decodes the
output (the last "Decoded frame" line's) is the one read; the probe's is left
aside. Its NAL unit lines, past the parameter sets of the extradata, must
be the file's NAL units one for one (same types, same order), so that each
run of NAL unit lines is a packet whose units are known; a missing POC then
belongs to the access unit of that packet whose picture order count (from
the clean stream's record) is the P of the next "Decoded frame" line, and
it must be exactly one of them. Anything that cannot be tied so fails the
test.

--oracle named: every failing access unit of the fuzz corpora (fuzz/corpus)
has a reason that names its element or its rule; needs no FFmpeg.

Usage: check_reasons.py --library LIB --corpus tests/data --oracle bounds|drops|named
       [--fuzz-corpus fuzz/corpus]
Exit status: 0 pass, 1 mismatch, 77 no ffmpeg on PATH or a sanitized library
(CTest skip).
"""
import argparse
import ctypes
import glob
import os
import re
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

sys.dont_write_bytecode = True  # no bytecode beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, verdict  # noqa: E402
import check_bounds as cb  # noqa: E402
import header_trace as ht  # noqa: E402
from damage import nal_units  # noqa: E402

REF_MISSING = -5
MAX_MISSING = 16
NAME, RULE, CLAUSE, TEXT = 64, 128, 32, 256


# The records of include/ZqHevcParser.h, field for field.
class Packet(ctypes.Structure):
    _fields_ = [("length", ctypes.c_uint32), ("data", ctypes.POINTER(ctypes.c_uint8))]


class FrameInfo(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("slice_type", ctypes.c_uint32), ("reserved", ctypes.c_uint32),
                ("PicOrderCntVal", ctypes.c_int32), ("flags", ctypes.c_uint32)]


class Reason(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_uint32), ("result", ctypes.c_int32),
                ("check", ctypes.c_int32), ("nalIndex", ctypes.c_int32),
                ("nalType", ctypes.c_int32), ("nalOffset", ctypes.c_int32),
                ("parameterSetId", ctypes.c_int32), ("fields", ctypes.c_uint32),
                ("value", ctypes.c_int64), ("minimum", ctypes.c_int64),
                ("maximum", ctypes.c_int64), ("missingCount", ctypes.c_int32),
                ("missingPoc", ctypes.c_int32 * MAX_MISSING),
                ("missingLongTerm", ctypes.c_uint8 * MAX_MISSING),
                ("element", ctypes.c_char * NAME), ("rule", ctypes.c_char * RULE),
                ("clause", ctypes.c_char * CLAUSE), ("text", ctypes.c_char * TEXT),
                ("message", ctypes.c_char * TEXT)]


HAS_VALUE, HAS_RANGE = 1, 2
FAILURE = 1
SINK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(Reason))


class Library:
    def __init__(self, path):
        lib = ctypes.CDLL(path)
        lib.HevcParserOpen.restype = ctypes.c_void_p
        lib.HevcParserOneFrame.argtypes = [ctypes.c_void_p, ctypes.POINTER(Packet),
                                           ctypes.POINTER(FrameInfo)]
        lib.HevcParserOneFrame.restype = ctypes.c_int32
        lib.HevcParserClose.argtypes = [ctypes.c_void_p]
        lib.HevcParserGetReason.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p]
        lib.HevcParserGetReason.restype = ctypes.c_int32
        lib.HevcParserSetMessageSink.argtypes = [ctypes.c_void_p, SINK, ctypes.c_void_p]
        self.lib = lib
        # With a sink the library prints nothing; the reasons are read back.
        self.sink = SINK(lambda user, reason: None)
        self.layout_checked = False

    def run(self, data, aus):
        """HevcParserOneFrame on each access unit (pos, size) of data, one
        context: [(result, frame info, last reason or None)]."""
        ctx = self.lib.HevcParserOpen()
        if not ctx:
            raise RuntimeError("HevcParserOpen gave no context")
        self.lib.HevcParserSetMessageSink(ctx, self.sink, None)
        out = []
        try:
            for pos, size in aus:
                buf = (ctypes.c_uint8 * size).from_buffer_copy(data[pos:pos + size])
                packet = Packet(size, ctypes.cast(buf, ctypes.POINTER(ctypes.c_uint8)))
                info = FrameInfo()
                rc = self.lib.HevcParserOneFrame(ctx, ctypes.byref(packet), ctypes.byref(info))
                reason = None
                count = self.lib.HevcParserGetReason(ctx, 0, None)
                if count > 0:
                    reason = self.reason(ctx, count - 1, rc)
                out.append((rc, (info.width, info.height, info.PicOrderCntVal), reason))
        finally:
            self.lib.HevcParserClose(ctx)
        return out

    def reason(self, ctx, index, rc):
        """Reason index of the last call. The first time, the record's size
        and layout are checked: the library writes the whole record (it
        clears it first) and nothing behind it, so the last byte it touches
        is the last of the C record; and the fields at both ends hold what
        they must for the last reason of a failed call."""
        if self.layout_checked:
            reason = Reason()
            self.lib.HevcParserGetReason(ctx, index, ctypes.byref(reason))
            return reason
        size = ctypes.sizeof(Reason)
        raw = (ctypes.c_uint8 * (size + 64))(*([0xA5] * (size + 64)))
        self.lib.HevcParserGetReason(ctx, index, raw)
        written = max(i for i, b in enumerate(raw) if b != 0xA5) + 1
        reason = Reason.from_buffer_copy(bytes(raw[:size]))
        if rc < 0:
            self.layout_checked = True
            check(written == size, f"HevcParserReason is {size} bytes here, the library "
                                   f"writes {written}")
            check(reason.kind == FAILURE and reason.result == rc,
                  f"last reason of a failed call: kind {reason.kind}, result "
                  f"{reason.result} for {rc}")
            check(reason.message.startswith(b"[HevcParse]: Parse error!"),
                  f"the last reason's message is the Parse error line: {reason.message!r}")
            check(reason.text.startswith(reason.element),
                  f"the reason's text begins with its element: {reason.text!r}, "
                  f"{reason.element!r}")
        return reason


# --- access units as hevcparse splits them -----------------------------------

def begins_access_unit(nal_type):
    return (32 <= nal_type <= 35 or nal_type == 39 or 41 <= nal_type <= 44
            or 48 <= nal_type <= 55)


def split(data):
    """(pos, size) of every access unit, as tools/au_splitter.cpp cuts them:
    at the start code prefix 00 00 01 of the unit that begins the next one."""
    aus, head, has_slice = [], 0, False
    i = data.find(b"\x00\x00\x01")
    while i >= 0:
        if i + 3 < len(data):
            t = (data[i + 3] >> 1) & 0x3F
            layer = ((data[i + 3] & 1) << 5) | (data[i + 4] >> 3) if i + 4 < len(data) else 0
            first = ht.is_slice(t) and i + 5 < len(data) and data[i + 5] & 0x80
            if layer == 0 and has_slice and (begins_access_unit(t) or first):
                aus.append((head, i - head))
                head, has_slice = i, False
            if layer == 0 and ht.is_slice(t):
                has_slice = True
        i = data.find(b"\x00\x00\x01", i + 3)
    if head < len(data):
        aus.append((head, len(data) - head))
    return aus


def as_split(data, recorded):
    """The access units of a record (FFmpeg's packets) as hevcparse cuts
    them: an end of sequence or of bitstream that begins a packet ends the
    access unit before it."""
    out = list(recorded)
    for k in range(1, len(out)):
        pos, size = out[k]
        start = pos
        while True:
            i = data.find(b"\x00\x00\x01", start, pos + size)
            if i < 0 or i + 3 >= len(data) or (data[i + 3] >> 1) & 0x3F not in (36, 37):
                break
            start = i + 3
        if start != pos:
            cut = data.find(b"\x00\x00\x01", start, pos + size)
            out[k - 1] = (out[k - 1][0], cut - out[k - 1][0])
            out[k] = (cut, pos + size - cut)
    return out


def strip_indices(name):
    return re.sub(r"\[[^\]]*\]", "", name)


# --- bounds -------------------------------------------------------------------

# FFmpeg's names of elements that H.265 names otherwise (7.3.6.3).
H265_NAME = {"chroma_offset_l0": "delta_chroma_offset_l0",
             "chroma_offset_l1": "delta_chroma_offset_l1"}

# Where H.265 bounds an element more narrowly than trace_headers, the
# library must give H.265's bounds, from the case's context; the name and
# value are still FFmpeg's.
NARROWER = {
    # ChromaLog2WeightDenom = luma_log2_weight_denom + delta in 0..7
    # (7.4.7.3); FFmpeg takes any delta in [-7,7].
    "delta_chroma_log2_weight_denom":
        lambda c: (-c("luma_log2_weight_denom"), 7 - c("luma_log2_weight_denom")),
}

# Where H.265 bounds an element only through the levels of Annex A (from the
# later editions on, level 8.5 has no bound at all) and FFmpeg takes the
# highest level's, the library gives the bound of its own record (16-bit
# picture sizes); the level limits are a matter of conformance, not syntax.
OWN_BOUND = {
    # FFmpeg: Sqrt(8 * MaxLumaPs) of level 6.2 (A.4.1), 16888.
    "pic_width_in_luma_samples": (1, 65535),
    "pic_height_in_luma_samples": (1, 65535),
}

OUT_OF_RANGE = re.compile(r"^(\S+) out of range: (-?\d+), but must be in \[(-?\d+),(-?\d+)\]\.$")


def bounds(library, corpus):
    streams = cb.load_streams(corpus, sorted({r[2] for r in cb.BOUNDS}))
    fixtures = [cb.Fixture(r, streams) for r in cb.BOUNDS]
    tmp = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"check_reasons.{os.getpid()}")
    os.makedirs(tmp, exist_ok=True)

    def trace(numbered):
        n, f = numbered
        if f.error:
            return None
        path = os.path.join(tmp, f"{n:03d}.hevc")
        with open(path, "wb") as out:
            out.write(f.data)
        rc, lines = ht.run_trace(path)
        return [t for _, t in cb.trace_errors(lines)]

    try:
        with ThreadPoolExecutor(8) as pool:
            said = list(pool.map(trace, enumerate(fixtures)))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    compared, matched, apart, mismatches = 0, 0, [], []
    elements = set()
    for f, messages in zip(fixtures, said):
        if not check(f.error is None, f"{f.label()}: {f.error}"):
            continue
        label = f.label()
        ranges = [m for m in map(OUT_OF_RANGE.match, messages) if m]
        if not ranges:
            apart.append(f"{label}: FFmpeg: {'; '.join(messages) or 'reads it without complaint'}")
            continue
        name, value, lo, hi = ranges[0].group(1), *map(int, ranges[0].group(2, 3, 4))
        ffmpeg = f"{name} = {value} in [{lo},{hi}]"
        name = H265_NAME.get(strip_indices(name), name)
        if strip_indices(name) in NARROWER:
            lo, hi = NARROWER[strip_indices(name)](f.locate(f.element)[1])
            ffmpeg += f", H.265 [{lo},{hi}]"
        if strip_indices(name) in OWN_BOUND:
            lo, hi = OWN_BOUND[strip_indices(name)]
            ffmpeg += f", the library's own [{lo},{hi}]"
        compared += 1
        elements.add(strip_indices(name))
        aus = split(f.data)
        results = library.run(f.data, aus)
        failed = next((k for k, r in enumerate(results) if r[0] != 0), None)
        if failed is None:
            mismatches.append(f"{label}: library passes every access unit; FFmpeg {ffmpeg}")
            continue
        rc, _, reason = results[failed]
        if reason is None:
            mismatches.append(f"{label}: library {rc} at au {failed} without a reason; "
                              f"FFmpeg {ffmpeg}")
            continue
        element = reason.element.decode("ascii", "replace")
        mine = element or f"(rule: {reason.rule.decode('ascii', 'replace')})"
        if reason.fields & HAS_VALUE:
            mine += f" = {reason.value}"
        if reason.fields & HAS_RANGE:
            mine += f" in [{reason.minimum},{reason.maximum}]"
        mine += f" ({rc}, check {reason.check}, au {failed})"
        same = (failed == f.unit[0] and strip_indices(element) == strip_indices(name)
                and reason.fields & HAS_VALUE and reason.value == value
                and reason.fields & HAS_RANGE and (reason.minimum, reason.maximum) == (lo, hi))
        if same:
            matched += 1
        else:
            mismatches.append(f"{label}:\n    library {mine}\n    FFmpeg  {ffmpeg}")
    for text in apart:
        print(f"not compared: {text}")
    for text in mismatches:
        print(f"MISMATCH {text}")
    print(f"bounds: {len(elements)} elements in {compared} cases compared with FFmpeg's "
          f"'out of range' lines, {matched} match, {len(mismatches)} differ; "
          f"{len(apart)} cases without such a line not compared")
    check(not mismatches, f"{len(mismatches)} of {compared} cases: the library's reason differs "
                          f"from FFmpeg's out of range line")


# --- missing references -------------------------------------------------------

DEBUG_LINE = re.compile(r"\[hevc @ (0x[0-9a-f]+)\] (.*)$")
NAL_LINE = re.compile(r"^nal_unit_type: (\d+)\(")
MISSING_LINE = re.compile(r"^Could not find ref with POC (-?\d+)\s*$")
DECODED_LINE = re.compile(r"^Decoded frame with POC (-?\d+)\.")


def ffmpeg_missing(path, data, aus, pocs):
    """{access unit index: sorted POCs FFmpeg could not find} for the file,
    or (None, why) when its log cannot be tied to the access units."""
    proc = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", "-nostdin", "-v", "repeat+debug",
                           "-threads", "1", "-i", path, "-f", "null", "-"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
    if proc.returncode != 0:
        return None, f"ffmpeg exits {proc.returncode}"
    events = []
    for raw in proc.stderr.decode("utf-8", "replace").replace("\r", "\n").splitlines():
        m = DEBUG_LINE.search(raw)
        if m:
            events.append((m.group(1), m.group(2).strip()))
    decoders = [c for c, t in events if DECODED_LINE.match(t)]
    if not decoders:
        return None, "FFmpeg decodes no picture"
    ctx = decoders[-1]
    events = [t for c, t in events if c == ctx]
    # The file's NAL units with their access units.
    units = []
    for k, (pos, size) in enumerate(aus):
        for s, _ in nal_units(data[pos:pos + size]):
            units.append((k, (data[pos + s] >> 1) & 0x3F))
    logged = [int(m.group(1)) for m in map(NAL_LINE.match, events) if m]
    extra = len(logged) - len(units)
    if extra < 0 or [t for _, t in units] != logged[extra:] or \
            any(t not in ht.PARAMETER_SETS for t in logged[:extra]):
        return None, "FFmpeg's NAL unit lines are not the file's NAL units"
    missing, n_nal, packet, pending, after_nal = {}, 0, set(), [], False
    for text in events:
        m = NAL_LINE.match(text)
        if m:
            if not after_nal:
                packet = set()
            after_nal = True
            if n_nal >= extra:
                packet.add(units[n_nal - extra][0])
            n_nal += 1
            continue
        after_nal = False
        m = MISSING_LINE.match(text)
        if m:
            pending.append(int(m.group(1)))
            continue
        m = DECODED_LINE.match(text)
        if m and pending:
            owners = [k for k in packet if pocs[k] == int(m.group(1))]
            if len(owners) != 1:
                return None, (f"missing POCs {pending} before picture POC {m.group(1)}, "
                              f"which is no single access unit of its packet")
            missing.setdefault(owners[0], []).extend(pending)
            pending = []
    if pending:
        return None, f"missing POCs {pending} outside any picture"
    return {k: sorted(v) for k, v in missing.items()}, None


def drops(library, corpus):
    path = os.path.join(corpus, "drops.tsv")
    if not check(os.path.exists(path), f"{path} exists"):
        return
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        rows = [dict(zip(header, line.rstrip("\n").split("\t"))) for line in f if line.strip()]
    tmp = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"check_reasons.{os.getpid()}")
    os.makedirs(tmp, exist_ok=True)

    def prepare(numbered):
        n, row = numbered
        name = row["stream"]
        hevc = os.path.join(corpus, f"{name}.hevc")
        record = os.path.join(corpus, f"{name}.expect.tsv")
        if not (os.path.exists(hevc) and os.path.exists(record)):
            return None, f"{name}.hevc or its record is missing"
        with open(hevc, "rb") as f:
            clean = f.read()
        recorded = ht.read_records(record)
        with open(record) as f:
            names = f.readline().rstrip("\n").split("\t")
            rows_ = [dict(zip(names, line.rstrip("\n").split("\t"))) for line in f]
            pocs = [r["poc"] for r in rows_]
            # "-": FFmpeg decodes no picture from the access unit (the RASL
            # pictures of a CRA picture that begins a coded video sequence,
            # NoRaslOutputFlag 1, 8.1.3).
            undecoded = [r.get("poc_ffmpeg") == "-" for r in rows_]
        if split(clean) != as_split(clean, recorded):
            return None, f"{name}: the split differs from its record"
        k = int(row["dropped_au"])
        pos, size = recorded[k]
        data = clean[:pos] + clean[pos + size:]
        aus = split(data)
        kept = recorded[:k] + recorded[k + 1:]
        if aus != as_split(data, [(p - size if p > pos else p, s) for p, s in kept]):
            return None, f"{name} without au {k}: the split is not the record's less that unit"
        # Indices of the clean stream for the access units of the copy.
        clean_index = list(range(k)) + list(range(k + 1, len(recorded)))
        kept_pocs = [None if pocs[j] == "-" else int(pocs[j]) for j in clean_index]
        kept_undecoded = [undecoded[j] for j in clean_index]
        copy = os.path.join(tmp, f"{n:02d}-{name}-drop{k}.hevc")
        with open(copy, "wb") as out:
            out.write(data)
        theirs, why = ffmpeg_missing(copy, data, aus, kept_pocs)
        if theirs is None:
            return None, f"{name} without au {k}: {why}"
        return (row, data, aus, clean_index, kept_pocs, kept_undecoded, theirs), None

    try:
        with ThreadPoolExecutor(8) as pool:
            prepared = list(pool.map(prepare, enumerate(rows)))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    mismatches, same, explained, skipped = [], 0, {}, []
    for done, why in prepared:
        if not check(done is not None, why or ""):
            continue
        row, data, aus, clean_index, pocs, undecoded, theirs = done
        results = library.run(data, aus)
        label = f"{row['stream']} without au {row['dropped_au']} (POC {row['dropped_poc']})"
        # What FFmpeg has made stand-ins for, and the pictures the library
        # failed (and did not store), so far.
        stand_ins, failed = set(), set()
        for k, (rc, info, reason) in enumerate(results):
            ffmpeg = theirs.get(k, [])
            where = f"{label}, au {clean_index[k]} (POC {pocs[k]})"
            if rc == REF_MISSING and reason is not None:
                listed = min(reason.missingCount, MAX_MISSING)
                mine, count = sorted(reason.missingPoc[:listed]), reason.missingCount
                lib = f"library -5 misses {mine} (missingCount {count})"
            else:
                mine, count = [], 0
                lib = f"library {rc}" + (f" ({reason.text.decode('ascii', 'replace')})"
                                         if rc and reason is not None else "")
            theirs_text = f"FFmpeg misses {ffmpeg or 'nothing'}"
            extra = set(mine) - set(ffmpeg)
            if rc == 0 and not ffmpeg:
                pass
            elif undecoded[k] and not ffmpeg:
                # FFmpeg skips the picture; the library checks it, and its
                # references are not there by design.
                skipped.append(f"{where}: {lib}; FFmpeg decodes no picture from it")
            elif (rc != REF_MISSING or not mine or count != len(mine)
                  or not set(ffmpeg) <= set(mine)):
                mismatches.append(f"{where}: {lib}, {theirs_text}")
            elif not extra:
                same += 1
                print(f"{where}: both miss {ffmpeg}")
            elif extra <= stand_ins | failed:
                later = explained.setdefault(label, [0, set(), set()])
                later[0] += 1
                later[1] |= extra & stand_ins
                later[2] |= extra - stand_ins
            else:
                mismatches.append(f"{where}: {lib}, {theirs_text}")
            stand_ins |= set(ffmpeg)
            if rc != 0 and pocs[k] is not None:
                failed.add(pocs[k])
    for label, (count, stand_in, lost) in explained.items():
        also = f" and {sorted(lost)} (pictures the library failed before)" if lost else ""
        print(f"{label}: {count} later access units also fail -5 on POCs "
              f"{sorted(stand_in)} (FFmpeg's stand-ins){also}")
    for text in skipped:
        print(f"not compared: {text}")
    for text in mismatches:
        print(f"MISMATCH {text}")
    print(f"drops: {len(rows)} dropped copies; {len(skipped)} access units FFmpeg does not "
          f"decode not compared; {same} access units where both miss the same "
          f"pictures, {sum(e[0] for e in explained.values())} where the library also misses "
          f"pictures lost before, "
          f"{len(mismatches)} differ")
    check(not mismatches, f"{len(mismatches)} access units: the library's missing pictures "
                          f"differ from FFmpeg's")


# --- every failure named --------------------------------------------------------

def named(library, corpus, fuzz_corpus):
    """Every failure of every input of the fuzz corpora, each file split into
    access units and read by one context, has a reason that names an
    element or a rule (a failure without one reads "failed")."""
    files = sorted(glob.glob(os.path.join(fuzz_corpus, "*", "*")))
    check(len(files) > 100, f"the fuzz corpora at {fuzz_corpus} hold {len(files)} inputs")
    failures, unnamed = 0, []
    for path in files:
        with open(path, "rb") as f:
            data = f.read()
        if not data:
            continue
        for k, (rc, _, reason) in enumerate(library.run(data, split(data) or [(0, len(data))])):
            if rc >= 0:
                continue
            failures += 1
            if reason is None or reason.rule == b"failed" or not (reason.element or reason.rule):
                text = reason.text.decode("ascii", "replace") if reason else "no reason"
                unnamed.append(f"{os.path.relpath(path, fuzz_corpus)} au {k}: {rc}: {text}")
    for text in unnamed[:20]:
        print(f"UNNAMED {text}")
    print(f"named: {len(files)} inputs, {failures} failing access units, {len(unnamed)} without "
          f"an element or a rule")
    check(failures > 1000 and not unnamed, f"{len(unnamed)} failures name no element or rule")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--library", required=True, help="libZqHevcParserlib.so")
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--oracle", required=True, choices=["bounds", "drops", "named"])
    ap.add_argument("--fuzz-corpus", help="the fuzz corpora (fuzz/corpus), for --oracle named")
    ap.add_argument("--sanitize", default="",
                    help="the sanitizers the library is built with (it is then not loaded)")
    args = ap.parse_args()
    if args.oracle != "named" and shutil.which("ffmpeg") is None:
        print("SKIP: ffmpeg is not on PATH; the reasons are compared with FFmpeg's")
        return 77
    if args.sanitize:
        print(f"SKIP: a library built with {args.sanitize} sanitizers cannot be loaded into "
              f"Python")
        return 77
    started = time.time()
    library = Library(args.library)
    if args.oracle == "named":
        named(library, args.corpus, args.fuzz_corpus)
    else:
        (bounds if args.oracle == "bounds" else drops)(library, args.corpus)
    check(library.layout_checked, "a failed call checked the reason record's layout")
    print(f"{time.time() - started:.1f} s")
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
