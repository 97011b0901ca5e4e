// The make-up stages and the skin colour map on real photos with labelled landmarks: the two
// colour portraits of the skin tests and two grey crops of the face bundle beside the project.
// Before/after pictures go to the build tree for a look; the checks are what a photo supports:
// statuses, and changes only where each stage may paint.
//
// Photos: astronaut_skin.jpg (public domain, NASA; see data/README.md); portrait_frontal_can003.jpg
// and the bundle crops can_008f and can_010f: DeBruine, L. & Jones, B. (2017), Young Adult White
// Faces with Manipulated Versions, figshare, doi:10.6084/m9.figshare.4220517.v1, CC BY 4.0 (the
// crops used as grey luma, enlarged 4x). Landmarks: the bundle's labels (landmarks.tsv).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit_photo_support.h"
#include "kit_test_support.h"
#include "retouchkit/eye_makeup.h"
#include "retouchkit/eye_mesh.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/filters.h"
#include "retouchkit/lip_makeup.h"
#include "retouchkit/masked_tables.h"
#include "retouchkit/skin_colour_map.h"
#include "vm_test_data.h"

using namespace vmrk;
using namespace vmrk_test;

namespace {

// Splits on tabs and keeps empty fields in the middle, so column numbers hold: two tabs in a row
// give an empty field between them. An empty line gives no fields and a trailing tab adds none,
// which is why callers test the size before they index.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string c; std::getline(ss, c, '\t');) f.push_back(c);
    return f;
}

// The 68 labelled points of a bundle face in its unaligned crop (128 px), or in photo pixels
// when the face square of its source photo and the photo's scale are given.
bool labelledPoints(const std::string& image, std::vector<double>* xy, double photoScale, bool inCrop,
                    uint32_t* faceId = nullptr) {
    // Works in two steps: faces.tsv turns the image name into a face id and its square, then
    // landmarks.tsv is searched for that id. The points are written only once a matching row is
    // found.
    const std::string dir = sourceDir() + "/../shared/facedata/";
    std::ifstream faces(dir + "faces.tsv"), marks(dir + "landmarks.tsv");
    if (!faces || !marks) return false;
    std::string line, id;
    double sq[4] = {};
    while (std::getline(faces, line)) {
        const std::vector<std::string> f = splitTabs(line);
        // Column 12 is read below, so a row needs at least 13 fields. The loop runs on to the end
        // of the table, so the last row with this image name decides.
        if (f.size() > 12 && f[1] == image) {
            id = f[0];
            std::sscanf(f[12].c_str(), "%lf,%lf,%lf,%lf", &sq[0], &sq[1], &sq[2], &sq[3]);
        }
    }
    if (id.empty()) return false;
    if (faceId) *faceId = uint32_t(std::stoul(id));
    while (std::getline(marks, line)) {
        const std::vector<std::string> f = splitTabs(line);
        // A full row has 138 fields: the id, the kind, and 68 x,y pairs (2 + 136). Shorter rows
        // and other kinds are passed over.
        if (f.size() != 138 || f[0] != id || f[1] != "U") continue;
        xy->clear();
        for (size_t k = 2; k < f.size(); ++k) xy->push_back(std::stod(f[k]));
        // In the 128-px crop the face square covers 80 px after a margin of 24. A label at 64
        // gives (64 - 24) / 80 = 0.5, the middle of the square in the source photo, which
        // photoScale then brings to the size of the test picture.
        if (!inCrop)
            for (size_t k = 0; k < xy->size(); k += 2) {
                (*xy)[k] = (sq[0] + ((*xy)[k] - 24) * sq[2] / 80) * photoScale;
                (*xy)[k + 1] = (sq[1] + ((*xy)[k + 1] - 24) * sq[3] / 80) * photoScale;
            }
        return true;
    }
    // The face was listed but has no usable label row. The id has already been handed out by then,
    // so callers must go by the return value.
    return false;
}

