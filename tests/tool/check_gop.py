#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""hevcparse's GOP description and its sections, on x265 encodes made here
into a temporary folder (small pictures, --preset ultrafast, --no-scenecut
and --b-adapt 0, so that the settings alone give the structure).

How a setting maps to the text of the "gop" line (and the JSON section):
  --keyint K        "every K pictures" (irap_period K): the IRAP period in
                    pictures of output order; with fewer than K+1 frames
                    "one IDR (at au 0), no other IRAP"; the last period,
                    to the stream's end, is "the last GOP cut at N" when N
                    is not K (last_gop_cut N)
  open GOP          "open GOP" (open_gop true) when a CRA has RASL pictures:
                    x265's default with B-frames; --no-open-gop gives IDRs,
                    "closed GOP"; --bframes 0 has no leading picture:
                    "closed GOP" though the IRAPs are CRAs
  --bframes N       N > 0: "mini-GOP of ... (mostly N+1)" or "mini-GOP of
                    N+1 pictures" (mini_gop N+1); 0: "I and P, no reordering"
  --b-pyramid       "B-pyramid of 3 levels" (x265 references the middle B);
  --no-b-pyramid    "B pictures not referenced"
A cut mid-GOP and a cut just before a CRA: the last GOP cut at the pictures
of it that are left. Then two encodes of other sizes and bit depths one
behind the other: two sections, the second from the right access unit, in
the text, the JSON, the HTML page's size plot and the index page.

Exit status: 0 pass, 1 failure, 77 without x265 (CTest skip).
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, verdict  # noqa: E402
import damage  # noqa: E402

TOOL = None
X265 = None


