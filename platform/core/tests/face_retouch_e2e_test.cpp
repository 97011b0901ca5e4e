// Face retouching as the editors call it: open a portrait, let the face pass detect, analyse and
// recommend, apply every face, eye, skin and make-up feature (recommended settings, relative
// mode) and save. Each eye, lip, cheek, shine and blemish feature alone may change only the
// face box grown by half its side; all together differ from all off; the saved file decodes.
// With VM_KEEP_SAVED set to a folder, before and after PNGs are left there to look at.
// On the 6000 x 4000 group of six, the landmarks the kit fits lie on each face's own eyes and
// mouth, and the saved eye and teeth retouches land there and not on the forehead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixture_photos.h"
#include "fixtures.h"
#include "model/QVMRParams.h"
#include "support/face_tool_params.h"
#include "temp_folder.h"
#include "kit_test_support.h"
#include "vmplat/core/FaceContext.h"
#include "vmplat/core/VMRPlatformWin.h"
#include "vmplat/imageio/Decode.h"
#include "vmplat/imageio/Save.h"
#include "vmplat/qt/VmrFace.h"
#include "vm_sanitized.h"
#include "vm_scratch.h"

namespace {

using vmplat::IVMRPlatform;
using vmplat::PlatformImage;

using vmtest::pluginFolder;

struct Released {
    void operator()(IVMRPlatform* p) const {
        if (p) p->release();
    }
};

// No engine correction, every face tool group on, every face feature off.
std::unique_ptr<QVMRParams> faceParams() {
    auto params = std::make_unique<QVMRParams>();
    VMRParams& b = params->block(0);
    facetest::faceToolsOnlyAllOff(b);
    return params;
}

struct Feature {
    const char* name;
    uint8_t VMRParams::*on;
    int32_t VMRParams::*level;
};
// The features that work inside the face (skin smoothing, toning and slimming may reach past it).
const Feature kLocal[] = {
    {"eye_enhancement", &VMRParams::fbEyeEnhanceOn, &VMRParams::fbEyeEnhance},
    {"eye_enlargement", &VMRParams::fbEyeEnlargeOn, &VMRParams::fbEyeEnlarge},
    {"eye_circles", &VMRParams::fbEyeCirclesOn, &VMRParams::fbEyeCircles},
    {"catchlight", &VMRParams::fbCatchlightOn, &VMRParams::fbCatchlight},
    {"teeth", &VMRParams::fbTeethOn, &VMRParams::fbTeeth},
    {"lip_sharpening", &VMRParams::fbLipSharpOn, &VMRParams::fbLipSharp},
    {"blush", &VMRParams::fbBlushOn, &VMRParams::fbBlush},
    {"shine", &VMRParams::fbDeflashOn, &VMRParams::fbDeflash},
    {"blemish", &VMRParams::fbBlemishOn, &VMRParams::fbBlemish},
    {"mascara", &VMRParams::bMascara, &VMRParams::iMascara},
    {"eyeshadow", &VMRParams::bEyeshadow, &VMRParams::iEyeshadow},
    {"eyeliner", &VMRParams::bEyeliner, &VMRParams::iEyeliner},
    {"lipstick", &VMRParams::bLipstick, &VMRParams::iLipstick},
    {"lipliner", &VMRParams::bLipliner, &VMRParams::iLipliner},
};
const Feature kWide[] = {
    {"skin_smoothing", &VMRParams::fbSmoothOn, &VMRParams::fbSmooth},
    {"skin_toning", &VMRParams::fbSkinToningOn, &VMRParams::fbSkinToning},
    {"face_slimming", &VMRParams::fbFaceSlimOn, &VMRParams::fbFaceSlim},
};

std::vector<uint8_t> pixelsOf(const PlatformImage& im) {
    return std::vector<uint8_t>(im.planes[0], im.planes[0] + size_t(im.stride) * im.height);
}

void keep(const PlatformImage& im, const std::string& name) {
    const char* folder = std::getenv("VM_KEEP_SAVED");
    if (!folder || !*folder) return;
    vmsys::codecs::Frame f;
    f.width = uint32_t(im.width);
    f.height = uint32_t(im.height);
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x)
            for (int c = 0; c < 3; ++c) f.pixels.push_back(im.planes[0][size_t(y) * im.stride + x * im.channels + c]);
    fixtures::writeImage(std::string(folder) + "/" + name + ".png", vmsys::codecs::ContainerFormat::Png, f);
}

