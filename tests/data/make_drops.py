#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Choose pictures to drop from the clean streams and record where their loss shows.

For every clean NAME.hevc with a NAME.expect.tsv record in a folder (streams
named NONCONFORMANT-* are skipped) this script:

  * reads the slice headers, SPS and PPS from `ffmpeg -bsf:v trace_headers`
    (through make_records.py) and builds every picture's reference picture set
    (H.265 clauses 7.4.8 and 8.3.2: short-term sets coded in the slice or taken
    from the SPS by index, explicit or inter-predicted, long-term entries) and
    its final RefPicList0/RefPicList1 (clause 8.3.4: RefPicListTemp with cyclic
    repetition up to Max(num_ref_idx_active, NumPicTotalCurr), list_entry
    modification, the first num_ref_idx_lX_active entries), united over the
    picture's independent P and B slice segments;
  * picks up to two access units to drop: a non-IRAP picture without VPS, SPS
    or PPS that a later picture's lists use (the first such later access unit
    before the next IDR or BLA is where the loss must show), and one that no
    later picture's reference picture set names (its loss must show nowhere);
    a drop that tests what a drop from an earlier stream (by name) tests is
    left out, as most streams differ only in coding tools (see situation());
  * removes the access unit's bytes and decodes the result with FFmpeg
    (`-v debug -threads 1`), finds the picture at which it logs "Could not find
    ref with POC n" for the dropped count, and keeps the drop only when that is
    the access unit the lists predict;
  * writes drops.tsv in the folder: stream, dropped_au, dropped_poc,
    first_ref_au and ffmpeg_missing_au (`-` where nothing refers to the
    picture), access unit indices of the clean stream.

The picture order counts come from the record. Drops lie outside the pictures
that follow a CRA with NoRaslOutputFlag 1 (one that begins the stream or
follows an end of sequence) up to the next IDR or BLA: there a decoder may
number pictures differently and the RASL pictures lack their references
anyway. A drop that nothing references is only taken from streams without such
a CRA.

Only the Python standard library is used.

Usage:
  make_drops.py [--check] [FOLDER]      FOLDER defaults to this script's folder

--check compares with the drops.tsv already there instead of writing it.
The script exits non-zero if the check fails or a reference picture list
names a picture that no earlier picture of the stream has.
"""

import argparse
import os
import re
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ beside the corpus
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_records as mr  # noqa: E402  (trace parsing and FFmpeg runs)

HEADER = ["stream", "dropped_au", "dropped_poc", "first_ref_au", "ffmpeg_missing_au"]
MISSING_REF = re.compile(r"^\[hevc @ (0x[0-9a-f]+)\] Could not find ref with POC (-?\d+)\s*$")
SUBSCRIPT = re.compile(r"\[\d+\]$")
PARAMETER_SETS = {32, 33, 34}
EOS = 36


# --- syntax elements in trace order ------------------------------------------

class Cursor:
    """Reads one NAL unit's traced (name, value) pairs in order; every read
    names the element the syntax table expects next, and a mismatch stops the
    script, so the structure below follows H.265's tables exactly."""

    def __init__(self, nal, start_name):
        self.nal = nal
        names = [SUBSCRIPT.sub("", k) for k, _ in nal]
        if start_name not in names:
            raise ValueError("no %s in the NAL unit" % start_name)
        self.i = names.index(start_name)

    def take(self, name):
        if self.i >= len(self.nal):
            raise ValueError("expected %s at the end of the NAL unit" % name)
        k, v = self.nal[self.i]
        if SUBSCRIPT.sub("", k) != name:
            raise ValueError("expected %s, trace has %s" % (name, k))
        self.i += 1
        return v


class StRps:
    """A short-term reference picture set: (DeltaPoc, used_by_curr) pairs."""

    def __init__(self, s0, s1):
        self.s0 = s0  # DeltaPocS0 order: closest first, all negative
        self.s1 = s1  # DeltaPocS1 order: closest first, all positive


