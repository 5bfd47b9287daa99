# SPDX-License-Identifier: MIT
"""FFmpeg's trace_headers reading of an Annex-B stream, tied to the stream's
bytes, and rewrites of one traced syntax element.

trace_headers prints every syntax element of the VPS, SPS, PPS and slice
segment headers as
    [trace_headers @ 0x...] POSITION NAME BITS = VALUE
where POSITION is the bit offset in the NAL unit after emulation prevention
removal, counted from the first bit of the NAL unit header.
Stream.verify_positions() checks this against the bytes: the parameter sets
of these streams have emulation prevention bytes in front of many traced
elements, so a count over the escaped bytes would not match.

A rewrite replaces the bits of one element, copies what follows it up to the
end of the header syntax and writes the end of the unit again:
rbsp_trailing_bits( ) behind a parameter set (H.265 7.3.2.11), byte_alignment( )
(7.3.2.12) and the unchanged slice_segment_data( ) behind a slice segment
header.
"""
import re
import subprocess

from damage import escape, nal_units, unescape

PARAMETER_SETS = {32: "VPS", 33: "SPS", 34: "PPS"}


def is_slice(nal_type):
    return nal_type <= 9 or 16 <= nal_type <= 21


def kind_of(nal_type):
    return "slice" if is_slice(nal_type) else PARAMETER_SETS.get(nal_type)


_LINE = re.compile(r"^\[trace_headers @ [0-9a-fx]+\] (.*)$")
_ELEMENT = re.compile(r"^(\d+)\s+(\S+)\s+([01]+) = (-?\d+)$")


def run_trace(path, timeout=120):
    """ffmpeg's trace_headers on path: (exit status, every log line)."""
    proc = subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-v", "verbose", "-f", "hevc",
                           "-i", path, "-c", "copy", "-bsf:v", "trace_headers", "-f", "null",
                           "-"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          timeout=timeout)
    text = proc.stderr.decode("utf-8", "replace").replace("\r", "\n")
    return proc.returncode, text.splitlines()


class TracedUnit:
    """One NAL unit as trace_headers read it: its elements in order, as
    (position, name, bits, value)."""

    def __init__(self):
        self.elements = []
        self.nal_type = None

    def find(self, name):
        """Index of the first element called name (exact, with its [i]s)."""
        for i, e in enumerate(self.elements):
            if e[1] == name:
                return i
        return None

    def values(self):
        return [(e[1], e[3]) for e in self.elements]


def parse_trace(lines):
    """The packets of a trace: a list (one per packet, decoding order) of
    lists of TracedUnit. The units of the extradata (read before the first
    packet) are left out."""
    packets = []
    current = None  # the unit list being filled; None inside the extradata
    unit = None
    for raw in lines:
        # The progress line of ffmpeg may share a line with a trace line.
        k = raw.find("[trace_headers @")
        if k < 0:
            continue
        m = _LINE.match(raw[k:])
        if not m:
            continue
        text = m.group(1).strip()
        if text.startswith("Packet:"):
            current = []
            packets.append(current)
            unit = None
            continue
        if text == "Extradata":
            current = None
            unit = None
            continue
        e = _ELEMENT.match(text)
        if not e:
            continue
        pos, name, bits, value = int(e.group(1)), e.group(2), e.group(3), int(e.group(4))
        if pos == 0 and name == "forbidden_zero_bit":
            unit = TracedUnit()
            if current is not None:
                current.append(unit)
        if unit is None:
            continue
        unit.elements.append((pos, name, bits, value))
        if name == "nal_unit_type":
            unit.nal_type = value
    return packets


def read_records(path):
    """(pos, size) of every access unit of a tests/data record."""
    units = []
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            row = dict(zip(header, line.rstrip("\n").split("\t")))
            units.append((int(row["pos"]), int(row["size"])))
    return units


def rbsp_bits(rbsp, start, count):
    out = []
    for p in range(start, start + count):
        byte = rbsp[p >> 3] if (p >> 3) < len(rbsp) else 0
        out.append("1" if (byte >> (7 - (p & 7))) & 1 else "0")
    return "".join(out)