// The kit's slots from the 68 labels: eyes, lips and the inner lip as mapped one to one; brows,
// nose and outline from the nearest labels of the same feature.
void kitLandmarks(const std::vector<double>& xy, double scale, KitPoint* out) {
    // Scaling comes before rounding, so a crop label enlarged 4x keeps its fraction: 10.3 becomes
    // 41, not 40.
    auto P = [&](int32_t k) {
        return KitPoint{int32_t(std::lround(xy[2 * k] * scale)), int32_t(std::lround(xy[2 * k + 1] * scale))};
    };
    // Ten brow labels (17 to 26) are spread over twelve slots, so two repeat: slots 2 and 3 both
    // take label 19, slots 8 and 9 both take 24.
    for (int32_t i = 0; i < 12; ++i) out[i] = P(17 + int32_t(std::lround(i * 9.0 / 11)));
    // The first eye's ring is turned by three so that both eyes start at the corner next to the
    // nose: slot 12 is label 39 and slot 18 is label 42, with the outer corners at 15 and 21. The
    // boxes in Pass depend on this order.
    const int32_t eye0[6] = {39, 40, 41, 36, 37, 38};
    for (int32_t i = 0; i < 6; ++i) out[12 + i] = P(eye0[i]), out[18 + i] = P(42 + i);
    // Nine labels go into eight slots, so one is dropped: i = 3 rounds to 3 and i = 4 to 5, which
    // leaves out label 31.
    for (int32_t i = 0; i < 8; ++i) out[24 + i] = P(27 + int32_t(std::lround(i * 8.0 / 7)));
    for (int32_t i = 0; i < 12; ++i) out[32 + i] = P(48 + i);
    out[44] = P(60);
    // No label marks the centre of the mouth opening, so it is the midpoint of labels 62 and 66
    // (doubles 124, 125 and 132, 133), rounded once after averaging.
    out[45] = KitPoint{int32_t(std::lround((xy[124] + xy[132]) / 2 * scale)),
                       int32_t(std::lround((xy[125] + xy[133]) / 2 * scale))};
    out[46] = P(64);
    // Seventeen outline labels fill fifteen slots; both ends are kept, and labels 4 and 12 fall
    // out by rounding.
    for (int32_t i = 0; i < 15; ++i) out[47 + i] = P(int32_t(std::lround(i * 16.0 / 14)));
    // The labels run round the inner lip, so the lower three are taken backwards (67, 66, 65).
    // Both lips then run from the corner of slot 44 to that of slot 46.
    out[62] = P(61), out[63] = P(62), out[64] = P(63);
    out[65] = P(67), out[66] = P(66), out[67] = P(65);
}

// The point array is much longer than the 68 slots kitLandmarks fills, because the frame builders
// write their computed points into the same array, the eye frames among them at slots 112 to 178.
struct Subject {
    std::string tag;
    RgbPhoto rgb;
    std::vector<KitPoint> points = std::vector<KitPoint>(251, KitPoint{0, 0});
    bool colour = true;
};

// A colour photo of the test data with its bundle labels.
bool loadColour(const std::string& file, const std::string& image, double scale, Subject* s) {
    vmsys::codecs::Frame frame;
    if (vmsys::codecs::decodeFile(sourceDir() + "/retouchkit/tests/data/" + file, frame) != vmsys::codecs::Status::Ok)
        return false;
    std::vector<double> xy;
    // Labels are asked for in photo pixels, so scale must be the size of the test picture relative
    // to the source photo the face square was measured in. Nothing in the subject changes before
    // this succeeds.
    if (!labelledPoints(image, &xy, scale, false)) return false;
    s->tag = file.substr(0, file.find('.'));
    // Odd sizes lose their last column or row: planar 4:2:0 holds one chroma sample for each 2x2
    // block, so a 601-px width becomes 600.
    s->rgb.width = int32_t(frame.width) & ~1;
    s->rgb.height = int32_t(frame.height) & ~1;
    s->rgb.rgb.resize(size_t(s->rgb.width) * s->rgb.height * 3);
    for (int32_t y = 0; y < s->rgb.height; ++y)
        for (int32_t x = 0; x < s->rgb.width; ++x) {
            // The step between pixels comes from the frame, as it may carry more than three bytes
            // each. The first three are stored blue first, hence the swap into RGB order.
            const uint8_t* p = &frame.pixels[y * frame.stride() + x * frame.bytesPerPixel()];
            uint8_t* d = s->rgb.at(x, y);
            d[0] = p[2], d[1] = p[1], d[2] = p[0];
        }
    kitLandmarks(xy, 1.0, s->points.data());
    return true;
}

