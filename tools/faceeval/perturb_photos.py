#!/usr/bin/python3
"""Perturbed copies of the bundle's whole photos, with their truth moved to match.

The bundle's photos come from two studio sets; other people's photos differ in exposure,
white balance, contrast, lighting, resolution, sharpness, compression, noise, head roll and
framing. Each set below applies one such change to every photo of a truth file and writes
OUT/SET/<photo>.jpg beside OUT/SET.tsv, the truth file with its boxes and eye points (and a
landmarks column, when there is one) carried through the change and every other column kept,
so that

    vm_faceeval --editor-faces --photos OUT/SET --truth OUT/SET.tsv --no-retouch

measures the eye points under that change. Every set but jpeg35 is saved at quality 95 (the
evaluation reads JPEG only). Deterministic: noise and backdrops are drawn from --seed and the
photo's name.

    perturb_photos.py [--data DIR] [--out DIR] [--sets a,b,...] [--seed N] [--list]
"""

import argparse
import csv
import hashlib
import math
import os
import sys

import numpy as np
from PIL import Image, ImageFilter

# Linear-light gains of an uncorrected tungsten and an overcast/shade white balance.
WARM = (1.18, 0.92, 0.62)
COOL = (0.80, 0.95, 1.28)


def to_linear(a):
    a = a / 255.0
    return np.where(a <= 0.04045, a / 12.92, ((a + 0.055) / 1.055) ** 2.4)


def to_srgb(l):
    l = np.clip(l, 0.0, 1.0)
    s = np.where(l <= 0.0031308, l * 12.92, 1.055 * np.power(l, 1 / 2.4) - 0.055)
    return np.clip(np.round(s * 255.0), 0, 255).astype(np.uint8)


def rng_for(seed, set_name, photo):
    h = hashlib.sha256(f"{seed}/{set_name}/{photo}".encode()).digest()
    return np.random.default_rng(int.from_bytes(h[:8], "little"))


class Geometry:
    """A map of photo points to the perturbed photo's points (boxes kept square, same side
    times the scale, their centre carried)."""

    def __init__(self, fn, scale=1.0, mirrored=False, roll=0.0):
        self.fn, self.scale, self.mirrored, self.roll = fn, scale, mirrored, roll

    def point(self, x, y):
        return self.fn(x, y)


IDENTITY = Geometry(lambda x, y: (x, y))


def faces_of(rows, photo):
    return [r for r in rows if r["photo"] == photo and r["status"] == "face"]


def face_centre(rows, photo, w, h):
    fs = faces_of(rows, photo)
    if not fs:
        return w / 2, h / 2, min(w, h) / 3
    f = fs[0]
    bx, by, bw, bh = (float(f[k]) for k in ("x", "y", "w", "h"))
    return bx + bw / 2, by + bh / 2, max(bw, bh)


def tone(fn):
    def apply(img, rows, photo, rng):
        a = np.asarray(img.convert("RGB"), dtype=np.float64)
        return Image.fromarray(fn(a, rows, photo)), IDENTITY

    return apply


def exposure(stops):
    return tone(lambda a, rows, photo: to_srgb(to_linear(a) * 2.0 ** stops))


def gamma(g):
    return tone(lambda a, rows, photo: np.clip(np.round(255.0 * (a / 255.0) ** g), 0, 255).astype(np.uint8))


def contrast(k):
    return tone(lambda a, rows, photo: np.clip(np.round(127.5 + k * (a - 127.5)), 0, 255).astype(np.uint8))


def cast(gains):
    return tone(lambda a, rows, photo: to_srgb(to_linear(a) * np.array(gains)))


def side_light(img, rows, photo, rng):
    # Light from the image's left: full on the near side of the face, a sixth of it on the far
    # side, the fall across the face box.
    a = np.asarray(img.convert("RGB"), dtype=np.float64)
    h, w = a.shape[:2]
    cx, _, side = face_centre(rows, photo, w, h)
    t = np.clip((np.arange(w) - (cx - side / 2)) / side, 0.0, 1.0)
    t = t * t * (3 - 2 * t)
    gain = 1.0 - (1.0 - 1.0 / 6.0) * t
    return Image.fromarray(to_srgb(to_linear(a) * gain[None, :, None])), IDENTITY


def resize(s):
    def apply(img, rows, photo, rng):
        w, h = img.size
        nw, nh = max(1, round(w * s)), max(1, round(h * s))
        sx, sy = nw / w, nh / h
        out = img.convert("RGB").resize((nw, nh), Image.LANCZOS if s > 1 else Image.BOX)
        return out, Geometry(lambda x, y: ((x + 0.5) * sx - 0.5, (y + 0.5) * sy - 0.5), scale=(sx + sy) / 2)

    return apply


def blur(sigma):
    def apply(img, rows, photo, rng):
        return img.convert("RGB").filter(ImageFilter.GaussianBlur(sigma)), IDENTITY

    return apply


