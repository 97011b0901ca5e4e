// Speed of batch saving. A batch of 2 x (usable cores) photo-like 12 MP JPEGs is saved by
// the ordinary save task with the built-in "Intelligent Auto" preset, timed from save() to
// saveFinished, three ways: on one thread (a pool of one and a processor count of 1, so no
// pass bands either), on two cores (a pool of two, processor count 2) and on all cores.
// Each run reports its wall time, CPU time over wall time, and per file the CPU time, minor
// page faults and involuntary context switches of the process. The floor beside them is the
// sum over the files of a plain decode and a plain JPEG encode at quality 0.93.
// Goals on an idle machine: all cores at least 5 x one thread on 8 cores (two cores at least
// 1.8 x), one thread's CPU / wall at most 1.1, CPU per file on all cores within 1.15 x one
// thread's, at most 10,000 minor faults per file; and the batch on all cores at most
// 2.5 x (floor / cores).
//
// BM_SaveSteps breaks one file's save down, each step alone on one thread: the decode,
// the face pass's steps (the engine's analysis with and without its face scan, the noise
// search for the kinds the preset reads, the red-eye search on the editor-size preview and
// the kit's analysis, each only when a layer reads it, as the save runs them), the
// correction's passes (noise filter, engine, opacity blend, the kit's retouch pass; the
// rest of the apply is what the whole save leaves over) and the encode; beside them the whole save of the
// file through a platform, whose face steps run side by side.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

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

#include "documents/VmrSaveFilesTask.h"
#include "environment/environment.h"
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
#include "vmsys/threads.h"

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

// What the process spent on one batch.
struct BatchRun {
    double wallMs = 0, cpuMs = 0;
    long minorFaults = 0, involuntarySwitches = 0;
    int files = 0, failed = 0;
    bool ran() const { return files > 0 && wallMs > 0; }
    double perFile(double v) const { return v / files; }
};
BatchRun g_oneThread, g_twoCores, g_allCores;
double g_floorMs = 0;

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
    Environment::setPluginFolder(QString::fromUtf8(VM_BENCH_PLUGIN_DIR));
    vmInitPresetResources();
    static PresetCollection builtIn;
    if (!readPresetFile(QStringLiteral(":/presets/trovane.preset"), true, false, builtIn) || builtIn.groups.empty())
        return false;
    s.preset = builtIn.groups[0]->findPreset(QStringLiteral("Intelligent Auto"), QStringLiteral("en"));
    if (!s.preset || !s.dir.isValid()) return false;
    // The cores this process may use: under taskset the batch runs on those alone.
    s.cores = vmsys::usableCores();
    const QImage base((QString::fromUtf8(VM_BENCH_SOURCE_DIR) + QStringLiteral("/platform/core/tests/data/chelsea.jpg")));
    if (base.isNull()) return false;
    QDir().mkpath(s.dir.filePath(QStringLiteral("in")));
    for (int i = 0; i < 2 * s.cores; ++i) {
        const QString path = s.dir.filePath(QStringLiteral("in/photo%1.jpg").arg(i));
        if (!photoLike(base, i).save(path, "JPEG", 92)) return false;
        s.sources.append(path);
    }
    return true;
}

double cpuMsOf(const rusage& u) {
    return (double(u.ru_utime.tv_sec) + double(u.ru_stime.tv_sec)) * 1e3 +
           (double(u.ru_utime.tv_usec) + double(u.ru_stime.tv_usec)) / 1e3;
}

// One batch from save() to saveFinished, on `threads` pool threads with the passes banded
// for `processors` (0: the machine's count).
BatchRun saveBatch(const Setup& s, int threads, int processors) {
    QThreadPool* pool = QThreadPool::globalInstance();
    const int before = pool->maxThreadCount();
    pool->setMaxThreadCount(threads);
    vmsys::setProcessorCountOverride(processors);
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
    BatchRun run;
    run.files = int(s.sources.size());
    QEventLoop loop;
    QObject::connect(task.data(), &SaveFilesTask::saveFinished, &loop,
                     [&](QList<SharedVmrImage>, QList<QString>, int failedCount) {
                         run.failed = failedCount;
                         loop.quit();
                     });
    rusage u0{}, u1{};
    getrusage(RUSAGE_SELF, &u0);
    QElapsedTimer timer;
    timer.start();
    task->save();
    loop.exec();
    run.wallMs = double(timer.nsecsElapsed()) / 1e6;
    getrusage(RUSAGE_SELF, &u1);
    run.cpuMs = cpuMsOf(u1) - cpuMsOf(u0);
    run.minorFaults = u1.ru_minflt - u0.ru_minflt;
    run.involuntarySwitches = u1.ru_nivcsw - u0.ru_nivcsw;
    vmsys::setProcessorCountOverride(0);
    pool->setMaxThreadCount(before);
    return run;
}

