// Eye enhancement.
#include "retouchkit/eye_enhance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "retouchkit/feature_params.h"
#include "retouchkit/region_ops.h"
#include "retouchkit/skin_smoothing.h"
#include "channel_view.h"

namespace vmrk {

namespace {

struct EyeCurves {
    uint8_t y[256], u[256], v[256];
    constexpr EyeCurves() : y(), u(), v() {
        constexpr int rises[13] = {4, 10, 17, 24, 31, 38, 45, 52, 61, 69, 79, 91, 107};
        constexpr int falls[13] = {149, 165, 177, 187, 196, 204, 211, 219, 226, 232, 239, 246, 252};
        for (int i = 0; i < 256; ++i) {
            int lift = 0;
            for (int k = 0; k < 13; ++k) lift += (i >= rises[k]) - (i >= falls[k]);
            y[i] = uint8_t(i + lift);
            const int du = (i - 128) * 12 / 10, dv = (i - 128) * 125 / 100;  // truncating toward zero
            const int uu = 128 + du, vv = 128 + dv;
            u[i] = uint8_t(uu < 0 ? 0 : (uu > 255 ? 255 : uu));
            v[i] = uint8_t(vv < 0 ? 0 : (vv > 255 ? 255 : vv));
        }
    }
};
constexpr EyeCurves kCurves;

// round(v / 1024), halves up (the values here are not negative).
inline int32_t rnd10(int64_t v) {
    return int32_t(((v >> 9) + 1) >> 1);
}

// One chroma sample of the working image with the luma samples it covers.
struct ChromaSite {
    uint8_t* y[4];
    int lumas;
    uint8_t* u;
    uint8_t* v;
};

// Visits the chroma sites of the region (x0, y0, w, h; even origin and sides) in a fixed
// order; false for a layout the stage does not take (sharpenToneRegion refuses it too).
template <typename Fn>
bool forEachChromaSite(const ImageDescriptor& im, int32_t x0, int32_t y0, int32_t w, int32_t h, Fn fn) {
    const uint32_t fmt = im.format;
    ChromaSite s{};
    if (fmt == kFmtPacked422YCbYCr || fmt == kFmtPacked422CbYCrY) {
        const int32_t yo = fmt == kFmtPacked422YCbYCr ? 0 : 1, co = 1 - yo;
        for (int32_t i = 0; i < h; ++i) {
            uint8_t* row = im.planes[0].data + int64_t(y0 + i) * im.planes[0].stride + x0 * 2;
            for (int32_t j = 0; j < w; j += 2) {
                uint8_t* q = row + j * 2;
                s.y[0] = q + yo, s.y[1] = q + yo + 2, s.lumas = 2, s.u = q + co, s.v = q + co + 2;
                fn(s);
            }
        }
        return true;
    }
    int32_t hx = 0, hy = 0;
    if (fmt == kFmtPlanar422) hx = 1;
    else if (fmt == kFmtPlanar420 || fmt == kFmtSemiPlanar420) hx = hy = 1;
    else if (fmt != kFmtPlanar444) return false;
    h &= ~1;
    const ImagePlane& py = im.planes[0];
    for (int32_t ci = 0; ci < (h >> hy); ++ci)
        for (int32_t cj = 0; cj < (w >> hx); ++cj) {
            s.lumas = 0;
            for (int32_t a = 0; a <= hy; ++a)
                for (int32_t b = 0; b <= hx; ++b)
                    s.y[s.lumas++] = py.data + int64_t(y0 + (ci << hy) + a) * py.stride + x0 + (cj << hx) + b;
            if (fmt == kFmtSemiPlanar420) {
                uint8_t* c = im.planes[1].data + int64_t((y0 >> 1) + ci) * im.planes[1].stride + x0 + 2 * cj;
                s.u = c, s.v = c + 1;
            } else {
                s.u = im.planes[1].data + int64_t((y0 >> hy) + ci) * im.planes[1].stride + (x0 >> hx) + cj;
                s.v = im.planes[2].data + int64_t((y0 >> hy) + ci) * im.planes[2].stride + (x0 >> hx) + cj;
            }
            fn(s);
        }
    return true;
}

// How much a colour (8-bit luma and colour differences) is the red of a flash-lit pupil,
// 0..1: red well ahead of both green and blue, which are about equal, and darker than skin.
// A brown or hazel iris and skin lean toward yellow or are lighter, and get nothing.
float pupilRedOf(int32_t y, int32_t u, int32_t v) {
    const float r = y + 1.402f * (v - 128), g = y - 0.344f * (u - 128) - 0.714f * (v - 128), b = y + 1.772f * (u - 128);
    const float other = std::max(8.0f, std::max(g, b)), chroma = r - std::min(g, b);
    if (chroma <= 0.0f) return 0.0f;
    const float hue = std::abs(g - b) / chroma;
    // A flash-lit pupil is darker than the skin round the eye, flushed skin included.
    return std::clamp((r / other - 1.5f) / 0.3f, 0.0f, 1.0f) * std::clamp((r - other - 12.0f) / 15.0f, 0.0f, 1.0f) *
           std::clamp((0.32f - hue) / 0.12f, 0.0f, 1.0f) * std::clamp((125.0f - float(y)) / 15.0f, 0.0f, 1.0f);
}

// A red pupil that the red-eye pass left (or that it was not asked to correct) is not eye
// colour to bring out: stretching its colour differences and lifting its mid-tones would
// deepen it into a dark-red iris. Its samples get back what they were before the stage,
// each in proportion to how pupil-red it was, so the iris round it is still enhanced and
// no edge shows.
struct PupilGuard {
    std::vector<uint8_t> before;
    bool ok = false;
    PupilGuard(const ImageDescriptor& im, const KitRect& region) {
        ok = forEachChromaSite(im, region.x & ~1, region.y & ~1, region.width & ~1, region.height,
                               [&](const ChromaSite& s) {
                                   for (int k = 0; k < s.lumas; ++k) before.push_back(*s.y[k]);
                                   before.push_back(*s.u);
                                   before.push_back(*s.v);
                               });
    }
    void restore(const ImageDescriptor& im, const KitRect& region) const {
        if (!ok) return;
        size_t at = 0;
        forEachChromaSite(im, region.x & ~1, region.y & ~1, region.width & ~1, region.height,
                          [&](const ChromaSite& s) {
                              const uint8_t* was = before.data() + at;
                              at += size_t(s.lumas) + 2;
                              const int32_t u = was[s.lumas], v = was[s.lumas + 1];
                              float keep = 0.0f;
                              for (int k = 0; k < s.lumas; ++k) keep = std::max(keep, pupilRedOf(was[k], u, v));
                              if (keep <= 0.0f) return;
                              auto back = [keep](uint8_t* now, int32_t old) {
                                  *now = uint8_t(std::lround(*now + keep * (old - *now)));
                              };
                              for (int k = 0; k < s.lumas; ++k) back(s.y[k], was[k]);
                              back(s.u, u);
                              back(s.v, v);
                          });
    }
};

// Y, U and V of image pixel (x, y) in a layout the stage takes; false for any other layout.
bool sampleYuv(const ImageDescriptor& im, int32_t x, int32_t y, int32_t* Y, int32_t* U, int32_t* V) {
    // channelView only reads the descriptor.
    auto* t = const_cast<ImageDescriptor*>(&im);
    int32_t* out[3] = {Y, U, V};
    for (int32_t c = 0; c < 3; ++c) {
        ChannelView v;
        if (!channelView(t, c, &v)) return false;
        *out[c] = v.base[int64_t(y >> v.halfY) * v.stride + int64_t(x >> v.halfX) * v.step];
    }
    return true;
}

bool insidePolygon(const KitPoint* p, int n, double x, double y) {
    bool in = false;
    for (int i = 0, j = n - 1; i < n; j = i++) {
        const double xi = p[i].x, yi = p[i].y, xj = p[j].x, yj = p[j].y;
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
}

int32_t medianOf(std::vector<int32_t>& v) {
    std::nth_element(v.begin(), v.begin() + ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Beside a turned head's far eye the soft eye box reaches past the face's silhouette, and the
// sharpening there rings along the hair's or the jaw's edge against the background. What lies
// beyond the face is told from the skin by its colour: the background is reached from the
// middle of the region's outer side (away from the other eye) through pixels whose colour
// differences are further than kBesideColour (the sum of both) from the skin's on the bridge of
// the nose and which are not much darker than that skin (kBesideDarker): lashes, brows, lid
// creases, hair and shadows are darker and bound it, and the eye's own opening (its six fitted
// points, where the kit has them) is never entered, so the whites, as grey as many backgrounds,
// keep their weight; without the points the lids and lashes round the whites still bound it. A
// face on a background of its skin's colour, or a grey picture, keeps the whole box.
// Both were chosen on the face trainer's training people: among 10, 15, 20, 25 levels of
// colour and 10, 20, 40 of darkness, the pair that left every frontal eye's change as it was
// (its pixels changed by more than 10 levels round the eye, its mean change within 0.01 levels)
// and changed the fewest pixels of the half-profiles past their labelled outlines.
constexpr int32_t kBesideColour = 15;
constexpr int32_t kBesideDarker = 10;

// Clears the map (N x O over the image region rx, ry, rw, rh) where the background beside the
// face lies, and `grow` map pixels into what bounds it, where the sharpening's window (its
// half) still reaches the background; (cx, cy) is the eye square's middle and (ox, oy) the
// other eye's, in image pixels, `opening` the eye's six fitted points or null.
void clearBeyondFace(const ImageDescriptor& im, uint8_t* mp, int32_t N, int32_t O, int32_t rx, int32_t ry,
                     int32_t rw, int32_t rh, double cx, double cy, double ox, double oy,
                     const KitPoint* opening, int32_t grow) {
    double ux = ox - cx, uy = oy - cy;  // toward the other eye
    const double ul = std::hypot(ux, uy);
    if (ul < 1) return;
    ux /= ul, uy /= ul;
    const double vx = ux >= 0 ? -uy : uy, vy = ux >= 0 ? ux : -ux;  // down the face
    std::vector<int32_t> Y(size_t(N) * O), U(Y.size()), V(Y.size());
    auto px = [&](int32_t j) { return rx + (j + 0.5) * rw / N; };
    auto py = [&](int32_t i) { return ry + (i + 0.5) * rh / O; };
    for (int32_t i = 0; i < O; ++i)
        for (int32_t j = 0; j < N; ++j) {
            const int32_t x = std::min(int32_t(px(j)), rx + rw - 1),
                          y = std::min(int32_t(py(i)), ry + rh - 1);
            if (!sampleYuv(im, x, y, &Y[i * N + j], &U[i * N + j], &V[i * N + j])) return;
        }
    // The skin: the bridge of the nose, between the eyes and a little below them.
    std::vector<int32_t> sy, su, sv;
    {
        const double mx = (cx + ox) / 2 + 0.1 * ul * vx, my = (cy + oy) / 2 + 0.1 * ul * vy, r = 0.1 * ul;
        for (int32_t y = int32_t(my - r); y <= int32_t(my + r); ++y)
            for (int32_t x = int32_t(mx - r); x <= int32_t(mx + r); ++x) {
                if (x < 0 || y < 0 || x >= int32_t(im.width) || y >= int32_t(im.height)) continue;
                int32_t a, b, c;
                sampleYuv(im, x, y, &a, &b, &c);
                sy.push_back(a), su.push_back(b), sv.push_back(c);
            }
    }
    if (sy.size() < 4) return;
    const int32_t Ys = medianOf(sy), Us = medianOf(su), Vs = medianOf(sv);
    auto unlike = [&](size_t k) {
        return Y[k] > Ys - kBesideDarker && std::abs(U[k] - Us) + std::abs(V[k] - Vs) > kBesideColour;
    };
    std::vector<uint8_t> bg(Y.size(), 0);
    std::vector<int32_t> queue;
    auto inOpening = [&](int32_t i, int32_t j) { return opening && insidePolygon(opening, 6, px(j), py(i)); };
    auto push = [&](int32_t i, int32_t j) {
        if (i < 0 || j < 0 || i >= O || j >= N) return;
        const size_t k = size_t(i) * N + j;
        if (bg[k] || !unlike(k) || inOpening(i, j)) return;
        bg[k] = 1;
        queue.push_back(int32_t(k));
    };
    // The outer edge: the region's side facing away from the other eye; its middle half.
    if (std::fabs(ux) >= std::fabs(uy)) {
        const int32_t j = ux > 0 ? 0 : N - 1;
        for (int32_t i = O / 4; i < O - O / 4; ++i) push(i, j);
    } else {
        const int32_t i = uy > 0 ? 0 : O - 1;
        for (int32_t j = N / 4; j < N - N / 4; ++j) push(i, j);
    }
    for (size_t q = 0; q < queue.size(); ++q) {
        const int32_t i = queue[q] / N, j = queue[q] % N;
        push(i - 1, j), push(i + 1, j), push(i, j - 1), push(i, j + 1);
    }
    if (queue.empty()) return;
    // A little into what bounds it (the hair or the jaw's edge), where the sharpening's halo
    // would fall on the background.
    for (int32_t g = 0; g < grow; ++g) {
        std::vector<uint8_t> next = bg;
        for (int32_t i = 0; i < O; ++i)
            for (int32_t j = 0; j < N; ++j) {
                const size_t k = size_t(i) * N + j;
                if (bg[k]) continue;
                if ((i > 0 && bg[k - N]) || (i + 1 < O && bg[k + N]) || (j > 0 && bg[k - 1]) ||
                    (j + 1 < N && bg[k + 1]))
                    if (!inOpening(i, j)) next[k] = 1;
            }
        bg.swap(next);
    }
    for (int32_t i = 0; i < O; ++i)
        for (int32_t j = 0; j < N; ++j) {
            int32_t n = 0, c = 0;
            for (int32_t a = -1; a <= 1; ++a)
                for (int32_t b = -1; b <= 1; ++b) {
                    if (i + a < 0 || j + b < 0 || i + a >= O || j + b >= N) continue;
                    ++n, c += bg[size_t(i + a) * N + j + b];
                }
            const size_t k = size_t(i) * N + j;
            mp[k] = uint8_t(mp[k] * (n - c) / n);
        }
}

}  // namespace

const uint8_t* eyeEnhanceCurve(int32_t plane) {
    return plane == 0 ? kCurves.y : (plane == 1 ? kCurves.u : kCurves.v);
}

int32_t enhanceEye(RetouchCore* core, const KitRect* sq) {
    return enhanceEyeBeside(core, sq, nullptr, nullptr);
}

int32_t enhanceEyeBeside(RetouchCore* core, const KitRect* sq, const KitRect* other,
                         const KitPoint* opening) {
    if (!core || !sq) return kKitNothingDone;
    const ApplyFormatState& f = core->format;
    const int64_t aw = f.analysisWidth, ah = f.analysisHeight;
    if (sq->x < 0 || sq->y < 0 || sq->width <= 0 || sq->height <= 0 || sq->x + int64_t(sq->width) > aw ||
        sq->y + int64_t(sq->height) > ah || aw == 0 || ah == 0)
        return kKitNothingDone;
    const int64_t iw = f.imageWidth, ih = f.imageHeight;
    const int64_t sx = (iw << 10) / aw, sy = (ih << 10) / ah;
    const int32_t X = rnd10(sq->x * sx), Y = rnd10(sq->y * sy), W = rnd10(sq->width * sx), H = rnd10(sq->height * sy);
    const int32_t m = W > H ? W : H;
    int32_t M = rnd10(int64_t(m) * 256);
    if (M < 4) M = 4;
    const int32_t rx = X - M > 0 ? X - M : 0, ry = Y - M > 0 ? Y - M : 0;
    int32_t rw = W + 2 * M < iw - rx ? W + 2 * M : int32_t(iw - rx);
    int32_t rh = H + 2 * M < ih - ry ? H + 2 * M : int32_t(ih - ry);
    rw &= ~1;
    rh &= ~1;
    if (rw <= 0 || rh <= 0) return kKitNothingDone;

    const int64_t Q = (iw > ih ? iw : ih) * 256 / (aw > ah ? aw : ah);
    const int32_t q = int32_t(((Q >> 7) + 1) >> 1);
    int32_t K = 1;
    if (q > 0) {
        int32_t P = 1;
        while (P * 2 <= q) P *= 2;
        K = (2 * P - q < q - P) ? 2 * P : P;
    }
    const int32_t J = 1024 / K;
    const int32_t N = rnd10(int64_t(rw) * J) & ~1, O = rnd10(int64_t(rh) * J) & ~1;
    if (N <= 0 || O <= 0) return kKitNothingDone;

    RetouchAllocator* allocator = core->allocator;
    ImageDescriptor map{};
    int32_t status = RetouchAllocator::allocGreyImage(allocator, &map, uint32_t(N), uint32_t(O));
    if (status != kKitOk) return status;
    uint8_t* mp = map.planes[0].data;
    std::memset(mp, 0, size_t(N) * O);
    const int32_t sx0 = rnd10(int64_t(rx) * J), sy0 = rnd10(int64_t(ry) * J), Ms = M / K;
    const int32_t topStart = sy0 + Ms > 0 ? sy0 + Ms : 0, leftStart = sx0 + Ms > 0 ? sx0 + Ms : 0;
    const int32_t top = topStart - sy0, left = leftStart - sx0;
    const int32_t IH = O - 2 * Ms < int32_t(ih / K) - topStart ? O - 2 * Ms : int32_t(ih / K) - topStart;
    const int32_t IW = N - 2 * Ms < int32_t(iw / K) - leftStart ? N - 2 * Ms : int32_t(iw / K) - leftStart;
    const int32_t t0 = top * 3 / 2, rows = O - t0 - ((O - top - IH) * 3) / 2;
    const int32_t l0 = left * 3 / 2, cols = N - l0 - ((N - left - IW) * 3) / 2;
    if (rows <= 0 || cols <= 0) {
        RetouchAllocator::freeImage(allocator, &map);
        return kKitNothingDone;
    }
    // The white box, kept inside the map.
    for (int32_t i = t0 < 0 ? 0 : t0; i < t0 + rows && i < O; ++i)
        for (int32_t j = l0 < 0 ? 0 : l0; j < l0 + cols && j < N; ++j) mp[i * N + j] = 255;
    const int32_t b = ((IW > IH ? IW : IH) / 4) | 1;
    if (b != 1) status = boxFilterPasses(core, &map, uint32_t(b), 4);
    if (status == kKitOk && other) {
        const double ox = (other->x + other->width / 2.0) * iw / aw,
                     oy = (other->y + other->height / 2.0) * ih / ah;
        const int32_t win = (m / 12 >= 4 ? m / 12 : 4) | 1;
        clearBeyondFace(core->format.applyImage, mp, N, O, rx, ry, rw, rh, X + W / 2.0, Y + H / 2.0, ox, oy,
                        opening, (win / K + 1) / 2);
    }

    ImageDescriptor blurred{};
    uint8_t* tables = nullptr;
    const KitRect region{rx, ry, rw, rh};
    if (status == kKitOk) status = RetouchAllocator::allocGreyImage(allocator, &blurred, uint32_t(rw), uint32_t(rh));
    if (status == kKitOk) {
        const int32_t win = (m / 12 >= 4 ? m / 12 : 4) | 1;
        status = extractBlurredLuma(core, &region, win, &blurred);
    }
    if (status == kKitOk) {
        tables = static_cast<uint8_t*>(kitAlloc(allocator, 3 * 256));
        if (!tables) status = kKitNoMemory;
    }
    if (status == kKitOk) {
        const int32_t L = core->featureLevels[kEyeEnhancement];
        const int32_t a = 16 * L, bb = 4096 - a;
        const uint8_t* curves[3] = {kCurves.y, kCurves.u, kCurves.v};
        for (int32_t p = 0; p < 3; ++p)
            for (int32_t i = 0; i < 256; ++i) tables[p * 256 + i] = uint8_t((curves[p][i] * a + i * bb) >> 12);
        const ImageDescriptor& work = core->format.applyImage;
        const int32_t longest = int32_t(work.width > work.height ? work.width : work.height);
        const int32_t D = (longest ? (rw * 80) / longest : 0) - int32_t(uint32_t(L * 70) / 255u) + 219;
        const PupilGuard guard(core->format.applyImage, region);
        status = sharpenToneRegion(&core->format.applyImage, &blurred, &region, tables, tables + 256, tables + 512,
                                   mp, N, O, D);
        if (status == kKitOk) guard.restore(core->format.applyImage, region);
    }
    kitFree(allocator, tables);
    RetouchAllocator::freeImage(allocator, &blurred);
    RetouchAllocator::freeImage(allocator, &map);
    return status;
}

int32_t applyEyeEnhancement(RetouchCore* core) {
    if (!core || !core->stageRecords) return kKitNothingDone;
    int32_t status = kKitNothingDone;
    for (int32_t n = 0; n < core->stageRecordCount; ++n) {
        const FaceWorkRecord& r = core->stageRecords[n];
        const RetouchFaceEntry& e = r.entry;
        if (!r.stageFlag || !e.eyeBox0.width || !e.eyeBox0.height || !e.eyeBox1.width || !e.eyeBox1.height) continue;
        // The fitted points of each eye (12-17, 18-23), where the shape check passed, keep its
        // opening from being cleared.
        const bool pts = e.landmarks && e.landmarkCount >= 24 && r.shapeOk;
        for (int k = 0; k < 2; ++k) {
            const KitRect* sq = k ? &e.eyeBox1 : &e.eyeBox0;
            status = enhanceEyeBeside(core, sq, k ? &e.eyeBox0 : &e.eyeBox1,
                                      pts ? &e.landmarks[k ? 18 : 12] : nullptr);
            if (status != kKitOk && status != kKitNothingDone) return status;
        }
    }
    return status;
}

}  // namespace vmrk
