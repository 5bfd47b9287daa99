#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What hevcparse reads: MP4, Matroska and MPEG-TS files made with FFmpeg
from streams of tests/data give the same per-access-unit results as the
Annex-B files, with the container's timestamps (checked against ffprobe's
packets); H.264 (an Annex-B stream and an MP4) and containers that this build
or run does not read are refused with a message that says what the file is
and how to check it, and exit status 2. Containers cut short fail (exit 1) as
cut short, and one that ends in a packet without a picture as truncated.

The containers are made in a temporary folder at test time:
  ffmpeg -i X.hevc -c copy X.mp4, then X.mp4 -> X.mkv and X.ts (-c copy)
(the raw demuxer gives no timestamps that Matroska and TS accept; the MP4 has
them). With --containers OFF (a build without libavformat) the containers are
checked for the refusal that such a build gives.

Usage: check_input.py --tool HEVCPARSE --corpus tests/data --containers ON|OFF
Exit status: 0 pass, 1 failure, 77 no ffmpeg/ffprobe (CTest skip).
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
from checks import check, failures  # noqa: E402
import damage  # noqa: E402

TOOL = None

# Streams of tests/data: B-pyramid, two slice segments per picture, a CRA
# start whose RASL pictures lack their references (the same results are
# expected through every container).
STREAMS = ["x265-main-bpyramid-ref4", "x265-slices2", "x265-cra-start"]
CONTAINERS = ["mp4", "mkv", "ts"]
# Per access unit fields that must not depend on the container.
SAME_FIELDS = ["result", "result_name", "width", "height", "slice_type", "slice_types", "poc",
               "slices", "multi_slice"]
# The stream description's fields that come from the parameter sets.
DESCRIPTION_FIELDS = ["profile", "profile_idc", "tier", "level", "level_idc", "chroma_format",
                      "bit_depth_luma", "width", "height", "coded_width", "coded_height",
                      "ctb_size", "wpp", "tiles", "frame_rate", "irap_count", "gop"]


def run(args, stdin=None):
    proc = subprocess.run([TOOL, "--no-progress"] + args, stdin=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=300)
    return proc.returncode, proc.stdout.decode("utf-8"), proc.stderr.decode("utf-8", "replace")


def report(path):
    rc, out, err = run(["--json", "--no-lib-messages", path])
    objs = [json.loads(line) for line in out.splitlines()]
    units = [o for o in objs if not o.get("summary")]
    summaries = [o for o in objs if o.get("summary")]
    return rc, units, summaries[-1] if summaries else None, err


def ffmpeg(args):
    subprocess.run(["ffmpeg", "-v", "error", "-y"] + args, check=True, timeout=300)


def vcl_types(unit):
    """The slice segment NAL unit types: parameter sets, delimiters and SEI
    differ by container (hvcC's sets come in front of each IRAP picture, TS
    adds access unit delimiters)."""
    return [t for t, layer in zip(unit["nal_types"], unit["nal_layers"])
            if layer == 0 and (t <= 9 or 16 <= t <= 21)]


def ffprobe_packets(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_packets",
                          "-show_entries", "packet=pts,dts", "-of", "json", path],
                         stdout=subprocess.PIPE, check=True, timeout=300).stdout
    return json.loads(out)["packets"]


