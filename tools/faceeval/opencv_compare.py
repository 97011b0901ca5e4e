#!/usr/bin/python3
"""Runs OpenCV's Haar cascades on the scenes and face-free images that `vm_faceeval --write DIR`
wrote, and prints the same Markdown tables as vm_faceeval, for comparison.

Cascades: haarcascade_frontalface_default.xml on the image, haarcascade_profileface.xml on the
image and on its mirror image (the cascade knows one side only; boxes are mirrored back).
Overlapping boxes of the three runs are merged (greedy, IoU >= 0.3, frontal first) so that one
face found twice is not counted as a false hit. Matching, roll and view classes are those of
vm_faceeval: a face is found when a box overlaps its truth box by IoU >= 0.3, one box per face.

Debian's python3-opencv and opencv-data are used here only, for this comparison (see README.md).

usage: /usr/bin/python3 tools/faceeval/opencv_compare.py DIR [--threads N] [--min-neighbours N]
"""
import argparse
import csv
import os
import sys
import time

import cv2

ROLLS = [0, 30, 45, 90, 180, -30, -45]
VIEWS = [("frontal", "frontal"), ("half_left", "half-profile, nose left"),
         ("half_right", "half-profile, nose right"), ("profile_left", "profile, nose left"),
         ("profile_right", "profile, nose right")]
BANDS = [24, 40, 70]
# Where the distribution's opencv-data package puts the cascades, under Python's own prefix.
CASCADE_DIRS = [os.path.join(sys.prefix, "share", d, "haarcascades") for d in ("opencv4", "opencv")]


def iou(a, b):
    if a[2] <= 0 or a[3] <= 0 or b[2] <= 0 or b[3] <= 0:
        return 0.0
    iw = min(a[0] + a[2], b[0] + b[2]) - max(a[0], b[0])
    ih = min(a[1] + a[3], b[1] + b[3]) - max(a[1], b[1])
    if iw <= 0 or ih <= 0:
        return 0.0
    inter = iw * ih
    return inter / (a[2] * a[3] + b[2] * b[3] - inter)


def assign_greedy(truths, hits, min_iou=0.3):
    """The evaluator's one-to-one assignment: best overlap first; ties by face, then hit index."""
    pairs = []
    for t, tb in enumerate(truths):
        for h, hb in enumerate(hits):
            o = iou(tb, hb)
            if o >= min_iou and o > 0:
                pairs.append((-o, t, h))
    pairs.sort()
    hit_of_truth = [-1] * len(truths)
    truth_of_hit = [-1] * len(hits)
    for _, t, h in pairs:
        if hit_of_truth[t] < 0 and truth_of_hit[h] < 0:
            hit_of_truth[t] = h
            truth_of_hit[h] = t
    return hit_of_truth, truth_of_hit


def load_cascade(name):
    for d in CASCADE_DIRS:
        path = os.path.join(d, name)
        if os.path.exists(path):
            c = cv2.CascadeClassifier(path)
            if c.empty():
                sys.exit("opencv_compare: cannot load " + path)
            return c
    sys.exit("opencv_compare: %s not found (apt-get install opencv-data)" % name)


def detect(grey, frontal, profile, min_neighbours):
    h, w = grey.shape
    kw = dict(scaleFactor=1.1, minNeighbors=min_neighbours, minSize=(20, 20))
    boxes = [tuple(int(v) for v in b) for b in frontal.detectMultiScale(grey, **kw)]
    boxes += [tuple(int(v) for v in b) for b in profile.detectMultiScale(grey, **kw)]
    mirrored = cv2.flip(grey, 1)
    boxes += [(w - int(x) - int(bw), int(y), int(bw), int(bh))
              for (x, y, bw, bh) in profile.detectMultiScale(mirrored, **kw)]
    kept = []
    for b in boxes:
        if all(iou(b, k) < 0.3 for k in kept):
            kept.append(b)
    return kept


def cell(found, total):
    return "-" if total == 0 else "%.2f (%d/%d)" % (found / total, found, total)


