#!/usr/bin/env python3
"""Check that the library's folders include only their own and lower layers.

The layers, bottom up:

  common     limits and internal result codes
  bitstream  bit reader, start codes, emulation prevention, NAL unit types
  paramsets  VPS, SPS, PPS and their nested structures
  slice      the slice segment header
  picture    frame boundary, picture table, reference check
  api        the context and the three entry points (and the public header)

A file of src/LAYER/ may include "X/..." only for a layer X at or below its
own; the public header "ZqHevcParser.h" belongs to api. Exit status 1 lists
every include that runs upward (or names an unknown folder).

Usage: check_layers.py [SRC_DIR]   (default: src beside this script's folder)
"""

import os
import re
import sys

LAYERS = ["common", "bitstream", "paramsets", "slice", "picture", "api"]
PUBLIC_HEADER = "ZqHevcParser.h"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of_include(path):
    if path == PUBLIC_HEADER:
        return "api"
    head = path.split("/", 1)[0]
    return head if "/" in path else None


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src")
    problems, files = [], 0
    for layer in sorted(os.listdir(src)):
        folder = os.path.join(src, layer)
        if not os.path.isdir(folder):
            continue
        if layer not in LAYERS:
            problems.append("%s: a folder that no layer names" % layer)
            continue
        rank = LAYERS.index(layer)
        for name in sorted(os.listdir(folder)):
            if not name.endswith((".h", ".cpp")):
                continue
            files += 1
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = layer_of_include(m.group(1))
                    if target is None:
                        problems.append("%s/%s:%d: \"%s\" names no layer" %
                                        (layer, name, number, m.group(1)))
                    elif target not in LAYERS:
                        problems.append("%s/%s:%d: \"%s\" is in no layer" %
                                        (layer, name, number, m.group(1)))
                    elif LAYERS.index(target) > rank:
                        problems.append("%s/%s:%d: includes \"%s\" of the %s layer, above %s" %
                                        (layer, name, number, m.group(1), target, layer))
    for p in problems:
        print(p)
    print("%d files, %d upward includes" % (files, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
