#!/usr/bin/env python3
"""Fails when a test, benchmark, tool or README names a data file by an absolute path.

Such a path holds only on the machine it was written on: a fresh checkout lacks the
package or folder behind it and the tests fail there. Fixtures belong inside the project
(the owning folder's tests/data/ with a README line giving source and licence), or are
made at test time in the build tree; the face data bundle is ../shared/facedata, found
relative to the project root.

Usage: check_fixture_paths.py ROOT     scan the project at ROOT
       check_fixture_paths.py --self-test
"""
import os
import re
import sys
import tempfile

SOURCE_ENDINGS = (".c", ".cc", ".cpp", ".h", ".hpp", ".py", ".sh", ".cmake", ".md", ".txt")
# Folders a fresh machine does not have, or whose content comes from packages the set-up
# script does not install.
SYSTEM_DATA = r"/(?:usr/(?:local/)?share|usr/lib/python3[^\s\"'`/]*|work|home|root)/"
# A path that starts at one of those folders, in a string, a default or a README line.
SYSTEM_PATH = re.compile(r"(?<![\w.~$})/-])" + SYSTEM_DATA + r"[^\s\"'`)]*")
SKIPPED_DIRS = {".git", "__pycache__"}


def offending(line):
    return [m.group(0) for m in SYSTEM_PATH.finditer(line)]


def scanned_files(root):
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not (rel == "." and d.startswith("build")))
        parts = rel.split(os.sep)
        wanted = rel == "." or "tests" in parts or parts[0] in ("bench", "tools")
        for name in sorted(files):
            if name == os.path.basename(__file__) or not name.endswith(SOURCE_ENDINGS):
                continue
            if wanted or name.endswith(".md"):
                yield os.path.join(folder, name)


def scan(root):
    problems = []
    for path in scanned_files(root):
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    for hit in offending(line):
                        problems.append(f"{os.path.relpath(path, root)}:{number}: {hit}")
        except OSError as e:
            problems.append(f"{path}: cannot read ({e})")
    return problems


def self_test():
    jpg, png = ".jp" + "g", ".pn" + "g"  # kept apart so this file names no such path itself
    cases = [  # (file, text, flagged)
        ("engine/tests/a_test.cpp", 'const char* p = "/usr/lib/python3/dist-packages/skimage/data/rocket' + jpg + '";', True),
        ("bench/b.cpp", 'std::string d = "/work/shared/facedata";', True),
        ("tools/t/run.py", "ap.add_argument('--data', default='/home/me/photos/a" + png + "')", True),
        ("docs/README.md", "Run `vm_tool --data /work/shared/facedata` first.", True),
        ("engine/tests/b_test.cpp", 'char pattern[] = "/tmp/vm_test_XXXXXX";', False),
        ("engine/tests/c_test.cpp", 'execl("/usr/bin/Xvfb", "Xvfb", nullptr);', False),
        ("engine/tests/d_test.cpp", 'open(src + "/engine/tests/data/cat.ppm");', False),
        ("engine/src/e.cpp", 'const char* p = "/usr/share/x/y' + png + '";', False),  # product code is not scanned
        ("tools/t/t.py", 'DIRS = ["/usr/share/opencv4/haarcascades"]', True),
        ("docs/README.md", "The bundle is `../shared/facedata` beside the project.", False),
    ]
    failures = 0
    for name, text, flagged in cases:
        with tempfile.TemporaryDirectory() as root:
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path))
            with open(path, "w") as f:
                f.write(text + "\n")
            found = bool(scan(root))
            if found != flagged:
                failures += 1
                print(f"self-test: {name}: expected {'a finding' if flagged else 'nothing'} for: {text}")
    print("self-test:", "failed" if failures else "passed")
    return 1 if failures else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    problems = scan(sys.argv[1])
    for p in problems:
        print(p)
    if problems:
        print(
            f"\n{len(problems)} absolute data path(s) above. Tests must not read from system folders or\n"
            "another machine's layout: copy a small fixture into the owning folder's tests/data/ with a\n"
            "README line (source, licence), generate the input at test time in the build tree, or find\n"
            "../shared/facedata relative to the project root (VM_SOURCE_DIR in tests)."
        )
        return 1
    print("no absolute data paths in tests, benchmarks, tools or READMEs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
