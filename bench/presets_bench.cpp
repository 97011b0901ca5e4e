// Reading and writing preset documents and the per-language name lookup, which the
// catalogue views call for every preset they show or sort.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QXmlStreamWriter>

#include "presets/PresetFile.h"
#include "presets/UsedParametersSummary.h"
#include "resources/resources.h"

namespace {

const char* const kCollections[] = {":/presets/trovane.preset",  ":/presets/omnira.preset",
                                    ":/presets/quorl.preset",    ":/presets/solvane.preset",
                                    ":/presets/dornisca.preset", ":/presets/femtrel.preset",
                                    ":/presets/brisolde.preset", ":/presets/calvette.preset",
                                    ":/presets/gavrelle.preset", ":/presets/outdoors.preset"};

void BM_ReadBuiltInCollections(benchmark::State& state) {
    // Summed over all iterations and files. kIsRate then divides the total by the measured time to
    // give presets per second.
    int presets = 0;
    for (auto _ : state) {
        for (const char* path : kCollections) {
            // A new collection per path means groups[0] can only come from the file just read. A
            // file that yields no groups adds zero.
            PresetCollection collection;
            readPresetFile(path, true, true, collection);
            presets += collection.groups.empty() ? 0 : collection.groups[0]->count();
        }
    }
    state.counters["presets/s"] = benchmark::Counter(presets, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadBuiltInCollections)->Unit(benchmark::kMillisecond);

void BM_WriteCollection(benchmark::State& state) {
    PresetCollection collection;
    // Read once before the loop, so parsing stays out of the write figure.
    readPresetFile(":/presets/trovane.preset", true, true, collection);
    for (auto _ : state) {
        // The buffer starts empty in each iteration, so growing it is part of the measured cost.
        // All groups go through one writer into this one array.
        QByteArray out;
        QXmlStreamWriter writer(&out);
        for (const auto& group : collection.groups) group->writeXml(writer);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_WriteCollection)->Unit(benchmark::kMicrosecond);

void BM_NameForUiLanguage(benchmark::State& state) {
    Preset preset;
    // Two languages are stored so that name() has a choice to make. The preset is built once and
    // only the lookup is timed.
    preset.setNames({{"en", "Golden Hour"}, {"de", "Goldene Stunde"}});
    for (auto _ : state) benchmark::DoNotOptimize(preset.name());
}
BENCHMARK(BM_NameForUiLanguage)->Unit(benchmark::kMicrosecond);

void BM_UsedParametersSummary(benchmark::State& state) {
    // A default-constructed preset, so the figure covers the summary of default values only.
    const auto preset = QSharedPointer<Preset>::create();
    for (auto _ : state) benchmark::DoNotOptimize(usedParametersSummary(preset, false));
}
BENCHMARK(BM_UsedParametersSummary)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The benchmarks open ":/presets/" paths, so the resources have to be registered before any of
    // them runs.
    vmInitPresetResources();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
