#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Batches: hevcparse FILE..., -r DIR and --jobs N.

- --jobs 4 over tests/data (with -r, plus a damaged copy and a missing file)
  gives the output of --jobs 1 byte for byte, in text, JSON, CSV and the NAL
  listing, and the same standard error and exit status; only the measured
  times (seconds, bytes per second) are masked. Each input's part equals
  the report of checking that file alone, and the inputs come in the order
  of the command line.
- The summary of all inputs: files clean, failing (a stream that ends
  without a picture among them), truncated and not checked, access units,
  failures per code and the exit status, from the per-file summaries.
- -r takes the stream files of a folder tree by extension, in path order, and
  skips the rest; a folder without streams or a missing folder is an input
  error (exit 2) and does not fall back to the bundled sample.
- --html with --jobs writes the same pages as one by one.
- --max-errors counts over the inputs in order also with --jobs, an input
  that ends without a picture as one failure.
- A reader that closes the report ends a --jobs run with exit 3 and nothing on
  standard error.
- A worker killed while it checks an input (one waiting on a named pipe) ends
  that input alone: its death is reported in its place, exit 2, and every
  other input is still checked, also when every worker of the pool died.
  Also when the worker had written megabytes of reports before, so that its
  files were written from their start again: nothing of the inputs before
  comes out in the killed input's place.
- --jobs 8 over about 200 inputs mixing clean streams, failing ones, damaged
  copies, missing files, folders, empty and garbage files writes what
  --jobs 1 writes, on standard output and error, with the same exit status.
- -r over a folder of about 300 clean, failing, damaged, empty and garbage
  files, in every output (text, --quiet, --json, --csv, --nal, --html, and
  --results with its lines): --jobs 8 writes what --jobs 1 writes.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, verdict  # noqa: E402
import damage  # noqa: E402

TOOL = None
DATA = None

TIMES = [
    (re.compile(rb'"timing":\{[^{}]*\}'), b'"timing":T'),
    (re.compile(rb"([0-9]+) in [0-9.]+ s \([^)]*\)"), rb"\1 in T"),
]


def run(args):
    proc = subprocess.run([TOOL] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=300)
    return proc.returncode, proc.stdout, proc.stderr


def masked(data):
    """The report without the measured times."""
    for pattern, repl in TIMES:
        data = pattern.sub(repl, data)
    return data


def streams():
    return sorted(os.path.join(DATA, f) for f in os.listdir(DATA) if f.endswith(".hevc"))


def ends_without_picture(tmp):
    """A copy of x265-slices2 with its own parameter sets behind its last
    picture."""
    path = os.path.join(tmp, "ends-without-picture.hevc")
    with open(os.path.join(DATA, "x265-slices2.hevc"), "rb") as f, open(path, "wb") as out:
        out.write(damage.trailing_parameter_sets(f.read())[0])
    return path


