// Speed of batch saving. A batch of 2 x (number of cores) photo-like 12 MP JPEGs is
// saved by the ordinary save task with the built-in "Intelligent Auto" preset, timed
// from save() to saveFinished: once on every core and once with the pool limited to one
// thread. The floor beside it is the sum over the files of a plain decode and a plain
// JPEG encode at quality 0.93. Goal: the batch on every core takes at most
// 2.5 x (floor / number of cores); the correction itself is the rest of the budget.
//
// BM_SaveSteps breaks one file's save down, each step alone on one thread: the decode,
// the face pass's steps (the engine's analysis with and without its face scan, the noise
// search for the kinds the preset reads, the red-eye search on the editor-size preview and
// the kit's analysis, each only when a layer reads it, as the save runs them), the
// correction's passes (noise filter, engine, opacity blend, the kit's retouch pass; the
// rest of the apply is what the whole save leaves over) and the encode; beside them the whole save of the
// file through a platform, whose face steps run side by side.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>
#include <string>

#include "app/environment.h"
#include "documents/VmrSaveFilesTask.h"
#include "model/QVMRParams.h"
#include "presets/PresetFile.h"
#include "presets/PresetGroup.h"
#include "resources/resources.h"
#include "vmplat/core/FaceContext.h"
#include "vmplat/core/LibraryBinding.h"
#include "vmplat/core/VMRPlatformWin.h"
#include "vmplat/imageio/Decode.h"
#include "vmplat/imageio/Save.h"
#include "vmplat/passes/engine_pass.h"
#include "vmplat/passes/pixel_passes.h"
#include "vmsys/codecs.h"

namespace vc = vmsys::codecs;

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

struct Setup {
    QTemporaryDir dir;
    QStringList sources;
    QSharedPointer<Preset> preset;
    int cores = 1;
};

Setup* g_setup = nullptr;
double g_allCoresMs = 0, g_oneThreadMs = 0, g_floorMs = 0;

// A real photo enlarged to 12 MP with a per-file tint and a little grain, so each file
// has a photo's tones and a camera file's texture.
QImage photoLike(const QImage& base, int index) {
    QImage image = base.scaled(kWidth, kHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_RGB888);
    quint32 seed = 2166136261u ^ quint32(index);
    const int tint = (index % 5) * 6 - 12;
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = int(seed >> 28) - 8;
            for (int c = 0; c < 3; ++c) {
                const int v = row[x * 3 + c] + grain + (c == 0 ? tint : -tint / 2);
                row[x * 3 + c] = uchar(qBound(0, v, 255));
            }
        }
    }
    return image;
}

bool prepare(Setup& s) {
    Environment::setPluginFolder(QStringLiteral(VM_BENCH_PLUGIN_DIR));
    vmInitPresetResources();
    static PresetCollection builtIn;
    if (!readPresetFile(QStringLiteral(":/presets/trovane.preset"), true, false, builtIn) || builtIn.groups.empty())
        return false;
    s.preset = builtIn.groups[0]->findPreset(QStringLiteral("Intelligent Auto"), QStringLiteral("en"));
    if (!s.preset || !s.dir.isValid()) return false;
    s.cores = QThread::idealThreadCount();
    const QImage base(QStringLiteral(VM_BENCH_SOURCE_DIR "/platform/core/tests/data/chelsea.jpg"));
    if (base.isNull()) return false;
    QDir().mkpath(s.dir.filePath(QStringLiteral("in")));
    for (int i = 0; i < 2 * s.cores; ++i) {
        const QString path = s.dir.filePath(QStringLiteral("in/photo%1.jpg").arg(i));
        if (!photoLike(base, i).save(path, "JPEG", 92)) return false;
        s.sources.append(path);
    }
    return true;
}

// One batch from save() to saveFinished; the failures are counted into `failed`.
double saveBatch(const Setup& s, int* failed) {
    QList<SharedVmrImage> images;
    for (const QString& path : s.sources) {
        const SharedVmrImage image = SharedVmrImage::create(path);
        image->setPreset(s.preset, QStringLiteral("presetWidget"));
        images.append(image);
    }
    SaveDialogOptions options;
    options.saveLocationOption = CustomLocation;
    options.customSaveLocation = s.dir.filePath(QStringLiteral("out"));
    auto task = SaveFilesTask::create<VmrSaveFilesTask>(images, options, false, false);
    QEventLoop loop;
    QObject::connect(task.data(), &SaveFilesTask::saveFinished, &loop,
                     [&](QList<SharedVmrImage>, QList<QString>, int failedCount) {
                         *failed = failedCount;
                         loop.quit();
                     });
    QElapsedTimer timer;
    timer.start();
    task->save();
    loop.exec();
    return double(timer.nsecsElapsed()) / 1e6;
}