def st_ref_pic_set(c, idx, num_sets, sets):
    """st_ref_pic_set(stRpsIdx), H.265 7.3.7 with the semantics of 7.4.8."""
    inter = c.take("inter_ref_pic_set_prediction_flag") if idx != 0 else 0
    if not inter:
        s0, s1, d = [], [], 0
        n_neg = c.take("num_negative_pics")
        n_pos = c.take("num_positive_pics")
        for _ in range(n_neg):
            d -= c.take("delta_poc_s0_minus1") + 1
            s0.append((d, c.take("used_by_curr_pic_s0_flag")))
        d = 0
        for _ in range(n_pos):
            d += c.take("delta_poc_s1_minus1") + 1
            s1.append((d, c.take("used_by_curr_pic_s1_flag")))
        return StRps(s0, s1)
    delta_idx = c.take("delta_idx_minus1") + 1 if idx == num_sets else 1
    sign = c.take("delta_rps_sign")
    delta_rps = (1 - 2 * sign) * (c.take("abs_delta_rps_minus1") + 1)
    ref = sets[idx - delta_idx]
    n_ref = len(ref.s0) + len(ref.s1)
    used, use_delta = [], []
    for _ in range(n_ref + 1):
        u = c.take("used_by_curr_pic_flag")
        used.append(u)
        use_delta.append(1 if u else c.take("use_delta_flag"))
    return predict_st_rps(ref, delta_rps, used, use_delta)


def predict_st_rps(ref, delta_rps, used, use_delta):
    """Inter RPS prediction, H.265 (7-61) and (7-62). Index j of used and
    use_delta runs over ref's S0 entries, then its S1 entries, then the
    reference picture itself (j = NumDeltaPocs[RefRpsIdx])."""
    nn, nd = len(ref.s0), len(ref.s0) + len(ref.s1)
    s0, s1 = [], []
    for j in range(len(ref.s1) - 1, -1, -1):
        d = ref.s1[j][0] + delta_rps
        if d < 0 and use_delta[nn + j]:
            s0.append((d, used[nn + j]))
    if delta_rps < 0 and use_delta[nd]:
        s0.append((delta_rps, used[nd]))
    for j in range(nn):
        d = ref.s0[j][0] + delta_rps
        if d < 0 and use_delta[j]:
            s0.append((d, used[j]))
    for j in range(nn - 1, -1, -1):
        d = ref.s0[j][0] + delta_rps
        if d > 0 and use_delta[j]:
            s1.append((d, used[j]))
    if delta_rps > 0 and use_delta[nd]:
        s1.append((delta_rps, used[nd]))
    for j in range(len(ref.s1)):
        d = ref.s1[j][0] + delta_rps
        if d > 0 and use_delta[nn + j]:
            s1.append((d, used[nn + j]))
    return StRps(s0, s1)


class SpsRefs:
    """What an SPS says about reference pictures."""

    def __init__(self, nal):
        self.max_lsb = 1 << (mr.first(nal, "log2_max_pic_order_cnt_lsb_minus4") + 4)
        c = Cursor(nal, "num_short_term_ref_pic_sets")
        self.num_sets = c.take("num_short_term_ref_pic_sets")
        self.sets = []
        for i in range(self.num_sets):
            self.sets.append(st_ref_pic_set(c, i, self.num_sets, self.sets))
        self.lt_present = c.take("long_term_ref_pics_present_flag")
        self.lt_sps = []  # (lt_ref_pic_poc_lsb_sps, used_by_curr_pic_lt_sps_flag)
        if self.lt_present:
            for _ in range(c.take("num_long_term_ref_pics_sps")):
                lsb = c.take("lt_ref_pic_poc_lsb_sps")
                self.lt_sps.append((lsb, c.take("used_by_curr_pic_lt_sps_flag")))


# A reference is ("st", PicOrderCntVal), ("lt", PicOrderCntVal) for a
# long-term entry with delta_poc_msb_present_flag 1, or ("lsb", lsb) for one
# without, which matches any picture with those low bits (H.265 8.3.2).

def matches(ref, poc, max_lsb):
    kind, v = ref
    return v == (poc & (max_lsb - 1)) if kind == "lsb" else v == poc


class PictureRefs:
    """The reference picture set of one picture and the pictures its lists use."""

    def __init__(self):
        self.curr = []      # StCurrBefore, StCurrAfter, LtCurr
        self.foll = []      # StFoll, LtFoll
        self.lists = set()  # entries of RefPicList0/1 of its P and B slices
        self.slices = []    # (slice_type, RefPicList0, RefPicList1) of each of them


