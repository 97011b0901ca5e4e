// The road a user feels in the editor window, on a loaded 24-megapixel photo: the time
// from a panel's changed(false) until the document announces its new corrected preview
// (counter receivers_after_ms: what the other receivers of that announcement then take),
// against the floor of a direct synchronous preview apply of the same parameters on the
// same platform in the same run; and a drag of 60 moves 16 ms apart, reporting the
// preview passes run and the time from the last move to the last preview.
//
// Figures are wall-clock milliseconds (manual time).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "documents/ImageLoader.h"
#include "environment/environment.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/StartupOptions.h"
#include "mainwindow/mainwindow_resources.h"
#include "views/OpenFileManager.h"
#include "vmsys/codecs.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// A photo-like 24 MP JPEG: gradients, texture, grain, a shadowed band, a bright patch.
std::string photoPath() {
    const std::string p = QDir::tempPath().toStdString() + "/vm_mainwindow_bench_6000x4000.jpg";
    if (QFile::exists(QString::fromStdString(p))) return p;
    vmsys::codecs::Frame f;
    f.width = kWidth;
    f.height = kHeight;
    f.pixels.resize(f.stride() * kHeight);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> grain(-6, 6);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = &f.pixels[size_t(y) * f.stride()];
        const float v = float(y) / kHeight;
        for (int x = 0; x < kWidth; ++x) {
            const float u = float(x) / kWidth;
            float base = 70.0f + 60.0f * u + 40.0f * (1.0f - v) + 18.0f * std::sin(31.0f * u) + 14.0f * std::sin(19.0f * v);
            if (v > 0.7f) base *= 0.6f;
            const bool patch = u > 0.6f && u < 0.8f && v > 0.2f && v < 0.4f;
            for (int c = 0; c < 3; ++c) {
                const float cast = c == 0 ? 1.08f : (c == 1 ? 1.0f : 0.9f);
                const float s = (patch ? 225.0f : base * cast) + float(grain(rng));
                row[x * 3 + c] = uint8_t(s < 0 ? 0 : (s > 255 ? 255 : s));
            }
        }
    }
    const vmsys::codecs::FrameView view{f.width, f.height, 3, 8, f.stride(), f.pixels.data()};
    vmsys::codecs::WriteOptions options;
    options.quality = 0.92f;
    vmsys::codecs::encodeFile(p, vmsys::codecs::ContainerFormat::Jpeg, view, options);
    return p;
}

// A panel that writes a quick-correction red offset, a level every pass applies.
class BenchPanel : public QWidget, public VMRParamsFill {
    Q_OBJECT
    Q_INTERFACES(VMRParamsFill)
public:
    int value = 0;
    void fillParams(QVMRParams* params) override { params->block(0).iDeltaR = value; }
    void setParams(const QVMRParams*) override {}
signals:
    void changed(bool moving);
};