def y4m(path, width, height, frames):
    """A moving gradient, 4:2:0 8-bit."""
    with open(path, "wb") as f:
        f.write(f"YUV4MPEG2 W{width} H{height} F25:1 Ip A1:1 C420jpeg\n".encode())
        for n in range(frames):
            f.write(b"FRAME\n")
            f.write(bytes(((x + 3 * n) ^ (y + n)) & 0xFF for y in range(height)
                          for x in range(width)))
            f.write(bytes([128]) * (width * height // 2))


def encode(tmp, name, src, args):
    out = os.path.join(tmp, name + ".hevc")
    subprocess.run([X265, "--log-level", "error", "--input", src, "--preset", "ultrafast",
                    "--no-scenecut", "--b-adapt", "0", "--rc-lookahead", "16", "-o", out]
                   + args, check=True, timeout=120, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return out


def run(*args):
    return subprocess.run([TOOL, "--no-progress", "--quiet", *args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120)


def summary(path):
    proc = run("--json", path)
    objs = [json.loads(line) for line in proc.stdout.decode().splitlines()]
    return proc.returncode, [o for o in objs if o.get("summary")][-1]


def gop_lines(path):
    return re.findall(r"^  gop +(.*)$", run(path).stdout.decode(), re.M)


def cut(tmp, path, name, aus):
    """The stream's first aus access units."""
    data = open(path, "rb").read()
    units = damage.access_units(data)
    out = os.path.join(tmp, name + ".hevc")
    with open(out, "wb") as f:
        f.write(data[:units[aus][0]])
    return out


def check_section(what, sec, text, keyint, frames, bframes, pyramid, open_gop, last):
    if frames <= keyint:
        check("no other IRAP" in text, f"{what}: one IRAP: {text}")
        check(sec["irap_period"] is None, f"{what}: no period: {sec['irap_period']}")
    else:
        check(re.search(rf"every {keyint} pictures", text), f"{what}: every {keyint}: {text}")
        check(sec["irap_period"] == keyint, f"{what}: irap_period {sec['irap_period']}")
        check(sec["last_gop_cut"] == last, f"{what}: last_gop_cut {sec['last_gop_cut']} != {last}")
        if last != keyint:
            check(f"the last GOP cut at {last}," in text, f"{what}: cut at {last}: {text}")
    is_open = open_gop and bframes > 0 and frames > keyint
    check(("open GOP" if is_open else "closed GOP") in text, f"{what}: open {is_open}: {text}")
    check(sec["open_gop"] == is_open, f"{what}: open_gop {sec['open_gop']}")
    if bframes == 0:
        check(text.endswith("I and P, no reordering"), f"{what}: no B: {text}")
        return
    size = bframes + 1
    check(re.search(rf"mini-GOP of ({size} pictures|.*\(mostly {size}\))", text),
          f"{what}: mini-GOP {size}: {text}")
    check(sec["mini_gop"] == size, f"{what}: mini_gop {sec['mini_gop']} != {size}")
    tail = "B-pyramid of 3 levels" if pyramid else "B pictures not referenced"
    check(text.endswith(tail), f"{what}: {tail}: {text}")
    check(sec["b_pyramid"] == pyramid, f"{what}: b_pyramid {sec['b_pyramid']}")


# name, frames, --keyint, --bframes, B-pyramid, open GOP
CASES = [
    ("k24-b0", 200, 24, 0, False, True),
    ("k24-b3-pyramid-closed", 200, 24, 3, True, False),
    ("k48-b3-open", 200, 48, 3, False, True),
    ("k48-b7-pyramid-open", 200, 48, 7, True, True),
    ("k250-b7-closed", 300, 250, 7, False, False),
    ("k250-b3-short", 120, 250, 3, True, True),
]


def test_settings(tmp, src):
    for name, frames, keyint, bframes, pyramid, open_gop in CASES:
        args = ["--keyint", str(keyint), "--min-keyint", str(keyint), "--bframes",
                str(bframes), "--frames", str(frames)]
        args += ["--b-pyramid" if pyramid else "--no-b-pyramid"]
        args += [] if open_gop else ["--no-open-gop"]
        path = encode(tmp, name, src, args)
        status, s = summary(path)
        check(status == 0, f"{name}: status {status}")
        secs = s["stream"]["sequences"]
        if not check(len(secs) == 1, f"{name}: {len(secs)} sections"):
            continue
        text = gop_lines(path)[0]
        check(text == secs[0]["gop"] == s["stream"]["gop"], f"{name}: text {text} json")
        check_section(name, secs[0], text, keyint, frames, bframes, pyramid, open_gop,
                      frames % keyint or keyint)
    # Cut mid-GOP: at access unit 170 the pictures before POC 144 (the CRA
    # at 144 and its RASL pictures decoded) are all there: 170 - 144 left.
    full = os.path.join(tmp, "k48-b7-pyramid-open.hevc")
    path = cut(tmp, full, "cut-mid", 170)
    _, s = summary(path)
    check_section("cut mid-GOP", s["stream"]["sequences"][0], gop_lines(path)[0], 48, 170, 7,
                  True, True, 170 - 144)
    # Cut just before the CRA at 144: of the GOP from 96 the pictures to the
    # last anchor before 144 (96 + 8 m) are left, its B pictures after 136
    # being RASL pictures of that CRA: 41.
    cra = [i for i, (_, t) in enumerate(damage.access_units(open(full, "rb").read()))
           if t == 21][2]
    path = cut(tmp, full, "cut-cra", cra)
    _, s = summary(path)
    check_section("cut at a CRA", s["stream"]["sequences"][0], gop_lines(path)[0], 48, cra, 7,
                  True, True, (47 // 8) * 8 + 1)


def test_concatenation(tmp):
    a_src = os.path.join(tmp, "a.y4m")
    b_src = os.path.join(tmp, "b.y4m")
    y4m(a_src, 128, 96, 60)
    y4m(b_src, 160, 96, 40)
    a = encode(tmp, "a", a_src, ["--keyint", "24"])
    b = encode(tmp, "b", b_src, ["--keyint", "24", "--output-depth", "10"])
    ab = os.path.join(tmp, "ab.hevc")
    with open(ab, "wb") as f:
        f.write(open(a, "rb").read() + open(b, "rb").read())
    # text
    text = run(ab).stdout.decode()
    seq = re.findall(r"^  sequence +from AU (\d+): (.*)$", text, re.M)
    check(seq and seq[0][0] == "60" and seq[0][1].startswith("160x96, Main 10,")
          and "10-bit" in seq[0][1], f"concatenation: text sequence line {seq}")
    check(len(re.findall(r"^  gop ", text, re.M)) == 2, "concatenation: two gop lines")
    # JSON: the sections, the top-level fields those of the first
    status, s = summary(ab)
    check(status == 0, f"concatenation: status {status}")
    st = s["stream"]
    secs = st["sequences"]
    check([(q["first_au"], q["width"], q["height"], q["bit_depth_luma"], q["profile"])
           for q in secs] == [(0, 128, 96, 8, "Main"), (60, 160, 96, 10, "Main 10")],
          f"concatenation: JSON sequences {secs}")
    check(st["width"] == 128 and st["bit_depth_luma"] == 8, "concatenation: top level first")
    check(all(q["irap_period"] == 24 for q in secs), "concatenation: periods of 24")
    # HTML: the marker at access unit 60 with its tooltip
    page = os.path.join(tmp, "ab.html")
    run("--html", page, ab)
    html = open(page, encoding="utf-8").read()
    marks = re.findall(r'<g class="sequence">(.*?)</g>', html)
    check(marks and re.fullmatch(r'<path data-au="60" [^>]*><title>from AU 60: 160x96, Main 10,'
                                 r'[^<]*</title></path>', marks[0]),
          f"concatenation: HTML marker {marks}")
    # the index: the stream column of each input
    index = os.path.join(tmp, "index", "index.html")
    os.makedirs(os.path.dirname(index))
    run("--html", index, ab, a)
    rows = re.findall(r"<td>(Main[^<]*)</td>", open(index, encoding="utf-8").read())
    check(rows == ["Main, 128x96, 25 pictures/s \u2192 160x96, Main 10, 10-bit at AU 60",
                   "Main, 128x96, 25 pictures/s"], f"concatenation: index {rows}")


def main():
    global TOOL, X265
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    TOOL = ap.parse_args().tool
    X265 = shutil.which("x265")
    if X265 is None:
        print("SKIP no x265")
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src.y4m")
        y4m(src, 64, 64, 300)
        test_settings(tmp, src)
        test_concatenation(tmp)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
