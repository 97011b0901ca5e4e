#!/usr/bin/env python3
"""Writes the face crops of the detector's regression test.

Picks frontal faces of people the trainer holds out (the same person split as vm_facetrain:
sorted distinct persons shuffled with its generator, the first 20% held out), from the
CC BY 4.0 London and Canada sets only, and writes each aligned 96x96 grey crop as a binary PGM.
The face square of every crop is (18, 18, 60, 60). The bundle is read from --data, else
$VM_FACEDATA, else ../shared/facedata beside the project root.

    tools/facetrain/make_regression_fixtures.py --out facedetect/tests/regression --ids 12,34,...
"""
import argparse
import os
import struct


def default_data_dir():
    """$VM_FACEDATA when set, else the shared bundle beside the project root."""
    env = os.environ.get("VM_FACEDATA")
    if env:
        return env
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    return os.path.normpath(os.path.join(root, "..", "shared", "facedata"))

MASK = (1 << 64) - 1


class Rng:
    """The trainer's splitmix64 generator (facetrain::Rng)."""

    def __init__(self, seed):
        self.state = (seed * 0x9E3779B97F4A7C15 + 0x632BE59BD9B4E019) & MASK

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def below(self, n):
        return self.next() % n if n else 0


def held_out_persons(persons, share=0.2, seed=1):
    distinct = sorted(set(persons), key=lambda s: s.encode())
    rng = Rng(seed)
    for i in range(len(distinct), 1, -1):
        j = rng.below(i)
        distinct[i - 1], distinct[j] = distinct[j], distinct[i - 1]
    held = int(share * len(distinct) + 0.5)
    return set(distinct[:held])


def read_faces(data):
    with open(os.path.join(data, "faces.bin"), "rb") as f:
        blob = f.read()
    if blob[:8] != b"FACEBIN1":
        raise SystemExit("faces.bin: bad header")
    header, record, count = struct.unpack_from("<III", blob, 8)
    with open(os.path.join(data, "faces.tsv"), encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t") for line in f]
    names = rows[0]
    rows = [dict(zip(names, r)) for r in rows[1:]]
    if len(rows) != count:
        raise SystemExit("faces.tsv and faces.bin disagree on the count")
    faces = []
    for i, row in enumerate(rows):
        at = header + i * record
        face_id, view_bin, _, flags = struct.unpack_from("<IBBB", blob, at)
        if face_id != int(row["face_id"]):
            raise SystemExit("faces.tsv row %d does not match faces.bin" % i)
        pixels = blob[at + 56:at + 56 + 96 * 96]
        faces.append(dict(row, view=view_bin, flags=flags, pixels=pixels))
    return faces


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", default=default_data_dir())
    ap.add_argument("--out", default="facedetect/tests/regression")
    ap.add_argument("--ids", default="", help="face ids to write; empty lists the candidates")
    a = ap.parse_args()
    faces = read_faces(a.data)
    held = held_out_persons([f["person"] for f in faces])
    usable = [f for f in faces if f["person"] in held and f["view"] == 0 and not (f["flags"] & 2)
              and f["person"][:3] in ("lon", "can")]
    if not a.ids:
        for f in usable:
            print(f["face_id"], f["person"], f["image"], f["yaw_deg"], f["roll_deg"])
        return
    by_id = {f["face_id"]: f for f in usable}
    for fid in a.ids.split(","):
        if fid not in by_id:
            raise SystemExit("face %s is not a held-out frontal London/Canada face" % fid)
        f = by_id[fid]
        path = os.path.join(a.out, "face_%s.pgm" % f["image"])
        tmp = path + ".tmp"
        with open(tmp, "wb") as out:
            out.write(b"P5\n96 96\n255\n" + f["pixels"])
        os.replace(tmp, path)
        print(path, f["person"])


if __name__ == "__main__":
    main()