def test_containers(corpus, tmp):
    for name in STREAMS:
        hevc = os.path.join(corpus, name + ".hevc")
        if not check(os.path.exists(hevc), f"{hevc} exists"):
            continue
        rc_annexb, annexb, summary_annexb, _ = report(hevc)
        check(all(u["pts"] is None and u["dts"] is None for u in annexb),
              f"{name}: an Annex-B stream has no timestamps (null)")
        mp4 = os.path.join(tmp, name + ".mp4")
        ffmpeg(["-i", hevc, "-c", "copy", mp4])
        paths = {"mp4": mp4}
        for ext in CONTAINERS[1:]:
            paths[ext] = os.path.join(tmp, f"{name}.{ext}")
            ffmpeg(["-i", mp4, "-c", "copy", paths[ext]])
        for ext in CONTAINERS:
            what = f"{name}.{ext}"
            rc, units, summary, err = report(paths[ext])
            check(rc == rc_annexb, f"{what}: exit status {rc}, the Annex-B file's {rc_annexb}")
            if not check(len(units) == len(annexb),
                         f"{what}: {len(units)} access units, the Annex-B file has {len(annexb)}"):
                continue
            for a, c in zip(annexb, units):
                diff = [k for k in SAME_FIELDS if a[k] != c[k]]
                if vcl_types(a) != vcl_types(c):
                    diff.append("slice segment NAL unit types")
                if not check(not diff, f"{what}: au {a['au']} differs from the Annex-B file in "
                                       f"{', '.join(diff)}"):
                    break
            # pos and size tile the converted stream.
            end = 0
            for u in units:
                if u["pos"] != end:
                    check(False, f"{what}: au {u['au']} at {u['pos']}, the one before ended "
                                 f"at {end}")
                    break
                end += u["size"]
            # Timestamps: those of ffprobe's packets, in decoding order.
            packets = ffprobe_packets(paths[ext])
            ours = [(u["pts"], u["dts"]) for u in units]
            theirs = [(p.get("pts"), p.get("dts")) for p in packets]
            check(ours == theirs, f"{what}: pts/dts of every access unit equal ffprobe's "
                                  f"packets ({ours[:3]} against {theirs[:3]})")
            tb = summary.get("time_base", "0/1").split("/")
            seconds = [None if u["pts"] is None else u["pts"] * int(tb[0]) / int(tb[1])
                       for u in units]
            check(all(s is None or abs(s - u["pts_time"]) < 1e-6
                      for s, u in zip(seconds, units)),
                  f"{what}: pts_time is pts in the time base {summary.get('time_base')}")
            # The same description; duration from the container.
            d_a, d_c = summary_annexb["stream"], summary["stream"]
            diff = [k for k in DESCRIPTION_FIELDS if d_a.get(k) != d_c.get(k)]
            check(not diff, f"{what}: stream description differs in {diff}")
            check(d_c["duration_source"] == "container" and d_c["duration"] > 0
                  and d_c["bitrate"] > 0,
                  f"{what}: duration and bitrate from the container's timestamps")
            check(summary["format"] != "annexb" and summary_annexb["format"] == "annexb",
                  f"{what}: the summary names the container format ({summary['format']})")
            check(summary["avg_frame_rate"] == "25/1",
                  f"{what}: the container's frame rate ({summary['avg_frame_rate']})")
        # CSV (units and NAL units) carries the same timestamps.
        rc, out, _ = run(["--csv", "--no-lib-messages", paths["mkv"]])
        rows = list(csv.DictReader(io.StringIO(out, newline="")))
        check([(r["pts"], r["dts"]) for r in rows] ==
              [tuple("" if u[k] is None else str(u[k]) for k in ("pts", "dts"))
               for u in report(paths["mkv"])[1]],
              f"{name}.mkv: --csv rows carry the pts and dts of the JSON report")
        rc, out, _ = run(["--csv", "--nal", "--no-lib-messages", paths["mkv"]])
        nal_rows = list(csv.DictReader(io.StringIO(out, newline="")))
        check(nal_rows and all(r["pts"] != "" and r["pts_time"] != "" for r in nal_rows),
              f"{name}.mkv: every --nal --csv row has its access unit's pts")
        # The text report shows the container and the timestamps.
        rc, out, _ = run(["--no-lib-messages", paths["ts"]])
        lines = out.splitlines()
        header = [l for l in lines if l.split()[:2] == ["au", "pos"]]
        check(lines[0].startswith(f"# {paths['ts']} (mpegts, through libavformat)")
              and header and "pts" in header[0].split() and "dts" in header[0].split(),
              f"{name}.ts: the text report names the format and has pts and dts columns")


def h264_inputs(tmp):
    """An H.264 Annex-B stream and an MP4 of it, from libx264 when this
    FFmpeg has it; otherwise a small H.264 stream put together here (its
    NAL unit headers and the start of an SPS are what the tool looks at)."""
    encoders = subprocess.run(["ffmpeg", "-hide_banner", "-encoders"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=60).stdout.decode()
    es = os.path.join(tmp, "avc.264")
    if "libx264" in encoders:
        mp4 = os.path.join(tmp, "avc.mp4")
        ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25", "-frames:v", "10",
                "-c:v", "libx264", "-profile:v", "high", mp4])
        ffmpeg(["-i", mp4, "-c", "copy", "-bsf:v", "h264_mp4toannexb", "-f", "h264", es])
        return es, mp4
    sc = b"\x00\x00\x00\x01"
    # AUD (type 9), SPS (type 7, nal_ref_idc 3, profile_idc 100, level 30),
    # PPS (type 8), IDR slice (type 5).
    with open(es, "wb") as f:
        f.write(sc + b"\x09\xf0" + sc + b"\x67\x64\x00\x1e\xac\xd9\x40" + sc + b"\x68\xeb\xe3\xcb"
                + sc + b"\x65\x88\x84\x00\x33\xff")
    return es, None


