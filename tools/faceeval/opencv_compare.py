#!/usr/bin/python3
"""Runs OpenCV's Haar cascades on the scenes and face-free images that `vm_faceeval --write DIR`
wrote, and prints the same Markdown tables as vm_faceeval, for comparison.

Cascades: haarcascade_frontalface_default.xml on the image, haarcascade_profileface.xml on the
image and on its mirror image (the cascade knows one side only; boxes are mirrored back).
Overlapping boxes of the three runs are merged (greedy, IoU >= 0.3, frontal first) so that one
face found twice is not counted as a false hit. Matching, roll and view classes are those of
vm_faceeval: a face is found when a box overlaps its truth box by IoU >= 0.3, one box per face.

Debian's python3-opencv and opencv-data are used here only, for this comparison (see README.md).

With --photos, DIR is the folder of `vm_faceeval --photos --write DIR`: the same whole photos of
held-out people (read from the bundle) and the same tables as vm_faceeval's whole-photo mode. With
--speed, the frontal cascade alone (scale 1.1, 3 neighbours, minimum 20 px, one thread, the grey
conversion included) is timed on those photos and on the first 3:4 portrait among them enlarged to
12 and 24 MP, as vm_facedetect_bench times the detector.

usage: /usr/bin/python3 tools/faceeval/opencv_compare.py DIR [--threads N] [--min-neighbours N]
                                                         [--photos [--speed]] [--data DIR]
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


def default_data_dir():
    """$VM_FACEDATA when set, else the shared bundle beside the project root."""
    env = os.environ.get("VM_FACEDATA")
    if env:
        return env
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    return os.path.normpath(os.path.join(root, "..", "shared", "facedata"))


PHOTO_VIEWS = [(("frontal", "-"), "frontal"), (("half", "L"), "half-profile, facing L"),
               (("half", "R"), "half-profile, facing R"), (("profile", "L"), "profile, facing L"),
               (("profile", "R"), "profile, facing R"), ("half", "half-profile, both"),
               ("profile", "profile, both"), ("all", "all views")]


def on_person(face, hit):
    """vm_faceeval's rule: beside the head or below the middle of the forehead."""
    cx, cy = hit[0] + hit[2] / 2, hit[1] + hit[3] / 2
    return face[0] - face[2] <= cx <= face[0] + 2 * face[2] and cy >= face[1] - face[3] / 2


def photos_mode(args):
    rows = read_tsv(os.path.join(args.dir, "photos_held_out.tsv"))
    by_photo = {}
    for r in rows:
        by_photo.setdefault(r["photo"], []).append(r)
    frontal = load_cascade("haarcascade_frontalface_default.xml")
    profile = load_cascade("haarcascade_profileface.xml")
    if args.speed:
        speed_mode(args, list(by_photo), frontal)
        return
    stats = {}
    person = elsewhere = 0
    for name, faces in by_photo.items():
        grey = cv2.imread(os.path.join(args.data, "photos", name + ".jpg"), cv2.IMREAD_GRAYSCALE)
        if grey is None:
            sys.exit("opencv_compare: cannot read photo " + name)
        hits = detect(grey, frontal, profile, args.min_neighbours)
        boxes = [tuple(float(f[k]) for k in "xywh") for f in faces]
        loose, truth_of_hit = assign_greedy(boxes, hits, 0.3)
        strict, _ = assign_greedy(boxes, hits, 0.5)
        for f, b, l, st in zip(faces, boxes, loose, strict):
            for key in ((f["view"], f["facing"]), f["view"] if f["view"] != "frontal" else None, "all"):
                if key is None:
                    continue
                s = stats.setdefault(key, [0, 0, 0, 0.0, 0.0, 0])
                s[0] += 1
                s[1] += l >= 0
                s[2] += st >= 0
                if l >= 0:
                    s[3] += iou(b, hits[l])
                    s[4] += hits[l][2] / b[2]
                s[5] += any(iou(b, h) > 0 and h[2] > 1.5 * b[2] for h in hits)
        for h, t in zip(hits, truth_of_hit):
            if t < 0:
                if any(on_person(b, h) for b in boxes):
                    person += 1
                else:
                    elsewhere += 1
    n = len(by_photo)
    print("## Whole photos of held-out people (OpenCV Haar frontal + profile, both sides)\n")
    print("| view | recall IoU >= 0.3 | recall IoU >= 0.5 | mean IoU | mean side ratio | oversized |")
    print("|---|---|---|---|---|---|")
    for key, label in PHOTO_VIEWS:
        t, l, st, si, sr, o = stats.get(key, [0, 0, 0, 0.0, 0.0, 0])
        print("| %s | %s | %s | %s | %s | %d |" % (label, cell(l, t), cell(st, t),
                                                 "%.3f" % (si / l) if l else "-",
                                                 "%.2f" % (sr / l) if l else "-", o))
    print("\n| false hits | count | per photo |\n|---|---|---|")
    print("| on a person (neck, chest, shoulders, hair, beside the head) | %d | %.3f |" % (person, person / n))
    print("| elsewhere | %d | %.3f |" % (elsewhere, elsewhere / n))
    print("| all | %d | %.3f |" % (person + elsewhere, (person + elsewhere) / n))


def speed_mode(args, names, frontal):
    cv2.setNumThreads(1)
    kw = dict(scaleFactor=1.1, minNeighbors=3, minSize=(20, 20))
    photos = []
    for name in names:
        img = cv2.imread(os.path.join(args.data, "photos", name + ".jpg"), cv2.IMREAD_COLOR)
        if img is None:
            sys.exit("opencv_compare: cannot read photo " + name)
        photos.append((name, img))

    def timed(images, repeats):
        best = None
        for _ in range(repeats):
            start = time.thread_time()
            for img in images:
                frontal.detectMultiScale(cv2.cvtColor(img, cv2.COLOR_BGR2GRAY), **kw)
            spent = time.thread_time() - start
            best = spent if best is None else min(best, spent)
        mp = sum(i.shape[0] * i.shape[1] for i in images) / 1e6
        return best * 1000 / mp, mp

    print("## OpenCV Haar frontal cascade, one thread (ms per MP of thread CPU time)\n")
    print("| pictures | MP | ms per MP |\n|---|---|---|")
    ms, mp = timed([i for _, i in photos], 2)
    print("| %d whole photos | %.1f | %.0f |" % (len(photos), mp, ms))
    portrait = next(((n, i) for n, i in photos if i.shape[0] * 3 == i.shape[1] * 4), None)
    if portrait:
        for target in (12, 24):
            w = int(round((target * 1e6 * 3 / 4) ** 0.5))
            h = w * 4 // 3
            big = cv2.resize(portrait[1], (w, h), interpolation=cv2.INTER_LINEAR)
            ms, mp = timed([big], 1)
            print("| %s enlarged to %dx%d | %.1f | %.0f |" % (portrait[0], w, h, mp, ms))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("dir", help="folder written by vm_faceeval --write")
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--min-neighbours", type=int, default=3)
    ap.add_argument("--photos", action="store_true", help="the whole photos of vm_faceeval --photos")
    ap.add_argument("--speed", action="store_true", help="with --photos: time the frontal cascade")
    ap.add_argument("--data", default=default_data_dir(), help="the face bundle (for --photos)")
    args = ap.parse_args()
    cv2.setNumThreads(max(1, min(args.threads, 4)))
    if args.photos:
        photos_mode(args)
        return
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
