#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Records where every slice segment header of the corpus ends, as FFmpeg's
trace_headers bitstream filter reads it: the bit behind the last
alignment_bit_equal_to_zero (or the alignment_bit_equal_to_one that ends a
byte) of byte_alignment( ). Written to slice_header_ends.tsv, one row per
slice segment in stream order:

    stream  au  slice  nal_unit_type  header_bytes

header_bytes counts the RBSP bytes behind the two-byte NAL unit header up to
the start of slice_segment_data( ) (trace_headers counts bits of the
unescaped unit, header included).

    tests/data/make_slice_ends.py [DIR]     (default: this folder)
"""
import glob
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_records  # noqa: E402  (trace parsing and ffmpeg runner)

SLICE_TYPES = set(range(0, 10)) | set(range(16, 22))


def slice_ends(path):
    rc, out = make_records.run(["ffmpeg", "-hide_banner", "-nostats", "-nostdin", "-v",
                                "repeat+info", "-i", path, "-c", "copy", "-bsf:v",
                                "trace_headers", "-f", "null", "-"])
    if rc != 0:
        raise RuntimeError("trace_headers failed on " + path)
    rows = []
    au = -1
    nal = None
    for line in out.splitlines():
        if make_records.PACKET_LINE.match(line):
            au += 1
            nal = None
            continue
        m = make_records.TRACE_LINE.match(line)
        if not m or au < 0:
            continue
        bitpos, name, value = int(m.group(1)), m.group(2), int(m.group(3))
        if bitpos == 0 and name == "forbidden_zero_bit":
            nal = {"au": au, "type": None, "end": None}
            rows.append(nal)
        elif nal is not None and name == "nal_unit_type":
            nal["type"] = value
        elif nal is not None and name.startswith("alignment_bit_equal_to_"):
            nal["end"] = bitpos + 1
    result = []
    slice_in_au = {}
    for r in rows:
        if r["type"] not in SLICE_TYPES:
            continue
        if r["end"] is None or r["end"] % 8 != 0:
            raise RuntimeError("%s: au %d: no byte-aligned header end" % (path, r["au"]))
        k = slice_in_au.get(r["au"], 0)
        slice_in_au[r["au"]] = k + 1
        result.append((r["au"], k, r["type"], r["end"] // 8 - 2))
    return result


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    lines = ["stream\tau\tslice\tnal_unit_type\theader_bytes"]
    for path in sorted(glob.glob(os.path.join(folder, "*.hevc"))):
        name = os.path.basename(path)[: -len(".hevc")]
        if name.startswith("NONCONFORMANT"):
            continue
        for au, k, t, size in slice_ends(path):
            lines.append("%s\t%d\t%d\t%d\t%d" % (name, au, k, t, size))
    with open(os.path.join(folder, "slice_header_ends.tsv"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    print("slice_header_ends.tsv: %d slice segments" % (len(lines) - 1))


if __name__ == "__main__":
    main()