void BM_SaveBatchAllCores(benchmark::State& state) {
    int failed = 0;
    for (auto _ : state) {
        g_allCoresMs = saveBatch(*g_setup, &failed);
        state.SetIterationTime(g_allCoresMs / 1000.0);
    }
    state.counters["files"] = g_setup->sources.size();
    state.counters["failed"] = failed;
}

void BM_SaveBatchOneThread(benchmark::State& state) {
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    int failed = 0;
    for (auto _ : state) {
        g_oneThreadMs = saveBatch(*g_setup, &failed);
        state.SetIterationTime(g_oneThreadMs / 1000.0);
    }
    pool->setMaxThreadCount(threads);
    state.counters["failed"] = failed;
}

// Decode and encode only, one file after the other: what saving costs without any
// correction, on one core.
void BM_FloorDecodeEncode(benchmark::State& state) {
    const std::string out = g_setup->dir.filePath(QStringLiteral("floor.jpg")).toStdString();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        for (const QString& path : g_setup->sources) {
            vc::Frame frame;
            if (vc::decodeFile(path.toStdString(), frame) != vc::Status::Ok) state.SkipWithError("decode failed");
            const vc::FrameView view{frame.width, frame.height, frame.channels, frame.bitsPerSample, frame.stride(),
                                     frame.pixels.data()};
            vc::WriteOptions options;
            options.quality = 0.93f;
            if (vc::encodeFile(out, vc::ContainerFormat::Jpeg, view, options) != vc::Status::Ok)
                state.SkipWithError("encode failed");
        }
        g_floorMs = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(g_floorMs / 1000.0);
    }
}

