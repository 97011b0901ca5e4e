// The preset catalogue at start: a user preset folder of 25 group files of 20 presets
// each (the shipped presets, renamed). (a) Scanning the folder and filling a preset
// manager, against a plain XML token pass over the same files; (b) handing the groups
// to the preset model with the thumbnail view building every tile offscreen, against
// as many plain labels with a 120 x 80 pixmap in two-column grids.
// Figures are wall-clock milliseconds.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "catalogues/PresetManager.h"
#include "catalogues/PresetModel.h"
#include "catalogues/PresetWidgets.h"
#include "resources/resources.h"

namespace {

// The two counts multiply to the 500 tiles the view must report below. Every preset index from 0
// to 499 is also derived from them in writeFolder.
constexpr int kGroups = 25;
constexpr int kPerGroup = 20;

// The directory is created on the first call and shared by writeFolder and both benchmarks. As a
// function-local static it lives until the process exits, when its destructor removes the files.
QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

// Must run after the preset resources are registered, since it reads ":/presets/" paths, and
// before the benchmarks, which only read the folder.
void writeFolder() {
    QList<QSharedPointer<Preset>> shipped;
    for (const char* name : {"omnira", "trovane", "solvane", "dornisca", "femtrel", "brisolde", "calvette", "gavrelle",
                             "outdoors"}) {
        PresetCatalog catalogue(QStringLiteral(":/presets/%1.preset").arg(QLatin1String(name)), false, true);
        for (PresetGroup* g : catalogue.groups()) shipped += g->presets();
        QList<PresetGroup*> groups = catalogue.takeGroups();
        // shipped holds its own shared pointers, so the presets outlive the groups that are
        // emptied and deleted here.
        for (PresetGroup* g : groups) g->setPresets({});
        qDeleteAll(groups);
    }
    // An empty list would also make the modulo below divide by zero.
    if (shipped.isEmpty()) qFatal("no shipped presets");
    QList<PresetGroup*> groups;
    for (int g = 0; g < kGroups; ++g) {
        auto* group = new PresetGroup(QStringLiteral("Bench group %1").arg(g));
        for (int p = 0; p < kPerGroup; ++p) {
            QSharedPointer<Preset> preset(new Preset);
            // The running index wraps when there are fewer shipped presets than copies. Group 3,
            // preset 4 gives 64, which with 50 shipped presets would pick number 14.
            preset->copyFrom(*shipped.at((g * kPerGroup + p) % shipped.size()));
            // Owner, names and the read-only flag are set after copyFrom so that copied values
            // cannot replace them. The group and preset numbers keep each name distinct, such as
            // "Preset 3-4".
            preset->setOwnerGroup(nullptr);
            preset->setNames({{QStringLiteral("user"), QStringLiteral("Preset %1-%2").arg(g).arg(p)}});
            preset->setReadOnly(false);
            group->appendPreset(preset);
        }
        groups << group;
    }
    if (!saveUserPresetGroups(groups, folder().path())) qFatal("cannot write the bench folder");
    qDeleteAll(groups);
}

void BM_ScanFolderIntoManager(benchmark::State& state) {
    double floorMs = 0;
    for (auto _ : state) {
        QElapsedTimer floor;
        floor.start();
        qint64 tokens = 0;
        for (const QFileInfo& f : QDir(folder().path()).entryInfoList(QDir::Files)) {
            QFile file(f.absoluteFilePath());
            file.open(QIODevice::ReadOnly | QIODevice::Text);
            QXmlStreamReader reader(&file);
            // atEnd() also turns true on a parse error, so a malformed file ends its loop instead
            // of hanging it.
            while (!reader.atEnd()) {
                reader.readNext();
                ++tokens;
            }
        }
        // Nanoseconds over 1e6 add up in milliseconds for the counter, while SetIterationTime
        // below takes seconds and so divides by 1e9.
        floorMs += floor.nsecsElapsed() / 1e6;
        benchmark::DoNotOptimize(tokens);

        QElapsedTimer t;
        t.start();
        PresetManager manager;
        UserPresetFolder user(folder().path());
        user.scan();
        manager.setPresetGroups(user.takeGroups());
        // The time is taken before the checks and before manager and user are destroyed, so
        // neither counts. With UseManualTime this value is what gets reported, which keeps the
        // token pass out of it.
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        if (manager.nextPresetId() < 1 || manager.presetGroups().size() != kGroups) state.SkipWithError("bad scan");
    }
    state.counters["floor ms"] = floorMs / state.iterations();
}
BENCHMARK(BM_ScanFolderIntoManager)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ModelAndThumbnailView(benchmark::State& state) {
    // Filled once outside the loop, so reading the files is not part of either figure, and the
    // manager outlives every model given its groups.
    PresetManager manager;
    UserPresetFolder user(folder().path());
    user.scan();
    manager.setPresetGroups(user.takeGroups());
    double floorMs = 0;
    for (auto _ : state) {
        QElapsedTimer floor;
        floor.start();
        {
            // The inner scope destroys the page before the floor is read, so deleting the labels
            // is included in it.
            QWidget page;
            auto* column = new QVBoxLayout(&page);
            QPixmap picture(120, 80);
            picture.fill(Qt::gray);
            for (int g = 0; g < kGroups; ++g) {
                auto* box = new QWidget(&page);
                auto* grid = new QGridLayout(box);
                for (int p = 0; p < kPerGroup; ++p) {
                    auto* label = new QLabel(box);
                    label->setPixmap(picture);
                    // Two labels per row: p = 5 lands in row 2, column 1, and 20 presets fill 10
                    // rows.
                    grid->addWidget(label, p / 2, p % 2);
                }
                column->addWidget(box);
            }
            page.adjustSize();
        }
        floorMs += floor.nsecsElapsed() / 1e6;

        QElapsedTimer t;
        t.start();
        PresetModel model;
        PresetThumbnailCategoryView view;
        // The view is attached while the model is still empty, so its response to setGroups falls
        // inside the timed span.
        view.setModel(&model);
        model.setGroups(manager.presetGroups());
        view.adjustSize();
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        if (view.tileCount() != kGroups * kPerGroup) state.SkipWithError("tiles missing");
    }
    state.counters["floor ms"] = floorMs / state.iterations();
}
BENCHMARK(BM_ModelAndThumbnailView)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so the variable has to be
    // set first. It lets the widgets be built without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vmInitPresetResources();
    writeFolder();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
