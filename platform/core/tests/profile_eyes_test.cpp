// The bundle's profiles saved with every eye feature at 100: a face handed on in profile shows
// one eye, and its other eye point (behind the eye, on the temple, the ear or the hair) gets no
// eye feature, whether the save detects the faces itself or is given them as the editor hands
// them on (ids, eye points and views). And the faces that show both eyes keep them: the
// bundle's frontal and half-profile faces, and the group of six whose frontal faces the
// detector hands on in profile boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_photos.h"
#include "fixtures.h"
#include "kit_test_support.h"
#include "model/QVMRParams.h"
#include "red_eyes.h"
#include "support/face_tool_params.h"
#include "temp_folder.h"
#include "vmplat/core/FaceContext.h"
#include "vmplat/core/VMRPlatformWin.h"
#include "vmplat/imageio/Decode.h"
#include "vmplat/imageio/ImageBuffer.h"
#include "vmsys/codecs.h"
#include "vmplat/qt/VmrFace.h"
#include "vm_sanitized.h"
#include "vm_scratch.h"
#include "vm_test_data.h"

namespace {

using vmplat::IVMRPlatform;

struct Released {
    void operator()(IVMRPlatform* p) const {
        if (p) p->release();
    }
};

std::string bundle() {
    const char* source = std::getenv("VM_SOURCE_DIR");
    return std::string(source ? source : ".") + "/../shared/facedata";
}

struct BundleFace {
    std::string photo, view;
    double x, y, w, h;  // the labelled face square
    double eyes[4];     // the labelled eyes (NaN on profiles)
};

// The rows of photos.tsv holding a face, in the file's order.
std::vector<BundleFace> bundleFaces() {
    std::ifstream in(bundle() + "/photos.tsv");
    std::vector<BundleFace> out;
    std::string line;
    if (!std::getline(in, line)) return out;
    std::vector<std::string> header;
    {
        std::stringstream s(line);
        for (std::string f; std::getline(s, f, '\t');) header.push_back(f);
    }
    auto column = [&](const char* name) {
        return size_t(std::find(header.begin(), header.end(), name) - header.begin());
    };
    const size_t photo = column("photo"), status = column("status"), view = column("view_bin"), x = column("x"),
                 y = column("y"), w = column("w"), h = column("h");
    const size_t eyes[4] = {column("eyeL_x"), column("eyeL_y"), column("eyeR_x"), column("eyeR_y")};
    while (std::getline(in, line)) {
        std::vector<std::string> c;
        std::stringstream s(line);
        for (std::string f; std::getline(s, f, '\t');) c.push_back(f);
        if (c.size() < header.size() || c[status] != "face") continue;
        BundleFace f{c[photo], c[view], std::stod(c[x]), std::stod(c[y]), std::stod(c[w]), std::stod(c[h]), {}};
        for (int k = 0; k < 4; ++k) f.eyes[k] = std::strtod(c[eyes[k]].c_str(), nullptr);
        out.push_back(f);
    }
    return out;
}

std::vector<BundleFace> bundleProfiles() {
    std::vector<BundleFace> out;
    for (const BundleFace& f : bundleFaces())
        if (f.view == "profile") out.push_back(f);
    return out;
}

// The kit's face whose box holds a point, or null.
const VMR_FACE* faceHolding(const VMR_FACE* list, int32_t count, double x, double y) {
    const VMR_FACE* face = nullptr;
    for (int32_t i = 0; i < count; ++i)
        if (x > list[i].x && x < list[i].x + list[i].width && y > list[i].y && y < list[i].y + list[i].height)
            face = &list[i];
    return face;
}

// A bundle profile opened in a platform of its own, and the face it hands on for it.
struct OpenedProfile {
    std::string path;
    std::unique_ptr<IVMRPlatform, Released> platform;
    const VMR_FACE* face = nullptr;
};

// Opens the profile's photo with the folder as the platform's own and finds the face whose box
// holds the middle of the labelled square.
void openProfile(const BundleFace& t, const vmtest::TempFolder& folder, OpenedProfile& out) {
    out.path = bundle() + "/photos/" + t.photo + ".jpg";
    out.platform.reset(vmplat::createPlatform("Velmora Test", vmtest::pluginFolder().c_str(), folder.path().c_str(),
                                              vmNoLooksDir().c_str(), false, false));
    ASSERT_NE(out.platform, nullptr);
    ASSERT_EQ(out.platform->openImage(out.path.c_str(), nullptr, 1200, nullptr, nullptr), 0);
    VMR_FACE* list = nullptr;
    int32_t count = 0;
    ASSERT_EQ(out.platform->faces(&list, &count), 0);
    out.face = faceHolding(list, count, t.x + t.w / 2, t.y + t.h / 2);
    ASSERT_NE(out.face, nullptr) << "the profile is found";
}

// The face as the editor hands it on: its id, view and eye points.
std::vector<VMR_FACE> handedOn(const VMR_FACE& face) {
    std::vector<VMR_FACE> given(1);
    given[0].id = face.id;
    given[0].yaw = face.yaw;
    given[0].eye1X = face.eye1X, given[0].eye1Y = face.eye1Y, given[0].eye2X = face.eye2X, given[0].eye2Y = face.eye2Y;
    return given;
}

// Saves the opened profile with the settings as a TIFF in the folder, handed the faces given or,
// with none, left to detect them itself, and decodes what it saved.
void saveDecoded(const OpenedProfile& opened, const vmtest::TempFolder& folder, QVMRParams& params,
                 std::vector<VMR_FACE>* given, vmplat::imageio::DecodeResult& out) {
    ParamsView view;
    params.toView(view);
    view.faces = given ? given->data() : nullptr;
    view.faceCount = given ? 1 : 0;
    const std::string target = folder.path() + "/saved.tif";
    ASSERT_EQ(opened.platform->saveImage(opened.path.c_str(), target.c_str(), &view, nullptr, nullptr, nullptr, nullptr,
                                         nullptr),
              0);
    vmplat::imageio::DecodeOptions o;
    o.previewSize = 0;
    ASSERT_TRUE(vmplat::imageio::decodeImage(target, o, out));
}

// Expects no pixel beyond the labelled face grown by a fifth to differ by more than 10 levels.
// Pixels changed by more than 10 levels beyond the face: outside its labelled square grown by a
// fifth, or with `round` outside that square's circle so grown (where a profile's neck, ear and
// nape lie); `most` gets the largest such change.
int changedBesideTheFace(const BundleFace& t, const vmplat::imageio::ImageBuffer& a,
                         const vmplat::imageio::ImageBuffer& c, bool round, int* most) {
    const double cx = t.x + t.w / 2, cy = t.y + t.h / 2, half = 0.6 * t.w;
    int beside = 0;
    *most = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const bool inside = round ? (x - cx) * (x - cx) + (y - cy) * (y - cy) <= half * half
                                      : std::abs(x - cx) <= half && std::abs(y - cy) <= half;
            if (inside) continue;
            const uint8_t* pa = a.pixels.data() + size_t(y) * a.stride + size_t(x) * a.channels;
            const uint8_t* pc = c.pixels.data() + size_t(y) * c.stride + size_t(x) * c.channels;
            int d = 0;
            for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(pa[k] - pc[k]));
            if (d > 10) ++beside, *most = std::max(*most, d);
        }
    return beside;
}

