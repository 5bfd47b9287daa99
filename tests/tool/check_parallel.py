#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The GNU parallel recipes of docs/archives.md as a user runs them: the
checker over files with parallel on one host (-j), and over several hosts
(--sshlogin), here with --ssh set to a stand-in that runs the command on
this machine, so that no network is needed. Each file's records equal those
of one hevcparse run over it (the wall time aside), in the order of the
files (-k).

Usage: check_parallel.py --tool HEVCPARSE --data tests/data
Exit status: 0 pass, 1 failure, 77 without GNU parallel.
"""
import argparse
import glob
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, verdict  # noqa: E402

# A stand-in for ssh: drops its options, the host and the "--" behind it,
# and runs the command here, as ssh would run it there. sshd gives the remote
# command the login shell in SHELL (parallel's remote worker runs the job
# with $SHELL), whatever the caller's environment holds, so the stand-in
# does too: a CI runner may start the tests without SHELL.
FAKE_SSH = """#!/bin/sh
while [ $# -gt 0 ]; do case "$1" in -*) shift ;; *) shift; break ;; esac; done
[ "$1" = -- ] && shift
SHELL=/bin/sh HOME="${HOME:-/tmp}" exec sh -c "$*"
"""


def records(text):
    out = []
    for line in text.decode("utf-8").splitlines():
        r = json.loads(line)
        r.pop("timing", None)
        out.append(r)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--data", required=True)
    args = ap.parse_args()
    if shutil.which("parallel") is None:
        print("SKIP: GNU parallel is not on PATH")
        return 77
    files = sorted(glob.glob(os.path.join(args.data, "x265-*.hevc")))[:12]
    check(len(files) == 12, f"{len(files)} streams")
    want = []
    for f in files:
        want += records(subprocess.run([args.tool, "--json", "--quiet", f],
                                       stdout=subprocess.PIPE).stdout)
    with tempfile.TemporaryDirectory() as tmp:
        ssh = os.path.join(tmp, "ssh-here")
        with open(ssh, "w") as f:
            f.write(FAKE_SSH)
        os.chmod(ssh, os.stat(ssh).st_mode | stat.S_IEXEC)
        runs = {
            "one host": ["parallel", "-j", "4", "-k"],
            "two hosts": ["parallel", "--ssh", ssh, "-S", "2/host-a,2/host-b", "-k"],
        }
        for name, head in runs.items():
            proc = subprocess.run(head + [args.tool, "--json", "--quiet", "{}", ":::"] + files,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
            got = records(proc.stdout)
            check(proc.returncode == 0, f"{name}: parallel exit {proc.returncode}: "
                  f"{proc.stderr[-300:]!r}")
            check(got == want, f"{name}: the records of every file as hevcparse gives them "
                  f"({len(got)} against {len(want)})")
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
