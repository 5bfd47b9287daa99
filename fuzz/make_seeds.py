#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Cut fuzz seeds from real streams (NAME.hevc with NAME.expect.tsv records).

Every access unit (the records' pos/size columns) is split into NAL units at
start codes. Slice segment units are cut down to their first bytes: the
library reads the slice segment header only, so the slice data would only
slow the fuzzer down. The seeds follow the input formats of the targets
(chunks separated by the two bytes FF FE; fuzz/fuzz_common.h):

  packets/    the first access units of a stream and a few from its middle,
              one packet per chunk;
  paramsets/  the stream's distinct VPS, SPS and PPS, each chunk a selector
              byte (0 VPS, 1 SPS, 2 PPS) and the payload behind the NAL unit
              header; also each set alone;
  slice/      the stream's first slice segments over the slice target's
              configuration 0 (its fixed parameter sets, not the stream's),
              each chunk a selector byte (index of the type in the target's
              table) and the payload;
  primitives/ a count and that many bit reader operations, then the
              stream's first bytes (whole NAL units, up to 4096 bytes).

Existing files named real-* in the output folders are replaced; the seeds that
fuzz_slice_seeds writes (gen-*) are left alone.

Usage: make_seeds.py [--out DIR] [--slice-bytes N] [--max-total BYTES] DATA_DIR...
Only the Python standard library is used.
"""

import argparse
import hashlib
import os
import sys

SEPARATOR = b"\xff\xfe"
SLICE_TYPES = list(range(0, 10)) + list(range(16, 22))
PARAM_SET_SELECTOR = {32: 0, 33: 1, 34: 2}


def read_records(path):
    """(pos, size) of every access unit in a NAME.expect.tsv record."""
    with open(path, encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        cpos, csize = header.index("pos"), header.index("size")
        units = []
        for line in f:
            if not line.strip():
                continue
            fields = line.rstrip("\n").split("\t")
            units.append((int(fields[cpos]), int(fields[csize])))
    return units


def split_nal_units(au):
    """NAL units of an access unit, without their start codes."""
    units, start, i, zeros = [], None, 0, 0
    while i < len(au):
        b = au[i]
        if zeros >= 2 and b == 1:
            if start is not None:
                units.append(au[start:i - zeros])
            start = i + 1
            zeros = 0
        elif b == 0:
            zeros += 1
        else:
            zeros = 0
        i += 1
    if start is not None:
        units.append(au[start:])
    return [u for u in units if len(u) >= 2]


def nal_type(unit):
    return (unit[0] >> 1) & 0x3F


def is_slice(t):
    return t <= 9 or 16 <= t <= 21


def cut(data, limit=None):
    """data cut to limit bytes and before any separator it holds."""
    if limit is not None:
        data = data[:limit]
    k = data.find(SEPARATOR)
    return data if k < 0 else data[:k]


def packet_chunk(au, slice_bytes):
    out = b""
    for unit in split_nal_units(au):
        if is_slice(nal_type(unit)):
            unit = cut(unit, slice_bytes)
        elif SEPARATOR in unit:
            continue
        out += b"\x00\x00\x00\x01" + unit
    return out


# Bit reader operations for the primitives target: a mixture of u(n),
# ue(v), se(v) and byte_alignment( ).
READER_OPS = bytes((i * 37 + 11) & 0xFF for i in range(48))


def join(chunks):
    return SEPARATOR.join(chunks)


class Writer:
    def __init__(self, out, max_total):
        self.out, self.max_total, self.total, self.seen = out, max_total, 0, set()
        self.count = {}

    def reset(self, target):
        folder = os.path.join(self.out, target)
        os.makedirs(folder, exist_ok=True)
        for name in os.listdir(folder):
            if name.startswith("real-"):
                os.remove(os.path.join(folder, name))

    def write(self, target, name, data):
        digest = hashlib.sha1(target.encode() + data).hexdigest()
        if not data or digest in self.seen:
            return
        if self.total + len(data) > self.max_total:
            return
        self.seen.add(digest)
        self.total += len(data)
        self.count[target] = self.count.get(target, 0) + 1
        with open(os.path.join(self.out, target, "real-" + name), "wb") as f:
            f.write(data)


def seeds_of_stream(name, stream, records, w, slice_bytes):
    aus = [stream[p:p + s] for p, s in records]
    packets = [packet_chunk(au, slice_bytes) for au in aus]

    w.write("packets", name + "-start", join(packets[:8]))
    if len(packets) > 12:
        mid = len(packets) // 2
        w.write("packets", name + "-middle", join(packets[mid:mid + 4]))
    # The parameter sets followed by the stream's last pictures: references
    # that are gone, a picture table that fills up.
    w.write("packets", name + "-tail", join(packets[:1] + packets[-4:]))

    sets, slices = [], []
    for au in aus:
        for unit in split_nal_units(au):
            t = nal_type(unit)
            if t in PARAM_SET_SELECTOR and SEPARATOR not in unit[2:]:
                chunk = bytes([PARAM_SET_SELECTOR[t]]) + unit[2:]
                if chunk not in sets:
                    sets.append(chunk)
            elif is_slice(t) and len(slices) < 4:
                slices.append(bytes([SLICE_TYPES.index(t)]) + cut(unit[2:], slice_bytes))
    w.write("paramsets", name + "-sets", join(sets))
    for i, chunk in enumerate(sets):
        w.write("paramsets", "%s-set%d" % (name, i), chunk)
    if slices:
        w.write("slice", name + "-slices", b"\x00" + join(slices))
    w.write("primitives", name + "-head",
            bytes([len(READER_OPS)]) + READER_OPS + stream[:4096])


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("data", nargs="+", help="folders with NAME.hevc and NAME.expect.tsv")
    ap.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                  "corpus"))
    ap.add_argument("--slice-bytes", type=int, default=160,
                    help="bytes kept of each slice segment NAL unit (default 160)")
    ap.add_argument("--max-total", type=int, default=1500000,
                    help="upper bound of the bytes written (default 1500000)")
    args = ap.parse_args()

    w = Writer(args.out, args.max_total)
    for target in ("packets", "paramsets", "slice", "primitives"):
        w.reset(target)
    streams = 0
    for folder in args.data:
        for file in sorted(os.listdir(folder)):
            if not file.endswith(".hevc"):
                continue
            name = file[:-len(".hevc")]
            record = os.path.join(folder, name + ".expect.tsv")
            if not os.path.exists(record):
                continue
            with open(os.path.join(folder, file), "rb") as f:
                stream = f.read()
            seeds_of_stream(name, stream, read_records(record), w, args.slice_bytes)
            streams += 1
    print("%d streams: %s, %d bytes" % (
        streams, ", ".join("%d %s" % (n, t) for t, n in sorted(w.count.items())), w.total))
    return 0 if streams else 1


if __name__ == "__main__":
    sys.exit(main())
