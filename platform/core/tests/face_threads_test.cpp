// Face operations from one thread while background applies run: an editor thread reads, adds,
// moves and resets faces, first beside an apply that is running on its worker, then while the
// caller asks for new applies during each operation. Built also under the thread sanitizer,
// which reports any access of the two sides that no lock orders.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/QVMRParams.h"
#include "temp_folder.h"
#include "vmplat/core/VMRPlatformWin.h"
#include "vmplat/qt/VmrFace.h"
#include "vm_scratch.h"
#include "vmsys/codecs.h"

namespace {

using vmplat::IVMRPlatform;
using vmplat::PlatformImage;

std::string astronautPath() {
    const char* source = std::getenv("VM_SOURCE_DIR");
    return std::string(source ? source : ".") + "/retouchkit/tests/data/astronaut.jpg";
}

// The thread sanitizer's run, where the face scans of the open and of each reset take nearly
// all of the time, opens the astronaut at two thirds of its size: the same face, the same
// applies and edits on the same threads, fewer pixels to scan. Elsewhere the photo itself.
#if defined(__SANITIZE_THREAD__)
constexpr int kScaleThirds = 2;
#else
constexpr int kScaleThirds = 3;
#endif

// The astronaut at kScaleThirds thirds of its size (each pixel the mean of the ones it covers),
// written into `folder`; the photo itself at full size. Empty when it cannot be read or written.
std::string photoAtScale(const std::string& folder) {
    if (kScaleThirds == 3) return astronautPath();
    vmsys::codecs::Frame f;
    if (vmsys::codecs::decodeFile(astronautPath(), f) != vmsys::codecs::Status::Ok || f.channels != 3 ||
        f.bitsPerSample != 8)
        return {};
    const int W = int(f.width), H = int(f.height), w = W * kScaleThirds / 3, h = H * kScaleThirds / 3;
    vmsys::codecs::Frame out;
    out.width = std::uint32_t(w);
    out.height = std::uint32_t(h);
    out.pixels.resize(out.stride() * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int x0 = x * W / w, x1 = (x + 1) * W / w, y0 = y * H / h, y1 = (y + 1) * H / h;
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int sy = y0; sy < y1; ++sy)
                    for (int sx = x0; sx < x1; ++sx) sum += f.pixels[std::size_t(sy) * f.stride() + sx * 3 + c];
                const int n = (x1 - x0) * (y1 - y0);
                out.pixels[std::size_t(y) * out.stride() + x * 3 + c] = std::uint8_t((sum + n / 2) / n);
            }
        }
    const std::string path = folder + "/astronaut_small.png";
    const vmsys::codecs::FrameView view{out.width, out.height, 3, 8, out.stride(), out.pixels.data()};
    if (vmsys::codecs::encodeFile(path, vmsys::codecs::ContainerFormat::Png, view, {}) != vmsys::codecs::Status::Ok)
        return {};
    return path;
}

struct Released {
    void operator()(IVMRPlatform* p) const {
        if (p) p->release();
    }
};

// The signals both threads wait on. Waiting gives up after a bound far beyond any real run,
// so that a lost signal fails the test instead of hanging it.
class Board {
public:
    template <typename F>
    void change(F f) {
        {
            std::lock_guard<std::mutex> hold(m_);
            f();
        }
        cv_.notify_all();
    }
    template <typename P>
    bool waitUntil(P done) {
        std::unique_lock<std::mutex> hold(m_);
        return cv_.wait_for(hold, std::chrono::minutes(5), done);
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
};

// The progress of one background apply, read under the board's lock: `started` on its first
// step (it has its own copy of the set and runs on the worker), `ended` on its last.
struct ApplyWatch {
    Board* board = nullptr;
    bool started = false, ended = false;
    static bool progress(std::int32_t current, std::int32_t total, void* context) {
        auto* w = static_cast<ApplyWatch*>(context);
        w->board->change([&] {
            w->started = true;
            if (total > 0 && current >= total) w->ended = true;
        });
        return false;
    }
};

// No engine correction; skin smoothing, eye enhancement and teeth whitening at full strength,
// so that every apply runs the face pass over the face list.
std::unique_ptr<QVMRParams> faceParams() {
    auto params = std::make_unique<QVMRParams>();
    VMRParams& b = params->block(0);
    b.bGroupTone = b.bGroupColor = b.bGroupDetails = b.bGroupLooks = b.bGroupPreprocess = 0;
    b.bGroupQuickCorrect = 0;
    b.bGroupFace = b.bGroupEyes = b.bGroupSkin = b.bGroupMakeup = 1;
    b.redeye = 0;
    b.noiseRemovalOn = 0;
    b.fbSmoothOn = b.fbEyeEnhanceOn = b.fbTeethOn = 1;
    b.fbSmooth = b.fbEyeEnhance = b.fbTeeth = 100;
    return params;
}

std::vector<std::uint8_t> pixelsOf(const PlatformImage& im) {
    return std::vector<std::uint8_t>(im.planes[0], im.planes[0] + static_cast<std::size_t>(im.stride) * im.height);
}

}  // namespace