void expectNothingBesideChanged(const BundleFace& t, const vmplat::imageio::ImageBuffer& a,
                                const vmplat::imageio::ImageBuffer& c) {
    ASSERT_EQ(c.width, a.width);
    ASSERT_EQ(c.height, a.height);
    int most = 0;
    const int beside = changedBesideTheFace(t, a, c, false, &most);
    EXPECT_EQ(beside, 0) << "pixels beside the face changed by more than 10 levels, up to " << most;
}

// The photos a sweep over the bundle's turned heads takes. A sanitizer build, where each photo
// costs several times as much, takes every sixteenth, each sweep from its own start: the sweeps
// together still take more photos through the sanitizer than one shared sample of every eighth
// did, and the Release build takes them all.
struct Sample {
    size_t first, stride;
};
Sample sweepSample(size_t start) {
    return kVmSanitizedBuild ? Sample{start, 16} : Sample{0, 1};
}

TEST(ProfileEyes, TheHiddenEyeOfEveryBundleProfileGetsNoEyeFeature) {
    const std::vector<BundleFace> profiles = bundleProfiles();
    if (profiles.empty()) VM_SKIP_WITHOUT_DATA("no face bundle beside the project");
    ASSERT_GE(profiles.size(), 80u);
    const Sample sample = sweepSample(0);
    size_t hiding = 0, checked = 0;
    for (size_t n = sample.first; n < profiles.size(); n += sample.stride) {
        const BundleFace& t = profiles[n];
        SCOPED_TRACE(t.photo);
        vmtest::TempFolder folder;
        OpenedProfile opened;
        ASSERT_NO_FATAL_FAILURE(openProfile(t, folder, opened));
        const VMR_FACE* face = opened.face;
        ++checked;
        if (std::abs(face->yaw) < 60) continue;  // handed on as showing both eyes
        ++hiding;
        // Positive views point the nose to the image's left: the first eye is the one shown.
        const double sx = face->yaw > 0 ? face->eye1X : face->eye2X, sy = face->yaw > 0 ? face->eye1Y : face->eye2Y;
        const double hx = face->yaw > 0 ? face->eye2X : face->eye1X, hy = face->yaw > 0 ? face->eye2Y : face->eye1Y;
        std::vector<VMR_FACE> shown = handedOn(*face);

        vmplat::imageio::DecodeOptions o;
        o.previewSize = 0;
        vmplat::imageio::DecodeResult original;
        ASSERT_TRUE(vmplat::imageio::decodeImage(opened.path, o, original));
        QVMRParams params;
        VMRParams& b = params.block(0);
        facetest::faceToolsOnlyAllOff(b);
        b.fbEyeEnhanceOn = b.fbEyeEnlargeOn = b.fbEyeCirclesOn = b.fbCatchlightOn = 1;
        b.fbEyeEnhance = b.fbEyeEnlarge = b.fbEyeCircles = b.fbCatchlight = 100;
        b.bMascara = b.bEyeshadow = b.bEyeliner = 1;
        b.iMascara = b.iEyeshadow = b.iEyeliner = 100;
        // Detected by the save itself, and given as the editor hands the face on.
        for (const bool given : {false, true}) {
            SCOPED_TRACE(given ? "faces given" : "faces detected");
            vmplat::imageio::DecodeResult saved;
            ASSERT_NO_FATAL_FAILURE(saveDecoded(opened, folder, params, given ? &shown : nullptr, saved));
            const vmplat::imageio::ImageBuffer &a = original.full, &s = saved.full;
            ASSERT_EQ(s.width, a.width);
            ASSERT_EQ(s.height, a.height);
            ASSERT_EQ(s.channels, a.channels);
            // An eye's reach (0.12 face squares) round the hidden point, less that round the shown eye.
            const double r = 0.12 * t.w;
            int changed = 0, most = 0;
            for (int y = std::max(0, int(hy - r)); y <= std::min(a.height - 1, int(hy + r)); ++y)
                for (int x = std::max(0, int(hx - r)); x <= std::min(a.width - 1, int(hx + r)); ++x) {
                    if (std::hypot(x - hx, y - hy) > r || std::hypot(x - sx, y - sy) <= r) continue;
                    const uint8_t* pa = a.pixels.data() + size_t(y) * a.stride + size_t(x) * a.channels;
                    const uint8_t* ps = s.pixels.data() + size_t(y) * s.stride + size_t(x) * s.channels;
                    int c = 0;
                    for (int k = 0; k < 3; ++k) c = std::max(c, std::abs(pa[k] - ps[k]));
                    if (c > 0) ++changed, most = std::max(most, c);
                }
            EXPECT_EQ(changed, 0) << "pixels changed round the hidden eye's point " << hx << "," << hy
                                  << ", by up to " << most << " levels";
        }
    }
    // Nearly every profile is handed on as one: a profile's second point, wherever it lies in the
    // box, does not read as an eye. More than a thirtieth handed on two-eyed is a fault (none of
    // the 91 is; 2 were while a second point on the hairline or the sideburn, read nearly as an
    // eye and dark, passed for a half-profile's far eye; with both points read only faintly 5
    // were, judged by the box's points alone 40).
    EXPECT_LE((checked - hiding) * 30, checked) << hiding << " of " << checked << " handed on in profile";
}