def test_jobs_equal_one_by_one(tmp):
    cut, _ = damage.truncate_slice(open(os.path.join(DATA, "x265-main-bpyramid-ref4.hevc"),
                                        "rb").read(), 7, 5)
    damaged = os.path.join(tmp, "damaged.hevc")
    with open(damaged, "wb") as f:
        f.write(cut)
    missing = os.path.join(tmp, "missing.hevc")
    ends = ends_without_picture(tmp)
    inputs = [damaged, "-r", DATA, missing, ends, os.path.join(DATA, "x265-radl.hevc")]
    names = [damaged] + streams() + [missing, ends, os.path.join(DATA, "x265-radl.hevc")]
    for mode in ([], ["--json"], ["--csv"], ["--nal", "--json"], ["--quiet"]):
        one = run(mode + inputs)
        four = run(mode + ["--jobs", "4"] + inputs)
        check(one[0] == four[0] == 2, f"{mode}: exit status 2 both ways: {one[0]}, {four[0]}")
        check(masked(one[1]) == masked(four[1]),
              f"{mode}: --jobs 4 writes what --jobs 1 writes, byte for byte but the times")
        check(one[2] == four[2], f"{mode}: the same standard error: {four[2][:300]!r}")
    rc, out, _ = run(["--json", "--jobs", "4"] + inputs)
    objs = [json.loads(line) for line in out.splitlines()]
    per_file = [o for o in objs if o.get("summary") and o["file"] is not None]
    check([o["file"] for o in per_file] == names,
          "--jobs 4: one summary per input, in the order of the command line")
    # Each input's lines are those of checking it alone.
    for name in names:
        alone = masked(run(["--json", name])[1]).splitlines() * names.count(name)
        mine = [line for line, o in zip(masked(out).splitlines(), objs) if o["file"] == name]
        check(mine == alone, f"--jobs 4: the lines of {name} are its report alone")
    total = objs[-1]
    statuses = [o["status"] for o in per_file]
    errors = {}
    for o in per_file:
        for name, e in o["errors"].items():
            summed = errors.setdefault(name, {"code": e["code"], "count": 0})
            summed["count"] += e["count"]
    want = {
        "files": len(names),
        "files_clean": statuses.count(0),
        "files_failing": statuses.count(1),
        "files_not_checked": statuses.count(2),
        "files_truncated": sum("truncated" in o for o in per_file),
        "access_units": sum(o["access_units"] for o in per_file),
        "failed": sum(o["failed"] for o in per_file),
        "skipped": sum(o["skipped"] for o in per_file),
        "errors": errors,
        "status": max(statuses),
    }
    got = {k: total.get(k) for k in want}
    ends_summary = [o for o in per_file if o["file"] == ends][0]
    check(total["summary"] and total["file"] is None and got == want
          and statuses.count(1) >= 3 and statuses.count(2) == 1 and want["files_truncated"] == 1
          and ends_summary["status"] == 1 and ends_summary["failed"] == 0,
          f"the summary of all inputs: {got}, want {want}")
    rc, out, _ = run(["--quiet", "--jobs", "4"] + inputs)
    total_text = out.decode().split("\nsummary (all ")[-1].splitlines()
    line = [l for l in total_text if l.startswith(("  files ", "  truncated "))]
    check(line == ["  truncated     1 file (cut short, or ending without a picture)",
                   f"  files         {len(names)}: {statuses.count(0)} clean, "
                   f"{statuses.count(1)} failing, 1 not checked"],
          f"text: the truncated and files lines of the summary of all inputs: {line}")
    # Clean inputs only: exit 0.
    rc, _, _ = run(["--quiet", "--jobs", "3"] + streams()[2:9])
    check(rc == 0, f"seven clean streams with --jobs 3: exit 0, got {rc}")