// A grey crop of the bundle (its unaligned 128-px crop enlarged 4x) with its labels.
bool loadCrop(const std::string& image, Subject* s) {
    std::vector<double> xy;
    uint32_t id = 0;
    if (!labelledPoints(image, &xy, 1.0, true, &id)) return false;
    std::vector<uint8_t> bytes;
    // The 64-byte minimum covers the three header fields read below, at bytes 8 to 19.
    if (!vmsys::codecs::readWholeFile(sourceDir() + "/../shared/facedata/faces.bin", bytes) || bytes.size() < 64)
        return false;
    uint32_t header, recordSize, count;
    // The header gives the offset of the first record, the record size and the record count.
    // Copying with memcpy avoids reading integers through pointers that may not be aligned.
    std::memcpy(&header, &bytes[8], 4), std::memcpy(&recordSize, &bytes[12], 4), std::memcpy(&count, &bytes[16], 4);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* r = &bytes[header + size_t(i) * recordSize];
        uint32_t fid;
        std::memcpy(&fid, r, 4);
        if (fid != id) continue;
        s->tag = "bundle_" + image;
        s->colour = false;
        s->rgb.width = s->rgb.height = 512;
        s->rgb.rgb.resize(512 * 512 * 3);
        // Each crop pixel becomes a 4x4 block with equal red, green and blue: photo pixel (10, 7)
        // reads column 2 of row 1. The crop starts at byte 9272 of the record, 128 bytes to a row.
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; ++x) std::memset(s->rgb.at(x, y), r[9272 + (y / 4) * 128 + x / 4], 3);
        // The factor 4 must match the enlargement above, or the points would miss the features.
        kitLandmarks(xy, 4.0, s->points.data());
        return true;
    }
    return false;
}

// One Subject is reused for each load, and the colour photos must come first: loadCrop clears the
// colour flag and loadColour does not set it again. A photo that fails to load is left out, so the
// tests check the size of the list.
std::vector<Subject> subjects() {
    std::vector<Subject> out;
    Subject s;
    if (loadColour("astronaut_skin.jpg", "sk_astronaut", 1.0, &s)) out.push_back(s);
    // The scale is about 0.3555: a source coordinate of 945.7 lands on 336.2 in the test picture.
    if (loadColour("portrait_frontal_can003.jpg", "can_003f", 336.2 / 945.7, &s)) out.push_back(s);
    for (const char* crop : {"can_008f", "can_010f"})
        if (loadCrop(crop, &s)) out.push_back(s);
    return out;
}

// One subject set up as the apply pass would hand it to a stage.
struct Pass {
    // The core holds pointers to the allocator, the record and the point data of this same object,
    // so a Pass has to stay where it was built; a copy would still point into the first one.
    CountingAllocator alloc;
    KitPhoto photo;
    std::vector<KitPoint> points;
    FaceWorkRecord rec{};
    RetouchCore core{};
    explicit Pass(const Subject& s) {
        toKitImage(s.rgb, kFmtPlanar420, &photo);
        points = s.points;
        core.allocator = alloc.get();
        core.format.applyImage = photo.image;
        // Analysis size equals image size here, so boxes given in photo pixels need no rescaling.
        // The skin map test sets its own analysis size.
        core.format.imageWidth = core.format.analysisWidth = uint32_t(s.rgb.width);
        core.format.imageHeight = core.format.analysisHeight = uint32_t(s.rgb.height);
        rec.entry.landmarks = points.data();
        rec.entry.landmarkCount = 250;
        // Starts as an inverted box so that the first point sets all four sides. Slots 0 to 61
        // take in brows, eyes, nose, lips and outline; the inner lip points after them would add
        // nothing.
        int32_t x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
        for (int i = 0; i < 62; ++i) {
            x0 = std::min(x0, points[size_t(i)].x), x1 = std::max(x1, points[size_t(i)].x);
            y0 = std::min(y0, points[size_t(i)].y), y1 = std::max(y1, points[size_t(i)].y);
        }
        rec.entry.faceRect = {x0, y0, x1 - x0, y1 - y0};
        // Each eye box runs from corner to corner and 10 px above and below a point of the upper
        // lid. The width is positive only because slot 15 lies left of slot 12 and slot 18 left of
        // slot 21.
        rec.entry.eyeBox0 = {points[15].x, points[16].y - 10, points[12].x - points[15].x, 20};
        rec.entry.eyeBox1 = {points[18].x, points[19].y - 10, points[21].x - points[18].x, 20};
        rec.stageFlag = rec.shapeOk = 1;
        core.stageRecords = &rec;
        core.stageRecordCount = 1;
    }
    // Puts back both the pixels and the points, since stages paint on the first and write frames
    // into the second. The core keeps its own copy of the image descriptor and a raw pointer to
    // the points, so both are set again. Feature levels and options stay as they were.
    void restore(const Subject& s) {
        toKitImage(s.rgb, kFmtPlanar420, &photo);
        core.format.applyImage = photo.image;
        points = s.points;
        rec.entry.landmarks = points.data();
    }
};