// The other side of the same judgement: a frontal or half-profile face of the bundle keeps both
// eyes, however the detector reports its view (half-profiles come in profile boxes, frontal
// faces in oversized profile boxes high on the head).
TEST(ProfileEyes, EveryFrontalAndHalfProfileBundleFaceShowsBothEyes) {
    std::vector<BundleFace> faces;
    for (const BundleFace& f : bundleFaces())
        if (f.view != "profile" && std::isfinite(f.eyes[0]) && std::isfinite(f.eyes[2])) faces.push_back(f);
    if (faces.empty()) VM_SKIP_WITHOUT_DATA("no face bundle beside the project");
    ASSERT_GE(faces.size(), 150u);
    const size_t stride = kVmSanitizedBuild ? 8 : 1;
    size_t checked = 0, inProfile = 0;
    std::string handed;  // the photos of those handed on in profile
    vmtest::TempFolder folder;
    std::unique_ptr<IVMRPlatform, Released> p(vmplat::createPlatform(
        "Velmora Test", vmtest::pluginFolder().c_str(), folder.path().c_str(), vmNoLooksDir().c_str(), false, false));
    ASSERT_NE(p, nullptr);
    for (size_t n = 0; n < faces.size(); n += stride) {
        const BundleFace& t = faces[n];
        SCOPED_TRACE(t.photo);
        const std::string path = bundle() + "/photos/" + t.photo + ".jpg";
        ASSERT_EQ(p->openImage(path.c_str(), nullptr, 1200, nullptr, nullptr), 0);
        VMR_FACE* list = nullptr;
        int32_t count = 0;
        ASSERT_EQ(p->faces(&list, &count), 0);
        const VMR_FACE* face = faceHolding(list, count, (t.eyes[0] + t.eyes[2]) / 2, (t.eyes[1] + t.eyes[3]) / 2);
        ASSERT_NE(face, nullptr) << "the face is found";
        ++checked;
        if (std::abs(face->yaw) >= 60) ++inProfile, handed += " " + t.photo;
    }
    // A half-profile whose far eye reads weakly beside the nose bridge is still two-eyed when its
    // near eye reads strongly: handing any of these faces on in profile is a fault.
    EXPECT_EQ(inProfile, 0u) << inProfile << " of " << checked << " handed on in profile:" << handed;
}