def test_recursive(tmp):
    root = os.path.join(tmp, "tree")
    src = os.path.abspath(os.path.join(DATA, "x265-slices2.hevc"))
    layout = ["b.hevc", "a/z.265", "a/y.H265", "a/deep/x.bit", "c.hvc", "notes.txt",
              "a/readme.md", "a/clip.hevc.bak", ".hidden/h.hevc"]
    for rel in layout:
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copyfile(src, path)
    os.makedirs(os.path.join(root, "folder.hevc"))  # a folder with a stream's name
    os.symlink(os.path.join(root, "a"), os.path.join(root, "link-to-a"))  # not followed
    os.symlink(src, os.path.join(root, "link.hevc"))  # a link to a file: taken
    want = sorted(os.path.join(root, r) for r in
                  ["b.hevc", "a/z.265", "a/y.H265", "a/deep/x.bit", "c.hvc", ".hidden/h.hevc",
                   "link.hevc"])
    for args in (["-r", root], ["--recursive", root], [f"--recursive={root}"]):
        rc, out, err = run(["--json", "--quiet"] + args)
        files = [json.loads(l)["file"] for l in out.splitlines() if json.loads(l)["file"]]
        check(rc == 0 and files == want,
              f"{args[0]}: the stream files of the tree in path order: {files} ({err!r})")
    # Several folders and files keep their places.
    rc, out, _ = run(["--json", "--quiet", src, "-r", os.path.join(root, "a"), src])
    files = [json.loads(l)["file"] for l in out.splitlines() if json.loads(l)["file"]]
    check(files == [src] + sorted(w for w in want if "/a/" in w) + [src],
          f"FILE -r DIR FILE: in the order given: {files}")
    empty = os.path.join(tmp, "empty")
    os.makedirs(os.path.join(empty, "sub"))
    for folder, message in ((empty, b"no stream files"), (os.path.join(tmp, "nowhere"),
                                                          b"No such file or directory")):
        rc, out, err = run(["--json", "-r", folder])
        check(rc == 2 and message in err and b"bundled sample" not in out,
              f"-r {folder}: exit 2, '{message.decode()}', not the sample: {rc} {err!r}")
        rc, out, err = run(["--json", "--quiet", "-r", folder, src])
        objs = [json.loads(l) for l in out.splitlines()]
        check(rc == 2 and [o["file"] for o in objs] == [src],
              f"-r {folder} and a stream: the stream is checked, exit 2: {rc}")
    for bad in (["-r"], ["--jobs"], ["--jobs", "0"], ["-j", "x"], ["--jobs=2000"], ["--html"]):
        rc, out, err = run(bad)
        check(rc == 2 and out == b"" and b"Try 'hevcparse --help'" in err,
              f"{bad}: a usage error: {rc} {err!r}")


def test_html_and_max_errors(tmp):
    ends = ends_without_picture(tmp)
    inputs = streams()[:6] + [os.path.join(DATA, "NONCONFORMANT-x265-multi-pass-opt-rps.hevc"),
                              ends]
    pages = {}
    for jobs in ("1", "4"):
        index = os.path.join(tmp, f"index{jobs}.html")
        rc, _, err = run(["--quiet", "--jobs", jobs, "--html", index] + inputs)
        folder = os.path.join(tmp, f"index{jobs}_files")
        names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
        check(rc == 1 and len(names) == len(inputs),
              f"--html --jobs {jobs}: exit 1 and one page per input: {rc} {names} {err!r}")
        pages[jobs] = [masked(open(os.path.join(folder, n), "rb").read()) for n in names]
        pages[jobs].append(masked(open(index, "rb").read()).replace(b"index4_files",
                                                                    b"index1_files"))
    check(pages["1"] == pages["4"], "--html: the pages of --jobs 4 equal those of --jobs 1")
    why = b"ends without a picture: truncated? (its last access unit, au 8"
    page, index = pages["4"][-2], pages["4"][-1]
    check(why in index and b'<p id="truncated">' in page and why in page,
          "--html: the index and the page of the stream without its last picture say why")

    src = os.path.join(DATA, "x265-slices2.hevc")
    for args in (["--html", os.path.join(tmp, "no", "such", "folder", "x.html"), src],
                 ["--html", os.path.join(tmp, "no", "such", "index.html"), src, src]):
        rc, out, err = run(["--quiet"] + args)
        check(rc == 2 and b"hevcparse: --html: " in err and b"cannot" in err,
              f"--html into a folder that is not there: exit 2 and why: {rc} {err!r}")
    # An input that is refused has a row with the reason and no page.
    refused = os.path.join(tmp, "refused.mkv")
    with open(refused, "wb") as f:
        f.write(bytes.fromhex("1a45dfa3") + b"\0" * 64)
    index = os.path.join(tmp, "refused.html")
    rc, _, err = run(["--quiet", "--no-containers", "--html", index, src, refused])
    text = open(index, encoding="utf-8").read()
    check(rc == 2 and "Matroska" in text and "0002-refused.mkv.html" not in text
          and not os.path.exists(os.path.join(tmp, "refused_files", "0002-refused.mkv.html")),
          f"--html: a refused input has its reason in the index and no page: {rc}")

    bad = os.path.join(DATA, "NONCONFORMANT-x265-multi-pass-opt-rps.hevc")
    inputs = [bad, os.path.join(DATA, "x265-radl.hevc"), bad, bad]
    one = run(["--json", "--max-errors", "2"] + inputs)
    four = run(["--json", "--max-errors", "2", "--jobs", "4"] + inputs)
    objs = [json.loads(l) for l in four[1].splitlines()]
    check(masked(one[1]) == masked(four[1]) and one[0] == four[0] == 1
          and objs[-1]["stopped"] and sum(o["verdict"] == "failed" for o in objs
                                          if not o.get("summary")) == 2,
          "--max-errors 2 over four inputs: the same with --jobs 4, stopped after two failures")
    inputs = [ends, os.path.join(DATA, "x265-radl.hevc")]
    one = run(["--json", "--max-errors", "1"] + inputs)
    four = run(["--json", "--max-errors", "1", "--jobs", "4"] + inputs)
    total = json.loads(four[1].splitlines()[-1])
    check(masked(one[1]) == masked(four[1]) and one[0] == four[0] == 1
          and total["files_not_checked"] == 1 and total["files_truncated"] == 1,
          "--max-errors 1: a stream without its last picture is the one failure that stops")


