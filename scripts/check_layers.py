#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Check that the library's folders, and the stream checker's stages, include
only their own and lower layers.

The library (src/), bottom up:

  common     limits and internal result codes
  bitstream  bit reader, start codes, emulation prevention, NAL unit types
  paramsets  VPS, SPS, PPS and their nested structures
  slice      the slice segment header
  sei        SEI messages: their walk, the ones the library reads
  picture    frame boundary, picture table, reference check
  api        the context and the three entry points (and the public header)

A file of src/LAYER/ may include "X/..." only for a layer X at or below its
own; the public header "ZqHevcParser.h" belongs to api.

The stream checker (tools/hevcparse/, with --tool), bottom up:

  core       the library: its public headers and the folders of src/, which
             the checker links statically
  text       the text forms of the formats: JSON strings, CSV fields
  console    standard output and error: the report's state, the progress line
  input      where the bytes come from: files, standard input, containers,
             truncation, the access unit splitter, the NAL units, file kinds
  check      the library call, its verdict, the reasons, the totals
  describe   the stream description and the SEI messages
  output     what is said: the writers of text, JSON, CSV and HTML
  run        one input's check loop, the batches of inputs
  main       the files at the top of the tree: main and the command line

A file of a stage may include "X/..." only for a stage X at or below its own;
a name without a folder is a file at the top (main), and the library's
headers are core, below every stage.

Exit status 1 lists every include that runs upward (or names an unknown
folder).

Usage: check_layers.py [SRC_DIR]             (default: src of the project)
       check_layers.py --tool [TOOL_DIR]     (default: tools/hevcparse)
"""

import os
import re
import sys

LIBRARY_LAYERS = ["common", "bitstream", "paramsets", "slice", "sei", "picture", "api"]
LIBRARY_PUBLIC = {"ZqHevcParser.h": "api", "ZqHevcParserNames.h": "api"}

TOOL_LAYERS = ["core", "text", "console", "input", "check", "describe", "output", "run", "main"]
TOOL_TOP = "main"  # the layer of the files at the top of the tree

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def library_layer(path):
    if path in LIBRARY_PUBLIC:
        return LIBRARY_PUBLIC[path]
    return path.split("/", 1)[0] if "/" in path else None


def tool_layer(path):
    if path in LIBRARY_PUBLIC:
        return "core"
    if "/" not in path:
        return TOOL_TOP
    head = path.split("/", 1)[0]
    return "core" if head in LIBRARY_LAYERS else head


def sources(folder):
    return [n for n in sorted(os.listdir(folder))
            if n.endswith((".h", ".cpp", ".c")) and os.path.isfile(os.path.join(folder, n))]


def check_file(path, shown, rank, layers, layer_of, own, problems):
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = layer_of(m.group(1))
            if target is None:
                problems.append('%s:%d: "%s" names no layer' % (shown, number, m.group(1)))
            elif target not in layers:
                problems.append('%s:%d: "%s" is in no layer' % (shown, number, m.group(1)))
            elif layers.index(target) > rank:
                problems.append('%s:%d: includes "%s" of the %s layer, above %s' %
                                (shown, number, m.group(1), target, own))


def check_tree(root, layers, layer_of, top):
    """Every folder of root is a layer; the files at root belong to top
    (None: no files there)."""
    problems, files = [], 0
    if top is not None:
        for name in sources(root):
            files += 1
            check_file(os.path.join(root, name), name, layers.index(top), layers, layer_of,
                       top, problems)
    for layer in sorted(os.listdir(root)):
        folder = os.path.join(root, layer)
        if not os.path.isdir(folder) or not sources(folder):
            continue  # data (the sample) and empty folders
        if layer not in layers or layer == top:
            problems.append("%s: a folder that no layer names" % layer)
            continue
        for name in sources(folder):
            files += 1
            check_file(os.path.join(folder, name), layer + "/" + name, layers.index(layer),
                       layers, layer_of, layer, problems)
    return problems, files


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    args = sys.argv[1:]
    if args and args[0] == "--tool":
        root = args[1] if len(args) > 1 else os.path.join(here, "..", "tools", "hevcparse")
        problems, files = check_tree(root, TOOL_LAYERS, tool_layer, TOOL_TOP)
    else:
        root = args[0] if args else os.path.join(here, "..", "src")
        problems, files = check_tree(root, LIBRARY_LAYERS, library_layer, None)
    for p in problems:
        print(p)
    print("%d files, %d upward includes" % (files, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
