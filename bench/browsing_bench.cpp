// What browsing a large folder costs: film-strip thumbnails and the histogram.
//
// Thumbnails, over 500 paths (hard links to a dozen generated 24-megapixel JPEGs):
//   BM_StripThumbnail   the strip's decoded route per file: a throw-away platform facade
//                       decoding into 94 x 94, the warning badge, the pixmap;
//   BM_FacadeCreation   the throw-away facade alone;
//   BM_PlainEighth      the floor: libjpeg(-turbo) decoding the same file at scale 1/8 on
//                       one thread;
//   BM_StripSweep       all 500 cells painted at once and thumbnailed through the pool
//                       while the GUI thread answers, against the floor's total.
// Histogram, on a 24-megapixel buffer:
//   BM_HistogramCompute the platform's computation over the whole buffer;
//   BM_Memcpy           a memcpy of that buffer, the yardstick;
//   BM_HistogramPanel   Histogram::setData plus a repaint for an opened 24 MP photo (it
//                       reads the preview only).
//
// Figures are wall-clock milliseconds (manual time) per file, sweep or call.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListView>
#include <QPixmapCache>
#include <QThreadPool>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "environment/environment.h"
#include "views/FilmStripWidget.h"
#include "views/HistogramWidget.h"
#include "views/OpenFileManager.h"
#include "vmplat/lut/histogram.h"
#include "vmplat/qt/QVMRPlatform.h"
#include "vmsys/codecs.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kPhotos = 12;
constexpr int kPaths = 500;

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Photo-like frames (gradients, texture, grain, a bright patch), each a little different.
vmsys::codecs::Frame makeFrame(int seed) {
    vmsys::codecs::Frame f;
    f.width = kWidth;
    f.height = kHeight;
    f.pixels.resize(f.stride() * kHeight);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> grain(-6, 6);
    const float phase = 0.7f * seed;
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = &f.pixels[size_t(y) * f.stride()];
        const float v = float(y) / kHeight;
        for (int x = 0; x < kWidth; ++x) {
            const float u = float(x) / kWidth;
            const float base = 60.0f + 70.0f * u + 40.0f * (1.0f - v) + 18.0f * std::sin(31.0f * u + phase) +
                               12.0f * std::sin(23.0f * v - phase);
            const bool patch = u > 0.6f && u < 0.8f && v > 0.2f && v < 0.4f;
            for (int c = 0; c < 3; ++c) {
                const float cast = c == 0 ? 1.08f : (c == 1 ? 1.0f : 0.9f);
                const float s = (patch ? 225.0f : base * cast) + float(grain(rng));
                row[x * 3 + c] = uint8_t(s < 0 ? 0 : (s > 255 ? 255 : s));
            }
        }
    }
    return f;
}

// A folder of its own run: kPhotos generated JPEGs and kPaths hard links to them.
struct Folder {
    Folder() {
        dir = QDir::tempPath() + QStringLiteral("/vm_browsing_bench_%1").arg(QCoreApplication::applicationPid());
        QDir().mkpath(dir);
        QStringList photos;
        for (int i = 0; i < kPhotos; ++i) {
            const vmsys::codecs::Frame f = makeFrame(i + 1);
            const vmsys::codecs::FrameView view{f.width, f.height, 3, 8, f.stride(), f.pixels.data()};
            vmsys::codecs::WriteOptions options;
            options.quality = 0.92f;
            const QString p = dir + QStringLiteral("/photo%1.jpg").arg(i);
            vmsys::codecs::encodeFile(p.toStdString(), vmsys::codecs::ContainerFormat::Jpeg, view, options);
            photos << p;
        }
        for (int i = 0; i < kPaths; ++i) {
            const QString link = dir + QStringLiteral("/%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
            ::link(photos[i % kPhotos].toLocal8Bit().constData(), link.toLocal8Bit().constData());
            paths << link;
        }
    }
    ~Folder() { QDir(dir).removeRecursively(); }
    QString dir;
    QStringList paths;
};

Folder& folder() {
    static Folder f;
    return f;
}

// libjpeg at scale 1/8 into RGB rows.
void decodeEighth(const QString& path, std::vector<unsigned char>& pixels) {
    FILE* file = std::fopen(path.toLocal8Bit().constData(), "rb");
    if (!file) return;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    jpeg_start_decompress(&cinfo);
    pixels.resize(size_t(cinfo.output_width) * cinfo.output_height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &pixels[size_t(cinfo.output_scanline) * cinfo.output_width * 3];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
}

void BM_StripThumbnail(benchmark::State& state) {
    const QStringList& paths = folder().paths;
    int i = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        QImage thumb;
        if (FilmStripThumbsCache::decodeWithPlatform(thumb, paths[i++ % kPaths], QSize(94, 94)) != 0) {
            state.SkipWithError("decode failed");
            return;
        }
        const QPixmap pixmap = FilmStripThumbsCache::badged(thumb);
        benchmark::DoNotOptimize(pixmap.cacheKey());
        state.SetIterationTime(secondsSince(start));
    }
}
BENCHMARK(BM_StripThumbnail)->Iterations(24)->UseManualTime()->Unit(benchmark::kMillisecond);

// What the throw-away facade of each decode costs on its own.
void BM_FacadeCreation(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = Clock::now();
        QVMRPlatform platform(0, nullptr);
        benchmark::DoNotOptimize(platform.platform());
        state.SetIterationTime(secondsSince(start));
    }
}
BENCHMARK(BM_FacadeCreation)->Iterations(24)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PlainEighth(benchmark::State& state) {
    const QStringList& paths = folder().paths;
    std::vector<unsigned char> pixels;
    int i = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        decodeEighth(paths[i++ % kPaths], pixels);
        benchmark::DoNotOptimize(pixels.data());
        state.SetIterationTime(secondsSince(start));
    }
}
BENCHMARK(BM_PlainEighth)->Iterations(24)->UseManualTime()->Unit(benchmark::kMillisecond);

