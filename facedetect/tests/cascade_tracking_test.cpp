// Tracking mode over video frames: lasting ids across a sequence made from a held-out person's
// photo, no id across a cut to another person, the slice scan's tiling of the grid, the
// candidate limit and the adaptation of the scan effort to the caller's frame values.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cascade_support.h"
#include "photo_fixtures.h"
#include "sequence_fixtures.h"
#include "support_counting_allocator.h"

namespace {

using namespace vmfd;

fdseq::Photo loadPhoto(const std::string& file) {
    fdseq::Photo photo;
    for (const fdphotos::Listed& row : fdphotos::readPhotoList()) {
        if (row.file != file) continue;
        fdphotos::Pixels p = fdphotos::readJpeg(fdphotos::photoDir() + file, fdphotos::Order::Rgb);
        photo.width = p.width;
        photo.height = p.height;
        photo.rgb = std::move(p.pixels);
        photo.faceX = row.x;
        photo.faceY = row.y;
        photo.faceSide = row.w;
    }
    return photo;
}

double iou(const FaceScannerResult& r, const fdseq::Truth& t) {
    const double w = std::min<double>(r.x + r.w, t.x + t.side) - std::max<double>(r.x, t.x);
    const double h = std::min<double>(r.y + r.h, t.y + t.side) - std::max<double>(r.y, t.y);
    if (w <= 0 || h <= 0) return 0;
    return w * h / (double(r.w) * r.h + t.side * t.side - w * h);
}

struct Reported {
    int32_t id;
    double iou;
};

// A held-out person crosses the frame for 45 frames, then a cut shows another held-out person
// for 15 frames over the spot where the first was last seen.
TEST(TrackingSequence, OneLastingIdPerFaceAndNoneAcrossTheCut) {
    const fdseq::Photo first = loadPhoto("lon_smiling_front_063_08.jpg");
    const fdseq::Photo second = loadPhoto("can_003f.jpg");
    ASSERT_GT(first.width, 0) << "missing fixture";
    ASSERT_GT(second.width, 0) << "missing fixture";
    constexpr int kWidth = 640, kHeight = 480, kCrossing = 45, kAfterCut = 15, kCycle = 5;

    fdtest::CountingAllocator alloc;
    FaceScanner* scanner = nullptr;
    FaceScannerConfig config{};
    config.size = sizeof config;
    config.flags = kFlagTracking | kFlagLocateEyes;
    ASSERT_EQ(createFaceScanner(alloc.get(), &config, &scanner), kFsOk);

    std::vector<uint8_t> frame;
    std::vector<std::vector<Reported>> seen;
    std::vector<fdseq::Truth> truths;
    fdseq::Pose last{};
    const auto begin = std::chrono::steady_clock::now();
    double trackingSeconds = 0;
    for (int i = 0; i < kCrossing + kAfterCut; ++i) {
        const bool cut = i >= kCrossing;
        const fdseq::Pose pose = cut ? fdseq::afterCutPose(last, i - kCrossing)
                                     : fdseq::crossingPose(i, kCrossing, kWidth, kHeight);
        if (!cut) last = pose;
        fdseq::render(cut ? second : first, pose, kWidth, kHeight, static_cast<uint32_t>(i + 1), frame);
        truths.push_back(fdseq::truthOf(pose));
        FaceScannerImage record{};
        record.size = sizeof record;
        record.width = kWidth;
        record.height = kHeight;
        record.stride = kWidth;
        record.format = 14;
        record.pixels = frame.data();
        const auto t0 = std::chrono::steady_clock::now();
        const int status = scanner->ops->process(scanner, &record, nullptr, nullptr);
        trackingSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_TRUE(status == kFsOk || status == kFsNoFace) << "frame " << i << ": " << status;
        std::vector<Reported> found;
        for (const FaceScannerResult* r = scanner->ops->nextResult(scanner, nullptr); r;
             r = scanner->ops->nextResult(scanner, r))
            found.push_back(Reported{r->id, iou(*r, truths.back())});
        seen.push_back(found);
        if (std::getenv("VM_TRACKING_TRACE")) {
            std::printf("frame %2d truth %.0f,%.0f %.0f:", i, truths.back().x, truths.back().y,
                        truths.back().side);
            for (const FaceScannerResult* r = scanner->ops->nextResult(scanner, nullptr); r;
                 r = scanner->ops->nextResult(scanner, r))
                std::printf(" [id %d %d,%d %dx%d roll %d iou %.2f]", r->id, r->x, r->y, r->w, r->h, r->roll,
                            iou(*r, truths.back()));
            std::printf("\n");
        }
    }
    scanner->ops->release(scanner);
    EXPECT_EQ(alloc.liveBlocks(), 0u) << "every block goes back in release";
    EXPECT_EQ(alloc.badFrees(), 0u);
    if (std::getenv("VM_TRACKING_TRACE"))
        std::printf("whole test %.2f s, tracking calls %.3f s\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(),
                    trackingSeconds);

    // From the end of the first cycle to the cut: one id, on the face in at least 90 % of frames.
    std::set<int32_t> before;
    int onFace = 0;
    for (int i = kCycle; i < kCrossing; ++i) {
        bool hit = false;
        for (const Reported& r : seen[size_t(i)]) {
            before.insert(r.id);
            hit = hit || r.iou >= 0.5;
        }
        onFace += hit ? 1 : 0;
    }
    EXPECT_EQ(before.size(), 1u) << "one face, one id, nothing else reported";
    EXPECT_GE(onFace * 10, (kCrossing - kCycle) * 9) << onFace << " of " << kCrossing - kCycle << " frames";

    // After the cut: no earlier id; the new face within one cycle, under an id it keeps.
    for (int i = 0; i < kCycle; ++i)
        for (const Reported& r : seen[size_t(i)]) before.insert(r.id);
    int firstFound = -1;
    int32_t newId = 0;
    for (int i = kCrossing; i < kCrossing + kAfterCut; ++i) {
        for (const Reported& r : seen[size_t(i)]) {
            EXPECT_EQ(before.count(r.id), 0u)
                << "frame " << i << " reports id " << r.id << " from before the cut";
            if (firstFound < 0 && r.iou >= 0.5) {
                firstFound = i;
                newId = r.id;
            }
            if (firstFound >= 0) EXPECT_EQ(r.id, newId) << "frame " << i;
        }
    }
    ASSERT_GE(firstFound, 0) << "the face after the cut was never reported";
    EXPECT_LT(firstFound, kCrossing + kCycle) << "found only at frame " << firstFound;
    int keptFrames = 0;
    for (int i = firstFound; i < kCrossing + kAfterCut; ++i)
        for (const Reported& r : seen[size_t(i)]) keptFrames += (r.id == newId && r.iou >= 0.5) ? 1 : 0;
    EXPECT_GE(keptFrames * 10, (kCrossing + kAfterCut - firstFound) * 9);
}

// A tracking scanner over small generated frames.
struct Tracker {
    fdtest::CountingAllocator alloc;
    FaceScanner* scanner = nullptr;