struct Box {
    int x0, y0, x1, y1;
};

void runPortrait(const std::string& path, const std::string& stem) {
    vmtest::TempFolder folder;
    std::unique_ptr<IVMRPlatform, Released> p(vmplat::createPlatform(
        "Velmora Test", pluginFolder().c_str(), folder.path().c_str(), vmNoLooksDir().c_str(), false, false));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->openImage(path.c_str(), nullptr, 400, nullptr, nullptr), 0) << path;
    VMR_FACE* list = nullptr;
    int32_t count = 0;
    ASSERT_EQ(p->faces(&list, &count), 0);
    ASSERT_GE(count, 1) << path;
    PlatformImage full;
    ASSERT_EQ(p->describeImage(&full, true, true), 0);
    std::vector<Box> boxes;
    for (int32_t i = 0; i < count; ++i) {
        const VMR_FACE& r = list[i];
        const int g = (r.width > r.height ? r.width : r.height) / 2;
        boxes.push_back(Box{r.x - g, r.y - g, r.x + r.width + g, r.y + r.height + g});
    }
    auto applied = [&](const std::function<void(VMRParams&)>& set) {
        auto params = faceParams();
        set(params->block(0));
        ParamsView view;
        params->toView(view);
        vmplat::ApplyResult result;
        EXPECT_EQ(p->applyParams(&view, &result, true), 0);
        PlatformImage im;
        EXPECT_EQ(p->describeImage(&im, false, true), 0);
        return std::make_pair(pixelsOf(im), im);
    };
    const auto off = applied([](VMRParams&) {});
    const PlatformImage& im = off.second;
    keep(im, stem + "_before");
    for (const Feature& f : kLocal) {
        SCOPED_TRACE(f.name);
        const auto on = applied([&](VMRParams& b) {
            b.*f.on = 1;
            b.*f.level = 100;
        });
        int outside = 0;
        for (int y = 0; y < im.height; ++y)
            for (int x = 0; x < im.width; ++x) {
                bool in = false;
                for (const Box& b : boxes) in = in || (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1);
                if (in) continue;
                for (int c = 0; c < 3; ++c) {
                    const size_t i = size_t(y) * im.stride + x * im.channels + c;
                    outside += on.first[i] != off.first[i];
                }
            }
        EXPECT_EQ(outside, 0);
        keep(on.second, stem + "_" + f.name);
    }
    const auto all = applied([](VMRParams& b) {
        for (const Feature& f : kLocal) b.*f.on = 1, b.*f.level = 100;
        for (const Feature& f : kWide) b.*f.on = 1, b.*f.level = 100;
    });
    EXPECT_NE(all.first, off.first);
    keep(all.second, stem + "_all");

    auto params = faceParams();
    for (const Feature& f : kLocal) params->block(0).*f.on = 1, params->block(0).*f.level = 100;
    for (const Feature& f : kWide) params->block(0).*f.on = 1, params->block(0).*f.level = 100;
    ParamsView view;
    params->toView(view);
    const std::string target = folder.path() + "/" + stem + "_retouched.jpg";
    ASSERT_EQ(p->saveImage(path.c_str(), target.c_str(), &view, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    vmplat::imageio::DecodeOptions o;
    o.previewSize = 0;
    vmplat::imageio::DecodeResult saved;
    ASSERT_TRUE(vmplat::imageio::decodeImage(target, o, saved));
    EXPECT_EQ(saved.full.width, full.width);
    EXPECT_EQ(saved.full.height, full.height);
}

std::string facePhoto(const char* name) {
    const char* source = std::getenv("VM_SOURCE_DIR");
    return std::string(source ? source : ".") + "/../shared/facedata/photos/" + name;
}

}  // namespace

TEST(FaceRetouchThroughThePlatform, Astronaut) {
    const char* source = std::getenv("VM_SOURCE_DIR");
    runPortrait(std::string(source ? source : ".") + "/retouchkit/tests/data/astronaut.jpg", "astronaut");
}

TEST(FaceRetouchThroughThePlatform, StudioPortrait) {
    const char* source = std::getenv("VM_SOURCE_DIR");
    runPortrait(std::string(source ? source : ".") + "/platform/core/tests/data/studio_portrait.jpg", "studio");
}