def slice_rps(nal, sps, poc):
    """RefPicSetStCurrBefore, StCurrAfter, LtCurr and the Foll entries of the
    slice segment header nal (not IDR), H.265 7.3.6.1 and 8.3.2."""
    c = Cursor(nal, "short_term_ref_pic_set_sps_flag")
    if c.take("short_term_ref_pic_set_sps_flag"):
        idx = c.take("short_term_ref_pic_set_idx") if sps.num_sets > 1 else 0
        st = sps.sets[idx]
    else:
        st = st_ref_pic_set(c, sps.num_sets, sps.num_sets, sps.sets)
    before = [("st", poc + d) for d, u in st.s0 if u]
    after = [("st", poc + d) for d, u in st.s1 if u]
    foll = [("st", poc + d) for d, u in st.s0 + st.s1 if not u]
    lt_curr = []
    if sps.lt_present:
        n_sps = c.take("num_long_term_sps") if sps.lt_sps else 0
        n_pics = c.take("num_long_term_pics")
        lsb_cur = mr.first(nal, "slice_pic_order_cnt_lsb")
        msb_cycle = 0
        for i in range(n_sps + n_pics):
            if i < n_sps:
                k = c.take("lt_idx_sps") if len(sps.lt_sps) > 1 else 0
                lsb, used = sps.lt_sps[k]
            else:
                lsb = c.take("poc_lsb_lt")
                used = c.take("used_by_curr_pic_lt_flag")
            present = c.take("delta_poc_msb_present_flag")
            cycle = c.take("delta_poc_msb_cycle_lt") if present else 0
            # DeltaPocMsbCycleLt accumulates within each of the two groups (7-52)
            msb_cycle = cycle if i in (0, n_sps) else cycle + msb_cycle
            if present:
                ref = ("lt", poc - msb_cycle * sps.max_lsb - (lsb_cur - lsb))
            else:
                ref = ("lsb", lsb)
            (lt_curr if used else foll).append(ref)
    return before, after, lt_curr, foll


def ref_pic_list(nal, pps, temp_order, lx):
    """RefPicListX of one P or B slice segment, H.265 8.3.4: temp_order is
    StCurrBefore, StCurrAfter, LtCurr for list 0 (After, Before for list 1)."""
    total = sum(len(part) for part in temp_order)
    if mr.first(nal, "num_ref_idx_active_override_flag"):
        active = mr.first(nal, "num_ref_idx_l%d_active_minus1" % lx) + 1
    else:
        active = mr.first(pps, "num_ref_idx_l%d_default_active_minus1" % lx) + 1
    n_temp = max(active, total)
    temp = []
    while len(temp) < n_temp:
        for part in temp_order:
            for ref in part:
                if len(temp) < n_temp:
                    temp.append(ref)
    modified = (mr.first(pps, "lists_modification_present_flag") and total > 1
                and mr.first(nal, "ref_pic_list_modification_flag_l%d" % lx))
    if modified:
        return [temp[mr.first(nal, "list_entry_l%d[%d]" % (lx, i))] for i in range(active)]
    return temp[:active]


# --- per stream ---------------------------------------------------------------

def read_record(path):
    with open(path) as f:
        lines = f.read().splitlines()
    header = lines[0].split("\t")
    rows = []
    for line in lines[1:]:
        r = dict(zip(header, line.split("\t")))
        rows.append({"au": int(r["au"]), "pos": int(r["pos"]), "size": int(r["size"]),
                     "nal_types": [int(t) for t in r["nal_types"].split(",")],
                     "slice_types": r["slice_types"],
                     "poc": None if r["poc"] == "-" else int(r["poc"])})
    return rows


def first_vcl_type(types):
    return next((t for t in types if t <= 31), None)


