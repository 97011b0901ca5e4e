#!/usr/bin/env python3
"""Which top-level folders include which: for every tracked source file, the folder of each
project header its #include lines name (the file beside it first, else the tracked file
whose path ends in the included path, preferring the includer's own folder). Prints one
line per pair of folders with the number of includes, then every pair that includes both
ways. hosts/<name> counts as a folder of its own.

    python3 tools/folder_includes.py                 # the table
    python3 tools/folder_includes.py --edges A B     # the includes from folder A of folder B
"""
import collections
import os
import re
import subprocess
import sys


def folder(path):
    parts = path.split("/")
    return "/".join(parts[:2]) if parts[0] == "hosts" and len(parts) > 2 else parts[0]


def main(argv):
    edges = None
    if argv[:1] == ["--edges"]:
        if len(argv) < 3:
            sys.exit("usage: folder_includes.py [--edges FROM TO]")
        edges, argv = (argv[1], argv[2]), argv[3:]
    root = subprocess.run(["git", "rev-parse", "--show-toplevel"], capture_output=True, text=True,
                          check=True).stdout.strip()
    files = [f for f in subprocess.run(["git", "-C", root, "ls-files"], capture_output=True, text=True,
                                       check=True).stdout.split("\n") if f]
    sources = [f for f in files if re.search(r"\.(h|hh|hpp|c|cc|cpp|cxx|mm)$", f)]
    tracked = set(files)
    by_name = collections.defaultdict(list)
    for f in sources:
        by_name[os.path.basename(f)].append(f)
    include = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]')
    pairs = collections.Counter()
    for f in sources:
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as text:
            lines = text.read().splitlines()
        for line in lines:
            m = include.match(line)
            if not m:
                continue
            name = m.group(1)
            beside = os.path.normpath(os.path.join(os.path.dirname(f), name))
            if beside in tracked:
                target = beside
            else:
                found = [c for c in by_name.get(os.path.basename(name), []) if c == name or c.endswith("/" + name)]
                if not found:
                    continue  # a system or outside header
                own = [c for c in found if folder(c) == folder(f)]
                target = (own or found)[0]
            a, b = folder(f), folder(target)
            if a == b:
                continue
            pairs[(a, b)] += 1
            if edges == (a, b):
                print(f"{f} -> {target}")
    if edges:
        return
    width = max((len(a) for a, _ in pairs), default=0)
    for (a, b), n in sorted(pairs.items()):
        print(f"{a:<{width}} -> {b:<{width}} {n:4d}")
    for a, b in sorted({tuple(sorted(p)) for p in pairs if (p[1], p[0]) in pairs}):
        print(f"both ways: {a} <-> {b} ({pairs[(a, b)]} / {pairs[(b, a)]})")


if __name__ == "__main__":
    main(sys.argv[1:])
