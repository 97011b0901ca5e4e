// The per-face process with scripted levels: pass counts, the re-placement from the fitted
// eyes and mouth, fit states after lost faces and stopped loops, refused calls, missing levels,
// reused face records, and the read-out of points and roll.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../tests/kit_test_support.h"
#include "locator/locator_process.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;

namespace {

// Runs processLandmarksWith with level runners that compute nothing: they log each call and answer
// from a script, so the order of levels and passes can be checked exactly. A Fixture holds the
// locator, a small image and the Script. A test adds faces, pushes entries keyed by face id, level
// and pass, runs process() and compares trace() with a string of level:pass pairs; entries must be
// in place before the run that reads them. Level 1 is the coarse level and can run several passes,
// while the levels above it are logged with pass 0.
struct Call {
    int32_t faceId, level, pass;
    int32_t eye1X, eye1Y, eye2X, eye2Y, mouthX, mouthY;
};

// Results per (face id, level, pass); missing entries answer 0. A coarse pass may leave a
// score and a shape in the fit state.
struct Script {
    struct Entry {
        int32_t faceId, level, pass, status, score;
        // Not owned, so the vector has to outlive the run. Null leaves the fitted points as they
        // are.
        const std::vector<int32_t>* shape;  // 124 values in 1/1024 pixel
        int32_t angle = -1;                 // when not negative, the fit state's angle
    };
    std::vector<Entry> entries;
    std::vector<Call> calls;

    // Entries with the same key answer repeated calls in the order they were pushed. Level 1 pass
    // 0 runs twice when a face is placed again; a single entry serves the first run and the second
    // falls back to 0.
    const Entry* find(int32_t id, int32_t level, int32_t pass, int32_t nth) const {
        int32_t seen = 0;
        for (const auto& e : entries)
            if (e.faceId == id && e.level == level && e.pass == pass && seen++ == nth) return &e;
        return nullptr;
    }
    int32_t answer(LocatorFace* face, int32_t level, int32_t pass) {
        const LocatorFaceInput& in = face->input;
        int32_t nth = 0;
        // Counted before this call is logged, so that the first call with a key gets nth = 0.
        for (const auto& c : calls)
            if (c.faceId == in.faceId && c.level == level && c.pass == pass) ++nth;
        // Copies the input as it stands at this moment, which lets a test see eye and mouth points
        // that the process filled in between passes. Failing calls are logged as well.
        calls.push_back({in.faceId, level, pass, in.eye1X, in.eye1Y, in.eye2X, in.eye2Y, in.mouthX, in.mouthY});
        const Entry* e = find(in.faceId, level, pass, nth);
        if (!e) return 0;
        // Only a successful level writes results. The fit state is used without a check, so the
        // process must have placed the face before it runs a level.
        if (e->status == 0) {
            face->fitState->fitScore = e->score;
            if (e->shape) std::copy(e->shape->begin(), e->shape->end(), face->fitState->fittedPoints);
            if (e->angle >= 0) face->fitState->angle = e->angle;
        }
        return e->status;
    }
    std::string trace(int32_t id) const {
        std::string s;
        for (const auto& c : calls)
            if (c.faceId == id) s += std::to_string(c.level) + ":" + std::to_string(c.pass) + " ";
        return s;
    }
};

int32_t scriptedCoarse(const ImageDescriptor*, LocatorFace* face, const LevelModel96*, int32_t pass, void* ctx) {
    return static_cast<Script*>(ctx)->answer(face, 1, pass);
}
int32_t scriptedRefine(const ImageDescriptor*, LocatorFace* face, const LandmarkLocator*, int32_t level, void* ctx) {
    return static_cast<Script*>(ctx)->answer(face, level, 0);
}

// runners holds the address of script, and image that of the pixels, so a Fixture must not be
// copied or moved. alloc is declared first and therefore destroyed last, after everything that
// draws on it.
struct Fixture {
    CountingAllocator alloc;
    LandmarkLocator* loc = nullptr;
    std::vector<uint8_t> pixels = std::vector<uint8_t>(64 * 64, 100);
    ImageDescriptor image{};
    Script script;
    LocatorLevelRunners runners{scriptedCoarse, scriptedRefine, &script};

