#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A stream joined mid-way, as a live checker meets it: real streams cut at
every access unit of their first GOP, with or without the parameter sets of
the head (damage.joined_mid_gop, damage.cut_at). Until the first IRAP
picture parses, what the missing start explains (a slice segment naming a
parameter set not received, a missing reference picture) is skipped as
waiting for a random access point; the RASL pictures of that IRAP picture
are skipped as leading pictures; nothing fails and the exit status is 0.
--strict fails them. A fault of any other kind, before or after the join,
still fails. Each through the CLI's JSON, CSV and text output and its exit
status."""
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
from checks import check, verdict, write_file as write  # noqa: E402

TOOL = None
DATA = None

SET_MISSING = -21
WAITING_LINE = "x waiting for a random access point ("

# (stream, how it is cut, the pictures cut at). "head": the VPS, SPS and PPS
# of the head, then the stream from that picture on; "bare": nothing of the
# head. x265-open-gop-cra.hevc carries its parameter sets only at its head:
# cut bare, no IRAP picture ever parses and every picture waits.
CUTS = [
    ("x265-open-gop-cra.hevc", "head", range(1, 6)),
    ("x265-open-gop-cra.hevc", "head", range(7, 13)),  # inside the second GOP
    ("x265-open-gop-cra.hevc", "bare", range(1, 4)),
    ("x265-cra-start.hevc", "bare", range(1, 7)),
    ("x265-main-bpyramid-ref4.hevc", "head", range(1, 8)),
    ("x265-aud-repeat-headers-hash.hevc", "bare", range(1, 10)),
    ("x265-eos-cra.hevc", "bare", range(1, 9)),
]


def run(args):
    proc = subprocess.run([TOOL, "--no-progress"] + args, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120)
    return proc.returncode, proc.stdout.decode("utf-8", "replace")


def json_run(args):
    rc, out = run(["--json"] + args)
    objs = [json.loads(line) for line in out.splitlines()]
    units = [o for o in objs if "result" in o and not o.get("summary")]
    return rc, units, [o for o in objs if o.get("summary")][-1]


def read(name):
    with open(os.path.join(DATA, name), "rb") as f:
        return f.read()


def picture_type(u):
    return next((t for t in u["nal_types"] if t < 32), -1)


def is_irap(t):
    return 16 <= t <= 23


def cut(data, how, picture):
    return damage.joined_mid_gop(data, picture)[0] if how == "head" else damage.cut_at(data, picture)


def first_irap(units):
    """The first access unit whose IRAP picture parsed, None when none did."""
    return next((u["au"] for u in units if is_irap(picture_type(u)) and u["result"] == 0), None)


def check_joined(name, units, summary, rc):
    """What every joined stream of CUTS gives: the units before its first IRAP
    picture ok or waiting for a reason the missing start explains, the RASL
    pictures of that IRAP picture ok or skipped with -5, everything after
    them ok, exit 0."""
    irap = first_irap(units)
    end = irap if irap is not None else len(units)
    before, after = units[:end], units[end:]
    waiting = [u for u in before if u["verdict"] == "waiting"]
    check(rc == 0 and summary["failed"] == 0 and summary["errors"] == {}
          and summary["status"] == 0, f"{name}: exit 0, nothing failed (rc {rc}): {summary}")
    check(waiting and all(u["verdict"] in ("ok", "waiting") for u in before)
          and all(u["result"] == -5 or (u["result"] == -4 and u["error"]["check"] == SET_MISSING
                                        and u["failing_nal"]["type"] < 32) for u in waiting),
          f"{name}: up to the first IRAP picture (au {irap}) every unit is ok or waits, for a "
          f"missing reference or parameter set: "
          f"{[(u['au'], u['result'], u['verdict']) for u in before]}")
    next_irap = next((u["au"] for u in after[1:] if is_irap(picture_type(u))), len(units))
    skipped = [u for u in after if u["verdict"] != "ok"]
    check(all(u["verdict"] == "skipped" and u["result"] == -5
              and u["failing_nal"]["type"] in (8, 9) and u["au"] < next_irap for u in skipped),
          f"{name}: after au {irap} only the RASL pictures of that IRAP picture are skipped: "
          f"{[(u['au'], u['nal_types'], u['result'], u['verdict']) for u in skipped]}")
    check(summary["waiting"] == len(waiting) and summary["before_irap"] == end
          and summary["skipped"] == len(waiting) + len(skipped),
          f"{name}: the summary counts {len(waiting)} waiting units of {end} before the first "
          f"IRAP picture, {len(skipped)} leading pictures: {summary}")
    return waiting, skipped, end


def test_cuts(tmp):
    for stream, how, pictures in CUTS:
        data = read(stream)
        for picture in pictures:
            name = f"{stream} cut at picture {picture} ({how})"
            path = write(tmp, "cut.hevc", cut(data, how, picture))
            rc, units, summary = json_run([path])
            waiting, skipped, before = check_joined(name, units, summary, rc)
            if how == "bare" and stream == "x265-open-gop-cra.hevc":
                check(first_irap(units) is None and len(waiting) == len(units),
                      f"{name}: no parameter sets ever, every unit waits")
            rc, units, summary = json_run(["--strict", path])
            check(rc == 1 and summary["skipped"] == 0 and summary["waiting"] == 0
                  and summary["failed"] == len(waiting) + len(skipped),
                  f"{name} --strict: the {len(waiting)} waiting and {len(skipped)} skipped units "
                  f"fail, exit 1 (rc {rc}): {summary}")
        # The text report, the CSV listing and --quiet on the last cut.
        rc, out = run([path])
        check(rc == 0 and "errors        none" in out
              and f"{len(waiting)} {WAITING_LINE}{before} access units before the first IRAP "
                  f"picture;" in out
              and "skipped: waiting for a random access point (the stream was joined mid-way"
              in out, f"{name}: the text listing and summary say why: {out[-900:]}")
        if skipped:
            check(f"skipped       {len(skipped)} x leading picture without its references" in out
                  and f"                {len(waiting)} {WAITING_LINE}" in out,
                  f"{name}: the leading pictures on the summary's skipped line, the waiting "
                  f"units under it: {out[-900:]}")
        rc, out = run(["--quiet", path])
        check(rc == 0 and "skipped: " not in out, f"{name}: --quiet leaves the waiting units out")
        rc, out = run(["--csv", path])
        rows = list(csv.DictReader(io.StringIO(out)))
        check(rc == 0 and [r["au"] for r in rows if r["verdict"] == "waiting"]
              == [str(u["au"]) for u in waiting] and "failed" not in {r["verdict"] for r in rows},
              f"{name}: the CSV verdict column names the waiting units")


def test_html(tmp):
    """The page of a joined stream: the waiting units in the colour of the
    skipped ones (not red), the legend and the table of failures saying why."""
    path = write(tmp, "joined.hevc", damage.cut_at(read("x265-cra-start.hevc"), 2))
    page = os.path.join(tmp, "joined.html")
    rc, _ = run(["--html", page, path])
    with open(page, encoding="utf-8") as f:
        html = f.read()
    rows = [f'<tr id="err-{au}" class="skipped">' for au in range(5)]
    check(rc == 0 and all(r in html for r in rows) and 'class="failed"' not in html
          and 'fill="#d62728"' not in html and 'fill="#e0b000"' in html
          and 'class="verdict failing"' not in html
          and "or waiting for a random access point)</span>" in html
          and html.count("skipped: waiting for a random access point (the stream was joined") >= 1,
          f"--html: the waiting units skipped, not red, the legend and the table say why "
          f"(rc {rc})")


def test_faults(tmp):
    """Faults that the missing start does not explain fail, before the first
    IRAP picture and after it."""
    data = read("x265-cra-start.hevc")
    joined = damage.cut_at(data, 2)  # pictures 2..6 wait, the CRA of picture 7 parses
    rc, units, _ = json_run([write(tmp, "joined.hevc", joined)])
    irap = first_irap(units)
    trailing = next(u for u in units[irap:] if picture_type(u) == 1)
    faults = [
        # name, stream, the access unit that fails, its result
        ("a broken NAL unit header before the IRAP picture",
         damage.set_forbidden_bit(joined, 1)[0], 1, -13),
        ("init_qp_minus26 out of range in the PPS of the first IRAP picture",
         damage.pps_init_qp(joined, 40)[0], irap, -3),
        ("a trailing picture of the first IRAP picture dropped",
         damage.drop_access_unit(joined, trailing["pos"], trailing["size"]), None, -5),
    ]
    joined_head = damage.joined_mid_gop(read("x265-open-gop-cra.hevc"), 2)[0]
    faults += [
        ("init_qp_minus26 out of range in the PPS of the head, before the IRAP picture",
         damage.pps_init_qp(joined_head, 40)[0], 0, -3),
        # (Where no PPS has arrived, the slice segment fails for the PPS it
        # names before its cut shows: hence the stream with the head's.)
        ("a slice segment cut short before the IRAP picture",
         damage.truncate_slice(joined_head, 1, 6)[0], 1, -4),
    ]
    for name, stream, au, result in faults:
        path = write(tmp, "fault.hevc", stream)
        rc, units, summary = json_run([path])
        failed = [u for u in units if u["verdict"] == "failed"]
        check(rc == 1 and failed and (au is None or failed[0]["au"] == au)
              and failed[0]["result"] == result,
              f"{name}: au {au} fails with {result}, exit 1 (rc {rc}): "
              f"{[(u['au'], u['result'], u['verdict']) for u in units[:12]]}")


def main():
    global TOOL, DATA
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--data", required=True, help="the project's streams (tests/data)")
    args = ap.parse_args()
    TOOL, DATA = args.tool, args.data
    missing = [s for s, _, _ in CUTS if not os.path.exists(os.path.join(DATA, s))]
    if missing:
        print(f"FAIL no {', '.join(sorted(set(missing)))} in {DATA}")
        return 1
    with tempfile.TemporaryDirectory() as tmp:
        test_cuts(tmp)
        test_html(tmp)
        test_faults(tmp)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
