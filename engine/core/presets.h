// Built-in parameter presets and the parameter defaults the stages fall back to.
#pragma once

#include <cstdint>

#include "vmr_engine.h"

namespace vmr {

// Zeroes the block and writes the defaults of preset 0..3; any other value (also a
// negative one) selects the last column.
void FillPreset(VMRPARAM* param, int32_t preset);

// An enumeration outside its range falls back to the default of its field, so that a
// stage never selects a table or weight that does not exist.
int32_t SanitiseTintMode(int32_t eTintMode);
int32_t SanitiseAggressiveness(int32_t eAggressiveness);
int32_t SanitiseBiasMode(int32_t eBiasMode);  // 0..4 stay (4: the analysis' "no colour stage")
// Every non-zero mode is the vivid table.
int32_t SanitiseDCFMode(int32_t eDCFMode);
// A scale factor of the caller's parameters: not a number or infinite counts as 0, and the
// rest is held within +-kMaxScale, far past any value the editors send, so that the
// fixed-point stages it multiplies cannot overflow.
constexpr float kMaxScale = 16.0f;
float SanitiseScale(float value);

}  // namespace vmr
