// The whole analysis on the kit's test photo: the face and eyes the engine detects, 62 landmarks
// from the photo's labelled record in the shared face data, the analyse operation, and a picture
// of what it found (iris circles, lids, cheek boxes, mouth curves, inner lip points, contour quad).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "facedetect/face_scanner.h"
#include "kit_photo_support.h"
#include "retouchkit/engine.h"
#include "retouchkit/face_analysis.h"
#include "retouchkit/face_list.h"
#include "retouchkit/primitives.h"
#include "retouchkit/ridge_tools.h"
#include "vm_test_data.h"

using namespace vmrk;
using namespace vmrk_test;

namespace {

// The 68 labelled points of the photo's face in its 512-pixel original, scaled to the photo.
bool labelledPoints(double scale, std::vector<double>* xy) {
    const std::string dir = sourceDir() + "/../shared/facedata/";
    std::ifstream faces(dir + "faces.tsv"), marks(dir + "landmarks.tsv");
    if (!faces || !marks) return false;
    std::string line, id;
    double sq[4] = {};
    while (std::getline(faces, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string c; std::getline(ss, c, '\t');) f.push_back(c);
        // The size check must come before f[12] is read, since shorter rows have no square. There
        // is no break, so if the name occurs twice the last row wins.
        if (f.size() > 12 && f[1] == "sk_astronaut") {
            id = f[0];
            std::sscanf(f[12].c_str(), "%lf,%lf,%lf,%lf", &sq[0], &sq[1], &sq[2], &sq[3]);
        }
    }
    if (id.empty()) return false;
    while (std::getline(marks, line)) {
        std::stringstream ss(line);
        std::string fid, crop;
        std::getline(ss, fid, '\t');
        std::getline(ss, crop, '\t');
        // Rows of other faces and of crops other than U are passed over; the first row that
        // matches decides the return value.
        if (fid != id || crop != "U") continue;
        xy->clear();
        // The remaining columns are x and y in turn, in crop pixels, and are converted in place
        // below. A mark at x 64 lies (64 - 24) / 80 = 0.5 across the square, so with a square at
        // 100 that is 200 wide it becomes 100 + 40 * 200 / 80 = 200 before scaling.
        for (std::string c; std::getline(ss, c, '\t');) xy->push_back(std::stod(c));
        // The unaligned crop holds the face square at [24, 104) of its 128 pixels.
        for (size_t k = 0; k < xy->size(); k += 2) {
            (*xy)[k] = (sq[0] + ((*xy)[k] - 24) * sq[2] / 80) * scale;
            (*xy)[k + 1] = (sq[1] + ((*xy)[k + 1] - 24) * sq[3] / 80) * scale;
        }
        // 136 numbers make 68 pairs; a row of another length counts as no record, which keeps the
        // indexing in kitLandmarks within xy.
        return xy->size() == 136;
    }
    return false;
}

// The kit's 62 points from the 68 labelled ones: eyes and outer lips one to one, the rest
// from the nearest labelled points of the same feature.
void kitLandmarks(const std::vector<double>& xy, KitPoint* out) {
    auto P = [&](int32_t k) { return KitPoint{int32_t(std::lround(xy[2 * k])), int32_t(std::lround(xy[2 * k + 1]))}; };
    // Stretches ten labels, 17 to 26, over twelve slots, so two are used twice: i = 2 and 3 both
    // give 19, and i = 8 and 9 both give 24.
    for (int32_t i = 0; i < 12; ++i) out[i] = P(17 + int32_t(std::lround(i * 9.0 / 11)));
    // Both lists start at the corner next to the nose, 39 and 42 in the usual 68-point numbering,
    // which is why the first one is rotated by three.
    const int32_t eye0[6] = {39, 40, 41, 36, 37, 38};  // kit 12..17
    const int32_t eye1[6] = {42, 43, 44, 45, 46, 47};  // kit 18..23
    for (int32_t i = 0; i < 6; ++i) {
        out[12 + i] = P(eye0[i]);
        out[18 + i] = P(eye1[i]);
    }
    // Nine labels squeezed into eight slots: i = 3 rounds 3.43 to 3 and gives 30, i = 4 rounds
    // 4.57 to 5 and gives 32, so label 31 is left out.
    for (int32_t i = 0; i < 8; ++i) out[24 + i] = P(27 + int32_t(std::lround(i * 8.0 / 7)));
    for (int32_t i = 0; i < 12; ++i) out[32 + i] = P(48 + i);
    out[44] = P(61);
    out[45] = P(62);
    out[46] = P(63);
    // Seventeen labels, 0 to 16, thinned to fifteen: 4 and 12 are skipped while both ends are
    // kept. The last slot written is 61, which completes the 62 points.
    for (int32_t i = 0; i < 15; ++i) out[47 + i] = P(int32_t(std::lround(i * 16.0 / 14)));
}

void plot(RgbPhoto& p, int32_t x, int32_t y, const uint8_t* c) {
    if (x < 0 || y < 0 || x >= p.width || y >= p.height) return;
    uint8_t* o = p.at(x, y);
    o[0] = c[0], o[1] = c[1], o[2] = c[2];
}
// n is one more than the longer side, so it is at least 1 and the division holds even when a
// equals b. The loop includes i = n, which puts a dot exactly on b.
void line(RgbPhoto& p, KitPoint a, KitPoint b, const uint8_t* c) {
    const int32_t n = std::max(std::abs(b.x - a.x), std::abs(b.y - a.y)) + 1;
    for (int32_t i = 0; i <= n; ++i) plot(p, a.x + (b.x - a.x) * i / n, a.y + (b.y - a.y) * i / n, c);
}
void circle(RgbPhoto& p, int32_t cx, int32_t cy, int32_t r, const uint8_t* c) {
    for (int32_t t = 0; t < 360; ++t)
        plot(p, cx + int32_t(std::lround(r * std::cos(t * M_PI / 180))), cy + int32_t(std::lround(r * std::sin(t * M_PI / 180))), c);
}

}  // namespace