TEST(FaceRetouchThroughThePlatform, Portraits) {
    for (const char* name : {"can_003f.jpg", "can_008f.jpg", "can_010f.jpg"}) {
        SCOPED_TRACE(name);
        runPortrait(facePhoto(name), std::string(name).substr(0, 7));
    }
}

// The group of six opened as the editors open it, at each size. At 6000 x 4000 the platform
// decodes the whole photo and its face pass detects there, where the detector hands on
// oversized boxes that sit high on some of these faces; the save gets no faces and detects
// again. Smaller, the editor's preview platform analyses its preview and the save gets the
// faces the editor shows, scaled to the photo, as the document hands them on (found again
// on the whole 3000 px photo, face 4's forehead was brightened and one of face 6's shown eye
// points left as it was).
// The landmarks the kit fits on the whole photo lie on each face's own eyes and mouth, and the
// saved photo with Eye Enhance, Eye Enlarge and Teeth Whitening at 100 changes each face around
// its labelled eyes (or the eye points shown, where those miss), whitens the open smile of the
// second face, and leaves every forehead as it was.
TEST(FaceRetouchThroughThePlatform, GroupRetouchesLandOnEachFacesEyesAndMouth) {
    struct Size {
        int32_t width;
        bool previewPlatform;  // the editor's: preview pixels only, the save given its faces
        bool dotsOnTheEyes;    // the editor's eye points lie on the labelled eyes
    };
    // At 3000 x 2000 the preview's eye search puts face 6's dots on its right eye and beside
    // the head: there the save is held to the dots the editor shows.
    // A sanitizer build, where each size costs several times as much, takes the smallest; the
    // Release run takes every size.
    const std::vector<Size> sizes =
        kVmSanitizedBuild ? std::vector<Size>{Size{3000, true, false}}
                          : std::vector<Size>{Size{6000, false, true}, Size{4500, true, true}, Size{3000, true, false}};
    for (const Size size : sizes) {
        SCOPED_TRACE(size.width);
        vmtest::TempFolder folder;
        const std::string path = fixtures::mixedGroupPhotoAt(size.width);
        ASSERT_FALSE(path.empty());
        std::unique_ptr<IVMRPlatform, Released> p(
            vmplat::createPlatform("Velmora Test", pluginFolder().c_str(), folder.path().c_str(),
                                   vmNoLooksDir().c_str(), size.previewPlatform, size.previewPlatform));
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->openImage(path.c_str(), nullptr, 1200, nullptr, nullptr), 0);
        VMR_FACE* list = nullptr;
        int32_t count = 0;
        ASSERT_EQ(p->faces(&list, &count), 0);
        const std::vector<fixtures::GroupFace>& labels = fixtures::mixedGroupFaces();
        // A box for every face (at 3000 x 2000 face 6's lies beside it, shaped on its dots).
        ASSERT_GE(count, int32_t(labels.size()));
        // The faces lie in the pixels of the image the face pass analysed.
        int32_t side = 0;
        ASSERT_EQ(p->faceFrameSide(&side), 0);
        const double frame = double(side) / 6000, photo = double(size.width) / 6000;

        struct Label {
            double lx, ly, rx, ry, d;
            double ex() const { return (lx + rx) / 2; }
            double ey() const { return (ly + ry) / 2; }
        };
        auto labelOf = [](const fixtures::GroupFace& g, double s) {
            return Label{s * g.eyes[0], s * g.eyes[1], s * g.eyes[2], s * g.eyes[3],
                         s * std::hypot(g.eyes[2] - g.eyes[0], g.eyes[3] - g.eyes[1])};
        };
        auto mean = [](const int32_t* pts, int first, int last, double* x, double* y) {
            *x = *y = 0;
            for (int k = first; k <= last; ++k) *x += pts[2 * k], *y += pts[2 * k + 1];
            *x /= last - first + 1, *y /= last - first + 1;
        };
        // The landmarks of a face pass on the whole photo (the preview's are not what a save
        // of the smaller groups fits).
        for (const fixtures::GroupFace& g : labels) {
            if (size.previewPlatform) break;
            SCOPED_TRACE(g.photo);
            const Label l = labelOf(g, frame);
            // The kit's face whose box holds the middle of the labelled eyes.
            const VMR_FACE* face = nullptr;
            for (int32_t i = 0; i < count; ++i)
                if (l.ex() > list[i].x && l.ex() < list[i].x + list[i].width && l.ey() > list[i].y &&
                    l.ey() < list[i].y + list[i].height)
                    face = &list[i];
            ASSERT_NE(face, nullptr);
            ASSERT_NE(face->landmarks, nullptr);
            ASSERT_GE(face->landmarkCount, 62);
            double x, y;
            mean(face->landmarks, 12, 17, &x, &y);
            EXPECT_LT(std::hypot(x - l.lx, y - l.ly), 0.25 * l.d) << "left eye landmarks at " << x << "," << y;
            mean(face->landmarks, 18, 23, &x, &y);
            EXPECT_LT(std::hypot(x - l.rx, y - l.ry), 0.25 * l.d) << "right eye landmarks at " << x << "," << y;
            // The lips below the nose (0.6 eye distances under the eye line) and above the chin (1.8).
            for (int k = 32; k <= 43; ++k) {
                const double py = face->landmarks[2 * k + 1], px = face->landmarks[2 * k];
                EXPECT_GT(py, l.ey() + 0.6 * l.d) << "lip point " << k;
                EXPECT_LT(py, l.ey() + 1.8 * l.d) << "lip point " << k;
                EXPECT_LT(std::fabs(px - l.ex()), 0.8 * l.d) << "lip point " << k;
            }
        }
        // What the editor shows: ids and eyes in the photo's pixels.
        std::vector<VMR_FACE> shown;
        if (size.previewPlatform)
            for (int32_t i = 0; i < count; ++i) {
                VMR_FACE f{};
                f.id = list[i].id;
                const double s = photo / frame;
                f.eye1X = int32_t(std::lround(list[i].eye1X * s)), f.eye1Y = int32_t(std::lround(list[i].eye1Y * s));
                f.eye2X = int32_t(std::lround(list[i].eye2X * s)), f.eye2Y = int32_t(std::lround(list[i].eye2Y * s));
                shown.push_back(f);
            }

        // The photo as the face tools leave it off (nothing applies: the decoded file), and saved
        // with the three at 100.
        auto luma = [](const uint8_t* row, int x, int channels, bool bgr) {
            const uint8_t* s = row + size_t(x) * channels;
            const int r = bgr ? s[2] : s[0], b = bgr ? s[0] : s[2];
            return (77 * r + 150 * s[1] + 29 * b) >> 8;
        };
        vmplat::imageio::DecodeOptions o;
        o.previewSize = 0;
        vmplat::imageio::DecodeResult original;
        ASSERT_TRUE(vmplat::imageio::decodeImage(path, o, original));
        const vmplat::imageio::ImageBuffer& im = original.full;
        ASSERT_EQ(im.width, size.width);
        auto params = faceParams();
        VMRParams& b = params->block(0);
        b.fbEyeEnhanceOn = b.fbEyeEnlargeOn = b.fbTeethOn = 1;
        b.fbEyeEnhance = b.fbEyeEnlarge = b.fbTeeth = 100;
        ParamsView view;
        params->toView(view);
        view.faces = shown.empty() ? nullptr : shown.data();
        view.faceCount = int32_t(shown.size());
        const std::string target = folder.path() + "/group_retouched.tif";
        ASSERT_EQ(p->saveImage(path.c_str(), target.c_str(), &view, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        vmplat::imageio::DecodeResult saved;
        ASSERT_TRUE(vmplat::imageio::decodeImage(target, o, saved));
        const vmplat::imageio::ImageBuffer& s = saved.full;
        ASSERT_EQ(s.width, im.width);
        ASSERT_EQ(s.height, im.height);
        ASSERT_EQ(s.bitsPerSample, 8);
        auto levelOf = [&](const vmplat::imageio::ImageBuffer& i, int x, int y) {
            return luma(i.pixels.data() + size_t(y) * i.stride, x, i.channels, i.bgrOrder);
        };
        auto changed = [&](int x, int y) { return std::abs(levelOf(s, x, y) - levelOf(im, x, y)); };
        const int tile = size.width / 3;
        for (size_t i = 0; i < labels.size(); ++i) {
            SCOPED_TRACE(labels[i].photo);
            Label l = labelOf(labels[i], photo);
            if (!size.dotsOnTheEyes) {
                // The shown face nearest to the labelled eyes, with its eye points.
                const VMR_FACE* nearest = nullptr;
                for (const VMR_FACE& f : shown)
                    if (!nearest || std::hypot((f.eye1X + f.eye2X) / 2.0 - l.ex(), (f.eye1Y + f.eye2Y) / 2.0 - l.ey()) <
                                        std::hypot((nearest->eye1X + nearest->eye2X) / 2.0 - l.ex(),
                                                   (nearest->eye1Y + nearest->eye2Y) / 2.0 - l.ey()))
                        nearest = &f;
                ASSERT_NE(nearest, nullptr);
                l.lx = nearest->eye1X, l.ly = nearest->eye1Y, l.rx = nearest->eye2X, l.ry = nearest->eye2Y;
            }
            // Around each eye (within 0.3 eye distances of its label) the retouch shows.
            for (const auto& eye : {std::make_pair(l.lx, l.ly), std::make_pair(l.rx, l.ry)}) {
                int n = 0;
                const int r = int(0.3 * l.d);
                for (int y = int(eye.second) - r; y <= int(eye.second) + r; ++y)
                    for (int x = int(eye.first) - r; x <= int(eye.first) + r; ++x)
                        if (std::hypot(x - eye.first, y - eye.second) <= r && changed(x, y) > 0) ++n;
                EXPECT_GT(n, 200 * photo * photo) << "pixels changed around the eye at " << eye.first << "," << eye.second;
            }
            // Nothing on the forehead: from 0.5 eye distances above the higher eye up to the tile's
            // top no pixel changes by more than the faint edge of an eye's retouch (2 levels).
            const int tileTop = int(l.ey()) / tile * tile;
            const double top = std::min(l.ly, l.ry) - 0.5 * l.d;
            int forehead = 0, most = 0, lowest = 0;
            for (int y = tileTop; y < int(top); ++y)
                for (int x = std::max(0, int(l.ex() - 1.6 * l.d)); x < std::min(im.width, int(l.ex() + 1.6 * l.d)); ++x)
                    if (const int c = changed(x, y); c > 2) ++forehead, most = std::max(most, c), lowest = y;
            EXPECT_EQ(forehead, 0) << "pixels changed on the forehead, by up to " << most << " levels, down to "
                                   << (l.ey() - lowest) / l.d << " eye distances above the eye line";
            // The second face shows its teeth: they come out brighter.
            if (i == 1) {
                double gain = 0;
                int n = 0;
                for (int y = int(l.ey() + 0.95 * l.d); y <= int(l.ey() + 1.15 * l.d); ++y)
                    for (int x = int(l.ex() - 0.45 * l.d); x <= int(l.ex() + 0.45 * l.d); ++x)
                        gain += levelOf(s, x, y) - levelOf(im, x, y), ++n;
                EXPECT_GT(gain / n, 3.0) << "the open smile is whitened";
            }
        }
    }
}

namespace {

// The photo at `path` saved through a platform with the face tools and `set` applied (the faces
// `shown`, as the editor hands them on, when there are any), decoded as 8-bit pixels; and the
// photo as it is (a save with every face feature off leaves the decoded file).
struct SavedPair {
    vmplat::imageio::DecodeResult original, saved;
};
void saveWith(IVMRPlatform* p, const std::string& path, const std::function<void(VMRParams&)>& set,
              const std::vector<VMR_FACE>& shown, const std::string& folder, SavedPair* out) {
    vmplat::imageio::DecodeOptions o;
    o.previewSize = 0;
    ASSERT_TRUE(vmplat::imageio::decodeImage(path, o, out->original));
    auto params = faceParams();
    set(params->block(0));
    ParamsView view;
    params->toView(view);
    view.faces = shown.empty() ? nullptr : const_cast<VMR_FACE*>(shown.data());
    view.faceCount = int32_t(shown.size());
    const std::string target = folder + "/saved.tif";
    ASSERT_EQ(p->saveImage(path.c_str(), target.c_str(), &view, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(vmplat::imageio::decodeImage(target, o, out->saved));
    ASSERT_EQ(out->saved.full.width, out->original.full.width);
    ASSERT_EQ(out->saved.full.height, out->original.full.height);
    ASSERT_EQ(out->saved.full.bitsPerSample, 8);
}

// The photo opened as the editor opens it (its preview platform, a 1200 px preview) and the
// faces it shows, in the pixels of the photo whose longer side is photoSide, as the document
// hands them to a save.
std::unique_ptr<IVMRPlatform, Released> openAsTheEditor(const std::string& path, int32_t photoSide,
                                                        const std::string& folder, std::vector<VMR_FACE>* shown) {
    std::unique_ptr<IVMRPlatform, Released> p(vmplat::createPlatform(
        "Velmora Test", pluginFolder().c_str(), folder.c_str(), vmNoLooksDir().c_str(), true, true));
    if (!p || p->openImage(path.c_str(), nullptr, 1200, nullptr, nullptr) != 0) return nullptr;
    VMR_FACE* list = nullptr;
    int32_t count = 0, side = 0;
    if (p->faces(&list, &count) != 0 || p->faceFrameSide(&side) != 0 || side <= 0) return nullptr;
    const double s = double(photoSide) / side;  // both the longer sides
    for (int32_t i = 0; i < count; ++i) {
        VMR_FACE f{};
        f.id = list[i].id;
        f.eye1X = int32_t(std::lround(list[i].eye1X * s)), f.eye1Y = int32_t(std::lround(list[i].eye1Y * s));
        f.eye2X = int32_t(std::lround(list[i].eye2X * s)), f.eye2Y = int32_t(std::lround(list[i].eye2Y * s));
        shown->push_back(f);
    }
    return p;
}

// The largest change of any channel of the pixel, in levels.
int channelChange(const vmplat::imageio::ImageBuffer& a, const vmplat::imageio::ImageBuffer& b, int x, int y) {
    const uint8_t* p = a.row(y) + size_t(x) * a.channels;
    const uint8_t* q = b.row(y) + size_t(x) * b.channels;
    int most = 0;
    for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(int(p[c]) - int(q[c])));
    return most;
}

}  // namespace

// Skin smoothing at full strength on the group of six, opened and saved as the editor does (the
// platform retouches face by face, one kit call each): one pass moves the skin's luma by at most
// 8 levels, which a pixel's channels carry back as at most 10. No pixel of the photo may change
// by more: not the ring round a face (a neck, the hair), where every call smoothed all the
// people's skin again (up to 30 levels at 3000 px) and the write-back rebuilt each grainy pixel
// from its 2 x 2 block's colour; not the faces either. Every face is smoothed.
TEST(FaceRetouchThroughThePlatform, GroupSmoothingMovesNoPixelFurtherThanOnePass) {
    // A sanitizer build takes the smaller size; the Release run both.
    const std::vector<int32_t> sizes = kVmSanitizedBuild ? std::vector<int32_t>{3000} : std::vector<int32_t>{6000, 3000};
    for (const int32_t width : sizes) {
        SCOPED_TRACE(width);
        vmtest::TempFolder folder;
        const std::string path = fixtures::mixedGroupPhotoAt(width);
        ASSERT_FALSE(path.empty());
        std::vector<VMR_FACE> shown;
        const auto p = openAsTheEditor(path, width, folder.path(), &shown);
        ASSERT_NE(p, nullptr);
        const std::vector<fixtures::GroupFace>& labels = fixtures::mixedGroupFaces();
        ASSERT_GE(shown.size(), labels.size());
        const double photo = double(width) / 6000;
        SavedPair pair;
        ASSERT_NO_FATAL_FAILURE(saveWith(
            p.get(), path,
            [](VMRParams& b) {
                b.fbSmoothOn = 1;
                b.fbSmooth = 100;
            },
            shown, folder.path(), &pair));
        const vmplat::imageio::ImageBuffer &im = pair.original.full, &s = pair.saved.full;
        int most = 0, over = 0;
        for (int y = 0; y < im.height; ++y)
            for (int x = 0; x < im.width; ++x) {
                const int c = channelChange(s, im, x, y);
                over += c > 10;
                most = std::max(most, c);
            }
        EXPECT_EQ(over, 0) << "pixels changed by more than 10 levels, by up to " << most;
        // Each face's cheeks below its eyes are smoothed.
        for (const fixtures::GroupFace& g : labels) {
            SCOPED_TRACE(g.photo);
            const double ex = photo * (g.eyes[0] + g.eyes[2]) / 2, ey = photo * (g.eyes[1] + g.eyes[3]) / 2;
            const double d = photo * std::hypot(g.eyes[2] - g.eyes[0], g.eyes[3] - g.eyes[1]);
            int changed = 0, n = 0;
            for (int y = int(ey + 0.3 * d); y < int(ey + 0.6 * d); ++y)
                for (int x = int(ex - 0.6 * d); x < int(ex + 0.6 * d); ++x) changed += channelChange(s, im, x, y) > 0, ++n;
            EXPECT_GT(changed, n / 4) << "cheek pixels changed";
        }
    }
}

// Every kit allocation of a full retouch of the astronaut refused in turn: the pass reports
// failure, the image is left byte for byte as it was, and the kit's allocator gets back all it
// gave.
TEST(FaceRetouchThroughThePlatform, EveryRefusedKitAllocationLeavesTheImage) {
    const char* source = std::getenv("VM_SOURCE_DIR");
    vmplat::imageio::DecodeOptions o;
    o.previewSize = 0;
    vmplat::imageio::DecodeResult decoded;
    ASSERT_TRUE(vmplat::imageio::decodeImage(std::string(source ? source : ".") + "/retouchkit/tests/data/astronaut.jpg",
                                             o, decoded));
    vmplat::imageio::ImageBuffer& photo = decoded.full;
    ASSERT_EQ(photo.bitsPerSample, 8);
    // The top 160 rows: the same face, and every kit allocation site of the whole photo's pass
    // (measured three calls deep) in 842 allocations instead of 980, each on 40% of the pixels.
    ASSERT_GE(photo.height, 160);
    photo.height = 160;
    photo.pixels.resize(size_t(photo.stride) * photo.height);
    vmrk_test::CountingAllocator alloc;
    {
        vmplat::PlatformEntryPoints none;
        vmplat::FaceContext context(none, nullptr);
        context.setKitAllocator(alloc.get());
        auto work = [&](vmsys::blocks::PixelBytes& px) {
            vmplat::WorkImage im;
            im.width = photo.width;
            im.height = photo.height;
            im.stride = photo.stride;
            im.bytesPerPixel = photo.pixelBytes();
            im.data = px.data();
            return im;
        };
        vmsys::blocks::PixelBytes analysed = photo.pixels;
        ASSERT_TRUE(context.kitAnalyse(work(analysed), photo.bgrOrder, true, nullptr, 0));
        auto params = faceParams();
        for (const Feature& f : kLocal) params->block(0).*f.on = 1, params->block(0).*f.level = 100;
        for (const Feature& f : kWide) params->block(0).*f.on = 1, params->block(0).*f.level = 100;
        vmplat::ApplyRecord record;
        record.fillFrom(params->block(0));

        const int held = alloc.outstanding(), before = alloc.allocations();
        vmsys::blocks::PixelBytes px = photo.pixels;
        alloc.recordSites();
        ASSERT_TRUE(context.faceRetouchPass(*std::make_unique<vmplat::WorkImage>(work(px)), photo.bgrOrder, true, true,
                                            record, nullptr));
        EXPECT_NE(px, photo.pixels);
        const int total = alloc.allocations() - before;
        EXPECT_EQ(alloc.outstanding(), held);
        ASSERT_GT(total, 10);
        const std::vector<uint64_t> sites = alloc.takeSites();
        ASSERT_EQ(sites.size(), size_t(total));
        // Skin smoothing goes on without the feather image of a region (the image and the two
        // passes of its box mean): the pass succeeds, that region smoothed unfeathered. Every
        // other refusal fails the pass and leaves the image.
        // The sanitizer run refuses the first two allocations from each site, Release every one.
        int unfeathered = 0;
        for (const int n : vmrk_test::refusalsToTry(sites, kVmSanitizedBuild)) {
            px = photo.pixels;
            vmplat::WorkImage im = work(px);
            alloc.failAt(n);
            const bool ok = context.faceRetouchPass(im, photo.bgrOrder, true, true, record, nullptr);
            alloc.failAt(0);
            if (ok) {
                ++unfeathered;
                EXPECT_FALSE(px == photo.pixels) << "allocation " << n;
            } else {
                EXPECT_TRUE(px == photo.pixels) << "allocation " << n;
            }
            EXPECT_EQ(alloc.outstanding(), held) << "allocation " << n;
        }
        EXPECT_EQ(unfeathered, 3);
    }
    EXPECT_EQ(alloc.outstanding(), 0);
    EXPECT_EQ(alloc.badFrees(), 0);
}
