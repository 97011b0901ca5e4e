// Test helpers for the cascade side: a drawn face, images to plant it in, and small
// hand-made cascades that respond to it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "cascade_model.h"
#include "hand_eye_cascade.h"

namespace fdtest {

using namespace vmfd;

constexpr int kSkin = 170, kEye = 60, kMouth = 80, kBack = 110;

enum class Pose { Frontal, Profile };

// Grey value of the drawn face at model point (u, v) of the 22-pixel model window.
inline int faceValue(double u, double v, Pose pose) {
    auto in = [](double x, double y, double cx, double cy, double rx, double ry) {
        return ((x - cx) / rx) * ((x - cx) / rx) + ((y - cy) / ry) * ((y - cy) / ry) <= 1.0;
    };
    if (pose == Pose::Profile) {  // face on the left half, looking left, hair up to the top
        if (!in(u, v, 8, 11, 7.5, 11.5) && !(v < 4 && u < 11 && u >= 1)) return kBack;
        if (in(u, v, 6, 9.5, 1.8, 1.5)) return kEye;
        if (u >= 3 && u <= 8 && v >= 16 && v <= 17.5) return kMouth;
        return kSkin;
    }
    if (!in(u, v, 11, 11.5, 8.5, 10.5)) return kBack;
    if (in(u, v, 7, 9.5, 2.2, 1.5) || in(u, v, 15, 9.5, 2.2, 1.5)) return kEye;
    if (u >= 7.5 && u <= 14.5 && v >= 16 && v <= 17.5) return kMouth;
    return kSkin;
}

struct GreyImage {
    int width, height;
    std::vector<uint8_t> pixels;
    GreyImage(int w, int h, int value)
        : width(w), height(h), pixels(static_cast<size_t>(w) * h, uint8_t(value)) {}
    uint8_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }

    void addNoise(int amplitude, unsigned seed) {
        std::mt19937 rng(seed);
        for (auto& p : pixels) {
            int v = p + static_cast<int>(rng() % (2 * amplitude + 1)) - amplitude;
            p = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }

    // Plants the face in the square (x, y, side, side), turned by roll degrees clockwise on
    // screen about the square's centre, mirrored left-right first when asked.
    void plantFace(int x, int y, int side, int roll, Pose pose, bool mirrored) {
        const double c = side / 2.0, k = 22.0 / side, t = roll * M_PI / 180.0;
        for (int j = -side / 2; j < side + side / 2; ++j)
            for (int i = -side / 2; i < side + side / 2; ++i) {
                const int px = x + i, py = y + j;
                if (px < 0 || py < 0 || px >= width || py >= height) continue;
                double acc = 0;
                bool inside = false;
                for (int s = 0; s < 9; ++s) {
                    const double dx = i + (s % 3 + 0.5) / 3 - c, dy = j + (s / 3 + 0.5) / 3 - c;
                    double u = (std::cos(t) * dx + std::sin(t) * dy) * k + 11;
                    const double v = (-std::sin(t) * dx + std::cos(t) * dy) * k + 11;
                    if (mirrored) u = 22 - u;
                    if (u < 0 || v < 0 || u > 22 || v > 22) {
                        acc += at(px, py);
                        continue;
                    }
                    inside = true;
                    acc += faceValue(u, v, pose);
                }
                if (inside) at(px, py) = static_cast<uint8_t>(acc / 9 + 0.5);
            }
    }
};

// The scanner's record of a grey image (format 1).
inline FaceScannerImage greyRecord(const GreyImage& img) {
    FaceScannerImage r{};
    r.size = sizeof r;
    r.width = img.width;
    r.height = img.height;
    r.stride = img.width;
    r.format = 1;
    r.pixels = img.pixels.data();
    return r;
}

// A one-stage cascade of rectangle features that must all fire on the drawn face.
struct Feature {
    int kind, x, y, w, h;
    bool positive;  // the feature reads strongly positive on the face (else strongly negative)
};

struct HandCascade {
    std::vector<int16_t> positive, negative;
    std::vector<RectClassifier> records;
    CascadeStage stage{};
    CascadeModel model{};