    explicit Tracker(FaceScannerConfig config) {
        config.size = sizeof config;
        config.flags |= kFlagTracking;
        EXPECT_EQ(createFaceScanner(alloc.get(), &config, &scanner), kFsOk);
    }
    ~Tracker() {
        if (scanner) scanner->ops->release(scanner);
        EXPECT_EQ(alloc.liveBlocks(), 0u);
        EXPECT_EQ(alloc.badFrees(), 0u);
    }
    int frame(const fdtest::GreyImage& img, const FaceScannerFrameInfo* info = nullptr) {
        const FaceScannerImage r = fdtest::greyRecord(img);
        return scanner->ops->processFrame(scanner, &r, nullptr, nullptr, info);
    }
    size_t tracks() const {
        size_t n = 0;
        for (FdLink* l = scanner->resultList.next; l != &scanner->resultList; l = l->next) ++n;
        return n;
    }
};

// Grid positions the window scan visits, by window side.
using Visits = std::map<int32_t, std::map<std::pair<int32_t, int32_t>, int>>;
void recordVisit(void* data, int32_t side, int32_t x, int32_t y) {
    ++(*static_cast<Visits*>(data))[side][{x, y}];
}

// The scans of one cycle, frame by frame, visit every grid position of every pair of scales
// exactly once: together they are the one-frame cycle's whole scan of the same frame.
TEST(SliceScan, OneCycleVisitsEveryGridPositionOfEveryPairOnce) {
    struct Case {
        int width, height;
        uint32_t cycleLength, cycleSlices;
    } cases[] = {
        {160, 120, 5, 1}, {160, 120, 3, 1},  {160, 120, 4, 2},
        {160, 120, 2, 1}, {150, 101, 10, 3}, {97, 133, 6, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " cycle " << c.cycleLength
                                          << " slices " << c.cycleSlices);
        // A flat frame: no window passes its first test, so no hit makes the scan skip ahead.
        const fdtest::GreyImage img(c.width, c.height, fdtest::kBack);
        auto scanCycle = [&](uint32_t length, uint32_t slices) {
            FaceScannerConfig config{};
            config.cycleLength = length;
            config.cycleSlices = slices;
            Tracker t(config);
            Visits visits;
            t.scanner->positionProbe = recordVisit;
            t.scanner->positionProbeData = &visits;
            for (uint32_t f = 0; f < length; ++f) t.frame(img);
            return visits;
        };
        const Visits whole = scanCycle(1, 1);
        const Visits sliced = scanCycle(c.cycleLength, c.cycleSlices);
        ASSERT_FALSE(whole.empty());
        EXPECT_EQ(sliced, whole);
        for (const auto& [side, positions] : sliced) {
            std::set<int32_t> xs, ys;
            for (const auto& [at, count] : positions) {
                EXPECT_EQ(count, 1) << "side " << side << " at " << at.first << "," << at.second;
                xs.insert(at.first);
                ys.insert(at.second);
            }
            // A whole lattice: every column at every row, evenly spaced.
            EXPECT_EQ(positions.size(), xs.size() * ys.size()) << "side " << side;
            if (xs.size() > 1) {
                EXPECT_EQ(*xs.rbegin() - *xs.begin(),
                          (*std::next(xs.begin()) - *xs.begin()) * int(xs.size() - 1));
            }
        }
    }
}

// candidateLimit stops the search for new faces once that many tracks exist; maxTracks keeps
// only that many tracks, those nearest the frame centre. Three faces: the middle one at the
// centre, the left one 54 pixels nearer to it than the right one.
TEST(TrackingLimits, CandidateLimitAndMaxTracks) {
    struct Case {
        int32_t candidateLimit, maxTracks;
        size_t tracks;
        std::set<int> centres;  // the faces' centres (x) that stay; empty: any of them
    } cases[] = {
        {0, 0, 3, {122, 200, 332}}, {1, 0, 1, {}},    {2, 0, 2, {}},         {3, 0, 3, {122, 200, 332}},
        {5, 0, 3, {122, 200, 332}}, {0, 1, 1, {200}}, {0, 2, 2, {122, 200}}, {0, -1, 3, {122, 200, 332}},
    };
    fdtest::GreyImage img(400, 200, fdtest::kBack);
    img.addNoise(3, 8);
    for (int x : {90, 168, 300}) img.plantFace(x, 60, 64, 0, fdtest::Pose::Frontal, false);
    fdtest::HandModel model;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "candidateLimit " << c.candidateLimit << " maxTracks " << c.maxTracks);
        FaceScannerConfig config{};
        config.candidateLimit = c.candidateLimit;
        config.maxTracks = c.maxTracks;
        static const int16_t angles[] = {0, kAngleListEnd};
        config.angles = angles;
        config.flags = kFlagNoHalfProfile | kFlagNoProfile;
        Tracker t(config);
        t.scanner->faceModel = &model.model;
        for (int f = 0; f < 20; ++f) t.frame(img);
        EXPECT_EQ(t.tracks(), c.tracks);
        // Every track stays on a face.
        std::set<int> centres;
        for (FdLink* l = t.scanner->resultList.next; l != &t.scanner->resultList; l = l->next) {
            const FdRect& b = nodeFromLink(l)->detectionBox;
            const int cx = b.x + b.w / 2;
            int on = 0;
            for (int face : {122, 200, 332})
                if (std::abs(cx - face) < 20) on = face;
            EXPECT_NE(on, 0) << cx;
            centres.insert(on);
        }
        EXPECT_EQ(centres.size(), c.tracks);
        if (!c.centres.empty()) {
            EXPECT_EQ(centres, c.centres);
        }
    }
}

