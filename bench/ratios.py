#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Ratios of the library against its peers from intake_bench runs.

Usage: ratios.py RUN.json [RUN.json ...]

Each RUN.json is the output of one run of
  intake_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
               --benchmark_report_aggregates_only=true --benchmark_format=json
For every run the medians of the interleaved repetitions give one ratio per
stream and peer; the table shows the ratio of the first run and, with more
runs, the range over all of them. Time ratios are per packet (lower is
faster for the library); byte ratios are bytes/s (higher is faster).
"""

import json
import sys

# Every stream intake_bench runs, in the order of its tables.
STREAMS = ("large", "small", "weighted", "wpp4k", "intra-repeat", "slices8", "hdr10",
           "lowdelay4", "sei-every")


def medians(path):
    with open(path) as f:
        data = json.load(f)
    out = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        name = b["run_name"]
        out[name] = {"bytes_per_second": b.get("bytes_per_second"),
                     "per_packet": b.get("per_packet")}
    return out


def si(value, unit):
    for factor, prefix in ((1e9, "G"), (1e6, "M"), (1e3, "k"), (1, ""), (1e-3, "m"),
                           (1e-6, "u"), (1e-9, "n")):
        if abs(value) >= factor:
            return "%.3g %s%s" % (value / factor, prefix, unit)
    return "%.3g %s" % (value, unit)


def print_medians(run):
    """The medians of one run: bytes/s and time per packet of every peer."""
    print("%-12s %-10s %14s %14s" % ("stream", "peer", "bytes/s", "per packet"))
    for stream in STREAMS:
        for peer in ("zqhevc", "memcpy", "ffmpeg", "gstreamer"):
            m = run.get("%s/%s" % (stream, peer))
            if m:
                print("%-12s %-10s %14s %14s" % (stream, peer, si(m["bytes_per_second"], "B/s"),
                                                si(m["per_packet"], "s")))
    print()


def main():
    runs = [medians(p) for p in sys.argv[1:]]
    if not runs:
        print(__doc__)
        return 2
    print_medians(runs[0])
    rows = []
    for stream in STREAMS:
        for peer in ("memcpy", "ffmpeg", "gstreamer"):
            values = []
            for run in runs:
                lib = run.get(stream + "/zqhevc")
                other = run.get("%s/%s" % (stream, peer))
                if not lib or not other:
                    continue
                values.append((lib["bytes_per_second"] / other["bytes_per_second"],
                               lib["per_packet"] / other["per_packet"]))
            if values:
                rows.append((stream, peer, values))
    print("%-12s %-10s %-26s %-26s" % ("stream", "peer", "bytes/s ratio (range)",
                                       "time per packet (range)"))
    for stream, peer, values in rows:
        b = [v[0] for v in values]
        t = [v[1] for v in values]
        print("%-12s %-10s %-26s %-26s" % (
            stream, peer, "%.2fx (%.2f-%.2f)" % (b[0], min(b), max(b)),
            "%.2fx (%.2f-%.2f)" % (t[0], min(t), max(t))))
    # N contexts on N threads against N times one thread.
    for stream in ("large", "small"):
        for run_index, run in enumerate(runs):
            one = run.get("%s/zqhevc_threads/real_time/threads:1" % stream)
            if not one:
                continue
            parts = []
            for n in (2, 4, 8):
                many = run.get("%s/zqhevc_threads/real_time/threads:%d" % (stream, n))
                if many:
                    parts.append("%d: %.2f" % (n, many["bytes_per_second"] /
                                               (n * one["bytes_per_second"])))
            print("%s threads, run %d, total rate / (N x one thread): %s" %
                  (stream, run_index + 1, ", ".join(parts)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