class Stream:
    """A clean stream: its record, every picture's references, and the
    random-access structure the drop choice needs."""

    def __init__(self, path):
        self.path = path
        self.name = os.path.basename(path)[:-len(".hevc")]
        self.units = read_record(path[:-len(".hevc")] + ".expect.tsv")
        self.data = open(path, "rb").read()
        trace = mr.trace_packets(path)
        if len(trace) != len(self.units):
            raise RuntimeError("%s: trace_headers saw %d packets, the record has %d"
                               % (self.name, len(trace), len(self.units)))
        self.refs = []      # PictureRefs per access unit (None without a picture)
        self.max_lsb = []   # MaxPicOrderCntLsb of the active SPS per access unit
        self.period = []    # increases at every IDR, BLA and CRA with NoRaslOutputFlag 1
        self.window = []    # in a CRA-with-NoRaslOutputFlag-1 stretch
        sps, pps = {}, {}
        period, window, after_eos = 0, False, True
        for k, (u, (_, nals)) in enumerate(zip(self.units, trace)):
            types = u["nal_types"]
            vcl = first_vcl_type(types)
            before_vcl = types[:types.index(vcl)] if vcl is not None else types
            if EOS in before_vcl:
                after_eos = True
            if vcl is not None and mr.is_irap(vcl):
                if mr.is_idr(vcl) or mr.is_bla(vcl) or after_eos:
                    period += 1
                    window = not (mr.is_idr(vcl) or mr.is_bla(vcl))
            if vcl is not None:
                after_eos = EOS in types[types.index(vcl):]
            self.period.append(period)
            self.window.append(window)
            pic, max_lsb = None, None
            for n in nals:
                t = mr.first(n, "nal_unit_type")
                if t == 33:
                    sps[mr.first(n, "sps_seq_parameter_set_id")] = SpsRefs(n)
                elif t == 34:
                    pps[mr.first(n, "pps_pic_parameter_set_id")] = n
                elif t <= 31:
                    p = pps[mr.first(n, "slice_pic_parameter_set_id")]
                    s = sps[mr.first(p, "pps_seq_parameter_set_id")]
                    if mr.first(n, "first_slice_segment_in_pic_flag"):
                        pic, max_lsb = PictureRefs(), s.max_lsb
                    if pic is None or mr.first(n, "dependent_slice_segment_flag", 0):
                        continue
                    self.add_slice(pic, n, p, s, u["poc"])
            self.refs.append(pic)
            self.max_lsb.append(max_lsb)

    @staticmethod
    def add_slice(pic, nal, pps, sps, poc):
        t = mr.first(nal, "nal_unit_type")
        if mr.is_idr(t):
            return
        before, after, lt_curr, foll = slice_rps(nal, sps, poc)
        pic.curr = before + after + lt_curr
        pic.foll = foll
        slice_type = mr.first(nal, "slice_type")
        if slice_type == 2 or not pic.curr:
            return
        l0 = ref_pic_list(nal, pps, [before, after, lt_curr], 0)
        l1 = ref_pic_list(nal, pps, [after, before, lt_curr], 1) if slice_type == 0 else []
        pic.lists.update(l0 + l1)
        pic.slices.append((slice_type, l0, l1))

    def check_references(self):
        """Every picture a list uses is an earlier picture of the same period."""
        problems = []
        for k, pic in enumerate(self.refs):
            if pic is None or self.window[k]:
                continue
            earlier = [self.units[j]["poc"] for j in range(k)
                       if self.period[j] == self.period[k] and self.refs[j] is not None]
            for ref in pic.curr:
                if not any(matches(ref, p, self.max_lsb[k]) for p in earlier):
                    problems.append("AU %d: reference %s is no earlier picture" % (k, ref))
        return problems

    def later(self, k):
        """Access units after k up to the next IDR, BLA or CRA that restarts."""
        j = k + 1
        while j < len(self.units) and self.period[j] == self.period[k]:
            yield j
            j += 1

    def first_use(self, k, in_lists):
        poc = self.units[k]["poc"]
        for j in self.later(k):
            pic = self.refs[j]
            if pic is None:
                continue
            refs = pic.lists if in_lists else pic.curr + pic.foll
            if any(matches(r, poc, self.max_lsb[j]) for r in refs):
                return j
        return None

    def candidates(self):
        """(referenced, unreferenced) drops as (au, first_ref_au), best first."""
        referenced, unreferenced = [], []
        has_window = any(self.window)
        for k, u in enumerate(self.units):
            vcl = first_vcl_type(u["nal_types"])
            if (k == 0 or self.refs[k] is None or vcl is None or mr.is_irap(vcl)
                    or PARAMETER_SETS & set(u["nal_types"]) or EOS in u["nal_types"]
                    or self.window[k] or u["poc"] is None):
                continue
            in_lists, in_rps = self.first_use(k, True), self.first_use(k, False)
            if in_lists is not None:
                # FFmpeg reports a missing picture at the first reference
                # picture set that names it, used or not: prefer the drops
                # where that is the first list that uses it. Then those whose
                # user lies in the next MaxPicOrderCntLsb cycle.
                wraps = u["poc"] // self.max_lsb[k] != self.units[in_lists]["poc"] // self.max_lsb[k]
                referenced.append(((in_rps != in_lists, not wraps, k), k, in_lists))
            elif in_rps is None and not has_window and any(True for _ in self.later(k)):
                unreferenced.append(((k,), k, None))
        return [c[1:] for c in sorted(referenced)], [c[1:] for c in sorted(unreferenced)]

    def situation(self, k, j):
        """What dropping AU k tests, j being the access unit that first uses
        it (None when nothing does). For a used picture: the NAL unit types of
        both, whether their counts lie in different MaxPicOrderCntLsb cycles,
        and for each P or B slice segment of j its type, the lengths of its
        two lists and the places in them that hold the dropped picture. For an
        unused one: its NAL unit type and slice types and the next picture's
        NAL unit type."""
        kind_k = first_vcl_type(self.units[k]["nal_types"])
        if j is None:
            return (kind_k, self.units[k]["slice_types"],
                    first_vcl_type(self.units[k + 1]["nal_types"]))
        poc, max_lsb = self.units[k]["poc"], self.max_lsb[j]
        places = lambda refs: tuple(i for i, r in enumerate(refs) if matches(r, poc, max_lsb))
        return (kind_k, first_vcl_type(self.units[j]["nal_types"]),
                poc // max_lsb != self.units[j]["poc"] // max_lsb,
                tuple((t, len(l0), len(l1), places(l0), places(l1))
                      for t, l0, l1 in self.refs[j].slices))