def test_refusals(tmp, containers_built):
    es, avc_mp4 = h264_inputs(tmp)
    rc, out, err = run([es])
    check(rc == 2 and "an H.264/AVC Annex-B byte stream" in err and "not H.265/HEVC" in err
          and "profile_idc 100, High" in err and f"ffprobe {es}" in err,
          f"an H.264 Annex-B stream: exit 2, named as H.264 with its profile ({err.strip()})")
    with open(es, "rb") as f:
        rc_pipe, _, err_pipe = run(["-"], stdin=f)
    check(rc_pipe == 2 and "H.264/AVC" in err_pipe, "H.264 from a pipe: the same refusal")
    rc, out, _ = run(["--json", es])
    summary = json.loads(out.splitlines()[-1])
    check(rc == 2 and summary["status"] == 2 and "H.264" in summary["error"]
          and summary["access_units"] == 0, "H.264 in JSON: the summary carries the error")
    if avc_mp4 and containers_built:
        rc, _, err = run([avc_mp4])
        check(rc == 2 and "an MP4/QuickTime file (mov,mp4,m4a,3gp,3g2,mj2) whose video (stream 0) "
              "is h264, not H.265/HEVC" in err,
              f"an MP4 of H.264: exit 2, its codec named ({err.strip()})")
        # Beside an HEVC stream, the H.264 one is passed over.
        both = os.path.join(tmp, "both.mkv")
        ffmpeg(["-i", avc_mp4, "-i", os.path.join(tmp, "x265-slices2.mp4"), "-map", "0:v",
                "-map", "1:v", "-c", "copy", both])
        rc, units, summary, _ = report(both)
        check(rc == 0 and summary["video_stream"] == 1 and len(units) == 8,
              f"H.264 and HEVC in one Matroska file: the HEVC stream is checked "
              f"(exit {rc}, stream {summary and summary.get('video_stream')})")

    # Containers that are not read: with --no-containers, without libavformat,
    # from standard input.
    hevc_mp4 = os.path.join(tmp, "x265-slices2.mp4")
    kinds = {"mp4": "an MP4/QuickTime file (box 'ftyp', brand 'isom')",
             "mkv": "a Matroska/WebM file (EBML header 1A 45 DF A3)",
             "ts": "an MPEG transport stream (sync byte 0x47 every 188 bytes)"}
    for ext, kind in kinds.items():
        path = hevc_mp4[:-3] + ext
        if not check(os.path.exists(path), f"{path} made"):
            continue
        bsf = "" if ext == "ts" else " -bsf:v hevc_mp4toannexb"
        how = f"ffmpeg -i {path} -c:v copy{bsf} -f hevc - | hevcparse -"
        modes = [(["--no-containers", path], "containers are not read with --no-containers")]
        if not containers_built:
            modes = [([path], "built with libavformat (Debian: libavformat-dev libavcodec-dev)")]
        for args, why in modes:
            rc, out, err = run(args)
            check(rc == 2 and err.startswith(f"hevcparse: {path}: {kind}, not an Annex-B byte "
                                             "stream") and why in err and how in err,
                  f"{' '.join(args)}: exit 2, what the file is and how to check it "
                  f"({err.strip()})")
        with open(path, "rb") as f:
            rc, _, err = run(["-"], stdin=f)
        check(rc == 2 and kind in err and ("named files only" in err if containers_built else
                                           "built with libavformat" in err),
              f"{ext} from standard input: exit 2 ({err.strip()})")


