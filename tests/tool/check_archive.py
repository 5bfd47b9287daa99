#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Archives: --shard, --results, --resume and hevcparse merge.

About 2,000 small files (the streams of tests/data cut to their first three
access units, copies of them and damaged copies, and a few odd file names)
are checked:
- as one run (-r --results all.jsonl), and as 4 shards side by side
  (--shard i/4 --results shard-i.jsonl): every input is in exactly one
  shard, the one FNV-1a 64 of its path names, and the lines of the shards
  are those of the one run, byte for byte;
- hevcparse merge of the shards (and of the shards with the one run's file,
  every path twice) prints the summary of all inputs of the one run (less
  the wall time) and exits with its status; --html writes the index page;
- a shard killed (SIGKILL, with --jobs) while it waits on a named pipe, a
  torn line added to its file, then rerun with --resume: the rerun checks
  only the inputs not listed yet (one new line each) and the whole lines
  are those of the one run;
- --shard auto/4 takes its part from JOB_COMPLETION_INDEX; a bad --shard or
  JOB_COMPLETION_INDEX, and --resume without --results, are usage errors.
"""
import argparse
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, verdict  # noqa: E402
import damage  # noqa: E402

TOOL = None
DATA = None


def run(args, env=None):
    head = [] if args and args[0] == "merge" else ["--no-progress"]
    proc = subprocess.run([TOOL] + head + args, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120, env=env)
    return proc.returncode, proc.stdout, proc.stderr


def fnv1a64(data):
    h = 14695981039346656037
    for b in data:
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h


def first_units(data, count):
    """The stream up to its access unit number count."""
    aus = damage.access_units(data)
    if len(aus) <= count:
        return data
    cut = aus[count][0] - 3
    while cut > 0 and data[cut - 1] == 0:
        cut -= 1
    return data[:cut]


def variants(data):
    """(folder, bytes) of the copies of one cut stream: clean ones, and
    damaged ones that fail or are refused."""
    out = [(f"clean/{k:02}", data) for k in range(20)]
    out += [(f"short/{k}", first_units(data, k)) for k in (1, 2)]
    for k in range(min(10, len(damage.nal_units(data)))):
        out.append((f"forbidden/{k}", damage.set_forbidden_bit(data, k)[0]))
    for index in range(3):
        for keep in (3, 6, 12):
            try:
                out.append((f"cut/{index}-{keep}", damage.truncate_slice(data, index, keep)[0]))
            except IndexError:
                pass
    out.append(("no-pps", damage.drop_first_pps(data)[0]))
    return out


def make_archive(root):
    """Writes the files under root; returns their paths (bytes) as -r lists
    them."""
    paths = []
    names = sorted(f for f in os.listdir(DATA) if f.endswith(".hevc"))
    for name in names:
        with open(os.path.join(DATA, name), "rb") as f:
            cut = first_units(f.read(), 3)
        for folder, data in variants(cut):
            os.makedirs(os.path.join(root, folder), exist_ok=True)
            path = os.path.join(root, folder, name)
            with open(path, "wb") as out:
                out.write(data)
            paths.append(os.fsencode(path))
    # Names that JSON must escape, one of them no UTF-8.
    with open(os.path.join(DATA, names[0]), "rb") as f:
        cut = first_units(f.read(), 3)
    for odd in (b"odd-\xff\xfe.hevc", b'we"ird\\name\n.hevc'):
        path = os.fsencode(root) + b"/" + odd
        with open(path, "wb") as out:
            out.write(cut)
        paths.append(path)
    return sorted(paths), len(names)


def lines_of(path):
    with open(path, "rb") as f:
        return f.read().split(b"\n")


def whole_lines(path):
    """The lines ended by a line feed."""
    return lines_of(path)[:-1]


def summary_block(report):
    """The summary of all inputs, without the wall time."""
    block = report[report.rindex(b"summary (all "):]
    return re.sub(rb"([0-9]+) in [0-9.]+ s \([^)]*\)", rb"\1", block)


def test_shards_and_merge(tmp, root, paths):
    single = os.path.join(tmp, "all.jsonl")
    rc, out, err = run(["-q", "-r", root, "--results", single])
    all_lines = whole_lines(single)
    check(rc == 1 and len(all_lines) == len(paths) and len(set(all_lines)) == len(paths),
          f"one run: exit 1, one line per input: {rc} {len(all_lines)} of {len(paths)} "
          f"{err[:300]!r}")
    records = [json.loads(line) for line in all_lines]
    verdicts = {r["verdict"] for r in records}
    check(verdicts == {0, 1} or verdicts == {0, 1, 2},
          f"one run: clean and failing inputs among them: {verdicts}")
    clean = [r for r in records if "/clean/" in r["path"] and "NONCONFORMANT" not in r["path"]]
    check(clean and all(r["verdict"] == 0 and r["failed"] == 0 and r["errors"] == {}
                        for r in clean), "one run: every clean copy gives 0")
    by_path = {r["path"]: r for r in records}
    name = os.path.basename(clean[0]["path"])
    copies = {by_path[os.path.join(root, f"clean/{k:02}", name)]["hash"] for k in range(20)}
    check(len(copies) == 1, f"one run: copies of one stream have one content hash: {copies}")
    check(len({r["hash"] for r in records}) > len(records) // 20,
          "one run: damaged copies have hashes of their own")
    odd = [r for r in records if "odd-" in r["path"] or "ird" in r["path"]]
    check(len(odd) == 2 and any(r["path"].endswith('we"ird\\name\n.hevc') for r in odd),
          f"one run: the odd names come back from JSON: {[r['path'] for r in odd]}")

    procs = []
    for i in range(4):
        procs.append(subprocess.Popen(
            [TOOL, "--no-progress", "-q", "-r", root, "--shard", f"{i}/4", "--results",
             os.path.join(tmp, f"shard-{i}.jsonl")],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE))
    for p in procs:
        p.communicate(timeout=120)
    shard_lines = [whole_lines(os.path.join(tmp, f"shard-{i}.jsonl")) for i in range(4)]
    union = set()
    for i, lines in enumerate(shard_lines):
        expected = sum(1 for p in paths if fnv1a64(p) % 4 == i)
        check(len(lines) == expected and len(lines) > len(paths) // 8,
              f"shard {i}: the inputs that FNV-1a 64 puts there: {len(lines)} of {expected}")
        check(not (union & set(lines)), f"shard {i}: no input of another shard")
        union |= set(lines)
    check(union == set(all_lines), "shards: their lines are those of the one run")

    shard_files = [os.path.join(tmp, f"shard-{i}.jsonl") for i in range(4)]
    m_rc, m_out, m_err = run(["merge"] + shard_files + ["--html", os.path.join(tmp, "i.html")])
    check(m_rc == rc and m_out == summary_block(out) and not m_err,
          f"merge: the one run's summary and status: {m_rc} {m_out!r} {m_err!r}\n"
          f"{summary_block(out)!r}")
    check(m_out.startswith(f"summary (all {len(paths)} files)\n".encode()),
          f"merge: counts every input once: {m_out[:40]!r}")
    d_rc, d_out, _ = run(["merge", single] + shard_files)
    check(d_rc == rc and d_out == m_out, "merge: paths listed twice count once")
    with open(os.path.join(tmp, "i.html"), "rb") as f:
        page = f.read()
    check(page.count(b"/clean/07/") >= len(paths) // 42 and b"odd-" in page,
          "merge --html: the index lists the inputs")
    return single, all_lines, rc


def test_killed_and_resumed(tmp, root, paths, all_lines):
    """A shard with --jobs killed while it waits on a named pipe, a torn line
    added, then resumed."""
    shard = 1
    # A named pipe between two folders, with a name of the shard.
    pipe = next(os.path.join(tmp, f"pipe-{k}.hevc") for k in range(1000)
                if fnv1a64(os.fsencode(os.path.join(tmp, f"pipe-{k}.hevc"))) % 4 == shard)
    os.mkfifo(pipe)
    results = os.path.join(tmp, "killed.jsonl")
    first_folders = ["clean", "cut", "forbidden"]
    args = ["--no-progress", "-q", "--shard", f"{shard}/4", "--results", results]
    for f in first_folders:
        args += ["-r", os.path.join(root, f)]
    args += [pipe, "-r", os.path.join(root, "short"), "-r", os.path.join(root, "no-pps")]
    before = [p for p in paths if any(p.startswith(os.fsencode(os.path.join(root, f)) + b"/")
                                      for f in first_folders) and fnv1a64(p) % 4 == shard]
    proc = subprocess.Popen([TOOL, "--jobs", "3"] + args, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    deadline = time.time() + 30
    while time.time() < deadline and (not os.path.exists(results) or
                                      len(whole_lines(results)) < len(before)):
        time.sleep(0.02)
    time.sleep(0.2)
    os.killpg(proc.pid, signal.SIGKILL)
    proc.wait()
    listed = whole_lines(results)
    check(len(listed) == len(before) and lines_of(results)[-1] == b"",
          f"killed: the lines of the inputs before the pipe, whole: {len(listed)} of "
          f"{len(before)}")
    # A line torn by a kill while it was written.
    with open(results, "ab") as f:
        f.write(all_lines[0][:40])
    os.unlink(pipe)
    with open(pipe, "wb") as out, open(os.path.join(root, "clean/00",
                                                    os.listdir(os.path.join(root, "clean/00"))[0]),
                                       "rb") as f:
        out.write(f.read())
    rc, _, err = run(["--jobs", "3"] + args[1:] + ["--resume"])
    lines = whole_lines(results)
    new = [line for line in lines[len(listed) + 1:]]
    check(lines[len(listed)] == all_lines[0][:40], "resume: the torn line is left, ended")
    expected_shard = {line for line in all_lines
                      if fnv1a64(os.fsencode(json.loads(line)["path"])) % 4 == shard
                      and "odd-" not in json.loads(line)["path"]
                      and "ird" not in json.loads(line)["path"]}
    got = set(listed) | set(new)
    pipe_line = [line for line in new if json.loads(line)["path"] == pipe]
    check(len(pipe_line) == 1 and json.loads(pipe_line[0])["verdict"] == 0,
          "resume: the input that the kill stopped is checked")
    check(len(new) == len(set(new)) and not (set(new) & set(listed)) and
          got - set(pipe_line) == expected_shard,
          f"resume: only the inputs not listed yet, each once: {len(new)} new, "
          f"{len(got)} of {len(expected_shard) + 1} {err[:300]!r}")
    check(rc == 1, f"resume: the status of the inputs checked: {rc}")
    rc, out, _ = run(args[1:] + ["--resume"])
    check(rc == 0 and len(whole_lines(results)) == len(lines),
          f"resume again: nothing left to check: {rc} {len(whole_lines(results))}")


def test_auto_and_usage(tmp, root):
    env = dict(os.environ, JOB_COMPLETION_INDEX="2")
    auto = os.path.join(tmp, "auto.jsonl")
    rc, _, err = run(["-q", "-r", root, "--shard", "auto/4", "--results", auto], env=env)
    check(set(whole_lines(auto)) == set(whole_lines(os.path.join(tmp, "shard-2.jsonl"))),
          f"--shard auto/4 with JOB_COMPLETION_INDEX=2: shard 2: {rc} {err[:200]!r}")
    for shard, index, what in [
            ("4/4", None, "--shard"), ("1/0", None, "--shard"), ("a/4", None, "--shard"),
            ("1", None, "--shard"), ("/4", None, "--shard"), ("1/", None, "--shard"),
            ("-1/4", None, "--shard"), ("auto/4", "", "JOB_COMPLETION_INDEX"),
            ("auto/4", "4", "JOB_COMPLETION_INDEX"), ("auto/4", "-1", "JOB_COMPLETION_INDEX"),
            ("auto/4", "x", "JOB_COMPLETION_INDEX"), ("auto/4", None, "JOB_COMPLETION_INDEX")]:
        env = {k: v for k, v in os.environ.items() if k != "JOB_COMPLETION_INDEX"}
        if index is not None:
            env["JOB_COMPLETION_INDEX"] = index
        rc, out, err = run(["-q", "-r", root, "--shard", shard], env=env)
        check(rc == 2 and not out and what.encode() in err,
              f"--shard {shard} JOB_COMPLETION_INDEX={index!r}: usage error: {rc} {err!r}")
    rc, out, err = run(["-q", "-r", root, "--resume"])
    check(rc == 2 and not out and b"--results" in err, f"--resume alone: usage error: {rc}")
    rc, out, err = run(["merge", os.path.join(tmp, "missing.jsonl")])
    check(rc == 2 and b"missing.jsonl" in err, f"merge of a missing file: exit 2: {rc} {err!r}")
    rc, out, err = run(["merge"])
    check(rc == 2 and not out, f"merge without a file: usage error: {rc}")


def main():
    global TOOL, DATA
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--data", required=True)
    args = ap.parse_args()
    TOOL, DATA = args.tool, args.data
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "archive")
        paths, streams = make_archive(root)
        if streams == 0:
            print(f"FAIL: no stream in {DATA}")
            return 1
        print(f"{len(paths)} files from {streams} streams")
        _, all_lines, _ = test_shards_and_merge(tmp, root, paths)
        test_killed_and_resumed(tmp, root, paths, all_lines)
        test_auto_and_usage(tmp, root)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
