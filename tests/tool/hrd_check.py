#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The CPB of the hypothetical reference decoder (H.265 C.2, C.3), modelled
here from FFmpeg's reading of a stream, against the library's model (its
findings as hevcparse --json gives them).

The HRD values (hrd_parameters( ) of the SPS's VUI, its timing) and the SEI
values (buffering_period( ), pic_timing( )) come from FFmpeg's trace_headers
bitstream filter; the access unit sizes from this script's own Annex-B split.
The model here works on the whole stream at once, the textbook way: every
access unit's nominal removal time t_r, initial and final arrival t_ai, t_af,
then the CPB's fullness at every removal and every final arrival, in time
order. It prints the first access unit whose last bit comes after its removal
(underflow) and the first one in arrival when the CPB holds more than CpbSize
(overflow), or none.

Then each stream is damaged in its SPS: bit_rate_value_minus1 rewritten for
half the bit rate (an underflow is expected), cpb_size_value_minus1 for half
the CPB (an overflow); where x265's margin leaves the halved stream sound, a
quarter, then an eighth. Both models must agree on the first access unit of
every breach, and the clean streams must give none.

Like the library's model: the schedule SchedSelIdx = cpb_cnt_minus1, the
initial delays that are not the alt ones, one clock tick (or the elemental
duration of a fixed picture rate) per access unit without picture timing, a
late access unit removed when its last bit is in, and a tolerance of one
90 kHz tick (in time; in bits, what arrives in one) for the encoder's
rounding.

Usage: hrd_check.py --tool HEVCPARSE --data tests/data [--keep DIR]
Exit status: 0 agreement, 1 a mismatch or a finding on a clean stream,
77 no ffmpeg on PATH (CTest skip).
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from header_trace import Stream, encode, parse_trace, rewrite_unit, run_trace  # noqa: E402

STREAMS = ["x265-hrd-cbr", "x265-hrd-vbr"]
TICK_90K = 1.0 / 90000.0


# --- the stream's own split --------------------------------------------------

def byte_stream_units(data):
    """(zeros_begin, header, end) of every NAL unit: where its start code's
    first zero byte is, where its header is, and where it ends (the next
    start code's first zero byte)."""
    starts = []
    i = 0
    n = len(data)
    while True:
        j = data.find(b"\x00\x00\x01", i)
        if j < 0:
            break
        z = j
        while z > 0 and data[z - 1] == 0 and (not starts or z - 1 >= starts[-1][1]):
            z -= 1
        starts.append((z, j + 3))
        i = j + 3
    units = []
    for k, (z, h) in enumerate(starts):
        end = starts[k + 1][0] if k + 1 < len(starts) else n
        units.append((z, h, end))
    return units


def begins_access_unit(data, header, end):
    t = (data[header] >> 1) & 0x3F
    if t < 32:
        return end - header > 2 and (data[header + 2] & 0x80) != 0
    return t in (32, 33, 34, 35, 39) or 41 <= t <= 44 or 48 <= t <= 55


def access_units(data):
    """Per access unit: (Type II bits, Type I bits, irap): every byte from its
    first start code to the next access unit's, and NumBytesInNalUnit of its
    VCL and filler data NAL units."""
    aus = []
    begin = 0
    vcl = 0
    seen_vcl = False
    irap = False
    last_end = 0
    for z, h, e in byte_stream_units(data):
        t = (data[h] >> 1) & 0x3F
        if seen_vcl and begins_access_unit(data, h, e):
            aus.append((8 * (z - begin), 8 * vcl, irap))
            begin, vcl, seen_vcl, irap = z, 0, False, False
        if t < 32 or t == 38:
            vcl += e - h
        if t < 32 and not seen_vcl:
            seen_vcl, irap = True, 16 <= t <= 23
        last_end = e
    if seen_vcl:
        aus.append((8 * (last_end - begin), 8 * vcl, irap))
    return aus


# --- what trace_headers says -------------------------------------------------

def sps_hrd(units):
    """The HRD of the SPS's VUI from its traced elements, for the highest
    sub-layer (streams with one sub-layer only here)."""
    el = [(e[1], e[3]) for e in units.elements]
    names = [n for n, _ in el]
    val = dict(el)  # the first occurrence wins below where it matters
    if val.get("sps_max_sub_layers_minus1", 0) != 0:
        raise SystemExit("hrd_check.py models streams of one sub-layer")
    if not val.get("vui_hrd_parameters_present_flag"):
        return None
    hrd = {
        "num_units_in_tick": val["vui_num_units_in_tick"],
        "time_scale": val["vui_time_scale"],
        "bit_rate_scale": val["bit_rate_scale"],
        "cpb_size_scale": val["cpb_size_scale"],
        "cpb_cnt_minus1": val.get("cpb_cnt_minus1[0]", 0),
        "low_delay": val.get("low_delay_hrd_flag[0]", 0),
        "au_delay_length": val["au_cpb_removal_delay_length_minus1"] + 1,
        "fixed": val.get("fixed_pic_rate_within_cvs_flag[0]",
                         val.get("fixed_pic_rate_general_flag[0]", 0)),
        "elemental": val.get("elemental_duration_in_tc_minus1[0]", 0) + 1,
        "kinds": [],
    }
    sched = hrd["cpb_cnt_minus1"]
    # The sub_layer_hrd_parameters( ) blocks in order: NAL first, then VCL.
    blocks = [i for i, n in enumerate(names) if n == f"bit_rate_value_minus1[{sched}]"]
    kinds = [k for k, flag in (("nal", "nal_hrd_parameters_present_flag"),
                               ("vcl", "vcl_hrd_parameters_present_flag")) if val.get(flag)]
    for kind, at in zip(kinds, blocks):
        hrd["kinds"].append({
            "kind": kind,
            "bit_rate": (el[at][1] + 1) << (6 + hrd["bit_rate_scale"]),
            "cpb_size": (el[at + 1][1] + 1) << (4 + hrd["cpb_size_scale"]),
            "cbr": el[at + 2][1] if el[at + 2][0].startswith("cbr_flag") else 0,
        })
    return hrd


def sei_values(packet, sched):
    """The buffering period (initial delays, concatenation) and picture timing
    of one traced access unit."""
    bp = None
    pt = None
    for unit in packet:
        if unit.nal_type != 39:
            continue
        val = dict((e[1], e[3]) for e in unit.elements)
        if "bp_seq_parameter_set_id" in val:
            bp = {k: (val.get(f"{k}_initial_cpb_removal_delay[{sched}]", 0),
                      val.get(f"{k}_initial_cpb_removal_offset[{sched}]", 0))
                  for k in ("nal", "vcl")}
            bp["concatenation"] = val.get("concatenation_flag", 0)
        if "au_cpb_removal_delay_minus1" in val:
            pt = val["au_cpb_removal_delay_minus1"]
    return bp, pt


# --- the model ---------------------------------------------------------------

def model(path):
    """{kind: (first underflow AU or None, first overflow AU or None)}."""
    with open(path, "rb") as f:
        data = f.read()
    rc, lines = run_trace(path)
    if rc != 0:
        raise SystemExit(f"{path}: ffmpeg failed")
    packets = parse_trace(lines)
    aus = access_units(data)
    if len(aus) != len(packets):
        raise SystemExit(f"{path}: {len(aus)} access units split here, {len(packets)} traced")
    sps = next(u for p in packets for u in p if u.nal_type == 33)
    hrd = sps_hrd(sps)
    if hrd is None:
        return {}
    tc = hrd["num_units_in_tick"] / hrd["time_scale"]
    period = 1 << hrd["au_delay_length"]
    seis = [sei_values(p, hrd["cpb_cnt_minus1"]) for p in packets]
    if seis[0][0] is None or not aus[0][2]:
        raise SystemExit(f"{path}: the first access unit is no IRAP with a buffering period")
    results = {}
    for k, channel in enumerate(hrd["kinds"]):
        kind = channel["kind"]
        rate, size = channel["bit_rate"], channel["cpb_size"]
        bits = [au[0] if kind == "nal" else au[1] for au in aus]
        nominals, t_r, t_ai, t_af = [], [], [], []
        prev_val = 0
        base = 0.0
        init = off = 0.0
        for n, (bp, pt) in enumerate(seis):
            if bp is not None and n > 0 and bp["concatenation"]:
                raise SystemExit(f"{path}: concatenation_flag is not modelled here")
            if pt is not None:
                val = pt + 1
                if val <= prev_val:
                    val += ((prev_val - val) // period + 1) * period
            else:
                val = prev_val + (hrd["elemental"] if hrd["fixed"] else 1)
            if n == 0:
                init, off = bp[kind][0] / 90000.0, bp[kind][1] / 90000.0
                removal = init
                base = removal
                prev_val = 0
            else:
                removal = base + tc * val
                if bp is not None:
                    base = removal
                    init, off = bp[kind][0] / 90000.0, bp[kind][1] / 90000.0
                    prev_val = 0
                else:
                    prev_val = val
            if n == 0:
                ai = 0.0
            elif channel["cbr"]:
                ai = t_af[-1]
            else:
                earliest = removal - (init if bp is not None else init + off)
                ai = max(t_af[-1], earliest)
            af = ai + bits[n] / rate
            nominals.append(removal)
            t_r.append(max(removal, af))  # a late access unit leaves once in
            t_ai.append(ai)
            t_af.append(af)
        underflow = None
        if not hrd["low_delay"]:
            for n in range(len(aus)):
                if t_af[n] > nominals[n] + TICK_90K:
                    underflow = n
                    break
        # Fullness at every removal (just before it) and every final
        # arrival; the access unit in arrival at that moment.
        cum = [0]
        for b in bits:
            cum.append(cum[-1] + b)

        def arrived(t):
            total = 0.0
            for m in range(len(bits)):
                if t_ai[m] >= t:
                    break
                total += min(bits[m], (t - t_ai[m]) * rate)
            return total

        events = []
        for j in range(len(bits)):
            # just before the removal of j: everything before j removed
            inflight = next((m for m in range(len(bits)) if t_ai[m] < t_r[j] <= t_af[m]), None)
            if inflight is not None:
                events.append((t_r[j], 0, arrived(t_r[j]) - cum[j], inflight))
            removed = sum(bits[i] for i in range(len(bits)) if t_r[i] <= t_af[j])
            events.append((t_af[j], 1, cum[j + 1] - removed, j))
        events.sort()
        overflow = None
        for _, _, fullness, m in events:
            if fullness > size + rate * TICK_90K:
                overflow = m
                break
        results[kind] = (underflow, overflow)
    return results


def library_result(tool, path):
    """The first access unit of the library's CPB underflow and overflow
    findings (HEVCPARSER_CHECK_HRD), as hevcparse --json lists them."""
    out = subprocess.run([tool, "--json", path], stdout=subprocess.PIPE, timeout=120)
    underflow, overflow = None, None
    for line in out.stdout.decode("utf-8").splitlines():
        unit = json.loads(line)
        for f in unit.get("findings", []) if "au" in unit else []:
            if f["check_name"] != "HEVCPARSER_CHECK_HRD":
                continue
            if f["what"].startswith("AuFinalArrivalTime") and underflow is None:
                underflow = unit["au"]
            elif f["what"].startswith("CPB fullness") and overflow is None:
                overflow = unit["au"]
    return underflow, overflow


def combined(results):
    """First underflow and overflow over the NAL and VCL HRDs."""

    def first(values):
        values = [v for v in values if v is not None]
        return min(values) if values else None
    return (first(r[0] for r in results.values()), first(r[1] for r in results.values()))


def damaged(stream, element, factor, out_path):
    """The stream with element (of SchedSelIdx cpb_cnt_minus1, in every SPS)
    divided by factor: value + 1 becomes (value + 1) / factor."""
    data = stream.data
    edits = []
    for au, s, e, t, traced in stream.occurrences("SPS", "vui_hrd_parameters_present_flag"):
        names = [el[1] for el in traced.elements]
        sched = traced.elements[names.index("cpb_cnt_minus1[0]")][3]
        idx = names.index(f"{element}[{sched}]")
        value = traced.elements[idx][3]
        edits.append((s, e, traced, idx, max(1, (value + 1) // factor) - 1))
    for s, e, traced, idx, value in sorted(edits, key=lambda x: -x[0]):
        data = data[:s] + rewrite_unit(data, s, e, traced, [(idx, encode("ue", value))]) + data[e:]
    with open(out_path, "wb") as f:
        f.write(data)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--tool", required=True, help="the hevcparse checker")
    ap.add_argument("--data", required=True)
    ap.add_argument("--keep", help="folder for the damaged streams (default: a temporary one)")
    args = ap.parse_args()
    if shutil.which("ffmpeg") is None:
        print("SKIP: ffmpeg is not on PATH")
        return 77
    work = args.keep or tempfile.mkdtemp(prefix="hrd_check_")
    os.makedirs(work, exist_ok=True)
    failures = 0
    try:
        for name in STREAMS:
            path = os.path.join(args.data, name + ".hevc")
            if not os.path.exists(path):
                print(f"FAIL {name}: no stream {path}")
                failures += 1
                continue
            clean_here = combined(model(path))
            clean_lib = library_result(args.tool, path)
            ok = clean_here == (None, None) and clean_lib == (None, None)
            print(f"{'ok  ' if ok else 'FAIL'} {name}: clean, here {clean_here}, library {clean_lib}")
            failures += 0 if ok else 1
            stream = Stream(path, os.path.join(args.data, name + ".expect.tsv"))
            for element, breach in (("bit_rate_value_minus1", 0), ("cpb_size_value_minus1", 1)):
                for factor in (2, 4, 8):
                    out = os.path.join(work, f"{name}-{element}-div{factor}.hevc")
                    damaged(stream, element, factor, out)
                    here = combined(model(out))
                    if here[breach] is None and factor < 8:
                        continue  # x265's margin holds: a larger factor
                    lib = library_result(args.tool, out)
                    kind = "underflow" if breach == 0 else "overflow"
                    ok = here[breach] is not None and here == lib
                    print(f"{'ok  ' if ok else 'FAIL'} {name}: {element} / {factor}: first "
                          f"{kind} here {here[breach]}, library {lib[breach]} "
                          f"(here {here}, library {lib})")
                    failures += 0 if ok else 1
                    break
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
