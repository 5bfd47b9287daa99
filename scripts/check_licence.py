#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every source, script and CMake file of the repository names its licence
in an SPDX-License-Identifier line near its top (the LICENSE file: MIT).

Exit status 1 lists the files without one; 77 outside a git checkout.
Usage: check_licence.py [REPO_ROOT]
"""
import os
import subprocess
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
try:
    files = subprocess.run(["git", "-C", root, "ls-files"], capture_output=True, text=True,
                           check=True).stdout.split()
except (OSError, subprocess.CalledProcessError):
    print("SKIP: not a git checkout")
    sys.exit(77)
missing = []
for f in files:
    if f.startswith(("fuzz/corpus/", "tests/data/")) and not f.endswith((".py", ".sh")):
        continue
    if not (f.endswith((".c", ".cpp", ".h", ".py", ".sh", ".cmake"))
            or os.path.basename(f) == "CMakeLists.txt" or f == ".ci/run"):
        continue
    with open(os.path.join(root, f), encoding="utf-8", errors="replace") as fh:
        head = fh.read(400)
    if "SPDX-License-Identifier: MIT" not in head:
        missing.append(f)
for f in missing:
    print(f"no SPDX-License-Identifier line: {f}")
print(f"{len(files)} files, {len(missing)} without a licence line")
sys.exit(1 if missing else 0)