def noise(sigma):
    def apply(img, rows, photo, rng):
        a = np.asarray(img.convert("RGB"), dtype=np.float64)
        a = a + rng.normal(0.0, sigma, a.shape)
        return Image.fromarray(np.clip(np.round(a), 0, 255).astype(np.uint8)), IDENTITY

    return apply


def mirror(img, rows, photo, rng):
    w = img.size[0]
    return img.convert("RGB").transpose(Image.FLIP_LEFT_RIGHT), Geometry(lambda x, y: (w - 1 - x, y), mirrored=True)


def roll(degrees):
    # Turns the photo about the middle of its face's eyes (the face's box centre without
    # eyes), counter-clockwise on screen for positive degrees; the corners filled by the
    # photo's edge colours mirrored in.
    def apply(img, rows, photo, rng):
        img = img.convert("RGB")
        w, h = img.size
        fs = faces_of(rows, photo)
        cx, cy, _ = face_centre(rows, photo, w, h)
        if fs:
            e = [float(fs[0][k]) if fs[0][k] not in ("", "nan", "-") else math.nan
                 for k in ("eyeL_x", "eyeL_y", "eyeR_x", "eyeR_y")]
            if all(math.isfinite(v) for v in e):
                cx, cy = (e[0] + e[2]) / 2, (e[1] + e[3]) / 2
        pad = max(w, h) // 2
        a = np.pad(np.asarray(img), ((pad, pad), (pad, pad), (0, 0)), mode="reflect")
        big = Image.fromarray(a).rotate(degrees, resample=Image.BICUBIC, center=(cx + pad, cy + pad))
        out = big.crop((pad, pad, pad + w, pad + h))
        t = math.radians(degrees)
        c, s = math.cos(t), math.sin(t)

        def fn(x, y):
            dx, dy = x - cx, y - cy
            return cx + dx * c + dy * s, cy - dx * s + dy * c

        return out, Geometry(fn, roll=-degrees)

    return apply