// Waits in the event loop as the running program does. processEvents with a time limit
// never sleeps (it drops WaitForMoreEvents) and would keep the GUI thread spinning on a
// core the pool's passes need; the tick bounds each sleep, for the paced moves as well.
template <typename Done>
void spinUntil(Done done) {
    QTimer tick;
    tick.start(1);
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

struct Editor {
    std::unique_ptr<MainWindow> window;
    SharedVmrImage image;
    BenchPanel panel;
    int previews = 0;
    qint64 lastPreviewNs = 0;
    QElapsedTimer clock;

    bool open() {
        auto* options = new StartupOptions;
        options->fileMode = true;
        options->standaloneProgram = true;
        options->preloadEnabled = true;
        window = std::make_unique<MainWindow>(nullptr, nullptr, options);
        clock.start();
        // The counter is the image's first receiver: it sees the announcement itself,
        // before the views repaint from it.
        QObject::connect(window->openFileManager(), &OpenFileManager::openImagesChanged, window.get(),
                         [this](QList<SharedVmrImage> images) {
                             if (image || images.isEmpty()) return;
                             image = images.first();
                             QObject::connect(image.data(), &VmrImage::requestImageChange, window.get(),
                                              [this](ImageTypes changes) {
                                                  if (!changes.testFlag(LowResCorrected)) return;
                                                  ++previews;
                                                  lastPreviewNs = clock.nsecsElapsed();
                                              });
                         });
        window->openFileManager()->openFiles({QString::fromStdString(photoPath())}, true);
        if (!image) return false;
        spinUntil([&] {
            return (image->loadStatus() == Loaded && image->availableImages().testFlag(LowResCorrected) &&
                    window->currentImage() == image) ||
                   image->loadStatus() == LoadFailed;
        });
        if (image->loadStatus() != Loaded) return false;
        QObject::connect(&panel, &BenchPanel::changed, window.get(), &MainWindow::on_settingsChanged);
        return true;
    }
    void settle() {
        for (int i = 0; i < 5; ++i) {
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
};

Editor& editor() {
    static Editor* e = [] {
        auto* made = new Editor;
        if (!made->open()) made->image.reset();
        return made;
    }();
    return *e;
}

void BM_PanelChangeToCorrectedPreview(benchmark::State& state) {
    Editor& e = editor();
    if (!e.image || !e.image->platform()) {
        state.SkipWithError("the photo did not load");
        return;
    }
    int value = 0;
    int passes = 0;
    qint64 synchronousNs = 0, receiversNs = 0, roadNs = 0, floorNs = 0;
    for (auto _ : state) {
        e.settle();
        e.panel.value = (++value % 2) ? 40 : -40;
        const int before = e.previews;
        QElapsedTimer timer;
        timer.start();
        const qint64 emittedNs = e.clock.nsecsElapsed();
        emit e.panel.changed(false);
        synchronousNs += timer.nsecsElapsed();  // the window's own part: fill, push, refresh
        spinUntil([&] { return e.previews > before; });
        // The clock stops where the document announces the rendering, as the counter saw
        // it; the receivers after it (views, histogram, navigator) are reported apart.
        const qint64 guiDoneNs = timer.nsecsElapsed();
        const qint64 announcedNs = e.lastPreviewNs - emittedNs;
        state.SetIterationTime(double(announcedNs) * 1e-9);
        receiversNs += guiDoneNs - announcedNs;
        roadNs += announcedNs;
        e.settle();
        passes += e.previews - before;
        // The floor in the same loop, so that the ratio sees the same machine load.
        QVMRParams params(4);
        params.copyFrom(*e.image->preset()->params());
        vmplat::ApplyResult result;
        QElapsedTimer direct;
        direct.start();
        e.image->platform()->apply(params, &result, false);
        floorNs += direct.nsecsElapsed();
    }
    state.counters["floor_ms"] = double(floorNs) / 1e6 / double(state.iterations());
    state.counters["x_floor"] = double(roadNs) / double(std::max<qint64>(1, floorNs));
    state.counters["preview_passes_per_change"] = double(passes) / double(state.iterations());
    state.counters["window_part_ms"] = double(synchronousNs) / 1e6 / double(state.iterations());
    state.counters["receivers_after_ms"] = double(receiversNs) / 1e6 / double(state.iterations());
}
BENCHMARK(BM_PanelChangeToCorrectedPreview)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DirectPreviewApplyFloor(benchmark::State& state) {
    Editor& e = editor();
    if (!e.image || !e.image->platform()) {
        state.SkipWithError("the photo did not load");
        return;
    }
    int value = 0;
    for (auto _ : state) {
        e.settle();
        QVMRParams params(4);
        params.copyFrom(*e.image->preset()->params());
        params.block(0).iDeltaR = (++value % 2) ? 40 : -40;
        vmplat::ApplyResult result;
        QElapsedTimer timer;
        timer.start();
        const int status = e.image->platform()->apply(params, &result, false);
        state.SetIterationTime(double(timer.nsecsElapsed()) * 1e-9);
        if (status != 0) state.SkipWithError("the apply failed");
    }
}
BENCHMARK(BM_DirectPreviewApplyFloor)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// What the GUI thread does with a finished preview pass before the document announces
// it: the display preparation, the copy of the rendering and the thumbnail.
void BM_PreviewHandOverOnGuiThread(benchmark::State& state) {
    Editor& e = editor();
    if (!e.image || !e.image->platform()) {
        state.SkipWithError("the photo did not load");
        return;
    }
    for (auto _ : state) {
        e.settle();
        QElapsedTimer timer;
        timer.start();
        e.image->platform()->prepareHostDisplay(false);
        QImage rendering;
        e.image->platform()->image(rendering, false, false);
        e.image->createAndCacheThumbnail();
        state.SetIterationTime(double(timer.nsecsElapsed()) * 1e-9);
    }
}
BENCHMARK(BM_PreviewHandOverOnGuiThread)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// Sixty moves 16 ms apart, then the release; counters: preview passes run and the time
// from the last move to the last preview.
void BM_SixtyMovesDrag(benchmark::State& state) {
    Editor& e = editor();
    if (!e.image) {
        state.SkipWithError("the photo did not load");
        return;
    }
    double passes = 0, tail = 0;
    for (auto _ : state) {
        e.settle();
        const int before = e.previews;
        QElapsedTimer timer;
        timer.start();
        qint64 lastMoveNs = 0;
        for (int move = 1; move <= 60; ++move) {
            const qint64 due = qint64(move - 1) * 16000000;
            spinUntil([&] { return timer.nsecsElapsed() >= due; });
            e.panel.value = move * 3 - 90;
            emit e.panel.changed(true);
            lastMoveNs = e.clock.nsecsElapsed();
        }
        emit e.panel.changed(false);
        // The drag is over when the pool is idle and nothing is left to deliver.
        spinUntil([&] {
            return e.previews > before && e.lastPreviewNs > lastMoveNs &&
                   QThreadPool::globalInstance()->activeThreadCount() == 0;
        });
        e.settle();
        state.SetIterationTime(double(timer.nsecsElapsed()) * 1e-9);
        passes = e.previews - before;
        tail = double(e.lastPreviewNs - lastMoveNs) / 1e6;
    }
    state.counters["preview_passes"] = passes;
    state.counters["last_move_to_last_preview_ms"] = tail;
}
BENCHMARK(BM_SixtyMovesDrag)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window's settings, usage store and presets folder go to a folder of the run.
    const QString home = QDir::tempPath() + "/vm_mainwindow_bench_home";
    QDir().mkpath(home);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/.local/share").toUtf8());
    qputenv("XDG_CACHE_HOME", (home + "/.cache").toUtf8());
    QApplication app(argc, argv);
    Environment::setApplicationIdentity(QStringLiteral("Corvanta"), QStringLiteral("Velmora Window Bench"),
                                        QStringLiteral("3.6.1"));
    Environment::setAppName("Velmora Bench");
    Environment::setPluginFolder(QString::fromUtf8(VM_BENCH_PLUGIN_DIR));
    vmInitMainWindowResources();
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    Editor& e = editor();
    if (e.window) {
        e.window->unloadAllImages();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        e.window.reset();
    }
    return 0;
}

#include "mainwindow_bench.moc"
