#!/usr/bin/env python3
"""Puts one pair of another model source into a model source: the cascades NAME0 and NAME1 and
the output tables they read (same table names and layout in both files, as two runs of
vm_facetrain write them). The shipped model takes the upright pair of the crop-trained run this
way (see README.md, "The shipped model").

    take_pair.py TARGET.fdm DONOR.fdm upright tu OUT.fdm [HEADING-LINE]
"""
import re
import sys


def blocks(lines, name):
    """Index ranges [start, end] of the cascade blocks name0 and name1."""
    out = {}
    for v in ("0", "1"):
        head = f"cascade {name}{v} "
        start = next(i for i, l in enumerate(lines) if l.startswith(head))
        end = next(i for i in range(start, len(lines)) if lines[i].strip() == "end")
        out[v] = (start, end)
    return out


def main():
    if len(sys.argv) not in (6, 7):
        sys.exit(__doc__)
    target_path, donor_path, name, prefix, out_path = sys.argv[1:6]
    target = open(target_path).read().split("\n")
    donor = open(donor_path).read().split("\n")
    table = re.compile(rf"^output {re.escape(prefix)}\d+ ")
    donor_tables = {l.split()[1]: l for l in donor if table.match(l)}
    target_names = [l.split()[1] for l in target if table.match(l)]
    if sorted(donor_tables) != sorted(target_names):
        sys.exit(f"the output tables {prefix}* differ between the two files")
    result = [donor_tables[l.split()[1]] if table.match(l) else l for l in target]
    donor_blocks = blocks(donor, name)
    # Replace from the last block up, so earlier indices stay valid.
    for v, (start, end) in sorted(blocks(result, name).items(), key=lambda kv: -kv[1][0]):
        d0, d1 = donor_blocks[v]
        result[start:end + 1] = donor[d0:d1 + 1]
    if len(sys.argv) == 7:
        heading = [i for i, l in enumerate(result) if l.startswith("#")]
        result.insert(heading[-1] + 1 if heading else 0, "# " + sys.argv[6])
    with open(out_path, "w") as f:
        f.write("\n".join(result))


if __name__ == "__main__":
    main()
