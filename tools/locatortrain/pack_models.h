// The four level-model records over the tables of a pack held in memory, so the trainer can
// run the kit's own locator with any pack (neutral, half trained, trained) without compiling it
// in; the records carry the pack's rectangle classifiers too. The pose coefficients are read by
// the kit from the compiled-in tables only; they do not change the points of a fit.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "locator/landmark_locator.h"
#include "locator/level_models.h"
#include "locator_pack.h"

namespace loctrain {

class PackModels {
public:
    explicit PackModels(const locpack::Pack& pack);
    PackModels(const PackModels&) = delete;
    PackModels& operator=(const PackModels&) = delete;

    // Points the locator's level records at this pack's tables (records the locator lacks are
    // left alone).
    void install(vmrk::LandmarkLocator* locator) const;

    vmrk::LevelModel96 m96{};
    vmrk::LevelModel128 m128{};
    vmrk::LevelModel192 m192{};
    vmrk::LevelModel320 m320{};
    vmrk::RectClassifierTables rect[3]{};  // 128, 192, 320

private:
    const int32_t* i32(const std::string& name);
    const uint32_t* u32(const std::string& name);
    const int16_t* i16(const std::string& name);
    const uint8_t* u8(const std::string& name);
    const locpack::Pack& pack_;
    std::deque<std::vector<int32_t>> i32_;
    std::deque<std::vector<uint32_t>> u32_;
    std::deque<std::vector<int16_t>> i16_;
    std::deque<std::vector<uint8_t>> u8_;
};

}  // namespace loctrain