# --- FFmpeg on the corrupted stream ------------------------------------------

def ffmpeg_missing(stream, k, tmpdir):
    """(access unit of the clean stream at which FFmpeg first reports the
    picture of AU k missing, or None; reason why the drop cannot be judged)."""
    poc = stream.units[k]["poc"]
    path = os.path.join(tmpdir, "%s-drop%d.hevc" % (stream.name, k))
    pos, size = stream.units[k]["pos"], stream.units[k]["size"]
    with open(path, "wb") as f:
        f.write(stream.data[:pos] + stream.data[pos + size:])
    kept = stream.units[:k] + stream.units[k + 1:]

    # The corrupted stream's own record: the same split, the same counts.
    try:
        rows, problems, _ = mr.make_record(path)
    except RuntimeError as e:
        return None, "its record cannot be made: %s" % str(e).splitlines()[0]
    if problems:
        return None, "its record has problems: %s" % "; ".join(problems)
    if [r[2] for r in rows] != [u["size"] for u in kept]:
        return None, "FFmpeg splits the corrupted stream differently"
    if [r[7] for r in rows] != [u["poc"] if u["poc"] is not None else "-" for u in kept]:
        return None, "the remaining pictures' counts change"

    rc, out = mr.run(["ffmpeg", "-hide_banner", "-nostats", "-nostdin", "-v", "repeat+debug",
                      "-threads", "1", "-i", path, "-f", "null", "-"])
    if rc != 0:
        return None, "FFmpeg fails on the corrupted stream"
    lines = out.splitlines()
    outputs = [m for m in map(mr.OUTPUT_POC.match, lines) if m]
    if not outputs:
        return None, "FFmpeg outputs no picture"
    ctx = outputs[-1].group(1)  # the decoder of the real run (see make_records.py)
    # Each "Could not find ref" belongs to the picture whose "Decoded frame"
    # line follows it; the n-th such line is the n-th access unit that FFmpeg
    # decodes (poc_ffmpeg not '-' in the record). The NAL units logged before
    # the message must end inside that same access unit.
    decoded_aus = [i for i, r in enumerate(rows) if r[9] != "-"]
    nal_owner = [i for i, r in enumerate(rows) for _ in r[3].split(",")]
    n_nal = sum(1 for line in lines if (m := mr.NAL_LOG.match(line)) and m.group(1) == ctx)
    extra = n_nal - len(nal_owner)  # parameter sets of the extradata
    n_dec, n_seen, pending, found, others = 0, 0, None, None, set()
    for line in lines:
        m = mr.NAL_LOG.match(line)
        if m and m.group(1) == ctx:
            n_seen += 1
            continue
        m = MISSING_REF.match(line)
        if m and m.group(1) == ctx:
            if int(m.group(2)) != poc:
                others.add(int(m.group(2)))
            elif found is None and pending is None:
                pending = n_seen - 1 - extra
            continue
        m = mr.DECODED_POC.match(line)
        if m and m.group(1) == ctx:
            if pending is not None and found is None:
                if n_dec >= len(decoded_aus):
                    return None, "more decoded pictures than the record has"
                ci = decoded_aus[n_dec]
                if int(m.group(2)) != rows[ci][9] or not 0 <= pending < len(nal_owner) \
                        or nal_owner[pending] != ci:
                    return None, "the report cannot be tied to one access unit"
                found = ci + 1 if ci >= k else ci
            n_dec += 1
    if pending is not None and found is None:
        return None, "FFmpeg reports POC %d missing outside any picture" % poc
    if others:
        return None, "FFmpeg also misses POCs %s" % sorted(others)
    return found, None


