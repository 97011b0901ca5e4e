/*
 * Runs the kit's face detector and landmark locator on one grey image and brings the 62 fitted
 * points back as plain values. A detection is turned into a locator input by fitDetected and
 * handed to fitInput, which creates a locator for that call alone, installs the pack's models,
 * adds one face, fits it and releases the locator, so two fits share no locator. The parallel loop
 * and the image enlargement stand apart from this path.
 */
#include "fitpath.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "locator/face_input.h"
#include "locator/locator_process.h"

namespace loctrain {

using namespace vmrk;

Detector::Detector() {
    if (createRetouchEngine(&engine_) != 0 || !engine_) throw std::runtime_error("cannot create the engine");
}

Detector::~Detector() {
    if (engine_) engine_->ops->release(engine_);
}

// Box borders count as inside, and the distance is measured from c to the box centre. A failed
// detector call and an empty list both end with found still false.
Detection Detector::detect(const GreyView& image, Pt c) const {
    ImageDescriptor d{};
    d.format = kFmtGrey;
    d.width = uint32_t(image.width);
    d.height = uint32_t(image.height);
    d.planes[0].stride = image.width;
    d.planes[0].data = const_cast<uint8_t*>(image.pixels);
    vmrk::VMR_FACE* faces = nullptr;
    int32_t count = 0;
    Detection best;
    if (engine_->ops->detectFaces(engine_, &d, &faces, &count) < 0) count = 0;
    double bestDistance = 1e300;
    for (int32_t i = 0; i < count; ++i) {
        const KitRect& r = faces[i].faceRect;
        if (c.x < r.x || c.y < r.y || c.x > r.x + r.width || c.y > r.y + r.height) continue;
        const double dd = std::hypot(r.x + r.width / 2.0 - c.x, r.y + r.height / 2.0 - c.y);
        if (dd < bestDistance) {
            bestDistance = dd;
            best.found = true;
            best.face = faces[i];
            // The copy outlives the list freed below, so it must not keep pointers that came with
            // that list.
            best.face.landmarkCopy = nullptr;
            best.face.landmarks = nullptr;
        }
    }
    if (faces) engine_->ops->freeFaces(engine_, faces, count);
    return best;
}

FitResult fitInput(const GreyView& image, const vmrk::LocatorFaceInput& input, const PackModels& models,
                   int32_t levelCount, FitMode mode) {
    using namespace vmrk;
    FitResult out;
    LocatorConfig config{12, 0, levelCount};
    LandmarkLocator* loc = nullptr;
    if (createLandmarkLocator(defaultRetouchAllocator(), &config, &loc) != 0 || !loc) return out;
    // The models go in before the face is added, so that placement and fit both run on the pack's
    // tables.
    models.install(loc);
    LocatorFaceInput in = input;
    if (mode == FitMode::BoxPlacement) in.eye1X = in.eye1Y = in.eye2X = in.eye2Y = in.mouthX = in.mouthY = 0;
    if (loc->ops->addFace(loc, &in) != 0) {
        loc->ops->release(loc);
        return out;
    }
    LocatorFace* face = loc->faces->head;
    if (mode == FitMode::BoxPlacement) {
        const int32_t rc = placeInitialPose(face, loc->model96, loc->boxScale, loc->altPlacement);
        if (rc >= 0 && face->fitState) {
            placeShapeByPose(face->fitState);
            // fittedPoints holds x, y pairs with 10 fractional bits: 2100 becomes 2, as 2100 /
            // 1024 is about 2.05.
            for (int k = 0; k < 62; ++k)
                out.points[size_t(k)] = {double(nearestShift(face->fitState->fittedPoints[2 * k], 10)),
                                         double(nearestShift(face->fitState->fittedPoints[2 * k + 1], 10))};
            out.fitted = true;
            out.fitStatus = face->fitStatus;
        }
    } else {
        ImageDescriptor d{};
        d.format = kFmtGrey;
        d.width = uint32_t(image.width);
        d.height = uint32_t(image.height);
        d.planes[0].stride = image.width;
        d.planes[0].data = const_cast<uint8_t*>(image.pixels);
        const int32_t status = loc->ops->process(loc, &d);
        const int32_t* pts = nullptr;
        int32_t n = 0;
        const int32_t s = loc->ops->facePoints(loc, 0, &pts, &n);
        out.fitStatus = face->fitStatus;
        out.yaw = face->yaw;
        out.pitch = face->pitch;
        // A lost face or fit status 2 still counts as fitted as long as all 62 points came back.
        // They are copied here because the locator they were read from is released below.
        if (status >= 0 && pts && n == 62 && (s == 0 || s == kLocatorFaceLost || s == kLocatorFitStatus2)) {
            for (int k = 0; k < 62; ++k) out.points[size_t(k)] = {double(pts[2 * k]), double(pts[2 * k + 1])};
            out.fitted = true;
        }
    }
    loc->ops->release(loc);
    return out;
}

FitResult fitDetected(const GreyView& image, const vmrk::VMR_FACE& face, const PackModels& models,
                      int32_t levelCount, FitMode mode) {
    vmrk::LocatorFaceInput in{};
    const int32_t longest = std::max(image.width, image.height);
    if (vmrk::locatorInputFromFace(&face, longest, vmrk::locatorWorkingLongest(image.width, image.height), &in) != 0)
        return {};
    return fitInput(image, in, models, levelCount, mode);
}

void parallelFor(size_t n, int threads, const std::function<void(size_t, int)>& body) {
    threads = std::max(1, threads);
    if (threads == 1 || n < 2) {
        for (size_t i = 0; i < n; ++i) body(i, 0);
        return;
    }
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // Each index is handed out once, and a thread stops at the first number it draws that
            // is n or more. An exception leaving body here would end the program, since nothing
            // catches it inside the thread.
            for (size_t i; (i = next.fetch_add(1)) < n;) body(i, t);
        });
    for (std::thread& th : pool) th.join();
}

std::vector<uint8_t> enlarge(const std::vector<uint8_t>& in, int w, int h, int k) {
    std::vector<uint8_t> out(size_t(w * k) * size_t(h * k));
    for (int y = 0; y < h * k; ++y) {
        const double sy = std::clamp((y + 0.5) / k - 0.5, 0.0, double(h - 1));
        // The lower index stops at h - 2 so that y0 + 1 is still a row; with a single row it is 0
        // and at() reads that row twice.
        const int y0 = std::min(int(sy), h - 2 < 0 ? 0 : h - 2);
        const double fy = sy - y0;
        for (int x = 0; x < w * k; ++x) {
            // For w = 2 and k = 2 the positions are -0.25, 0.25, 0.75 and 1.25, clamped to 0 and 1
            // at the ends, so a row 0, 100 becomes 0, 25, 75, 100.
            const double sx = std::clamp((x + 0.5) / k - 0.5, 0.0, double(w - 1));
            const int x0 = std::min(int(sx), w - 2 < 0 ? 0 : w - 2);
            const double fx = sx - x0;
            auto at = [&](int xx, int yy) { return double(in[size_t(std::min(yy, h - 1) * w + std::min(xx, w - 1))]); };
            const double v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                             fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
            out[size_t(y) * size_t(w * k) + size_t(x)] = uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
        }
    }
    return out;
}

}  // namespace loctrain