// The group of six frontal faces, with its sensor noise and without, at the sizes the editor
// meets: the detector hands some of them on in profile boxes half as large again as the face and
// high on the head, where a face's points lie close together against the box and at the box's
// middle as a profile's eye and temple do. Each face still shows both eyes, its points on them
// (a box low on the face, the detector's one found eye in it, drew the pair onto the cheek).
TEST(ProfileEyes, TheGroupsFrontalFacesInProfileBoxesShowBothEyes) {
    struct Case {
        double sigma;
        int32_t width;
    };
    const std::vector<Case> cases = kVmSanitizedBuild
                                        ? std::vector<Case>{{0.0, 3000}}
                                        : std::vector<Case>{{9.0, 6000}, {9.0, 4500}, {9.0, 3000},
                                                            {0.0, 6000}, {0.0, 4500}, {0.0, 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE("noise " + std::to_string(c.sigma) + ", width " + std::to_string(c.width));
        vmtest::TempFolder folder;
        const std::string whole = fixtures::mixedGroupPhoto(c.sigma);
        if (whole.empty()) VM_SKIP_WITHOUT_DATA("no face bundle beside the project");
        std::string path = whole;
        if (c.width != 6000) {
            // Scaled as the editor's users scale photos down, and saved again.
            vmplat::imageio::DecodeOptions o;
            o.previewSize = 0;
            vmplat::imageio::DecodeResult decoded;
            ASSERT_TRUE(vmplat::imageio::decodeImage(whole, o, decoded));
            vmplat::imageio::ImageBuffer scaled;
            ASSERT_TRUE(vmplat::imageio::resampleImage(decoded.full, c.width, c.width * 2 / 3,
                                                       vmplat::imageio::Filter::Cubic, scaled));
            const vmsys::codecs::FrameView view{uint32_t(scaled.width), uint32_t(scaled.height), scaled.channels, 8,
                                                size_t(scaled.stride), scaled.pixels.data()};
            vmsys::codecs::WriteOptions options;
            options.quality = 0.92f;
            path = folder.path() + "/group.jpg";
            ASSERT_EQ(vmsys::codecs::encodeFile(path, vmsys::codecs::ContainerFormat::Jpeg, view, options),
                      vmsys::codecs::Status::Ok);
        }
        // At 6000 the platform detects on the whole photo; smaller, the editor's preview platform
        // on its preview.
        const bool preview = c.width < 6000;
        std::unique_ptr<IVMRPlatform, Released> p(vmplat::createPlatform(
            "Velmora Test", vmtest::pluginFolder().c_str(), folder.path().c_str(), vmNoLooksDir().c_str(), preview,
            preview));
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->openImage(path.c_str(), nullptr, 1200, nullptr, nullptr), 0);
        VMR_FACE* list = nullptr;
        int32_t count = 0;
        ASSERT_EQ(p->faces(&list, &count), 0);
        int32_t side = 0;
        ASSERT_EQ(p->faceFrameSide(&side), 0);
        const double s = double(side) / 6000;
        for (const fixtures::GroupFace& g : fixtures::mixedGroupFaces()) {
            SCOPED_TRACE(g.photo);
            // The face whose box holds the middle of the labelled eyes, else the one whose eye
            // points lie nearest it (a box may lie beside its face).
            const double mx = s * (g.eyes[0] + g.eyes[2]) / 2, my = s * (g.eyes[1] + g.eyes[3]) / 2;
            const double d = s * std::hypot(g.eyes[2] - g.eyes[0], g.eyes[3] - g.eyes[1]);
            const VMR_FACE* face = faceHolding(list, count, mx, my);
            double nearest = 0.5 * d;
            for (int32_t i = 0; i < count && !face; ++i) {
                const double off = std::hypot((list[i].eye1X + list[i].eye2X) / 2.0 - mx, (list[i].eye1Y + list[i].eye2Y) / 2.0 - my);
                if (off < nearest) nearest = off, face = &list[i];
            }
            if (!face)
                for (int32_t i = 0; i < count; ++i)
                    ADD_FAILURE() << "face " << list[i].x << "," << list[i].y << " " << list[i].width << " view " << list[i].yaw
                                  << " eyes " << list[i].eye1X << "," << list[i].eye1Y << " " << list[i].eye2X << ","
                                  << list[i].eye2Y << " against " << mx << "," << my;
            ASSERT_NE(face, nullptr) << "no face near the labelled eyes";
            EXPECT_LT(std::abs(face->yaw), 60) << "handed on in profile (view " << face->yaw << ")";
            // And its points are on its eyes, not merely in its box: the eye features are drawn
            // where they lie.
            const double off[2] = {std::hypot(face->eye1X - s * g.eyes[0], face->eye1Y - s * g.eyes[1]),
                                   std::hypot(face->eye2X - s * g.eyes[2], face->eye2Y - s * g.eyes[3])};
            EXPECT_LE(std::max(off[0], off[1]), 0.2 * d)
                << "eye points " << face->eye1X << "," << face->eye1Y << " " << face->eye2X << "," << face->eye2Y
                << " against " << s * g.eyes[0] << "," << s * g.eyes[1] << " " << s * g.eyes[2] << "," << s * g.eyes[3];
        }
    }
}

