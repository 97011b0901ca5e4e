// What showing an open photo costs: one full repaint of a 1920 x 1080 viewport of a
// single view holding a 6000 x 4000 rendering and its 1200 x 800 preview, at fit zoom
// (the preview is drawn), at zoom 1.0 in the middle (the full resolution is drawn) and
// at zoom 1.0 split; and the recomputation of both clipping warnings from the preview.
// Floors in the same run: QPainter::drawImage of a 32-bit image of the same size, scale
// and hints into a 1920 x 1080 image, and a memcpy of the preview.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "synthetic_photo.h"
#include "view_test_support.h"
#include "views/ClippingOverlays.h"
#include "views/SingleImageArea.h"

namespace {

const QSize kFull(6000, 4000);
const QSize kPreview(1200, 800);
const QSize kViewport(1920, 1080);
constexpr QPainter::RenderHints kHints =
    QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform;

struct Scene {
    Scene() : doc(kFull, kPreview) {
        const QImage fullBefore = viewtest::syntheticPhoto(kFull, false);
        const QImage fullAfter = viewtest::syntheticPhoto(kFull, true);
        doc.platform.setRendering(FullResOriginal, fullBefore);
        doc.platform.setRendering(FullResCorrected, fullAfter);
        doc.platform.setRendering(LowResOriginal, fullBefore.scaled(kPreview, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        doc.platform.setRendering(LowResCorrected, fullAfter.scaled(kPreview, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        doc.deliver(AllImageTypes);
        doc.image->setLoadStatus(Loaded);
        preview = doc.image->image(LowResCorrected);
        preview32 = preview.convertToFormat(QImage::Format_RGB32);
        full32 = doc.image->image(FullResCorrected).convertToFormat(QImage::Format_RGB32);
    }
    viewtest::TestDocument doc;
    QImage preview, preview32, full32;
};

Scene& scene() {
    static Scene s;
    return s;
}

struct View {
    explicit View(AbstractImageArea::DisplayMode mode) {
        view.setDisplayMode(mode);
        view.resize(kViewport);
        view.show();
        view.setVmrImage(scene().doc.image);
    }
    void repaint(QImage& target) {
        QPainter painter(&target);
        view.viewport()->render(&painter);
    }
    SingleImageArea view;
};

void floorDraw(benchmark::State& state, const QImage& source, double scale, QPointF offset) {
    QImage target(kViewport, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&target);
        painter.setRenderHints(kHints);
        painter.translate(offset);
        painter.scale(scale, scale);
        painter.drawImage(QRectF(0, 0, kFull.width(), kFull.height()), source);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// One floor drawing: the same picture size, scale, placement and hints, without a view.
struct Floor {
    const QImage* source;
    double scale;
    QPointF offset;
    void draw(QImage& target) const {
        QPainter painter(&target);
        painter.setRenderHints(kHints);
        painter.translate(offset);
        painter.scale(scale, scale);
        painter.drawImage(QRectF(0, 0, kFull.width(), kFull.height()), *source);
    }
};

// The repaint is what the benchmark times. The floor is drawn in the same loop, timed
// apart, so that the ratio sees the same machine load as the repaint.
void repaint(benchmark::State& state, View& v, const Floor& floor) {
    using Clock = std::chrono::steady_clock;
    QImage target(kViewport, QImage::Format_RGB32);
    QImage floorTarget(kViewport, QImage::Format_RGB32);
    v.repaint(target);  // warm: pictures converted, caches filled
    floor.draw(floorTarget);
    Clock::duration viewTime{}, floorTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        v.repaint(target);
        const auto t1 = Clock::now();
        state.PauseTiming();
        floor.draw(floorTarget);
        floorTime += Clock::now() - t1;
        viewTime += t1 - t0;
        state.ResumeTiming();
        benchmark::DoNotOptimize(target.constBits());
        benchmark::DoNotOptimize(floorTarget.constBits());
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["floor_ms"] = std::chrono::duration<double, std::milli>(floorTime).count() / state.iterations();
    state.counters["x_floor"] = double(viewTime.count()) / double(std::max<Clock::rep>(1, floorTime.count()));
}

// The preview is what a fitted view shows while the full resolution is still on its
// way (at fit zoom on this viewport the view already asks for it).
struct PreviewsOnly {
    PreviewsOnly() { scene().doc.image->setAvailableImages(LowResOriginal | LowResCorrected); }
    ~PreviewsOnly() { scene().doc.image->setAvailableImages(AllImageTypes); }
};

void BM_RepaintFitPreview(benchmark::State& state) {
    PreviewsOnly previews;
    View v(AbstractImageArea::DisplayAfter);
    if (v.view.correctedItem()->imageKey() != scene().preview.cacheKey()) state.SkipWithError("preview not shown");
    repaint(state, v, Floor{&scene().preview32, v.view.zoom(), v.view.mapFromScene(QPointF(0, 0))});
    state.counters["zoom"] = v.view.zoom();
}

void BM_FloorFitPreview(benchmark::State& state) {
    View v(AbstractImageArea::DisplayAfter);  // for the same zoom and placement
    const QPointF origin = v.view.mapFromScene(QPointF(0, 0));
    floorDraw(state, scene().preview32, v.view.zoom(), origin);
}

void centreAtOne(SingleImageArea& view) {
    view.setZoom(1.0f);
    view.centerOn(QPointF(kFull.width() / 2.0, kFull.height() / 2.0));
}

void BM_RepaintZoom1FullRes(benchmark::State& state) {
    View v(AbstractImageArea::DisplayAfter);
    centreAtOne(v.view);
    if (!scene().doc.image->shouldComputeFullRes()) state.SkipWithError("full resolution not wanted");
    repaint(state, v, Floor{&scene().full32, 1.0, v.view.mapFromScene(QPointF(0, 0))});
}

void BM_RepaintZoom1Split(benchmark::State& state) {
    View v(AbstractImageArea::DisplaySplit);
    centreAtOne(v.view);
    v.view.centerPreviewSlider();
    centreAtOne(v.view);
    v.view.setSliderPosition(kFull.width() / 2.0);
    repaint(state, v, Floor{&scene().full32, 1.0, v.view.mapFromScene(QPointF(0, 0))});
}

void BM_FloorZoom1(benchmark::State& state) {
    View v(AbstractImageArea::DisplayAfter);
    centreAtOne(v.view);
    floorDraw(state, scene().full32, 1.0, v.view.mapFromScene(QPointF(0, 0)));
}

void BM_ClippingOverlays(benchmark::State& state) {
    const QImage& preview = scene().preview;
    QImage whites, blacks;
    computeClippingOverlays(preview, whites, blacks);
    for (auto _ : state) {
        computeClippingOverlays(preview, whites, blacks);
        benchmark::DoNotOptimize(whites.constBits());
        benchmark::DoNotOptimize(blacks.constBits());
    }
    state.SetBytesProcessed(state.iterations() * preview.sizeInBytes());
}

void BM_FloorPreviewMemcpy(benchmark::State& state) {
    const QImage& preview = scene().preview;
    std::vector<uchar> copy(std::size_t(preview.sizeInBytes()));
    for (auto _ : state) {
        std::memcpy(copy.data(), preview.constBits(), copy.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * preview.sizeInBytes());
}

}  // namespace

BENCHMARK(BM_RepaintFitPreview)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorFitPreview)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintZoom1FullRes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintZoom1Split)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorZoom1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClippingOverlays)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorPreviewMemcpy)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
