// The face bundle's profiles with hand-read eyes (data/profile_eyes.tsv) as samples to fit the
// profile eye locator on: each photo found by the face finding as the platform runs it, the
// locator off, its box reported in profile and the shown point the eye search leaves.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "vmplat/core/FaceContext.h"
#include "vmplat/core/KitPlanes.h"
#include "vmplat/core/ProfileEye.h"
#include "vmplat/core/VMRPlatformWin.h"
#include "vmsys/codecs.h"

namespace eyerefine {

struct ProfileEyeData {
    std::vector<vmplat::ProfileEyeSample> samples;
    std::vector<std::string> photos;     // each sample's photo
    std::vector<std::string> unmatched;  // labelled photos with no box in profile round the eye
};

namespace detail {
inline std::vector<std::string> tsvFields(const std::string& line) {
    std::vector<std::string> f;
    std::stringstream s(line);
    for (std::string v; std::getline(s, v, '\t');) f.push_back(v);
    return f;
}
// A table's rows as name -> value maps; throws on a missing file or column.
inline std::vector<std::map<std::string, std::string>> readTsv(const std::string& path,
                                                               const std::vector<std::string>& needed) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::string line;
    if (!std::getline(in, line)) throw std::runtime_error("empty table " + path);
    const std::vector<std::string> head = tsvFields(line);
    for (const std::string& n : needed)
        if (std::find(head.begin(), head.end(), n) == head.end())
            throw std::runtime_error(path + " has no column " + n);
    std::vector<std::map<std::string, std::string>> rows;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const std::vector<std::string> f = tsvFields(line);
        if (f.size() < head.size()) throw std::runtime_error("short row in " + path + ": " + line);
        std::map<std::string, std::string> r;
        for (std::size_t i = 0; i < head.size(); ++i) r[head[i]] = f[i];
        rows.push_back(std::move(r));
    }
    return rows;
}
inline double number(const std::string& s, const std::string& what) {
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || !std::isfinite(v)) throw std::runtime_error("not a number in " + what + ": " + s);
    return v;
}
}  // namespace detail

// A profile as the face finding hands it on, with the locator in use: the photo's luma, the
// box reported in profile that holds (x, y) (the nearest to it of several), and its shown point.
struct FoundProfile {
    std::shared_ptr<std::vector<std::uint8_t>> grey, recompressed;
    std::int32_t width = 0, height = 0;
    vmplat::ProfileBox box;
    double shown[2] = {};
};

namespace detail {
// A decoded frame (blue first) as the platform holds it.
inline vmplat::WorkImage workImage(const vmsys::codecs::Frame& frame, std::vector<std::uint8_t>* pixels) {
    const std::size_t bpp = frame.bytesPerPixel();
    if (bpp < 3) throw std::runtime_error("not a colour photo");
    pixels->assign(static_cast<std::size_t>(frame.width) * frame.height * 3, 0);
    for (std::uint32_t j = 0; j < frame.height; ++j)
        for (std::uint32_t i = 0; i < frame.width; ++i)
            for (int c = 0; c < 3; ++c)
                (*pixels)[(static_cast<std::size_t>(j) * frame.width + i) * 3 + c] =
                    frame.pixels[j * frame.stride() + i * bpp + c];
    vmplat::WorkImage image;
    image.width = static_cast<std::int32_t>(frame.width);
    image.height = static_cast<std::int32_t>(frame.height);
    image.stride = image.width * 3;
    image.bytesPerPixel = 3;
    image.data = pixels->data();
    return image;
}
// The luma the face finding reads.
inline std::shared_ptr<std::vector<std::uint8_t>> lumaOf(const vmplat::WorkImage& image) {
    std::vector<std::uint8_t> planes(vmplat::kitPlaneBytes(image.width, image.height));
    vmrk::ImageDescriptor d{};
    vmplat::toKitPlanes(image, true, planes.data(), &d);
    auto grey =
        std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(image.width) * image.height);
    for (std::int32_t j = 0; j < image.height; ++j)
        std::copy(d.planes[0].data + static_cast<std::size_t>(j) * d.planes[0].stride,
                  d.planes[0].data + static_cast<std::size_t>(j) * d.planes[0].stride + image.width,
                  grey->data() + static_cast<std::size_t>(j) * image.width);
    return grey;
}
}  // namespace detail