// Crops of the pictures one below the other, each enlarged to about 600 px wide.
RgbPhoto strip(const std::vector<RgbPhoto>& pics, KitRect r) {
    // Boxes from around() may reach past the picture, so the corner is moved inside first and the
    // size is then cut to what remains. All pictures must be as large as the first.
    r.x = std::max(r.x, 0), r.y = std::max(r.y, 0);
    r.width = std::min(r.width, pics[0].width - r.x), r.height = std::min(r.height, pics[0].height - r.y);
    // Whole-number zoom keeps pixels square and sharp: a box 250 px wide is doubled to 500, and
    // one wider than 600 stays as it is.
    const int zoom = std::max(1, 600 / std::max(r.width, 1));
    RgbPhoto s;
    s.width = r.width * zoom;
    s.height = r.height * zoom * int(pics.size());
    s.rgb.assign(size_t(s.width) * s.height * 3, 0);
    for (size_t k = 0; k < pics.size(); ++k)
        for (int y = 0; y < r.height * zoom; ++y)
            for (int x = 0; x < s.width; ++x)
                std::memcpy(s.at(x, int(k) * r.height * zoom + y), pics[k].at(r.x + x / zoom, r.y + y / zoom), 3);
    return s;
}

// Both ends of the slot range count. The margin is a share of the width and is used on all four
// sides: points 110 px apart with 0.35 give int(38.5) = 38, so a box 186 px wide.
KitRect around(const std::vector<KitPoint>& p, int first, int last, double margin) {
    int32_t x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    for (int i = first; i <= last; ++i) {
        x0 = std::min(x0, p[size_t(i)].x), x1 = std::max(x1, p[size_t(i)].x);
        y0 = std::min(y0, p[size_t(i)].y), y1 = std::max(y1, p[size_t(i)].y);
    }
    const int m = int(margin * (x1 - x0));
    return KitRect{x0 - m, y0 - m, x1 - x0 + 2 * m, y1 - y0 + 2 * m};
}

// Pixels whose luma or chroma changed, and how many of them lie outside the allowed box.
int changedOutside(const RgbPhoto& a, const RgbPhoto& b, const KitRect& allowed, int* changed) {
    // Compares RGB after conversion, so both pictures must have come through toRgb. The box is
    // half open: with x = 10 and width 5, columns 10 to 14 are inside.
    int outside = 0;
    *changed = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            if (std::memcmp(a.at(x, y), b.at(x, y), 3) == 0) continue;
            ++*changed;
            outside += x < allowed.x || y < allowed.y || x >= allowed.x + allowed.width || y >= allowed.y + allowed.height;
        }
    return outside;
}

// The driver's eyeliner loop.
void eyeliner(RetouchCore* core, int32_t style, int32_t level) {
    // Styles count from 1 in the tests and from 0 in the templates. Statuses are checked with
    // EXPECT, so a failure still reaches the two releases at the end.
    MeshTemplate left, right;
    prepareEyelinerLeft(core, &left, style - 1);
    prepareEyelinerRight(core, &right, style - 1);
    KitPoint* P = core->stageRecords[0].entry.landmarks;
    // Frames and lid curves are written into the landmark array, and the templates are drawn from
    // those points, so both must be built before rendering.
    buildEyeFrames(P);
    buildLidCurves(core->allocator, P);
    KitRect box;
    ImageDescriptor& im = core->format.applyImage;
    pointsBoundingBox(int32_t(im.width), int32_t(im.height), kLeftLashSlots, kLashMeshPoints, P, &box);
    int32_t T = 0;
    // Measured before anything is drawn, because the liner itself would darken the sample. The
    // left eye's level serves both eyes, so they get the same target, T / 2.
    EXPECT_EQ(darkLevel(core->allocator, &im, &box, 4, &T), kKitOk);
    EXPECT_EQ(renderMeshTemplateChecked(core->allocator, &im, &left, P, T / 2, level), kKitOk);
    EXPECT_EQ(renderMeshTemplateChecked(core->allocator, &im, &right, P, T / 2, level), kKitOk);
    releaseMeshTemplate(core->allocator, &left);
    releaseMeshTemplate(core->allocator, &right);
}

}  // namespace