def test_closed_pipe():
    proc = subprocess.Popen([TOOL, "--json", "--jobs", "4"] + streams() * 4,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    first = proc.stdout.readline()
    proc.stdout.close()
    err = proc.stderr.read()
    rc = proc.wait(timeout=120)
    check(rc == 3 and err == b"" and json.loads(first)["au"] == 0,
          f"--jobs 4, reader closes after one line: exit 3, stderr empty: {rc} {err[:200]!r}")


def children_holding(pid, path):
    """The child processes of pid that have path open."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            kids = [int(k) for k in f.read().split()]
    except OSError:
        return []
    found = []
    for kid in kids:
        try:
            fds = os.listdir(f"/proc/{kid}/fd")
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink(f"/proc/{kid}/fd/{fd}") == path:
                    found.append(kid)
                    break
            except OSError:
                pass
    return found


def test_worker_killed(tmp):
    """Both workers of --jobs 2 wait on a named pipe each and are killed;
    the inputs behind them need the workers that take their places."""
    pipes = [os.path.join(tmp, f"pipe{i}.hevc") for i in range(2)]
    for p in pipes:
        os.mkfifo(p)
    rest = streams()[:20]
    proc = subprocess.Popen([TOOL, "--json", "--jobs", "2"] + pipes + rest,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    writers, killed = [], []
    deadline = time.time() + 60
    try:
        for p in pipes:
            while time.time() < deadline:
                if not writers or len(writers) == len(killed):
                    try:
                        writers.append(os.open(p, os.O_WRONLY | os.O_NONBLOCK))
                    except OSError:  # no reader yet
                        time.sleep(0.01)
                        continue
                kids = children_holding(proc.pid, os.path.realpath(p))
                if kids:
                    os.kill(kids[0], 9)
                    killed.append(kids[0])
                    break
                time.sleep(0.01)
        out, err = proc.communicate(timeout=120)
    finally:
        for fd in writers:
            os.close(fd)
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    check(len(killed) == 2, f"both workers found on their pipes and killed: {killed}")
    want_err = b"".join(b"hevcparse: " + p.encode() + b": the check ended on signal 9 (Killed)\n"
                        for p in pipes)
    check(proc.returncode == 2 and err == want_err,
          f"killed workers: exit 2, each death in its input's place: {proc.returncode} {err!r}")
    alone = masked(run(["--json"] + rest)[1]).splitlines()
    got = masked(out).splitlines()
    check(got[:-1] == alone[:-1],
          "killed workers: every other input has the report of checking it one by one")
    total = json.loads(out.splitlines()[-1])
    want = json.loads(run(["--json"] + rest)[1].splitlines()[-1])
    want.update(files=22, files_not_checked=want["files_not_checked"] + 2, status=2)
    check({k: total[k] for k in want if k != "timing"} == {k: want[k] for k in want
                                                           if k != "timing"},
          f"killed workers: the summary counts them not checked: {total}")


def test_worker_killed_after_its_files_were_written_over(tmp):
    """The last input, a named pipe, is killed in a worker of --jobs 2 that
    wrote over a megabyte of JSON before it."""
    pipe = os.path.join(tmp, "late-pipe.hevc")
    os.mkfifo(pipe)
    rest = streams() * 6
    # Into files: a report not read as it comes would stop the run.
    out_file = open(os.path.join(tmp, "late-pipe.out"), "w+b")
    err_file = open(os.path.join(tmp, "late-pipe.err"), "w+b")
    proc = subprocess.Popen([TOOL, "--json", "--jobs", "2"] + rest + [pipe],
                            stdout=out_file, stderr=err_file)
    writer, killed = None, False
    deadline = time.time() + 60
    try:
        while time.time() < deadline and not killed:
            if writer is None:
                try:
                    writer = os.open(pipe, os.O_WRONLY | os.O_NONBLOCK)
                except OSError:  # no reader yet
                    time.sleep(0.01)
                    continue
            kids = children_holding(proc.pid, os.path.realpath(pipe))
            if kids:
                os.kill(kids[0], 9)
                killed = True
            time.sleep(0.01)
        proc.wait(timeout=120)
    finally:
        if writer is not None:
            os.close(writer)
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    out_file.seek(0)
    err_file.seek(0)
    out, err = out_file.read(), err_file.read()
    out_file.close()
    err_file.close()
    alone = run(["--json"] + rest)[1]
    check(killed and len(alone) > 2 << 20, f"the worker on the pipe found and killed: {killed}, "
          f"{len(alone)} bytes of reports before it")
    check(proc.returncode == 2 and
          err == b"hevcparse: " + pipe.encode() + b": the check ended on signal 9 (Killed)\n",
          f"killed after its files were written over: exit 2, its death alone: "
          f"{proc.returncode} {err[:300]!r}")
    check(masked(out).splitlines()[:-1] == masked(alone).splitlines()[:-1],
          "killed after its files were written over: the reports before it, one by one, "
          "and nothing in its place")


def test_mixed_inputs(tmp):
    """About 200 inputs of every kind: --jobs 8 writes what --jobs 1 writes."""
    folder = os.path.join(tmp, "mixed")
    os.makedirs(folder)
    data = open(os.path.join(DATA, "x265-main-bpyramid-ref4.hevc"), "rb").read()
    kinds = {
        "damaged.hevc": damage.truncate_slice(data, 7, 5)[0],
        "empty.hevc": b"",
        "garbage.hevc": bytes(range(256)) * 8,
        "half.hevc": data[:len(data) // 2],
    }
    for name, content in kinds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)
    os.makedirs(os.path.join(folder, "a-folder.hevc"))
    odd = [os.path.join(folder, n) for n in list(kinds) + ["a-folder.hevc", "missing.hevc"]]
    names = streams()
    inputs = []
    # A copy with conformance findings: the totals of all inputs count them
    # alike.
    level1 = os.path.join(folder, "level1.hevc")
    with open(level1, "wb") as f:
        f.write(damage.sps_level(data, 30))
    for i in range(200):
        inputs.append(odd[i % len(odd)] if i % 5 == 2 else
                      level1 if i % 10 == 0 else names[(i * 7) % len(names)])
    for mode in ([], ["--json"]):
        one = run(mode + ["--quiet"] + inputs)
        eight = run(mode + ["--quiet", "--jobs", "8"] + inputs)
        check(one[0] == eight[0] == 2, f"{mode} 200 mixed inputs: exit 2 both ways: "
              f"{one[0]} {eight[0]}")
        check(masked(one[1]) == masked(eight[1]) and len(one[1]) > 0,
              f"{mode} 200 mixed inputs: --jobs 8 writes what --jobs 1 writes")
        check(b"conformance" in one[1] and (b"finding" in one[1].split(b"summary (all")[-1]
                                            if not mode else b'"conformance":0' not in
                                            one[1].splitlines()[-1]),
              f"{mode} 200 mixed inputs: the total counts the findings")
        check(one[2] == eight[2] and one[2].count(b"hevcparse: ") >= 25,
              f"{mode} 200 mixed inputs: the same standard error: {eight[2][:300]!r}")


def test_formats_over_folder(tmp):
    """-r over about 300 files of every kind, each output as its own case:
    --jobs 8 writes what --jobs 1 writes, byte for byte but the times, also
    the pages of --html and the lines of --results."""
    folder = os.path.join(tmp, "folder")
    os.makedirs(os.path.join(folder, "sub"))
    data = open(os.path.join(DATA, "x265-main-bpyramid-ref4.hevc"), "rb").read()
    kinds = [damage.truncate_slice(data, 7, 5)[0], b"", bytes(range(256)) * 8,
             data[:len(data) // 3], damage.sps_level(data, 30),
             damage.trailing_parameter_sets(data)[0]]
    clean = [open(name, "rb").read() for name in streams()]
    for i in range(300):
        content = kinds[i % len(kinds)] if i % 4 == 1 else clean[i % len(clean)]
        where = "sub" if i % 3 == 0 else ""
        with open(os.path.join(folder, where, f"f{i:03d}.hevc"), "wb") as f:
            f.write(content)
    cases = [
        ("text", [], None),
        ("quiet", ["--quiet"], None),
        ("json", ["--json"], None),
        ("csv", ["--csv"], None),
        ("nal json", ["--nal", "--json"], None),
        ("html", ["--quiet", "--html"], "index.html"),
        ("results", ["--quiet", "--results"], "results.jsonl"),
    ]
    for name, args, target in cases:
        got = {}
        for jobs in ("1", "8"):
            extra = []
            if target is not None:
                extra = [os.path.join(tmp, f"{jobs}-{target}")]
            rc, out, err = run(args + extra + ["--jobs", jobs, "-r", folder])
            files = b""
            if name == "html":
                pages = extra[0][:-len(".html")] + "_files"
                files = b"".join(open(os.path.join(pages, n), "rb").read()
                                 for n in sorted(os.listdir(pages)))
                files += open(extra[0], "rb").read().replace(
                    f"{jobs}-index_files".encode(), b"PAGES")
            elif name == "results":
                files = open(extra[0], "rb").read()
            got[jobs] = (rc, masked(out), err, masked(files))
        check(got["1"][0] == got["8"][0] == 2,
              f"{name}: exit 2 both ways: {got['1'][0]} {got['8'][0]}")
        check(len(got["1"][1]) + len(got["1"][3]) > 0 and got["1"][1] == got["8"][1],
              f"{name}: --jobs 8 writes what --jobs 1 writes")
        check(got["1"][2] == got["8"][2], f"{name}: the same standard error: {got['8'][2][:300]!r}")
        check(got["1"][3] == got["8"][3], f"{name}: the same pages or results lines")


def main():
    global TOOL, DATA
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--data", required=True)
    args = ap.parse_args()
    TOOL, DATA = args.tool, args.data
    if not streams():
        print(f"FAIL: no stream in {DATA}")
        return 1
    with tempfile.TemporaryDirectory() as tmp:
        test_jobs_equal_one_by_one(tmp)
        test_recursive(tmp)
        test_html_and_max_errors(tmp)
        test_closed_pipe()
        test_worker_killed(tmp)
        test_worker_killed_after_its_files_were_written_over(tmp)
        test_mixed_inputs(tmp)
        test_formats_over_folder(tmp)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
