#!/usr/bin/env python3
"""Fails on tests and builds that pass without checking what they are there for.

1. A bare GTEST_SKIP where the face data bundle (../shared/facedata) is missing. CI promises
   the bundle, so there a missing bundle must fail the test: such skips go through
   VM_SKIP_WITHOUT_DATA (cmake/vm_test_data.h), which fails under CI and skips elsewhere.
   A skip is taken as one for missing data when its text names the bundle, or when it
   stands in a file that reads the bundle.
2. A fixed /tmp in a test, benchmark or fuzz target: a folder every run on the machine
   shares, where one run meets what another left. Scratch goes into the test's own
   temporary folder (vmScratchDir() of cmake/vm_scratch.h, or a folder made under TMPDIR);
   "/tmp" is allowed only as the default of TMPDIR (`base ? base : "/tmp"`) and as a
   component appended to another folder (`base + "/tmp"`).
3. A build flag that defines signed overflow (-fwrapv, -fno-strict-overflow) in a CMake
   file or script: under it UndefinedBehaviorSanitizer cannot see signed overflow in the
   targets it reaches. Arithmetic that must wrap is written with unsigned operands.

Usage: check_test_hygiene.py ROOT     scan the project at ROOT
       check_test_hygiene.py --self-test
"""
import os
import re
import sys
import tempfile

SOURCE_ENDINGS = (".c", ".cc", ".cpp", ".h", ".hpp", ".py", ".sh", ".cmake")
SKIPPED_DIRS = {".git", "__pycache__"}
TEST_FOLDERS = {"tests", "testing", "fuzz", "bench"}
# The macro that makes the skip sound is the one place a data skip may be bare.
SKIP_MACRO_FILE = "cmake/vm_test_data.h"

BARE_SKIP = re.compile(r"\bGTEST_SKIP\s*\(")
NAMES_BUNDLE = re.compile(r"facedata|face[ _-]?(?:data|bundle)|\bbundle\b", re.IGNORECASE)
READS_BUNDLE = re.compile(r"shared/facedata|face (?:data )?bundle|bundle_group\.h|kit_photo_support\.h", re.IGNORECASE)
WRAP_FLAG = re.compile(r"-fwrapv\b|-fno-strict-overflow\b")
BUILD_FILES = ("CMakeLists.txt",)
BUILD_ENDINGS = (".cmake", ".sh")
TMP_LITERAL = re.compile(r"(?:u8|u|U|L)?([\"'])/tmp(?=[\"'/])")


def is_test_file(rel):
    parts = rel.split("/")
    return parts[0] == "cmake" or any(p in TEST_FOLDERS for p in parts[:-1])


def all_files(root):
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not (rel == "." and d.startswith("build")))
        for name in sorted(files):
            if name != os.path.basename(__file__):
                yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def scanned_files(root):
    for path in all_files(root):
        if path.endswith(SOURCE_ENDINGS) and is_test_file(path):
            yield path


def build_files(root):
    for path in all_files(root):
        if os.path.basename(path) in BUILD_FILES or path.endswith(BUILD_ENDINGS):
            yield path


def fixed_tmp(line):
    """The fixed /tmp literals of a line, leaving out the two allowed forms."""
    hits = []
    for m in TMP_LITERAL.finditer(line):
        before = line[: m.start()].rstrip()
        end = line.find(m.group(1), m.end())
        literal = line[m.start() : end + 1 if end >= 0 else len(line)]
        if before.endswith("+"):
            continue  # a component appended to another folder
        if literal.lstrip("u8UL") in ('"/tmp"', "'/tmp'") and before.endswith(":") and "?" in before:
            continue  # the default of TMPDIR
        hits.append(literal)
    return hits


