// Teeth whitening through the platform's save with the default preset, on closed mouths whose
// lips shine: a glossy lower lip holds a pale streak that is bright and nearly as little red as
// teeth, but it lies on the lip, a roundish spot rather than a row between parted lips, and
// stays as it is. Where the fitted lips hold no teeth the stage looks for them on the photo
// round the lips, which is where such a sheen would be taken for teeth. Photos from the Face Research Lab London Set (DeBruine, L. & Jones, B. (2017),
// figshare, doi:10.6084/m9.figshare.5047666.v5), CC BY 4.0, in the face bundle beside the project.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "fixture_photos.h"
#include "model/QVMRParams.h"
#include "temp_folder.h"
#include "vm_test_data.h"
#include "vmplat/core/VMRPlatformWin.h"
#include "vmplat/imageio/Decode.h"
#include "vmplat/imageio/ImageBuffer.h"
#include "vm_scratch.h"

namespace {

using vmplat::IVMRPlatform;
namespace io = vmplat::imageio;

struct Released {
    void operator()(IVMRPlatform* p) const {
        if (p) p->release();
    }
};

// The default preset with every face feature off but teeth whitening at `level`.
void teethOnly(VMRParams& b, int level) {
    b.bGroupFace = b.bGroupEyes = b.bGroupSkin = b.bGroupMakeup = 1;
    b.fbSmoothOn = b.fbFaceSlimOn = b.fbEyeEnhanceOn = b.fbEyeEnlargeOn = b.fbEyeCirclesOn = 0;
    b.fbCatchlightOn = b.fbBlemishOn = b.fbDeflashOn = b.fbSkinToningOn = b.fbBlushOn = b.fbLipSharpOn = 0;
    b.bMascara = b.bEyeshadow = b.bEyeliner = b.bLipstick = b.bLipliner = 0;
    b.fbTeethOn = level > 0;
    b.fbTeeth = level;
}

// The photo saved (lossless) with teeth whitening at `level`, decoded; empty when it fails.
io::ImageBuffer savedWithTeeth(IVMRPlatform* p, const std::string& source, const std::string& target, int level) {
    QVMRParams params;
    teethOnly(params.block(0), level);
    ParamsView view;
    params.toView(view);
    io::ImageBuffer out;
    if (p->saveImage(source.c_str(), target.c_str(), &view, nullptr, nullptr, nullptr, nullptr, nullptr) != 0)
        return out;
    io::DecodeOptions o;
    o.previewSize = 0;
    io::DecodeResult decoded;
    if (io::decodeImage(target, o, decoded)) out = decoded.full;
    return out;
}

TEST(TeethClosedLips, ShiningClosedLipsKeepTheirSheen) {
    const char* source = std::getenv("VM_SOURCE_DIR");
    const std::string bundle = std::string(source ? source : ".") + "/../shared/facedata/photos/";
    // Closed mouths of training people whose glossy lower lip shines: a neutral face, and a
    // smile with closed lips (the first face of the mixed group of six).
    const char* const photos[] = {"lon_neutral_front_025_03.jpg", "lon_smiling_front_003_08.jpg"};
    for (const char* name : photos) {
        SCOPED_TRACE(name);
        const std::string path = bundle + name;
        if (!std::ifstream(path)) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");
        vmtest::TempFolder folder;
        std::unique_ptr<IVMRPlatform, Released> p(vmplat::createPlatform(
            "Velmora Test", vmtest::pluginFolder().c_str(), folder.path().c_str(), vmNoLooksDir().c_str(), false,
            false));
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->openImage(path.c_str(), nullptr, 1200, nullptr, nullptr), 0);
        const io::ImageBuffer off = savedWithTeeth(p.get(), path, folder.path() + "/off.tif", 0);
        const io::ImageBuffer on = savedWithTeeth(p.get(), path, folder.path() + "/on.tif", 100);
        ASSERT_GT(off.width, 0);
        ASSERT_EQ(off.width, on.width);
        ASSERT_EQ(off.height, on.height);
        size_t changed = 0;
        for (int y = 0; y < off.height; ++y)
            for (int x = 0; x < off.width * 3; ++x) changed += off.row(y)[x] != on.row(y)[x];
        EXPECT_EQ(changed, 0u) << "a closed mouth whitens nothing, not the sheen of its lip";
    }
}

}  // namespace
