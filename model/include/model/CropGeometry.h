#pragma once
// CropGeometry lives beside LayerMask; this header exists so either name can be included.
#include "model/LayerMask.h"
