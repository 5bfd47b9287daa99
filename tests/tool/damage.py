# SPDX-License-Identifier: MIT
"""Damaged copies of real streams, made byte-exactly from the committed files.

Each function takes the bytes of an Annex-B stream and returns new bytes with
one fault in it, and where the fault sits (stream offset of the damaged NAL
unit's header, the first byte after its start code), so that a test can check
that the tool names that unit.

Element rewrites go through the RBSP: the NAL unit is unescaped, the bits up
to the element are copied, the element is written with its new value, the
rest of the bits follow, and emulation prevention is added back.
"""


def nal_units(data):
    """(header offset, end) of every NAL unit of Annex-B bytes. The end
    excludes the zero bytes in front of the next start code prefix."""
    starts = []
    i = data.find(b"\x00\x00\x01")
    while i >= 0:
        starts.append(i + 3)
        i = data.find(b"\x00\x00\x01", i + 3)
    units = []
    for k, s in enumerate(starts):
        end = starts[k + 1] - 3 if k + 1 < len(starts) else len(data)
        while end > s and data[end - 1] == 0 and k + 1 < len(starts):
            end -= 1
        units.append((s, end))
    return units


def nal_type(data, offset):
    return (data[offset] >> 1) & 0x3F


def unescape(ebsp):
    out = bytearray()
    zeros = 0
    for b in ebsp:
        if zeros >= 2 and b == 3:
            zeros = 0
            continue
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def escape(rbsp):
    out = bytearray()
    zeros = 0
    for b in rbsp:
        if zeros >= 2 and b <= 3:
            out.append(3)
            zeros = 0
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


class BitReader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def u(self, n):
        v = 0
        for _ in range(n):
            byte = self.data[self.pos >> 3] if (self.pos >> 3) < len(self.data) else 0
            v = (v << 1) | ((byte >> (7 - (self.pos & 7))) & 1)
            self.pos += 1
        return v

    def ue(self):
        # A run of zeros ends after 32 bits, as the library's reader stops
        # (bits beyond the data read as 0).
        zeros = 0
        while self.u(1) == 0 and zeros < 32:
            zeros += 1
        return (1 << zeros) - 1 + self.u(zeros)

    def se(self):
        k = self.ue()
        return (k + 1) // 2 if k & 1 else -(k // 2)


class BitWriter:
    def __init__(self):
        self.bits = []

    def u(self, n, v):
        self.bits.extend((v >> (n - 1 - i)) & 1 for i in range(n))

    def ue(self, v):
        v += 1
        n = v.bit_length()
        self.u(n - 1, 0)
        self.u(n, v)

    def se(self, v):
        self.ue(2 * v - 1 if v > 0 else -2 * v)

    def bytes(self):
        bits = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


def rewrite_element(nal, skip, write):
    """A NAL unit (header included) whose RBSP has the element after what
    skip(reader) reads replaced: write(reader, writer) reads the old element
    and writes the new one. The bits behind it are copied as they were."""
    rbsp = unescape(nal[2:])
    r = BitReader(rbsp)
    skip(r)
    head = r.pos
    w = BitWriter()
    # The copied bits before the element.
    r2 = BitReader(rbsp)
    for _ in range(head):
        w.bits.append(r2.u(1))
    write(r, w)
    # The rest up to the last 1 bit (rbsp_stop_one_bit) inclusive.
    total = len(rbsp) * 8
    while total > 0 and not (rbsp[(total - 1) >> 3] >> (7 - ((total - 1) & 7))) & 1:
        total -= 1
    r3 = BitReader(rbsp)
    r3.pos = r.pos
    while r3.pos < total:
        w.bits.append(r3.u(1))
    return nal[:2] + escape(w.bytes())


def replace_unit(data, unit, new_nal):
    start, end = unit
    return data[:start] + new_nal + data[end:]


def units_of_type(data, types):
    return [u for u in nal_units(data) if nal_type(data, u[0]) in types]


def pps_init_qp(data, value):
    """Sets init_qp_minus26 of the first PPS to value. Returns (bytes, header
    offset of that PPS)."""
    unit = units_of_type(data, {34})[0]

    def skip(r):
        r.ue()  # pps_pic_parameter_set_id
        r.ue()  # pps_seq_parameter_set_id
        r.u(1)  # dependent_slice_segments_enabled_flag
        r.u(1)  # output_flag_present_flag
        r.u(3)  # num_extra_slice_header_bits
        r.u(1)  # sign_data_hiding_enabled_flag
        r.u(1)  # cabac_init_present_flag
        r.ue()  # num_ref_idx_l0_default_active_minus1
        r.ue()  # num_ref_idx_l1_default_active_minus1

    def write(r, w):
        r.se()
        w.se(value)

    nal = rewrite_element(data[unit[0]:unit[1]], skip, write)
    return replace_unit(data, unit, nal), unit[0]