TEST(AnalysisPicture, TestPhotoWithDetectedFaceAndLabelledLandmarks) {
    const RgbPhoto rgb = loadAstronaut();
    ASSERT_EQ(rgb.width, 400);
    std::vector<double> xy;
    if (!labelledPoints(400.0 / 512.0, &xy)) VM_SKIP_WITHOUT_DATA("no labelled record of the photo in the face data");
    KitPhoto photo;
    toKitImage(rgb, kFmtPlanar420, &photo);

    RetouchEngine* engine = nullptr;
    ASSERT_EQ(createRetouchEngine(&engine), kKitOk);
    VMR_FACE* faces = nullptr;
    int32_t count = 0;
    ASSERT_EQ(engine->ops->detectFaces(engine, &photo.image, &faces, &count), kKitOk);
    ASSERT_EQ(count, 1);
    // Room is made for 251 points though 62 are filled: the drawing below reads slots 62 to 67,
    // and slots that nothing writes stay at (0, 0).
    std::vector<KitPoint> landmarks(251, KitPoint{0, 0});
    kitLandmarks(xy, landmarks.data());
    // A copy carries the test's landmark pointer, so the array returned by detectFaces goes back
    // to freeFaces as it was received.
    VMR_FACE face = faces[0];
    face.landmarks = landmarks.data();
    face.landmarkCount = 62;
    RetouchFaceEntry entry;
    buildFaceEntry(&face, 400, 400, &entry);
    RetouchCore* core = engine->core;
    int32_t ids[1] = {};
    EXPECT_EQ(core->ops->analyse(core, &photo.image, &entry, 1, ids), kKitOk);
    EXPECT_EQ(ids[0], face.id);
    const FaceParamRecord* rec = findFaceParamRecord(core, face.id);
    ASSERT_NE(rec, nullptr);
    const int32_t fx = entry.faceRect.x, fy = entry.faceRect.y;

    RgbPhoto drawn = rgb;
    const uint8_t green[3] = {0, 255, 0}, red[3] = {255, 40, 40}, blue[3] = {40, 120, 255}, yellow[3] = {255, 230, 0},
                  cyan[3] = {0, 230, 230}, magenta[3] = {255, 0, 255}, white[3] = {255, 255, 255};
    drawRect(drawn, entry.faceRect.x, entry.faceRect.y, entry.faceRect.width, entry.faceRect.height, green, 1);
    EXPECT_EQ(rec->eyesFound, 1);
    // Eye positions count from the corner of the face rectangle when eyesFound is set and from the
    // image corner otherwise; the lid rows follow the same rule.
    const int32_t ox = rec->eyesFound ? fx : 0, oy = rec->eyesFound ? fy : 0;
    for (const EyeResult& e : rec->eyes) {
        if (e.irisRadius == 0) continue;
        const int32_t cx = e.irisCentre.x + ox, cy = e.irisCentre.y + oy;
        circle(drawn, cx, cy, e.irisRadius, red);
        line(drawn, {cx - 2 * e.irisRadius, e.upperLid + oy}, {cx + 2 * e.irisRadius, e.upperLid + oy}, yellow);
        line(drawn, {cx - 2 * e.irisRadius, e.lowerLid + oy}, {cx + 2 * e.irisRadius, e.lowerLid + oy}, yellow);
        EXPECT_LT(e.upperLid + oy, cy);
        EXPECT_GT(e.lowerLid + oy, cy);
    }
    // Labelled eye centres for comparison.
    for (int32_t k : {0, 1}) {
        // The mean of six labels stands for the eye centre: 36 to 41 for k = 0, 42 to 47 for k =
        // 1, so eyes[0] must be the eye carrying the lower labels. The iris may lie up to 4 photo
        // pixels off on either axis.
        double sx = 0, sy = 0;
        for (int32_t i = 36 + 6 * k; i < 42 + 6 * k; ++i) sx += xy[2 * i], sy += xy[2 * i + 1];
        drawCross(drawn, int32_t(std::lround(sx / 6)), int32_t(std::lround(sy / 6)), 2, white);
        const EyeResult& e = rec->eyes[k];
        EXPECT_NEAR(e.irisCentre.x + ox, sx / 6, 4);
        EXPECT_NEAR(e.irisCentre.y + oy, sy / 6, 4);
    }
    if (rec->catchlightRefined && (rec->catchlightPoints[0].x || rec->catchlightPoints[0].y))
        for (const KitPoint& c : rec->catchlightPoints) drawCross(drawn, c.x + fx, c.y + fy, 2, cyan);
    for (const KitRect* r : {&rec->leftCheekBox, &rec->rightCheekBox}) drawRect(drawn, r->x, r->y, r->width, r->height, magenta, 1);

    // Mouth curves: grid columns and rows back to image pixels through the sampled region.
    const MouthBlock& mb = rec->mouthBlock;
    EXPECT_EQ(mb.mouthDone, 1);
    if (mb.mouthDone) {
        int32_t angle = 0, d = 0;
        eyeBoxAngleDistance(&entry.eyeBox0, &entry.eyeBox1, entry.rollAngle, &angle, &d);
        // Small tilts count as upright. The region has to be rebuilt with the angle, centre and
        // size the curves were sampled with, or the drawn curves slide off the mouth.
        if (angle >= -7 && angle <= 7) angle = 0;
        vmfd::FaceScannerResult r{};
        r.x = entry.faceRect.x, r.y = entry.faceRect.y, r.w = entry.faceRect.width, r.h = entry.faceRect.height;
        int32_t centre[2] = {}, size[2] = {};
        estimateLowerFacePoint(&r, &entry.eyeBox0.x, &entry.eyeBox1.x, angle, centre, size);
        const KitPoint c = {centre[0], centre[1]};
        for (const int32_t* curve : {mb.upperRidge, mb.midLine, mb.lowerRidge})
            for (int32_t j = mb.firstColumn; j <= mb.lastColumn; ++j) {
                // Columns and rows count from the region's corner: with c.x = 200 and size[0] =
                // 100, column 10 falls on 200 - 50 + 10 = 160. The turn by -angle about the centre
                // then takes it to the tilted face.
                KitPoint p = {c.x - size[0] / 2 + j, c.y - size[1] / 2 + curve[j]};
                rotatePoints(&p, 1, &c, -angle, &p);
                plot(drawn, p.x, p.y, curve == mb.midLine ? cyan : blue);
            }
    }
    for (int32_t k = 62; k < 68; ++k) drawCross(drawn, landmarks[k].x, landmarks[k].y, 2, k < 65 ? yellow : red);
    for (int32_t k = 32; k < 44; ++k) plot(drawn, landmarks[k].x, landmarks[k].y, white);
    EXPECT_EQ(rec->contourQuad.valid, 1);
    if (rec->contourQuad.valid)
        for (int32_t i = 0; i < 4; ++i) line(drawn, rec->contourQuad.corners[i], rec->contourQuad.corners[(i + 1) & 3], green);
    savePng(drawn, "analysis_astronaut.png");
    // The face enlarged four times, to look at the small features.
    const int32_t cx0 = std::max(0, entry.faceRect.x - 20), cy0 = std::max(0, entry.faceRect.y - 20);
    // The crop keeps a 20-pixel margin where the photo has room; both limits keep cx0 + x / 4 and
    // cy0 + y / 4 inside the photo in the loop below.
    const int32_t cw = std::min(400 - cx0, entry.faceRect.width + 40), ch = std::min(400 - cy0, entry.faceRect.height + 40);
    RgbPhoto big;
    big.width = 4 * cw;
    big.height = 4 * ch;
    big.rgb.resize(size_t(big.width) * big.height * 3);
    for (int32_t y = 0; y < big.height; ++y)
        for (int32_t x = 0; x < big.width; ++x) std::memcpy(big.at(x, y), drawn.at(cx0 + x / 4, cy0 + y / 4), 3);
    savePng(big, "analysis_astronaut_face.png");
    std::printf("mask %x, eyes r %d %d, mouth columns %d..%d of %d, contour %d %d, inner lips y %d..%d\n",
                rec->featureMask, rec->eyes[0].irisRadius, rec->eyes[1].irisRadius, mb.firstColumn, mb.lastColumn,
                mb.curveLength, rec->contourQuad.sizeX, rec->contourQuad.sizeY, landmarks[62].y, landmarks[67].y);
    engine->ops->freeFaces(engine, faces, count);
    engine->ops->release(engine);
}
