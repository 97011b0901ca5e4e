/*
 * Packs retouch settings into a parameter block, reads such a block into the core, and runs a
 * retouch of one image from them. The block starts with size, options and stage words; tagged
 * entries follow, each with a level byte and its options. engineApplyRetouch restores saved
 * landmarks, builds face entries and a block, passes the block to the core through its ops table,
 * and applies only if that succeeds. The core holds levels and a feature mask between calls, so a
 * block with fewer entries leaves the other features as they were.
 */
#include "retouchkit/feature_params.h"

#include <cstring>

#include "retouchkit/face_list.h"
#include "retouchkit/primitives.h"

namespace vmrk {
namespace {

// The block's entries in block order, with their size tags.
struct EntryShape {
    // Byte offset of the entry's tag word; the level byte follows at offset + 4 and the options
    // after that.
    int32_t offset;
    int32_t size;
    // Index into featureLevels and also the bit number in featureMask, so it must stay below 32.
    int32_t feature;
};
// Order matters: a shorter form carries a prefix of this table, so a new entry in the middle would
// change what the 80, 88 and 96 byte forms mean.
constexpr EntryShape kEntries[] = {
    {kOffSmoothing, 16, kSkinSmoothing},
    {kOffToning, 20, kSkinToning},
    {kOffTeeth, 8, kTeethWhitening},
    {kOffEyeEnhancement, 8, kEyeEnhancement},
    {kOffEyeEnlargement, 8, kEyeEnlargement},
    {kOffDeflash, 8, kDeflash},
    {kOffFaceSlimming, 8, kFaceSlimming},
    {kOffCatchlight, 12, kCatchlight},
    {kOffBlush, 8, kBlush},
    {kOffMascara, 8, kMascara},
    {kOffEyeshadow, 16, kEyeshadow},
    {kOffLipstick, 12, kLipstick},
    {kOffEyeliner, 8, kEyeliner},
    {kOffLipliner, 12, kLipliner},
    {kOffLipSharpening, 8, kLipSharpening},
    {kOffEyeCircles, 8, kEyeCircles},
    {kOffBlemish, 8, kBlemishRemoval},
};

// Entries each form carries: 6 (80 and 88 bytes), 7 (96 bytes), all 17 (200 bytes); 0 rejects.
int32_t entriesOfForm(int32_t size) {
    switch (size) {
        case 80:
        case 88:
            return 6;
        case 96:
            return 7;
        case 200:
            return 17;
        default:
            return 0;
    }
}

int32_t readWord(const uint8_t* b, int32_t offset) {
    // Bytes are joined by hand, so the block needs no alignment and reads the same on any host.
    // The casts to unsigned keep the shift by 24 defined when the top byte is 128 or more.
    uint32_t v = uint32_t(b[offset]) | uint32_t(b[offset + 1]) << 8 | uint32_t(b[offset + 2]) << 16 |
                 uint32_t(b[offset + 3]) << 24;
    return int32_t(v);
}
void writeWord(uint8_t* b, int32_t offset, int32_t value) {
    const uint32_t v = uint32_t(value);
    b[offset] = uint8_t(v);
    b[offset + 1] = uint8_t(v >> 8);
    b[offset + 2] = uint8_t(v >> 16);
    b[offset + 3] = uint8_t(v >> 24);
}

uint8_t clampOption(uint8_t v, uint8_t high) {
    // Zero means the option was left unset and becomes 1; larger values are capped. With high = 6,
    // 0 gives 1, 4 stays 4 and 9 gives 6.
    return v == 0 ? 1 : (v > high ? high : v);
}

uint8_t clampByte(int32_t v) {
    // Chroma needs this: pure blue gives 128 + 127.5 before rounding, which can round to 256 and
    // would wrap to 0 in a byte.
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Stores the kept values of one switched-on entry; false for a value out of range.
bool keepEntry(RetouchCore* core, const uint8_t* b, const EntryShape& e) {
    // Each case tests its values before it stores any, so a refused entry leaves its own settings
    // untouched. The level and the mask bit are left to the caller.
    RetouchFeatureSettings& f = core->features;
    const int32_t o = e.offset;
    switch (e.feature) {
        case kSkinSmoothing: {
            const int32_t type = readWord(b, o + 8), mode = readWord(b, o + 12);
            // The type is tested by its low byte but stored as a whole word, so 0x102 passes as
            // type 2 with its upper bits kept.
            if ((type & 0xFF) < 1 || (type & 0xFF) > 3 || mode < 1 || mode > 2) return false;
            core->smoothingType = type;
            f.smoothingMode = mode;
            return true;
        }
        case kSkinToning: {
            const int32_t type = readWord(b, o + 8), mode = readWord(b, o + 12);
            if (type < 1 || type > 5 || mode < 1 || mode > 2) return false;
            f.toningType = type;
            f.toningMode = mode;
            // Only the two chroma values of the toning colour are kept; its luma is dropped.
            uint8_t ycc[3];
            kitRgbToYcc(b[o + 16], b[o + 17], b[o + 18], ycc);
            f.toningCb = ycc[1];
            f.toningCr = ycc[2];
            return true;
        }
        case kCatchlight: {
            const int32_t mode = readWord(b, o + 8);
            if (mode < 1 || mode > 5) return false;
            f.catchlightMode = mode;
            return true;
        }
        case kBlush:
            kitRgbToYcc(b[o + 5], b[o + 6], b[o + 7], f.blush);
            return true;
        case kMascara:
            f.mascaraOptions[0] = clampOption(b[o + 5], 6);
            f.mascaraOptions[1] = clampOption(b[o + 6], 6);
            return true;
        case kEyeshadow:
            // The count is limited to 1..4, while three colours are converted whatever it says.
            f.eyeshadowCount = clampOption(b[o + 5], 4);
            for (int32_t k = 0; k < 3; ++k)
                kitRgbToYcc(b[o + 6 + 3 * k], b[o + 7 + 3 * k], b[o + 8 + 3 * k], f.eyeshadow[k]);
            return true;
        case kLipstick:
            // This option is stored as it comes, zero included, unlike those that go through
            // clampOption.
            f.lipstickOption = b[o + 5];
            kitRgbToYcc(b[o + 6], b[o + 7], b[o + 8], f.lipstick);
            return true;
        case kEyeliner:
            f.eyelinerOption = clampOption(b[o + 5], 6);
            return true;
        case kLipliner:
            f.liplinerOption = b[o + 5];
            kitRgbToYcc(b[o + 6], b[o + 7], b[o + 8], f.lipliner);
            return true;
        case kLipSharpening:
            f.lipSharpeningType = clampOption(b[o + 5], 3);
            return true;
        default:
            return true;  // level only
    }
}

}  // namespace

void kitRgbToYcc(uint8_t r, uint8_t g, uint8_t b, uint8_t* ycc) {
    // The weights add up to 65595, just over 65536, yet white still gives 255 after the shift, so
    // luma needs no clamp. Each chroma row's weights cancel, so greys land on 128.
    ycc[0] = uint8_t((19654 * r + 38470 * g + 7471 * b + 32768) >> 16);
    ycc[1] = clampByte(128 + roundShift16(32768 * b - 11059 * r - 21709 * g));
    ycc[2] = clampByte(128 + roundShift16(32768 * r - 27439 * g - 5329 * b));
}

int32_t coreSetFeatureParams(RetouchCore* core, const RetouchParams* block) {
    if (!core || !block) return kKitBadArgument;
    core->callHistory |= kCoreCalledSetFeatureParams;
    const auto* b = reinterpret_cast<const uint8_t*>(block);
    const int32_t size = readWord(b, 0);
    const int32_t entries = entriesOfForm(size);
    if (entries == 0) return kKitBadArgument;
    // All tags are checked before any setting changes, so a malformed block leaves the settings
    // alone. A tag is either 0, for an absent entry, or the exact entry size.
    for (int32_t i = 0; i < entries; ++i) {
        const int32_t tag = readWord(b, kEntries[i].offset);
        if (tag != 0 && tag != kEntries[i].size) return kKitBadArgument;
    }

    // Defaults come first because the block may not supply them: a stage outside 1..3 falls back
    // to 3, and the smoothing type stays 1 unless a smoothing entry is switched on.
    core->features.smoothingStage = 3;
    core->smoothingType = 1;
    const int32_t stage = readWord(b, 8);
    if (stage >= 1 && stage <= 3) core->features.smoothingStage = stage;
    core->options = readWord(b, 4);

    for (int32_t i = 0; i < entries; ++i) {
        const EntryShape& e = kEntries[i];
        const uint32_t bit = 1u << e.feature;
        const int32_t tag = readWord(b, e.offset);
        const uint8_t level = b[e.offset + 4];
        // An entry counts as on only with both a tag and a non-zero level; otherwise its level and
        // bit are cleared, which undoes an earlier call.
        if (tag != 0 && level != 0) {
            // A value out of range stops here; the features before it stay stored.
            if (!keepEntry(core, b, e)) return kKitBadArgument;
            core->featureLevels[e.feature] = level;
            core->featureMask |= bit;
        } else {
            core->featureLevels[e.feature] = 0;
            core->featureMask &= ~bit;
        }
    }
    // Only the 200 byte form reaches this far; shorter forms keep the previous value.
    if (size == 200) std::memcpy(&core->extraParam, b + 192, sizeof core->extraParam);
    return kKitOk;
}

int32_t coreFaceValue(RetouchCore* core, int32_t faceId, int32_t* out) {
    if (out) *out = 0;
    if (!core || !out) return kKitBadArgument;
    core->callHistory |= kCoreCalledFaceValue;
    // Without per-face records the core-wide mask is written, though the status still reports an
    // error. An unknown face id leaves the 0 stored at the start.
    if (!core->faceParams) {
        *out = int32_t(core->featureMask);
        return kKitBadArgument;
    }
    for (int32_t i = 0; i < core->faceParamCount; ++i)
        if (core->faceParams[i].faceId == faceId) {
            *out = core->faceParams[i].featureMask;
            return kKitOk;
        }
    return kKitBadArgument;
}

void buildParamsFromSettings(const FaceRetouchSettings* s, RetouchParams* block) {
    // Clearing first gives the bytes not written below a known value: the lipstick and lipliner
    // option bytes and the tail from 192 are sent as 0.
    std::memset(block, 0, sizeof *block);
    auto* b = reinterpret_cast<uint8_t*>(block);
    writeWord(b, 0, 200);
    writeWord(b, 4, 3);
    writeWord(b, 8, 3);
    // Every entry is tagged as present, so the level byte alone decides whether a feature is on.
    for (const EntryShape& e : kEntries) writeWord(b, e.offset, e.size);
    // Keeps the low byte only: 256 would be written as 0 and read back as switched off.
    auto level = [b](int32_t offset, int32_t value) { b[offset] = uint8_t(value); };
    auto colour = [b](int32_t offset, const uint8_t* rgb, int32_t n) {
        std::memcpy(b + offset, rgb, size_t(n));
    };
    // The literal offsets below must agree with the table: a level sits 4 bytes past its entry's
    // tag, so the 16 here belongs to the entry at 12.
    level(16, s->smoothingLevel);
    writeWord(b, 20, s->smoothingType);
    writeWord(b, 24, s->smoothingMode);
    level(32, s->toningLevel);
    writeWord(b, 36, s->toningType);
    writeWord(b, 40, s->toningMode);
    colour(44, s->toningColour, 3);
    level(52, s->teethWhiteningLevel);
    level(60, s->eyeEnhancementLevel);
    level(68, s->eyeEnlargementLevel);
    level(76, s->deflashLevel);
    level(84, s->faceSlimmingLevel);
    level(92, s->catchlightLevel);
    writeWord(b, 96, s->catchlightMode);
    level(104, s->blushLevel);
    colour(105, s->blushColour, 3);
    level(112, s->mascaraLevel);
    level(113, s->mascaraOptions[0]);
    level(114, s->mascaraOptions[1]);
    level(120, s->eyeshadowLevel);
    level(121, s->eyeshadowCount);
    // Three RGB triples back to back, filling bytes 122 to 130.
    colour(122, s->eyeshadowColours, 9);
    level(136, s->lipstickLevel);
    colour(138, s->lipstickColour, 3);
    level(148, s->eyelinerLevel);
    level(149, s->eyelinerOption);
    level(156, s->liplinerLevel);
    colour(158, s->liplinerColour, 3);
    level(168, s->lipSharpeningLevel);
    level(169, s->lipSharpeningType);
    level(176, s->eyeCirclesLevel);
    level(184, s->blemishLevel);
}

int32_t engineApplyRetouch(RetouchEngine* engine, ImageDescriptor* image, const VMR_FACE* faces,
                           uint32_t count, const FaceRetouchSettings* settings) {
    if (!engine || !image || !settings) return kKitBadArgument;
    if (count > 100 || image->width < 64 || image->height < 64) return kKitBadArgument;
    // The client always passes its face records; a missing list with a count is refused.
    if (count > 0 && !faces) return kKitBadArgument;
    engine->callHistory |= kEngineCalledApply;

    // Analysis saved the eye, lip and inner-lip points; the apply starts from them.
    for (uint32_t i = 0; i < count; ++i) {
        const VMR_FACE& face = faces[i];
        // A face without both point arrays is skipped. The restore writes into the caller's
        // landmarks, and it stays in place even if a later step fails.
        if (!face.landmarks || !face.landmarkCopy) continue;
        const int32_t ranges[][2] = {{12, 23}, {32, 43}, {62, 67}};
        for (const auto& r : ranges)
            for (int32_t p = r[0]; p <= r[1]; ++p) face.landmarks[p] = face.landmarkCopy[p];
    }

    RetouchFaceEntry* entries = nullptr;
    int32_t status = buildFaceEntries(engine->allocator, faces, int32_t(count), int32_t(image->width),
                                      int32_t(image->height), &entries);
    if (status != kKitOk) return status;

    RetouchParams block;
    buildParamsFromSettings(settings, &block);
    RetouchCore* core = engine->core;
    status = core->ops->setFeatureParams(core, &block);
    // The entries are freed below whether the parameters were refused or the apply failed; the
    // first failing status is the one returned.
    if (status == kKitOk)
        status = core->ops->apply(core, 0, nullptr, image, count > 0 ? entries : nullptr, count, nullptr,
                                  nullptr, nullptr);
    kitFree(engine->allocator, entries);
    return status;
}

}  // namespace vmrk
