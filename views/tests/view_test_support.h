// What the image-view tests share: a scripted platform whose renderings are flat
// colours and whose mask rendering waits for the test, and a document wired to it.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QImage>
#include <QSize>
#include <QTransform>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vm_test_wait.h"
#include "StubPlatform.h"
#include "documents/ImageModel.h"
#include "documents/VmrImage.h"
#include "vmplat/qt/QVMRPlatform.h"

namespace viewtest {

// A counting semaphore on the standard library's mutex, which the thread sanitizer sees.
class Semaphore {
public:
    void release(int n = 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        count_ += n;
        cv_.notify_all();
    }
    void acquire() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return count_ > 0; });
        --count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
};

// Turns the event loop until `done` holds; the deadline only turns a hang into a failure.
inline bool waitUntil(const std::function<bool()>& done) { return vmtest::waitUntil(done, 30000); }

// Renderings: one flat colour per (uncorrected, full resolution). Mask rendering counts
// its calls and holds each one until the test lets it pass.
class ViewPlatform final : public testplatform::StubPlatform {
public:
    ViewPlatform(QSize full, QSize low) : full_(full), low_(low) {
        fill(0, low, qRgb(220, 30, 30));      // 1: uncorrected preview, red
        fill(1, full, qRgb(30, 200, 30));     // 2: uncorrected full, green
        fill(2, low, qRgb(30, 30, 220));      // 4: corrected preview, blue
        fill(3, full, qRgb(230, 230, 30));    // 8: corrected full, yellow
        maskPixels.assign(16 * 16 * 4, 0x80);
    }

    std::atomic<int> maskCalls{0};
    Semaphore maskEntered;  // released as each mask rendering starts
    Semaphore maskGate;     // each rendering takes one permit before it returns

    static int slotOf(bool uncorrected, bool full) { return (uncorrected ? 0 : 2) + (full ? 1 : 0); }

    // Replaces the rendering with ImageTypes bit `bit` by `picture`.
    void setRendering(int bit, const QImage& picture) {
        const int slot = bit == 1 ? 0 : bit == 2 ? 1 : bit == 4 ? 2 : 3;
        const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
        vmplat::PlatformImage& r = records_[slot];
        r.width = rgb.width();
        r.height = rgb.height();
        r.channels = 3;
        r.stride = (rgb.width() * 3 + 3) / 4 * 4;
        pixels_[slot].assign(std::size_t(r.stride) * rgb.height(), 0);
        for (int y = 0; y < rgb.height(); ++y)
            std::memcpy(pixels_[slot].data() + std::size_t(y) * r.stride, rgb.constScanLine(y), std::size_t(rgb.width()) * 3);
        r.planes[0] = pixels_[slot].data();
        r.planes[1] = pixels_[slot].data() + 1;
        r.planes[2] = pixels_[slot].data() + 2;
    }

    // Changes one pixel of the rendering with ImageTypes bit `bit` (1, 2, 4 or 8).
    void setPixel(int bit, int x, int y, QRgb colour) {
        const int slot = bit == 1 ? 0 : bit == 2 ? 1 : bit == 4 ? 2 : 3;
        std::uint8_t* p = pixels_[slot].data() + std::size_t(y) * records_[slot].stride + x * 3;
        p[0] = std::uint8_t(qRed(colour));
        p[1] = std::uint8_t(qGreen(colour));
        p[2] = std::uint8_t(qBlue(colour));
    }

