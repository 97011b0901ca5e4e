// Speed of batch saving. A batch of 2 x (number of cores) photo-like 12 MP JPEGs is
// saved by the ordinary save task with the built-in "Intelligent Auto" preset, timed
// from save() to saveFinished: once on every core and once with the pool limited to one
// thread. The floor beside it is the sum over the files of a plain decode and a plain
// JPEG encode at quality 0.93. Goal: the batch on every core takes at most
// 2.5 x (floor / number of cores); the correction itself is the rest of the budget.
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
#include <cstdio>
#include <string>

#include "app/environment.h"
#include "documents/VmrSaveFilesTask.h"
#include "presets/PresetFile.h"
#include "presets/PresetGroup.h"
#include "resources/resources.h"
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