def scan(root):
    problems = []
    for rel in scanned_files(root):
        try:
            with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
                lines = f.read().split("\n")
        except OSError as e:
            problems.append(f"{rel}: cannot read ({e})")
            continue
        reads_bundle = rel != SKIP_MACRO_FILE and any(READS_BUNDLE.search(l) for l in lines)
        for number, line in enumerate(lines, 1):
            if BARE_SKIP.search(line) and rel != SKIP_MACRO_FILE:
                context = " ".join(lines[max(0, number - 3) : number + 1])
                if reads_bundle or NAMES_BUNDLE.search(context):
                    problems.append(f"{rel}:{number}: bare GTEST_SKIP for missing face data (use VM_SKIP_WITHOUT_DATA)")
            for hit in fixed_tmp(line):
                problems.append(f"{rel}:{number}: fixed {hit} (use the test's own temporary folder)")
    for rel in build_files(root):
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                for m in WRAP_FLAG.finditer(line.split("#", 1)[0]):
                    problems.append(f"{rel}:{number}: {m.group(0)} hides signed overflow from the sanitizer")
    return problems


def self_test():
    cases = [  # (file, text, flagged)
        ("kit/tests/a_test.cpp", 'if (!labelOf(name, &l)) GTEST_SKIP() << "face bundle not beside the project";', True),
        ("kit/tests/b_test.cpp", 'if (!f) GTEST_SKIP() << "no ../shared/facedata";', True),
        ("kit/tests/c_test.cpp", '#include "kit_photo_support.h"\nif (avx2) GTEST_SKIP() << "no AVX2";', True),
        ("kit/tests/d_test.cpp", 'if (!labelOf(name, &l)) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");', False),
        ("kit/tests/e_test.cpp", 'if (!server.connection()) GTEST_SKIP() << "no X server could be started";', False),
        ("cmake/vm_test_data.h", '// the face data bundle\n        GTEST_SKIP() << why;', False),
        ("platform/core/tests/f_test.cpp", 'createPlatform("T", folder, "/tmp", "/tmp/vm-no-looks", false, false);', True),
        ("platform/core/tests/g_test.cpp", 'loadRawSdk(lib, support, u"/tmp");', True),
        ("model/tests/h.h", 'char pattern[] = "/tmp/vm_presets_test_XXXXXX";', True),
        ("bench/i.cpp", 'const std::string path = "/tmp/vm_bench_" + std::to_string(w);', True),
        ("sysapi/x/fuzz/j.cpp", 'return std::string(made ? made : "/tmp/x");', True),
        ("cmake/vm_test_env.cpp", 'std::string pattern = std::string(base && *base ? base : "/tmp") + "/vm_test_XXXXXX";', False),
        ("sysapi/files/testing/k.cpp", 'return base && *base ? base : "/tmp";', False),
        ("app/tests/l_test.cpp", 'qputenv("TMPDIR", (base_ + "/tmp").toUtf8());', False),
        ("engine/src/m.cpp", 'const char* t = "/tmp";', False),  # product code is not scanned
        ("kit/tests/n_test.py", "open('/tmp/out.txt', 'w')", True),
        ("kit/tests/o_test.cpp", 'const std::string p = vmScratchDir() + "/tmpfile";', False),
        ("retouchkit/CMakeLists.txt", "target_compile_options(vm_retouchkit PUBLIC -fwrapv)", True),
        ("cmake/Flags.cmake", "add_compile_options(-O2 -fno-strict-overflow)", True),
        ("tools/build.sh", 'cmake -DCMAKE_CXX_FLAGS="-fwrapv" ..', True),
        ("retouchkit/CMakeLists.txt", "# no -fwrapv: wrapping is written out", False),
    ]
    failures = 0
    for name, text, flagged in cases:
        with tempfile.TemporaryDirectory() as root:
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path))
            with open(path, "w") as f:
                f.write(text + "\n")
            found = scan(root)
            if bool(found) != flagged:
                failures += 1
                print(f"self-test: {name}: expected {'a finding' if flagged else 'nothing'} for: {text} ({found})")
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
        print(f"\n{len(problems)} finding(s) above: see the head of {os.path.relpath(__file__, sys.argv[1])}.")
        return 1
    print("no bare skips for missing face data, no fixed /tmp in tests, benchmarks or fuzz targets, no -fwrapv")
    return 0


if __name__ == "__main__":
    sys.exit(main())
