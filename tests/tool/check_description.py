#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""hevcparse's stream description against independent readers of the same
streams (tests/data):

  --oracle ffprobe        profile, level, size (cropped and coded), frame
                          rate, chroma format and bit depth (pix_fmt),
                          colour description, chroma sample location
                          (ffprobe -show_streams), the
                          IRAP pictures (key packets of -show_packets); and
                          closed captions and time codes (-show_frames: the
                          decoder's side data) of a copy of a stream with
                          A/53 caption and time code SEI messages added
  --oracle mediainfo      profile, level, tier, size, frame rate, bit depth,
                          chroma subsampling, colour, HDR10 light levels,
                          the HDR format and chroma sample location where
                          mediainfo names them, the encoder (its writing
                          library and settings), and duration and bitrate
                          where mediainfo counted every picture
  --oracle trace_headers  the SEI messages of every stream: mastering display,
                          content light level, recovery points (with their
                          access units), decoded picture hashes (FFmpeg's
                          trace_headers bitstream filter)

Exit status: 0 pass, 1 failure, 77 the oracle is not installed (CTest skip).
"""
import argparse
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, failures  # noqa: E402

TOOL = None

# Streams of different profiles, formats, tiers, levels, crops, frame rates
# and colour descriptions.
STREAMS = ["x265-main10-confwin-hdr", "x265-field-tff", "x265-high-tier",
           "x265-open-gop-cra", "x265-idr-recovery-sei", "x265-intra-refresh",
           "x265-ffmpeg-main444-12", "x265-mono-400", "x265-main422-10", "x265-main12",
           "x265-hrd-vbv-vui", "x265-ctu32-mincu16-confwin", "x265-main444-8-oddsize",
           "x265-wpp-1080p-ctu16", "x265-main10-hlg-chromaloc2"]

FFPROBE_PROFILES = {"Main": 1, "Main 10": 2, "Main Still Picture": 3, "Rext": 4}
MEDIAINFO_PROFILES = {1: "Main", 2: "Main 10", 3: "Main Still", 4: "Format Range"}
MEDIAINFO_COLOUR = {"BT.709": "bt709", "BT.2020": "bt2020", "PQ": "smpte2084",
                    "HLG": "arib-std-b67", "BT.601 NTSC": "smpte170m",
                    "BT.2020 non-constant": "bt2020nc", "BT.601": "smpte170m"}


def describe(path):
    proc = subprocess.run([TOOL, "--json", "--no-progress", "--no-lib-messages", path],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    objs = [json.loads(line) for line in proc.stdout.decode("utf-8").splitlines()]
    return [o for o in objs if o.get("summary")][-1]


def pix_fmt(fmt):
    """(chroma format, bit depth) of an FFmpeg pixel format name."""
    m = re.fullmatch(r"(?:yuvj?(420|422|444)p|(gray))(\d+)?(?:le|be)?", fmt)
    chroma = "4:0:0" if m.group(2) else f"{m.group(1)[0]}:{m.group(1)[1]}:{m.group(1)[2]}"
    return chroma, int(m.group(3) or 8)


def compare(name, pairs):
    for field, ours, theirs in pairs:
        check(ours == theirs, f"{name}: {field}: hevcparse {ours!r}, oracle {theirs!r}")


def ratio(text):
    num, den = text.split("/")
    return int(num) / int(den)


def with_ffprobe(corpus):
    for name in STREAMS:
        path = os.path.join(corpus, name + ".hevc")
        s = describe(path)["stream"]
        out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", path],
                             stdout=subprocess.PIPE, check=True, timeout=120).stdout
        f = json.loads(out)["streams"][0]
        chroma, depth = pix_fmt(f["pix_fmt"])
        colour = s["colour"] or {}
        described = lambda v: None if v in (None, "unspecified") else v  # noqa: E731
        compare(name, [
            ("profile", s["profile_idc"], FFPROBE_PROFILES.get(f["profile"])),
            ("level_idc", s["level_idc"], f["level"]),
            ("width", s["width"], f["width"]), ("height", s["height"], f["height"]),
            ("coded_width", s["coded_width"], f["coded_width"]),
            ("coded_height", s["coded_height"], f["coded_height"]),
            ("frame_rate", s["frame_rate"], ratio(f["r_frame_rate"])),
            ("chroma_format", s["chroma_format"], chroma), ("bit_depth_luma", s["bit_depth_luma"], depth),
            ("colour primaries", described(colour.get("primaries")), f.get("color_primaries")),
            ("colour transfer", described(colour.get("transfer")), f.get("color_transfer")),
            ("colour matrix", described(colour.get("matrix")), f.get("color_space")),
        ])
        out = subprocess.run(["ffprobe", "-v", "error", "-show_packets", "-show_entries",
                              "packet=flags", "-of", "json", path],
                             stdout=subprocess.PIPE, check=True, timeout=120).stdout
        keys = [i for i, p in enumerate(json.loads(out)["packets"]) if "K" in p["flags"]]
        compare(name, [("IRAP access units", [i["au"] for i in s["iraps"]], keys),
                       ("IRAP count", s["irap_count"], len(keys))])
        if "sample_aspect_ratio" in f:
            compare(name, [("sample aspect ratio", s["sar"], f["sample_aspect_ratio"])])
        # FFmpeg names the chroma sample location without the dash and
        # infers "left" for 4:2:0 without one: compared where the VUI has one.
        if s["chroma_sample_location"]:
            compare(name, [("chroma location", s["chroma_sample_location"].split(" (")[0]
                            .replace("-", ""), f.get("chroma_location"))])
        if s["colour"]:
            compare(name, [("range", s["colour"]["range"],
                            {"tv": "limited", "pc": "full"}.get(f.get("color_range")))])
    with tempfile.TemporaryDirectory() as tmp:
        with_captions_and_time_codes(corpus, tmp)


class BitWriter:
    """u(n) into bytes, most significant bit first."""

    def __init__(self):
        self.bits = []

    def u(self, n, value):
        self.bits += [(value >> (n - 1 - i)) & 1 for i in range(n)]
        return self

    def data(self):
        bits = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


def emulation_prevention(rbsp):
    out, zeros = bytearray(), 0
    for b in rbsp:
        if zeros >= 2 and b <= 3:
            out.append(3)
            zeros = 0
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def prefix_sei(messages):
    """A prefix SEI NAL unit (type 39) behind a start code: (payloadType,
    payload) pairs of fewer than 255 bytes, then rbsp_trailing_bits."""
    rbsp = b"".join(bytes([t, len(p)]) + p for t, p in messages) + b"\x80"
    return b"\x00\x00\x01" + bytes([39 << 1, 1]) + emulation_prevention(rbsp)


def a53_captions():
    """user_data_registered_itu_t_t35: ATSC A/53 cc_data with one DTVCC and
    one CEA-608 field 1 pair."""
    w = BitWriter().u(8, 0xB5).u(16, 0x0031).u(32, 0x47413934).u(8, 0x03)  # country, provider, GA94, cc_data
    w.u(1, 0).u(1, 1).u(1, 0).u(5, 2).u(8, 0xFF)  # process_cc_data_flag, cc_count 2, em_data
    for cc_type, b1, b2 in ((2, 0x94, 0x2C), (0, 0x80, 0x80)):
        w.u(5, 0x1F).u(1, 1).u(2, cc_type).u(8, b1).u(8, b2)  # marker_bits, cc_valid, cc_type
    return w.u(8, 0xFF).data()  # marker_bits


def time_code(hours, minutes, seconds, frames):
    """time_code( ) with one full clock timestamp."""
    w = BitWriter().u(2, 1).u(1, 1)  # num_clock_ts, clock_timestamp_flag
    w.u(1, 0).u(5, 0).u(1, 1).u(1, 0).u(1, 0).u(9, frames)  # units_field_based .. n_frames
    w.u(6, seconds).u(6, minutes).u(5, hours).u(5, 0)  # full timestamp, time_offset_length 0
    return w.data()


def with_captions_and_time_codes(corpus, tmp):
    """A copy of a stream with an SEI unit before the first slice segment of
    every access unit: captions in all, a time code counting frames in all."""
    with open(os.path.join(corpus, "x265-slices2.hevc"), "rb") as f:
        data = f.read()
    out, prev, au = bytearray(), 0, 0
    for m in re.finditer(b"\x00\x00\x01", data):
        p = m.start()
        nal_type = (data[p + 3] >> 1) & 0x3F
        if (nal_type <= 9 or 16 <= nal_type <= 21) and data[p + 5] & 0x80:
            out += data[prev:p] + prefix_sei([(4, a53_captions()), (136, time_code(1, 2, 3, au))])
            prev, au = p, au + 1
    out += data[prev:]
    path = os.path.join(tmp, "captions-timecode.hevc")
    with open(path, "wb") as f:
        f.write(out)
    summary = describe(path)
    sei = summary["stream"]["sei"]
    proc = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_frames",
                           "-show_entries", "frame=side_data_list", "-of", "json", path],
                          stdout=subprocess.PIPE, check=True, timeout=120)
    frames = json.loads(proc.stdout)["frames"]
    kinds = [[d.get("side_data_type") for d in f.get("side_data_list", [])] for f in frames]
    captioned = sum("ATSC A53 Part 4 Closed Captions" in k for k in kinds)
    codes = [tc["value"] for f in frames for d in f.get("side_data_list", [])
             for tc in d.get("timecodes", [])]
    compare("captions-timecode", [
        ("exit status", summary["status"], 0),
        ("closed captions", sei["closed_captions"], captioned > 0),
        ("caption access units", sei["caption_access_units"], captioned),
        ("time codes", sei["time_codes"], len(codes)),
        ("first time code", sei["first_time_code"], min(codes) if codes else None),
    ])
    check(sei["cea708"] and sei["cea608"] and captioned == au,
          f"captions-timecode: both kinds of caption pairs, in every one of {au} pictures")


def with_mediainfo(corpus):
    for name in STREAMS:
        path = os.path.join(corpus, name + ".hevc")
        summary = describe(path)
        s = summary["stream"]
        out = subprocess.run(["mediainfo", "--Output=JSON", path], stdout=subprocess.PIPE,
                             check=True, timeout=120).stdout
        tracks = {t["@type"]: t for t in json.loads(out)["media"]["track"]}
        v, g = tracks["Video"], tracks["General"]
        colour = s["colour"] or {}
        pairs = [
            ("profile", MEDIAINFO_PROFILES.get(s["profile_idc"]), v.get("Format_Profile")),
            ("level", s["level"], v.get("Format_Level")),
            ("tier", s["tier"], v.get("Format_Tier")),
            ("width", str(s["width"]), v.get("Width")), ("height", str(s["height"]), v.get("Height")),
            ("frame rate", f"{s['frame_rate']:.3f}", v.get("FrameRate")),
            ("bit depth", str(s["bit_depth_luma"]), v.get("BitDepth")),
        ]
        if s["chroma_format"] != "4:0:0":
            pairs.append(("chroma", s["chroma_format"], v.get("ChromaSubsampling")))
        for ours, key in (("primaries", "colour_primaries"), ("transfer", "transfer_characteristics"),
                          ("matrix", "matrix_coefficients")):
            if key in v:
                pairs.append((key, colour.get(ours), MEDIAINFO_COLOUR.get(v[key], v[key])))
        if "colour_range" in v:
            pairs.append(("range", colour.get("range"), v["colour_range"].lower()))
        sei = s["sei"]
        if "MaxCLL" in v:
            cll = sei["content_light_level"] or {}
            pairs.append(("MaxCLL", f"{cll.get('max_cll')} cd/m2", v["MaxCLL"]))
            pairs.append(("MaxFALL", f"{cll.get('max_fall')} cd/m2", v["MaxFALL"]))
        if "MasteringDisplay_Luminance" in v:
            md = sei["mastering_display"] or {}
            lum = (f"min: {md.get('min_luminance', 0) / 10000:.4f} cd/m2, "
                   f"max: {md.get('max_luminance', 0) / 10000:.0f} cd/m2")
            pairs.append(("mastering luminance", lum, v["MasteringDisplay_Luminance"]))
        # mediainfo names the HDR format from the mastering display SEI
        # ("SMPTE ST 2086", compatible with "HDR10"), and HLG by its transfer.
        if "HDR_Format" in v:
            pairs.append(("HDR format", s["hdr_format"],
                          v.get("HDR_Format_Compatibility", "").split(" / ")[0] or None))
        elif v.get("transfer_characteristics") == "HLG":
            pairs.append(("HDR format", s["hdr_format"], "HLG"))
        elif v.get("transfer_characteristics") != "PQ":
            pairs.append(("HDR format", s["hdr_format"], "SDR"))
        # "Type 2": chroma_sample_loc_type, which the description gives as
        # "top-left (2)".
        loc = re.search(r"\((\d)\)$", s["chroma_sample_location"] or "")
        pairs.append(("chroma location", f"Type {loc.group(1)}" if loc else None,
                      v.get("ChromaSubsampling_Position")))
        # The writing library: "x265 - VERSION:[...]"; its settings joined by " / ".
        if "Encoded_Library_Name" in v:
            version = re.split(r"[:\[ ]", v.get("Encoded_Library_Version", ""))[0]
            pairs.append(("encoder", s["encoder"], f"{v['Encoded_Library_Name']} {version}"))
        else:
            pairs.append(("encoder", s["encoder"], None))
        if "Encoded_Library_Settings" in v:
            ours = (s["encoder_settings"] or "").split()
            theirs = v["Encoded_Library_Settings"].split(" / ")
            # mediainfo leaves out some options (bitdepth, fps): ours hold all of its.
            pairs.append(("encoder settings", True, len(theirs) > 10 and set(theirs) <= set(ours)))
        # mediainfo estimates the length of some raw streams from their first
        # pictures (FrameCount then falls short of the stream's); its duration
        # and bitrate are compared where it counted every picture.
        if g.get("FrameCount") == str(s["pictures"]):
            pairs.append(("duration", f"{s['duration']:.3f}", g.get("Duration")))
            pairs.append(("bitrate", str(s["bitrate"]), g.get("OverallBitRate")))
        compare(name, pairs)


def trace_sei(path):
    """Per packet, the SEI fields that trace_headers shows, as (name, value)
    lists."""
    proc = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", "-i", path, "-c", "copy",
                           "-bsf:v", "trace_headers", "-f", "null", "-"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600)
    packets = []
    wanted = re.compile(r"\]\s+\d+\s+(display_primaries_[xy]\[\d\]|white_point_[xy]|"
                        r"(?:max|min)_display_mastering_luminance|max_content_light_level|"
                        r"max_pic_average_light_level|recovery_poc_cnt|exact_match_flag|"
                        r"broken_link_flag|hash_type)\s+[01]+ = (-?\d+)$")
    for line in proc.stderr.decode("utf-8", "replace").splitlines():
        if "] Packet: " in line:
            packets.append([])
            continue
        m = wanted.search(line)
        if m and packets:
            packets[-1].append((m.group(1), int(m.group(2))))
    return packets


def with_trace_headers(corpus):
    streams = sorted(glob.glob(os.path.join(corpus, "*.hevc")))
    seen = {"mastering": 0, "recovery": 0, "hash": 0}
    for path in streams:
        name = os.path.basename(path)
        summary = describe(path)
        sei = (summary["stream"] or {}).get("sei")
        if not check(sei is not None, f"{name}: a stream description with SEI"):
            continue
        mastering, light, recovery, hashes = None, None, [], []
        for au, fields in enumerate(trace_sei(path)):
            d = dict(fields)
            if "white_point_x" in d and mastering is None:
                mastering = {"display_primaries_x": [d[f"display_primaries_x[{c}]"] for c in range(3)],
                             "display_primaries_y": [d[f"display_primaries_y[{c}]"] for c in range(3)],
                             "white_point": [d["white_point_x"], d["white_point_y"]],
                             "max_luminance": d["max_display_mastering_luminance"],
                             "min_luminance": d["min_display_mastering_luminance"]}
            if "max_content_light_level" in d and light is None:
                light = {"max_cll": d["max_content_light_level"],
                         "max_fall": d["max_pic_average_light_level"]}
            if "recovery_poc_cnt" in d:
                recovery.append({"au": au, "recovery_poc_cnt": d["recovery_poc_cnt"],
                                 "exact_match": d["exact_match_flag"] == 1,
                                 "broken_link": d["broken_link_flag"] == 1})
            hashes += [v for k, v in fields if k == "hash_type"]
        compare(name, [
            ("mastering display", sei["mastering_display"], mastering),
            ("content light level", sei["content_light_level"], light),
            ("recovery points", sei["recovery_points"], recovery),
            ("picture hash units", sei["picture_hash_units"], len(hashes)),
            ("picture hash", sei["decoded_picture_hash"],
             {0: "MD5", 1: "CRC", 2: "checksum"}.get(hashes[0]) if hashes else None),
            ("malformed SEI", sei["malformed"], 0),
        ])
        seen["mastering"] += mastering is not None
        seen["recovery"] += bool(recovery)
        seen["hash"] += bool(hashes)
    # The corpus holds each kind (x265-main10-confwin-hdr,
    # x265-idr-recovery-sei, x265-aud-repeat-headers-hash).
    check(all(seen.values()), f"the corpus has streams with each SEI kind: {seen}")


def main():
    global TOOL
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--oracle", required=True, choices=["ffprobe", "mediainfo", "trace_headers"])
    args = ap.parse_args()
    TOOL = args.tool
    program = {"trace_headers": "ffmpeg"}.get(args.oracle, args.oracle)
    if not shutil.which(program):
        print(f"SKIP: {program} is not installed")
        return 77
    {"ffprobe": with_ffprobe, "mediainfo": with_mediainfo,
     "trace_headers": with_trace_headers}[args.oracle](args.corpus)
    if failures:
        print(f"{len(failures)} failures")
        return 1
    print(f"the stream descriptions agree with {args.oracle}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
