#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What hevcparse's report says about real streams and damaged copies of them.

- Each kind of damage (a PPS element out of range, a slice segment cut short,
  a PPS that is missing, a NAL unit header with forbidden_zero_bit set, an SPS
  id out of range, a reference picture dropped) is reported at the right
  access unit, with the NAL unit the library stopped at (index, type, layer,
  TemporalId, offset, length), the library's messages in UTF-8, and no field
  that the call did not write; where FFmpeg complains about the same damage
  (trace_headers, its decoder), the complaint names the same unit or element.
- The RASL pictures of a CRA that begins the stream or follows an end of
  sequence are skipped and leave the exit status 0; --strict fails them; a -5
  anywhere else stays a failure, a RASL picture of a later CRA included.
- --json and --csv output, of the access-unit and the NAL unit listings,
  parse with Python's json and csv modules on every stream of the corpus (and
  ../shared/streams when there) and agree with each other; the NAL units
  tile their access units.
- --nal's first_slice_segment_in_pic_flag, PPS id, TemporalId, layer and type
  equal FFmpeg's trace_headers values, unit for unit.
- --max-errors, --first-error, the library's messages in each mode.
- The reports say "1 access unit", "1 picture", never "1 ...s"; the CSV's
  free text escapes CR, LF, tab and backslash (unescaped, it equals the
  JSON's); JSON `errors` is keyed by result name with the code inside, the
  wall time is under `timing` alone; two runs of --html on the same inputs
  write the same pages byte for byte, with no wall time in them.
- Every option of --help is in the man page and the bash completion.

The parts that run FFmpeg report skipped (77) under --ffmpeg when there is
no ffmpeg; the rest never needs it. Exit status: 0 pass, 1 failure, 77 skip.
"""
import argparse
import csv
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, verdict, write_file as write  # noqa: E402
import damage  # noqa: E402

TOOL = None
DATA = None


def run(args, input_bytes=None):
    proc = subprocess.run([TOOL, "--no-progress"] + args, input=input_bytes,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    return proc.returncode, proc.stdout, proc.stderr


def json_lines(out):
    objs = []
    for line in out.splitlines():
        try:
            objs.append(json.loads(line.decode("utf-8")))
        except ValueError:
            check(False, f"report line is not JSON: {line[:80]!r}")
    return objs


def units_of(objs):
    return [o for o in objs if not o.get("summary")]


def summaries_of(objs):
    return [o for o in objs if o.get("summary")]


def csv_rows(out):
    """Rows of a CSV report as dicts; fails the test unless it is strict CSV
    with CRLF line ends and rows as long as the header."""
    try:
        text = out.decode("utf-8")
    except UnicodeDecodeError:
        check(False, "CSV report is not UTF-8")
        return []
    rows = list(csv.reader(io.StringIO(text, newline=""), strict=True))
    if not check(rows, "CSV report has a header row"):
        return []
    header = rows[0]
    check(all(len(r) == len(header) for r in rows), "every CSV row has as many fields as the header")
    check(text.endswith("\r\n"), "CSV lines end with CRLF")
    return [dict(zip(header, r)) for r in rows[1:]]


# The free-text fields of the CSV, which never hold a raw line break or tab.
CSV_FREE_TEXT = ("messages", "reason", "findings")


def csv_unescape(field):
    """A free-text CSV field as it was: \\r, \\n, \\t and \\\\ undone."""
    check(not any(c in field for c in "\r\n\t"), f"free CSV text on one line: {field[:80]!r}")
    return re.sub(r"\\(.)", lambda m: {"r": "\r", "n": "\n", "t": "\t"}.get(m.group(1), m.group(1)),
                  field)


def read(name):
    with open(os.path.join(DATA, name), "rb") as f:
        return f.read()


def ffmpeg_errors(path, bsf=True):
    """What FFmpeg prints at -v error while reading the stream through
    trace_headers (bsf) or decoding it."""
    args = ["ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i", path]
    args += ["-c", "copy", "-bsf:v", "trace_headers"] if bsf else []
    proc = subprocess.run(args + ["-f", "null", "-"], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=300)
    return proc.stderr.decode("utf-8", "replace")


# ---------------------------------------------------------------------------
# Damage.

def sps_id_out_of_range(data):
    """sps_seq_parameter_set_id 16 in the first SPS (single sub-layer)."""
    unit = damage.units_of_type(data, {33})[0]

    def skip(r):
        r.u(4)  # sps_video_parameter_set_id
        max_sub_layers_minus1 = r.u(3)
        assert max_sub_layers_minus1 == 0
        r.u(1)  # sps_temporal_id_nesting_flag
        r.u(96)  # profile_tier_level of the one sub-layer

    def write_id(r, w):
        r.ue()
        w.ue(16)

    nal = damage.rewrite_element(data[unit[0]:unit[1]], skip, write_id)
    return damage.replace_unit(data, unit, nal), unit[0]


BPYRAMID = "x265-main-bpyramid-ref4.hevc"
OPEN_GOP = "x265-open-gop-cra.hevc"

# name, stream, damage -> (bytes, offset of the damaged unit or None),
# first failing access unit, its result, failing NAL unit (index, type name),
# substrings of the library's messages (as its message sink gives them), of
# FFmpeg's complaint (None: FFmpeg
# says nothing to compare), whether FFmpeg's complaint comes from decoding.
FAILURE_KINDS = [
    ("PPS init_qp_minus26 40", BPYRAMID, lambda d: damage.pps_init_qp(d, 40),
     0, -3, (2, "PPS_NUT"), ["the error type is -3"],
     ["init_qp_minus26 out of range: 40", "Failed to read unit 2 (type 34)"], False),
    ("slice segment cut to 5 bytes", BPYRAMID, lambda d: damage.truncate_slice(d, 3, 5),
     3, -4, (0, "TRAIL_R"), ["delta_poc_s0_minus1 is out of range", "the error type is -4"],
     ["delta_poc_s0_minus1", "Failed to read unit 0 (type 1)"], False),
    ("PPS missing", BPYRAMID, damage.drop_first_pps,
     0, -4, (3, "IDR_N_LP"), ["[HevcParser]\uff1avalid of pps error, the pps id is: 0"],
     ["PPS id out of range: 0"], False),
    ("forbidden_zero_bit of the SEI", BPYRAMID, lambda d: damage.set_forbidden_bit(d, 3),
     0, -13, (3, "PREFIX_SEI_NUT"), ["[HevcParser]\uff1anal unit type\uff1a39"], None, False),
    ("sps_seq_parameter_set_id 16", BPYRAMID, sps_id_out_of_range,
     0, -2, (1, "SPS_NUT"), ["the error type is -2"],
     ["sps_seq_parameter_set_id out of range: 16", "Failed to read unit 1 (type 33)"], False),
    # POC 5 (access unit 4) dropped: POC 4 and the RASL pictures of the CRA
    # at POC 8, which is not the first picture, lose a reference.
    ("reference picture dropped", OPEN_GOP, lambda d: (damage.drop_access_unit(d, 6840, 954), None),
     4, -5, (0, "TRAIL_N"), ["the error type is -5"], ["Could not find ref with POC 5"], True),
]


def test_failure_kinds(tmp, with_ffmpeg):
    for name, stream, make, au, result, (nal_index, type_name), messages, ffmpeg, decode \
            in FAILURE_KINDS:
        data, offset = make(read(stream))
        path = write(tmp, re.sub(r"\W+", "-", name) + ".hevc", data)
        rc, out, err = run(["--json", "--lib-messages=raw", path])
        units = units_of(json_lines(out))
        failing = [u for u in units if u["verdict"] == "failed"]
        said = [m.rstrip() for m in err.decode("gbk", "replace").splitlines()]
        check(rc == 1 and said == [m for u in units for m in u["messages"]],
              f"{name}: exit 1, on stderr the bytes of the library's messages and nothing else "
              f"(rc {rc}, {err[:200]!r})")
        if not check(failing and failing[0]["au"] == au and failing[0]["result"] == result,
                     f"{name}: first failing access unit {au} with {result}, got "
                     f"{[(u['au'], u['result']) for u in failing[:3]]}"):
            continue
        u = failing[0]
        f = u["failing_nal"]
        nals = damage.nal_units(data[u["pos"]:u["pos"] + u["size"]])
        start, end = nals[nal_index]
        check(f is not None and f["index"] == nal_index and f["type_name"] == type_name
              and f["type"] == u["nal_types"][nal_index] and f["layer"] == 0
              and f["temporal_id"] == 0 and f["offset"] == u["pos"] + start
              and f["length"] == end - start,
              f"{name}: names NAL unit {nal_index} ({type_name}) at {u['pos'] + start}, "
              f"length {end - start}: {f}")
        if offset is not None:
            check(f is not None and f["offset"] == offset,
                  f"{name}: the named unit is the damaged one at {offset}: {f}")
        check(all(any(m in got for got in u["messages"]) for m in messages),
              f"{name}: messages hold {messages}: {u['messages']}")
        if with_ffmpeg and ffmpeg is not None:
            said = ffmpeg_errors(path, bsf=not decode)
            check(all(s in said for s in ffmpeg),
                  f"{name}: FFmpeg's complaint holds {ffmpeg}: {said[:400]!r}")

        e = u["error"]
        check(e is not None and e["result"] == result and e["nal_index"] == nal_index
              and e["nal_type"] == u["nal_types"][nal_index] and e["nal_offset"] == start
              and f"NAL unit {nal_index} of {len(nals)} ({type_name}, " in e["text"],
              f"{name}: the error object names the same unit: {e}")

        # The text report shows the same under the access unit.
        rc, out, _ = run(["--quiet", "--lib-messages=raw", path])
        text = out.decode("utf-8")
        block = text.split("\n")
        at = next((i for i, l in enumerate(block) if l.split()[:1] == [str(au)]), None)
        check(at is not None and block[at + 1].strip().startswith("why: ")
              and f"NAL unit {nal_index} of {len(nals)} ({type_name}, " in block[at + 1]
              and block[at + 1].endswith(f"at offset {u['pos'] + start}, length {end - start}")
              and all(any(m in l for l in block[at + 1:at + 6] if "library: " in l)
                      for m in messages),
              f"{name}: text report names the unit and the messages: {block[:8]}")


def test_honest_fields(tmp):
    data = read(BPYRAMID)
    # A PPS that fails: its IDR slice segment is never read, so neither slice
    # type nor POC is written; the SPS before it writes the size.
    bad_pps, _ = damage.pps_init_qp(data, 40)
    _, out, _ = run(["--json", write(tmp, "honest-pps.hevc", bad_pps)])
    units = units_of(json_lines(out))
    check(units[0]["width"] == 320 and units[0]["height"] == 240
          and units[0]["slice_type"] is None and units[0]["poc"] is None
          and units[0]["slice_types"] == [],
          f"failing PPS: size written, slice type and POC null: {units[0]}")
    check(all(u["width"] is None and u["height"] is None for u in units[1:]),
          "units without an SPS write no size")
    _, out, _ = run([write(tmp, "honest-pps.hevc", bad_pps)])
    line = out.decode().splitlines()[2].split()
    check(line[:6] == ["0", "0", "5717", "-3", "HEVCPARSER_ERR_PPS_NAL", "320x240"]
          and line[6:8] == ["-", "-"], f"text: '-' for slice type and POC: {line}")
    # A missing PPS: the library stops reading the slice header at its PPS id
    # and writes its record's old slice type and POC, which are not shown.
    no_pps, _ = damage.drop_first_pps(data)
    _, out, _ = run(["--json", write(tmp, "honest-nopps.hevc", no_pps)])
    units = units_of(json_lines(out))
    check(all(u["result"] == -4 and u["slice_type"] is None and u["poc"] is None for u in units),
          f"missing PPS: no slice type or POC for any unit: {[(u['slice_type'], u['poc']) for u in units[:4]]}")
    # A slice segment cut inside its reference picture set: slice type and
    # POC were read before the cut and are shown.
    cut, _ = damage.truncate_slice(data, 3, 5)
    _, out, _ = run(["--json", write(tmp, "honest-cut.hevc", cut)])
    u = units_of(json_lines(out))[3]
    check(u["result"] == -4 and u["slice_type"] == "P" and u["poc"] == 6,
          f"slice cut after its POC: P, POC 6: {u}")


def leading_rasl(units):
    """Access units that are RASL pictures of a CRA that begins the stream or
    follows an end of sequence, from the NAL unit types alone."""
    out, first, after_eos, in_cra = [], True, False, False
    for u in units:
        vcl = [t for t, l in zip(u["nal_types"], u["nal_layers"])
               if l == 0 and (0 <= t <= 9 or 16 <= t <= 21)]
        if vcl:
            if vcl[0] >= 16:
                in_cra = vcl[0] == 21 and (first or after_eos)
            if vcl[0] in (8, 9) and in_cra:
                out.append(u["au"])
            first, after_eos = False, False
        if 36 in u["nal_types"]:
            after_eos = True
    return out


def test_leading_pictures(tmp):
    for name in ("x265-cra-start.hevc", "x265-cra-start-pocmsb.hevc", "x265-eos-cra.hevc"):
        path = os.path.join(DATA, name)
        rc, out, err = run(["--json", path])
        objs = json_lines(out)
        units, summary = units_of(objs), summaries_of(objs)[-1]
        rasl = leading_rasl(units)
        skipped = [u["au"] for u in units if u["verdict"] == "skipped"]
        check(rc == 0 and summary["status"] == 0 and summary["failed"] == 0
              and summary["errors"] == {}, f"{name}: exit 0 (rc {rc}): {summary}")
        check(skipped and set(skipped) <= set(rasl) and summary["skipped"] == len(skipped)
              and all(u["result"] == -5 and u["failing_nal"]["type"] in (8, 9)
                      for u in units if u["verdict"] == "skipped"),
              f"{name}: the skipped units are leading RASL pictures with -5: {skipped}, {rasl}")
        check(all(u["result"] == 0 for u in units if u["verdict"] == "ok"),
              f"{name}: every other unit returns 0")
        rc, out, _ = run([path])
        text = out.decode()
        check(f"skipped       {len(skipped)} x leading picture without its references" in text
              and "errors        none" in text and "skipped: leading picture without its references"
              in text, f"{name}: text report and summary say skipped: {text[-600:]}")
        rc, out, _ = run(["--quiet", path])
        check(rc == 0 and "skipped: " not in out.decode(), f"{name}: --quiet leaves skipped units out")
        rc, out, _ = run(["--json", "--strict", path])
        objs = json_lines(out)
        summary = summaries_of(objs)[-1]
        check(rc == 1 and summary["skipped"] == 0 and summary["failed"] == len(skipped)
              and summary["errors"] == {"HEVCPARSER_ERR_REF_MISSING": {"code": -5, "count": len(skipped)}},
              f"{name} --strict: the skipped units fail, exit 1 (rc {rc}): {summary}")

    # In the stream that begins at a CRA, a trailing picture of that CRA
    # whose reference is lost (POC 12, access unit 3, dropped) fails: only
    # RASL units are skipped.
    data = damage.drop_access_unit(read("x265-cra-start.hevc"), 6284, 984)
    rc, out, _ = run(["--json", write(tmp, "cra-drop.hevc", data)])
    units = units_of(json_lines(out))
    check(rc == 1 and [u["verdict"] for u in units[:4]] == ["ok", "skipped", "skipped", "failed"]
          and units[3]["result"] == -5 and units[3]["failing_nal"]["type_name"] == "TRAIL_R",
          f"CRA start, reference of a trailing picture dropped: RASL skipped, the TRAIL_R with -5 "
          f"fails (rc {rc}): {[(u['au'], u['result'], u['verdict']) for u in units[:5]]}")

    # A -5 anywhere else fails: the picture after the dropped one, and the
    # RASL pictures of a CRA in mid-stream.
    data = damage.drop_access_unit(read(OPEN_GOP), 6840, 954)
    rc, out, _ = run(["--json", write(tmp, "drop-ref.hevc", data)])
    units = units_of(json_lines(out))
    minus5 = [u for u in units if u["result"] == -5]
    check(rc == 1 and [u["au"] for u in minus5] == [4, 6, 7]
          and all(u["verdict"] == "failed" for u in minus5)
          and [u["failing_nal"]["type_name"] for u in minus5] == ["TRAIL_N", "RASL_R", "RASL_N"],
          f"dropped reference: -5 at 4 (TRAIL_N) and the mid-stream CRA's RASL 6, 7 fail: "
          f"{[(u['au'], u['verdict'], u['failing_nal']) for u in minus5]}")
    # The parameter sets, then the stream from that CRA on: now the CRA
    # begins the stream, and its RASL pictures are skipped.
    cra = next(u for u in units if u["nal_types"] == [21])
    params = b"".join(b"\x00\x00\x00\x01" + data[s:e] for s, e in damage.nal_units(data)
                      if damage.nal_type(data, s) in (32, 33, 34) and s < cra["pos"])
    rc, out, _ = run(["--json", write(tmp, "from-cra.hevc", params + data[cra["pos"]:])])
    units = units_of(json_lines(out))
    check(rc == 0 and [u["verdict"] for u in units[:3]] == ["ok", "skipped", "skipped"],
          f"parameter sets and the stream from the mid-stream CRA: its RASL skipped, exit 0 "
          f"(rc {rc}): {[(u['au'], u['nal_types'], u['result'], u['verdict']) for u in units[:4]]}")


def corpus_streams(shared):
    paths = sorted(os.path.join(DATA, f) for f in os.listdir(DATA) if f.endswith(".hevc"))
    if shared and os.path.isdir(shared):
        paths += sorted(os.path.join(shared, f) for f in os.listdir(shared) if f.endswith(".hevc"))
    return paths


def test_listings_parse(tmp, paths):
    for path in paths:
        name = os.path.basename(path)
        with open(path, "rb") as f:
            data = f.read()
        rc_json, out, _ = run(["--json", path])
        objs = json_lines(out)
        units = units_of(objs)
        rc_csv, out, _ = run(["--csv", path])
        rows = csv_rows(out)
        check(rc_csv == rc_json and len(rows) == len(units)
              and all(r["au"] == str(u["au"]) and r["pos"] == str(u["pos"])
                      and r["size"] == str(u["size"]) and r["result"] == str(u["result"])
                      and r["verdict"] == u["verdict"] and r["file"] == path
                      and r["poc"] == ("" if u["poc"] is None else str(u["poc"]))
                      and r["width"] == ("" if u["width"] is None else str(u["width"]))
                      and csv_unescape(r["messages"]) == " | ".join(u["messages"])
                      and csv_unescape(r["reason"]) == ((u["error"] or {}).get("text") or "")
                      and r["conformance"] == str(len(u["findings"]))
                      and csv_unescape(r["findings"]) == " | ".join(
                          ("warning: " if f["severity"] == "warning" else "") + f["what"]
                          for f in u["findings"])
                      for r, u in zip(rows, units)),
              f"{name}: --csv rows equal the --json units")
        rc, out, _ = run(["--json", "--nal", path])
        nal_objs = units_of(json_lines(out))
        rc2, out, _ = run(["--csv", "--nal", path])
        nal_rows = csv_rows(out)
        want = [(u["au"], t, l) for u in units for t, l in zip(u["nal_types"], u["nal_layers"])]
        check(rc == rc_json and [(o["au"], o["type"], o["layer"]) for o in nal_objs] == want,
              f"{name}: --nal --json lists every NAL unit of every access unit")
        check(rc2 == rc_json and len(nal_rows) == len(nal_objs)
              and all(r["offset"] == str(o["offset"]) and r["length"] == str(o["length"])
                      and r["type_name"] == o["type_name"] and r["state"] == o["state"]
                      and r["pps_id"] == ("" if o["pps_id"] is None else str(o["pps_id"]))
                      for r, o in zip(nal_rows, nal_objs)),
              f"{name}: --nal --csv rows equal the --nal --json objects")
        # The units tile their access units: each begins behind a start code
        # and ends where only zero bytes stand before the next start code.
        by_au = {}
        for o in nal_objs:
            by_au.setdefault(o["au"], []).append(o)
        ok = True
        for u in units:
            want = [(u["pos"] + s, e - s) for s, e in
                    damage.nal_units(data[u["pos"]:u["pos"] + u["size"]])]
            got = [(o["offset"], o["length"]) for o in by_au.get(u["au"], [])]
            ok = ok and got == want
        check(ok, f"{name}: NAL unit offsets and lengths follow the start codes")
        for o in nal_objs:
            header = data[o["offset"]:o["offset"] + 2]
            if (header[0] >> 1) & 0x3F != o["type"] or (header[1] & 7) - 1 != o["temporal_id"]:
                check(False, f"{name}: NAL unit at {o['offset']}: header disagrees: {o}")
                break


TRACE_LINE = re.compile(r"^\[trace_headers @ [^\]]*\] (\d+)\s+(\S+)\s+\S*\s*=\s*(-?\d+)\s*$")
PACKET_LINE = re.compile(r"^\[trace_headers @ [^\]]*\] Packet: ")
# Units FFmpeg's coded-bitstream reader does not decompose.
NOT_TRACED = set(range(10, 16)) | set(range(22, 32)) | {36, 37, 38} | set(range(41, 64))


def trace_units(path):
    """(type, layer, temporal_id, first_slice_segment_in_pic_flag or None,
    slice_pic_parameter_set_id or None) of every NAL unit of the packets."""
    proc = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", "-nostdin", "-v", "repeat+info",
                           "-i", path, "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    units, cur, packets = [], None, False
    for line in proc.stderr.decode("utf-8", "replace").splitlines():
        if PACKET_LINE.match(line):
            packets = True
            continue
        m = TRACE_LINE.match(line)
        if not m or not packets:
            continue
        bit, name, value = int(m.group(1)), m.group(2), int(m.group(3))
        if bit == 0 and name == "forbidden_zero_bit":
            cur = {}
            units.append(cur)
        if cur is not None and name not in cur:
            cur[name] = value
    return [(u["nal_unit_type"], u["nuh_layer_id"], u["nuh_temporal_id_plus1"] - 1,
             u.get("first_slice_segment_in_pic_flag"), u.get("slice_pic_parameter_set_id"))
            for u in units]


def test_nal_fields_against_trace_headers(paths):
    for path in paths:
        name = os.path.basename(path)
        _, out, _ = run(["--json", "--nal", path])
        ours = [(o["type"], o["layer"], o["temporal_id"],
                 None if o["first_slice_segment_in_pic_flag"] is None
                 else int(o["first_slice_segment_in_pic_flag"]), o["pps_id"])
                for o in units_of(json_lines(out)) if o["type"] not in NOT_TRACED]
        theirs = trace_units(path)
        check(ours == theirs and ours,
              f"{name}: --nal type, layer, TemporalId, first_slice_segment_in_pic_flag and PPS "
              f"id equal trace_headers' ({len(ours)} and {len(theirs)} units; first difference "
              f"{next(((a, b) for a, b in zip(ours, theirs) if a != b), None)})")


def test_nal_listing_states(tmp):
    data, _ = damage.pps_init_qp(read(BPYRAMID), 40)
    path = write(tmp, "nal-states.hevc", data)
    rc, out, _ = run(["--json", "--nal", "--lib-messages=raw", path])
    objs = [o for o in units_of(json_lines(out)) if o["au"] == 0]
    check(rc == 1 and [o["state"] for o in objs] == ["ok", "ok", "failed", "not reached",
                                                     "not reached"]
          and objs[2]["result"] == -3 and objs[2]["messages"]
          and objs[2]["error"]["element"] == "init_qp_minus26" and objs[2]["error"]["nal_index"] == 2
          and all(o["result"] is None and o["messages"] == [] and o["error"] is None
                  for o in objs if o is not objs[2]),
          f"--nal: ok up to the failing PPS, not reached behind it: {objs}")
    check(objs[4]["type_name"] == "IDR_N_LP" and objs[4]["first_slice_segment_in_pic_flag"] is True
          and objs[4]["pps_id"] == 0 and objs[4]["slice_type"] is None and objs[4]["poc"] is None,
          f"--nal: the slice segment not reached has its flag and PPS id, no type or POC: {objs[4]}")
    rc, out, _ = run(["--nal", "--lib-messages=raw", path])
    lines = out.decode().splitlines()
    check(lines[1].split() == ["au", "nal", "offset", "length", "type", "layer", "tid", "first",
                               "slice", "poc", "pps", "state"]
          and "PPS_NUT(34)" in lines[4] and lines[4].endswith("failed -3 HEVCPARSER_ERR_PPS_NAL")
          and lines[5].strip().startswith("why: init_qp_minus26 = 40")
          and "NAL unit 2 of 5 (PPS_NUT, 34)" in lines[5]
          and lines[6].strip().startswith("library: "),
          f"--nal text: the failing unit, why and messages under it: {lines[:8]}")
    rc, out, _ = run(["--nal", os.path.join(DATA, BPYRAMID)])
    lines = out.decode().splitlines()
    idr = next(l for l in lines if "IDR_N_LP(20)" in l).split()
    check(rc == 0 and idr[5:11] == ["0", "0", "1", "I", "0", "0"] and idr[11] == "ok",
          f"--nal text of a clean IDR: layer 0, tid 0, first 1, I, POC 0, PPS 0, ok: {idr}")


def test_stop_options(tmp):
    data, _ = damage.pps_init_qp(read(BPYRAMID), 40)  # all 20 access units fail
    path = write(tmp, "stop.hevc", data)
    for args, count in ((["--max-errors", "3"], 3), (["--max-errors=1"], 1), (["--first-error"], 1)):
        rc, out, _ = run(["--json"] + args + [path, path])
        objs = json_lines(out)
        units, summaries = units_of(objs), summaries_of(objs)
        shown = [u for u in units if u["verdict"] == "failed"]
        check(rc == 1 and len(shown) == count and summaries[0]["failed"] == count
              and summaries[0]["stopped"] is True and len(summaries) == 2
              and summaries[-1]["files"] == 2 and summaries[-1]["access_units"] == count,
              f"{args}: stops after {count} failing units, second file unchecked (rc {rc}): "
              f"{summaries}")
    rc, out, _ = run(["--first-error", "--lib-messages=raw", path])
    text = out.decode()
    lines = text.splitlines()
    check(rc == 1 and lines[2].split()[:4] == ["0", "0", "5717", "-3"]
          and "why: init_qp_minus26 = 40" in lines[3] and "NAL unit 2 of 5 (PPS_NUT, 34)" in lines[3]
          and "library: [HevcParse]: Parse error! the error type is -3" in lines[4]
          and lines[5] == f"summary {path}" and "stopped       after 1 failing" in text,
          f"--first-error: the first failing unit, its why and messages, the summary: {lines}")
    rc, out, _ = run(["--json", "--max-errors", "3", os.path.join(DATA, BPYRAMID)])
    check(rc == 0 and summaries_of(json_lines(out))[0]["stopped"] is False,
          "--max-errors on a clean stream checks it all")
    for bad in (["--max-errors", "0"], ["--max-errors", "x"], ["--max-errors"], ["--json", "--csv"]):
        rc, out, err = run(bad + [path])
        check(rc == 2 and out == b"" and b"Try 'hevcparse --help'" in err,
              f"{bad}: usage error, exit 2: {err!r}")


def test_lib_messages_modes(tmp):
    data, _ = damage.drop_first_pps(read(BPYRAMID))
    path = write(tmp, "messages.hevc", data)
    want = "[HevcParser]\uff1avalid of pps error, the pps id is: 0"
    raw = [want, "[HevcParse]: Parse error! the error type is -4"]
    rc, out, err = run(["--json", path])
    u = units_of(json_lines(out))[0]
    check(err == b"" and u["messages"] == [] and u["error"]["rule"] == "names a PPS not received yet",
          f"default (text): the failure's reason in its error object, no other message, stderr "
          f"empty: {u['messages']} {u['error']} {err[:100]!r}")
    for mode in ("raw", "attach"):
        rc, out, err = run(["--json", f"--lib-messages={mode}", path])
        u = units_of(json_lines(out))[0]
        check(u["messages"] == raw and err.startswith(
                  b"[HevcParser]\xa3\xbavalid of pps error, the pps id is: 0\n"
                  b"[HevcParse]: Parse error! the error type is -4 \n"),
              f"--lib-messages={mode}: the library's messages in UTF-8, and on stderr as it "
              f"wrote them: {u['messages']} {err[:100]!r}")
    rc, out, err = run(["--json", "--lib-messages=stderr", path])
    u = units_of(json_lines(out))[0]
    check(u["messages"] is None and f"hevcparse: {path}: au 0: {want}\n".encode() in err,
          f"stderr: tagged UTF-8 lines on stderr, none in the report: {err[:200]!r}")
    rc, out, err = run(["--json", "--lib-messages=none", path])
    u = units_of(json_lines(out))[0]
    check(u["messages"] is None and err == b"" and u["error"]["result"] == -4,
          f"--lib-messages=none: messages null in the report, the reason kept: {err[:100]!r}")
    rc, out, err = run(["--csv", "--lib-messages=raw", path])
    rows = csv_rows(out)
    check(rows and rows[0]["messages"] == " | ".join(raw)
          and rows[0]["failing_type_name"] == "IDR_N_LP",
          f"--csv: the messages in one field, on one line: {rows[:1]}")


# A count with a plural noun behind a 1: "1 access units", "1 pictures".
ONE_PLURAL = re.compile(rb"(?<![0-9.,])1 (access units|pictures|files|findings|warnings|units|"
                        rb"time codes|SEI messages|failing access units|recovery points)\b")


def one_access_unit(tmp):
    """The first access unit of a stream alone, and a copy with its PPS out
    of range (init_qp_minus26 40)."""
    data = read("x265-all-intra.hevc")
    first = data[:damage.access_units(data)[1][0]]
    first = first[:-4] if first.endswith(b"\x00\x00\x00\x01") else first[:-3]  # its start code
    one = write(tmp, "one.hevc", first)
    bad = write(tmp, "one-bad-pps.hevc", damage.pps_init_qp(first, 40)[0])
    return one, bad


def test_plurals_and_json_keys(tmp):
    one, bad = one_access_unit(tmp)
    rc, out, _ = run([one])
    check(rc == 0 and b"  access units  1\n" in out and b"), 1 picture\n" in out
          and b"0 access units without a slice segment" in out,
          f"one access unit: singular where the count is 1: {out[-900:]!r}")
    rc, out, _ = run([bad])
    check(rc == 1 and b"  errors        1 access unit failed: 1 x -3 HEVCPARSER_ERR_PPS_NAL" in out,
          f"one failing access unit: {out[-900:]!r}")
    for args in ([one], [bad], ["--nal", bad], [bad, one], [os.path.join(DATA, BPYRAMID)],
                 [os.path.join(DATA, "x265-main10-confwin-hdr.hevc")],
                 [os.path.join(DATA, "x265-idr-recovery-sei.hevc")]):
        rc, out, _ = run(args)
        check(not ONE_PLURAL.search(out), f"{args}: no plural after 1: "
              f"{ONE_PLURAL.search(out).group(0) if ONE_PLURAL.search(out) else ''}")
    rc, out, _ = run(["--json", bad, one])
    summaries = summaries_of(json_lines(out))
    want = {"HEVCPARSER_ERR_PPS_NAL": {"code": -3, "count": 1}}
    check([s["errors"] for s in summaries] == [want, {}, want],
          f"JSON errors by result name, the code and count inside, in the total too: "
          f"{[s['errors'] for s in summaries]}")
    check(all(set(s["timing"]) == {"seconds", "bytes_per_second", "access_units_per_second"}
              and all(isinstance(v, (int, float)) for v in s["timing"].values())
              and "seconds" not in s and "bytes_per_second" not in s for s in summaries),
          f"the wall time under timing alone: {[s.get('timing') for s in summaries]}")
    # Without timing, two runs give the same summaries.
    rc, again, _ = run(["--json", bad, one])
    strip = lambda objs: [{k: v for k, v in o.items() if k != "timing"} for o in objs]  # noqa: E731
    check(strip(summaries_of(json_lines(again))) == strip(summaries),
          "two JSON runs differ in timing only")
    rc, out, _ = run(["--csv", bad])
    rows = csv_rows(out)
    check(rows and rows[0]["result_name"] == "HEVCPARSER_ERR_PPS_NAL"
          and "init_qp_minus26 = 40" in csv_unescape(rows[0]["reason"]),
          f"--csv: the reason of the failing unit: {rows[:1]}")


def test_html_twice(tmp):
    one, bad = one_access_unit(tmp)
    inputs = [os.path.join(DATA, "x265-main10-confwin-hdr.hevc"), bad, one]
    pages = []
    for run_dir in ("first-run", "second-run"):
        folder = os.path.join(tmp, run_dir)
        os.mkdir(folder)
        rc, _, err = run(["--quiet", "--html", os.path.join(folder, "index.html")] + inputs)
        run(["--quiet", "--html", os.path.join(folder, "page.html"), inputs[0]])
        files = {}
        for root, _, names in os.walk(folder):
            for n in names:
                with open(os.path.join(root, n), "rb") as f:
                    files[os.path.relpath(os.path.join(root, n), folder)] = f.read()
        pages.append(files)
    first, second = pages
    check(len(first) == 5 and first == second,
          f"--html twice: the same pages byte for byte: {sorted(first)} "
          f"{[n for n in first if first[n] != second.get(n)]}")
    check(all(b"MB/s" not in p and b"access units/s" not in p and b"first-run" not in p
              for p in first.values()),
          "the pages hold no wall time and no path of the output folder")
    check(b"<tr><th>bytes</th><td>14866</td></tr>" in first["page.html"]
          and b"<tr><th>hdr format</th><td>HDR10</td></tr>" in first["page.html"]
          and b"<tr><th>encoder</th><td>x265 3.5+1-f0c1022b6 (options: " in first["page.html"],
          "the page's summary table: bytes without the time, the HDR format, the encoder")


def options_of_help():
    _, out, _ = run(["--help"])
    return sorted(set(re.findall(r"(?<![\w-])(--?[a-zA-Z][\w-]*)", out.decode()))
                  - {"-c", "-i", "-f", "-bsf"})


def test_help_man_completion(man, completion):
    options = options_of_help()
    check("--nal" in options and "--strict" in options and len(options) > 12,
          f"--help lists the options: {options}")
    with open(man, encoding="utf-8") as f:
        page = f.read().replace("\\-", "-").replace("\\fB", "").replace("\\fR", "")
    missing = [o for o in options if not re.search(r"(?<![\w-])" + re.escape(o) + r"(?![\w-])", page)]
    check(not missing, f"the man page documents every option of --help; missing {missing}")
    with open(completion, encoding="utf-8") as f:
        comp = f.read()
    missing = [o for o in options if o.startswith("--") and o not in comp]
    check(not missing, f"the bash completion offers every long option; missing {missing}")
    if shutil.which("bash"):
        script = (f"source {completion}; COMP_WORDS=(hevcparse --lib-messages=); COMP_CWORD=1; "
                  "COMP_LINE='hevcparse --lib-messages='; COMP_POINT=${#COMP_LINE}; "
                  "_hevcparse; printf '%s\\n' \"${COMPREPLY[@]}\"")
        proc = subprocess.run(["bash", "-c", script], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=30)
        words = proc.stdout.decode().split()
        check(sorted(words) == ["none", "raw", "stderr", "text"],
              f"completion of --lib-messages= offers its four values: {words} "
              f"{proc.stderr[:200]!r}")


def main():
    global TOOL, DATA
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--data", required=True, help="the project's streams (tests/data)")
    ap.add_argument("--shared", help="third-party streams, used when there")
    ap.add_argument("--man")
    ap.add_argument("--completion")
    ap.add_argument("--ffmpeg", action="store_true",
                    help="only the comparisons with FFmpeg (77 without ffmpeg)")
    args = ap.parse_args()
    TOOL, DATA = args.tool, args.data
    with tempfile.TemporaryDirectory() as tmp:
        if args.ffmpeg:
            if shutil.which("ffmpeg") is None:
                print("SKIP: no ffmpeg")
                return 77
            test_failure_kinds(tmp, with_ffmpeg=True)
            test_nal_fields_against_trace_headers(
                [os.path.join(DATA, n) for n in ("x265-slices4-ctu32.hevc",
                                                 "x265-temporal-layers.hevc",
                                                 "x265-pps-tools.hevc",
                                                 "x265-opt-pps-repeat-headers.hevc",
                                                 "x265-eos-cra.hevc")])
        else:
            test_failure_kinds(tmp, with_ffmpeg=False)
            test_honest_fields(tmp)
            test_leading_pictures(tmp)
            # A copy labelled level 1 adds rows with conformance findings.
            level1 = os.path.join(tmp, "level1.hevc")
            with open(os.path.join(DATA, "x265-main-bpyramid-ref4.hevc"), "rb") as f:
                data = f.read()
            with open(level1, "wb") as f:
                f.write(damage.sps_level(data, 30))
            test_listings_parse(tmp, corpus_streams(args.shared) + [level1])
            test_nal_listing_states(tmp)
            test_stop_options(tmp)
            test_lib_messages_modes(tmp)
            test_plurals_and_json_keys(tmp)
            test_html_twice(tmp)
            if args.man and args.completion:
                test_help_man_completion(args.man, args.completion)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
