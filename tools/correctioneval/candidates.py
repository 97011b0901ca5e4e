#!/usr/bin/env python3
"""Writes candidate presets for the correction report: the default preset "Intelligent Auto"
with other values, one candidate per argument, for `vm_correctioneval --preset-file`.

    python3 tools/correctioneval/candidates.py OUT.preset "TCCOn=true TCC=20" "governor=30" ...

Each argument is a list of correction keys of the preset file (as resources/presets/make_presets.py
writes them, e.g. `contrast=60`, `iDynamicRangeMode=2`) applied on top of the default preset's own
values; the candidate is named after them. The tool reports each one beside the default.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "presets"))
import make_presets  # noqa: E402


def candidate(index, text):
    overrides = dict(make_presets.INTELLIGENT_AUTO["correction"])
    for item in text.split():
        key, _, value = item.partition("=")
        overrides[key] = value
    label = text if text.strip() else "as shipped"
    return dict(uid=20000 + index, icon="auto", names=make_presets.names(label, label, label, label),
                descriptions=make_presets.names("", "", "", ""), correction=overrides)


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    presets = [candidate(i, text) for i, text in enumerate(argv[2:])]
    with open(argv[1], "w", encoding="utf-8", newline="") as f:
        f.write(make_presets.collection(make_presets.names("Candidates", "Candidates", "Candidates", "Candidates"),
                                        presets))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
