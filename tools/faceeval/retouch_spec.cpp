/*
 * Turns a text list such as "blush=40,teeth=100" into changes to a VMRParams, driven by one table
 * whose rows hold a feature's name, its labels, its zone and a setter. The parser checks the text
 * against that table and returns settings that point at its rows, and applying them calls each
 * row's setter with the level. Only the named features are touched, so a caller who wants them
 * alone runs faceFeaturesOff first and applyRetouch after it; the other way round, the switches
 * just set would be cleared. The help text is printed from the same table.
 */
#include "retouch_spec.h"

#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>
#include <stdexcept>

namespace faceeval {

namespace {

using retouchmetrics::Zone;

// A switch and its level.
template <uint8_t VMRParams::*On, int32_t VMRParams::*Level>
void levelled(VMRParams& p, int level) {
    // Off keeps the preset's level, as the panel's switch does.
    p.*On = level > 0;
    // The level goes in unclamped; the 0-100 range is kept by parseRetouchSpec, so a caller that
    // builds settings itself must keep to it.
    if (level > 0) p.*Level = level;
}

// For a blank string the first loop runs a up to b, the second stops at once, and the result is
// empty.
std::string trimmed(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

}  // namespace

// Built on the first call and never changed after, so the row pointers held in a RetouchSetting
// stay valid until the program ends. A row added here is at once known to the parser, the reset
// and the help. Names must stay unique, since the parser looks rows up by them.
const std::vector<RetouchFeature>& retouchFeatures() {
    static const std::vector<RetouchFeature> features = {
        {"smoothing", "SKIN", "Lumiva Smooth", Zone::Skin, false, levelled<&VMRParams::fbSmoothOn, &VMRParams::fbSmooth>},
        {"blemish", "SKIN", "Blemish Removal", Zone::Skin, false, levelled<&VMRParams::fbBlemishOn, &VMRParams::fbBlemish>},
        // The engine's pass over the whole photo, not a per-face one; its level is a scale.
        {"infrared", "SKIN", "Infrared Removal", Zone::Skin, false,
         [](VMRParams& p, int level) {
             p.skinToneCorrectionOn = level > 0;
             // Level 35 is stored as 0.35; level 0 leaves the scale as it was.
             if (level > 0) p.skinToneScale = float(level / 100.0);
         }},
        {"shine", "SKIN", "Shine Removal", Zone::Skin, false, levelled<&VMRParams::fbDeflashOn, &VMRParams::fbDeflash>},
        {"red-eye", "EYES", "Auto Red-Eye", Zone::Eyes, true, [](VMRParams& p, int level) { p.redeye = level ? 1 : 0; }},
        {"eye-enhance", "EYES", "Eye Enhance", Zone::Eyes, false,
         levelled<&VMRParams::fbEyeEnhanceOn, &VMRParams::fbEyeEnhance>},
        {"eye-enlarge", "EYES", "Eye Enlarge", Zone::Eyes, false,
         levelled<&VMRParams::fbEyeEnlargeOn, &VMRParams::fbEyeEnlarge>},
        {"dark-circles", "EYES", "Dark Circles", Zone::Eyes, false,
         levelled<&VMRParams::fbEyeCirclesOn, &VMRParams::fbEyeCircles>},
        {"catchlights", "EYES", "Catchlights", Zone::Eyes, false,
         levelled<&VMRParams::fbCatchlightOn, &VMRParams::fbCatchlight>},
        {"slimming", "FACE", "Face Contouring", Zone::Skin, false, levelled<&VMRParams::fbFaceSlimOn, &VMRParams::fbFaceSlim>},
        {"teeth", "FACE", "Teeth Whitening", Zone::Mouth, false, levelled<&VMRParams::fbTeethOn, &VMRParams::fbTeeth>},
        {"lip-sharpening", "FACE", "Lip Sharpening", Zone::Mouth, false,
         levelled<&VMRParams::fbLipSharpOn, &VMRParams::fbLipSharp>},
        {"skin-tone", "MAKEUP", "Skin Toning", Zone::Skin, false,
         levelled<&VMRParams::fbSkinToningOn, &VMRParams::fbSkinToning>},
        {"blush", "MAKEUP", "Blush", Zone::Skin, false, levelled<&VMRParams::fbBlushOn, &VMRParams::fbBlush>},
        {"lipstick", nullptr, "lipstick (bLipstick, iLipstick)", Zone::Mouth, false,
         levelled<&VMRParams::bLipstick, &VMRParams::iLipstick>},
        {"lipliner", nullptr, "lip liner (bLipliner, iLipliner)", Zone::Mouth, false,
         levelled<&VMRParams::bLipliner, &VMRParams::iLipliner>},
        {"eyeliner", nullptr, "eyeliner (bEyeliner, iEyeliner)", Zone::Eyes, false,
         levelled<&VMRParams::bEyeliner, &VMRParams::iEyeliner>},
        {"mascara", nullptr, "mascara (bMascara, iMascara)", Zone::Eyes, false,
         levelled<&VMRParams::bMascara, &VMRParams::iMascara>},
        {"eyeshadow", nullptr, "eyeshadow (bEyeshadow, iEyeshadow)", Zone::Eyes, false,
         levelled<&VMRParams::bEyeshadow, &VMRParams::iEyeshadow>},
    };
    return features;
}

// Keeps the order of the text and throws std::invalid_argument at the first bad item, so a caller
// gets the whole list or nothing.
std::vector<RetouchSetting> parseRetouchSpec(const std::string& spec) {
    // Must come before the call to back() below, which is undefined on an empty string.
    if (trimmed(spec).empty()) throw std::invalid_argument("empty feature list (see --retouch help)");
    std::vector<RetouchSetting> out;
    std::set<std::string> seen;
    std::stringstream list(spec);
    std::string item;
    // getline drops a trailing empty item: a list ending in a comma is caught here.
    if (spec.back() == ',') throw std::invalid_argument("empty item in \"" + spec + "\"");
    while (std::getline(list, item, ',')) {
        const size_t eq = item.find('=');
        // Without a "=" eq is npos and substr takes the whole item, so an unknown name is reported
        // before a missing level.
        const std::string name = trimmed(item.substr(0, eq));
        if (name.empty()) throw std::invalid_argument("empty item in \"" + spec + "\"");
        const RetouchFeature* feature = nullptr;
        for (const RetouchFeature& f : retouchFeatures())
            if (name == f.name) feature = &f;
        if (!feature) throw std::invalid_argument("unknown feature \"" + name + "\" (see --retouch help)");
        if (eq == std::string::npos) throw std::invalid_argument("\"" + name + "\" has no level (name=level)");
        const std::string value = trimmed(item.substr(eq + 1));
        // Three digits at most keep std::stoi from overflowing. "007" passes as 7, while "-5",
        // "+5", "4.5" and an empty value become -1 and are refused by the range check.
        bool digits = !value.empty() && value.size() <= 3;
        for (char c : value) digits = digits && std::isdigit(static_cast<unsigned char>(c));
        const int level = digits ? std::stoi(value) : -1;
        if (level < 0 || level > 100)
            throw std::invalid_argument("level of \"" + name + "\" is \"" + value + "\", not a whole number 0-100");
        if (feature->onOff && level != 0 && level != 100)
            throw std::invalid_argument("\"" + name + "\" is on or off: level 100 or 0, not " + value);
        // "blush=10,blush=20" is refused here rather than letting the later level win.
        if (!seen.insert(name).second) throw std::invalid_argument("\"" + name + "\" is given twice");
        out.push_back({feature, level});
    }
    return out;
}

void faceFeaturesOff(VMRParams& p) {
    // Level 0 clears the switches alone; the stored levels survive.
    for (const RetouchFeature& f : retouchFeatures()) f.set(p, 0);
    // The four group flags are set to 1 whatever they held, so the per-feature switches are what
    // is left off.
    p.bGroupFace = p.bGroupEyes = p.bGroupSkin = p.bGroupMakeup = 1;
}

// A level of 0 here switches that feature off, and unnamed features keep what p already holds.
void applyRetouch(VMRParams& p, const std::vector<RetouchSetting>& settings) {
    for (const RetouchSetting& s : settings) s.feature->set(p, s.level);
}

std::string retouchHelp() {
    std::ostringstream o;
    o << "Face features for --retouch name=level,... (level 0-100; 0 turns a feature off):\n";
    for (const RetouchFeature& f : retouchFeatures()) {
        char line[200];
        // A null panel must be swapped for "-", as %s needs a real string. snprintf cuts a row at
        // 199 characters, which would also lose its line break, so long labels need a larger
        // buffer.
        std::snprintf(line, sizeof line, "  %-15s %-7s %-36s %s\n", f.name, f.panel ? f.panel : "-", f.label,
                      f.onOff ? "on/off (100 on, 0 off)" : "level");
        o << line;
    }
    o << "A panel of \"-\": no panel shows it; the parameter alone sets it.\n";
    return o.str();
}

}  // namespace faceeval
