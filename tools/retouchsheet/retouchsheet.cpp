// vm_retouch_sheet photo.jpg sheet.png: opens the photo through the platform, lets the face pass
// find, analyse and recommend, then applies every face retouch feature alone at user strengths
// 25, 50 and 100 (recommended settings, relative mode). The sheet has one labelled row per
// feature: the original face area, then the three strengths. Run it under QT_QPA_PLATFORM=offscreen.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/QVMRParams.h"
#include "vmplat/core/VMRPlatformWin.h"
#include "vmplat/qt/VmrFace.h"

namespace {

using vmplat::IVMRPlatform;
using vmplat::PlatformImage;

// Renders a contact sheet of face retouch features, driven by one table that pairs each label with
// the parameters for its switch and its level. For each cell, a fresh parameter set is built with
// one feature on, applied to the platform, and the face area is read back from the corrected
// image. The platform holds the result of the latest apply, so each crop must follow its own
// apply. The photo has to be opened and a face found before that, since the face sets the area and
// the cell size.
struct Feature {
    const char* label;
    uint8_t VMRParams::*on;
    int32_t VMRParams::*level;
};
// The order here is the order of the rows. Both the reset in faceOnly and the height of the sheet
// follow this table, so a new feature needs no more than a new line.
const Feature kFeatures[] = {
    {"Skin smoothing", &VMRParams::fbSmoothOn, &VMRParams::fbSmooth},
    {"Skin toning", &VMRParams::fbSkinToningOn, &VMRParams::fbSkinToning},
    {"Blemishes", &VMRParams::fbBlemishOn, &VMRParams::fbBlemish},
    {"Shine", &VMRParams::fbDeflashOn, &VMRParams::fbDeflash},
    {"Blush", &VMRParams::fbBlushOn, &VMRParams::fbBlush},
    {"Face slimming", &VMRParams::fbFaceSlimOn, &VMRParams::fbFaceSlim},
    {"Eye enhancement", &VMRParams::fbEyeEnhanceOn, &VMRParams::fbEyeEnhance},
    {"Eye enlargement", &VMRParams::fbEyeEnlargeOn, &VMRParams::fbEyeEnlarge},
    {"Eye circles", &VMRParams::fbEyeCirclesOn, &VMRParams::fbEyeCircles},
    {"Catchlight", &VMRParams::fbCatchlightOn, &VMRParams::fbCatchlight},
    {"Mascara", &VMRParams::bMascara, &VMRParams::iMascara},
    {"Eyeshadow", &VMRParams::bEyeshadow, &VMRParams::iEyeshadow},
    {"Eyeliner", &VMRParams::bEyeliner, &VMRParams::iEyeliner},
    {"Teeth", &VMRParams::fbTeethOn, &VMRParams::fbTeeth},
    {"Lipstick", &VMRParams::bLipstick, &VMRParams::iLipstick},
    {"Lipliner", &VMRParams::bLipliner, &VMRParams::iLipliner},
    {"Lip sharpening", &VMRParams::fbLipSharpOn, &VMRParams::fbLipSharp},
};

// Lets unique_ptr hand the platform back through release() instead of deleting it.
struct Released {
    void operator()(IVMRPlatform* p) const {
        if (p) p->release();
    }
};

// Switches the other groups off and the face groups on, then clears each listed feature. The
// callback runs last, since anything it turned on earlier would be cleared again.
std::unique_ptr<QVMRParams> faceOnly(const std::function<void(VMRParams&)>& set) {
    auto params = std::make_unique<QVMRParams>();
    VMRParams& b = params->block(0);
    b.bGroupTone = b.bGroupColor = b.bGroupDetails = b.bGroupLooks = b.bGroupPreprocess = b.bGroupQuickCorrect = 0;
    b.bGroupFace = b.bGroupEyes = b.bGroupSkin = b.bGroupMakeup = 1;
    for (const Feature& f : kFeatures) b.*f.on = 0;
    // Red-eye is not in the table, so the loop above does not reach it.
    b.redeye = 0;
    set(b);
    return params;
}

// The face area of the corrected full-resolution image.
QImage cropOf(IVMRPlatform* p, const QRect& area) {
    // The area must lie inside the image, as the pixel loop does not check; main clips it
    // beforehand. On failure a null image is returned, and main then leaves the cell white.
    PlatformImage im;
    if (p->describeImage(&im, false, true) != 0 || !im.planes[0]) return {};
    QImage out(area.width(), area.height(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x) {
            // Rows are stride bytes apart and pixels channels bytes apart. The casts make the
            // products size_t, so large images do not overflow an int.
            const uint8_t* s = im.planes[0] + size_t(area.y() + y) * im.stride + size_t(area.x() + x) * im.channels;
            out.setPixel(x, y, im.bgrOrder ? qRgb(s[2], s[1], s[0]) : qRgb(s[0], s[1], s[2]));
        }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before the argument check because Qt removes the options it knows from argc and argv.
    // Drawing text also needs the application object.
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: vm_retouch_sheet photo.jpg sheet.png\n");
        return 2;
    }
    // An empty variable counts as unset, and the folder fixed at build time is used.
    const char* plugins = std::getenv("VM_PLUGIN_DIR");
    std::unique_ptr<IVMRPlatform, Released> p(vmplat::createPlatform(
        "Velmora Sheet", plugins && *plugins ? plugins : VM_RETOUCHSHEET_PLUGIN_DIR, "/tmp", "/tmp/vm-no-looks", false, false));
    if (!p || p->openImage(argv[1], nullptr, 400, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    VMR_FACE* faces = nullptr;
    int32_t count = 0;
    PlatformImage full;
    if (p->faces(&faces, &count) != 0 || count < 1 || p->describeImage(&full, true, true) != 0) {
        std::fprintf(stderr, "no face in %s\n", argv[1]);
        return 1;
    }
    // The first face grown by a third of its side on every side.
    const VMR_FACE& f = faces[0];
    const int g = (f.width > f.height ? f.width : f.height) / 3;
    // For a face of 300 x 240, g is 100 and the area 500 x 440, less whatever lies outside the
    // image.
    const QRect area = QRect(f.x - g, f.y - g, f.width + 2 * g, f.height + 2 * g).intersected(QRect(0, 0, full.width, full.height));
    const int side = 220, label = 150, gap = 6;
    // The cell keeps the area's proportions: 500 x 440 gives 220 x 193, rounded down.
    const int cellW = side, cellH = side * area.height() / area.width();
    QImage sheet(label + 4 * (cellW + gap), 30 + int(std::size(kFeatures)) * (cellH + gap), QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter paint(&sheet);
    QFont font = paint.font();
    font.setPixelSize(14);
    paint.setFont(font);
    const char* heads[4] = {"original", "25", "50", "100"};
    for (int c = 0; c < 4; ++c) paint.drawText(QRect(label + c * (cellW + gap), 4, cellW, 22), Qt::AlignCenter, heads[c]);
    int row = 0;
    for (const Feature& feat : kFeatures) {
        const int y = 30 + row * (cellH + gap);
        paint.drawText(QRect(4, y, label - 8, cellH), Qt::AlignVCenter | Qt::AlignLeft, feat.label);
        // These match the headings by position. Level 0 leaves the feature off, so the "original"
        // cell goes through the same rendering as the others and differs from them by the feature
        // alone.
        const int levels[4] = {0, 25, 50, 100};
        for (int c = 0; c < 4; ++c) {
            auto params = faceOnly([&](VMRParams& b) {
                b.*feat.on = levels[c] > 0;
                b.*feat.level = levels[c];
            });
            // The view is filled from params, which lives until the end of this pass and so
            // outlasts the apply.
            ParamsView view;
            params->toView(view);
            vmplat::ApplyResult result;
            p->applyParams(&view, &result, true);
            const QImage crop = cropOf(p.get(), area);
            if (!crop.isNull())
                paint.drawImage(QRect(label + c * (cellW + gap), y, cellW, cellH), crop.scaled(cellW, cellH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        }
        ++row;
    }
    // Painting has to end before the image is saved, while the painter is still in scope.
    paint.end();
    // Qt picks the file format from the extension of the given name.
    if (!sheet.save(QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
