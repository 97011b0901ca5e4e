// What a user waits for when the looks panel fills with thumbnails: with every shipped
// Output group open, LooksModel::renderThumbnails over a 24-megapixel photo, timed from
// imageLoaded (the preview clone is ready) to the last thumbnail handled on the GUI
// thread. The floor is the number of looks times one QVMRPlatform::apply of one look
// on a platform holding the 1200-pixel preview of the same file; a second floor adds
// the face pass that a fresh preview clone runs before its first apply. Reported apart: the
// preview open of the 24 MP file, the scan of the shipped Output folder, and the
// resident memory once every thumbnail has arrived.
//
// The photo is the project's test photo scaled to 6000 x 4000 once at start. The looks
// are those vm_lutgen writes into bin/looks. Figures are wall-clock milliseconds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QThreadPool>
#include <cstdio>
#include <string>

#include "app/environment.h"
#include "catalogues/LooksLibrary.h"
#include "catalogues/LooksModel.h"
#include "model/VMRParams.h"
#include "vmplat/qt/QVMRPlatform.h"

namespace {

constexpr int kIterations = 3;

const QString& photoPath() {
    static const QString path = [] {
        const QString p = QDir::tempPath() + QStringLiteral("/vm_looks_bench_%1.jpg").arg(QCoreApplication::applicationPid());
        const QImage source(QStringLiteral(VM_BENCH_SOURCE_DIR "/platform/core/tests/data/chelsea.jpg"));
        source.scaled(6000, 4000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(p, "JPEG", 92);
        return p;
    }();
    return path;
}

QString looksFolder() {
    return QStringLiteral(VM_BENCH_LOOKS_DIR);
}

std::unique_ptr<QVMRPlatform> newPlatform(int flags) {
    return std::make_unique<QVMRPlatform>("Velmora Bench", QStringLiteral(VM_BENCH_PLUGIN_DIR), QDir::tempPath(),
                                          looksFolder(), flags);
}

double residentMegabytes() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Scanned {
    QList<LookGroup*> groups;
    int looks = 0;
};

Scanned scanOutput() {
    LooksLibrary library(looksFolder() + QStringLiteral("/Output"));
    library.scanFolder(QString());
    Scanned s;
    s.groups = library.groups();
    for (LookGroup* g : s.groups) s.looks += g->looks().size();
    return s;
}

void BM_ScanShippedOutputFolder(benchmark::State& state) {
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        Scanned s = scanOutput();
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        state.counters["looks"] = s.looks;
        qDeleteAll(s.groups);
    }
}
BENCHMARK(BM_ScanShippedOutputFolder)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PreviewOpen24MP(benchmark::State& state) {
    for (auto _ : state) {
        auto platform = newPlatform(0);
        QElapsedTimer t;
        t.start();
        const int status = platform->open(photoPath(), 1200, nullptr, nullptr, {});
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        if (status != 0) state.SkipWithError("the photo did not open");
    }
}
BENCHMARK(BM_PreviewOpen24MP)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RenderThumbnailsOfOpenGroups(benchmark::State& state) {
    Scanned s = scanOutput();
    if (s.looks == 0) {
        state.SkipWithError("no shipped looks: build vm_builtin_luts");
        return;
    }
    auto photo = newPlatform(0);
    if (photo->open(photoPath(), 1200, nullptr, nullptr, {}) != 0) {
        state.SkipWithError("the photo did not open");
        return;
    }
    // The floor: one look applied on a preview-size platform, times the number of looks.
    double floorMs = 0;
    {
        auto preview = newPlatform(QVMRPlatform::kLowResolution | QVMRPlatform::kSkipFullResolution);
        preview->open(photoPath(), 1200, nullptr, nullptr, {});
        // Two looks in turn: the platform skips an apply whose parameters did not change.
        const ThumbnailInfo a = LooksModel::thumbnailRequest(s.groups.first()->looks().at(0));
        const ThumbnailInfo b = LooksModel::thumbnailRequest(s.groups.first()->looks().at(1));
        vmplat::ApplyResult result{};
        preview->apply(*a.params, &result, false);  // tables read and cached, as in the render
        preview->apply(*b.params, &result, false);
        QElapsedTimer t;
        t.start();
        const int runs = 6;
        for (int i = 0; i < runs; ++i) preview->apply(*(i % 2 ? a : b).params, &result, false);
        floorMs = t.nsecsElapsed() / 1e6 / runs * s.looks;
    }
    // The floor above leaves out the face pass: its platform finished the pass during
    // the untimed warm-up applies. The processor renders on a new clone of the photo's
    // platform, and the platform starts a face pass on every new clone and makes every
    // apply wait for it, face features asked for or not. This second floor is that: a
    // fresh clone, its face pass, its first look, then the other looks at the cost above.
    double clonePassMs = 0;
    double floorWithPassMs = 0;
    {
        const ThumbnailInfo a = LooksModel::thumbnailRequest(s.groups.first()->looks().at(0));
        VMR_FACE* faces = nullptr;
        int count = 0;
        // The photo's own face pass first: a clone waits for it, and the renders below
        // start long after it has ended.
        photo->faces(&faces, &count);
        QElapsedTimer t;
        t.start();
        std::unique_ptr<QVMRPlatform> clone(
            photo->clone(QVMRPlatform::kLowResolution | QVMRPlatform::kSkipFullResolution));
        clone->faces(&faces, &count);  // returns once the clone's face pass has ended
        clonePassMs = t.nsecsElapsed() / 1e6;
        vmplat::ApplyResult result{};
        clone->apply(*a.params, &result, false);
        floorWithPassMs = t.nsecsElapsed() / 1e6 + floorMs / s.looks * (s.looks - 1);
    }
    LooksModel model;
    model.setLookGroups(s.groups);
    for (LookGroup* g : s.groups) g->expand();
    double residentMb = 0;
    double firstMs = 0;
    for (auto _ : state) {
        int arrived = 0;
        QElapsedTimer t;
        model.renderThumbnails(QString(), photo.get());
        // The clock starts where the model answers imageLoaded with the open groups'
        // requests (the answer of the last connected slot is the one taken).
        ThumbnailProcessor* processor = model.processor().data();
        QObject::disconnect(processor, &ThumbnailProcessor::imageLoaded, &model, &LooksModel::imageLoaded);
        QObject::connect(processor, &ThumbnailProcessor::imageLoaded, &model, [&t, &model]() {
            t.start();
            return model.imageLoaded();
        });
        QObject::connect(model.processor().data(), &ThumbnailProcessor::setThumbnailAsync, &model,
                         [&arrived, &t, &firstMs](QVariant, QImage, QString, bool) {
                             if (arrived++ == 0) firstMs += t.nsecsElapsed() / 1e6;
                         });
        while (arrived < s.looks) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        residentMb = residentMegabytes();
    }
    state.counters["looks"] = s.looks;
    state.counters["floor ms"] = floorMs;
    state.counters["clone face pass ms"] = clonePassMs;
    state.counters["floor with face pass ms"] = floorWithPassMs;
    // The first thumbnail waits for the preview clone's face pass, which every apply
    // of a platform waits for.
    state.counters["first ms"] = firstMs / state.iterations();
    state.counters["resident MB"] = residentMb;
    model.setLookGroups({});
    QThreadPool::globalInstance()->waitForDone();
    qDeleteAll(s.groups);
}
BENCHMARK(BM_RenderThumbnailsOfOpenGroups)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "minimal");
    QApplication app(argc, argv);
    Environment::setAppName("Velmora Bench");
    Environment::setPluginFolder(QStringLiteral(VM_BENCH_PLUGIN_DIR));
    photoPath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QFile::remove(photoPath());
    return 0;
}