def frame(backdrop):
    # The photo in a frame twice as wide and half as high again, the face's centre at a
    # quarter of the width from the left and two fifths of the height (what falls outside
    # is cut).
    def apply(img, rows, photo, rng):
        img = img.convert("RGB")
        w, h = img.size
        W, H = 2 * w, (3 * h) // 2
        cx, cy, _ = face_centre(rows, photo, w, h)
        ox, oy = int(round(0.25 * W - cx)), int(round(0.4 * H - cy))
        if backdrop == "grey":
            canvas = Image.new("RGB", (W, H), (128, 128, 128))
        else:
            # A wall: broad soft blotches, a few diagonal stripes and fine grain.
            coarse = rng.normal(0.0, 1.0, (H // 32 + 2, W // 32 + 2, 3))
            soft = Image.fromarray(np.clip(128 + 40 * coarse, 0, 255).astype(np.uint8)).resize((W, H), Image.BICUBIC)
            a = np.asarray(soft, dtype=np.float64)
            yy, xx = np.mgrid[0:H, 0:W]
            stripes = 18.0 * np.sin((xx + yy) * (2 * math.pi / max(8.0, w / 12.0)))
            a = a * np.array([1.0, 0.9, 0.75]) + stripes[:, :, None] + rng.normal(0.0, 6.0, a.shape)
            canvas = Image.fromarray(np.clip(np.round(a), 0, 255).astype(np.uint8))
        canvas.paste(img, (ox, oy))
        return canvas, Geometry(lambda x, y: (x + ox, y + oy))

    return apply


SETS = {
    "mirror": mirror,
    "exposure_minus1": exposure(-1.0),
    "exposure_plus1": exposure(1.0),
    "gamma_0.7": gamma(0.7),
    "gamma_1.4": gamma(1.4),
    "contrast_0.6": contrast(0.6),
    "warm": cast(WARM),
    "cool": cast(COOL),
    "side_light": side_light,
    "down_0.5": resize(0.5),
    "down_0.3": resize(0.3),
    "up_1.5": resize(1.5),
    "blur_1.5": blur(1.5),
    "noise_8": noise(8.0),
    "jpeg_35": None,  # the photo as it is, saved at quality 35
    "roll_plus12": roll(12.0),
    "roll_minus12": roll(-12.0),
    "frame_grey": frame("grey"),
    "frame_texture": frame("texture"),
}


def number(text):
    try:
        v = float(text)
    except ValueError:
        return None
    return v if math.isfinite(v) else None


def fmt(v):
    return f"{v:.1f}"


def moved_row(row, g):
    r = dict(row)
    pts = {}
    for a, b in (("eyeL_x", "eyeL_y"), ("eyeR_x", "eyeR_y")):
        if a in r and b in r:
            x, y = number(r[a]), number(r[b])
            pts[a] = g.point(x, y) if x is not None and y is not None else None
    if g.mirrored and "eyeL_x" in pts and "eyeR_x" in pts:
        # The image's left eye stays in the left columns.
        pts["eyeL_x"], pts["eyeR_x"] = pts["eyeR_x"], pts["eyeL_x"]
    for a, b in (("eyeL_x", "eyeL_y"), ("eyeR_x", "eyeR_y")):
        if pts.get(a) is not None:
            r[a], r[b] = fmt(pts[a][0]), fmt(pts[a][1])
    box = [number(r.get(k, "")) for k in ("x", "y", "w", "h")]
    if all(v is not None for v in box):
        bx, by, bw, bh = box
        cx, cy = g.point(bx + bw / 2, by + bh / 2)
        bw, bh = bw * g.scale, bh * g.scale
        r["x"], r["y"], r["w"], r["h"] = fmt(cx - bw / 2), fmt(cy - bh / 2), fmt(bw), fmt(bh)
    if r.get("landmarks"):
        v = [float(t) for t in r["landmarks"].split()]
        out = []
        for i in range(0, len(v) - 1, 2):
            out.extend(g.point(v[i], v[i + 1]))
        if g.mirrored and len(out) == 136:
            # The 68-point scheme's mirror pairs, so that each index keeps its side's meaning.
            pairs = list(zip(range(0, 8), range(16, 8, -1))) + list(zip(range(17, 22), range(26, 21, -1)))
            pairs += [(31, 35), (32, 34)] + list(zip(range(36, 40), (45, 44, 43, 42))) + [(40, 47), (41, 46)]
            pairs += [(48, 54), (49, 53), (50, 52), (60, 64), (61, 63), (67, 65), (59, 55), (58, 56)]
            pts68 = [(out[2 * i], out[2 * i + 1]) for i in range(68)]
            for a, b in pairs:
                pts68[a], pts68[b] = pts68[b], pts68[a]
            out = [c for p in pts68 for c in p]
        r["landmarks"] = " ".join(f"{c:.2f}" for c in out)
    if g.mirrored:
        if r.get("facing") in ("L", "R"):
            r["facing"] = "R" if r["facing"] == "L" else "L"
        for k in ("yaw_deg", "roll_deg"):
            v = number(r.get(k, ""))
            if v is not None:
                r[k] = fmt(-v)
    if g.roll:
        v = number(r.get("roll_deg", ""))
        if v is not None:
            r["roll_deg"] = fmt(v + g.roll)
    return r


def write_set(name, data, out, seed, header, rows):
    src = os.path.join(data, "photos")
    dst = os.path.join(out, name)
    os.makedirs(dst, exist_ok=True)
    moved = []
    photos = []
    for r in rows:
        if r["photo"] not in photos:
            photos.append(r["photo"])
    for photo in photos:
        path = os.path.join(src, photo + ".jpg")
        try:
            img = Image.open(path)
            img.load()
        except OSError as e:
            raise SystemExit(f"cannot read {path}: {e}")
        fn = SETS[name]
        if fn is None:
            result, g = img.convert("RGB"), IDENTITY
        else:
            result, g = fn(img, rows, photo, rng_for(seed, name, photo))
        target = os.path.join(dst, photo + ".jpg")
        temp = target + ".part"
        result.save(temp, "JPEG", quality=35 if name == "jpeg_35" else 95)
        os.replace(temp, target)
        for r in rows:
            if r["photo"] == photo:
                moved.append(moved_row(r, g))
    truth = os.path.join(out, name + ".tsv")
    temp = truth + ".part"
    with open(temp, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=header, delimiter="\t", lineterminator="\n")
        w.writeheader()
        w.writerows(moved)
    os.replace(temp, truth)
    return len(photos)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default_data = os.environ.get("VM_FACEDATA") or os.path.normpath(os.path.join(here, "..", "..", "..", "shared", "facedata"))
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--data", default=default_data, help="bundle folder (photos/, photos.tsv)")
    p.add_argument("--truth", default=None, help="truth file (default DATA/photos.tsv)")
    p.add_argument("--out", default="/tmp/perturbed")
    p.add_argument("--sets", default=",".join(SETS))
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--list", action="store_true", help="print the sets' names and stop")
    a = p.parse_args()
    if a.list:
        print("\n".join(SETS))
        return 0
    names = [s for s in a.sets.split(",") if s]
    for s in names:
        if s not in SETS:
            raise SystemExit(f"unknown set {s} (--list names them)")
    truth = a.truth or os.path.join(a.data, "photos.tsv")
    try:
        with open(truth, newline="") as f:
            reader = csv.DictReader(f, delimiter="\t")
            header = reader.fieldnames
            rows = list(reader)
    except OSError as e:
        raise SystemExit(f"cannot read {truth}: {e}")
    for need in ("photo", "status", "x", "y", "w", "h", "eyeL_x", "eyeL_y", "eyeR_x", "eyeR_y"):
        if not header or need not in header:
            raise SystemExit(f"{truth}: no column {need}")
    os.makedirs(a.out, exist_ok=True)
    for s in names:
        n = write_set(s, a.data, a.out, a.seed, header, rows)
        print(f"{s}: {n} photos -> {os.path.join(a.out, s)}, truth {os.path.join(a.out, s + '.tsv')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
