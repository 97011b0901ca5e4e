// What the facade decides by itself, over a scripted platform: the no-image answer,
// face ids and boxes, save targets, wrapping of buffers, thumbnails and mask images.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fake_platform.h"

namespace {

using vmtest::FakePlatform;

// One facade over one scripted platform. The facade adopts the fake, so `fake` is a borrowed view
// that stays valid while `facade` lives. Members are destroyed in reverse order: the facade goes
// first and releases the fake, which sets `released` while that flag still exists. Keep `facade`
// below the other two.
struct Facade {
    FakePlatform* fake = new FakePlatform(&released);
    bool released = false;
    QVMRPlatform facade{fake, QVMRPlatform::Ownership::Adopt};
};

// The braces zero every other field, so the box, roll and landmarks start at zero, and a nonzero
// box seen later was computed by the code under test.
VMR_FACE faceWithEyes(int x1, int y1, int x2, int y2, int id = 0) {
    VMR_FACE f{};
    f.id = id;
    f.eye1X = x1, f.eye1Y = y1, f.eye2X = x2, f.eye2Y = y2;
    return f;
}

// An image counts as open when the platform describes one with a usable size, so a width of 8 with
// a height of 0 is still no image. The call counters then show whether the facade answered by
// itself or asked the platform.
TEST(FacadeNoImage, OperationsThatNeedAnImageAnswerMinusThreeWithoutCallingThePlatform) {
    struct Case {
        const char* name;
        int width, height;  // what describeImage reports
        bool expectNoImage;
    };
    const Case cases[] = {
        {"nothing open", 0, 0, true},
        {"zero height", 8, 0, true},
        {"open image", 8, 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Facade f;
        std::vector<std::uint8_t> pixels;
        // The record is built over a real 8 x 6 buffer in each case and then given the case's
        // size, so the reported size alone separates the cases. `pixels` has to stay alive as long
        // as the record is used.
        f.fake->described = vmtest::recordOver(pixels, 8, 6, 4, true);
        f.fake->described.width = c.width;
        f.fake->described.height = c.height;
        f.fake->facesStatus = 0;
        EXPECT_EQ(f.facade.hasImage(), !c.expectNoImage);
        VMR_FACE* list = nullptr;
        int count = -1;
        const void* rects = nullptr;
        // Zeroed because the first entry is read back below even when the histogram call is
        // refused.
        std::uint8_t table[1024] = {};
        const int expected = c.expectNoImage ? QVMRPlatform::kNoImage : 0;
        EXPECT_EQ(f.facade.faces(&list, &count), expected);
        EXPECT_EQ(f.facade.engineFaceRects(&rects, &count), expected);
        EXPECT_EQ(f.facade.histogram(table, nullptr, true), expected);
        // Two face queries were made but one is counted: engineFaceRects does not add to this
        // counter.
        EXPECT_EQ(f.fake->facesCalls, c.expectNoImage ? 0 : 1);
        EXPECT_EQ(f.fake->histogramCalls, c.expectNoImage ? 0 : 1);
        // The fake's histogram leaves 7 in the first entry, so 7 proves that the caller's table
        // reached the platform and 0 that it was left alone.
        EXPECT_EQ(table[0], c.expectNoImage ? 0 : 7);
        QImage im;
        // For an image request just success or failure is compared here, while the three queries
        // above must give exactly kNoImage.
        EXPECT_EQ(f.facade.image(im, true, true) == 0, !c.expectNoImage);
        EXPECT_EQ(im.isNull(), c.expectNoImage);
    }
}

// Two kinds of refusal are kept apart. The face and histogram queries answer kNoImage, as they do
// over a platform with nothing open, while operations that would have to act on the platform
// answer -1.
TEST(FacadeNoImage, WithoutAPlatformEveryOperationFailsAndNothingCrashes) {
    QVMRPlatform f(nullptr, QVMRPlatform::Ownership::Adopt);
    EXPECT_FALSE(f.hasImage());
    EXPECT_EQ(f.fullImageSize(), QSize(0, 0));
    EXPECT_EQ(f.lowResImageSize(), QSize(0, 0));
    VMR_FACE* list = nullptr;
    int count = 0;
    const void* rects = nullptr;
    std::uint8_t table[1024];
    EXPECT_EQ(f.faces(&list, &count), QVMRPlatform::kNoImage);
    EXPECT_EQ(f.engineFaceRects(&rects, &count), QVMRPlatform::kNoImage);
    EXPECT_EQ(f.histogram(table, nullptr, false), QVMRPlatform::kNoImage);
    QVMRParams params;
    EXPECT_EQ(f.open("/nonexistent/x.jpg", 1200, nullptr, nullptr, {}), -1);
    EXPECT_EQ(f.apply(params, nullptr, false), -1);
    EXPECT_EQ(f.applyAsync(params), -1);
    EXPECT_EQ(f.save("/nonexistent/a.jpg", "/nonexistent/b.jpg", params, nullptr, nullptr, nullptr, nullptr, nullptr, {}),
              -1);
    VMR_FACE face = faceWithEyes(10, 10, 20, 10);
    EXPECT_EQ(f.addFace(&face, 1), -1);
    EXPECT_EQ(f.updateFace(&face), -1);
    EXPECT_EQ(f.resetFaces(), -1);
    EXPECT_EQ(f.prepareHostDisplay(false), -1);
    QImage a, b;
    EXPECT_EQ(f.image(a, false, false), -1);
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(f.thumbnail(a, "/nonexistent/x.jpg", QSize(94, 94)), -1);
    EXPECT_EQ(f.layerMaskImages(a, b, 1, 2, QSize(40, 30), params), -1);
    // Cloning a facade that has no platform still gives a facade, itself without a platform. The
    // caller owns it, and the null parent matters: a QObject parent would delete it a second time
    // after the unique_ptr.
    std::unique_ptr<QVMRPlatform> copy(f.clone(0));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->platform(), nullptr);
    EXPECT_EQ(copy->parent(), nullptr);
}

TEST(FacadeOwnership, AdoptedPlatformsAreReleasedBorrowedOnesAreNot) {
    bool adoptedGone = false, borrowedGone = false;
    // Kept as a raw pointer outside the inner scope, because nobody else releases a borrowed
    // platform: the test does it by hand once both facades are gone.
    auto* borrowed = new FakePlatform(&borrowedGone);
    {
        QVMRPlatform a(new FakePlatform(&adoptedGone), QVMRPlatform::Ownership::Adopt);
        QVMRPlatform b(borrowed, QVMRPlatform::Ownership::Borrow);
    }
    EXPECT_TRUE(adoptedGone);
    EXPECT_FALSE(borrowedGone);
    // Shows that the flag works for this fake too, so the false above means that the facade did
    // not release it, not that the flag was never wired.
    borrowed->release();
    EXPECT_TRUE(borrowedGone);
}

// The side is 2.2 times the eye distance, and "below" follows the tilt of the head. For eyes at
// (100, 100) and (130, 130) the distance is 42.4 and the midpoint (115, 115). Half the distance at
// right angles to the eye line moves the centre by (-15, 15) to (100, 130). The side is 93, and
// half of it taken off gives the corner (53, 83).
TEST(FaceBoxFromEyes, BoxHalfAnEyeDistanceBelowTheEyesAndRollFromTheEyeLine) {
    struct Case {
        const char* name;
        int x1, y1, x2, y2;
        int x, y, side, roll;
    };
    const Case cases[] = {
        // Level eyes 40 apart: centre (120, 120), side 88.
        {"level", 100, 100, 140, 100, 76, 76, 88, 0},
        // Second eye lower: the head leans clockwise, positive roll.
        {"second eye lower", 100, 100, 130, 130, 53, 83, 93, 45},
        {"second eye higher", 100, 100, 130, 70, 83, 53, 93, -45},
        {"coincident eyes", 50, 50, 50, 50, 50, 50, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The id 9 is there to be found unchanged afterwards: the function fills in the box and
        // the roll of the record it is given and leaves its identity alone.
        VMR_FACE f = faceWithEyes(c.x1, c.y1, c.x2, c.y2, 9);
        QVMRPlatform::faceBoxFromEyes(f);
        EXPECT_EQ(f.x, c.x);
        EXPECT_EQ(f.y, c.y);
        EXPECT_EQ(f.width, c.side);
        EXPECT_EQ(f.height, c.side);
        EXPECT_EQ(f.roll, c.roll);
        EXPECT_EQ(f.id, 9);
        EXPECT_EQ(f.eye1X, c.x1);  // the eyes are left alone
        EXPECT_EQ(f.eye2Y, c.y2);
    }
}

// With a readable list the new id is the larger of 2 and the highest id plus one: {7, 2, 4} gives
// 8, and both {} and {0} give 2. A list that cannot be read is a case of its own: the ids 3 and 5
// held by the fake are ignored and the face gets id 1.
TEST(FacadeAddFace, NewIdIsOneAboveTheLargestAndAtLeastTwo) {
    struct Case {
        const char* name;
        int facesStatus;
        std::vector<int> ids;
        int expectedId;
    };
    const Case cases[] = {
        {"face list unreadable", -1, {3, 5}, 1},
        {"ids 3 and 5", 0, {3, 5}, 6},
        {"empty list", 0, {}, 2},
        {"only id 0", 0, {0}, 2},
        {"unordered ids", 0, {7, 2, 4}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Facade f;
        f.fake->facesStatus = c.facesStatus;
        for (int id : c.ids) f.fake->currentFaces.push_back(faceWithEyes(0, 0, 1, 0, id));
        // The incoming id 99 must not survive or count as a used id, otherwise the results would
        // lie near 100 instead of following the platform's list.
        VMR_FACE face = faceWithEyes(100, 100, 140, 100, 99);
        EXPECT_EQ(f.facade.addFace(&face, 1), 0);
        EXPECT_EQ(face.id, c.expectedId);  // written into the caller's record
        ASSERT_EQ(f.fake->handedFaces.size(), 1u);
        EXPECT_EQ(f.fake->handedFaces[0].id, c.expectedId);
        // The caller gave eyes but no box. The box handed on is the one faceBoxFromEyes makes for
        // level eyes 40 apart, so addFace computes it before it calls the platform.
        EXPECT_EQ(f.fake->handedFaces[0].width, 88);
        EXPECT_EQ(f.fake->handedFaces[0].x, 76);
    }
}

// The pointer is valid in each round, so the count alone causes the refusal. The caller's id must
// stay 4, which means the check comes before a new id is written into the record.
TEST(FacadeAddFace, CountOtherThanOneIsRefusedBeforeTouchingThePlatform) {
    for (int count : {0, 2, -1}) {
        SCOPED_TRACE(count);
        Facade f;
        VMR_FACE face = faceWithEyes(100, 100, 140, 100, 4);
        EXPECT_EQ(f.facade.addFace(&face, count), -1);
        EXPECT_EQ(f.fake->addFacesCalls, 0);
        EXPECT_EQ(face.id, 4);
    }
}

TEST(FacadeAddFace, PlatformRefusalIsPassedOn) {
    Facade f;
    f.fake->addFacesStatus = -1;
    VMR_FACE face = faceWithEyes(100, 100, 140, 100);
    EXPECT_EQ(f.facade.addFace(&face, 1), -1);
}

// The extension is compared without regard to case and, when accepted, kept exactly as typed:
// .TIFF and .JPG stay in capitals. Otherwise the part after the last full stop is replaced, so
// archive.tar.gz keeps its .tar, and a name without an extension gets .jpg appended.
TEST(FacadeSave, TargetsOfOtherTypesAreWrittenAsJpegUnderTheSameName) {
    struct Case {
        const char* target;
        const char* written;
    };
    const Case cases[] = {
        {"/out/photo.bmp", "/out/photo.jpg"},
        {"/out/photo.TIFF", "/out/photo.TIFF"},
        {"/out/photo.tif", "/out/photo.tif"},
        {"/out/photo.jpeg", "/out/photo.jpeg"},
        {"/out/photo.JPG", "/out/photo.JPG"},
        {"/out/photo.png", "/out/photo.png"},
        {"/out/photo.psd", "/out/photo.jpg"},
        {"/out/archive.tar.gz", "/out/archive.tar.jpg"},
        {"/out/photo", "/out/photo.jpg"},
        // A full stop in a folder name is no extension: the file stays in its folder.
        {"/out/v1.2/photo", "/out/v1.2/photo.jpg"},
        {"/out/v1.2/photo.bmp", "/out/v1.2/photo.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        Facade f;
        QVMRParams params;
        EXPECT_EQ(
            f.facade.save("/in/a.jpg", c.target, params, nullptr, nullptr, nullptr, nullptr, nullptr, {}), 0);
        // The source name plays no part in the choice: it is /in/a.jpg in each case, and the
        // written name follows from the target.
        EXPECT_EQ(f.fake->savedTarget, c.written);
    }
}

TEST(FacadeSave, StatusOfThePlatformIsReturned) {
    Facade f;
    f.fake->saveStatus = -1;
    QVMRParams params;
    EXPECT_EQ(
        f.facade.save("/in/a.jpg", "/out/b.jpg", params, nullptr, nullptr, nullptr, nullptr, nullptr, {}),
        -1);
}

// Both entry points that take a face list go through the same conversion: the box is recomputed
// from the eyes, the landmarks are dropped and the id is kept. An empty list becomes a null
// pointer, not a pointer to zero records.
TEST(FacadeFaces, OpenAndSaveHandConvertedFacesAndNoBlockForAnEmptyList) {
    VMR_FACE given = faceWithEyes(100, 100, 140, 100, 3);
    given.x = given.y = given.width = given.height = 1;  // stale box: recomputed
    std::int32_t landmarks[4] = {1, 2, 3, 4};
    given.landmarks = landmarks;  // not handed on
    given.landmarkCount = 2;
    for (bool withFaces : {false, true}) {
        SCOPED_TRACE(withFaces);
        Facade f;
        const QList<VMR_FACE> faces =
            withFaces ? QList<VMR_FACE>{given, faceWithEyes(0, 0, 10, 0, 8)} : QList<VMR_FACE>{};
        // Step 0 opens and step 1 saves on the same facade. The expected number of faces is 2
        // after each step, so the fake's record shows the latest call and does not add up over
        // both.
        for (int step = 0; step < 2; ++step) {
            QVMRParams params;
            if (step == 0)
                EXPECT_EQ(f.facade.open("/in/a.jpg", 1200, nullptr, nullptr, faces), 0);
            else
                EXPECT_EQ(f.facade.save("/in/a.jpg", "/out/a.jpg", params, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, faces),
                          0);
            // open takes no parameters, yet the layer count it hands on has to match the one that
            // default parameters give in save.
            EXPECT_EQ(f.fake->handedLayerCount, QVMRParams::kDefaultLayerCount);
            EXPECT_EQ(f.fake->handedNullFaces, !withFaces);
            // An ASSERT, since the lines below index into the vector and would read past its end
            // if the count were wrong.
            ASSERT_EQ(f.fake->handedFaces.size(), withFaces ? 2u : 0u);
            if (!withFaces) continue;
            const VMR_FACE& h = f.fake->handedFaces[0];
            EXPECT_EQ(h.id, 3);
            EXPECT_EQ(h.x, 76);
            EXPECT_EQ(h.width, 88);
            EXPECT_EQ(h.landmarks, nullptr);
            EXPECT_EQ(h.landmarkCount, 0);
            EXPECT_EQ(f.fake->handedFaces[1].id, 8);
        }
    }
}

// The "owned" text tells who holds the pixels: "app" for a copy, "platform" for an image that
// wraps the platform's buffer. A wrapping image is valid only while that buffer lives, which is
// why `pixels` is declared before `im` and so outlives it.
TEST(FacadeImage, BlueFirstBuffersAreCopiedSwappedOthersShareThePlatformBuffer) {
    for (bool bgr : {true, false}) {
        SCOPED_TRACE(bgr);
        Facade f;
        std::vector<std::uint8_t> pixels;
        f.fake->described = vmtest::recordOver(pixels, 3, 2, 4, bgr);
        // First pixel: bytes 10, 20, 30, 255.
        pixels[0] = 10, pixels[1] = 20, pixels[2] = 30, pixels[3] = 255;
        QImage im;
        ASSERT_EQ(f.facade.image(im, false, true), 0);
        ASSERT_EQ(im.size(), QSize(3, 2));
        // In a blue-first pixel the third byte is red, so 10, 20, 30 must read as red 30; in a
        // red-first one red is 10. Green sits in the middle either way, and the alpha of 255 keeps
        // premultiplication from changing the values.
        const QRgb first = im.pixel(0, 0);
        EXPECT_EQ(qRed(first), bgr ? 30 : 10);
        EXPECT_EQ(qBlue(first), bgr ? 10 : 30);
        EXPECT_EQ(qGreen(first), 20);
        EXPECT_EQ(im.text("owned"), bgr ? "app" : "platform");
        // constBits is used because bits() may detach and make a copy, which would hide the
        // sharing this line looks for.
        EXPECT_EQ(im.constBits() == pixels.data(), !bgr);
    }
}

// The swapped copy of a blue-first buffer holds exactly what Qt's own red-blue swap of the
// wrapped buffer gives: format, row length, every byte of every pixel (alpha included; Qt
// leaves a row's padding unwritten), for widths that leave padding, four- and three-sample
// pixels, and buffers of a preview's size and larger.
TEST(FacadeImage, SwappedCopyIsQtsRedBlueSwapOfTheBuffer) {
    struct Case {
        const char* name;
        int width, height, channels;
    };
    const Case cases[] = {
        {"one pixel, four samples", 1, 1, 4}, {"odd width, four samples", 7, 5, 4},
        {"one pixel, three samples", 1, 3, 3}, {"padded rows, three samples", 5, 4, 3},
        {"wide rows, three samples", 301, 17, 3}, {"preview, four samples", 1200, 800, 4},
        {"large, four samples", 2411, 1607, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Facade f;
        std::vector<std::uint8_t> pixels;
        f.fake->described = vmtest::recordOver(pixels, c.width, c.height, c.channels, true);
        // The seed depends on the size, so a failing case gives the same bytes on each run; 7 x 5
        // starts from 7 * 131 + 5 = 922. The unsigned arithmetic wraps by design, and the top byte
        // is taken because the low bits of such a generator repeat after short periods.
        std::uint32_t seed = std::uint32_t(c.width * 131 + c.height);
        for (std::uint8_t& b : pixels) b = std::uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
        const QImage::Format format = c.channels == 4 ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGB888;
        const QImage expected =
            QImage(pixels.data(), c.width, c.height, f.fake->described.stride, format).rgbSwapped();
        QImage im;
        ASSERT_EQ(f.facade.image(im, false, true), 0);
        EXPECT_EQ(im.format(), expected.format());
        EXPECT_EQ(im.size(), expected.size());
        // Rows are compared byte by byte below, so a different row length has to stop the test
        // first. QImage pads rows to four bytes: 5 pixels of three samples use 15 bytes of a
        // 16-byte row.
        ASSERT_EQ(im.bytesPerLine(), expected.bytesPerLine());
        // Counts rows that differ, so a wrong swap gives one failure with a number instead of one
        // per row.
        int differing = 0;
        for (int y = 0; y < c.height; ++y)
            differing += std::memcmp(im.constScanLine(y), expected.constScanLine(y), size_t(c.width * c.channels)) != 0;
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(im.text("owned"), "app");
        EXPECT_NE(im.constBits(), pixels.data());
    }
}

// Orientations 5 to 8 exchange width and height, so the 4 x 2 image becomes 2 x 4 before it is
// scaled. In a 94 x 60 box the first four give 94 x 47, while the turned ones are limited by the
// height and give 30 x 60.
TEST(FacadeThumbnail, TurnedUprightForItsOrientationAndScaledIntoTheBox) {
    // A 4 x 2 blue-first image whose top-left pixel is red.
    struct Case {
        int orientation;
        QSize size;        // after turning and scaling into 94 x 94
        QPoint redCorner;  // where the red pixel ends up, in a 4 x 2 or 2 x 4 grid
    };
    const Case cases[] = {
        {1, QSize(94, 47), QPoint(0, 0)}, {2, QSize(94, 47), QPoint(3, 0)}, {3, QSize(94, 47), QPoint(3, 1)},
        {4, QSize(94, 47), QPoint(0, 1)}, {5, QSize(47, 94), QPoint(0, 0)}, {6, QSize(47, 94), QPoint(1, 0)},
        {7, QSize(47, 94), QPoint(1, 3)}, {8, QSize(47, 94), QPoint(0, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        Facade f;
        std::vector<std::uint8_t> pixels;
        f.fake->thumb = vmtest::recordOver(pixels, 4, 2, 3, true);
        pixels[2] = 255;  // red in a blue-first pixel
        f.fake->thumbOrientation = c.orientation;
        QImage im;
        ASSERT_EQ(f.facade.thumbnail(im, "/in/a.jpg", QSize(94, 60)), 0);
        EXPECT_EQ(f.fake->lastThumbSize, 94);  // the larger side of the box
        // Scaled into 94 x 60 keeping the aspect ratio.
        const QSize expected = c.size.scaled(QSize(94, 60), Qt::KeepAspectRatio);
        EXPECT_EQ(im.size(), expected);
        EXPECT_EQ(im.text("owned"), "app");
        // The scaled image is divided into the cells of the small grid and the middle of the red
        // cell is probed, away from edges where scaling may blend colours. Orientation 6 gives 30
        // x 60 with cells of 15 x 15, and its red cell (1, 0) is probed at (22, 7).
        const bool tall = c.size.height() > c.size.width();
        const int cellW = im.width() / (tall ? 2 : 4), cellH = im.height() / (tall ? 4 : 2);
        const QPoint probe(c.redCorner.x() * cellW + cellW / 2, c.redCorner.y() * cellH + cellH / 2);
        EXPECT_EQ(qRed(im.pixel(probe)), 255) << "probe " << probe.x() << "," << probe.y();
        EXPECT_EQ(qBlue(im.pixel(probe)), 0);
        // The platform's block must go back exactly once, with its original pixel pointer,
        // although the caller's image is a turned and scaled copy.
        ASSERT_EQ(f.fake->releasedImages.size(), 1u);
        EXPECT_EQ(f.fake->releasedImages[0].planes[0], pixels.data());
    }
}

TEST(FacadeThumbnail, FailureIsPassedOnWithANullImage) {
    Facade f;
    f.fake->thumbStatus = -1;
    // Starts as a valid image, so the null result shows that a failed call clears what the caller
    // passed in. Nothing was delivered, so nothing may be released either.
    QImage im(4, 4, QImage::Format_RGB32);
    EXPECT_EQ(f.facade.thumbnail(im, "/in/missing.jpg", QSize(94, 94)), -1);
    EXPECT_TRUE(im.isNull());
    EXPECT_TRUE(f.fake->releasedImages.empty());
}

TEST(FacadeLayerMasks, DeepCopiesBothMasksAndReleasesThePlatformBlocks) {
    Facade f;
    std::vector<std::uint8_t> pa, pb;
    f.fake->maskA = vmtest::recordOver(pa, 4, 3, 4, true);
    f.fake->maskB = vmtest::recordOver(pb, 4, 3, 4, true);
    pa[0] = 0, pa[1] = 0, pa[2] = 200, pa[3] = 200;  // red overlay pixel (B, G, R, A)
    pb[0] = 200, pb[1] = 0, pb[2] = 0, pb[3] = 200;  // blue
    QImage a, b;
    QVMRParams params;
    ASSERT_EQ(f.facade.layerMaskImages(a, b, 1, 2, QSize(400, 300), params), 0);
    // The requested size reaches the platform as a ratio of width to height and a fixed mask size
    // of 128. The images then take the size the platform delivers, 4 x 3 here, not 400 x 300.
    EXPECT_FLOAT_EQ(f.fake->lastAspect, 400.0f / 300.0f);
    EXPECT_EQ(f.fake->lastMaskSize, 128);
    // Assigning the same number of bytes keeps the vectors' storage, so an image that still
    // pointed into it would read zeros below instead of freed memory.
    pa.assign(pa.size(), 0);  // the platform's blocks go: the images keep their copies
    pb.assign(pb.size(), 0);
    EXPECT_EQ(a.size(), QSize(4, 3));
    // Premultiplied ARGB: the pixel keeps the platform's values.
    EXPECT_EQ(a.pixel(0, 0), qRgba(200, 0, 0, 200));
    // Byte 0 of the second mask is its blue sample, so the 200 there must come out as blue with
    // the same alpha.
    EXPECT_EQ(b.pixel(0, 0), qRgba(0, 0, 200, 200));
    EXPECT_EQ(a.text("owned"), "app");
    EXPECT_EQ(f.fake->releasedImages.size(), 2u);
}

// In the zero-height case the scripted status is 0, so the -1 does not come from it; a ratio of 40
// to 0 would have no usable value. Both images start out valid so that a null result proves they
// were cleared.
TEST(FacadeLayerMasks, FailureAndEmptySizeLeaveBothImagesNull) {
    struct Case {
        const char* name;
        int status;
        QSize size;
        int expected;
    };
    const Case cases[] = {
        {"platform refuses the layers", -1, QSize(40, 30), -1},
        {"zero height", 0, QSize(40, 0), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Facade f;
        f.fake->maskStatus = c.status;
        QImage a(2, 2, QImage::Format_RGB32), b(2, 2, QImage::Format_RGB32);
        QVMRParams params;
        EXPECT_EQ(f.facade.layerMaskImages(a, b, 1, 1, c.size, params), c.expected);
        EXPECT_TRUE(a.isNull());
        EXPECT_TRUE(b.isNull());
        EXPECT_TRUE(f.fake->releasedImages.empty());
    }
}

TEST(FacadeRawParams, MadeWithTheDefaults) {
    SharedRawParams made = QVMRPlatform::makeRawParams();
    ASSERT_TRUE(made);
    VMRRAWParams defaults;
    // setDefaults fills an existing record, so this one must be filled before the comparison.
    VMRRAWParams::setDefaults(defaults);
    EXPECT_TRUE(made->equals(defaults));
}

}  // namespace
