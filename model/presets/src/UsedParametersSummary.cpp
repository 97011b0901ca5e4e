/*
 * Builds a one-line text of the corrections a preset applies and how strong they are. Values pass
 * through a small buffer that ends every field with a bar: strengths are first reduced by
 * intensityBucket against a full scale, while modes, identifiers and switches go in directly.
 * Fields carry no labels, so the order of the calls is the format, and moving one shifts the
 * meaning of those after it. The corrections come from layer 0; the last three fields add the crop
 * state and two facts about the whole parameter set.
 */
#include "presets/UsedParametersSummary.h"

#include "model/QVMRParams.h"
#include "presets/Preset.h"

namespace {

class Fields {
public:
    void add(const QByteArray& field) {
        text_ += field.toStdString();
        // The bar closes a field rather than separating two, so an empty field still holds its
        // place: "file" and then 0 give "file|0|".
        text_ += '|';
    }
    void add(const std::string& field) {
        text_ += field;
        text_ += '|';
    }
    void addInt(long long value) { add(std::to_string(value)); }
    void bucket(float value, bool enabled, float fullScale) {
        add(intensityBucket(value, enabled, fullScale));
    }
    void bucket(int32_t value, bool enabled, float fullScale) {
        // The cast selects the float overload; without it this overload would call itself without
        // end.
        bucket(static_cast<float>(value), enabled, fullScale);
    }
    void id(const LutGuid& guid, bool enabled) { add(enabled ? guidToHex(guid) : std::string("off")); }
    void onOff(bool on) { add(std::string(on ? "on" : "off")); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

}  // namespace

std::string usedParametersSummary(const QSharedPointer<Preset>& preset, bool cropOn) {
    if (!preset) return std::string();
    const VMRParams& p = *preset->layerParams(0);
    const QVMRParams& params = *preset->params();
    // A switch left at 1 inside a group set to 0 counts as disabled.
    const auto on = [](uint8_t sw, uint8_t group) { return sw != 0 && group != 0; };

    Fields f;
    f.add(std::string("file"));
    // 0 stands for a preset without a group, so a grouped preset with uid 0 is written as 1. Uid
    // 12 gives 12 in a group and 0 outside one.
    if (preset->hasGroup())
        f.addInt(preset->uid() == 0 ? 1 : preset->uid());
    else
        f.addInt(0);

    f.bucket(p.strength, on(p.exposureOn, p.bGroupTone), 150.0f);
    f.bucket(p.TCC, on(p.TCCOn, p.bGroupColor), 200.0f);
    f.bucket(p.tintScale, on(p.tintOn, p.bGroupColor), 1.5f);
    // Widened before adding one, so the largest value cannot overflow.
    f.bucket(static_cast<float>(static_cast<long long>(p.iNoiseSensitivity) + 1),
             on(p.noiseRemovalOn, p.bGroupDetails), 6.0f);
    f.bucket(p.skinToneScale, on(p.skinToneCorrectionOn, p.bGroupSkin), 1.0f);
    f.bucket(p.fbSmooth, on(p.fbSmoothOn, p.bGroupSkin), 100.0f);
    f.bucket(p.fbBlemish, on(p.fbBlemishOn, p.bGroupSkin), 100.0f);
    f.bucket(p.fbFaceSlim, on(p.fbFaceSlimOn, p.bGroupFace), 100.0f);
    f.bucket(p.fbTeeth, on(p.fbTeethOn, p.bGroupFace), 100.0f);
    f.bucket(p.fbEyeEnhance, on(p.fbEyeEnhanceOn, p.bGroupEyes), 100.0f);
    f.bucket(p.fbEyeCircles, on(p.fbEyeCirclesOn, p.bGroupEyes), 100.0f);
    // There is no separate switch here: a value of at least 1 is what turns it on.
    f.bucket(p.redeye, p.redeye >= 1 && p.bGroupEyes != 0, 1.0f);
    f.bucket(p.contrast, on(p.contrastOn, p.bGroupTone), 1.0f);
    // Modes are written even while their correction is off, so changing one still changes the
    // text.
    f.addInt(p.contrastMode);
    f.bucket(p.skinDepth, on(p.skinDepthOn, p.bGroupTone), 100.0f);
    f.addInt(p.skinDepthBias);
    f.bucket(p.iFidelity, on(p.DCFOn, p.bGroupColor), 100.0f);
    // Shifted by one to keep 0 for off: DCF 0 gives 1 when switched on. Unlike the strength above,
    // this ignores the group switch.
    f.addInt(p.DCFOn ? static_cast<long long>(p.DCF) + 1 : 0);
    f.bucket(p.fbDeflash, on(p.fbDeflashOn, p.bGroupSkin), 100.0f);
    f.bucket(p.iLightDiffusion, on(p.lightDiffusionOn, p.bGroupTone), 100.0f);
    f.bucket(p.fbEyeEnlarge, on(p.fbEyeEnlargeOn, p.bGroupEyes), 100.0f);
    f.bucket(p.fbCatchlight, on(p.fbCatchlightOn, p.bGroupEyes), 100.0f);
    f.addInt(p.fbCatchlightMode);
    f.addInt(p.iDynamicRangeMode);
    f.bucket(p.shrp_scal_1, on(p.sharpenOn, p.bGroupDetails), 2.0f);
    f.bucket(p.fbLipSharp, on(p.fbLipSharpOn, p.bGroupFace), 100.0f);
    f.bucket(p.fbSkinToning, on(p.fbSkinToningOn, p.bGroupMakeup), 100.0f);
    f.addInt(p.fbSkinToningMode);
    f.addInt(p.fbSkinToningType);
    f.bucket(p.fbBlush, on(p.fbBlushOn, p.bGroupMakeup), 100.0f);
    f.bucket(p.iBuiltinOutLutVibrancy, on(p.bBuiltinOutLutVibrancy, p.bGroupColor), 100.0f);
    const bool sky = on(p.bBuiltinInLutSky, p.bGroupColor);
    f.bucket(p.iBuiltinInLutSky, sky, 100.0f);
    f.id(p.guidBuiltinInlutSky, sky);
    // One switch governs both strengths and both identifiers, so all four fields turn off
    // together.
    const bool foliage = on(p.bBuiltinInLutFoliage, p.bGroupColor);
    f.bucket(p.iBuiltinInLutFoliageGreen, foliage, 100.0f);
    f.bucket(p.iBuiltinInLutFoliageBrown, foliage, 100.0f);
    f.id(p.guidBuiltinInlutFoliageGreen, foliage);
    f.id(p.guidBuiltinInlutFoliageBrown, foliage);
    const bool look = on(p.boutLUT, p.bGroupLooks);
    f.bucket(p.iOutLUTstrength, look, 100.0f);
    f.id(p.outLUT, look);
    const bool inTable = on(p.binLUT, p.bGroupPreprocess);
    f.bucket(p.iInLUTstrength, inTable, 100.0f);
    f.id(p.inLUT, inTable);
    f.bucket(p.iPreprocessEV, on(p.bPreprocessEV, p.bGroupPreprocess), 100.0f);
    f.bucket(p.iNeutralDensity, on(p.bNeutralDensity, p.bGroupPreprocess), 100.0f);
    f.onOff(cropOn);
    f.onOff(params.finishingEnabled());
    f.onOff(params.extraLayersUsed());
    return f.text();
}