class Stream:
    """A clean stream: its bytes, access units (from its record), NAL units
    (start-code scan) and the trace_headers units tied to them."""

    def __init__(self, hevc_path, record_path):
        self.path = hevc_path
        with open(hevc_path, "rb") as f:
            self.data = f.read()
        self.aus = read_records(record_path)
        self.rc, self.lines = run_trace(hevc_path)
        self.packets = parse_trace(self.lines)
        self.problems = []
        # (au, header offset, end, nal type, TracedUnit) of every VPS, SPS,
        # PPS and slice segment NAL unit.
        self.units = []
        self._tie()

    def _tie(self):
        scanned = nal_units(self.data)
        if len(self.packets) != len(self.aus):
            self.problems.append(f"trace_headers gives {len(self.packets)} packets, the record "
                                 f"{len(self.aus)} access units")
            return
        for au, (pos, size) in enumerate(self.aus):
            mine = [(s, e, (self.data[s] >> 1) & 0x3F) for s, e in scanned
                    if pos <= s < pos + size]
            mine = [m for m in mine if kind_of(m[2])]
            theirs = [t for t in self.packets[au] if kind_of(t.nal_type)]
            if [m[2] for m in mine] != [t.nal_type for t in theirs]:
                self.problems.append(f"au {au}: NAL unit types {[m[2] for m in mine]} in the "
                                     f"bytes, {[t.nal_type for t in theirs]} traced")
                continue
            for (s, e, t), traced in zip(mine, theirs):
                self.units.append((au, s, e, t, traced))

    def verify_positions(self):
        """Every traced element's bits stand at its position in the unit's
        RBSP (header included, emulation prevention removed). Returns the
        number of elements checked; differences go to self.problems."""
        checked = 0
        for au, s, e, t, traced in self.units:
            rbsp = self.data[s:s + 2] + unescape(self.data[s + 2:e])
            for pos, name, bits, _ in traced.elements:
                checked += 1
                if rbsp_bits(rbsp, pos, len(bits)) != bits:
                    self.problems.append(f"au {au} type {t}: {name} at bit {pos} is not "
                                         f"{bits} in the RBSP")
                    return checked
        return checked

    def occurrences(self, kind, name, where=None):
        """The units of that kind whose trace has element name (and for
        which where(traced unit) holds), in stream order."""
        out = []
        for unit in self.units:
            traced = unit[4]
            if kind_of(unit[3]) != kind:
                continue
            if traced.find(name) is None:
                continue
            if where is not None and not where(traced):
                continue
            out.append(unit)
        return out


# Exp-Golomb and fixed-length codes.
def encode(coding, value, width=None):
    if coding == "u":
        if value < 0 or value >= (1 << width):
            raise ValueError(f"{value} does not fit in u({width})")
        return format(value, f"0{width}b")
    if coding == "se":
        value = 2 * value - 1 if value > 0 else -2 * value
    elif value < 0:
        raise ValueError(f"ue(v) cannot hold {value}")
    v = value + 1
    n = v.bit_length()
    return "0" * (n - 1) + format(v, "b")


def decode(coding, bits):
    if coding == "u":
        return int(bits, 2)
    zeros = len(bits) - len(bits.lstrip("0"))
    k = int(bits[zeros:], 2) - 1
    if coding == "se":
        return (k + 1) // 2 if k & 1 else -(k // 2)
    return k


def _to_bytes(bits):
    bits = bits + "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


def rewrite_unit(data, start, end, traced, edits):
    """The NAL unit data[start:end] with its end written again and, for each
    (index, bits) of edits, traced element number index replaced by bits.
    Returns the new escaped NAL unit."""
    rbsp = data[start:start + 2] + unescape(data[start + 2:end])
    names = [el[1] for el in traced.elements]
    if "rbsp_stop_one_bit" in names:
        stop = traced.elements[names.index("rbsp_stop_one_bit")][0]
        tail = b""
    elif "alignment_bit_equal_to_one" in names:
        stop = traced.elements[names.index("alignment_bit_equal_to_one")][0]
        # slice_segment_data( ) starts at the next byte boundary.
        tail = rbsp[(stop + 8) // 8:]
    else:
        raise ValueError("the trace of this unit has no end")
    head = []
    done = 0  # bits of the old RBSP copied or replaced so far
    for index, new_bits in sorted(edits):
        pos, _, bits, _ = traced.elements[index]
        head.append(rbsp_bits(rbsp, done, pos - done))
        head.append(new_bits)
        done = pos + len(bits)
    head.append(rbsp_bits(rbsp, done, stop - done))
    # rbsp_stop_one_bit or alignment_bit_equal_to_one, then zero bits.
    body = _to_bytes("".join(head) + "1") + tail
    return body[:2] + escape(body[2:])