    // A feature fires when its bin lies at least `margin` bins off the middle bin 32.
    HandCascade(const std::vector<Feature>& features, int margin) : positive(64, 0), negative(64, 0) {
        for (int b = 0; b < 64; ++b) {
            positive[static_cast<size_t>(b)] = b >= 32 + margin ? 250 : 0;
            negative[static_cast<size_t>(b)] = b <= 31 - margin ? 250 : 0;
        }
        int32_t threshold = 0;
        for (const Feature& f : features) {
            RectClassifier r{};
            threshold += 200;
            r.head.threshold = threshold;
            r.head.kind = static_cast<uint8_t>(f.kind);
            r.head.x = static_cast<uint8_t>(f.x);
            r.head.y = static_cast<uint8_t>(f.y);
            r.head.w = static_cast<uint8_t>(f.w);
            r.h = static_cast<uint8_t>(f.h);
            r.shift = 6;
            r.outputs = f.positive ? positive.data() : negative.data();
            records.push_back(r);
        }
        stage = CascadeStage{records.data(), static_cast<uint32_t>(records.size()), kRectRecordSize};
        // Every feature adds 250 against steps of 200: a full pass scores 50 per feature.
        model = CascadeModel{&stage, 1, threshold, 65536, static_cast<int32_t>(records.size())};
    }
    HandCascade(const HandCascade&) = delete;
};

inline std::vector<Feature> frontalFeatures() {
    return {
        {kVerticalPair, 9, 8, 5, 3, true},        // forehead over the left eye
        {kVerticalPair, 18, 8, 5, 3, true},       // forehead over the right eye
        {kHorizontalTriple, 9, 11, 4, 3, false},  // eye, bridge, eye
        {kVerticalPair, 14, 16, 7, 2, true},      // cheeks over the mouth
    };
}

inline std::vector<Feature> profileFeatures() {
    return {
        {kHorizontalPair, 15, 19, 5, 14, true},  // face against the background behind it
        {kVerticalPair, 8, 8, 5, 3, true},       // brow over the eye
        {kVerticalPair, 8, 16, 5, 2, true},      // cheek over the mouth
        {kVerticalPair, 8, 11, 4, 2, false},     // eye over the cheek
        {kHorizontalTriple, 5, 11, 2, 3, true},  // skin, eye, skin
        {kVerticalTriple, 8, 16, 4, 2, true},    // skin, mouth, chin
    };
}

// Picks rectangle features that read strongly, with one sign, on the face turned by `roll`
// under small shifts and size changes: a stand-in for training the 30-degree family.
inline std::vector<Feature> pickFeatures(int roll, size_t count) {
    struct Variant {
        std::vector<double> integral;  // exclusive, (n + 1) x (n + 1)
        int n;
        double k;  // pixels per model pixel
        double dx, dy;
        double sigma;
    };
    std::vector<Variant> variants;
    for (int size : {40, 44, 48})
        for (int shift : {-2, 0, 2}) {
            const int n = 52;
            GreyImage img(n, n, kBack);
            const int offset = 4 + (44 - size) / 2;
            img.plantFace(offset + shift, offset - shift / 2, size, roll, Pose::Frontal, false);
            Variant v{std::vector<double>(static_cast<size_t>(n + 1) * (n + 1), 0.0), n, 2.0, 4.0, 4.0, 0};
            double s = 0, q = 0;
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    const double p = img.at(x, y);
                    s += p, q += p * p;
                    v.integral[static_cast<size_t>(y + 1) * (n + 1) + x + 1] =
                        p + v.integral[static_cast<size_t>(y) * (n + 1) + x + 1] +
                        v.integral[static_cast<size_t>(y + 1) * (n + 1) + x] -
                        v.integral[static_cast<size_t>(y) * (n + 1) + x];
                }
            const double area = double(n) * n;
            v.sigma = std::sqrt(std::max(1.0, q / area - (s / area) * (s / area)));
            variants.push_back(std::move(v));
        }
    auto box = [](const Variant& v, double x0, double y0, double x1, double y1) {
        auto I = [&](double x, double y) {
            const int ix = std::min(v.n, std::max(0, static_cast<int>(std::lround(x))));
            const int iy = std::min(v.n, std::max(0, static_cast<int>(std::lround(y))));
            return v.integral[static_cast<size_t>(iy) * (v.n + 1) + ix];
        };
        return I(x1, y1) - I(x0, y1) - I(x1, y0) + I(x0, y0);
    };
    struct Scored {
        Feature f;
        double strength;
    };
    std::vector<Scored> pool;
    for (int kind = kHorizontalPair; kind <= kVerticalTriple; ++kind)
        for (int w = 2; w <= 4; ++w)
            for (int h = 2; h <= 4; ++h)
                for (int y = 1; y <= 22; ++y)
                    for (int x = 1; x <= 22; ++x) {
                        const int gw = kind == kHorizontalPair ? 2 : kind == kHorizontalTriple ? 3 : 1;
                        const int gh = kind == kVerticalPair ? 2 : kind == kVerticalTriple ? 3 : 1;
                        if (x - w < 0 || y - h < 0 || x - w + gw * w > 22 || y - h + gh * h > 22) continue;
                        double weakest = 1e9;
                        int sign = 0;
                        for (const Variant& v : variants) {
                            auto cell = [&](int i, int j) {
                                const double cx = v.dx + (x + i * w) * v.k, cy = v.dy + (y + j * h) * v.k;
                                return box(v, cx, cy, cx + w * v.k, cy + h * v.k);
                            };
                            double r;
                            if (kind == kHorizontalPair)
                                r = cell(-1, -1) - cell(0, -1);
                            else if (kind == kVerticalPair)
                                r = cell(-1, -1) - cell(-1, 0);
                            else if (kind == kHorizontalTriple)
                                r = cell(-1, -1) - 2 * cell(0, -1) + cell(1, -1);
                            else
                                r = cell(-1, -1) - 2 * cell(-1, 0) + cell(-1, 1);
                            const double value = r / (w * h * v.k * v.k * v.sigma);
                            const int sg = value > 0 ? 1 : -1;
                            if (sign == 0) sign = sg;
                            if (sg != sign) weakest = 0;
                            weakest = std::min(weakest, std::fabs(value));
                        }
                        if (weakest * w * h > 12) pool.push_back({{kind, x, y, w, h, sign > 0}, weakest});
                    }
    std::sort(pool.begin(), pool.end(),
              [](const Scored& a, const Scored& b) { return a.strength > b.strength; });
    std::vector<Feature> picked;
    for (const Scored& s : pool) {
        bool near = false;
        for (const Feature& f : picked) near = near || (std::abs(f.x - s.f.x) + std::abs(f.y - s.f.y) < 5);
        if (!near) picked.push_back(s.f);
        if (picked.size() == count) break;
    }
    return picked;
}