// The picture saved as a JPEG and opened through the platform as the editor opens a photo: the
// face round each pair of labelled eyes is handed on showing both eyes, its points within 0.2
// eye distances of them.
void expectBothEyesShownOnThem(const bundle::Picture& picture, const std::vector<bundle::Eyes>& eyes,
                               const std::vector<std::string>& names) {
    vmtest::TempFolder folder;
    const std::string path = folder.path() + "/photo.jpg";
    ASSERT_TRUE(bundle::writeJpeg(path, picture, 0.9f));
    std::unique_ptr<IVMRPlatform, Released> platform(vmplat::createPlatform(
        "Velmora Test", vmtest::pluginFolder().c_str(), folder.path().c_str(), vmNoLooksDir().c_str(), true, true));
    ASSERT_NE(platform, nullptr);
    ASSERT_EQ(platform->openImage(path.c_str(), nullptr, 1200, nullptr, nullptr), 0);
    VMR_FACE* list = nullptr;
    int32_t count = 0;
    ASSERT_EQ(platform->faces(&list, &count), 0);
    int32_t side = 0;
    ASSERT_EQ(platform->faceFrameSide(&side), 0);
    const double s = double(side) / std::max(picture.width, picture.height);
    for (size_t i = 0; i < eyes.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const bundle::Eyes& t = eyes[i];
        const double d = s * t.distance();
        const VMR_FACE* face = faceHolding(list, count, s * t.midX(), s * t.midY());
        ASSERT_NE(face, nullptr) << "no face box round the labelled eyes";
        EXPECT_LT(std::abs(face->yaw), 60) << "handed on in profile (view " << face->yaw << ")";
        const double off = std::max(std::hypot(face->eye1X - s * t.lx, face->eye1Y - s * t.ly),
                                    std::hypot(face->eye2X - s * t.rx, face->eye2Y - s * t.ry));
        EXPECT_LE(off, 0.2 * d) << "eye points " << face->eye1X << "," << face->eye1Y << " " << face->eye2X << ","
                                << face->eye2Y << " against " << s * t.lx << "," << s * t.ly << " " << s * t.rx << ","
                                << s * t.ry << " (view " << face->yaw << ")";
    }
}