// Low frame values raise the scan effort one step a frame (a shorter cycle, a higher level,
// dense confirmation); values at or above the target undo the steps in reverse; a frame level
// of 110 or more turns the target off.
TEST(TrackingEffort, LowThenHighFrameValuesWalkTheEffortDownAndBack) {
    struct Step {
        int32_t value;
        uint32_t level;
        int32_t cycle, effort;
        bool dense;
    };
    // Target 50, cycleSlices 1: the mean over the last frames (up to five) decides.
    const Step steps[] = {
        {10, 100, 4, 0, false},  {10, 100, 3, 0, false},  {10, 100, 2, 0, false},  {10, 100, 1, 0, false},
        {10, 100, 1, 20, false}, {10, 100, 1, 40, false}, {10, 100, 1, 60, false}, {10, 100, 1, 80, false},
        {10, 100, 1, 80, true},  {10, 100, 1, 80, true},  {90, 100, 1, 80, true},  // mean 26: still low
        {90, 100, 1, 80, true},                                                    // 42: between, no change
        {90, 100, 1, 80, false},                                                   // 58: at the target
        {90, 100, 1, 60, false}, {90, 100, 1, 40, false}, {90, 100, 1, 20, false}, {90, 100, 1, 0, false},
        {90, 100, 2, 0, false},  {90, 100, 3, 0, false},  {90, 100, 4, 0, false},  {90, 100, 5, 0, false},
        {90, 100, 5, 0, false},                           // back where it began
        {10, 100, 5, 0, false},  {10, 100, 5, 0, false},  // means 74, 58
        {10, 100, 5, 0, false},                           // 42: between
        {10, 100, 4, 0, false},                           // 26: low again
        {10, 110, 5, 0, false},                           // level 110: target 0
        {10, 105, 5, 0, false},                           // 101..109 keep it
        {0, 100, 5, 0, false},                            // no value: nothing
        {10, 100, 4, 0, false},                           // 100 restores it
    };
    FaceScannerConfig config{};
    config.trackingLevel = 50;
    config.cycleLength = 5;
    Tracker t(config);
    fdtest::GreyImage img(64, 48, fdtest::kBack);
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::Message() << "frame " << i++ << " value " << s.value << " level " << s.level);
        FaceScannerFrameInfo info{};
        info.size = sizeof info;
        info.frameValue = s.value;
        info.frameLevel = s.level;
        t.frame(img, &info);
        EXPECT_EQ(t.scanner->cycleLengthNow, s.cycle);
        EXPECT_EQ(t.scanner->adaptLevel, s.effort);
        EXPECT_EQ((t.scanner->adaptOptions & 2) != 0, s.dense);
    }
}

