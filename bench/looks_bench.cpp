// What a user waits for when the looks panel fills with thumbnails: with every shipped
// Output group open, LooksModel::renderThumbnails over a 24-megapixel photo, timed from
// imageLoaded (the processor's platform holds the preview) to the last thumbnail handled
// on the GUI thread. The floor is the number of looks times one QVMRPlatform::apply of one
// look on a platform holding the 1200-pixel preview of the same file; a second floor adds
// the face pass that a fresh preview clone runs before its first apply. Reported apart: the
// preview open of the 24 MP file, the scan of the shipped Output folder, and the resident
// memory once every thumbnail has arrived.
//
// The thumbnails are rendered three ways (the argument): 0 from a clone of a platform that
// holds the full resolution; 1 from a clone of a preview platform as the loader opens one
// (low resolution, decoding stopped at the preview scale), which the clone's face pass can
// take the engine's analysis over from; 2 from the file itself (a path and no platform),
// where the processor opens the file on a pool thread and its face pass ends before
// imageLoaded; 3 as 1, but with every clone scanning its own copy (what 1 cost before
// clones took the analysis over). "from call ms" is the whole wait, from renderThumbnails
// to the last thumbnail.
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
#include <future>
#include <string>

#include "environment/environment.h"
#include "face_pass_steps.h"
#include "looks/LooksLibrary.h"
#include "catalogues/LooksModel.h"
#include "model/VMRParams.h"
#include "vmplat/core/FaceContext.h"
#include "vmplat/core/LibraryBinding.h"
#include "vmplat/core/VMRPlatformWin.h"
#include "vmplat/imageio/Decode.h"
#include "vmplat/qt/QVMRPlatform.h"