def test_cut_short(tmp):
    """Containers cut short, as a recording that stopped or a copy that broke
    off leaves them: exit 1, "cut short" with what the container's own sizes
    say, on standard error and in the summary, instead of an input error
    ("empty input" for a Matroska file cut in half, or libavformat's failure).
    Made from x265-slices2.mp4 (its 'moov' behind the samples, as ffmpeg
    writes it) and the containers made of it."""
    mp4 = os.path.join(tmp, "x265-slices2.mp4")
    made = {name: os.path.join(tmp, "slices2-" + name) for name in ("faststart.mp4", "live.mkv")}
    ffmpeg(["-i", mp4, "-c", "copy", "-movflags", "+faststart", made["faststart.mp4"]])
    with open(made["live.mkv"], "wb") as f:  # written to a pipe: a Segment of unknown size
        subprocess.run(["ffmpeg", "-v", "error", "-i", mp4, "-c", "copy", "-f", "matroska", "-"],
                       stdout=f, check=True, timeout=300)
    made.update({ext: mp4[:-3] + ext for ext in ("mp4", "mkv", "ts")})
    half = {name: os.path.getsize(path) // 2 for name, path in made.items()}
    ts_cut = half["ts"] // 188 * 188 + 100
    cases = [  # container, bytes kept, what its sizes say, whether libavformat says why
        ("mkv", half["mkv"], f"its Segment ends at byte {2 * half['mkv']}", True),
        ("live.mkv", half["live.mkv"], r"the Cluster at byte \d+ ends at byte \d+", True),
        ("mp4", half["mp4"], r"its 'mdat' box ends at byte \d+", True),  # and no 'moov'
        ("faststart.mp4", half["faststart.mp4"],
         f"its 'mdat' box ends at byte {os.path.getsize(made['faststart.mp4'])}", False),
        ("ts", ts_cut, f"its last 188-byte packet ends at byte {ts_cut + 88}", False),
    ]
    for name, kept, sizes, said in cases:
        path = os.path.join(tmp, "cut-" + name)
        with open(made[name], "rb") as f, open(path, "wb") as out:
            out.write(f.read(kept))
        rc, units, summary, err = report(path)
        why = summary.get("truncated", "")
        pattern = (r"cut short: the container ends early( \(libavformat: [^)]+\))?: the file has "
                   f"{kept} bytes, but {sizes}")
        check(rc == 1 and summary["status"] == 1 and "error" not in summary
              and re.match(pattern, why) is not None,
              f"{name} cut to {kept} bytes: exit 1 and cut short in the summary: {rc} {why!r}")
        check(f"hevcparse: {path}: {why}\n" in err and "empty input" not in err
              and (not said or "(libavformat: " in why),
              f"{name} cut to {kept} bytes: the same on standard error: {err.strip()!r}")
    rc, out, _ = run(["--no-lib-messages", os.path.join(tmp, "cut-mkv")])
    check(rc == 1 and "\n  truncated     cut short: the container ends early" in out,
          "a Matroska file cut in half: the text summary says so")


def test_ends_without_picture(corpus, tmp):
    """In a container a packet without a picture fails the input only at its
    end, and not when it holds an end of sequence (FFmpeg puts one in a packet
    of its own): made from x265-slices2 with its own parameter sets behind it,
    with an end of sequence behind it, and with the first in front of the
    whole stream (a packet of parameter sets in the middle)."""
    with open(os.path.join(corpus, "x265-slices2.hevc"), "rb") as f:
        data = f.read()
    streams = {"trailing": damage.trailing_parameter_sets(data)[0],
               "eos": data + b"\x00\x00\x00\x01\x48\x01\x00"}
    mp4 = {}
    for name, stream in streams.items():
        hevc = os.path.join(tmp, f"slices2-{name}.hevc")
        with open(hevc, "wb") as f:
            f.write(stream)
        mp4[name] = hevc[:-4] + "mp4"
        ffmpeg(["-i", hevc, "-c", "copy", mp4[name]])
    listing = os.path.join(tmp, "concat.txt")
    with open(listing, "w") as f:
        f.write(f"file '{mp4['trailing']}'\nfile '{os.path.join(tmp, 'x265-slices2.mp4')}'\n")
    mp4["middle"] = os.path.join(tmp, "slices2-middle.mp4")
    ffmpeg(["-f", "concat", "-safe", "0", "-i", listing, "-c", "copy", mp4["middle"]])
    for name, fails in (("trailing", True), ("eos", False), ("middle", False)):
        mkv = mp4[name][:-3] + "mkv"
        ffmpeg(["-i", mp4[name], "-c", "copy", mkv])
        rc, units, summary, err = report(mkv)
        why = summary.get("truncated")
        check(rc == int(fails) and summary["no_slice"] == 1
              and (why or "").startswith("ends without a picture: truncated?") == fails
              and (why is None) == (not fails),
              f"{name}.mkv: exit {rc}, no_slice {summary['no_slice']}, truncated {why!r}")


def make_containers_for_refusals(corpus, tmp):
    hevc = os.path.join(corpus, "x265-slices2.hevc")
    mp4 = os.path.join(tmp, "x265-slices2.mp4")
    if not os.path.exists(mp4):
        ffmpeg(["-i", hevc, "-c", "copy", mp4])
    for ext in ("mkv", "ts"):
        path = mp4[:-3] + ext
        if not os.path.exists(path):
            ffmpeg(["-i", mp4, "-c", "copy", path])


def main():
    global TOOL
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--containers", required=True, help="ON or OFF: built with libavformat")
    args = ap.parse_args()
    TOOL = args.tool
    if not shutil.which("ffmpeg") or not shutil.which("ffprobe"):
        print("SKIP: ffmpeg and ffprobe are needed to make the containers")
        return 77
    containers_built = args.containers.upper() in ("ON", "1", "TRUE", "YES")
    with tempfile.TemporaryDirectory() as tmp:
        if containers_built:
            test_containers(args.corpus, tmp)
        make_containers_for_refusals(args.corpus, tmp)
        if containers_built:
            test_cut_short(tmp)
            test_ends_without_picture(args.corpus, tmp)
        test_refusals(tmp, containers_built)
    if failures:
        print(f"{len(failures)} failures")
        return 1
    print("all input checks passed" + ("" if containers_built else
                                       " (containers: the refusals of a build without them)"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