// False when no box in profile holds (x, y); throws when the photo cannot be read or analysed.
// With a `recompress` quality (0..1), also the luma of the photo saved again as a JPEG of it.
inline bool findProfile(const std::string& path, double x, double y, FoundProfile* out,
                        float recompress = 0) {
    vmsys::codecs::Frame frame;
    if (vmsys::codecs::decodeFile(path, frame) != vmsys::codecs::Status::Ok)
        throw std::runtime_error("cannot read " + path);
    std::vector<std::uint8_t> pixels;
    const vmplat::WorkImage image = detail::workImage(frame, &pixels);
    out->grey = detail::lumaOf(image);
    out->width = image.width, out->height = image.height;
    if (recompress > 0) {
        vmsys::codecs::FrameView view;
        view.width = frame.width, view.height = frame.height, view.channels = 3;
        view.stride = static_cast<std::size_t>(image.stride);
        view.pixels = pixels.data();
        std::vector<std::uint8_t> bytes;
        vmsys::codecs::Frame back;
        std::vector<std::uint8_t> backPixels;
        if (vmsys::codecs::encodeJpegMemory(view, recompress, bytes) != vmsys::codecs::Status::Ok ||
            vmsys::codecs::decodeMemory(bytes.data(), bytes.size(), back) != vmsys::codecs::Status::Ok ||
            back.width != frame.width || back.height != frame.height)
            throw std::runtime_error("cannot save again " + path);
        out->recompressed = detail::lumaOf(detail::workImage(back, &backPixels));
    }
    vmplat::PlatformEntryPoints entry{};
    vmplat::FaceContext context(entry, nullptr);
    if (!context.kitAnalyse(image, true, true, nullptr, 0))
        throw std::runtime_error("cannot analyse " + path);
    vmrk::VMR_FACE* list = nullptr;
    std::int32_t count = 0;
    if (!context.kitFaces(&list, &count)) throw std::runtime_error("no face list for " + path);
    const vmrk::VMR_FACE* found = nullptr;
    double nearest = 1e300;
    for (std::int32_t i = 0; i < count; ++i) {
        const vmrk::KitRect& b = list[i].faceRect;
        if (std::abs(list[i].yawValue) < 60 || x < b.x || x > b.x + b.width || y < b.y || y > b.y + b.height)
            continue;
        const double dd = std::hypot(b.x + b.width / 2.0 - x, b.y + b.height / 2.0 - y);
        if (dd < nearest) nearest = dd, found = &list[i];
    }
    if (!found) return false;
    // Positive views point the nose to the image's left: the first eye is the one shown.
    out->box = {double(found->faceRect.x), double(found->faceRect.y), double(found->faceRect.width),
                found->yawValue > 0};
    const vmrk::KitPoint shown = found->yawValue > 0 ? found->leftEye : found->rightEye;
    out->shown[0] = shown.x, out->shown[1] = shown.y;
    return true;
}

struct LabelledProfile {
    std::string photo, person;
    double eye[2] = {};
    double faceSide = 0;  // the labelled face square's side
};

// The hand-read profile eyes of `labels` with their people and face squares from the bundle's
// photos.tsv; throws on a missing file, column or photo.
inline std::vector<LabelledProfile> labelledProfiles(const std::string& bundle, const std::string& labels) {
    std::map<std::string, std::map<std::string, std::string>> truth;
    for (auto& r : detail::readTsv(bundle + "/photos.tsv", {"photo", "status", "w", "person", "view_bin"}))
        if (r["status"] == "face" && r["view_bin"] == "profile") truth[r["photo"]] = r;
    std::vector<LabelledProfile> out;
    for (auto& r : detail::readTsv(labels, {"photo", "facing", "eye_x", "eye_y"})) {
        const auto t = truth.find(r["photo"]);
        if (t == truth.end()) throw std::runtime_error("no profile " + r["photo"] + " in photos.tsv");
        LabelledProfile l;
        l.photo = r["photo"], l.person = t->second["person"];
        l.eye[0] = detail::number(r["eye_x"], labels), l.eye[1] = detail::number(r["eye_y"], labels);
        l.faceSide = detail::number(t->second["w"], "photos.tsv");
        out.push_back(l);
    }
    return out;
}

// The labelled profiles of the people `wanted` accepts (every person without it) as fitting
// samples, their shown points as the face finding leaves them without the locator. `bundle` is
// the face bundle's folder (photos.tsv, photos/), `labels` the hand-read eyes.
inline ProfileEyeData profileEyeData(const std::string& bundle, const std::string& labels,
                                     const std::function<bool(const std::string&)>& wanted = {}) {
    const std::vector<LabelledProfile> profiles = labelledProfiles(bundle, labels);
    ProfileEyeData out;
    const std::shared_ptr<const vmplat::ProfileEyeModel> before = vmplat::profileEyeInUse();
    vmplat::setProfileEye(std::make_shared<const vmplat::ProfileEyeModel>());
    struct Restore {
        std::shared_ptr<const vmplat::ProfileEyeModel> m;
        ~Restore() { vmplat::setProfileEye(m); }
    } restore{before};
    for (const LabelledProfile& l : profiles) {
        if (wanted && !wanted(l.person)) continue;
        FoundProfile f;
        // A JPEG quality from 0.3 to 0.9, drawn from the photo's name (the same on every system).
        std::uint32_t h = 2166136261u;
        for (unsigned char c : l.photo) h = (h ^ c) * 16777619u;
        const float quality = 0.3f + 0.01f * static_cast<float>(h % 61);
        if (!findProfile(bundle + "/photos/" + l.photo + ".jpg", l.eye[0], l.eye[1], &f, quality)) {
            out.unmatched.push_back(l.photo);
            continue;
        }
        vmplat::ProfileEyeSample s;
        s.grey = f.grey;
        s.recompressed = f.recompressed;
        s.width = f.width, s.height = f.height;
        s.box = f.box;
        s.start[0] = f.shown[0], s.start[1] = f.shown[1];
        s.eye[0] = l.eye[0], s.eye[1] = l.eye[1];
        s.faceSide = l.faceSide;
        s.person = l.person;
        out.samples.push_back(std::move(s));
        out.photos.push_back(l.photo);
    }
    return out;
}

}  // namespace eyerefine