def choose(stream, tmpdir, seen, log):
    """Rows of drops.tsv for one stream: at most one drop of each kind, and
    only one whose situation no earlier stream's drop has tested (most streams
    differ in coding tools only, not in how their pictures refer to others)."""
    referenced, unreferenced = stream.candidates()
    rows = []
    for kind, cands in (("referenced", referenced), ("unreferenced", unreferenced)):
        for k, first_ref in cands:
            situation = (kind, stream.situation(k, first_ref))
            if situation in seen:
                continue
            missing, why = ffmpeg_missing(stream, k, tmpdir)
            if why is None and missing != first_ref:
                why = "the lists first use it at AU %s, FFmpeg misses it at AU %s" % (
                    "-" if first_ref is None else first_ref, "-" if missing is None else missing)
            if why is not None:
                log("%s: excluded %s drop of AU %d (POC %d): %s"
                    % (stream.name, kind, k, stream.units[k]["poc"], why))
                continue
            seen.add(situation)
            rows.append([stream.name, k, stream.units[k]["poc"], first_ref, missing])
            break
    return rows


def self_test():
    """The derivations that the corpus does not reach (SPS sets, inter RPS
    prediction, long-term entries, list modification), on hand-made traces."""
    def nal(*pairs):
        return [(k, v) for k, v in pairs]
    sps = SpsRefs(nal(
        ("log2_max_pic_order_cnt_lsb_minus4", 0), ("num_short_term_ref_pic_sets", 2),
        # set 0: {-1 used, -3 unused, +2 used}
        ("num_negative_pics", 2), ("num_positive_pics", 1),
        ("delta_poc_s0_minus1[0]", 0), ("used_by_curr_pic_s0_flag[0]", 1),
        ("delta_poc_s0_minus1[1]", 1), ("used_by_curr_pic_s0_flag[1]", 0),
        ("delta_poc_s1_minus1[0]", 1), ("used_by_curr_pic_s1_flag[0]", 1),
        # set 1 from set 0 with deltaRps -1: -2, -4 from set 0's -1, -3; +1 from
        # +2; and the reference picture itself at -1; -4 dropped (use_delta 0)
        ("inter_ref_pic_set_prediction_flag", 1), ("delta_rps_sign", 1),
        ("abs_delta_rps_minus1", 0),
        ("used_by_curr_pic_flag[0]", 1), ("used_by_curr_pic_flag[1]", 0),
        ("use_delta_flag[1]", 0), ("used_by_curr_pic_flag[2]", 1),
        ("used_by_curr_pic_flag[3]", 1),
        ("long_term_ref_pics_present_flag", 1), ("num_long_term_ref_pics_sps", 2),
        ("lt_ref_pic_poc_lsb_sps[0]", 3), ("used_by_curr_pic_lt_sps_flag[0]", 1),
        ("lt_ref_pic_poc_lsb_sps[1]", 5), ("used_by_curr_pic_lt_sps_flag[1]", 0)))
    assert [(r.s0, r.s1) for r in sps.sets] == [
        ([(-1, 1), (-3, 0)], [(2, 1)]), ([(-1, 1), (-2, 1)], [(1, 1)])]
    pps = nal(("num_ref_idx_l0_default_active_minus1", 4),
              ("num_ref_idx_l1_default_active_minus1", 0),
              ("lists_modification_present_flag", 1))
    # POC 40 (lsb 8 of 16): SPS set 1, long-term from the SPS entry 1 (lsb 5,
    # unused) and one coded in the slice (lsb 2, used, MSB cycle 1: 40-16-6 = 18)
    sl = nal(("nal_unit_type", 1), ("slice_type", 0), ("slice_pic_order_cnt_lsb", 8),
             ("short_term_ref_pic_set_sps_flag", 1), ("short_term_ref_pic_set_idx", 1),
             ("num_long_term_sps", 1), ("num_long_term_pics", 1), ("lt_idx_sps[0]", 1),
             ("delta_poc_msb_present_flag[0]", 0), ("poc_lsb_lt[1]", 2),
             ("used_by_curr_pic_lt_flag[1]", 1), ("delta_poc_msb_present_flag[1]", 1),
             ("delta_poc_msb_cycle_lt[1]", 1),
             ("num_ref_idx_active_override_flag", 0),
             ("ref_pic_list_modification_flag_l0", 0),
             ("ref_pic_list_modification_flag_l1", 1), ("list_entry_l1[0]", 3))
    before, after, lt_curr, foll = slice_rps(sl, sps, 40)
    assert (before, after, lt_curr, foll) == (
        [("st", 39), ("st", 38)], [("st", 41)], [("lt", 18)], [("lsb", 5)]), (before, after)
    l0 = ref_pic_list(sl, pps, [before, after, lt_curr], 0)
    l1 = ref_pic_list(sl, pps, [after, before, lt_curr], 1)
    assert l0 == [("st", 39), ("st", 38), ("st", 41), ("lt", 18), ("st", 39)], l0
    assert l1 == [("lt", 18)], l1
    assert matches(("lsb", 5), 21, 16) and not matches(("lsb", 5), 22, 16)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("folder", nargs="?", default=os.path.dirname(os.path.abspath(__file__)))
    ap.add_argument("--check", action="store_true",
                    help="compare with the existing drops.tsv instead of writing it")
    args = ap.parse_args()
    self_test()

    def log(msg):
        print(msg, file=sys.stderr)

    names = sorted(f[:-len(".hevc")] for f in os.listdir(args.folder) if f.endswith(".hevc"))
    failed = False
    table, seen = [], set()
    with tempfile.TemporaryDirectory() as tmpdir:
        for name in names:
            path = os.path.join(args.folder, name + ".hevc")
            if name.startswith("NONCONFORMANT-") or not os.path.exists(
                    os.path.join(args.folder, name + ".expect.tsv")):
                continue
            stream = Stream(path)
            for p in stream.check_references():
                log("%s: %s" % (name, p))
                failed = True
            table += choose(stream, tmpdir, seen, log)

    text = "\t".join(HEADER) + "\n" + "".join(
        "\t".join("-" if v is None else str(v) for v in r) + "\n" for r in table)
    out = os.path.join(args.folder, "drops.tsv")
    if args.check:
        old = open(out).read() if os.path.exists(out) else None
        if old != text:
            log("drops.tsv would change")
            failed = True
    else:
        with open(out, "w") as f:
            f.write(text)
    n_ref = sum(1 for r in table if r[3] is not None)
    print("%d drops over %d streams: %d referenced, %d unreferenced"
          % (len(table), len({r[0] for r in table}), n_ref, len(table) - n_ref))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
