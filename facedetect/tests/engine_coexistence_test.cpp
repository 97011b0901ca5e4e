// The editors' build and the engine library's build of the detector live side by side in one
// process: this suite links both, and each answers with its own behaviour.
#include <gtest/gtest.h>

#include "facedetect/face_scanner.h"

// The editors' build, declared by hand: this file sees the engine build through the header.
namespace vm_facedetect {
struct FaceScannerAllocator;
struct FaceScannerConfig;
class FaceScanner;
int createFaceScanner(FaceScannerAllocator *allocator, const FaceScannerConfig *config, FaceScanner **out);
}  // namespace vm_facedetect

TEST(DetectorBuilds, BothCopiesLinkIntoOneProcessAndStayDistinct) {
    vm_facedetect::FaceScanner *editors = reinterpret_cast<vm_facedetect::FaceScanner *>(0x1);
    EXPECT_EQ(vm_facedetect::createFaceScanner(nullptr, nullptr, &editors), -1);  // needs an allocator
    EXPECT_EQ(editors, nullptr);

    vmfd::FaceScanner *engine = nullptr;
    ASSERT_EQ(vmfd::createFaceScanner(nullptr, nullptr, &engine), vmfd::kFsOk);  // heap fallback
    EXPECT_EQ(engine->ops->release(engine), vmfd::kFsOk);
}
