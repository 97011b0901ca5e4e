#!/usr/bin/env python3
"""Writes the eye centres of the detector's regression crops (facedetect/tests/regression).

For each bundle face id given, prints the aligned crop's labelled eye centres (image-left x, y,
image-right x, y; pixel-centre coordinates of the 96x96 crop) as one tab-separated row. The bundle is read from
--data, else $VM_FACEDATA, else ../shared/facedata beside the project root:

    tools/facetrain/eye_regression_labels.py \
        --ids 557,576,585,587,153,105,170,1,0,31 > facedetect/tests/regression/eyes.tsv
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", default=default_data_dir())
    parser.add_argument("--ids", required=True)
    args = parser.parse_args()
    with open(os.path.join(args.data, "faces.bin"), "rb") as f:
        blob = f.read()
    if blob[:8] != b"FACEBIN1":
        raise SystemExit("faces.bin: bad header")
    header, record, count = struct.unpack_from("<III", blob, 8)
    if len(blob) < header + count * record:
        raise SystemExit("faces.bin: truncated")
    by_id = {}
    for i in range(count):
        at = header + i * record
        face_id = struct.unpack_from("<I", blob, at)[0]
        by_id[face_id] = struct.unpack_from("<4f", blob, at + 24)
    print("# face_id\tleft_x\tleft_y\tright_x\tright_y")
    for face_id in (int(v) for v in args.ids.split(",")):
        if face_id not in by_id:
            raise SystemExit("no face %d" % face_id)
        eyes = by_id[face_id]
        print("%d\t%.2f\t%.2f\t%.2f\t%.2f" % ((face_id,) + tuple(eyes)))


if __name__ == "__main__":
    main()