TEST(FaceThreads, FaceOperationsDuringBackgroundApplies) {
    Board board;
    // Every apply's watch outlives the platform, whose release ends the workers that call it.
    std::vector<std::unique_ptr<ApplyWatch>> watches;
    vmtest::TempFolder folder, photos;
    folder.put(VM_NOISE_LIBRARY, vmplat::libraryFileName(vmplat::BoundLibrary::Noise));
    std::unique_ptr<IVMRPlatform, Released> p(vmplat::createPlatform(
        "Velmora Test", folder.path().c_str(), vmScratchDir().c_str(), vmNoLooksDir().c_str(), false, false));
    ASSERT_TRUE(p);
    const std::string photo = photoAtScale(photos.path());
    ASSERT_FALSE(photo.empty());
    ASSERT_EQ(p->openImage(photo.c_str(), nullptr, 200, nullptr, nullptr), 0);
    VMR_FACE* list = nullptr;
    std::int32_t count = 0;
    ASSERT_EQ(p->faces(&list, &count), 0);
    ASSERT_EQ(count, 1);
    const VMR_FACE found = list[0];

    auto params = faceParams();
    ParamsView view;
    params->toView(view);
    // Only the apply thread asks for applies and grows the list.
    auto startApply = [&] {
        watches.push_back(std::make_unique<ApplyWatch>());
        ApplyWatch* w = watches.back().get();
        w->board = &board;
        EXPECT_EQ(p->applyParamsAsync(&view, &ApplyWatch::progress, w), 0);
        return w;
    };

    // A second face by the first one's eyes, moved down and right.
    const std::int32_t shift = 150 * kScaleThirds / 3;
    VMR_FACE added{};
    added.eye1X = found.eye1X + shift;
    added.eye1Y = found.eye1Y + shift;
    added.eye2X = found.eye2X + shift;
    added.eye2Y = found.eye2Y + shift;
    struct Operation {
        const char* name;
        std::function<std::int32_t()> run;
        std::int32_t facesAfter;
        bool stopsApplies;  // an edit of the faces stops and waits for the running apply
    };
    const Operation operations[] = {
        {"faces",
         [&] {
             VMR_FACE* l = nullptr;
             std::int32_t n = 0;
             return p->faces(&l, &n);
         },
         1, false},
        {"addFaces", [&] { return p->addFaces(&added, 1); }, 2, true},
        {"updateFace",
         [&] {
             VMR_FACE* l = nullptr;
             std::int32_t n = 0;
             if (p->faces(&l, &n) != 0 || n < 1) return std::int32_t(-100);
             VMR_FACE moved = l[0];
             moved.eye1X += 2;
             return p->updateFace(&moved);
         },
         2, true},
        {"resetFaces", [&] { return p->resetFaces(); }, 1, true},
    };

    // Each operation once while an apply runs on its worker: the editor starts once the apply
    // took its first step, so nothing orders the two sides but the platform's own locks.
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        ApplyWatch* running = startApply();
        std::int32_t status = -100;
        bool applyStarted = false;
        std::thread editor([&] {
            applyStarted = board.waitUntil([&] { return running->started; });
            status = op.run();
        });
        editor.join();
        EXPECT_TRUE(applyStarted);
        EXPECT_EQ(status, 0);
        if (!op.stopsApplies) {
            // A reader leaves the apply running to its end.
            EXPECT_TRUE(board.waitUntil([&] { return running->ended; }));
        }
        ASSERT_EQ(p->faces(&list, &count), 0);
        EXPECT_EQ(count, op.facesAfter);
        for (std::int32_t i = 0; i < count; ++i) {
            EXPECT_NE(list[i].landmarks, nullptr) << i;
        }
    }

    // The other way round: while the editor runs the operations, the apply thread asks for a
    // few applies per operation, each awaited until it ends or the operation that may have
    // stopped it has finished, so that applies are asked for while an edit is under way. (An
    // edit waits for every apply asked for before it could stop them: the number is bounded.)
    const int operationCount = int(sizeof operations / sizeof operations[0]);
    int finished = 0;
    ApplyWatch* current = nullptr;
    std::vector<std::int32_t> statuses(size_t(operationCount), -100);
    std::thread editor([&] {
        for (int i = 0; i < operationCount; ++i) {
            // Each edit starts beside an apply that took its first step.
            board.waitUntil([&] { return current && current->started; });
            statuses[size_t(i)] = operations[i].run();
            board.change([&] { ++finished; });
        }
    });
    for (int i = 0; i < operationCount; ++i) {
        for (int k = 0; k < 3; ++k) {
            bool editing = false;
            board.waitUntil([&] {
                editing = finished == i;
                return true;
            });
            if (!editing) break;
            ApplyWatch* w = startApply();
            board.change([&] { current = w; });
            EXPECT_TRUE(board.waitUntil([&] { return w->ended || finished > i; }));
        }
        EXPECT_TRUE(board.waitUntil([&] { return finished > i; }));
    }
    editor.join();
    for (int i = 0; i < operationCount; ++i) {
        EXPECT_EQ(statuses[size_t(i)], 0) << operations[i].name;
    }

    // After all that, an apply left alone runs to its end and retouches the face.
    ApplyWatch* last = startApply();
    ASSERT_TRUE(board.waitUntil([&] { return last->ended; }));
    ASSERT_EQ(p->faces(&list, &count), 0);
    EXPECT_EQ(count, 1);
    PlatformImage original, corrected;
    ASSERT_EQ(p->describeImage(&original, true, true), 0);
    ASSERT_EQ(p->describeImage(&corrected, false, true), 0);
    EXPECT_NE(pixelsOf(original), pixelsOf(corrected));
}
