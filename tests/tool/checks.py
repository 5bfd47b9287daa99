# SPDX-License-Identifier: MIT
"""The checks of the tool and element tests: each failed check is printed
and counted, and the script's exit status says whether any failed."""

import os

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAIL {what}")
    return condition


def verdict():
    """Prints how the checks went; the script's exit status."""
    if failures:
        print(f"{len(failures)} checks failed")
        return 1
    print("all checks passed")
    return 0


def write_file(directory, name, data):
    """Writes data to directory/name; returns the path."""
    path = os.path.join(directory, name)
    with open(path, "wb") as f:
        f.write(data)
    return path