// The progress callback of a tracking frame: phase 0 with no total (-1), phase 1 with amount 1
// while the frame runs, phase 2 at its end; a non-zero answer makes the frame return -2.
TEST(TrackingFrames, ProgressPhases) {
    struct Calls {
        std::vector<std::pair<int, int>> seen;
        int stopAt = -1;
        static int callback(void* data, int phase, int amount) {
            auto* c = static_cast<Calls*>(data);
            c->seen.emplace_back(phase, amount);
            return phase == c->stopAt ? 1 : 0;
        }
    };
    struct Case {
        int stopAt, status;
        int lastPhase;
    } cases[] = {{-1, kFsNoFace, 2}, {0, kFsStopped, 0}, {1, kFsStopped, 1}};
    const fdtest::GreyImage img(96, 72, fdtest::kBack);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "stop at phase " << c.stopAt);
        FaceScannerConfig config{};
        config.cycleLength = 2;
        Tracker t(config);
        Calls calls;
        calls.stopAt = c.stopAt;
        const FaceScannerImage record = fdtest::greyRecord(img);
        for (int f = 0; f < 2; ++f) {
            calls.seen.clear();
            EXPECT_EQ(t.scanner->ops->process(t.scanner, &record, &Calls::callback, &calls), c.status);
            ASSERT_FALSE(calls.seen.empty());
            EXPECT_EQ(calls.seen.front(), std::make_pair(0, -1));
            EXPECT_EQ(calls.seen.back().first, c.lastPhase);
            for (const auto& call : calls.seen)
                if (call.first == 1) EXPECT_EQ(call.second, 1);
        }
    }
}

// Fail each allocation of a few tracking frames in turn (frame buffers of both sets, nodes,
// track states and profiles, scan counts): every frame reports the failure or goes on without
// the block, and release returns every block.
TEST(TrackingLimits, FailedAllocationsLeaveNothingBehind) {
    fdtest::GreyImage img(140, 110, fdtest::kBack);
    img.addNoise(3, 9);
    img.plantFace(40, 24, 60, 0, fdtest::Pose::Frontal, false);
    fdtest::HandModel model;
    FaceScannerConfig config{};
    config.cycleLength = 2;
    static const int16_t angles[] = {0, kAngleListEnd};
    config.angles = angles;
    config.flags = kFlagNoHalfProfile | kFlagNoProfile | kFlagLocateEyes;
    // Building the scan set, the scan that finds the face, its confirmation, one frame more.
    constexpr int kFrames = 4;
    size_t total = 0;
    {
        Tracker t(config);
        t.scanner->faceModel = &model.model;
        const size_t before = t.alloc.allocateCalls();
        for (int f = 0; f < kFrames; ++f) t.frame(img);
        EXPECT_EQ(t.tracks(), 1u);
        total = t.alloc.allocateCalls() - before;
    }
    ASSERT_GT(total, 0u);
    for (size_t n = 1; n <= total; ++n) {
        SCOPED_TRACE(n);
        Tracker t(config);
        t.scanner->faceModel = &model.model;
        t.alloc.failAllocation(n);
        for (int f = 0; f < kFrames; ++f) {
            const int status = t.frame(img);
            EXPECT_TRUE(status == kFsOk || status == kFsNoMemory || status == kFsNoFace) << status;
        }
    }
}