// A model whose upright frontal pair and profile pair are the hand-made cascades.
struct HandModel {
    HandCascade frontal{frontalFeatures(), 2};
    HandCascade profile{profileFeatures(), 5};
    std::unique_ptr<HandCascade> rolled;  // native roll 330, for the 30-degree buckets
    CascadeSet frontalSet{}, profileSet{};
    FaceModel model{};

    // The hand-made profile cascade is too weak to tell a frontal face from a profile, so a
    // test picks the views it plants.
    explicit HandModel(bool withFrontal = true, bool withProfile = false) {
        for (int b : {0, 6, 12, 18}) {
            if (withFrontal) frontalSet.entries[b * 4 + 2] = frontalSet.entries[b * 4 + 3] = &frontal.model;
            if (withProfile) profileSet.entries[b * 4 + 2] = profileSet.entries[b * 4 + 3] = &profile.model;
        }
        model = FaceModel{&frontalSet, nullptr, &profileSet, nullptr};  // no eye cascade: eyes not searched
    }
    void addRolledFamily() {
        rolled = std::make_unique<HandCascade>(pickFeatures(-30, 8), 5);
        for (int b : {2, 4, 8, 10, 14, 16, 20, 22})
            frontalSet.entries[b * 4 + 2] = frontalSet.entries[b * 4 + 3] = &rolled->model;
    }
    HandModel(const HandModel&) = delete;
};

}  // namespace fdtest