// A frontal portrait with brick-red pupils behind a glass-like overlay (a lens over each eye),
// at 1350 pixels as a camera's photo shrunk for the web: the detector reports it in a profile box
// beside and above the face, whose eye band holds a pair on the brow that reads as no eyes. The
// face still shows both eyes, its points on them.
TEST(ProfileEyes, AFrontalFaceBehindGlassShowsBothEyesOnThem) {
    const std::vector<redeyes::Face> all = redeyes::labelledFaces();
    const auto at = std::find_if(all.begin(), all.end(),
                                 [](const redeyes::Face& f) { return f.photo == "lon_neutral_front_020_03"; });
    if (at == all.end()) VM_SKIP_WITHOUT_DATA("no face bundle beside the project");
    const redeyes::Face& f = *at;
    ASSERT_GE(f.openings[0].size(), 3u);
    ASSERT_GE(f.openings[1].size(), 3u);
    const bundle::Picture src = bundle::photo(f.photo);
    ASSERT_FALSE(src.empty());
    const double k = 1350.0 / src.width;
    bundle::Picture p = bundle::resized(src, 1350, int(std::lround(src.height * k)));
    auto mapped = [k](double v) { return (v + 0.5) * k - 0.5; };
    const bundle::Eyes eyes{mapped(f.eyes.lx), mapped(f.eyes.ly), mapped(f.eyes.rx), mapped(f.eyes.ry)};
    redeyes::Outline openings[2];
    for (int e = 0; e < 2; ++e) {
        for (const auto& q : f.openings[e]) openings[e].push_back({mapped(q[0]), mapped(q[1])});
        redeyes::Pupil u;
        u.cx = e ? eyes.rx : eyes.lx;
        u.cy = e ? eyes.ry : eyes.ly;
        u.diameter = 0.1 * eyes.distance() * (e ? 0.95 : 1.0);
        u.tint = redeyes::tints()[3];  // brick
        u.opening = &openings[e];
        u.seed = uint32_t(3 + e);
        redeyes::paintPupil(p, u);
    }
    redeyes::spectacles(p, eyes);
    expectBothEyesShownOnThem(p, {eyes}, {f.person});
}

// A party photo: four of the bundle's frontal faces shrunk to 200-pixel tiles in a row on a
// grey wall, their eyes 27 to 35 pixels apart with small red pupils. The detector reports the
// widest-eyed of them in a profile box beside the face, whose narrow pairs (an eye with a point
// beside the head) are the spacings of a turned head; each face shows both eyes, its points on them.
TEST(ProfileEyes, EveryFaceOfASmallPartyPhotoGetsItsEyes) {
    const std::vector<redeyes::Face> all = redeyes::labelledFaces();
    std::vector<const redeyes::Face*> frontal;
    for (const auto& f : all)
        if (f.photo.rfind("lon_", 0) == 0 && f.view == "frontal" && f.openings[0].size() >= 3 &&
            f.openings[1].size() >= 3)
            frontal.push_back(&f);
    if (frontal.size() < 8) VM_SKIP_WITHOUT_DATA("no face bundle beside the project");
    bundle::Picture party = redeyes::gradedWall(800, 400);
    struct Tile {
        double diameter;
        int tint;  // into redeyes::tints()
    };
    const Tile tiles[4] = {{4, 0}, {4.5, 1}, {5, 2}, {6, 0}};
    std::vector<bundle::Eyes> eyes;
    std::vector<std::string> people;
    for (int i = 0; i < 4; ++i) {
        const redeyes::Face& f = *frontal[7 + 3 * i < int(frontal.size()) ? 7 + 3 * i : i];
        const bundle::Picture src = bundle::photo(f.photo);
        ASSERT_FALSE(src.empty()) << f.photo;
        const int tile = 200;
        const double k = double(tile) / src.width, ox = i * tile, oy = 100 + (i % 2) * 20 - 10;
        auto mx = [&](double v) { return (v + 0.5) * k - 0.5 + ox; };
        auto my = [&](double v) { return (v + 0.5) * k - 0.5 + oy; };
        const bundle::Picture small = bundle::resized(src, tile, tile);
        for (int y = 0; y < tile; ++y) std::memcpy(party.at(int(ox), int(oy) + y), small.at(0, y), size_t(tile) * 3);
        eyes.push_back(bundle::Eyes{mx(f.eyes.lx), my(f.eyes.ly), mx(f.eyes.rx), my(f.eyes.ry)});
        people.push_back(f.person);
        redeyes::Outline openings[2];
        for (int e = 0; e < 2; ++e) {
            for (const auto& q : f.openings[e]) openings[e].push_back({mx(q[0]), my(q[1])});
            redeyes::Pupil u;
            u.cx = e ? eyes.back().rx : eyes.back().lx;
            u.cy = e ? eyes.back().ry : eyes.back().ly;
            u.diameter = tiles[i].diameter * (e ? 0.95 : 1.0);
            u.tint = redeyes::tints()[tiles[i].tint];
            u.opening = &openings[e];
            u.seed = uint32_t(11 + 2 * i + e);
            redeyes::paintPupil(party, u);
        }
    }
    expectBothEyesShownOnThem(party, eyes, people);
}