namespace {

constexpr int kIterations = 3;

const QString& photoPath() {
    static const QString path = [] {
        const QString p = QDir::tempPath() + QStringLiteral("/vm_looks_bench_%1.jpg").arg(QCoreApplication::applicationPid());
        const QImage source((QString::fromUtf8(VM_BENCH_SOURCE_DIR) + QStringLiteral("/platform/core/tests/data/chelsea.jpg")));
        source.scaled(6000, 4000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(p, "JPEG", 92);
        return p;
    }();
    return path;
}

QString looksFolder() {
    return QString::fromUtf8(VM_BENCH_LOOKS_DIR);
}

std::unique_ptr<QVMRPlatform> newPlatform(int flags) {
    return std::make_unique<QVMRPlatform>("Velmora Bench", QString::fromUtf8(VM_BENCH_PLUGIN_DIR), QDir::tempPath(),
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

// Arg 0: a platform that keeps the full resolution, opened on the GUI thread (its face
// pass then runs on the platform's worker, outside the figure). Arg 1: the thumbnail
// processor's own open, a preview platform opened on a pool thread, face pass included.
void BM_PreviewOpen24MP(benchmark::State& state) {
    const bool processorOpen = state.range(0) != 0;
    for (auto _ : state) {
        auto platform = newPlatform(
            processorOpen ? (QVMRPlatform::kLowResolution | QVMRPlatform::kSkipFullResolution) : 0);
        QElapsedTimer t;
        t.start();
        const int status =
            processorOpen
                ? std::async(std::launch::async,
                             [&] { return platform->open(photoPath(), 1200, nullptr, nullptr, {}); })
                      .get()
                : platform->open(photoPath(), 1200, nullptr, nullptr, {});
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        if (status != 0) state.SkipWithError("the photo did not open");
    }
}
BENCHMARK(BM_PreviewOpen24MP)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kIterations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The face pass's steps, each alone, on this photo's preview (the loader bench measures the
// same on its generated photo).
void BM_ClonePassParts(benchmark::State& state) {
    measureFacePassSteps(state, photoPath().toStdString(), 1200, VM_BENCH_PLUGIN_DIR);
}
BENCHMARK(BM_ClonePassParts)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RenderThumbnailsOfOpenGroups(benchmark::State& state) {
    Scanned s = scanOutput();
    if (s.looks == 0) {
        state.SkipWithError("no shipped looks: build vm_builtin_luts");
        return;
    }
    const int route = int(state.range(0));
    auto photo = newPlatform(
        route == 1 || route == 3 ? (QVMRPlatform::kLowResolution | QVMRPlatform::kSkipFullResolution) : 0);
    if (photo->open(photoPath(), 1200, nullptr, nullptr, {}) != 0) {
        state.SkipWithError("the photo did not open");
        return;
    }
    vmplat::VMRPlatformWin::setCloneAnalysisInheritance(route != 3);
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
    // The floor above applies two looks whose tables are already read; a processor reads
    // each look's table at its first apply. This floor is every look once, tables unread.
    double coldFloorMs = 0;
    {
        auto preview = newPlatform(QVMRPlatform::kLowResolution | QVMRPlatform::kSkipFullResolution);
        preview->open(photoPath(), 1200, nullptr, nullptr, {});
        VMR_FACE* faces = nullptr;
        int count = 0;
        preview->faces(&faces, &count);  // the face pass is not part of it
        QList<ThumbnailInfo> requests;
        for (LookGroup* g : s.groups)
            for (Look* look : g->looks()) requests.append(LooksModel::thumbnailRequest(look));
        vmplat::ApplyResult result{};
        QElapsedTimer t;
        t.start();
        for (const ThumbnailInfo& r : requests) preview->apply(*r.params, &result, false);
        coldFloorMs = t.nsecsElapsed() / 1e6;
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
    // The processor's own platform opens the file with the bench's looks folder (the
    // environment's lies in the user's data folder).
    model.setPlatformFactory([](QVMRPlatform* prototype) -> QVMRPlatform* {
        const int flags = QVMRPlatform::kLowResolution | QVMRPlatform::kSkipFullResolution;
        return prototype ? prototype->clone(flags) : newPlatform(flags).release();
    });
    model.setLookGroups(s.groups);
    for (LookGroup* g : s.groups) g->expand();
    double residentMb = 0;
    double firstMs = 0;
    double fromCallMs = 0;
    int changed = 0;
    for (auto _ : state) {
        int arrived = 0;
        QElapsedTimer t;
        QElapsedTimer call;
        call.start();
        if (route == 2)
            model.renderThumbnails(photoPath(), nullptr);
        else
            model.renderThumbnails(QString(), photo.get());
        // The clock starts where the model answers imageLoaded with the open groups'
        // requests (the answer of the last connected slot is the one taken).
        ThumbnailProcessor* processor = model.processor().data();
        QObject::disconnect(processor, &ThumbnailProcessor::imageLoaded, &model, &LooksModel::imageLoaded);
        QObject::connect(processor, &ThumbnailProcessor::imageLoaded, &model, [&t, &model]() {
            t.start();
            return model.imageLoaded();
        });
        QList<QImage> pictures;
        QObject::connect(model.processor().data(), &ThumbnailProcessor::setThumbnailAsync, &model,
                         [&arrived, &t, &firstMs, &pictures](QVariant, QImage thumbnail, QString, bool) {
                             if (arrived++ == 0) firstMs += t.nsecsElapsed() / 1e6;
                             pictures.append(thumbnail);
                         });
        while (arrived < s.looks) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        fromCallMs += call.nsecsElapsed() / 1e6;
        // A look that was not found leaves the picture as it was.
        for (const QImage& picture : pictures)
            if (picture != model.processor()->image()) ++changed;
        residentMb = residentMegabytes();
    }
    state.counters["looks"] = s.looks;
    state.counters["floor ms"] = floorMs;
    state.counters["floor unread tables ms"] = coldFloorMs;
    state.counters["clone face pass ms"] = clonePassMs;
    state.counters["floor with face pass ms"] = floorWithPassMs;
    // The first thumbnail waits for the preview clone's face pass, which every apply
    // of a platform waits for.
    state.counters["first ms"] = firstMs / state.iterations();
    state.counters["from call ms"] = fromCallMs / state.iterations();
    state.counters["changed"] = double(changed) / state.iterations();
    state.counters["resident MB"] = residentMb;
    model.setLookGroups({});
    QThreadPool::globalInstance()->waitForDone();
    qDeleteAll(s.groups);
    vmplat::VMRPlatformWin::setCloneAnalysisInheritance(true);
}
BENCHMARK(BM_RenderThumbnailsOfOpenGroups)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Iterations(kIterations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "minimal");
    QApplication app(argc, argv);
    Environment::setAppName("Velmora Bench");
    Environment::setPluginFolder(QString::fromUtf8(VM_BENCH_PLUGIN_DIR));
    photoPath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QFile::remove(photoPath());
    return 0;
}
