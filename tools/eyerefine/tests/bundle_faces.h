// The labelled frontal and half-profile faces of the face bundle's photos.tsv and the photos
// they are on, for the eye refiner's tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vmplat/core/FaceContext.h"
#include "vmsys/codecs.h"

namespace eyerefinetest {

// The bundle lies beside the source tree, not in it. Without VM_SOURCE_DIR the path is taken from
// the working directory.
inline std::string bundle() {
    const char* source = std::getenv("VM_SOURCE_DIR");
    return std::string(source ? source : ".") + "/../shared/facedata";
}

// The eyes are held as left x, left y, right x, right y, the order worseEye expects of both its
// arguments.
struct Labelled {
    std::string photo, person, view;
    double eyes[4] = {};
};

// The labelled frontal and half-profile faces of photos.tsv.
inline std::vector<Labelled> labelledFaces() {
    std::ifstream in(bundle() + "/photos.tsv");
    std::vector<Labelled> out;
    // An absent table gives an empty list rather than an error; the tests skip themselves on it.
    if (!in) return out;
    auto fields = [](const std::string& line) {
        std::vector<std::string> f;
        std::stringstream s(line);
        for (std::string v; std::getline(s, v, '\t');) f.push_back(v);
        return f;
    };
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> head = fields(line);
    auto at = [&](const char* name) {
        return static_cast<std::size_t>(std::find(head.begin(), head.end(), name) - head.begin());
    };
    const std::size_t photo = at("photo"), status = at("status"), person = at("person"), view = at("view_bin");
    const std::size_t eyes[4] = {at("eyeL_x"), at("eyeL_y"), at("eyeR_x"), at("eyeR_y")};
    while (std::getline(in, line)) {
        const std::vector<std::string> f = fields(line);
        // The length is tested first, so a short row is dropped before its fields are looked up by
        // index.
        if (f.size() < head.size() || f[status] != "face" || (f[view] != "frontal" && f[view] != "half"))
            continue;
        Labelled l{f[photo], f[person], f[view]};
        for (int k = 0; k < 4; ++k) l.eyes[k] = std::strtod(f[eyes[k]].c_str(), nullptr);
        out.push_back(l);
    }
    return out;
}

// A decoded photo: its grey plane, and its pixels as the platform holds them.
struct Photo {
    // The image points into pixels and owns nothing: the Photo must outlive its use, pixels must
    // not be resized, and a copied Photo's image would still point at the first one's pixels.
    std::vector<std::uint8_t> pixels, grey;
    vmplat::WorkImage image;
    explicit Photo(const std::string& path) {
        vmsys::codecs::Frame frame;
        if (vmsys::codecs::decodeFile(path, frame) != vmsys::codecs::Status::Ok) {
            // A constructor cannot return a failure, so this marks the test as failed and leaves
            // both buffers empty; the caller has to check before using them.
            ADD_FAILURE() << "cannot read " << path;
            return;
        }
        const std::size_t bpp = frame.bytesPerPixel();
        pixels.resize(static_cast<std::size_t>(frame.width) * frame.height * 3);
        grey.resize(static_cast<std::size_t>(frame.width) * frame.height);
        for (std::uint32_t y = 0; y < frame.height; ++y)
            for (std::uint32_t x = 0; x < frame.width; ++x) {
                // Rows are stepped by the frame's stride, which may be longer than the pixels in
                // them, while the copies are packed tight.
                const std::uint8_t* p = &frame.pixels[y * frame.stride() + x * bpp];
                std::memcpy(&pixels[(static_cast<std::size_t>(y) * frame.width + x) * 3], p, 3);
                grey[static_cast<std::size_t>(y) * frame.width + x] =
                    static_cast<std::uint8_t>((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
            }
        image.width = static_cast<std::int32_t>(frame.width);
        image.height = static_cast<std::int32_t>(frame.height);
        image.stride = image.width * 3;
        image.bytesPerPixel = 3;
        image.data = pixels.data();
    }
};

// The worse eye's distance from its label, in eye distances.
inline double worseEye(const double* got, const double* label) {
    // With labels 60 pixels apart and points 3 and 6 pixels off, the result is 6 / 60 = 0.1. The
    // two labelled eyes must not coincide, as their distance is the divisor.
    const double d = std::hypot(label[2] - label[0], label[3] - label[1]);
    return std::max(std::hypot(got[0] - label[0], got[1] - label[1]), std::hypot(got[2] - label[2], got[3] - label[3])) / d;
}

}  // namespace eyerefinetest
