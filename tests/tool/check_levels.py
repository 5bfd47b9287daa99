#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The level limits as conformance findings, against FFmpeg's own table of
them: its hevc_metadata bitstream filter with level=auto sets
general_level_idc to the lowest level it finds the stream keeps to. For every
stream of the corpus, the copy at that level must give no level finding, and
a copy relabelled one level lower (hevc_metadata=level=X) must give one
whenever FFmpeg puts the stream above X: by the picture size, width and
height, the DPB size, the tiles, the bit rate and CPB size of the HRD or the
slice segments per picture, all of which the library checks (and the access
unit size bound, which FFmpeg does not weigh, may add its own).

Every finding is a finding only: each access unit keeps result 0, the exit
status stays 0, and --strict makes it 1.

Usage: check_levels.py --tool HEVCPARSE --corpus tests/data
Exit status: 0 pass, 1 mismatch, 77 no ffmpeg on PATH (CTest skip).
"""
import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, verdict  # noqa: E402
import damage  # noqa: E402

# general_level_idc of every level, in order, and its name for hevc_metadata.
LEVELS = [(30, "1"), (60, "2"), (63, "2.1"), (90, "3"), (93, "3.1"), (120, "4"), (123, "4.1"),
          (150, "5"), (153, "5.1"), (156, "5.2"), (180, "6"), (183, "6.1"), (186, "6.2")]


def relabel(src, dst, level):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", src, "-c", "copy", "-bsf:v",
                    f"hevc_metadata=level={level}", "-f", "hevc", dst], check=True)


def summary(tool, path, *extra):
    proc = subprocess.run([tool, "--json", "--quiet", *extra, path], capture_output=True)
    lines = [json.loads(l) for l in proc.stdout.decode("utf-8").splitlines() if l.strip()]
    return proc.returncode, lines[-1], lines[:-1]


LEVEL_WORDS = ("general_level_idc", "MaxLumaPs", "MaxDpbSize", "MaxTile", "tier", "MaxBR",
               "MaxCPB", "MaxSliceSegmentsPerPicture", "MaxLumaSr")


def level_findings(s):
    return [f for f in s.get("findings", []) if any(w in f["what"] for w in LEVEL_WORDS)]


def container_rate(tool, shared, tmp):
    """Where neither the VUI nor the VPS gives a picture rate, the checker
    takes the container's: an HM stream without timing, relabelled level 1,
    in an MP4 at 25 pictures a second has the luma sample rate finding at
    its first access unit; as an Annex-B stream it has none."""
    path = os.path.join(shared or "", "hm-tiles2x2-slices2ctu.hevc")
    if not os.path.exists(path):
        print(f"note: {path} is not there; the container's frame rate is not checked")
        return
    with open(path, "rb") as f:
        low = damage.sps_level(f.read(), 30)
    annexb = os.path.join(tmp, "hm-level1.hevc")
    with open(annexb, "wb") as f:
        f.write(low)
    mp4 = os.path.join(tmp, "hm-level1.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-fflags", "+genpts", "-r", "25", "-i", annexb,
                    "-c", "copy", mp4], check=True)

    def rate_findings(p):
        proc = subprocess.run([tool, "--json", p], capture_output=True)
        units = [json.loads(line) for line in proc.stdout.decode("utf-8").splitlines()[:-1]]
        return [(u["au"], f["what"]) for u in units for f in u.get("findings", [])
                if "container's frame rate" in f["what"]]
    in_mp4 = rate_findings(mp4)
    check(len(in_mp4) == 1 and in_mp4[0][0] == 0 and "allowed 0..552960" in in_mp4[0][1],
          f"level 1 in an MP4 at 25/s: the luma sample rate finding at au 0: {in_mp4}")
    check(rate_findings(annexb) == [], "the same stream as Annex-B: no container, no rate")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--shared", help="the third-party streams (an HM stream without timing)")
    args = ap.parse_args()
    if shutil.which("ffmpeg") is None:
        print("SKIP: ffmpeg is not on PATH")
        return 77
    streams = sorted(glob.glob(os.path.join(args.corpus, "x265-*.hevc")))
    check(len(streams) > 20, f"{len(streams)} streams in {args.corpus}")
    compared = 0
    with tempfile.TemporaryDirectory() as tmp:
        container_rate(args.tool, args.shared, tmp)
        for path in streams:
            name = os.path.basename(path)
            auto = os.path.join(tmp, "auto.hevc")
            relabel(path, auto, "auto")
            rc, s, units = summary(args.tool, auto)
            idc = s["stream"]["level_idc"]
            check(rc == 0 and not level_findings(s),
                  f"{name}: at FFmpeg's level {idc} no level finding: {s.get('findings')}")
            index = [i for i, (v, _) in enumerate(LEVELS) if v == idc]
            if not check(index, f"{name}: FFmpeg's level_idc {idc} is a level"):
                continue
            if index[0] == 0:
                continue  # nothing below level 1
            lower_idc, lower = LEVELS[index[0] - 1]
            low = os.path.join(tmp, "low.hevc")
            relabel(path, low, lower)
            rc, s, units = summary(args.tool, low)
            found = level_findings(s)
            check(all(u["result"] == 0 for u in units) and rc == 0,
                  f"{name} at level {lower}: every access unit 0 and exit status 0 ({rc})")
            if not check(found, f"{name}: FFmpeg's level {idc}, relabelled {lower_idc}: a level "
                                f"finding"):
                continue
            compared += 1
            strict_rc, _, _ = summary(args.tool, low, "--strict")
            check(strict_rc == 1, f"{name} at level {lower}: --strict exits 1 ({strict_rc})")
    print(f"levels: {len(streams)} streams; {compared} found one level lower than FFmpeg's")
    check(compared >= len(streams) // 2, f"at least half the streams compared ({compared})")
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