// The whole strip at once: a strip wide enough to show every cell, painted once; done
// when every cell has its thumbnail. The counter floor_ms is the single-thread floor's
// total for the same files.
void BM_StripSweep(benchmark::State& state) {
    const QStringList& paths = folder().paths;
    std::vector<unsigned char> pixels;
    const auto floorStart = Clock::now();
    for (const QString& path : paths) decodeEighth(path, pixels);
    const double floorSeconds = secondsSince(floorStart);
    for (auto _ : state) {
        QPixmapCache::clear();
        OpenFileManager manager(nullptr, 1);
        QList<SharedVmrImage> images;
        for (const QString& path : paths) images << SharedVmrImage(new VmrImage(path));
        FilmStripWidget strip;
        strip.setOpenFileManager(&manager);
        manager.addImages(images, false);
        strip.resize(kPaths * 100 + 120, 136);
        strip.show();
        QCoreApplication::processEvents();
        const auto start = Clock::now();
        strip.listView()->viewport()->repaint();
        while (strip.thumbsCache()->pendingCount() > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        state.SetIterationTime(secondsSince(start));
        int cached = 0;
        for (const QString& path : paths) {
            QPixmap p;
            if (QPixmapCache::find(QDir::toNativeSeparators(path), &p)) ++cached;
        }
        state.counters["cached"] = cached;
        manager.closeAllFiles();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["floor_ms"] = floorSeconds * 1000.0;
    state.counters["threads"] = QThreadPool::globalInstance()->maxThreadCount();
}
BENCHMARK(BM_StripSweep)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// A 24 MP blue-first buffer with photo-like content.
const std::vector<std::uint8_t>& bigBuffer() {
    static const std::vector<std::uint8_t> pixels = [] {
        vmsys::codecs::Frame f = makeFrame(5);
        return std::vector<std::uint8_t>(f.pixels.begin(), f.pixels.end());
    }();
    return pixels;
}

void BM_HistogramCompute(benchmark::State& state) {
    const std::vector<std::uint8_t>& pixels = bigBuffer();
    vmplat::HistogramSource src;
    src.pixels = pixels.data();
    src.width = kWidth;
    src.height = kHeight;
    src.stride = int(pixels.size() / kHeight);
    src.bytesPerPixel = 3;
    std::uint8_t out[1024];
    for (auto _ : state) {
        const auto start = Clock::now();
        vmplat::computeHistogram(out, src, nullptr, 0);
        benchmark::DoNotOptimize(out);
        state.SetIterationTime(secondsSince(start));
    }
}
BENCHMARK(BM_HistogramCompute)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
    const std::vector<std::uint8_t>& pixels = bigBuffer();
    std::vector<std::uint8_t> copy(pixels.size());
    for (auto _ : state) {
        const auto start = Clock::now();
        std::memcpy(copy.data(), pixels.data(), pixels.size());
        benchmark::DoNotOptimize(copy.data());
        state.SetIterationTime(secondsSince(start));
    }
}
BENCHMARK(BM_Memcpy)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HistogramPanel(benchmark::State& state) {
    QVMRPlatform platform(0, nullptr);
    if (platform.open(folder().paths.first(), 1200, nullptr, nullptr, {}) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    HistogramWidget panel;
    panel.resize(334, 152);
    panel.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        const auto start = Clock::now();
        panel.updateHistogram(&platform, 0, nullptr);
        panel.histogram()->repaint();
        state.SetIterationTime(secondsSince(start));
    }
}
BENCHMARK(BM_HistogramPanel)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Environment::setAppName("Velmora Bench");
    Environment::setPluginFolder(QString::fromUtf8(VM_BENCH_PLUGIN_DIR));
    folder();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
