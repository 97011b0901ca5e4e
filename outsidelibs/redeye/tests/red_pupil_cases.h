// The cases of the red-pupil sweep over the bundle's faces: which red, how large, behind
// glass or not, whole photo or a close-up of the eyes, and what a correction must give. The
// sweep test and the measuring of the detector's choices (by person: training people and
// held-out people) share them.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "facedata.h"
#include "red_eyes.h"
#include "vmredeye/redeye_library.h"

namespace redeyes {

// The held-out people of the face trainer's person split (faces.tsv's people, a fifth of them,
// seed 1), as `vm_faceeval --held-out` takes them: the detector's constants were chosen on the
// others, and these are only measured.
inline std::set<std::string> heldOutPeople() {
    std::ifstream in(bundle::folder() + "/faces.tsv");
    std::string line;
    std::getline(in, line);
    std::vector<std::string> persons;
    while (std::getline(in, line)) {
        const std::vector<std::string> c = tabs(line);
        if (c.size() > 2) persons.push_back(c[2]);
    }
    std::set<std::string> held;
    for (size_t i : facetrain::splitByPerson(persons, 0.2, 1).validation) held.insert(persons[i]);
    return held;
}

// How a face of the sweep is painted: the i-th face gets the i-th red of the list, a pupil
// of 7 to 13 hundredths of its eye distance (at most 40 pixels), glasses on every third
// face and a close-up of the eyes instead of the whole photo on every fifth.
struct CaseStyle {
    Tint tint;
    double diameterShare;
    bool glass, closeUp;
};
inline CaseStyle styleOf(size_t i) {
    static const double shares[] = {0.07, 0.10, 0.13};
    return CaseStyle{tints()[i % tints().size()], shares[(i / tints().size()) % 3], i % 3 == 1, i % 5 == 3};
}

// A painted face: the picture at the size asked for, and where its pupils are.
struct Painted {
    bundle::Picture picture, clean;  // with and without red pupils (both through JPEG)
    bundle::Eyes eyes;               // in the picture's pixels
    double diameter = 0;
    Outline openings[2];
};

// The face's photo at `side` pixels wide (its own size for 0), with red pupils, glasses and
// close-up as `style` says; both versions pass through JPEG at quality 0.9 in `dir`.
inline Painted paint(const Face& f, const CaseStyle& style, int side, const std::string& dir) {
    Painted out;
    const bundle::Picture photo = bundle::photo(f.photo);
    if (photo.empty()) return out;
    bundle::Picture p = photo;
    double k = 1, ox = 0, oy = 0;
    if (style.closeUp) {
        // Both eyes and the brows, no nose tip or mouth: no whole face in view.
        const double d = f.eyes.distance();
        const int x0 = int(f.eyes.midX() - 0.95 * d), y0 = int(f.eyes.midY() - 0.5 * d);
        p = cut(photo, x0, y0, int(1.9 * d), int(0.85 * d));
        ox = std::max(0, x0);
        oy = std::max(0, y0);
    }
    const int width = side > 0 ? side : p.width;
    if (width != p.width) {
        k = double(width) / p.width;
        p = bundle::resized(p, width, int(std::lround(p.height * k)));
    }
    auto map = [&](double x, double y) { return std::array<double, 2>{(x - ox + 0.5) * k - 0.5, (y - oy + 0.5) * k - 0.5}; };
    const auto l = map(f.eyes.lx, f.eyes.ly), r = map(f.eyes.rx, f.eyes.ry);
    out.eyes = bundle::Eyes{l[0], l[1], r[0], r[1]};
    for (int e = 0; e < 2; ++e)
        for (const auto& q : f.openings[e]) out.openings[e].push_back(map(q[0], q[1]));
    out.diameter = std::clamp(style.diameterShare * out.eyes.distance(), 2.0, 40.0);
    bundle::Picture painted = p;
    for (int e = 0; e < 2; ++e) {
        Pupil u;
        u.cx = e ? out.eyes.rx : out.eyes.lx;
        u.cy = e ? out.eyes.ry : out.eyes.ly;
        u.diameter = out.diameter * (e ? 0.95 : 1.0);  // the two are seldom quite alike
        u.tint = style.tint;
        u.opening = out.openings[e].size() >= 3 ? &out.openings[e] : nullptr;
        u.seed = uint32_t(e + 1);
        paintPupil(painted, u);
    }
    if (style.glass) {
        spectacles(painted, out.eyes);
        spectacles(p, out.eyes);
    }
    out.picture = throughJpeg(painted, dir, 0.9f);
    out.clean = throughJpeg(p, dir, 0.9f);
    return out;
}

inline VmReImage recordOf(bundle::Picture& p) {
    VmReImage r{};
    r.size = sizeof r;
    r.width = p.width;
    r.height = p.height;
    r.format = VM_RE_BGR24;
    r.stride = p.width * 3;
    r.pixels = p.bgr.data();
    return r;
}

// What became of one painted pupil.
struct PupilOutcome {
    bool found = false, darkened = false;
    double before[3] = {0, 0, 0}, after[3] = {0, 0, 0};  // mean R, G, B of its core
    double redLeft = 0;                                  // share of its core still red
    int spill = 0;  // pixels near the eye changed by more than 10 levels outside the pupil
};

// A pupil's core: inside 0.7 of its radius and its eye's opening, away from the catchlight.
inline std::vector<std::array<int, 2>> coreOf(const Painted& p, int e) {
    const double cx = e ? p.eyes.rx : p.eyes.lx, cy = e ? p.eyes.ry : p.eyes.ly;
    const double R = p.diameter * (e ? 0.95 : 1.0) / 2;
    const double clR = std::max(0.3, 0.16 * R), clx = cx - 0.28 * R, cly = cy - 0.32 * R;
    std::vector<std::array<int, 2>> core;
    for (int y = int(cy - R); y <= int(cy + R) + 1; ++y)
        for (int x = int(cx - R); x <= int(cx + R) + 1; ++x) {
            if (x < 0 || y < 0 || x >= p.picture.width || y >= p.picture.height) continue;
            if (std::hypot(x - cx, y - cy) > std::max(0.71, 0.7 * R)) continue;
            if (R >= 2 && std::hypot(x - clx, y - cly) <= clR + 1) continue;
            if (p.openings[e].size() >= 3 && !insideOutline(p.openings[e], x, y)) continue;
            core.push_back({x, y});
        }
    return core;
}

// A pixel is still red when its red exceeds 1.4 times the larger of green and blue by
// more than 8 levels; a pupil's mean is violet when blue and red both stand above green.
inline bool stillRed(double r, double g, double b) { return r > 1.4 * std::max(g, b) + 8; }
inline bool violet(double r, double g, double b) { return std::min(r, b) > 1.2 * g + 8; }

// A corrected pupil: at most a fifth of its core still red, its mean neither red nor violet,
// and dark: its luma at most 60 levels and at most three quarters of what it was.
inline bool darkened(const PupilOutcome& o) {
    const double* a = o.after;
    const double lumaAfter = 0.299 * a[0] + 0.587 * a[1] + 0.114 * a[2];
    const double lumaBefore = 0.299 * o.before[0] + 0.587 * o.before[1] + 0.114 * o.before[2];
    return o.redLeft <= 0.2 && !stillRed(a[0], a[1], a[2]) && !violet(a[0], a[1], a[2]) && lumaAfter <= 60 &&
           lumaAfter <= 0.75 * lumaBefore + 2;
}

}  // namespace redeyes