void batchBenchmark(benchmark::State& state, BatchRun& out, int threads, int processors) {
    for (auto _ : state) {
        out = saveBatch(*g_setup, threads, processors);
        state.SetIterationTime(out.wallMs / 1000.0);
    }
    state.counters["files"] = out.files;
    state.counters["failed"] = out.failed;
    state.counters["cpu/wall"] = out.cpuMs / out.wallMs;
    state.counters["faults/file"] = out.perFile(double(out.minorFaults));
    state.counters["invol. switches/file"] = out.perFile(double(out.involuntarySwitches));
}

void BM_SaveBatchOneThread(benchmark::State& state) {
    batchBenchmark(state, g_oneThread, 1, 1);
}

void BM_SaveBatchTwoCores(benchmark::State& state) {
    batchBenchmark(state, g_twoCores, 2, 2);
}

void BM_SaveBatchAllCores(benchmark::State& state) {
    batchBenchmark(state, g_allCores, g_setup->cores, 0);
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
    // The save task's probe of each target folder logs lines of its own; the tables are
    // what this program is for.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg && type != QtInfoMsg) std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    Setup setup;
    if (!prepare(setup)) {
        std::fprintf(stderr, "save bench: could not prepare the photos or the preset\n");
        return 1;
    }
    g_setup = &setup;
    // One thread first: the blocks the later runs reuse are then the first run's.
    for (auto* b : {benchmark::RegisterBenchmark("BM_SaveBatchOneThread", BM_SaveBatchOneThread),
                    benchmark::RegisterBenchmark("BM_SaveBatchTwoCores", BM_SaveBatchTwoCores),
                    benchmark::RegisterBenchmark("BM_SaveBatchAllCores", BM_SaveBatchAllCores),
                    benchmark::RegisterBenchmark("BM_FloorDecodeEncode", BM_FloorDecodeEncode)})
        b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SaveSteps", BM_SaveSteps)
        ->Iterations(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%d files of %d x %d on %d usable cores\n", int(setup.sources.size()), kWidth, kHeight,
                setup.cores);
    std::printf("%-12s %10s %9s %9s %12s %12s %14s\n", "run", "wall ms", "ms/file", "cpu/wall", "cpu ms/file",
                "faults/file", "invol.sw/file");
    const struct {
        const char* name;
        const BatchRun& run;
    } rows[] = {{"one thread", g_oneThread}, {"two cores", g_twoCores}, {"all cores", g_allCores}};
    for (const auto& row : rows) {
        const BatchRun& r = row.run;
        if (!r.ran()) continue;
        std::printf("%-12s %10.0f %9.0f %9.2f %12.0f %12.0f %14.0f%s\n", row.name, r.wallMs, r.perFile(r.wallMs),
                    r.cpuMs / r.wallMs, r.perFile(r.cpuMs), r.perFile(double(r.minorFaults)),
                    r.perFile(double(r.involuntarySwitches)), r.failed ? "  (files failed)" : "");
    }
    auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
    if (g_oneThread.ran()) {
        const double cpuWall = g_oneThread.cpuMs / g_oneThread.wallMs;
        std::printf("one thread: cpu / wall %.2f (goal <= 1.10: %s)\n", cpuWall, verdict(cpuWall <= 1.10));
        if (g_twoCores.ran()) {
            const double x = g_oneThread.wallMs / g_twoCores.wallMs;
            std::printf("two cores: %.2f x one thread (goal >= 1.8: %s)\n", x, verdict(x >= 1.8));
        }
        if (g_allCores.ran()) {
            const double x = g_oneThread.wallMs / g_allCores.wallMs;
            const double goal = setup.cores >= 8 ? 5.0 : 5.0 * setup.cores / 8.0;
            std::printf("all cores: %.2f x one thread (goal >= %.1f on %d cores: %s)\n", x, goal, setup.cores,
                        verdict(x >= goal));
            const double cpu = g_allCores.cpuMs / g_oneThread.cpuMs;
            std::printf("all cores: cpu per file %.2f x one thread's (goal <= 1.15: %s)\n", cpu, verdict(cpu <= 1.15));
            const double faults = g_allCores.perFile(double(g_allCores.minorFaults));
            std::printf("all cores: %.0f minor faults per file (goal <= 10000: %s)\n", faults,
                        verdict(faults <= 10000));
        }
    }
    if (g_allCores.ran() && g_floorMs > 0) {
        const double perCoreFloor = g_floorMs / setup.cores;
        std::printf("floor (sum):        %10.0f ms\n", g_floorMs);
        std::printf("floor goal: all cores %.0f ms <= 2.5 x floor / cores = %.0f ms: %.2f x (%s)\n", g_allCores.wallMs,
                    2.5 * perCoreFloor, g_allCores.wallMs / perCoreFloor, verdict(g_allCores.wallMs <= 2.5 * perCoreFloor));
    }
    return 0;
}