def sps_level(data, level_idc):
    """Sets general_level_idc of every SPS to level_idc (a copy labelled
    with another level)."""
    def skip(r):
        r.u(4)  # sps_video_parameter_set_id
        r.u(3)  # sps_max_sub_layers_minus1
        r.u(1)  # sps_temporal_id_nesting_flag
        r.u(8)  # general_profile_space, general_tier_flag, general_profile_idc
        r.u(32)  # general_profile_compatibility_flag[ 32 ]
        r.u(48)  # the constraint flags

    def write(r, w):
        r.u(8)
        w.u(8, level_idc)

    for unit in reversed(units_of_type(data, {33})):
        data = replace_unit(data, unit, rewrite_element(data[unit[0]:unit[1]], skip, write))
    return data


def truncate_slice(data, index, keep):
    """Cuts the slice segment NAL unit number index (counting the stream's
    slice segments from 0) to its first keep bytes, header included."""
    slices = units_of_type(data, set(range(0, 10)) | set(range(16, 22)))
    start, end = slices[index]
    return data[:start + keep] + data[end:], start


def set_forbidden_bit(data, index):
    """Sets forbidden_zero_bit of NAL unit number index of the stream."""
    start, _ = nal_units(data)[index]
    out = bytearray(data)
    out[start] |= 0x80
    return bytes(out), start


def drop_first_pps(data):
    """The stream without its first PPS NAL unit (and that unit's start code
    prefix); no unit is damaged in place, so the offset is None."""
    start, end = units_of_type(data, {34})[0]
    return data[:start - 3] + data[end:], None


def drop_access_unit(data, pos, size):
    """The stream without the bytes [pos, pos + size) (one access unit as the
    tool reports it)."""
    return data[:pos] + data[pos + size:]


def trailing_parameter_sets(data):
    """The stream followed by a copy of the VPS, SPS and PPS that stand before
    its first slice segment, each behind a four-byte start code: a stream that
    ends without a picture, as one cut between a picture's headers and its
    slice segments does. Returns (bytes, offset of the copy's first start
    code prefix 00 00 01, where the last access unit begins)."""
    units = nal_units(data)
    first_slice = next(k for k, u in enumerate(units) if nal_type(data, u[0]) in
                       set(range(0, 10)) | set(range(16, 22)))
    copy = b"".join(b"\x00\x00\x00\x01" + data[s:e] for s, e in units[:first_slice]
                    if nal_type(data, s) in (32, 33, 34))
    return data + copy, len(data) + 1


def drop_emulation_prevention(data, nal_type_wanted, which=0):
    """Drops emulation prevention byte number which (the 03 of 00 00 03,
    counting from 0) of the first NAL unit of type nal_type_wanted, as a
    remuxer that unescapes a unit once too often does. Returns (bytes, header
    offset of that unit)."""
    start, end = units_of_type(data, {nal_type_wanted})[0]
    i = data.find(b"\x00\x00\x03", start + 2, end)
    for _ in range(which):
        i = data.find(b"\x00\x00\x03", i + 3, end) if i >= 0 else -1
    if i < 0:
        raise ValueError("no such emulation prevention byte in that NAL unit")
    return data[:i + 2] + data[i + 3:], start


def access_units(data):
    """(offset, first VCL type) of every picture's first slice segment, with the
    offset of the first NAL unit of its access unit (parameter sets, SEI and
    AUD in front of it belong to it)."""
    out = []
    pending = None
    for start, end in nal_units(data):
        t = nal_type(data, start)
        if pending is None and (t in (32, 33, 34, 35, 39) or 41 <= t <= 44 or 48 <= t <= 55):
            pending = start
        if t < 32 and data[start + 2] & 0x80:
            out.append(((pending if pending is not None else start), t))
        if t < 32:
            pending = None
    return out


def joined_mid_gop(data, picture):
    """The stream as a receiver that tuned in at picture number picture (in
    decoding order, a picture that is no IRAP picture) sees it: the VPS, SPS
    and PPS of the stream's head, then everything from that picture on.
    Returns (bytes, offset of that picture's first byte in the new stream)."""
    pictures = access_units(data)
    at, t = pictures[picture]
    if 16 <= t <= 23:
        raise ValueError("that picture is an IRAP picture")
    head = b"".join(b"\x00\x00\x00\x01" + data[s:e] for s, e in nal_units(data)
                    if nal_type(data, s) in (32, 33, 34) and s < pictures[0][0] + 64 * 1024
                    and s < pictures[1][0])
    # at is the header offset; its start code (3 or 4 bytes) goes with it
    cut = at - 3
    while cut > 0 and data[cut - 1] == 0:
        cut -= 1
    return head + data[cut:], len(head)


def cut_at(data, picture):
    """The stream as a receiver that tuned in just before picture number
    picture (in decoding order) sees it: everything from that picture's
    access unit on (its parameter sets, SEI and AUD included), nothing of the
    head. Returns the bytes."""
    at = access_units(data)[picture][0] - 3
    while at > 0 and data[at - 1] == 0:
        at -= 1
    return data[at:]
