// Parameters for tests of one face tool: no engine correction, every face tool group on and
// every face feature off, so that a test switches on only the feature it looks at.
#pragma once

#include "model/VMRParams.h"

namespace facetest {

inline void faceToolsOnlyAllOff(VMRParams& b) {
    b.bGroupTone = b.bGroupColor = b.bGroupDetails = b.bGroupLooks = b.bGroupPreprocess = 0;
    b.bGroupQuickCorrect = 0;
    b.bGroupFace = b.bGroupEyes = b.bGroupSkin = b.bGroupMakeup = 1;
    b.fbSmoothOn = b.fbTeethOn = b.fbFaceSlimOn = b.fbEyeEnhanceOn = b.fbEyeEnlargeOn = b.fbEyeCirclesOn = 0;
    b.fbCatchlightOn = b.fbBlemishOn = b.fbDeflashOn = b.fbSkinToningOn = b.fbBlushOn = b.fbLipSharpOn = 0;
    b.bMascara = b.bEyeshadow = b.bEyeliner = b.bLipstick = b.bLipliner = 0;
    b.redeye = 0;
}

}  // namespace facetest
