#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Write NAME.expect.tsv records for H.265 Annex-B streams, using FFmpeg as the oracle.

For every stream given on the command line this script:

  * takes the access-unit split (pos, size) from `ffprobe -show_packets`;
  * reads every parsed syntax element from `ffmpeg -bsf:v trace_headers`;
  * scans each access unit for start codes to list its nal_unit_type values and
    cross-checks that list against the NAL units trace_headers decomposed;
  * derives the cropped picture size (conformance window, SubWidthC/SubHeightC
    from chroma_format_idc) and PicOrderCntVal (H.265 clause 8.3.1);
  * asks FFmpeg's decoder for the POC of each picture it outputs
    (`-v debug` "Output frame with POC n" lines, paired in output order with the
    `showinfo` filter's packet position of the same frame);
  * writes NAME.expect.tsv next to the stream and prints a summary.

Only the Python standard library is used.

Usage:
  make_records.py [--check] [--allow-poc-diff NAME]... STREAM.hevc...
  make_records.py --cut-from-cra WHICH COUNT IN.hevc OUT.hevc

--check compares freshly computed records with the NAME.expect.tsv files already
present instead of writing them. --allow-poc-diff marks a stream (file name
without .hevc) whose derived POC is known to differ from FFmpeg's; any other
disagreement makes the script exit non-zero.

--cut-from-cra copies the access units of IN starting at its WHICH-th CRA
access unit (1 = first in decoding order), COUNT of them (0 = to the end): a
stream that begins with a CRA picture and its RASL pictures.
"""

import argparse
import os
import re
import subprocess
import sys

HEADER = ["au", "pos", "size", "nal_types", "width", "height",
          "slice_types", "poc", "slices", "poc_ffmpeg"]

# NAL unit types that FFmpeg's coded-bitstream reader does not decompose, so
# they are visible to the start-code scan but not in the trace_headers output.
NOT_TRACED = set(range(10, 16)) | set(range(22, 32)) | {36, 37, 38} | set(range(41, 64))

TRACE_LINE = re.compile(r"^\[trace_headers @ [^\]]*\] (\d+)\s+(\S+)\s+\S*\s*=\s*(-?\d+)\s*$")
PACKET_LINE = re.compile(r"^\[trace_headers @ [^\]]*\] Packet: (\d+) bytes")
OUTPUT_POC = re.compile(r"^\[hevc @ (0x[0-9a-f]+)\] Output frame with POC (-?\d+)\.")
DECODED_POC = re.compile(r"^\[hevc @ (0x[0-9a-f]+)\] Decoded frame with POC (-?\d+)\.")
NAL_LOG = re.compile(r"^\[hevc @ (0x[0-9a-f]+)\] nal_unit_type: (\d+)\(")
SHOWINFO_POS = re.compile(r"^\[Parsed_showinfo_\d+ @ [^\]]*\] n:\s*\d+ .*?\bpos:\s*(-?\d+)")


def run(cmd):
    res = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         stdin=subprocess.DEVNULL)
    return res.returncode, res.stdout.decode("utf-8", "replace")


def probe_packets(path):
    rc, out = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_packets",
                   "-show_entries", "packet=pos,size", "-of", "default=nw=0", path])
    if rc != 0:
        raise RuntimeError("ffprobe failed on %s:\n%s" % (path, out))
    pkts, cur = [], {}
    for line in out.splitlines():
        line = line.strip()
        if line == "[PACKET]":
            cur = {}
        elif line == "[/PACKET]":
            pkts.append((int(cur["pos"]), int(cur["size"])))
        elif "=" in line:
            k, v = line.split("=", 1)
            cur[k] = v
    return pkts


def trace_packets(path):
    """Return, per packet, (size, [nal, ...]) where nal is a list of (name, value)."""
    rc, out = run(["ffmpeg", "-hide_banner", "-nostats", "-nostdin", "-v", "repeat+info",
                   "-i", path, "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"])
    if rc != 0:
        raise RuntimeError("trace_headers failed on %s:\n%s" % (path, out[-3000:]))
    packets = []
    nal = None
    for line in out.splitlines():
        m = PACKET_LINE.match(line)
        if m:
            packets.append((int(m.group(1)), []))
            nal = None
            continue
        if not packets:
            continue  # extradata section printed before the first packet
        m = TRACE_LINE.match(line)
        if not m:
            continue
        bitpos, name, value = int(m.group(1)), m.group(2), int(m.group(3))
        if bitpos == 0 and name == "forbidden_zero_bit":
            nal = []
            packets[-1][1].append(nal)
        if nal is not None:
            nal.append((name, value))
    return packets


def ffmpeg_pocs(path, au_nal_types, nonconformant=False):
    """POC that FFmpeg's decoder gives each access unit (None where it skips it),
    and the POC of each output frame by packet position.

    With -v debug the decoder logs every NAL unit of a packet when it splits it
    ("nal_unit_type: N(...)"), then "Decoded frame with POC n." once it has
    decoded that packet's picture, and "Output frame with POC n." in output
    order, matched here with the packet position showinfo prints per frame."""
    rc, out = run(["ffmpeg", "-hide_banner", "-nostats", "-nostdin", "-v", "repeat+debug",
                   "-threads", "1", "-i", path, "-vf", "showinfo", "-f", "null", "-"])
    n_aus = len(au_nal_types)
    if rc != 0:
        if nonconformant:
            return [None] * n_aus, {}
        raise RuntimeError("ffmpeg decode failed on %s:\n%s" % (path, out[-3000:]))
    lines = out.splitlines()
    outputs = [m for m in map(OUTPUT_POC.match, lines) if m]
    if not outputs:
        return [None] * n_aus, {}
    # The decoder of the real run is the context that outputs frames;
    # avformat_find_stream_info() and the parser log under another one.
    ctx = outputs[-1].group(1)
    events = []  # ("nal", type) / ("dec", poc)
    positions, out_pocs = [], []
    for line in lines:
        m = SHOWINFO_POS.match(line)
        if m:
            positions.append(int(m.group(1)))
            continue
        m = OUTPUT_POC.match(line)
        if m and m.group(1) == ctx:
            out_pocs.append(int(m.group(2)))
            continue
        m = DECODED_POC.match(line)
        if m and m.group(1) == ctx:
            events.append(("dec", int(m.group(2))))
            continue
        m = NAL_LOG.match(line)
        if m and m.group(1) == ctx:
            events.append(("nal", int(m.group(2))))
    if len(out_pocs) != len(positions):
        raise RuntimeError("%s: %d output POCs but %d showinfo frames"
                           % (path, len(out_pocs), len(positions)))
    by_pos = {}
    for pos, poc in zip(positions, out_pocs):
        if pos in by_pos:
            raise RuntimeError("%s: two output frames for packet at %d" % (path, pos))
        by_pos[pos] = poc

    # Line the logged NAL units up with the access units; parameter sets from
    # the extradata may come first.
    logged = [v for e, v in events if e == "nal"]
    flat = [t for types in au_nal_types for t in types]
    extra = len(logged) - len(flat)
    if extra < 0 or logged[extra:] != flat or any(t not in (32, 33, 34, 39) for t in logged[:extra]):
        raise RuntimeError("%s: FFmpeg's NAL units %s do not line up with the stream's %s"
                           % (path, logged, flat))
    owner = []  # AU index of each logged NAL unit
    for k, types in enumerate(au_nal_types):
        owner += [k] * len(types)
    owner = [-1] * extra + owner
    decoded = [None] * n_aus
    i = -1
    for e, v in events:
        if e == "nal":
            i += 1
        else:
            k = owner[i] if i >= 0 else -1
            if k < 0 or decoded[k] is not None:
                raise RuntimeError("%s: cannot place FFmpeg's decoded POC %d" % (path, v))
            decoded[k] = v
    return decoded, by_pos


def scan_nal_types(data):
    """nal_unit_type of every NAL unit, found by a plain start-code scan."""
    types = []
    i, n = 0, len(data)
    while True:
        j = data.find(b"\x00\x00\x01", i)
        if j < 0 or j + 3 >= n:
            break
        types.append((data[j + 3] >> 1) & 0x3F)
        i = j + 3
    return types


def first(nal, name, default=None):
    for k, v in nal:
        if k == name:
            return v
    return default


SUB_WH = {0: (1, 1), 1: (2, 2), 2: (2, 1), 3: (1, 1)}  # H.265 Table 6-1


def is_irap(t):
    return 16 <= t <= 23


def is_idr(t):
    return t in (19, 20)


def is_bla(t):
    return t in (16, 17, 18)


def is_rasl(t):
    return t in (8, 9)


def is_radl(t):
    return t in (6, 7)


def is_slnr(t):
    # sub-layer non-reference picture: TRAIL_N, TSA_N, STSA_N, RADL_N, RASL_N, RSV_VCL_N1x
    return t <= 14 and t % 2 == 0


def make_record(path, nonconformant=False):
    """Rows of the record and a list of problems found while checking it.

    A stream whose name starts with NONCONFORMANT- may defeat trace_headers;
    its record then keeps only what the start-code scan gives (pos, size,
    nal_types, slices) and '-' elsewhere."""
    data = open(path, "rb").read()
    pkts = probe_packets(path)
    problems = []
    try:
        trace = trace_packets(path)
    except RuntimeError as e:
        if not nonconformant:
            raise
        why = [l.split("] ", 1)[-1] for l in str(e).splitlines()
               if "out of range" in l or "Failed to read" in l]
        print("%s: note: trace_headers cannot read it: %s"
              % (os.path.basename(path), "; ".join(why) or "error"), file=sys.stderr)
        trace = None
    au_types = [scan_nal_types(data[pos:pos + size]) for pos, size in pkts]
    ff_decoded, ff_by_pos = ffmpeg_pocs(path, au_types, nonconformant)
    notes = []
    if not ff_by_pos and not nonconformant:
        problems.append("FFmpeg output no picture")
    for k, (pos, size) in enumerate(pkts):
        if pos in ff_by_pos and ff_by_pos[pos] != ff_decoded[k]:
            problems.append("AU %d: FFmpeg decoded POC %s but output POC %s"
                            % (k, ff_decoded[k], ff_by_pos[pos]))
        if ff_decoded[k] is not None and pos not in ff_by_pos:
            notes.append("AU %d (POC %d) decoded by FFmpeg but not output" % (k, ff_decoded[k]))
    unused = set(ff_by_pos) - {pos for pos, _ in pkts}
    if unused:
        problems.append("FFmpeg output frames at unknown positions %s" % sorted(unused))
    if trace is None:
        rows = []
        for k, (pos, size) in enumerate(pkts):
            scanned = au_types[k]
            ff = ff_decoded[k]
            rows.append([k, pos, size, ",".join(map(str, scanned)), "-", "-", "-", "-",
                         sum(1 for t in scanned if t <= 31), "-" if ff is None else ff])
        return rows, problems, notes

    # access units tile the file
    expect = 0
    for k, (pos, size) in enumerate(pkts):
        if pos != expect:
            problems.append("AU %d starts at %d, expected %d" % (k, pos, expect))
        expect = pos + size
    if expect != len(data):
        problems.append("AUs end at %d but the file has %d bytes" % (expect, len(data)))
    if len(trace) != len(pkts):
        problems.append("trace_headers saw %d packets, ffprobe %d" % (len(trace), len(pkts)))

    vps, sps, pps = {}, {}, {}
    rows = []
    prev_tid0 = None          # (slice_pic_order_cnt_lsb, PicOrderCntMsb) of prevTid0Pic
    first_picture = True
    after_eos = False
    for k, (pos, size) in enumerate(pkts):
        scanned = au_types[k]
        tsize, nals = trace[k] if k < len(trace) else (None, [])
        if tsize is not None and tsize != size:
            problems.append("AU %d: trace packet has %d bytes, ffprobe %d" % (k, tsize, size))
        traced = [first(n, "nal_unit_type") for n in nals]
        if [t for t in scanned if t not in NOT_TRACED] != traced:
            problems.append("AU %d: start-code scan %s vs trace_headers %s" % (k, scanned, traced))

        slice_types, n_slices, pic = [], 0, None
        last_indep_type = None
        for n in nals:
            t = first(n, "nal_unit_type")
            if t == 33:
                sps[first(n, "sps_seq_parameter_set_id")] = n
            elif t == 34:
                pps[first(n, "pps_pic_parameter_set_id")] = n
            elif t == 32:
                vps[first(n, "vps_video_parameter_set_id")] = n
            elif t <= 31:
                n_slices += 1
                first_in_pic = first(n, "first_slice_segment_in_pic_flag")
                dependent = first(n, "dependent_slice_segment_flag", 0)
                if dependent:
                    st = last_indep_type
                else:
                    st = first(n, "slice_type")
                    last_indep_type = st
                slice_types.append(st)
                if first_in_pic:
                    if pic is not None:
                        problems.append("AU %d holds more than one picture" % k)
                    pic = n
        if pic is None:
            problems.append("AU %d has no first slice segment of a picture" % k)
            rows.append([k, pos, size, ",".join(map(str, scanned)), "-", "-", "-", "-",
                         n_slices, "-"])
            continue

        # An end of sequence NAL unit makes the next picture (in this AU when
        # FFmpeg's split puts the EOS first, else in a later one) restart POC.
        first_vcl = next(i for i, x in enumerate(scanned) if x <= 31)
        if 36 in scanned[:first_vcl]:
            after_eos = True
        t = first(pic, "nal_unit_type")
        tid = first(pic, "nuh_temporal_id_plus1") - 1
        p = pps[first(pic, "slice_pic_parameter_set_id")]
        s = sps[first(p, "pps_seq_parameter_set_id")]
        cf = first(s, "chroma_format_idc")
        sw, sh = SUB_WH[cf]
        width = first(s, "pic_width_in_luma_samples")
        height = first(s, "pic_height_in_luma_samples")
        if first(s, "conformance_window_flag"):
            width -= sw * (first(s, "conf_win_left_offset") + first(s, "conf_win_right_offset"))
            height -= sh * (first(s, "conf_win_top_offset") + first(s, "conf_win_bottom_offset"))

        # H.265 clause 8.3.1
        max_lsb = 1 << (first(s, "log2_max_pic_order_cnt_lsb_minus4") + 4)
        lsb = 0 if is_idr(t) else first(pic, "slice_pic_order_cnt_lsb")
        no_rasl_output = is_irap(t) and (is_idr(t) or is_bla(t) or first_picture or after_eos)
        if is_irap(t) and no_rasl_output:
            msb = 0
        else:
            prev_lsb, prev_msb = prev_tid0 if prev_tid0 is not None else (0, 0)
            if lsb < prev_lsb and (prev_lsb - lsb) >= max_lsb // 2:
                msb = prev_msb + max_lsb
            elif lsb > prev_lsb and (lsb - prev_lsb) > max_lsb // 2:
                msb = prev_msb - max_lsb
            else:
                msb = prev_msb
        poc = msb + lsb
        if tid == 0 and not (is_rasl(t) or is_radl(t) or is_slnr(t)):
            prev_tid0 = (lsb, msb)
        first_picture = False
        after_eos = 36 in scanned[first_vcl:]

        ff = ff_decoded[k]
        rows.append([k, pos, size, ",".join(map(str, scanned)), width, height,
                     ",".join(map(str, slice_types)), poc, n_slices,
                     "-" if ff is None else ff])

    return rows, problems, notes


def format_rows(rows):
    lines = ["\t".join(HEADER)]
    for r in rows:
        lines.append("\t".join(str(v) for v in r))
    return "\n".join(lines) + "\n"


def cut_from_cra(src, dst, which, count):
    """Copy access units of src to dst, starting at its WHICH-th CRA access unit
    (1 = first CRA in decoding order) and keeping COUNT access units (0: all)."""
    data = open(src, "rb").read()
    pkts = probe_packets(src)
    cras = []
    for k, (pos, size) in enumerate(pkts):
        vcl = [t for t in scan_nal_types(data[pos:pos + size]) if t <= 31]
        if vcl and vcl[0] == 21:
            cras.append(k)
    if len(cras) < which:
        raise RuntimeError("%s has only %d CRA access units" % (src, len(cras)))
    start = cras[which - 1]
    end = len(pkts) if count == 0 else min(len(pkts), start + count)
    a = pkts[start][0]
    b = pkts[end - 1][0] + pkts[end - 1][1]
    with open(dst, "wb") as f:
        f.write(data[a:b])


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "--cut-from-cra":
        # make_records.py --cut-from-cra WHICH COUNT IN OUT
        cut_from_cra(sys.argv[4], sys.argv[5], int(sys.argv[2]), int(sys.argv[3]))
        return 0
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("streams", nargs="+")
    ap.add_argument("--check", action="store_true",
                    help="compare with existing records instead of writing them")
    ap.add_argument("--allow-poc-diff", action="append", default=[],
                    help="stream name whose POC may differ from FFmpeg's")
    args = ap.parse_args()

    failed = False
    summary = []
    for path in args.streams:
        name = os.path.basename(path)[:-len(".hevc")] if path.endswith(".hevc") else path
        rows, problems, notes = make_record(path, name.startswith("NONCONFORMANT-"))
        for n in notes:
            print("%s: note: %s" % (name, n), file=sys.stderr)
        text = format_rows(rows)
        tsv = path[:-len(".hevc")] + ".expect.tsv"
        if args.check:
            old = open(tsv).read() if os.path.exists(tsv) else None
            if old != text:
                problems.append("record differs from %s" % tsv)
        else:
            with open(tsv, "w") as f:
                f.write(text)
        diffs = [r for r in rows if r[9] != "-" and r[7] != "-" and r[7] != r[9]]
        sized = [r for r in rows if r[4] != "-"]
        skipped = [r for r in rows if r[9] == "-"]
        if diffs and name not in args.allow_poc_diff:
            problems.append("POC differs from FFmpeg in AUs %s" % [r[0] for r in diffs])
        if name in args.allow_poc_diff and not diffs:
            problems.append("expected a POC disagreement with FFmpeg, found none")
        sizes = sorted({"%sx%s" % (r[4], r[5]) for r in sized}) or ["-"]
        nal_set = sorted({int(t) for r in rows for t in r[3].split(",")})
        summary.append((name, os.path.getsize(path), len(rows), ",".join(sizes),
                        max(r[8] for r in rows), len(diffs), len(skipped),
                        ",".join(map(str, nal_set)), "OK" if not problems else "FAIL"))
        for p in problems:
            print("%s: %s" % (name, p), file=sys.stderr)
            failed = True

    cols = ["stream", "bytes", "AUs", "size", "max_slices", "poc_diff", "ff_skip",
            "nal_types", "status"]
    table = [cols] + [[str(c) for c in s] for s in summary]
    widths = [max(len(r[i]) for r in table) for i in range(len(cols))]
    for r in table:
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