    explicit Fixture(int32_t levels = 4) {
        LocatorConfig config{12, 0, levels};
        EXPECT_EQ(createLandmarkLocator(alloc.get(), &config, &loc), 0);
        image.format = kFmtGrey;
        image.width = image.height = 64;
        image.planes[0].stride = 64;
        image.planes[0].data = pixels.data();
    }
    ~Fixture() {
        if (loc) loc->ops->release(loc);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
    void addWithEyes(int32_t id) {
        LocatorFaceInput in{};
        in.size = 60;
        in.faceId = id;
        // 100 pixels apart on one row, far enough for a placement. They lie outside the 64 x 64
        // image, which does not matter because the scripted levels ignore it.
        in.eye1X = 200, in.eye1Y = 300, in.eye2X = 300, in.eye2Y = 300;
        ASSERT_EQ(loc->ops->addFace(loc, &in), 0);
    }
    void addBoxOnly(int32_t id, int32_t eye1X = 0) {
        LocatorFaceInput in{};
        in.size = 60;
        in.faceId = id;
        in.boxX = 150, in.boxY = 200, in.boxWidth = 220, in.boxHeight = 220;
        // Even with eye1X set the second eye stays at 0, so the eyes are incomplete and the face
        // is placed from its box.
        in.eye1X = eye1X, in.eye1Y = eye1X ? 300 : 0;
        ASSERT_EQ(loc->ops->addFace(loc, &in), 0);
    }
    int32_t process() { return processLandmarksWith(loc, &image, &runners); }
    LocatorFace* face(int32_t j) {
        // Faces stand in the order they were added. The walk does not check for the end of the
        // list, so j must be below their number.
        LocatorFace* f = loc->faces->head;
        while (j-- > 0) f = f->next;
        return f;
    }
    int32_t pointsStatus(int32_t j, const int32_t** pts = nullptr, int32_t* count = nullptr) {
        const int32_t* p = nullptr;
        int32_t n = 0;
        const int32_t s = loc->ops->facePoints(loc, j, &p, &n);
        if (pts) *pts = p;
        if (count) *count = n;
        return s;
    }
};

// A shape whose every point is (x, y) plus a small per-point offset, in 1/1024 pixel.
std::vector<int32_t> shapeAt(int32_t x, int32_t y) {
    std::vector<int32_t> s(124);
    for (int32_t k = 0; k < 62; ++k) s[size_t(2 * k)] = x + 37 * k, s[size_t(2 * k + 1)] = y - 23 * k;
    return s;
}

int32_t centreOfSix(const std::vector<int32_t>& s, int32_t first, int32_t axis) {
    int64_t sum = 0;
    for (int32_t k = first; k < first + 6; ++k) sum += s[size_t(2 * k + axis)];
    // An integer mean in which 171 / 1024 stands for 1/6. For x = 200 x 1024 + 300 and points 12
    // to 17 the sum is 1233819; >> 4 gives 77113, x 171 >> 6 gives 206036, and that rounds to 201
    // pixels. The factor is about 0.2 percent high, so a plain division by 6 can round to another
    // pixel.
    return int32_t(nearestShift(((sum >> 4) * 171) >> 6, 10));
}

}  // namespace

TEST(LocatorProcess, PassCountsFollowTheGivenEyes) {
    struct Case {
        const char* name;
        int32_t eye1X;  // 0: box only
        bool withEyes;
        const char* trace;
    } cases[] = {
        {"both eyes: two passes", 0, true, "1:0 1:1 2:0 3:0 4:0 "},
        {"box only: three passes", 0, false, "1:0 1:1 1:2 2:0 3:0 4:0 "},
        {"one eye coordinate: three passes", 210, false, "1:0 1:1 1:2 2:0 3:0 4:0 "},
    };
    for (const auto& c : cases) {
        Fixture f;
        if (c.withEyes)
            f.addWithEyes(1);
        else
            f.addBoxOnly(1, c.eye1X);
        EXPECT_EQ(f.process(), 0) << c.name;
        EXPECT_EQ(f.script.trace(1), c.trace) << c.name;
        EXPECT_EQ(f.face(0)->fitStatus, kFitDone) << c.name;
        const int32_t* pts = nullptr;
        int32_t count = 0;
        EXPECT_EQ(f.pointsStatus(0, &pts, &count), 0) << c.name;
        EXPECT_EQ(count, 62);
        EXPECT_EQ(f.loc->recyclePending, 1);
    }
}

TEST(LocatorProcess, APoorFitWithoutEyesIsPlacedAgainFromItsPoints) {
    // Eyes 80 px apart in the fitted shape: the second placement comes from them.
    std::vector<int32_t> shape = shapeAt(200 * 1024 + 300, 250 * 1024 + 700);
    // Points 18 to 23 form the second eye, and 32 to 43 below form the mouth. Without this shift
    // the two eyes would nearly coincide and the second placement would be refused.
    for (int32_t k = 18; k < 24; ++k) shape[size_t(2 * k)] += 80 * 1024;
    for (int32_t k = 32; k < 44; ++k) shape[size_t(2 * k + 1)] += 60 * 1024;
    for (int32_t score : {801, 900, 901}) {
        Fixture f;
        f.addBoxOnly(7);
        // Pass 2 is the last of the three that a box gets, and its score decides. Above 800 the
        // face is placed again and gets one more coarse pass, logged as a second 1:0.
        f.script.entries.push_back({7, 1, 2, 0, score, &shape});
        EXPECT_EQ(f.process(), 0);
        EXPECT_EQ(f.script.trace(7), "1:0 1:1 1:2 1:0 2:0 3:0 4:0 ") << score;
        // Calls 0 to 2 are the first three passes. Index 3 is the pass after the new placement, so
        // it holds the input which that placement used.
        const Call& again = f.script.calls[3];
        EXPECT_EQ(again.eye1X, centreOfSix(shape, 12, 0));
        EXPECT_EQ(again.eye1Y, centreOfSix(shape, 12, 1));
        EXPECT_EQ(again.eye2X, centreOfSix(shape, 18, 0));
        EXPECT_EQ(again.eye2Y, centreOfSix(shape, 18, 1));
        // The first placement came from the box, so the mouth is taken from the lips too.
        int64_t mx = 0, my = 0;
        for (int32_t k = 32; k < 44; ++k) mx += shape[size_t(2 * k)], my += shape[size_t(2 * k + 1)];
        // 12 points x 1024 = 12288 turns the sum into a mean in whole pixels. The fraction is cut
        // off here, whereas the eye centres are rounded.
        EXPECT_EQ(again.mouthX, int32_t(mx / 12288));
        EXPECT_EQ(again.mouthY, int32_t(my / 12288));
        EXPECT_EQ(f.face(0)->fitStatus, kFitDone);
    }
}

TEST(LocatorProcess, NoReplacementAtScore800OrWithBothEyes) {
    for (bool eyes : {false, true}) {
        Fixture f;
        if (eyes)
            f.addWithEyes(3);
        else
            f.addBoxOnly(3);
        // The score goes to the last coarse pass, 1 with both eyes and 2 without. 800 just avoids
        // a new placement, and with given eyes even 5000 does not cause one.
        f.script.entries.push_back({3, 1, eyes ? 1 : 2, 0, eyes ? 5000 : 800, nullptr});
        EXPECT_EQ(f.process(), 0);
        EXPECT_EQ(f.script.trace(3), eyes ? "1:0 1:1 2:0 3:0 4:0 " : "1:0 1:1 1:2 2:0 3:0 4:0 ");
    }
}

TEST(LocatorProcess, AReplacementFromEyesTooCloseLosesTheFace) {
    std::vector<int32_t> shape = shapeAt(200 * 1024, 250 * 1024);  // both eyes about 6 px apart
    Fixture f;
    f.addBoxOnly(2);
    // The score of 1000 asks for a new placement, but the fitted eyes nearly coincide because
    // points 18 to 23 are not shifted here. No further level runs, and the run as a whole still
    // returns 0.
    f.script.entries.push_back({2, 1, 2, 0, 1000, &shape});
    EXPECT_EQ(f.process(), 0);
    EXPECT_EQ(f.script.trace(2), "1:0 1:1 1:2 ");
    EXPECT_EQ(f.face(0)->fitStatus, kFitLost);
    EXPECT_EQ(f.pointsStatus(0), kLocatorFaceLost);
}

// There are three outcomes. -6 on level 1 loses the face. -6 on a higher level ends its fit with
// kFitNone, yet its points can still be read. In both cases the next face runs in full and the run
// returns 0. -3 on either kind of level stops the run and is returned, and the next face is not
// reached.
TEST(LocatorProcess, LevelResultsDecideFitStatusAndTheLoop) {
    struct Case {
        const char* name;
        int32_t level, pass, status;
        int32_t result, fitStatus0, pointsStatus0;
        const char* trace0;
        const char* trace1;  // the next face
    } cases[] = {
        {"-6 on level 1", 1, 0, -6, 0, kFitLost, kLocatorFaceLost, "1:0 ", "1:0 1:1 2:0 3:0 4:0 "},
        {"-6 on level 1, second pass", 1, 1, -6, 0, kFitLost, kLocatorFaceLost, "1:0 1:1 ", "1:0 1:1 2:0 3:0 4:0 "},
        {"-6 on level 2", 2, 0, -6, 0, kFitNone, 0, "1:0 1:1 2:0 ", "1:0 1:1 2:0 3:0 4:0 "},
        {"-6 on level 4", 4, 0, -6, 0, kFitNone, 0, "1:0 1:1 2:0 3:0 4:0 ", "1:0 1:1 2:0 3:0 4:0 "},
        {"-3 on level 1 stops the loop", 1, 1, -3, -3, kFitNone, 0, "1:0 1:1 ", ""},
        {"-3 on level 3 stops the loop", 3, 0, -3, -3, kFitNone, 0, "1:0 1:1 2:0 3:0 ", ""},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.addWithEyes(1);
        f.addWithEyes(2);
        f.script.entries.push_back({1, c.level, c.pass, c.status, 0, nullptr});
        EXPECT_EQ(f.process(), c.result) << c.name;
        EXPECT_EQ(f.script.trace(1), c.trace0) << c.name;
        EXPECT_EQ(f.script.trace(2), c.trace1) << c.name;
        EXPECT_EQ(f.face(0)->fitStatus, c.fitStatus0) << c.name;
        EXPECT_EQ(f.pointsStatus(0), c.pointsStatus0) << c.name;
        EXPECT_EQ(f.loc->recyclePending, 1) << c.name;
        // Points come from the fit state whether or not the face was finished.
        const int32_t* pts = nullptr;
        f.pointsStatus(0, &pts);
        const FaceFitState* st = f.face(0)->fitState;
        ASSERT_NE(st, nullptr);
        // The fit state keeps 1/1024 pixel; the read-out gives whole pixels, rounded to the
        // nearest.
        for (int32_t i = 0; i < 124; ++i)
            ASSERT_EQ(pts[i], int32_t(nearestShift(st->fittedPoints[i], 10))) << c.name << " " << i;
        if (c.result == -3) {
            EXPECT_EQ(f.face(1)->fitState, nullptr) << c.name;  // never placed
        }
    }
}

TEST(LocatorProcess, RefusedCallsTouchNoFace) {
    Fixture f;
    f.addWithEyes(1);
    EXPECT_EQ(processLandmarksWith(nullptr, &f.image, &f.runners), kKitBadArgument);
    EXPECT_EQ(processLandmarksWith(f.loc, nullptr, &f.runners), kKitBadArgument);
    for (uint32_t format : {0x20000001u, 0x30100003u, 0u, 0x40000002u}) {
        ImageDescriptor other = f.image;
        other.format = format;
        EXPECT_EQ(processLandmarksWith(f.loc, &other, &f.runners), kLocatorBadFormat) << std::hex << format;
    }
    EXPECT_TRUE(f.script.calls.empty());
    EXPECT_EQ(f.face(0)->fitState, nullptr);
    EXPECT_EQ(f.loc->recyclePending, 0);
    // The slot of the operation table is the process.
    EXPECT_EQ(f.loc->ops->process(f.loc, nullptr), kKitBadArgument);
}

TEST(LocatorProcess, EveryListedFormatIsFittedOnItsLuma) {
    for (uint32_t format : {0x40000001u, 0x30200001u, 0x20200001u, 0x30100001u, 0x30100002u, 0x10200001u}) {
        Fixture f;
        f.addWithEyes(1);
        ImageDescriptor img = f.image;
        img.format = format;
        EXPECT_EQ(processLandmarksWith(f.loc, &img, &f.runners), 0) << std::hex << format;
        EXPECT_EQ(f.face(0)->fitStatus, kFitDone);
    }
}

TEST(LocatorProcess, NoFaceChangesNothing) {
    Fixture f;
    EXPECT_EQ(f.process(), 0);
    EXPECT_EQ(f.loc->recyclePending, 0);
}

TEST(LocatorProcess, MissingLevelsAreSkipped) {
    const struct {
        int32_t levels;
        const char* trace;
    } cases[] = {{1, "1:0 1:1 "}, {2, "1:0 1:1 2:0 "}, {3, "1:0 1:1 2:0 3:0 "}, {4, "1:0 1:1 2:0 3:0 4:0 "}};
    for (const auto& c : cases) {
        Fixture f(c.levels);
        f.addWithEyes(1);
        EXPECT_EQ(f.process(), 0);
        EXPECT_EQ(f.script.trace(1), c.trace) << c.levels;
        // A face counts as done when every level the locator has went through, so level 1 alone is
        // enough.
        EXPECT_EQ(f.face(0)->fitStatus, kFitDone);
    }
}

TEST(LocatorProcess, AReusedRecordShowsNothingOfItsEarlierFace) {
    // First call: two faces fitted. Second call: the records come back from the spare list for
    // two new faces, and the process stops at the first; the second must not report the old
    // face's points as fitted.
    Fixture f;
    const std::vector<int32_t> shape = shapeAt(300 * 1024, 300 * 1024);
    f.addWithEyes(1);
    f.addWithEyes(2);
    f.script.entries.push_back({2, 4, 0, 0, 0, nullptr});
    EXPECT_EQ(f.process(), 0);
    EXPECT_EQ(f.face(1)->fitStatus, kFitDone);
    // The run above left recyclePending set, so adding a face now starts a new list from the old
    // records: face(0) becomes id 3 and face(1) id 4.
    f.addWithEyes(3);
    f.addWithEyes(4);
    EXPECT_EQ(f.face(1)->fitStatus, kFitNone);
    f.script.entries.push_back({3, 1, 0, -3, 0, nullptr});
    EXPECT_EQ(f.process(), -3);
    EXPECT_EQ(f.script.trace(4), "");
    const int32_t* pts = nullptr;
    // Status 0 comes back although this face was not fitted, so the status alone does not show a
    // finished fit; fitStatus does.
    EXPECT_EQ(f.pointsStatus(1, &pts), 0);
    EXPECT_EQ(f.face(1)->fitStatus, kFitNone);
    for (int32_t i = 0; i < 124; ++i) EXPECT_EQ(pts[i], 0) << i;
}

TEST(LocatorProcess, RollFromTheFitStateAngle) {
    const struct {
        // The shift by 7 drops the fraction, then anything above 180 loses a turn: 30 x 128 + 127
        // = 3967 gives 30, 181 degrees gives -179, and 46079 gives 359 and so -1.
        int32_t angle, roll;
    } cases[] = {{0, 0}, {30 * 128 + 127, 30}, {180 * 128, 180}, {181 * 128, -179}, {46080 - 30 * 128, -30},
                 {46079, -1}};
    for (const auto& c : cases) {
        Fixture f;
        f.addWithEyes(1);
        // Set on level 4, the last one to run, so that no later level can change the angle before
        // it is read.
        f.script.entries.push_back({1, 4, 0, 0, 0, nullptr, c.angle});
        EXPECT_EQ(f.process(), 0);
        int32_t roll = 99, yaw = 99, pitch = 99;
        EXPECT_EQ(f.loc->ops->facePose(f.loc, 0, &roll, &yaw, &pitch), 0);
        EXPECT_EQ(roll, c.roll) << c.angle;
        EXPECT_EQ(yaw, 0);
        EXPECT_EQ(pitch, 0);
    }
}

TEST(LocatorProcess, TrackingFitsEachFaceAsNewAndKeepsItsRecord) {
    // Tracking mode: the record comes back to the face with the same id, is fitted as a new
    // face every call (two passes with both eyes, all levels) and reports 47 points.
    CountingAllocator alloc;
    LandmarkLocator* loc = nullptr;
    // Fixture fixes the mode at 0, so the tracking locator is built by hand here.
    LocatorConfig config{12, kLocatorTracking, 4};
    ASSERT_EQ(createLandmarkLocator(alloc.get(), &config, &loc), 0);
    std::vector<uint8_t> pixels(64 * 64, 100);
    ImageDescriptor image{};
    image.format = kFmtGrey;
    image.width = image.height = 64;
    image.planes[0].stride = 64;
    image.planes[0].data = pixels.data();
    Script script;
    LocatorLevelRunners runners{scriptedCoarse, scriptedRefine, &script};
    LocatorFace* first = nullptr;
    for (int call = 1; call <= 3; ++call) {
        LocatorFaceInput in{};
        in.size = 60;
        in.faceId = 42;
        in.eye1X = 200, in.eye1Y = 300, in.eye2X = 300, in.eye2Y = 300;
        ASSERT_EQ(loc->ops->addFace(loc, &in), 0);
        EXPECT_EQ(processLandmarksWith(loc, &image, &runners), 0);
        LocatorFace* face = loc->faces->head;
        if (!first) first = face;
        EXPECT_EQ(face, first) << call;
        EXPECT_EQ(face->callsSinceInit, call);
        EXPECT_EQ(face->fitStatus, kFitDone);
        const int32_t* pts = nullptr;
        int32_t count = 0;
        EXPECT_EQ(loc->ops->facePoints(loc, 0, &pts, &count), 0);
        // The same read-out gives 62 points without tracking; the mode alone lowers the count.
        EXPECT_EQ(count, 47);
    }
    EXPECT_EQ(script.trace(42), "1:0 1:1 2:0 3:0 4:0 1:0 1:1 2:0 3:0 4:0 1:0 1:1 2:0 3:0 4:0 ");
    loc->ops->release(loc);
    EXPECT_EQ(alloc.outstanding(), 0);
}
