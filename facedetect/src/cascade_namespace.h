// The cascade side lives in the scanner's namespace, so the editors' and the engine's
// builds of the detector stay apart.
#pragma once

#include "facedetect/face_scanner.h"

#define VM_FD_NAMESPACE_BEGIN namespace VM_FD_NS {
#define VM_FD_NAMESPACE_END }