def read_tsv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("dir", help="folder written by vm_faceeval --write")
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--min-neighbours", type=int, default=3)
    args = ap.parse_args()
    cv2.setNumThreads(max(1, min(args.threads, 4)))
    try:
        images = read_tsv(os.path.join(args.dir, "images.tsv"))
        truth_rows = read_tsv(os.path.join(args.dir, "ground_truth.tsv"))
    except OSError as e:
        sys.exit("opencv_compare: %s" % e)
    truths = {}
    for r in truth_rows:
        if r["view"] not in dict(VIEWS) or int(r["roll"]) not in ROLLS:
            sys.exit("opencv_compare: unknown view or roll in ground_truth.tsv: %r" % r)
        truths.setdefault(r["file"], []).append(r)

    frontal = load_cascade("haarcascade_frontalface_default.xml")
    profile = load_cascade("haarcascade_profileface.xml")
    recall = {}
    bands = {}
    false_hits = {"scene": [0, 0, 0], "facefree": [0, 0, 0]}  # images, pixels, hits
    start = time.monotonic()
    pixels_total = 0
    for img in images:
        path = os.path.join(args.dir, img["file"])
        grey = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
        if grey is None:
            sys.exit("opencv_compare: cannot read " + path)
        hits = detect(grey, frontal, profile, args.min_neighbours)
        faces = truths.get(img["file"], [])
        boxes = [(float(f["x"]), float(f["y"]), float(f["w"]), float(f["h"])) for f in faces]
        hit_of_truth, truth_of_hit = assign_greedy(boxes, hits)
        for f, h in zip(faces, hit_of_truth):
            found = 1 if h >= 0 else 0
            band = sum(1 for b in BANDS[1:] if float(f["side"]) >= b)
            for v in (f["view"], "all"):
                for r in (int(f["roll"]), "all"):
                    recall.setdefault((v, r), [0, 0])
                    recall[(v, r)][0] += found
                    recall[(v, r)][1] += 1
                bands.setdefault((band, v), [0, 0])
                bands[(band, v)][0] += found
                bands[(band, v)][1] += 1
        kind = "facefree" if img["kind"] == "facefree" else "scene"
        c = false_hits[kind]
        c[0] += 1
        c[1] += grey.shape[0] * grey.shape[1]
        c[2] += sum(1 for t in truth_of_hit if t < 0)
        pixels_total += grey.shape[0] * grey.shape[1]
    seconds = time.monotonic() - start
    print("OpenCV %s: %.1f s for %.1f MP" % (cv2.__version__, seconds, pixels_total / 1e6), file=sys.stderr)

    print("## Recall at IoU >= 0.3 (OpenCV Haar frontal + profile, both sides)\n")
    print("Held-out people only; roll in degrees, positive clockwise on the image.\n")
    print("| view |" + "".join(" roll %d |" % r for r in ROLLS) + " all rolls |")
    print("|---|" + "---|" * (len(ROLLS) + 1))
    for key, name in VIEWS + [("all", "all views")]:
        row = [cell(*recall.get((key, r), (0, 0))) for r in ROLLS + ["all"]]
        print("| %s | %s |" % (name, " | ".join(row)))
    print("\n## False hits per megapixel\n")
    print("| images | count | MP | false hits | per MP |\n|---|---|---|---|---|")
    for kind, name in (("facefree", "held-out face-free images"),
                       ("scene", "synthetic scenes (hits matching no pasted face)")):
        n, px, h = false_hits[kind]
        print("| %s | %d | %.2f | %d | %.2f |" % (name, n, px / 1e6, h, h / (px / 1e6) if px else 0.0))
    print("\n## Recall by face size (all rolls)\n")
    print("| face side (px) |" + "".join(" %s |" % n for _, n in VIEWS) + " all views |")
    print("|---|" + "---|" * (len(VIEWS) + 1))
    labels = ["24-39", "40-69", "70+"]
    for b in range(len(BANDS)):
        row = [cell(*bands.get((b, key), (0, 0))) for key, _ in VIEWS + [("all", "")]]
        print("| %s | %s |" % (labels[b], " | ".join(row)))


if __name__ == "__main__":
    main()