TEST(MakeupPhotos, EyeMakeUpFollowsTheLids) {
    const std::vector<Subject> all = subjects();
    if (all.size() < 4) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");
    for (const Subject& s : all) {
        SCOPED_TRACE(s.tag);
        Pass pass(s);
        // Taken back from the 4:2:0 image and not from s.rgb, so that the loss of the conversion
        // does not count as a change made by a stage.
        const RgbPhoto before = toRgb(pass.photo.image);
        const KitRect eyes = around(s.points, 12, 23, 0.35);
        // Everything the eye stages may touch: both lash frames and shadow frames.
        std::vector<KitPoint> frames = s.points;
        buildEyeFrames(frames.data());
        KitRect allowed;
        {
            int32_t x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
            // Two runs of 17 slots, 112 to 128 and 162 to 178; the step jumps from the end of the
            // first to the start of the second.
            for (int k = 112; k <= 178; k = k == 128 ? 162 : k + 1) {
                x0 = std::min(x0, frames[k].x), x1 = std::max(x1, frames[k].x);
                y0 = std::min(y0, frames[k].y), y1 = std::max(y1, frames[k].y);
            }
            // Spans end at the rounded crossing: up to a pixel past the frame.
            allowed = KitRect{x0 - 1, y0 - 1, x1 - x0 + 3, y1 - y0 + 3};
        }
        // Each list starts with the untouched photo, so the index equals the style or the colour
        // count.
        std::vector<RgbPhoto> mascara{before}, liner{before}, shadow{before};
        for (int style = 1; style <= 6; ++style) {
            pass.restore(s);
            pass.core.featureLevels[kMascara] = 255;
            pass.core.features.mascaraOptions[0] = uint8_t(style);
            pass.core.features.mascaraOptions[1] = uint8_t(style);
            EXPECT_EQ(applyMascara(&pass.core), kKitOk);
            mascara.push_back(toRgb(pass.photo.image));
            int changed = 0;
            EXPECT_EQ(changedOutside(before, mascara.back(), allowed, &changed), 0);
            EXPECT_GT(changed, 10);
            // The liner has to start from a clean photo, or the mascara just painted would be
            // counted with it and would shift the dark level.
            pass.restore(s);
            eyeliner(&pass.core, style, 255);
            liner.push_back(toRgb(pass.photo.image));
            EXPECT_EQ(changedOutside(before, liner.back(), allowed, &changed), 0);
            EXPECT_GT(changed, 20);
        }
        const uint8_t colours[3][3] = {{96, 150, 120}, {120, 160, 150}, {70, 140, 120}};
        for (int count = 1; count <= 4; ++count) {
            pass.restore(s);
            pass.core.featureLevels[kEyeshadow] = 220;
            pass.core.features.eyeshadowCount = uint8_t(count);
            std::memcpy(pass.core.features.eyeshadow, colours, sizeof colours);
            EXPECT_EQ(applyEyeshadow(&pass.core), kKitOk);
            shadow.push_back(toRgb(pass.photo.image));
        }
        const KitRect eyeBoxes[2] = {around(s.points, 12, 17, 0.45), around(s.points, 18, 23, 0.45)};
        for (int e = 0; e < 2; ++e) {
            const std::string side = e == 0 ? "_left_eye" : "_right_eye";
            savePng(strip({mascara.begin(), mascara.begin() + 4}, eyeBoxes[e]), "makeup_" + s.tag + "_mascara_styles_1_3" + side + ".png");
            savePng(strip({mascara[0], mascara[4], mascara[5], mascara[6]}, eyeBoxes[e]), "makeup_" + s.tag + "_mascara_styles_4_6" + side + ".png");
            savePng(strip({liner.begin(), liner.begin() + 4}, eyeBoxes[e]), "makeup_" + s.tag + "_eyeliner_styles_1_3" + side + ".png");
            savePng(strip({liner[0], liner[4], liner[5], liner[6]}, eyeBoxes[e]), "makeup_" + s.tag + "_eyeliner_styles_4_6" + side + ".png");
        }
        savePng(strip({shadow[0], shadow[1], shadow[2]}, eyes), "makeup_" + s.tag + "_eyeshadow_1_2.png");
        savePng(strip({shadow[0], shadow[3], shadow[4]}, eyes), "makeup_" + s.tag + "_eyeshadow_3_4.png");
        EXPECT_EQ(pass.alloc.outstanding(), 0);
    }
}