    std::int32_t describeImage(vmplat::PlatformImage* out, bool uncorrected, bool fullResolution) override {
        *out = records_[slotOf(uncorrected, fullResolution)];
        return 0;
    }
    // With a monitor profile the screen copies of the renderings are their negatives: colours
    // no sRGB reader must see.
    bool monitorProfile = false;
    std::int32_t describeScreenImage(vmplat::PlatformImage* out, bool uncorrected,
                                     bool fullResolution) override {
        if (!monitorProfile) return 1;
        const int slot = slotOf(uncorrected, fullResolution);
        const vmplat::PlatformImage& r = records_[slot];
        screenPixels_[slot] = pixels_[slot];
        for (std::uint8_t& v : screenPixels_[slot]) v = std::uint8_t(255 - v);
        *out = r;
        out->planes[0] = screenPixels_[slot].data();
        out->planes[1] = screenPixels_[slot].data() + 1;
        out->planes[2] = screenPixels_[slot].data() + 2;
        return 0;
    }
    std::int32_t renderLayerMasks(vmplat::PlatformImage* a, vmplat::PlatformImage* b, const ParamsView*,
                                  std::int32_t, std::int32_t, float, std::int32_t, std::int32_t) override {
        ++maskCalls;
        maskEntered.release();
        maskGate.acquire();
        vmplat::PlatformImage m;
        m.width = 16;
        m.height = 16;
        m.stride = 64;
        m.channels = 4;
        m.hasAlpha = true;
        m.planes[0] = maskPixels.data();
        m.planes[1] = maskPixels.data() + 1;
        m.planes[2] = maskPixels.data() + 2;
        *a = m;
        *b = m;
        return 0;
    }

    // Answers histogramStatus; on 0 copies histogramTable and notes what it was asked.
    std::int32_t histogram(std::uint8_t* out, const CropGeometry* region, bool uncorrected, std::int32_t) override {
        lastHistogramRegion = region;
        lastHistogramUncorrected = uncorrected;
        if (histogramStatus == 0) std::memcpy(out, histogramTable.data(), histogramTable.size());
        return histogramStatus;
    }
    ~ViewPlatform() override = default;

    std::vector<std::uint8_t> maskPixels;
    std::int32_t histogramStatus = -1;
    std::vector<std::uint8_t> histogramTable = std::vector<std::uint8_t>(1024, 0);
    const CropGeometry* lastHistogramRegion = nullptr;
    bool lastHistogramUncorrected = false;

private:
    void fill(int slot, QSize size, QRgb colour) {
        auto& pixels = pixels_[slot];
        vmplat::PlatformImage& r = records_[slot];
        r.width = size.width();
        r.height = size.height();
        r.channels = 3;
        r.stride = (size.width() * 3 + 3) / 4 * 4;
        pixels.assign(std::size_t(r.stride) * size.height(), 0);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                std::uint8_t* p = pixels.data() + std::size_t(y) * r.stride + x * 3;
                p[0] = std::uint8_t(qRed(colour));
                p[1] = std::uint8_t(qGreen(colour));
                p[2] = std::uint8_t(qBlue(colour));
            }
        r.planes[0] = pixels.data();
        r.planes[1] = pixels.data() + 1;
        r.planes[2] = pixels.data() + 2;
    }

    QSize full_, low_;
    std::vector<std::uint8_t> pixels_[4];
    std::vector<std::uint8_t> screenPixels_[4];
    vmplat::PlatformImage records_[4];
};

// The colours of the four renderings, by ImageTypes bit.
inline QRgb renderingColour(int bit) {
    switch (bit) {
    case 1: return qRgb(220, 30, 30);
    case 2: return qRgb(30, 200, 30);
    case 4: return qRgb(30, 30, 220);
    default: return qRgb(230, 230, 30);
    }
}

// A document on the scripted platform with its geometry model, the previews delivered.
struct TestDocument {
    TestDocument(QSize full, QSize low, const QTransform& transform = QTransform())
        : platform(full, low), facade(&platform, QVMRPlatform::Ownership::Borrow), model(new ImageModel) {
        image = SharedVmrImage(new VmrImage(QStringLiteral("/nowhere/photo.jpg")));
        image->setPlatform(&facade);
        model->setSize(low, full);
        model->setTransform(transform);
        image->setImageSizes(full, low);
        image->setImageModel(model.get());
        deliver(LowResOriginal | LowResCorrected);
    }
    ~TestDocument() { image.clear(); }

    // The loader's step: renderings read from the platform and announced.
    void deliver(ImageTypes bits) {
        image->setAvailableImages(image->availableImages() | bits);
        image->setImages(bits);
    }

    ViewPlatform platform;
    QVMRPlatform facade;
    std::unique_ptr<ImageModel> model;
    SharedVmrImage image;
};

// A transform that turns an image of `size` a quarter turn clockwise and moves it back
// to begin at (0, 0).
inline QTransform quarterTurn(QSize size) {
    return QTransform(0, 1, -1, 0, size.height(), 0);
}

}  // namespace viewtest
