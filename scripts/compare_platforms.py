#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs two builds of hevcparse with --json over every *.hevc stream of a
folder and compares what they print, record by record: the reference (the
build machine's own build) against a candidate (a cross build under
qemu-user, a build with other options). Exit status 0 when every stream gives
the same records and the same exit status, 1 otherwise, 77 (skipped) when the
folder has no stream.

Left out of the comparison: the wall-clock fields ("seconds",
"bytes_per_second"). The library's messages are compared as they are; a
message that differs only in its runs of characters outside ASCII (the
decoding of the library's GBK text, which depends on the C library's
converters on each platform: qemu-user's target libraries have no GBK
converter here) is counted and shown apart, not as a difference.

  compare_platforms.py --reference build/tools/hevcparse \\
      --candidate "qemu-aarch64 -L /usr/aarch64-linux-gnu build-aarch64/tools/hevcparse" \\
      --name aarch64 tests/data
"""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

WALL_CLOCK = {"seconds", "bytes_per_second", "timing"}


def without_wall_clock(value):
    if isinstance(value, dict):
        return {k: without_wall_clock(v) for k, v in value.items() if k not in WALL_CLOCK}
    if isinstance(value, list):
        return [without_wall_clock(v) for v in value]
    return value


def ascii_only(value):
    """The value with every run of characters outside ASCII replaced by one
    '?' (a converter that knows GBK gives one character where one that does
    not gives a replacement character per byte)."""
    if isinstance(value, str):
        return re.sub(r"[^\x00-\x7f]+", "?", value)
    if isinstance(value, list):
        return [ascii_only(v) for v in value]
    return value


def run(command, stream, extra):
    proc = subprocess.run(command + extra + ["--json", stream], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=False)
    text = proc.stdout.decode("utf-8", errors="surrogateescape")
    records = []
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip():
            continue
        try:
            records.append(without_wall_clock(json.loads(line)))
        except ValueError as error:
            records.append({"unreadable line": number, "error": str(error), "text": line[:200]})
    return proc.returncode, records, proc.stderr.decode("utf-8", errors="replace")


def compare(stream, reference, candidate, extra):
    """(differences, messages decoded differently) for one stream."""
    ref_rc, ref, ref_err = run(reference, stream, extra)
    cand_rc, cand, cand_err = run(candidate, stream, extra)
    differences = []
    decoded = 0
    if ref_rc != cand_rc:
        differences.append(f"exit status {ref_rc} against {cand_rc}"
                           + (f" (candidate's stderr: {cand_err.strip()[:300]})" if cand_err else ""))
    if len(ref) != len(cand):
        differences.append(f"{len(ref)} records against {len(cand)}")
    for index, (a, b) in enumerate(zip(ref, cand)):
        if a == b:
            continue
        keys = sorted(set(a) | set(b)) if isinstance(a, dict) and isinstance(b, dict) else [None]
        for key in keys:
            va = a.get(key) if key is not None else a
            vb = b.get(key) if key is not None else b
            if va == vb:
                continue
            if key == "messages" and ascii_only(va) == ascii_only(vb):
                decoded += 1
                continue
            differences.append(f"record {index} ({'au ' + str(a.get('au')) if 'au' in a else 'summary'}), "
                               f"{key}: {json.dumps(va)[:300]} against {json.dumps(vb)[:300]}")
            if len(differences) >= 20:
                return differences, decoded
    return differences, decoded


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--reference", required=True, help="the reference hevcparse command")
    parser.add_argument("--candidate", required=True,
                        help="the candidate hevcparse command, e.g. with its emulator in front")
    parser.add_argument("--name", default="candidate", help="the candidate's name in the report")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--tool-option", action="append", default=[],
                        help="an option given to both commands (repeatable)")
    parser.add_argument("data", help="folder of *.hevc streams")
    args = parser.parse_args()

    streams = sorted(os.path.join(args.data, name) for name in os.listdir(args.data)
                     if name.endswith(".hevc"))
    if not streams:
        print(f"{args.name}: skipped: no *.hevc stream in {args.data}")
        return 77
    reference = shlex.split(args.reference)
    candidate = shlex.split(args.candidate)
    passed = failed = decoded_total = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = {s: pool.submit(compare, s, reference, candidate, args.tool_option) for s in streams}
        for stream in streams:
            differences, decoded = futures[stream].result()
            decoded_total += decoded
            if differences:
                failed += 1
                print(f"DIFFERS {stream}")
                for line in differences:
                    print(f"    {line}")
            else:
                passed += 1
                note = f" ({decoded} records' messages decoded differently)" if decoded else ""
                print(f"same    {stream}{note}")
    if decoded_total:
        print(f"{args.name}: the library's messages decoded differently (outside ASCII) "
              f"in {decoded_total} records")
    print(f"{args.name}: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