TEST(MakeupPhotos, LipColourStaysInTheLips) {
    const std::vector<Subject> all = subjects();
    if (all.size() < 4) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");
    for (const Subject& s : all) {
        SCOPED_TRACE(s.tag);
        Pass pass(s);
        const RgbPhoto before = toRgb(pass.photo.image);
        MeshTemplate set;
        ASSERT_EQ(initLipWorkSet(pass.alloc.get(), &set), kKitOk);
        KitRect box;
        lipBox(before.width, before.height, &set, s.points.data(), &box);
        ImageDescriptor mask{};
        ASSERT_EQ(buildLipMask(&pass.core, &pass.rec, &set, &mask), kKitOk);
        // The mask enlarged to the photo, as a grey picture.
        RgbPhoto maskPic;
        maskPic.width = before.width, maskPic.height = before.height;
        maskPic.rgb.resize(before.rgb.size());
        // The mask is smaller than the photo by a whole factor. The clamps below catch leftover
        // pixels: 514 px over a 128-px mask gives scale 4, and x = 513 would read column 128.
        const int scale = before.width / int(mask.width);
        for (int y = 0; y < before.height; ++y)
            for (int x = 0; x < before.width; ++x) {
                const int mx = std::min(x / scale, int(mask.width) - 1), my = std::min(y / scale, int(mask.height) - 1);
                std::memset(maskPic.at(x, y), mask.planes[0].data[my * mask.width + mx], 3);
            }
        uint8_t t[3][256];
        const uint8_t red[3] = {82, 90, 240};
        // The strength is worked out in integers: 230 * 4096 / 280 = 3364. Even level 255 gives
        // only 3730, short of 4096.
        makeupColourTables(230 * 4096 / 280, red, t[0], t[1], t[2]);
        EXPECT_EQ(applyMaskedColourTables(&pass.photo.image, &box, t[0], t[1], t[2], mask.planes[0].data,
                                          int32_t(mask.width)),
                  kKitOk);
        RetouchAllocator::freeImage(pass.alloc.get(), &mask);
        releaseLipWorkSet(pass.alloc.get(), &set);
        const RgbPhoto lipstick = toRgb(pass.photo.image);
        int changed = 0;
        EXPECT_EQ(changedOutside(before, lipstick, box, &changed), 0);
        EXPECT_GT(changed, 200);
        // The liner is judged on its own against the same lip box, so the lipstick has to go
        // first.
        pass.restore(s);
        pass.core.featureLevels[kLipliner] = 255;
        const uint8_t liner[3] = {60, 110, 180};
        std::memcpy(pass.core.features.lipliner, liner, 3);
        EXPECT_EQ(applyLipliner(&pass.core), kKitOk);
        const RgbPhoto lined = toRgb(pass.photo.image);
        EXPECT_EQ(changedOutside(before, lined, box, &changed), 0);
        EXPECT_GT(changed, 100);
        const KitRect mouth = around(s.points, 32, 43, 0.3);
        savePng(strip({before, maskPic, lipstick, lined}, mouth), "makeup_" + s.tag + "_lips_mask_lipstick_liner.png");
        EXPECT_EQ(pass.alloc.outstanding(), 0);
    }
}

