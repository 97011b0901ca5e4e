// What the face selection panel costs on an opened 24-megapixel photo (6000 x 4000,
// blue first, as decoded photos are) with five faces: one eye-edit commit (drag
// released, accepted, thumbnail refreshed) and one rebuild of the list; the first
// showing of an image, which fetches the original once, is measured apart. The
// platform's own face calls are those of a test platform that only records them, and
// are timed on their own. Floor in the same run: a memcpy of the full-resolution buffer.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "FacesTestPlatform.h"
#include "documents/SFBFacesModel.h"
#include "panels/FaceSelectionWidget.h"

namespace {

const QSize kFull(6000, 4000);

QImage photo() {
    QImage picture(kFull, QImage::Format_RGB888);
    for (int y = 0; y < picture.height(); ++y) {
        uchar* row = picture.scanLine(y);
        for (int x = 0; x < picture.width(); ++x) {
            row[3 * x] = uchar(x * 7 + y);
            row[3 * x + 1] = uchar(y * 3);
            row[3 * x + 2] = uchar(x ^ y);
        }
    }
    return picture;
}

struct Scene {
    Scene() : doc(photo(), true) {
        doc.platform.infoWidth = kFull.width();
        for (int i = 0; i < 5; ++i) {
            const int x = 400 + i * 1100;
            doc.platform.faceList.push_back(facetest::faceFromEyes(i + 1, x, 1500, x + 260, 1500));
        }
        model = std::make_unique<SFBFacesModel>(doc.image);
        panel = std::make_unique<FaceSelectionWidget>();
        panel->setFacesModel(model.get());
    }
    facetest::FacesDocument doc;
    std::unique_ptr<SFBFacesModel> model;
    std::unique_ptr<FaceSelectionWidget> panel;
};

// Made on first use and gone before the application is.
std::unique_ptr<Scene> g_scene;

Scene& scene() {
    if (!g_scene) g_scene = std::make_unique<Scene>();
    return *g_scene;
}

void BM_EyeEditCommit(benchmark::State& state) {
    Scene& s = scene();
    int step = 0;
    for (auto _ : state) {
        const int dx = (step++ & 1) ? 4 : -4;
        s.model->startFaceEdit(3);
        s.model->moveEye(3, false, VMR_POINT{2860 + dx, 1500});
        s.model->endFaceEdit(3);
    }
    state.counters["thumbnails"] = double(s.panel->listedFaceIds().size());
}

void BM_ListRebuild(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) emit s.model->requestFacelistChange();
}

// The platform's part of a commit, apart: the test platform only records the face.
void BM_PlatformUpdateFace(benchmark::State& state) {
    Scene& s = scene();
    const VMR_FACE face = s.model->face(3).face;
    for (auto _ : state) benchmark::DoNotOptimize(s.doc.facade.updateFace(&face));
}

// A new image shown for the first time: the original is fetched (and converted) once.
void BM_FirstShowing(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) {
        FaceSelectionWidget panel;
        panel.setFacesModel(s.model.get());
        benchmark::DoNotOptimize(panel.listedFaceIds().size());
    }
}

void BM_FloorFullResMemcpy(benchmark::State& state) {
    const std::size_t bytes = std::size_t(kFull.width()) * kFull.height() * 3;
    std::vector<uchar> source(bytes, 1), copy(bytes);
    for (auto _ : state) {
        std::memcpy(copy.data(), source.data(), bytes);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes));
}

}  // namespace

BENCHMARK(BM_EyeEditCommit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlatformUpdateFace)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstShowing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorFullResMemcpy)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    g_scene.reset();
    return 0;
}
