#!/usr/bin/env python3
"""Prints how many tests of a ctest run skipped, and why.

Usage: skip_summary.py STAGE RESULTS.xml   (the file ctest --output-junit wrote)

A skipped GoogleTest case prints "<file>:<line>: Skipped", then its reason, then
"[  SKIPPED ]"; the reasons are counted with a few of the tests that gave each, so a
skip that hides a guarantee shows in every log instead of passing unseen.
"""
import collections
import sys
import xml.etree.ElementTree as ET

SHOWN_NAMES = 4


def reason_of(case):
    """The reason a test was skipped, or None when it did not run for another cause (a
    failure ctest reports itself, such as a program that could not be started)."""
    out = case.findtext("system-out") or ""
    lines = out.splitlines()
    for i, line in enumerate(lines):
        if line.rstrip().endswith(": Skipped"):
            words = []
            for follow in lines[i + 1 :]:
                if follow.startswith("[  SKIPPED ]") or follow.startswith("["):
                    break
                if follow.strip():
                    words.append(follow.strip())
            return " ".join(words) or "(no reason given)"
    skipped = case.find("skipped")
    message = skipped.get("message", "") if skipped is not None else ""
    return f"({message})" if message.startswith("SKIP_") else None


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    stage, path = sys.argv[1], sys.argv[2]
    try:
        cases = ET.parse(path).getroot().iter("testcase")
    except (OSError, ET.ParseError) as e:
        print(f"=== {stage}: no test results to count skips in ({e})")
        return 0
    total = not_run = 0
    reasons = collections.OrderedDict()
    for case in cases:
        total += 1
        if case.get("status") not in ("notrun", "disabled"):
            continue
        reason = reason_of(case)
        if reason is None:
            not_run += 1
            continue
        reasons.setdefault(reason, []).append(case.get("name", "?"))
    skipped = sum(len(v) for v in reasons.values())
    print(f"=== {stage}: {skipped} of {total} tests skipped" + (f", {not_run} could not run" if not_run else ""))
    for reason, names in sorted(reasons.items(), key=lambda kv: -len(kv[1])):
        shown = ", ".join(names[:SHOWN_NAMES]) + (", ..." if len(names) > SHOWN_NAMES else "")
        print(f"    {len(names):4d}  {reason}  [{shown}]")
    return 0


if __name__ == "__main__":
    sys.exit(main())
