// What a user waits for when a photo opens: the time from ImageLoader::load until the
// document is Loaded with its corrected preview ("Intelligent Auto": open, face pass and
// preview correction included), for one generated 24-megapixel photo-like JPEG and for a
// page of six opening at once; the full-resolution upgrade of one photo; and, as the
// floor, a plain libjpeg decode of the same file at full size. The preview platform is
// measured as the loader makes it by default (the decoder stops at the preview scale,
// kSkipFullResolution) and with a full decode for the face pass; a step breakdown on the platform alone shows
// where the time goes (open, face pass, preview correction), and a second one the face
// pass's own steps (the engine's analysis with and without its face scan, the noise and
// red-eye searches, the kit's detection and analysis).
//
// Figures are wall-clock milliseconds per photo or page (manual time); each case runs a
// fixed, small number of iterations so the whole run stays short.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThreadPool>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "environment/environment.h"
#include "face_pass_steps.h"
#include "documents/ImageLoader.h"
#include "presets/PresetFile.h"
#include "presets/PresetGroup.h"
#include "resources/resources.h"
#include "vmplat/core/FaceContext.h"
#include "vmplat/core/LibraryBinding.h"
#include "vmplat/imageio/Decode.h"
#include "vmsys/codecs.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kIterations = 5;

// A photo-like 24 MP JPEG: smooth gradients, a separable texture and fine grain, a
// darker band and a bright patch, so the decoder and the corrections do real work.
const std::string& photoPath() {
    static const std::string path = [] {
        // One file per run, so runs side by side never write over each other's photo.
        const std::string p = QDir::tempPath().toStdString() + "/vm_loader_bench_" +
                              std::to_string(QCoreApplication::applicationPid()) + ".jpg";
        vmsys::codecs::Frame f;
        f.width = kWidth;
        f.height = kHeight;
        f.pixels.resize(f.stride() * kHeight);
        std::vector<float> colWave(kWidth), rowWave(kHeight);
        for (int x = 0; x < kWidth; ++x) {
            const float u = float(x) / kWidth;
            colWave[x] = 18.0f * std::sin(31.0f * u) + 7.0f * std::sin(211.0f * u * (1.0f + u));
        }
        for (int y = 0; y < kHeight; ++y) {
            const float v = float(y) / kHeight;
            rowWave[y] = 14.0f * std::sin(19.0f * v) + 6.0f * std::sin(277.0f * v * (1.0f + v));
        }
        std::mt19937 rng(11);
        std::uniform_int_distribution<int> grain(-6, 6);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = &f.pixels[size_t(y) * f.stride()];
            const float v = float(y) / kHeight;
            for (int x = 0; x < kWidth; ++x) {
                const float u = float(x) / kWidth;
                float base = 70.0f + 60.0f * u + 40.0f * (1.0f - v) + colWave[x] + rowWave[y];
                if (v > 0.7f) base *= 0.6f;  // a shadowed foreground
                const bool patch = u > 0.6f && u < 0.8f && v > 0.2f && v < 0.4f;
                for (int c = 0; c < 3; ++c) {
                    const float cast = c == 0 ? 1.08f : (c == 1 ? 1.0f : 0.9f);  // B, G, R: cool cast
                    float s = (patch ? 225.0f : base * cast) + float(grain(rng));
                    row[x * 3 + c] = uint8_t(s < 0 ? 0 : (s > 255 ? 255 : s));
                }
            }
        }
        const vmsys::codecs::FrameView view{f.width, f.height, 3, 8, f.stride(), f.pixels.data()};
        vmsys::codecs::WriteOptions options;
        options.quality = 0.92f;
        vmsys::codecs::encodeFile(p, vmsys::codecs::ContainerFormat::Jpeg, view, options);
        return p;
    }();
    return path;
}

QSharedPointer<Preset> intelligentAuto() {
    static QSharedPointer<Preset> preset = [] {
        vmInitPresetResources();
        PresetCollection presets;
        QString error;
        QSharedPointer<Preset> copy;
        if (!readPresetFile(":/presets/trovane.preset", true, false, presets, &error) ||
            presets.groups.empty())
            return copy;
        if (const QSharedPointer<Preset> found = presets.groups[0]->findPreset("Intelligent Auto", "en")) {
            copy = QSharedPointer<Preset>::create();
            copy->copyParamsFrom(*found);
        }
        return copy;
    }();
    return preset;
}

SharedVmrImage makeDocument() {
    auto image = SharedVmrImage::create(QString::fromStdString(photoPath()));
    auto preset = QSharedPointer<Preset>::create();
    preset->copyParamsFrom(*intelligentAuto());
    image->setPreset(preset, "carousel", NO_UNDO);
    image->setVisibilityStatus(Shown);
    image->setLoadPriority(1000);
    return image;
}

bool previewReady(const SharedVmrImage& image) {
    return image->loadStatus() == Loaded && image->availableImages().testFlag(LowResCorrected);
}