// Face Contouring draws in two sides of a face from its nose, and Blush places a cheek below each
// eye point; on a face handed on in profile the far "side" is the ear, the neck or the hair
// behind the cheek (contouring moved it by up to 142 levels; blush painted the ear). Saved with
// each alone at 100, detected by the save and given as the editor hands the face on: nothing
// beyond the labelled face grown by a fifth changes by more than 10 levels.
TEST(ProfileEyes, ContouringAndBlushLeaveWhatLiesBesideAProfileAlone) {
    const std::vector<BundleFace> profiles = bundleProfiles();
    if (profiles.empty()) VM_SKIP_WITHOUT_DATA("no face bundle beside the project");
    ASSERT_GE(profiles.size(), 80u);
    const Sample sample = sweepSample(8);
    size_t hiding = 0;
    for (size_t n = sample.first; n < profiles.size(); n += sample.stride) {
        const BundleFace& t = profiles[n];
        SCOPED_TRACE(t.photo);
        vmtest::TempFolder folder;
        OpenedProfile opened;
        ASSERT_NO_FATAL_FAILURE(openProfile(t, folder, opened));
        const VMR_FACE* face = opened.face;
        if (std::abs(face->yaw) < 60) continue;  // handed on as showing both eyes
        ++hiding;
        std::vector<VMR_FACE> given = handedOn(*face);
        QVMRParams params;
        VMRParams& b = params.block(0);
        facetest::faceToolsOnlyAllOff(b);
        enum Feature { None, Contouring, Blush };
        auto save = [&](Feature feature, bool withFaces, vmplat::imageio::DecodeResult& out) {
            b.fbFaceSlimOn = feature == Contouring ? 1 : 0;
            b.fbFaceSlim = feature == Contouring ? 100 : 0;
            b.fbBlushOn = feature == Blush ? 1 : 0;
            b.fbBlush = feature == Blush ? 100 : 0;
            saveDecoded(opened, folder, params, withFaces ? &given : nullptr, out);
        };
        for (const bool withFaces : {false, true}) {
            vmplat::imageio::DecodeResult plain;
            save(None, withFaces, plain);
            for (const Feature feature : {Contouring, Blush}) {
                SCOPED_TRACE(std::string(withFaces ? "faces given" : "faces detected") +
                             (feature == Blush ? ", Blush" : ", Face Contouring"));
                vmplat::imageio::DecodeResult changed;
                save(feature, withFaces, changed);
                ASSERT_NO_FATAL_FAILURE(expectNothingBesideChanged(t, plain.full, changed.full));
            }
        }
    }
    EXPECT_GT(hiding, 0u);
}

// Lip Sharpening works inside the fitted lip contour; on a profile the fit, a frontal face's,
// lies across the chin or the jaw against the background as often as on the lips, and sharpened
// that edge beside the face (up to 42 levels). Saved with it alone at 100 on every bundle profile,
// however the face is handed on (in profile or two-eyed), detected by the save and given as the
// editor hands it on: nothing beyond the labelled face grown by a fifth changes by more than 10
// levels.
TEST(ProfileEyes, LipSharpeningLeavesWhatLiesBesideEveryProfileAlone) {
    const std::vector<BundleFace> profiles = bundleProfiles();
    if (profiles.empty()) VM_SKIP_WITHOUT_DATA("no face bundle beside the project");
    ASSERT_GE(profiles.size(), 80u);
    const Sample sample = sweepSample(4);
    for (size_t n = sample.first; n < profiles.size(); n += sample.stride) {
        const BundleFace& t = profiles[n];
        SCOPED_TRACE(t.photo);
        vmtest::TempFolder folder;
        OpenedProfile opened;
        ASSERT_NO_FATAL_FAILURE(openProfile(t, folder, opened));
        const VMR_FACE* face = opened.face;
        std::vector<VMR_FACE> given = handedOn(*face);
        QVMRParams params;
        VMRParams& b = params.block(0);
        facetest::faceToolsOnlyAllOff(b);
        auto save = [&](bool sharpen, bool withFaces, vmplat::imageio::DecodeResult& out) {
            b.fbLipSharpOn = sharpen ? 1 : 0;
            b.fbLipSharp = sharpen ? 100 : 0;
            saveDecoded(opened, folder, params, withFaces ? &given : nullptr, out);
        };
        for (const bool withFaces : {false, true}) {
            SCOPED_TRACE(withFaces ? "faces given" : "faces detected");
            vmplat::imageio::DecodeResult plain, changed;
            save(false, withFaces, plain);
            save(true, withFaces, changed);
            ASSERT_NO_FATAL_FAILURE(expectNothingBesideChanged(t, plain.full, changed.full));
        }
    }
}

