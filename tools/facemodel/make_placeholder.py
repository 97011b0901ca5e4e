#!/usr/bin/env python3
"""Writes the hand-made stand-in model source (facedetect/models/builtin.fdm).

The stand-in is not trained: its rectangle features are picked on a drawn face (bright
skin, dark eyes and mouth) so that the whole detection flow runs and responds to plain
face-like patterns. It keeps every structural rule the model checker enforces, so the
trained model can replace it file for file.

    python3 tools/facemodel/make_placeholder.py > facedetect/models/builtin.fdm
"""
import math
import random

SKIN, EYE, MOUTH, BACK = 170, 60, 80, 110


def face_value(u, v, P, profile=0):
    """Grey value of the drawn face at model point (u, v) of a P-pixel window."""
    k = P / 22.0
    x, y = u / k, v / k
    if profile == 2:  # profile: face on the left half, looking left
        if ((x - 8) / 7.5) ** 2 + ((y - 11) / 10) ** 2 > 1:
            return BACK
        if ((x - 6) / 1.8) ** 2 + ((y - 9.5) / 1.5) ** 2 <= 1:
            return EYE
        if 3 <= x <= 8 and 16 <= y <= 17.5:
            return MOUTH
        return SKIN
    if ((x - 11) / 8.5) ** 2 + ((y - 11.5) / 10.5) ** 2 > 1:
        return BACK
    for ex in ((7, 15) if profile == 0 else (8, 14.5)):
        if ((x - ex) / 2.2) ** 2 + ((y - 9.5) / 1.5) ** 2 <= 1:
            return EYE
    if 7.5 <= x <= 14.5 and 16 <= y <= 17.5:
        return MOUTH
    return SKIN


def render(P, roll, profile):
    """P x P image of the face turned by roll degrees (clockwise on screen)."""
    img = [[0.0] * P for _ in range(P)]
    c = P / 2.0
    t = math.radians(roll)
    for j in range(P):
        for i in range(P):
            acc = 0.0
            for sj in range(3):
                for si in range(3):
                    x = i + (si + 0.5) / 3 - c
                    y = j + (sj + 0.5) / 3 - c
                    u = math.cos(t) * x + math.sin(t) * y + c
                    v = -math.sin(t) * x + math.cos(t) * y + c
                    acc += face_value(u, v, P, profile)
            img[j][i] = acc / 9
    return img


def cells(kind, x, y, w, h):
    L = {9: [(0, 0, 1, 1, 1), (1, 0, 1, 1, -1)], 10: [(0, 0, 1, 1, 1), (0, 1, 1, 1, -1)],
         11: [(0, 0, 1, 1, 1), (1, 0, 1, 1, -2), (2, 0, 1, 1, 1)],
         12: [(0, 0, 1, 1, 1), (0, 1, 1, 1, -2), (0, 2, 1, 1, 1)],
         13: [(0, 0, 1, 1, 1), (1, 0, 1, 1, -1), (0, 1, 1, 1, -1), (1, 1, 1, 1, 1)],
         14: [(i, j, 1, 1, -8 if (i, j) == (1, 1) else 1) for j in range(3) for i in range(3)],
         16: [(0, 0, 1, 1, 1), (0, 1, 1, 2, -1), (0, 3, 1, 1, 1)]}[kind]
    return [((x - w) + gx * w, (y - h) + gy * h, gw * w, gh * h, wt) for gx, gy, gw, gh, wt in L]


def measure(img, kind, x, y, w, h):
    total = 0.0
    for cx, cy, cw, ch, wt in cells(kind, x, y, w, h):
        total += wt * sum(img[j][i] for j in range(cy, cy + ch) for i in range(cx, cx + cw))
    return total


def inside(kind, x, y, w, h, P):
    return all(cx >= 0 and cy >= 0 and cx + cw <= P and cy + ch <= P for cx, cy, cw, ch, _ in cells(kind, x, y, w, h))


