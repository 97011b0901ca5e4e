// The overall-strength adjustment: one slider that scales a whole correction.
#pragma once

#include <cstdint>
#include <type_traits>

#include "model/VMRParams.h"

struct UberParams {
    VMRParams base;        // main-layer parameters when the slider stood at basePosition + 100
    int32_t value;         // 100 neutral, 0 weakest, 200 strongest
    int32_t basePosition;  // value - 100 at which base was captured; 0 after a reset
};
static_assert(std::is_trivially_copyable<UberParams>::value, "UberParams is a plain record");

// Full-scale value of a parameter by its short name ("iStrength" 150, ...); 100 otherwise.
float fullScaleValue(const char* shortName);

// Derives the main-layer block from the base block and the slider position.
void applyUberStrength(VMRParams& out, const UberParams& uber);
VMRParams applyUberStrength(const UberParams& uber);
