#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Conformance findings on the whole corpus: every clean stream of
tests/data, ../shared/streams and ../shared/streams-multilayer (the
NONCONFORMANT-* ones aside, whose faults are syntax) is checked with
hevcparse --json, and each finding it gives must be one listed below with
the reason the stream truly breaks the rule; a listed finding that no longer
shows fails too, so that the list stays true. No access unit fails
whatever the findings (the RASL pictures of a CRA that begins a stream are
skipped, as always).

Usage: check_conformance.py --tool HEVCPARSE --corpus tests/data
                            [--shared ../shared/streams]
                            [--multilayer ../shared/streams-multilayer]
Exit status: 0 pass, 1 an unlisted or missing finding; a folder that is not
there is said and left out (the corpus of tests/data must be there).
"""
import argparse
import glob
import json
import os
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, verdict  # noqa: E402

# Stream name -> [(text the finding's "what" holds, why the stream breaks it)].
EXPECTED = {
    # One picture each, labelled Main Still Picture (ffprobe says so too), but
    # the SPS asks for a DPB of 3 pictures where A.3.4 allows 1.
    "mp4ff-deblocking_disabled.hevc": [
        ("sps_max_dec_pic_buffering_minus1[0] = 2, allowed 0..0: more than the Main Still "
         "Picture profile allows", "its SPS asks for 3 pictures of DPB; A.3.4 allows 1")],
    "mp4ff-deblocking_offsets.hevc": [
        ("sps_max_dec_pic_buffering_minus1[0] = 2, allowed 0..0: more than the Main Still "
         "Picture profile allows", "its SPS asks for 3 pictures of DPB; A.3.4 allows 1")],
}


def findings_of(tool, path):
    proc = subprocess.run([tool, "--json", path], capture_output=True, timeout=600)
    lines = [json.loads(line) for line in proc.stdout.decode("utf-8").splitlines() if line.strip()]
    units = [o for o in lines[:-1] if "au" in o]
    return proc.returncode, units, lines[-1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--shared")
    ap.add_argument("--multilayer")
    args = ap.parse_args()
    streams = sorted(glob.glob(os.path.join(args.corpus, "*.hevc")))
    check(len(streams) > 20, f"{len(streams)} streams in {args.corpus}")
    for folder in (args.shared, args.multilayer):
        if folder and os.path.isdir(folder):
            streams += sorted(glob.glob(os.path.join(folder, "*.hevc")))
        elif folder:
            print(f"note: {folder} is not there; its streams are left out")
    total = 0
    seen = set()
    for path in streams:
        name = os.path.basename(path)
        if name.startswith("NONCONFORMANT-"):
            continue
        rc, units, summary = findings_of(args.tool, path)
        found = [(u["au"], f["what"]) for u in units for f in u.get("findings", [])]
        total += len(found)
        check(rc == 0 and all(u["verdict"] != "failed" for u in units),
              f"{name}: no access unit fails, exit status 0 ({rc})")
        check(summary.get("conformance") == len(found),
              f"{name}: the summary counts the units' findings ({summary.get('conformance')} "
              f"against {len(found)})")
        listed = EXPECTED.get(name, [])
        for au, what in found:
            match = [text for text, _ in listed if text in what]
            check(match, f"{name}: au {au}: a finding not listed: {what}")
            seen.update((name, text) for text in match)
    for name, listed in EXPECTED.items():
        for text, why in listed:
            if any(os.path.basename(p) == name for p in streams):
                check((name, text) in seen, f"{name}: the listed finding {text!r} ({why}) no "
                      f"longer shows")
    for name, listed in sorted(EXPECTED.items()):
        for text, why in listed:
            print(f"listed: {name}: {text}: {why}")
    print(f"conformance: {len(streams)} streams, {total} findings, all listed")
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
