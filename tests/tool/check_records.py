#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs hevcparse --json over every NAME.hevc of a folder that has a record
NAME.expect.tsv beside it and compares the report with the record, access unit
by access unit.

--split-only compares what the tool's own access unit splitting decides (pos,
size, nal_types, slices) and that the units tile the file; it does not depend
on the library's parsers. Without it every field is compared: result 0,
width, height, POC, the type of the last slice segment and the multi-slice
flag.

Two departures from the record are allowed, each exactly:
- A CRA that begins the stream (or follows an end of sequence NAL unit) gets
  PicOrderCntMsb 0 in the record, as H.265 says, while the library derives it
  from its previous picture. From such a CRA up to the next IDR or BLA the
  reported POC may differ from the record by one fixed multiple of that
  CRA's MaxPicOrderCntLsb, and the RASL pictures that lead that CRA may
  report -5 (their references precede the stream).
- Streams listed in EXPECTED_FAILURES must report the given codes at the given
  access units (a missing reference in a deliberately broken stream).

Exit status: 0 pass, 1 mismatch, 77 no stream to check (CTest counts it
skipped for the third-party streams and failed for the project's).
"""
import argparse
import json
import os
import subprocess
import sys

from damage import BitReader, unescape

# Access unit index -> result code, for streams that are broken on purpose.
EXPECTED_FAILURES = {
    # POC 1 (a B picture) lists POC 3 in its reference picture set; the cut
    # removed that picture.
    "NONCONFORMANT-mp4ff-blackframe": {2: -5},
    # x265's --multi-pass-opt-rps writes an SPS whose delta_poc_s0_minus1 is
    # 2883583 (FFmpeg: "Invalid value of delta_poc"). The packet ends there,
    # so its PPS is never stored and every later slice names a missing PPS.
    "NONCONFORMANT-x265-multi-pass-opt-rps": {0: -2, **{i: -4 for i in range(1, 30)}},
    # The reference encoder wrote delta_luma_weight_l0 135 into POC 4 and
    # delta_chroma_weight_l0 132 into POC 8 (H.265: -128 to 127); POC 5 to 7
    # refer to the refused POC 4.
    "NONCONFORMANT-hm-rext-444-12-weights-out-of-range": {4: -4, 5: -5, 6: -5, 7: -5, 8: -4},
}

SLICE_TYPES = {0: "B", 1: "P", 2: "I"}
MAX_REPORTED_MISMATCHES = 20


def is_slice(t):
    return 0 <= t <= 9 or 16 <= t <= 21


# ---------------------------------------------------------------------------
# Just enough H.265 syntax to learn MaxPicOrderCntLsb of a picture: SPS up to
# log2_max_pic_order_cnt_lsb_minus4, the PPS's SPS id, the slice's PPS id.

def nal_units(data):
    """Yields the NAL units (header included) of Annex-B bytes."""
    starts = []
    i = data.find(b"\x00\x00\x01")
    while i >= 0:
        starts.append(i + 3)
        i = data.find(b"\x00\x00\x01", i + 3)
    for k, s in enumerate(starts):
        end = starts[k + 1] - 3 if k + 1 < len(starts) else len(data)
        yield data[s:end]


def rbsp(nal):
    return unescape(nal[2:])


def sps_max_poc_lsb(payload):
    """(sps_seq_parameter_set_id, MaxPicOrderCntLsb) of an SPS RBSP."""
    r = BitReader(payload)
    r.u(4)  # sps_video_parameter_set_id
    max_sub_layers_minus1 = r.u(3)
    r.u(1)  # sps_temporal_id_nesting_flag
    r.u(96)  # general profile, tier and level
    present = [(r.u(1), r.u(1)) for _ in range(max_sub_layers_minus1)]
    if max_sub_layers_minus1 > 0:
        r.u(2 * (8 - max_sub_layers_minus1))  # reserved_zero_2bits
    for profile, level in present:
        r.u(88 if profile else 0)
        r.u(8 if level else 0)
    sps_id = r.ue()
    chroma_format_idc = r.ue()
    if chroma_format_idc == 3:
        r.u(1)  # separate_colour_plane_flag
    r.ue()  # pic_width_in_luma_samples
    r.ue()  # pic_height_in_luma_samples
    if r.u(1):  # conformance_window_flag
        for _ in range(4):
            r.ue()
    r.ue()  # bit_depth_luma_minus8
    r.ue()  # bit_depth_chroma_minus8
    return sps_id, 1 << (r.ue() + 4)


class PocLsbTracker:
    """Follows the parameter sets of a stream to give each picture its
    MaxPicOrderCntLsb."""

    def __init__(self):
        self.sps = {}
        self.pps = {}

    def picture(self, au_bytes):
        """Feeds one access unit; MaxPicOrderCntLsb of its first slice or None."""
        result = None
        for nal in nal_units(au_bytes):
            if len(nal) < 3:
                continue
            t = (nal[0] >> 1) & 0x3F
            payload = rbsp(nal)
            if t == 33:
                sps_id, lsb = sps_max_poc_lsb(payload)
                self.sps[sps_id] = lsb
            elif t == 34:
                r = BitReader(payload)
                pps_id = r.ue()
                self.pps[pps_id] = r.ue()
            elif is_slice(t) and result is None:
                r = BitReader(payload)
                r.u(1)  # first_slice_segment_in_pic_flag
                if 16 <= t <= 23:
                    r.u(1)  # no_output_of_prior_pics_flag
                result = self.sps.get(self.pps.get(r.ue()))
        return result


# ---------------------------------------------------------------------------

def read_record(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            if line.strip():
                rows.append(dict(zip(header, line.rstrip("\n").split("\t"))))
    return rows


def regroup_end_of_sequence(rows, data):
    """FFmpeg's demuxer puts an end-of-sequence NAL unit (type 36) in front of
    the next picture; H.265 clause 7.4.2.4.4 makes it the last unit of the
    access unit that it ends, which is how the tool splits. Move such a unit
    into the row before, so that both splits can be compared."""
    for prev, row in zip(rows, rows[1:]):
        types = int_list(row["nal_types"])
        if not types or types[0] != 36:
            continue
        pos, size = int(row["pos"]), int(row["size"])
        end = data.find(b"\x00\x00\x01", data.find(b"\x00\x00\x01", pos) + 3, pos + size)
        if end < 0:
            continue
        moved = end - pos
        prev["size"] = str(int(prev["size"]) + moved)
        prev["nal_types"] = ",".join(map(str, int_list(prev["nal_types"]) + [36]))
        row["pos"], row["size"] = str(pos + moved), str(size - moved)
        row["nal_types"] = ",".join(map(str, types[1:]))
    return rows


def int_list(text):
    return [] if text in ("-", "") else [int(v) for v in text.split(",")]


def run_tool(tool, path):
    proc = subprocess.run([tool, "--json", "--no-progress", path], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=600)
    units, summaries = [], []
    for line in proc.stdout.decode("utf-8").splitlines():
        obj = json.loads(line)  # every line must be JSON
        (summaries if obj.get("summary") else units).append(obj)
    return proc, units, summaries


def check_stream(tool, hevc, record, split_only):
    name = os.path.basename(hevc)[: -len(".hevc")]
    problems = []
    proc, units, summaries = run_tool(tool, hevc)
    with open(hevc, "rb") as f:
        data = f.read()
    rows = regroup_end_of_sequence(read_record(record), data)

    if len(units) != len(rows):
        problems.append(f"{len(units)} access units reported, the record has {len(rows)}")
    # The units tile the file.
    expected_pos = 0
    for u in units:
        if u["pos"] != expected_pos:
            problems.append(f"au {u['au']}: pos {u['pos']}, the previous unit ended at "
                            f"{expected_pos}")
            break
        expected_pos += u["size"]
    if units and expected_pos != len(data):
        problems.append(f"the units cover {expected_pos} bytes of {len(data)}")

    expected = EXPECTED_FAILURES.get(name, {})
    tracker = PocLsbTracker()
    window = None  # {"offset": ..., "lsb": ..., "leading": bool} while a CRA window is open
    previous_eos = False
    first_picture = True
    size = (None, None)  # the size the library wrote last; width, height are null elsewhere

    for i, (u, rec) in enumerate(zip(units, rows)):
        where = f"au {i}"

        def differ(field, got, want):
            problems.append(f"{where}: {field} {got!r}, the record says {want!r}")

        for field in ("pos", "size", "slices"):
            if u[field] != int(rec[field]):
                differ(field, u[field], int(rec[field]))
        if u["nal_types"] != int_list(rec["nal_types"]):
            differ("nal_types", u["nal_types"], int_list(rec["nal_types"]))
        if split_only:
            continue

        au_bytes = data[u["pos"]: u["pos"] + u["size"]]
        max_lsb = tracker.picture(au_bytes)
        vcl = [t for t in u["nal_types"] if is_slice(t)]
        first_vcl = vcl[0] if vcl else None

        # The CRA window.
        if first_vcl is not None:
            if 16 <= first_vcl <= 20:
                window = None
            elif first_vcl == 21 and (first_picture or previous_eos):
                window = {"offset": None, "lsb": max_lsb, "leading": True}
            elif first_vcl == 21 and window is not None:
                window["leading"] = False  # RASL pictures of a later CRA are decodable
            first_picture = False
        if u["nal_types"]:
            previous_eos = 36 in u["nal_types"]

        want_result = expected.get(i, 0)
        allowed = {want_result}
        in_leading_rasl = (window is not None and window["leading"] and first_vcl in (8, 9))
        if in_leading_rasl and i not in expected:
            allowed.add(-5)
        if u["result"] not in allowed:
            differ("result", u["result"], sorted(allowed, reverse=True))
        failed = u["result"] != 0
        # -5 in the leading RASL pictures of such a CRA is skipped, not failed;
        # any other negative result fails.
        want_verdict = ("ok" if not failed else
                        "skipped" if in_leading_rasl and u["result"] == -5 and i not in expected
                        else "failed")
        if u["verdict"] != want_verdict:
            differ("verdict", u["verdict"], want_verdict)
        error = u.get("error")
        if failed and (u["failing_nal"] is None or not error or error["result"] != u["result"]
                       or not error["text"]):
            differ("failing unit and its reason", (u["failing_nal"], error),
                   "the failing NAL unit and an error object with the result and a text")

        # The library writes the size with every SPS, and nothing in a unit
        # without one (the tool shows null there): the last size written is
        # the picture's.
        if (u["width"] is None) != (u["height"] is None):
            differ("width, height", (u["width"], u["height"]), "both or neither")
        if u["width"] is not None:
            size = (u["width"], u["height"])
        for k, field in enumerate(("width", "height")):
            if rec[field] != "-" and size[k] != int(rec[field]):
                differ(field, size[k], int(rec[field]))

        rec_types = int_list(rec["slice_types"])
        if rec_types:
            got = u["slice_types"][-1] if u["slice_types"] else None
            # A unit that fails at a slice segment reports that segment's
            # type; one that fails before its slice segments reports none.
            if (got not in rec_types + [None]) if failed else (got != rec_types[-1]):
                differ("slice type", got, rec_types if failed else rec_types[-1])
            if u["slice_type"] != SLICE_TYPES.get(got):
                differ("slice_type letter", u["slice_type"], SLICE_TYPES.get(got))
        if not failed and u["multi_slice"] != (int(rec["slices"]) > 1):
            differ("multi_slice", u["multi_slice"], int(rec["slices"]) > 1)

        if rec["poc"] != "-":
            want_poc = int(rec["poc"])
            got_poc = u["poc"]
            if window is not None and got_poc is not None:
                diff = got_poc - want_poc
                if window["offset"] is None:
                    window["offset"] = diff
                    if window["lsb"] is None or diff % window["lsb"] != 0:
                        differ("poc", got_poc, f"{want_poc} + k * MaxPicOrderCntLsb "
                                               f"({window['lsb']})")
                elif diff != window["offset"]:
                    differ("poc", got_poc, f"{want_poc} + {window['offset']} (the offset "
                                           f"that the CRA window began with)")
            elif got_poc != want_poc:
                differ("poc", got_poc, want_poc)

    # The summary.
    want_status = 1 if (not split_only and any(u["verdict"] == "failed" for u in units)) else 0
    if len(summaries) != 1:
        problems.append(f"{len(summaries)} summary objects")
    else:
        s = summaries[0]
        if s["access_units"] != len(units) or s["bytes"] != len(data):
            problems.append(f"summary: {s['access_units']} units, {s['bytes']} bytes")
        if not split_only and s["status"] != want_status:
            problems.append(f"summary status {s['status']}")
    if not split_only and proc.returncode != want_status:
        problems.append(f"exit status {proc.returncode}, expected {want_status}")
    if split_only and proc.returncode not in (0, 1):
        problems.append(f"exit status {proc.returncode}")

    if problems:
        print(f"FAIL {name}")
        for p in problems[:MAX_REPORTED_MISMATCHES]:
            print(f"  {p}")
        if len(problems) > MAX_REPORTED_MISMATCHES:
            print(f"  ... and {len(problems) - MAX_REPORTED_MISMATCHES} more")
        messages = proc.stderr.decode("utf-8", "replace").splitlines()
        if messages:
            print("  the tool's standard error began with:")
            for line in messages[:10]:
                print(f"    {line}")
        return False
    print(f"ok   {name} ({len(units)} access units)")
    return True


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tool", required=True)
    ap.add_argument("--split-only", action="store_true")
    ap.add_argument("folder")
    args = ap.parse_args()

    streams = []
    if os.path.isdir(args.folder):
        for entry in sorted(os.listdir(args.folder)):
            if entry.endswith(".hevc"):
                record = os.path.join(args.folder, entry[: -len(".hevc")] + ".expect.tsv")
                if os.path.isfile(record):
                    streams.append((os.path.join(args.folder, entry), record))
    if not streams:
        print(f"SKIP: no NAME.hevc with NAME.expect.tsv in {args.folder}")
        return 77

    results = [check_stream(args.tool, h, r, args.split_only) for h, r in streams]
    failed = results.count(False)
    print(f"{len(results) - failed} of {len(results)} streams agree with their records")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