// Shine Removal weighs the skin of the face's grown box, which on a profile takes in the neck
// behind and below the jaw, and the kit's fitted outline, a frontal face's, spans it too; a
// save that finds the faces itself also hands on boxes larger than the head round the same eye
// points: the lit neck, the ear, the chin's underside and the hairline were toned down beside
// the face (up to 23 levels, on 26 of the bundle's turned heads). Saved with it alone at 100 on
// every bundle profile and half-profile, detected by the save and given as the editor hands the
// face on: nothing beyond the labelled face grown by a fifth changes by more than 10 levels.
TEST(ProfileEyes, ShineRemovalLeavesWhatLiesBesideEveryTurnedHeadAlone) {
    std::vector<BundleFace> turned;
    for (const BundleFace& f : bundleFaces())
        if (f.view == "profile" || f.view == "half") turned.push_back(f);
    if (turned.empty()) VM_SKIP_WITHOUT_DATA("no face bundle beside the project");
    ASSERT_GE(turned.size(), 170u);
    const Sample sample = sweepSample(12);
    for (size_t n = sample.first; n < turned.size(); n += sample.stride) {
        const BundleFace& t = turned[n];
        SCOPED_TRACE(t.photo);
        vmtest::TempFolder folder;
        OpenedProfile opened;
        ASSERT_NO_FATAL_FAILURE(openProfile(t, folder, opened));
        std::vector<VMR_FACE> given = handedOn(*opened.face);
        QVMRParams params;
        VMRParams& b = params.block(0);
        facetest::faceToolsOnlyAllOff(b);
        auto save = [&](bool shine, bool withFaces, vmplat::imageio::DecodeResult& out) {
            b.fbDeflashOn = shine ? 1 : 0;
            b.fbDeflash = shine ? 100 : 0;
            saveDecoded(opened, folder, params, withFaces ? &given : nullptr, out);
        };
        for (const bool withFaces : {false, true}) {
            SCOPED_TRACE(withFaces ? "faces given" : "faces detected");
            vmplat::imageio::DecodeResult plain, changed;
            save(false, withFaces, plain);
            save(true, withFaces, changed);
            ASSERT_NO_FATAL_FAILURE(expectNothingBesideChanged(t, plain.full, changed.full));
        }
    }
}

}  // namespace

// A save hands the kit the faces the editor committed, rebuilt from their eye points; the view
// went missing there, so the kit took a profile for a face showing both eyes, and Shine Removal
// spread from the hidden point on the ear onto the neck below the ear lobe (848 and 239 pixels
// of these two profiles, by up to 16 levels). The view now goes with each face.
TEST(ProfileEyes, AProfileTheEditorHandsOnKeepsItsViewInTheKit) {
    const char* photos[] = {"lon_neutral_right_profile_124_05", "lon_neutral_right_profile_134_05"};
    const std::vector<BundleFace> all = bundleFaces();
    if (all.empty()) VM_SKIP_WITHOUT_DATA("no face bundle beside the project");
    for (const char* photo : photos) {
        SCOPED_TRACE(photo);
        const auto t = std::find_if(all.begin(), all.end(), [&](const BundleFace& f) { return f.photo == photo; });
        ASSERT_NE(t, all.end());
        vmtest::TempFolder folder;
        OpenedProfile opened;
        ASSERT_NO_FATAL_FAILURE(openProfile(*t, folder, opened));
        ASSERT_GE(std::abs(opened.face->yaw), 60) << "handed on in profile";
        std::vector<VMR_FACE> given = handedOn(*opened.face);
        QVMRParams params;
        VMRParams& b = params.block(0);
        facetest::faceToolsOnlyAllOff(b);
        vmplat::imageio::DecodeResult plain, changed;
        saveDecoded(opened, folder, params, &given, plain);
        b.fbDeflashOn = 1;
        b.fbDeflash = 100;
        saveDecoded(opened, folder, params, &given, changed);
        ASSERT_EQ(changed.full.width, plain.full.width);
        ASSERT_EQ(changed.full.height, plain.full.height);
        int most = 0;
        EXPECT_EQ(changedBesideTheFace(*t, plain.full, changed.full, true, &most), 0) << "up to " << most << " levels";
    }
}
