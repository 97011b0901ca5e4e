/*
 * Checks how the retouch engine detects faces and how it keeps the face lists it gives to callers.
 * One group of tests swaps the detector for a scripted one: a test fills a shared global script,
 * runs detection, then inspects both the faces returned and what the engine handed over. Others
 * call the list operations, the format mapping, the lower-face estimate and the eye box builder
 * directly, and the last ones run the real detector on a photo. The fixtures give the engine a
 * counting allocator and release the engine before they check that every block came back. The
 * script and the detector factory are process-wide, so the scripted fixture resets the first
 * before each test and the second after it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kit_photo_support.h"
#include "kit_test_support.h"
#include "retouchkit/engine.h"
#include "retouchkit/face_list.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;

namespace {

// ---------------------------------------------------------------------------------------------
// A scripted detector behind the creation seam: it records what the engine hands over and
// returns the results and statuses a test sets.
// ---------------------------------------------------------------------------------------------
struct Script {
    // A non-zero value makes fakeCreate fail before it allocates, so the process step is not
    // reached with that scanner.
    int createStatus = 0;
    int processStatus = 0;
    // fakeNext hands out pointers into this vector, so it must not change while the engine is
    // walking the results.
    std::vector<vmfd::FaceScannerResult> results;
    // Recorded.
    vmfd::FaceScannerConfig config{};
    // Includes the end marker when one was found within the first 20 entries.
    std::vector<int16_t> angles;
    // Overwritten by each process call, so after a detection with several passes it describes the
    // last one.
    vmfd::FaceScannerImage input{};
    // Stays null for formats whose pixels field points straight at the image data.
    const uint8_t* planeTable[3] = {};
    int releases = 0;
    int processCalls = 0;
    vmfd::FaceScannerAllocator* allocator = nullptr;
    // There is a single slot, so scanners must be created and released in turn. A second create
    // before the release would lose the first block, and the outstanding count in TearDown would
    // show it.
    void* scannerBlock = nullptr;
};
Script g_script;
// Every successful creation hands out this same object. It is static, so releasing a scanner frees
// its scripted block and not the object itself.
vmfd::FaceScanner g_fakeScanner{};

// Counts the release and gives the block from fakeCreate back through the allocator that was
// recorded there, so a scanner the engine forgets to release shows up as an outstanding
// allocation.
int fakeRelease(vmfd::FaceScanner*) {
    ++g_script.releases;
    // The scanner's memory comes from the engine's allocator through the adapter.
    g_script.allocator->ops->free(g_script.allocator, g_script.scannerBlock);
    g_script.scannerBlock = nullptr;
    return 0;
}
// Records the image before returning the scripted status, so the input can be inspected even when
// the call is set to fail.
int fakeProcess(vmfd::FaceScanner*, const vmfd::FaceScannerImage* image, vmfd::ProgressCallback, void*) {
    ++g_script.processCalls;
    g_script.input = *image;
    // For the five formats listed, pixels is the image data itself. For the others it points to a
    // table of three plane pointers, which is copied here so that the test does not depend on how
    // long the engine keeps that table.
    if (image->format != 1 && image->format != 2 && image->format != 4 && image->format != 5 &&
        image->format != 6)
        std::memcpy(g_script.planeTable, image->pixels, sizeof g_script.planeTable);
    return g_script.processStatus;
}
// Walks the scripted results like an iterator: null asks for the first one, and any other pointer
// must be one returned earlier, since the next is found by adding one to it. With two results the
// calls give the first, the second, then null.
const vmfd::FaceScannerResult* fakeNext(vmfd::FaceScanner*, const vmfd::FaceScannerResult* previous) {
    if (g_script.results.empty()) return nullptr;
    const vmfd::FaceScannerResult* first = g_script.results.data();
    const vmfd::FaceScannerResult* next = previous ? previous + 1 : first;
    return next < first + g_script.results.size() ? next : nullptr;
}
// The remaining slots are null, so the engine paths tested with this table have to get by with
// release, process and next.
const vmfd::FaceScannerOps kFakeOps = {fakeRelease, fakeProcess, fakeNext, nullptr, nullptr,
                                       nullptr,     nullptr,     nullptr,  nullptr, nullptr};

// Replaces the detector's creation function. It copies the configuration and angle list, then
// fails with the scripted status, fails for lack of memory, or returns the shared scanner. The
// output is set to null first, so neither failure leaves a scanner behind.
int fakeCreate(vmfd::FaceScannerAllocator* allocator, const vmfd::FaceScannerConfig* config,
               vmfd::FaceScanner** out) {
    g_script.config = *config;
    g_script.angles.clear();
    // The cap of 20 stops the loop if the list has no end marker. A null list records nothing.
    for (const int16_t* a = config->angles; a && g_script.angles.size() < 20; ++a) {
        g_script.angles.push_back(*a);
        if (*a == vmfd::kAngleListEnd) break;
    }
    g_script.allocator = allocator;
    *out = nullptr;
    if (g_script.createStatus != 0) return g_script.createStatus;
    // Stands for the detector's own memory, so that allocation failures reach it too.
    g_script.scannerBlock = allocator->ops->allocate(allocator, 64);
    if (!g_script.scannerBlock) return vmfd::kFsNoMemory;
    g_fakeScanner.ops = &kFakeOps;
    *out = &g_fakeScanner;
    return 0;
}

// Builds a result with just a face box. The eye and lower-face boxes stay zero, which makes them
// empty until a test fills them in.
vmfd::FaceScannerResult result(int32_t x, int32_t y, int32_t w, int32_t h) {
    vmfd::FaceScannerResult r{};
    r.x = x, r.y = y, r.w = w, r.h = h;
    return r;
}

// Runs an engine against the scripted detector with counted allocations. A test sets g_script,
// calls makeImage and detect, and must free any list it receives before it ends, because TearDown
// expects no outstanding blocks.
class KitScriptedDetection : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears results and counters left by the previous test, since the script is global.
        g_script = Script{};
        setFaceScannerFactoryForTest(fakeCreate);
        ASSERT_EQ(createRetouchEngineWithAllocator(alloc.get(), &engine), 0);
    }
    void TearDown() override {
        // Removes the scripted factory, so the real detector tests later in the same process do
        // not pick it up.
        setFaceScannerFactoryForTest(nullptr);
        // The engine has to go before the counts are read, as its own blocks are still outstanding
        // until then.
        engine->ops->release(engine);
        EXPECT_EQ(alloc.outstanding(), 0);
        EXPECT_EQ(alloc.badFrees(), 0);
    }
    // A flat grey planar 4:2:0 image of the given size.
    void makeImage(int32_t w, int32_t h, uint32_t format = kFmtPlanar420) {
        vmrk_test::RgbPhoto p;
        p.width = w, p.height = h;
        p.rgb.assign(size_t(w) * h * 3, 120);
        vmrk_test::toKitImage(p, format, &photo);
    }
    // Writes to the fixture's faces and count, so a second call overwrites the pointer to an
    // earlier list. A test that detects twice must save that pointer to be able to free it.
    int32_t detect() { return engine->ops->detectFaces(engine, &photo.image, &faces, &count); }

    CountingAllocator alloc;
    RetouchEngine* engine = nullptr;
    vmrk_test::KitPhoto photo;
    VMR_FACE* faces = nullptr;
    int32_t count = 0;
};

// The 1280 x 960 image is reduced by 4 to 320 x 240, and its 4:2:0 colour planes are half as wide,
// hence the strides of 160. The roll angle set on the engine must arrive as the detector's
// rollHint.
TEST_F(KitScriptedDetection, HandsTheDetectorItsConfigurationAndThe320PixelCopy) {
    makeImage(1280, 960);
    ASSERT_EQ(engine->ops->setRollAngle(engine, 30), 0);
    ASSERT_EQ(detect(), 0);
    EXPECT_EQ(g_script.config.size, 80u);
    EXPECT_EQ(g_script.config.flags, 0x822u);
    EXPECT_EQ(g_script.config.minFaceSize, 0u);
    EXPECT_EQ(g_script.config.searchWidthPercent, 100u);
    EXPECT_EQ(g_script.config.searchHeightPercent, 100u);
    // The order matters, because the vectors are compared element by element. The final 8191 is
    // the end marker, which fakeCreate records before it stops.
    const std::vector<int16_t> angles = {0, 90, -90, 30, -30, 60, -60, 45, -45, 135, -135, 180, 8191};
    EXPECT_EQ(g_script.angles, angles);

    const vmfd::FaceScannerImage& in = g_script.input;
    EXPECT_EQ(in.size, 96u);
    EXPECT_EQ(in.width, 320);
    EXPECT_EQ(in.height, 240);
    EXPECT_EQ(in.stride, 320);
    EXPECT_EQ(in.format, 9u);
    EXPECT_EQ(in.rollHint, 30);
    EXPECT_EQ(in.stride0, 320);
    EXPECT_EQ(in.stride1, 160);
    EXPECT_EQ(in.stride2, 160);
    EXPECT_NE(in.plane0, nullptr);
    // The pointers are compared by value and not followed, so it does not matter whether the
    // engine has already freed the planes.
    EXPECT_EQ(g_script.planeTable[0], in.plane0);
    EXPECT_EQ(g_script.planeTable[1], in.plane1);
    EXPECT_EQ(g_script.planeTable[2], in.plane2);
    // Two detectors: the copy with a border of its edge pixels for faces cut by the photo's
    // edge, then the copy itself (the one recorded above).
    EXPECT_EQ(g_script.releases, 2);
    EXPECT_EQ(engine->callHistory & kEngineCalledDetectFaces, kEngineCalledDetectFaces);
}

// With a packed format the detector gets the pixel pointer itself in place of a plane table, so
// pixels equals the first plane and the second plane is null.
TEST_F(KitScriptedDetection, OnePlaneFormatsPassTheirPixelsDirectly) {
    makeImage(128, 96, kFmtPacked422CbYCrY);
    ASSERT_EQ(detect(), 0);
    EXPECT_EQ(g_script.input.format, 4u);
    EXPECT_EQ(g_script.input.pixels, g_script.input.plane0);
    EXPECT_EQ(g_script.input.plane1, nullptr);
}

// Zero means that the detector has no number for the format. The planar 4:4:4 code and an unknown
// code both give it.
TEST(KitDetectorFormatNumber, FollowsTheImageCode) {
    const std::pair<uint32_t, int32_t> cases[] = {
        {kFmtGrey, 1},      {kFmtPacked422YCbYCr, 2}, {kFmtPacked422CbYCrY, 4},
        {kFmtRgb32, 5},     {kFmtRgb24, 6},           {kFmtPlanar422, 8},
        {kFmtPlanar420, 9}, {kFmtSemiPlanar420, 15},  {kFmtSemiPlanar420CrFirst, 17},
        {kFmtPlanar444, 0}, {0x12345678, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(detectorFormatNumber(c.first), c.second) << std::hex << c.first;
}

// The detector saw a copy reduced by 4, so coordinates come back multiplied by 4: the box (10, 20,
// 30, 40) becomes (40, 80, 120, 160). Eye and lower-face boxes become points through their
// centres, with the half size rounded down: 12 + 5 / 2 = 14, and 14 x 4 = 56.
TEST_F(KitScriptedDetection, ScalesResultsBackToTheImage) {
    makeImage(1280, 960);
    vmfd::FaceScannerResult r = result(10, 20, 30, 40);
    r.roll = -15;
    r.view = 7;
    r.eye1[0] = 12, r.eye1[1] = 24, r.eye1[2] = 5, r.eye1[3] = 5;      // centre (14, 26)
    r.eye2[0] = 28, r.eye2[1] = 24, r.eye2[2] = 5, r.eye2[3] = 5;      // centre (30, 26)
    r.third[0] = 18, r.third[1] = 40, r.third[2] = 8, r.third[3] = 4;  // centre (22, 42)
    g_script.results = {r};
    ASSERT_EQ(detect(), 0);
    ASSERT_EQ(count, 1);
    const VMR_FACE& f = faces[0];
    EXPECT_EQ(f.id, 1);
    EXPECT_EQ(f.faceRect.x, 40);
    EXPECT_EQ(f.faceRect.y, 80);
    EXPECT_EQ(f.faceRect.width, 120);
    EXPECT_EQ(f.faceRect.height, 160);
    EXPECT_EQ(f.rollAngle, -15);
    EXPECT_EQ(f.yawValue, 7);
    EXPECT_EQ(f.leftEye.x, 56);
    EXPECT_EQ(f.leftEye.y, 104);
    EXPECT_EQ(f.rightEye.x, 120);
    EXPECT_EQ(f.mouthPoint.x, 88);
    EXPECT_EQ(f.mouthPoint.y, 168);
    EXPECT_EQ(f.landmarks, nullptr);
    EXPECT_EQ(f.landmarkCopy, nullptr);
    EXPECT_EQ(f.landmarkCount, 0);
    EXPECT_EQ(f.featureMask, 0);
    EXPECT_EQ(engine->ops->faceExtraValue(engine, &f), 0);
    engine->ops->freeFaces(engine, faces, count);
}

// The first face has eyes but no lower-face box. Its eye centres are (5, 5) and (45, 5), and the
// estimate of (25, 50) is scaled by 4 to (100, 200). The second has no eyes to estimate from, so
// the corner of its empty box, (7, 9), is scaled to (28, 36).
TEST_F(KitScriptedDetection, MissingLowerFaceBoxIsEstimatedFromTheEyes) {
    makeImage(1280, 960);
    vmfd::FaceScannerResult r = result(0, 0, 60, 60);
    r.eye1[2] = r.eye1[3] = 11;                  // (0, 0, 11, 11)
    r.eye2[0] = 40, r.eye2[2] = r.eye2[3] = 11;  // (40, 0, 11, 11)
    vmfd::FaceScannerResult noEyes = result(100, 100, 40, 40);
    noEyes.third[0] = 7, noEyes.third[1] = 9;  // empty box: its centre is kept
    g_script.results = {r, noEyes};
    ASSERT_EQ(detect(), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(faces[0].mouthPoint.x, 100);  // (25, 50) x 4
    EXPECT_EQ(faces[0].mouthPoint.y, 200);
    EXPECT_EQ(faces[1].mouthPoint.x, 28);
    EXPECT_EQ(faces[1].mouthPoint.y, 36);
    engine->ops->freeFaces(engine, faces, count);
}

// The areas are 100, 400 and 400. Ids follow detection order and are given before sorting, so the
// sorted list reads 2, 3, 1, and the two equal faces stay in the order in which they were found.
TEST_F(KitScriptedDetection, SortsByAreaLargestFirstKeepingDetectionOrderOnTies) {
    makeImage(320, 240);
    g_script.results = {result(0, 0, 10, 10), result(50, 0, 20, 20), result(100, 0, 20, 20)};
    ASSERT_EQ(detect(), 0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(faces[0].id, 2);
    EXPECT_EQ(faces[1].id, 3);
    EXPECT_EQ(faces[2].id, 1);
    engine->ops->freeFaces(engine, faces, count);
}

// Some detector codes pass through unchanged, such as -5 and -6 from processing or -3 and -4 from
// creation. Others, such as -7, 5 and 9, become the general failure -1.
TEST_F(KitScriptedDetection, DetectorStatusesMapToKitStatuses) {
    makeImage(320, 240);
    struct Case {
        int create, process, expected;
    };
    const Case cases[] = {
        {0, -7, -1}, {0, 5, -1}, {0, -5, -5}, {0, -1, -1}, {0, -6, -6}, {-3, 0, -3}, {-4, 0, -4}, {9, 0, -1},
    };
    for (const Case& c : cases) {
        g_script.createStatus = c.create;
        g_script.processStatus = c.process;
        // A face is on offer in every case, so an engine that ignored the failure would return a
        // list and the checks below would catch it.
        g_script.results = {result(0, 0, 10, 10)};
        faces = reinterpret_cast<VMR_FACE*>(&count);  // a stale value the call must not keep
        count = 5;
        EXPECT_EQ(detect(), c.expected) << c.create << " " << c.process;
        EXPECT_EQ(faces, nullptr);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(alloc.outstanding(), 2);  // engine and core only
    }
}

// Finding no face is a success with a null list and a zero count. The earlier list still belongs
// to the caller: detection clears the pointer without freeing the list, so the test frees it
// through its saved copy.
TEST_F(KitScriptedDetection, NoFaceClearsTheCallersOutputs) {
    makeImage(320, 240);
    g_script.results = {result(0, 0, 10, 10)};
    ASSERT_EQ(detect(), 0);
    VMR_FACE* earlier = faces;
    ASSERT_EQ(count, 1);
    g_script.results.clear();
    ASSERT_EQ(detect(), 0);
    EXPECT_EQ(faces, nullptr);
    EXPECT_EQ(count, 0);
    engine->ops->freeFaces(engine, earlier, 1);
}

// The smallest accepted side is 64, so 63 is refused for either dimension, as are null outputs, a
// null engine and an image without pixel pointers. A refused call allocates nothing, does not
// reach the detector and does not mark the call history.
TEST_F(KitScriptedDetection, RejectsBadArgumentsBeforeAllocating) {
    makeImage(64, 1000);
    // Only the descriptor is altered here. The pixels made for 64 x 1000 stay as they are.
    photo.image.width = 63;
    const int before = alloc.allocations();
    EXPECT_EQ(detect(), -4);
    photo.image.width = 64;
    photo.image.height = 63;
    EXPECT_EQ(detect(), -4);
    photo.image.height = 1000;
    EXPECT_EQ(engine->ops->detectFaces(engine, &photo.image, nullptr, &count), -4);
    EXPECT_EQ(engine->ops->detectFaces(engine, &photo.image, &faces, nullptr), -4);
    EXPECT_EQ(engine->ops->detectFaces(nullptr, &photo.image, &faces, &count), -4);
    ImageDescriptor empty{};
    empty.format = kFmtPlanar420, empty.width = 100, empty.height = 100;
    EXPECT_EQ(engine->ops->detectFaces(engine, &empty, &faces, &count), -4);
    EXPECT_EQ(alloc.allocations(), before);
    EXPECT_EQ(g_script.processCalls, 0);
    EXPECT_EQ(engine->callHistory & kEngineCalledDetectFaces, 0u);
}

// Makes the first allocation of a detection fail, then the second, and so on, until a run gets
// through. Each failed run must return -3, clear the list pointer and give back what it had
// allocated up to then.
TEST_F(KitScriptedDetection, EveryAllocationFailureIsReportedAndReleased) {
    makeImage(640, 480);
    g_script.results = {result(0, 0, 10, 10), result(20, 0, 12, 12)};
    const int baseline = alloc.outstanding();  // engine and core
    int n = 1;
    for (; n < 50; ++n) {
        alloc.failAt(n);
        const int32_t status = detect();
        alloc.failAt(0);
        // The first run that does not report -3 needed fewer than n allocations, so it must have
        // succeeded completely, and n - 1 is the number a full detection makes.
        if (status != -3) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(count, 2);
            engine->ops->freeFaces(engine, faces, count);
            break;
        }
        EXPECT_EQ(faces, nullptr);
        EXPECT_EQ(alloc.outstanding(), baseline) << "after refusing allocation " << n;
    }
    EXPECT_GE(n - 1, 5);  // three copy planes, the scanner, the list
}

// ---------------------------------------------------------------------------------------------
// Lower-face estimate
// ---------------------------------------------------------------------------------------------
TEST(KitEstimateLowerFacePoint, FollowsTheRollQuadrant) {
    vmfd::FaceScannerResult r = result(0, 0, 60, 60);
    const int32_t a[4] = {0, 0, 11, 11}, b[4] = {40, 0, 11, 11};
    struct Case {
        int32_t roll, x, y;
    };
    const Case cases[] = {{0, 25, 50},   {89, 25, 50},   {90, 25, -40},   {180, 25, -40}, {-1, 25, 50},
                          {-90, 25, 50}, {-91, 25, -40}, {-180, 25, -40}, {181, 0, 0},    {-181, 0, 0}};
    for (const Case& c : cases) {
        // Starting from -1 shows that the zeros expected for 181 and -181 are really written and
        // not left over.
        int32_t point[2] = {-1, -1}, size[2] = {-1, -1};
        estimateLowerFacePoint(&r, a, b, c.roll, point, size);
        EXPECT_EQ(point[0], c.x) << c.roll;
        EXPECT_EQ(point[1], c.y) << c.roll;
        EXPECT_EQ(size[0], 44);
        EXPECT_EQ(size[1], 28);
    }
    // A vertical eye line moves the point sideways.
    const int32_t c0[4] = {0, 0, 11, 11}, c1[4] = {0, 40, 11, 11};
    int32_t point[2];
    // The centres are now (5, 5) and (5, 45), with the middle at (5, 25), so the same 45 pixels
    // are taken off x. The size output is optional and may be null.
    estimateLowerFacePoint(&r, c0, c1, 0, point, nullptr);
    EXPECT_EQ(point[0], 5 - 45);
    EXPECT_EQ(point[1], 25);
}

// A box without width, a face without height, a null face and a null eye box each leave the output
// alone. Callers therefore have to put a fallback value in the point before the call.
TEST(KitEstimateLowerFacePoint, WritesNothingWithoutUsableBoxes) {
    const int32_t a[4] = {0, 0, 11, 11}, empty[4] = {40, 0, 0, 11};
    vmfd::FaceScannerResult r = result(0, 0, 60, 60);
    vmfd::FaceScannerResult flat = result(0, 0, 60, 0);
    int32_t point[2] = {7, 7};
    estimateLowerFacePoint(&r, a, empty, 0, point, nullptr);
    estimateLowerFacePoint(&flat, a, a, 0, point, nullptr);
    estimateLowerFacePoint(nullptr, a, a, 0, point, nullptr);
    estimateLowerFacePoint(&r, nullptr, a, 0, point, nullptr);
    EXPECT_EQ(point[0], 7);
    EXPECT_EQ(point[1], 7);
}

// ---------------------------------------------------------------------------------------------
// Face list operations
// ---------------------------------------------------------------------------------------------
class KitFaceList : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(createRetouchEngineWithAllocator(alloc.get(), &engine), 0); }
    void TearDown() override {
        engine->ops->release(engine);
        EXPECT_EQ(alloc.outstanding(), 0);
        EXPECT_EQ(alloc.badFrees(), 0);
    }
    // Builds a list the way the engine would own it. The block must come from the engine's
    // allocator because freeFaces returns it there, and the records are zeroed so that their
    // landmark pointers are null and not garbage to be freed.
    VMR_FACE* newList(std::initializer_list<int32_t> ids) {
        auto* list = static_cast<VMR_FACE*>(kitAlloc(alloc.get(), uint32_t(ids.size() * sizeof(VMR_FACE))));
        int32_t i = 0;
        for (int32_t id : ids) {
            std::memset(&list[i], 0, sizeof(VMR_FACE));
            list[i].id = id;
            list[i].faceRect = {i, i, 10, 10};
            ++i;
        }
        return list;
    }
    CountingAllocator alloc;
    RetouchEngine* engine = nullptr;
};

// New ids continue from the largest one in the list: after 3 and 7 come 8 and 9, and the ids 50
// and -2 in the given records are ignored. With an empty list, passed as a null pointer and a zero
// count, numbering starts at 1.
TEST_F(KitFaceList, AddFacesGivesFreshIdsAfterTheLargest) {
    VMR_FACE* list = newList({3, 7});
    int32_t count = 2;
    VMR_FACE added[2] = {};
    added[0].id = 50, added[1].id = -2;
    added[0].faceRect.x = 111;
    ASSERT_EQ(engine->ops->addFaces(engine, added, 2, &list, &count), 0);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(list[0].id, 3);
    EXPECT_EQ(list[1].id, 7);
    EXPECT_EQ(list[2].id, 8);
    EXPECT_EQ(list[3].id, 9);
    EXPECT_EQ(list[2].faceRect.x, 111);
    engine->ops->freeFaces(engine, list, count);

    VMR_FACE* none = nullptr;
    int32_t zero = 0;
    ASSERT_EQ(engine->ops->addFaces(engine, added, 1, &none, &zero), 0);
    EXPECT_EQ(zero, 1);
    EXPECT_EQ(none[0].id, 1);
    engine->ops->freeFaces(engine, none, zero);
}

// A refused call (-4) or a failed allocation (-3) leaves the caller's pointer and count as they
// were, so the old list is still valid and still has to be freed.
TEST_F(KitFaceList, AddFacesRejectsAndFailsWithoutChanging) {
    VMR_FACE* list = newList({1});
    VMR_FACE* const original = list;
    int32_t count = 1;
    VMR_FACE added[1] = {};
    EXPECT_EQ(engine->ops->addFaces(engine, added, 0, &list, &count), -4);
    EXPECT_EQ(engine->ops->addFaces(engine, nullptr, 1, &list, &count), -4);
    EXPECT_EQ(engine->ops->addFaces(engine, added, 1, nullptr, &count), -4);
    EXPECT_EQ(engine->ops->addFaces(engine, added, 1, &list, nullptr), -4);
    alloc.failAt(1);
    EXPECT_EQ(engine->ops->addFaces(engine, added, 1, &list, &count), -3);
    alloc.failAt(0);
    EXPECT_EQ(list, original);
    EXPECT_EQ(count, 1);
    engine->ops->freeFaces(engine, list, count);
}

// Each record owns two separate point arrays besides the list. The counts in TearDown prove that
// freeFaces returns all three blocks, once each.
TEST_F(KitFaceList, FreeFacesReturnsThePointArrays) {
    VMR_FACE* list = newList({1, 2});
    list[0].landmarks = static_cast<KitPoint*>(kitAlloc(alloc.get(), 251 * sizeof(KitPoint)));
    list[0].landmarkCopy = static_cast<KitPoint*>(kitAlloc(alloc.get(), 250 * sizeof(KitPoint)));
    list[0].landmarkCount = 250;
    // The array has one point more than landmarkCount says. The y value of that last point is what
    // faceExtraValue returns, and a face without landmarks gives 0.
    list[0].landmarks[250] = {0, 1234};
    EXPECT_EQ(engine->ops->faceExtraValue(engine, &list[0]), 1234);
    EXPECT_EQ(engine->ops->faceExtraValue(engine, &list[1]), 0);
    engine->ops->freeFaces(engine, list, 2);
    EXPECT_EQ(engine->callHistory & kEngineCalledFreeFaces, kEngineCalledFreeFaces);
    engine->ops->freeFaces(engine, nullptr, 3);  // ignored
    VMR_FACE* other = newList({1});
    // A count of 0 still frees the list block but visits no records, so landmark arrays would not
    // be released by such a call.
    engine->ops->freeFaces(engine, other, 0);  // only the list
}

// The record is found by id and not by position. An id that is not in the list gives -5, and so
// does a negative count, while a zero count or a null face gives -4. None of the failures may
// touch the list.
TEST_F(KitFaceList, ReplaceFaceOverwritesTheRecordWithTheSameId) {
    VMR_FACE* list = newList({4, 9});
    VMR_FACE face{};
    face.id = 9;
    face.faceRect = {1, 2, 3, 4};
    ASSERT_EQ(engine->ops->replaceFace(engine, &face, list, 2), 0);
    EXPECT_EQ(list[1].faceRect.width, 3);
    face.id = 5;
    // Taken after the successful replacement, so the comparison at the end covers just the failing
    // calls.
    VMR_FACE before[2];
    std::memcpy(before, list, sizeof before);
    EXPECT_EQ(engine->ops->replaceFace(engine, &face, list, 2), -5);
    EXPECT_EQ(engine->ops->replaceFace(engine, &face, list, -1), -5);
    EXPECT_EQ(engine->ops->replaceFace(engine, &face, list, 0), -4);
    EXPECT_EQ(engine->ops->replaceFace(engine, nullptr, list, 2), -4);
    EXPECT_EQ(std::memcmp(before, list, sizeof before), 0);
    engine->ops->freeFaces(engine, list, 2);
}

// -180 is refused because 180 already describes the same rotation. A refused angle leaves the
// stored one unchanged, which is why 45 is still there afterwards.
TEST_F(KitFaceList, RollAngleRangeIsMinus179To180) {
    EXPECT_EQ(engine->ops->setRollAngle(engine, 45), 0);
    EXPECT_EQ(engine->ops->setRollAngle(engine, -180), -4);
    EXPECT_EQ(engine->rollAngle, 45);
    EXPECT_EQ(engine->ops->setRollAngle(engine, 180), 0);
    EXPECT_EQ(engine->rollAngle, 180);
    EXPECT_EQ(engine->ops->setRollAngle(engine, -179), 0);
    EXPECT_EQ(engine->callHistory & kEngineCalledSetRoll, kEngineCalledSetRoll);
    EXPECT_EQ(engine->ops->setRollAngle(nullptr, 0), -4);
}

// Both boxes share one side length, which is half the eye distance unless an edge is nearer. At
// distance 40 the side is 20. With an eye at x = 6 it drops to 12 for both eyes, and with the eyes
// 5 pixels above the bottom it drops to 10. The boxes shrink around their eyes and are not
// shifted.
TEST(KitFaceEntry, EyeBoxesStayInsideTheImage) {
    struct Case {
        KitPoint left, right;
        KitRect box0, box1;
    };
    const Case cases[] = {
        {{100, 100}, {140, 100}, {90, 90, 20, 20}, {130, 90, 20, 20}},     // side d / 2
        {{6, 100}, {46, 100}, {0, 94, 12, 12}, {40, 94, 12, 12}},          // held in by the left edge
        {{150, 195}, {190, 195}, {145, 190, 10, 10}, {185, 190, 10, 10}},  // by the bottom and right
        {{50, 50}, {50, 50}, {0, 0, 0, 0}, {0, 0, 0, 0}},                  // equal points: no boxes
    };
    for (const Case& c : cases) {
        VMR_FACE f{};
        f.id = 3;
        f.leftEye = c.left, f.rightEye = c.right;
        // Left uninitialised, so buildFaceEntry has to write the size, the id and both boxes
        // itself, including the zero boxes for equal eye points.
        RetouchFaceEntry e;
        buildFaceEntry(&f, 200, 200, &e);
        EXPECT_EQ(e.size, 104);
        EXPECT_EQ(e.faceId, 3);
        EXPECT_EQ(std::memcmp(&e.eyeBox0, &c.box0, sizeof(KitRect)), 0)
            << e.eyeBox0.x << " " << e.eyeBox0.width;
        EXPECT_EQ(std::memcmp(&e.eyeBox1, &c.box1, sizeof(KitRect)), 0)
            << e.eyeBox1.x << " " << e.eyeBox1.width;
    }
}

// ---------------------------------------------------------------------------------------------
// The real detector on the test photo and on a 2 x 2 mosaic of it.
// ---------------------------------------------------------------------------------------------
bool inside(const KitPoint& p, const KitRect& r) {
    return p.x >= r.x && p.y >= r.y && p.x < r.x + r.width && p.y < r.y + r.height;
}

// Detects faces with the default engine, checks that the points are plausible for upright faces
// and saves a marked picture for viewing. The checks are loose, with no exact positions: both eyes
// inside the face box, the left eye at the smaller x, and the mouth below it.
void detectAndDraw(const vmrk_test::RgbPhoto& rgb, int32_t expectedFaces, const char* pictureName) {
    vmrk_test::KitPhoto photo;
    vmrk_test::toKitImage(rgb, kFmtPlanar420, &photo);
    RetouchEngine* engine = nullptr;
    ASSERT_EQ(createRetouchEngine(&engine), 0);
    VMR_FACE* faces = nullptr;
    int32_t count = 0;
    ASSERT_EQ(engine->ops->detectFaces(engine, &photo.image, &faces, &count), 0);
    EXPECT_EQ(count, expectedFaces);
    // Marks go on a copy, because the source photo is const and has already been converted for the
    // engine.
    vmrk_test::RgbPhoto drawn = rgb;
    const uint8_t green[3] = {0, 255, 0}, red[3] = {255, 0, 0}, blue[3] = {0, 128, 255};
    for (int32_t i = 0; i < count; ++i) {
        const VMR_FACE& f = faces[i];
        EXPECT_TRUE(inside(f.leftEye, f.faceRect)) << i;
        EXPECT_TRUE(inside(f.rightEye, f.faceRect)) << i;
        EXPECT_LT(f.leftEye.x, f.rightEye.x) << i;
        EXPECT_GT(f.mouthPoint.y, f.leftEye.y) << i;
        vmrk_test::drawRect(drawn, f.faceRect.x, f.faceRect.y, f.faceRect.width, f.faceRect.height, green);
        vmrk_test::drawCross(drawn, f.leftEye.x, f.leftEye.y, 5, red);
        vmrk_test::drawCross(drawn, f.rightEye.x, f.rightEye.y, 5, red);
        vmrk_test::drawCross(drawn, f.mouthPoint.x, f.mouthPoint.y, 5, blue);
    }
    vmrk_test::savePng(drawn, pictureName);
    engine->ops->freeFaces(engine, faces, count);
    engine->ops->release(engine);
}

TEST(KitRealDetector, FindsTheAstronautsFace) {
    const vmrk_test::RgbPhoto photo = vmrk_test::loadAstronaut();
    ASSERT_EQ(photo.width, 400);
    detectAndDraw(photo, 1, "detect_astronaut.png");
}

// Four copies of the same photo must give four separate faces, so neighbouring copies must not be
// merged or dropped, even though each face takes up a smaller share of the image.
TEST(KitRealDetector, FindsTheFourFacesOfAMosaic) {
    const vmrk_test::RgbPhoto photo = vmrk_test::tile(vmrk_test::loadAstronaut(), 2, 2);
    detectAndDraw(photo, 4, "detect_mosaic.png");
}

}  // namespace