TEST(MakeupPhotos, SkinMapIsBrightOnSkinAndCarriesAWarmTone) {
    const std::vector<Subject> all = subjects();
    if (all.size() < 2) VM_SKIP_WITHOUT_DATA("photos not found");
    for (const Subject& s : all) {
        if (!s.colour) continue;  // grey crops have no skin chroma to model
        SCOPED_TRACE(s.tag);
        Pass pass(s);
        const RgbPhoto before = toRgb(pass.photo.image);
        const int W = before.width, H = before.height;
        SkinPass sp{};
        // The longer side becomes 320 and the other keeps the proportion, rounded down to even:
        // 300 x 401 gives 239, then 238.
        const int rw = W >= H ? 320 : 320 * W / H & ~1, rh = W >= H ? (320 * H / W) & ~1 : 320;
        ASSERT_EQ(RetouchAllocator::downscaleImage(pass.alloc.get(), &pass.photo.image, rw, rh, &sp.reducedImage), kKitOk);
        ASSERT_EQ(RetouchAllocator::allocGreyImage(pass.alloc.get(), &sp.skinMask, uint32_t(W / 8), uint32_t(H / 8)), kKitOk);
        // The map starts at zero, so a cell that is not written counts as no skin; the corner
        // check leans on that.
        std::memset(sp.skinMask.planes[0].data, 0, size_t(W / 8) * (H / 8));
        pass.core.format.analysisWidth = uint32_t(rw);
        pass.core.format.analysisHeight = uint32_t(rh);
        FaceWorkRecord face = pass.rec;
        const KitRect& f = pass.rec.entry.faceRect;
        // The face box must be in pixels of the reduced image, like the analysis size just set. It
        // is changed in a copy of the record, so the one in pass keeps photo pixels.
        face.entry.faceRect = {f.x * rw / W, f.y * rh / H, f.width * rw / W, f.height * rh / H};
        int64_t luma = 0, sat = 0;
        ASSERT_EQ(buildFaceSkinMap(&pass.core, &sp, &face, &luma, &sat), kKitOk);
        const KitRect all{0, 0, W / 8, H / 8};
        ASSERT_EQ(boxMeanFilter(&pass.core, &sp.skinMask, &all, 3), kKitOk);
        // Bright on the cheeks, dark away from the face.
        const uint8_t* m = sp.skinMask.planes[0].data;
        // Takes a box in photo pixels and averages the map cells it covers, one cell for 8 px. A
        // box that covers no cell gives 0.
        auto meanOver = [&](const KitRect& r) {
            double sum = 0;
            int n = 0;
            for (int y = r.y / 8; y < (r.y + r.height) / 8; ++y)
                for (int x = r.x / 8; x < (r.x + r.width) / 8; ++x) sum += m[y * (W / 8) + x], ++n;
            return n ? sum / n : 0.0;
        };
        const KitPoint& l = s.points[14];
        const KitPoint& n = s.points[27];
        // The patch starts below the lower lid, a third of the way down to nose slot 27. A side of
        // at least 16 px spans two map cells wherever it starts, so the mean is never taken over
        // nothing.
        const KitRect cheek{l.x, l.y + (n.y - l.y) / 3, std::max(16, (n.x - l.x) / 2), std::max(16, (n.y - l.y) / 2)};
        const double onCheek = meanOver(cheek), corner = meanOver(KitRect{0, 0, W / 6, H / 8});
        std::printf("%s: skin map mean %.1f on the cheek, %.1f in the top corner\n", s.tag.c_str(), onCheek, corner);
        EXPECT_GT(onCheek, 120);
        EXPECT_LT(corner, onCheek / 3);
        RgbPhoto mapPic;
        mapPic.width = W, mapPic.height = H;
        mapPic.rgb.resize(before.rgb.size());
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) std::memset(mapPic.at(x, y), m[std::min(y / 8, H / 8 - 1) * (W / 8) + std::min(x / 8, W / 8 - 1)], 3);
        savePng(mapPic, "makeup_" + s.tag + "_skin_map.png");
        // A warm tone: chroma toward red and away from blue, luma a little up, within +-127.
        uint8_t tY[256], tCb[256], tCr[256];
        // The ends are clamped because a byte would wrap: 250 + 14 = 264 would be stored as 8 and
        // turn the strongest red into its opposite.
        for (int v = 0; v < 256; ++v) {
            tY[v] = uint8_t(std::min(255, v + 6));
            tCb[v] = uint8_t(std::max(0, v - 10));
            tCr[v] = uint8_t(std::min(255, v + 14));
        }
        const KitRect whole{0, 0, W, H};
        // The map is read here through m, which points into sp.skinMask, so that image may be
        // freed only afterwards.
        EXPECT_EQ(applySkinToneTables(&pass.photo.image, &whole, tY, tCb, tCr, m, W / 8), kKitOk);
        const RgbPhoto warm = toRgb(pass.photo.image);
        savePng(strip({before, warm}, around(s.points, 47, 61, 0.15)), "makeup_" + s.tag + "_warm_tone.png");
        RetouchAllocator::freeImage(pass.alloc.get(), &sp.reducedImage);
        RetouchAllocator::freeImage(pass.alloc.get(), &sp.skinMask);
        EXPECT_EQ(pass.alloc.outstanding(), 0);
    }
}