double msSince(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

vmplat::WorkImage workImageOf(vmplat::imageio::ImageBuffer& b) {
    vmplat::WorkImage image;
    image.width = b.width;
    image.height = b.height;
    image.stride = b.stride;
    image.bytesPerPixel = b.pixelBytes();
    image.data = b.pixels.data();
    return image;
}

void BM_SaveSteps(benchmark::State& state) {
    namespace vp = vmplat;
    namespace io = vmplat::imageio;
    const std::string source = g_setup->sources.first().toStdString();
    const std::string target = g_setup->dir.filePath(QStringLiteral("steps.jpg")).toStdString();
    vp::LibraryBinding binding;
    if (!binding.bind(VM_BENCH_PLUGIN_DIR) || !binding.engine()) {
        state.SkipWithError("no engine");
        return;
    }
    QVMRParams params(*g_setup->preset->params());
    ParamsView view;
    params.toView(view);
    vp::PlatformParamSet set(view.layerCount);
    set.fromView(view);
    const vp::ApplyRecord& r = set.records[0];
    const std::int32_t flags = vp::analysisFlagsFor(QCoreApplication::applicationName().toStdString());
    double decodeMs = 0, engineMs = 0, noScanMs = 0, noiseMs = 0, redEyeMs = 0, kitMs = 0, noisePassMs = 0,
           enginePassMs = 0, blendMs = 0, retouchMs = 0, encodeMs = 0, wholeMs = 0, redEyePreviewMs = 0,
           thumbnailMs = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        io::DecodeOptions o;
        o.previewSize = 0;
        o.roomForTurning = true;
        io::DecodeResult decoded;
        if (!io::decodeImage(source, o, decoded)) {
            state.SkipWithError("decode failed");
            return;
        }
        decodeMs += msSince(t);
        io::ImageBuffer buffer = std::move(decoded.full);
        vp::WorkImage image = workImageOf(buffer);
        vp::FaceContext faces(binding.entry(), binding.engine());
        t.restart();
        faces.analyse(image, true, flags, nullptr);
        engineMs += msSince(t);
        {
            vp::FaceContext plain(binding.entry(), binding.engine());
            t.restart();
            plain.analyse(image, true, flags | VMR_FEATURE_NO_FACES, nullptr);
            noScanMs += msSince(t);
        }
        bool kinds[2] = {false, false};
        const int kind = faces.noiseKindFor(r, -1, std::string());
        if (kind >= 0) kinds[kind] = true;
        t.restart();
        faces.detectNoise(image, true, -1, std::string(), nullptr, kinds);
        noiseMs += msSince(t);
        if (r.redeye) {
            t.restart();
            std::int32_t pw = 0, ph = 0;
            io::previewDimensions(image.width, image.height, 1200, pw, ph);
            io::ImageBuffer preview;
            QElapsedTimer made;
            made.start();
            io::resampleImage(buffer, pw, ph, io::Filter::Cubic, preview);
            redEyePreviewMs += msSince(made);
            faces.detectRedEyes(image, workImageOf(preview), true);
            redEyeMs += msSince(t);
        }
        if (r.anyFaceFeature()) {
            t.restart();
            faces.kitAnalyse(image, true, true, nullptr, 0);
            kitMs += msSince(t);
        }
        const std::vector<std::uint8_t> original(image.data,
                                                 image.data + std::size_t(image.stride) * image.height);
        if (r.noiseRemovalOn && r.vmOpacity > 0) {
            vp::ApplyRecord own;
            own.copyFrom(r);
            own.iISO = -1;
            char camera[256] = {};
            own.pCameraModel = camera;
            t.restart();
            faces.noisePass(own, image, true, nullptr);
            noisePassMs += msSince(t);
        }
        if (vp::wantsEnginePass(r)) {
            vp::EngineEntryPoints engine;
            engine.apply = binding.entry().apply;
            engine.setFilterRecord = binding.entry().setFilterRecord;
            engine.engine = binding.engine();
            std::int32_t strength = 0;
            t.restart();
            vp::enginePass(r, image, faces.profile(), engine, nullptr, r.ASSOn && r.exposureOn, strength,
                           true);
            enginePassMs += msSince(t);
        }
        if (r.vmOpacity < 100) {
            vp::WorkImage before = image;
            before.data = const_cast<std::uint8_t*>(original.data());
            t.restart();
            vp::blendPass(before, image, r.vmOpacity, nullptr, false);
            blendMs += msSince(t);
        }
        if (r.anyFaceFeature()) {
            t.restart();
            faces.faceRetouchPass(image, true, true, true, r, nullptr);
            retouchMs += msSince(t);
        }
        io::EncodeRequest e;
        e.sourcePath = source;
        e.targetPath = target;
        e.buffer = &buffer;
        e.crop = io::PixelRect{0, 0, buffer.width, buffer.height};
        e.size = io::computeSaveSize(e.options, buffer.width, buffer.height);
        t.restart();
        if (!io::encodeImage(e)) state.SkipWithError("encode failed");
        encodeMs += msSince(t);
        {
            // The encode's embedded thumbnail, made alone as the encode makes it.
            io::ImageBuffer small;
            t.restart();
            io::resampleImage(buffer, 256, std::max(1, buffer.height * 256 / buffer.width),
                              io::Filter::Linear, small);
            thumbnailMs += msSince(t);
        }
        {
            vp::IVMRPlatform* platform = vp::createPlatform(
                QCoreApplication::applicationName().toUtf8().constData(), VM_BENCH_PLUGIN_DIR,
                g_setup->dir.path().toUtf8().constData(), "", false, false);
            t.restart();
            if (!platform || platform->saveImage(source.c_str(), target.c_str(), &view, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr) != 0)
                state.SkipWithError("save failed");
            const double whole = msSince(t);
            wholeMs += whole;
            if (platform) platform->release();
            state.SetIterationTime(whole / 1000.0);
        }
    }
    const double n = double(state.iterations());
    state.counters["decode ms"] = decodeMs / n;
    state.counters["engine analysis ms"] = engineMs / n;
    state.counters["engine no scan ms"] = noScanMs / n;
    state.counters["noise search ms"] = noiseMs / n;
    state.counters["red eye search ms"] = redEyeMs / n;
    state.counters["kit ms"] = kitMs / n;
    state.counters["noise pass ms"] = noisePassMs / n;
    state.counters["engine pass ms"] = enginePassMs / n;
    state.counters["blend ms"] = blendMs / n;
    state.counters["retouch pass ms"] = retouchMs / n;
    state.counters["encode ms"] = encodeMs / n;
    state.counters["of which thumbnail ms"] = thumbnailMs / n;
    state.counters["of which red eye preview ms"] = redEyePreviewMs / n;
    state.counters["whole save ms"] = wholeMs / n;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Setup setup;
    if (!prepare(setup)) {
        std::fprintf(stderr, "save bench: could not prepare the photos or the preset\n");
        return 1;
    }
    g_setup = &setup;
    for (auto* b : {benchmark::RegisterBenchmark("BM_SaveBatchAllCores", BM_SaveBatchAllCores),
                    benchmark::RegisterBenchmark("BM_SaveBatchOneThread", BM_SaveBatchOneThread),
                    benchmark::RegisterBenchmark("BM_FloorDecodeEncode", BM_FloorDecodeEncode)})
        b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SaveSteps", BM_SaveSteps)
        ->Iterations(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (g_allCoresMs > 0 && g_floorMs > 0) {
        const double perCoreFloor = g_floorMs / setup.cores;
        std::printf("\n%d files of %d x %d on %d cores\n", int(setup.sources.size()), kWidth, kHeight, setup.cores);
        std::printf("batch, all cores:   %10.0f ms\n", g_allCoresMs);
        if (g_oneThreadMs > 0) std::printf("batch, one thread:  %10.0f ms\n", g_oneThreadMs);
        std::printf("floor (sum):        %10.0f ms\n", g_floorMs);
        std::printf("goal: all cores <= 2.5 x floor / cores = %.0f ms\n", 2.5 * perCoreFloor);
        std::printf("ratio reached: all cores / (floor / cores) = %.2f (goal 2.5)\n", g_allCoresMs / perCoreFloor);
    }
    return 0;
}
