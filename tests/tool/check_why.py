#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The library's reasons as the checker shows them, on damaged copies of real
streams (damage.py): the why line under a failing access unit, failures of one
kind in a row grouped, the JSON error object, the CSV columns and
--lib-messages=raw, each through the CLI's output and exit status.

With --missing it checks only the missing pictures that the why line and
the error object list for a -5, which the library does not give for every
check yet: where it leaves them out, that part is reported skipped, and the
script exits 77 when nothing failed."""
import argparse
import csv
import io
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import damage  # noqa: E402
from checks import check, failures, write_file as write  # noqa: E402

TOOL = None
DATA = None
SKIPPED = []

BPYRAMID = "x265-main-bpyramid-ref4.hevc"
OPEN_GOP = "x265-open-gop-cra.hevc"
MISSING_PPS = "slice_pic_parameter_set_id = 0: names a PPS not received yet (7.4.2.4.2)"


def run(args):
    proc = subprocess.run([TOOL, "--no-progress"] + args, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120)
    return proc.returncode, proc.stdout, proc.stderr


def read(name):
    with open(os.path.join(DATA, name), "rb") as f:
        return f.read()


def units_of(out):
    objs = [json.loads(line) for line in out.decode("utf-8").splitlines()]
    return [o for o in objs if not o.get("summary")]


def listing(out):
    """The text report: {au: [row, lines under it...]} and the lines in order."""
    lines = out.decode("utf-8").splitlines()
    return lines


def unit_row(lines, au):
    return next((i for i, l in enumerate(lines) if l.split()[:1] == [str(au)]), None)


def skip(what):
    SKIPPED.append(what)
    print(f"SKIP {what}")


def nal_length(data, offset):
    return next(e - s for s, e in damage.nal_units(data) if s == offset)


# ---------------------------------------------------------------------------


def test_pps_value(tmp):
    data, offset = damage.pps_init_qp(read(BPYRAMID), 40)
    path = write(tmp, "pps-value.hevc", data)
    length = nal_length(data, offset)
    rc, out, err = run(["--quiet", path])
    lines = listing(out)
    at = unit_row(lines, 0)
    want = (f"why: init_qp_minus26 = 40, allowed -26..25 (7.4.3.3.1); PPS 0, NAL unit 2 of 5 "
            f"(PPS_NUT, 34) at offset {offset}, length {length}")
    check(rc == 1 and err == b"" and at is not None and lines[at + 1].strip() == want,
          f"PPS value: exit 1 and the why line {want!r}: {rc} {err[:100]!r} {lines[:5]}")

    rc, out, _ = run(["--json", path])
    e = units_of(out)[0]["error"]
    check(rc == 1 and e == {
        "result": -3, "result_name": "HEVCPARSER_ERR_PPS_NAL", "check": -12,
        "element": "init_qp_minus26", "rule": None, "value": 40, "minimum": -26, "maximum": 25,
        "clause": "7.4.3.3.1", "nal_index": 2, "nal_type": 34, "nal_offset": offset,
        "parameter_set_id": 0, "missing_pocs": [], "missing_long_term": [],
        "text": want[len("why: "):]},
        f"PPS value: the JSON error object: {e}")
    check(all(u["error"] is None for u in units_of(out) if u["result"] == 0),
          "the error object is null for every unit that passed")

    rc, out, _ = run(["--csv", path])
    text = out.decode("utf-8")
    rows = list(csv.DictReader(io.StringIO(text, newline="")))
    check(rc == 1 and text.count("\n") == len(rows) + 1 and text.count("\r\n") == len(rows) + 1,
          f"CSV: no line break inside a field, one line per row: {len(rows)} rows, "
          f"{text.count(chr(10))} line feeds")
    r = rows[0]
    check([r["element"], r["value"], r["minimum"], r["maximum"], r["clause"], r["reason"]]
          == ["init_qp_minus26", "40", "-26", "25", "7.4.3.3.1", want[len("why: "):]],
          f"CSV: the reason's columns of the failing PPS: {r}")
    clean = [x for x in rows if x["result"] == "0"]
    check(all(x["element"] == x["reason"] == "" for x in clean),
          "CSV: the reason's columns are empty for a unit that passed")


def test_missing_pps_grouped(tmp):
    """No PPS: every picture fails alike; the why line of the first stands
    for all, a line at the run's end counts them. A sound copy of the
    stream behind it ends the run."""
    broken, _ = damage.drop_first_pps(read(BPYRAMID))
    path = write(tmp, "missing-pps.hevc", broken + read(BPYRAMID))
    rc, out, _ = run([path])
    lines = listing(out)
    first, last, after = unit_row(lines, 0), unit_row(lines, 19), unit_row(lines, 20)
    group = f"why: AU 0 to 19: {MISSING_PPS} (20 access units)"
    check(rc == 1 and None not in (first, last, after)
          and lines[first + 1].strip().startswith(f"why: {MISSING_PPS}; PPS 0, NAL unit 3 of 4 (IDR_N_LP, 20)")
          and lines[last + 1].strip() == group and after == last + 2,
          f"missing PPS: one why line, the run counted behind AU 19, before AU 20: "
          f"{lines[first:first + 2]} {lines[last:last + 3] if last else None}")
    between = lines[first + 2:last + 1]
    check(len(between) == 19 and all(l.split()[3] == "-4" for l in between),
          f"missing PPS: the rows of AU 1 to 19 stay, without why lines: {between[:3]}")
    check(not any("library:" in l for l in lines),
          "default: no library line when the failure is all the library said")

    # --nal: every NAL unit's row stays; the why lines group the same way.
    rc, out, _ = run(["--nal", "--quiet", path])
    lines = listing(out)
    whys = [l.strip() for l in lines if l.strip().startswith("why:")]
    check(rc == 1 and len(whys) == 2 and whys[1] == group
          and sum(1 for l in lines if l.rstrip().endswith("failed -4 HEVCPARSER_ERR_SLICE_NAL")) == 20,
          f"--nal: 20 failing rows, the first why line and the run's count: {whys}")

    rc, out, _ = run(["--lib-messages=raw", "--quiet", path])
    lines = listing(out)
    at = unit_row(lines, 0)
    check(rc == 1 and lines[at + 2:at + 4] == [
        "         library: [HevcParser]\uff1avalid of pps error, the pps id is: 0",
        "         library: [HevcParse]: Parse error! the error type is -4"],
        f"--lib-messages=raw: the library's own messages in UTF-8 under the why line: "
        f"{lines[at:at + 4]}")


def test_lost_emulation_prevention(tmp):
    data, offset = damage.drop_emulation_prevention(read(BPYRAMID), 32, 1)
    path = write(tmp, "lost-epb.hevc", data)
    rc, out, _ = run(["--quiet", path])
    lines = listing(out)
    at = unit_row(lines, 0)
    why = lines[at + 1].strip() if at is not None else ""
    check(rc == 1 and why.startswith("why: rbsp_trailing_bits")
          and why.endswith(f"; VPS 0, NAL unit 0 of 5 (VPS_NUT, 32) at offset {offset}, "
                           f"length {nal_length(data, offset)}"),
          f"lost emulation prevention byte: the VPS's end named: {why!r}")
    # The PPS behind the broken VPS was never read: the pictures fail alike.
    check(f"         why: AU 1 to 19: {MISSING_PPS} (19 access units)" in lines,
          f"lost emulation prevention byte: the pictures behind it in one run: {lines[-30:-25]}")
    rc, out, _ = run(["--quiet", "--lib-messages=raw", path])
    check("library: [HevcParser]\uff1abits behind the last element are no rbsp_trailing_bits"
          in out.decode("utf-8"), "--lib-messages=raw: the library's own words on the VPS's end")


MISSING_ONLY = False


def check_missing(name, units, allowed):
    """The why line and the error object of each -5 list the missing pictures
    alike; those listed are pictures the stream lost."""
    if not MISSING_ONLY:
        return
    fives = [u for u in units if u["result"] == -5]
    listed = [u for u in fives if u["error"]["missing_pocs"]]
    if not listed:
        skip(f"{name}: the library lists no missing picture for -5 yet")
        return
    for u in listed:
        e = u["error"]
        words = ", ".join(f"{p} ({'long-term' if lt else 'short-term'})"
                          for p, lt in zip(e["missing_pocs"], e["missing_long_term"]))
        check(set(e["missing_pocs"]) <= allowed and words in e["text"],
              f"{name}: au {u['au']} misses pictures the stream lost ({sorted(allowed)}), "
              f"listed in its text: {e}")


def test_dropped_reference(tmp):
    # POC 5 (access unit 4, 954 bytes at 6840) dropped.
    data = damage.drop_access_unit(read(OPEN_GOP), 6840, 954)
    path = write(tmp, "dropped-ref.hevc", data)
    rc, out, _ = run(["--quiet", path])
    lines = listing(out)
    at = unit_row(lines, 4)
    why = lines[at + 1].strip() if at is not None else ""
    check(rc == 1 and why.startswith("why: ")
          and why.endswith("NAL unit 0 of 1 (TRAIL_N, 0) at offset 6843, length 165"),
          f"dropped reference: the why line of au 4 names its slice segment: {lines[:12]}")
    rc, out, _ = run(["--json", path])
    units = units_of(out)
    check([u["au"] for u in units if u["result"] == -5][:1] == [4],
          "dropped reference: au 4 is the first -5")
    check_missing("dropped reference", units, {5})


def test_joined_mid_gop(tmp):
    # Tuned in at the sixth picture: the parameter sets of the head, then
    # everything from there on. The pictures before the cut are missing.
    # (--strict: the units before the first IRAP picture fail, as they did
    # before the checker waited for one; check_join.py has the default.)
    data = read(BPYRAMID)
    joined, at = damage.joined_mid_gop(data, 5)
    path = write(tmp, "joined.hevc", joined)
    rc, out, _ = run(["--json", "--strict", path])
    units = units_of(out)
    rc_clean, out_clean, _ = run(["--json", os.path.join(DATA, BPYRAMID)])
    lost = {u["poc"] for u in units_of(out_clean)[:5]}
    check(rc == 1 and units[0]["result"] == -5 and units[0]["error"]["nal_index"] == 3
          and units[0]["error"]["nal_offset"] == at + 4 - units[0]["pos"],
          f"joined mid-GOP: the first picture fails with -5 at its slice segment: {units[0]}")
    check_missing("joined mid-GOP", units, lost)
    rc, out, _ = run(["--quiet", "--strict", path])
    lines = listing(out)
    row = unit_row(lines, 0)
    # (The slice segment's length as the tool lists its units: with the zero
    # byte of the next start code, which begins the next access unit.)
    check(rc == 1 and lines[row + 1].strip().endswith(
              f"NAL unit 3 of 4 (TRAIL_N, 0) at offset {at + 4}, "
              f"length {units[0]['failing_nal']['length']}"),
          f"joined mid-GOP: the why line names the first slice segment: {lines[row:row + 2]}")


def main():
    global TOOL, DATA, MISSING_ONLY
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--data", required=True, help="the project's streams (tests/data)")
    ap.add_argument("--missing", action="store_true",
                    help="only the missing pictures of -5 (77 when the library lists none)")
    args = ap.parse_args()
    TOOL, DATA, MISSING_ONLY = args.tool, args.data, args.missing
    if not os.path.exists(os.path.join(DATA, BPYRAMID)):
        print(f"FAIL no {BPYRAMID} in {DATA}")
        return 1
    with tempfile.TemporaryDirectory() as tmp:
        if not MISSING_ONLY:
            test_pps_value(tmp)
            test_missing_pps_grouped(tmp)
            test_lost_emulation_prevention(tmp)
        test_dropped_reference(tmp)
        test_joined_mid_gop(tmp)
    if failures:
        print(f"{len(failures)} checks failed")
        return 1
    if SKIPPED:
        print(f"no check failed; skipped: {SKIPPED}")
        return 77
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