template <typename Done>
void spinUntil(Done done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

void unloadAll(ImageLoader& loader, const QList<SharedVmrImage>& images) {
    QList<QFuture<void>> unloads;
    for (const SharedVmrImage& image : images) unloads.append(loader.unload(image));
    spinUntil([&] {
        for (const QFuture<void>& f : unloads)
            if (!f.isFinished()) return false;
        return true;
    });
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Arg 1: the loader's default preview platform (kSkipFullResolution); 0: a full decode
// for the face pass.
void BM_LoadToCorrectedPreview(benchmark::State& state) {
    if (!intelligentAuto()) {
        state.SkipWithError("no built-in preset");
        return;
    }
    ImageLoader loader(true);
    loader.setPreviewPlatformFlags(state.range(0) ? QVMRPlatform::kSkipFullResolution : 0);
    QSize original;
    for (auto _ : state) {
        SharedVmrImage image = makeDocument();
        QElapsedTimer timer;
        timer.start();
        loader.load(image);
        spinUntil([&] { return previewReady(image) || image->loadStatus() == LoadFailed; });
        state.SetIterationTime(double(timer.nsecsElapsed()) * 1e-9);
        if (image->loadStatus() != Loaded) state.SkipWithError("the photo did not load");
        original = image->fullResSize();
        unloadAll(loader, {image});
    }
    if (original != QSize(kWidth, kHeight)) state.SkipWithError("wrong original size reported");
}
BENCHMARK(BM_LoadToCorrectedPreview)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kIterations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Six photos of one page loading at once; time until the last has its corrected preview.
void BM_PageOfSix(benchmark::State& state) {
    ImageLoader loader(true);
    loader.setPreviewPlatformFlags(state.range(0) ? QVMRPlatform::kSkipFullResolution : 0);
    for (auto _ : state) {
        QList<SharedVmrImage> page;
        for (int i = 0; i < 6; ++i) page.append(makeDocument());
        QElapsedTimer timer;
        timer.start();
        for (const SharedVmrImage& image : page) loader.load(image);
        spinUntil([&] {
            for (const SharedVmrImage& image : page)
                if (!previewReady(image) && image->loadStatus() != LoadFailed) return false;
            return true;
        });
        state.SetIterationTime(double(timer.nsecsElapsed()) * 1e-9);
        for (const SharedVmrImage& image : page)
            if (image->loadStatus() != Loaded) state.SkipWithError("a photo did not load");
        unloadAll(loader, page);
    }
}
BENCHMARK(BM_PageOfSix)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// From the full-resolution wish until the corrected full-resolution rendering is there.
void BM_FullResolutionUpgrade(benchmark::State& state) {
    ImageLoader loader(true);
    loader.setPreviewPlatformFlags(QVMRPlatform::kSkipFullResolution);
    for (auto _ : state) {
        SharedVmrImage image = makeDocument();
        loader.load(image);
        spinUntil([&] { return previewReady(image) || image->loadStatus() == LoadFailed; });
        QElapsedTimer timer;
        timer.start();
        image->setShouldComputeFullRes(true);
        spinUntil([&] { return image->availableImages().testFlag(FullResCorrected); });
        state.SetIterationTime(double(timer.nsecsElapsed()) * 1e-9);
        if (image->image(FullResCorrected).size() != QSize(kWidth, kHeight))
            state.SkipWithError("wrong full-resolution size");
        unloadAll(loader, {image});
    }
}
BENCHMARK(BM_FullResolutionUpgrade)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Where the preview time goes, on a preview platform alone: the open (decode, scaling,
// display buffers; the face pass starts on the platform's worker), the first preview
// apply (waits for the face pass, then corrects) and a second apply of other parameters
// (the correction alone). Face pass = first apply - second apply.
void BM_PreviewSteps(benchmark::State& state) {
    const int flags = QVMRPlatform::kLowResolution | (state.range(0) ? QVMRPlatform::kSkipFullResolution : 0);
    double openMs = 0, firstApplyMs = 0, correctionMs = 0;
    for (auto _ : state) {
        QVMRPlatform platform(flags);
        QElapsedTimer timer;
        timer.start();
        platform.open(QString::fromStdString(photoPath()), ImageLoader::kPreviewSize, nullptr, nullptr, {});
        const double open = double(timer.nsecsElapsed()) * 1e-6;
        QVMRParams params(*intelligentAuto()->params());
        VMRDetector detector;
        timer.restart();
        platform.apply(params, &detector, false);
        const double first = double(timer.nsecsElapsed()) * 1e-6;
        params.block(0).contrastOn = 1;
        params.block(0).contrast += 0.1f;
        timer.restart();
        platform.apply(params, &detector, false);
        const double second = double(timer.nsecsElapsed()) * 1e-6;
        state.SetIterationTime((open + first) * 1e-3);
        openMs += open;
        firstApplyMs += first;
        correctionMs += second;
    }
    const double n = double(state.iterations());
    state.counters["open ms"] = openMs / n;
    state.counters["face pass ms"] = (firstApplyMs - correctionMs) / n;
    state.counters["correction ms"] = correctionMs / n;
}
BENCHMARK(BM_PreviewSteps)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kIterations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What the face pass on the preview consists of; BM_PreviewSteps measures the pass as it runs.
void BM_FacePassParts(benchmark::State& state) {
    measureFacePassSteps(state, photoPath(), ImageLoader::kPreviewSize, VM_BENCH_PLUGIN_DIR);
}
BENCHMARK(BM_FacePassParts)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor: libjpeg(-turbo) decoding the same file at full size into RGB rows.
void BM_PlainDecode(benchmark::State& state) {
    std::vector<unsigned char> pixels(size_t(kWidth) * kHeight * 3);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        FILE* file = std::fopen(photoPath().c_str(), "rb");
        if (!file) {
            state.SkipWithError("no photo");
            return;
        }
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr jerr;
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_decompress(&cinfo);
        jpeg_stdio_src(&cinfo, file);
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = JCS_RGB;
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = &pixels[size_t(cinfo.output_scanline) * cinfo.output_width * 3];
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        std::fclose(file);
        benchmark::DoNotOptimize(pixels.data());
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_PlainDecode)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Pixmaps (the document's thumbnail) need a GUI application; nothing is shown.
    qputenv("QT_QPA_PLATFORM", "minimal");
    QApplication app(argc, argv);
    Environment::setAppName("Velmora Bench");
    Environment::setPluginFolder(QString::fromUtf8(VM_BENCH_PLUGIN_DIR));
    photoPath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(photoPath().c_str());
    return 0;
}
