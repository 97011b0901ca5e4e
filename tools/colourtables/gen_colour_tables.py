#!/usr/bin/env python3
"""Generates the engine's three built-in colour tables.

Each table samples a colour transform at the 9 x 9 x 9 nodes of the fixed grid
(0, 32, ..., 224, 255 on every axis) and stores, per cell and output channel, the
eight Q22 coefficients of the trilinear polynomial through the cell's corner values,
in the variables dx, dy, dz (distances from the cell's lower node):

    sum = K0*dx*dy*dz + K1*dx*dy + K2*dx*dz + K3*dx + K4*dy*dz + K5*dy + K6*dz + K7
    value = sum >> 22

K7 carries half a unit so that the shift rounds instead of flooring. The generator
checks that every sum the engine can form stays inside int32.

Usage: gen_colour_tables.py OUTPUT.inc
"""
import math
import sys

NODES = [0, 32, 64, 96, 128, 160, 192, 224, 255]
CELLS = 8
Q = 1 << 22


def clamp01(v):
    return min(1.0, max(0.0, v))


def luma(r, g, b):
    return 0.299 * r + 0.587 * g + 0.114 * b


def saturate(rgb, amount):
    y = luma(*rgb)
    return [y + (c - y) * amount for c in rgb]


def s_curve(x, amount):
    smooth = x * x * (3.0 - 2.0 * x)
    return (1.0 - amount) * x + amount * smooth


def standard(rgb):
    """A natural rendering: a little more saturation and a gentle S-curve."""
    out = saturate(rgb, 1.12)
    return [s_curve(clamp01(c), 0.12) for c in out]


def vivid(rgb):
    """A stronger rendering: clearly more saturation and contrast."""
    out = saturate(rgb, 1.35)
    return [s_curve(clamp01(c), 0.28) for c in out]


def diffusion(rgb):
    """A soft glow: lifted mid-tones, softened highlights, a touch less colour."""
    out = []
    for c in saturate(rgb, 0.9):
        c = clamp01(c)
        lifted = 1.0 - (1.0 - c) ** 1.35
        out.append(0.8 * lifted + 0.2 * c + 0.02 * math.sin(math.pi * c))
    return out


def node_values(transform):
    """values[ia][ib][ic] = transformed (r, g, b) on the 0..255 scale."""
    vals = {}
    for ia, a in enumerate(NODES):
        for ib, b in enumerate(NODES):
            for ic, c in enumerate(NODES):
                out = transform([a / 255.0, b / 255.0, c / 255.0])
                vals[ia, ib, ic] = [clamp01(v) * 255.0 for v in out]
    return vals


def cell_coefficients(vals, ia, ib, ic, ch):
    wa = NODES[ia + 1] - NODES[ia]
    wb = NODES[ib + 1] - NODES[ib]
    wc = NODES[ic + 1] - NODES[ic]

    def f(i, j, k):
        return vals[ia + i, ib + j, ic + k][ch]

    c000, c100, c010, c001 = f(0, 0, 0), f(1, 0, 0), f(0, 1, 0), f(0, 0, 1)
    c110, c101, c011, c111 = f(1, 1, 0), f(1, 0, 1), f(0, 1, 1), f(1, 1, 1)
    real = [
        (c111 - c110 - c101 - c011 + c100 + c010 + c001 - c000) / (wa * wb * wc),  # dx dy dz
        (c110 - c100 - c010 + c000) / (wa * wb),  # dx dy
        (c101 - c100 - c001 + c000) / (wa * wc),  # dx dz
        (c100 - c000) / wa,  # dx
        (c011 - c010 - c001 + c000) / (wb * wc),  # dy dz
        (c010 - c000) / wb,  # dy
        (c001 - c000) / wc,  # dz
        c000,  # constant
    ]
    k = [int(round(v * Q)) for v in real]
    k[7] += Q // 2
    return k


def cell_sum(k, dx, dy, dz):
    return (k[0] * dx * dy * dz + k[1] * dx * dy + k[2] * dx * dz + k[3] * dx + k[4] * dy * dz + k[5] * dy +
            k[6] * dz + k[7])


def build(transform):
    vals = node_values(transform)
    coeff = [[None] * (CELLS ** 3) for _ in range(3)]
    for ia in range(CELLS):
        for ib in range(CELLS):
            for ic in range(CELLS):
                cell = (CELLS * ia + ib) * CELLS + ic
                for ch in range(3):
                    k = cell_coefficients(vals, ia, ib, ic, ch)
                    for v in k:
                        assert -2**31 <= v < 2**31, "coefficient outside int32"
                    # The sum is multilinear in dx, dy, dz, so its extremes over the
                    # cell lie at the corners of the range the engine evaluates.
                    for dx in (0, 31):
                        for dy in (0, 31):
                            for dz in (0, 31):
                                s = cell_sum(k, dx, dy, dz)
                                assert -2**31 <= s < 2**31, "cell sum outside int32"
                                assert -1 <= (s >> 22) <= 256
                    # On the lower node the table gives the sampled value, rounded.
                    assert (k[7] >> 22) == math.floor(vals[ia, ib, ic][ch] + 0.5) or \
                        abs(vals[ia, ib, ic][ch] % 1.0 - 0.5) < 1e-6
                    coeff[ch][cell] = k
    return coeff


def emit(out, name, coeff):
    out.write("constexpr ColourTable %s = {\n" % name)
    out.write("    1,\n    {8, 8, 8},\n")
    nodes = ", ".join(str(n) for n in NODES)
    out.write("    {{%s}, {%s}, {%s}},\n" % (nodes, nodes, nodes))
    out.write("    0,\n    {\n")
    for ch in range(3):
        out.write("        {\n")
        for k in coeff[ch]:
            out.write("            {%s},\n" % ", ".join(str(v) for v in k))
        out.write("        },\n")
    out.write("    },\n};\n\n")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1] + ".tmp", "w") as out:
        out.write("// Generated by tools/colourtables/gen_colour_tables.py; do not edit.\n")
        out.write("// Included by colour_tables_data.cpp inside namespace vmr.\n\n")
        emit(out, "kStandardTable", build(standard))
        emit(out, "kVividTable", build(vivid))
        emit(out, "kDiffusionTable", build(diffusion))
    import os
    os.replace(sys.argv[1] + ".tmp", sys.argv[1])


if __name__ == "__main__":
    main()