// One buffer of luma then chroma (format 14) is read in place: the tracks are those of the same
// pixels handed over as two planes, and the scanner keeps nothing of the caller's buffer (each
// frame's buffer is gone before the next call). A change of frame size rescales the tracks,
// which keep their ids.
TEST(TrackingFrames, InPlaceLumaAndResizedFrames) {
    const fdseq::Photo photo = loadPhoto("lon_smiling_front_063_08.jpg");
    ASSERT_GT(photo.width, 0) << "missing fixture";
    auto run = [&](bool twoPlanes) {
        FaceScannerConfig config{};
        config.flags = kFlagLocateEyes;
        Tracker t(config);
        std::vector<std::string> out;
        for (int i = 0; i < 16; ++i) {
            // The second half of the frames is twice the size: the same scene, enlarged.
            const int scale = i < 8 ? 1 : 2;
            const int width = 320 * scale, height = 240 * scale;
            fdseq::Pose pose = fdseq::crossingPose(i, 40, 320, 240);
            pose.cx *= scale;
            pose.cy *= scale;
            pose.side *= scale;
            auto frame = std::make_unique<std::vector<uint8_t>>();
            fdseq::render(photo, pose, width, height, static_cast<uint32_t>(i + 1), *frame);
            FaceScannerImage record{};
            record.size = sizeof record;
            record.width = width;
            record.height = height;
            record.stride = width;
            const uint8_t* planes[2] = {frame->data(), frame->data() + static_cast<size_t>(width) * height};
            record.format = twoPlanes ? 15 : 14;
            record.pixels = twoPlanes ? static_cast<const void*>(planes) : frame->data();
            const int status = t.scanner->ops->process(t.scanner, &record, nullptr, nullptr);
            frame.reset();
            std::string line = std::to_string(status);
            for (const FaceScannerResult* r = t.scanner->ops->nextResult(t.scanner, nullptr); r;
                 r = t.scanner->ops->nextResult(t.scanner, r)) {
                line += " id " + std::to_string(r->id) + " " + std::to_string(r->x) + "," +
                        std::to_string(r->y) + " " + std::to_string(r->w);
                if (i >= 8) {
                    const fdseq::Truth truth = fdseq::truthOf(pose);
                    EXPECT_GE(iou(*r, truth), 0.5) << "frame " << i;
                }
            }
            out.push_back(line);
        }
        return out;
    };
    const std::vector<std::string> inPlace = run(false);
    EXPECT_EQ(inPlace, run(true));
    // One id before and after the size changed.
    std::set<std::string> ids;
    for (size_t i = 4; i < inPlace.size(); ++i) {
        const size_t at = inPlace[i].find(" id ");
        ASSERT_NE(at, std::string::npos) << "frame " << i << ": " << inPlace[i];
        ids.insert(inPlace[i].substr(at + 4, inPlace[i].find(' ', at + 4) - at - 4));
    }
    EXPECT_EQ(ids.size(), 1u);
}

// The brightening a dark frame chooses holds for the rest of its cycle, and the next cycle
// starts without it. (The frames change little enough from one to the next not to be cuts.)
TEST(TrackingFrames, BrighteningLastsItsCycle) {
    struct Step {
        int level;  // the frame's mean grey
        int32_t toneMode;
    } steps[] = {{35, 2}, {45, 2}, {45, 2}, {45, 0}, {45, 0}, {35, 2}, {45, 0}};
    FaceScannerConfig config{};
    config.cycleLength = 3;
    Tracker t(config);
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::Message() << "frame " << i << " grey " << s.level);
        fdtest::GreyImage img(64, 48, s.level);
        img.addNoise(20, static_cast<unsigned>(++i));
        t.frame(img);
        EXPECT_EQ(t.scanner->frameStates[0].toneMode, s.toneMode);
    }
}

}  // namespace