def pick_features(img, P, count, kinds, rng, first=None):
    feats = [first] if first else []
    maxu = 16 if P == 22 else 8
    tries = 0
    while len(feats) < count:
        tries += 1
        kind = rng.choice(kinds)
        w, h = rng.randint(2, min(6, maxu)), rng.randint(2, min(6, maxu))
        x, y = rng.randint(1, P), rng.randint(1, P)
        if not inside(kind, x, y, w, h, P):
            continue
        r = measure(img, kind, x, y, w, h)
        if abs(r) < 25 * w * h and tries < 200000:
            continue
        feats.append((kind, x, y, w, h, 6, 'pos' if r > 0 else 'neg'))
    return feats


def write_cascade(out, name, P, rects, blocks, rect_thr, block_thr, bias, scale):
    out.append(f'cascade {name} size {P} bias {bias} scale {scale}')
    out.append('stage')
    for (kind, x, y, w, h, s, table), t in zip(rects, rect_thr):
        out.append(f'  rect {t} {kind} {x} {y} {w} {h} {s} {table}')
    out.append('stage')
    for (kind, x, y, table), t in zip(blocks, block_thr):
        out.append(f'  block {t} {kind} {x} {y} {table}')
    out.append('end')


def ramp(a, b, n):
    return [a + (b - a) * i // max(1, n - 1) for i in range(n)]


def main():
    rng = random.Random(20261216)
    out = ['# Stand-in face model (hand-made, untrained). Regenerate the tables with',
           '# tools/facemodel after editing; the checker rules are listed in model_check.cpp.', '']
    pos = [0] * 36 + [350] * 28
    neg = [350] * 29 + [0] * 35
    out.append('output pos ' + ' '.join(map(str, pos)))
    out.append('output neg ' + ' '.join(map(str, neg)))
    out.append('output flat ' + ' '.join(['600'] * 256))
    out.append('output eyeflat ' + ' '.join(['100'] * 256))
    out.append('output eyerect ' + ' '.join(['100'] * 64))
    out.append('')
    pairs = [('small', 14, 0, 0), ('upright', 22, 0, 0), ('roll30', 22, -30, 0), ('roll45', 22, -45, 0),
             ('half', 22, 0, 1), ('profile', 22, 0, 2)]
    for name, P, roll, profile in pairs:
        img = render(P, roll, profile)
        first = (10, 7, 8, 4, 4, 6, 'pos') if name == 'upright' else None
        rects = pick_features(img, P, 100, [9, 10, 11, 12, 13], rng, first)
        ba = P - 2
        blocks = [(7, ba, 1, 'flat')] + [(rng.randint(0, 8), rng.randint(1, ba), rng.randint(1, ba), 'flat')
                                         for _ in range(59)]
        rect_thr = [0] * 20 + [250 * i for i in range(1, 81)]
        for variant in (0, 1):
            r = rects if variant == 0 else list(reversed(rects))
            b = blocks if variant == 0 else list(reversed(blocks))
            first_block = 31137 if variant == 0 else 30000
            bias = 62441 if variant == 0 else 60000
            write_cascade(out, f'{name}{variant}', P, r, b, rect_thr, ramp(first_block, bias, 60), bias, 2059)
            out.append('')
    eye_rects = [(k, 6, 6, 2, 2, 6, 'eyerect') for k in (10, 12, 14, 16) for _ in range(3)][:10]
    eye_blocks = [(rng.randint(0, 8), rng.randint(2, 8), rng.randint(2, 8), 'eyeflat') for _ in range(30)]
    write_cascade(out, 'eye', 14, eye_rects, eye_blocks, [0] * 10, [0] * 30, 0, 2059)
    out.append('')
    sets = {'frontal': [], 'halfprofile': [], 'profile': []}
    for b in (0, 2, 3, 4, 6, 8, 9, 10, 12, 14, 15, 16, 18, 20, 21, 22):
        big = 'upright' if b in (0, 6, 12, 18) else 'roll45' if b in (3, 9, 15, 21) else 'roll30'
        out.append(f'set frontal {b} small0 small1 {big}0 {big}1')
    for b in (0, 6, 12, 18):
        out.append(f'set halfprofile {b} - - half0 half1')
        out.append(f'set profile {b} - - profile0 profile1')
    out.append('eye eye')
    print('\n'.join(out))


if __name__ == '__main__':
    main()
