/*
 * Builds a list of named presets for adjustment layers 1 and 2, applies one by name and works out
 * which one a set of parameters matches. A table holds each preset's mask shape and a function
 * that writes its settings; builtInLayerRecipes turns the rows into callable entries that run
 * through applyRecipe. Recognition has no table of its own: findLayerRecipe applies each entry to
 * a scratch object and compares the outcome, so an edited row is matched by its new values. The
 * names are translated text, so the list and the name looked up must come from the same language.
 */
#include "model/LayerRecipes.h"

#include <QCoreApplication>
#include <cmath>
#include <cstring>

namespace {

// A finishing value with its switch.
enum Finish { Temp, Tint, Exposure, Blacks, Shadows, Highlights, Whites, Saturation, Vibrancy, Contrast };

// Stores the value even when the switch is off. The Edge Depth row uses this: off(l2, Highlights,
// -75) leaves bFinishHighlights at 0 and iFinishHighlights at -75. A new Finish entry needs its
// own case, since without one the call changes nothing.
void setFinish(VMRParams& p, Finish which, bool on, int32_t value) {
    const uint8_t sw = on ? 1 : 0;
    switch (which) {
        case Temp:
            p.bFinishTemp = sw, p.iFinishTemp = value;
            break;
        case Tint:
            p.bFinishTint = sw, p.iFinishTint = value;
            break;
        case Exposure:
            p.bFinishExposure = sw, p.iFinishExposure = value;
            break;
        case Blacks:
            p.bFinishBlacks = sw, p.iFinishBlacks = value;
            break;
        case Shadows:
            p.bFinishShadows = sw, p.iFinishShadows = value;
            break;
        case Highlights:
            p.bFinishHighlights = sw, p.iFinishHighlights = value;
            break;
        case Whites:
            p.bFinishWhites = sw, p.iFinishWhites = value;
            break;
        case Saturation:
            p.bFinishSaturation = sw, p.iFinishSaturation = value;
            break;
        case Vibrancy:
            p.bFinishVibrancy = sw, p.iFinishVibrancy = value;
            break;
        case Contrast:
            p.bFinishContrast = sw, p.iFinishContrast = value;
            break;
    }
}

void on(VMRParams& p, Finish which, int32_t value) {
    setFinish(p, which, true, value);
}
void off(VMRParams& p, Finish which, int32_t value) {
    setFinish(p, which, false, value);
}

void sky(VMRParams& p, int32_t strength, const char* guid) {
    p.bGroupColor = 1;
    p.bBuiltinInLutSky = 1;
    p.iBuiltinInLutSky = strength;
    p.guidBuiltinInlutSky = guidFromHex(guid);
}

// One switch covers both halves, so a row that uses one of them passes strength 0 for the other,
// as the Blue Sky row does with green 100 and brown 0.
void foliage(VMRParams& p, int32_t green, const char* greenGuid, int32_t brown, const char* brownGuid) {
    p.bGroupColor = 1;
    p.bBuiltinInLutFoliage = 1;
    p.iBuiltinInLutFoliageGreen = green;
    p.iBuiltinInLutFoliageBrown = brown;
    p.guidBuiltinInlutFoliageGreen = guidFromHex(greenGuid);
    p.guidBuiltinInlutFoliageBrown = guidFromHex(brownGuid);
}

// Input for setLayerMaskGeometry, the same for layers 1 and 2. shape counts for radial masks; the
// linear branch does not read it.
struct RecipeShape {
    bool radial;
    int shape;
    int size;
    int feather;
};

using LayerSettings = void (*)(VMRParams& layer1, VMRParams& layer2);

// The frame every recipe shares: layers 1 and 2 rebuilt from cleared blocks, layer 0
// kept, layer 3 and the crop back to their defaults.
void applyRecipe(QVMRParams& target, const RecipeShape& shape, LayerSettings settings) {
    QVMRParams w(QVMRParams::kDefaultLayerCount);
    // The constructor has already run setDefaultParams on these blocks. Clearing them means a
    // field that a row leaves out has its cleared value, not that default.
    clearParams(w.block(1));
    clearParams(w.block(2));
    w.setExtraLayersUsed(true);
    w.block(0) = target.block(0);
    w.mask(0) = target.mask(0);
    // Both layers get the same numbers; the layer argument decides which side of the shape or
    // frame each one covers.
    setLayerMaskGeometry(w.mask(1), 1, shape.radial, shape.shape, shape.size, shape.feather, 0, 0.5f, 0.5f,
                         100);
    setLayerMaskGeometry(w.mask(2), 2, shape.radial, shape.shape, shape.size, shape.feather, 0, 0.5f, 0.5f,
                         100);
    w.block(1).bGroupFinishing = 1;
    w.block(2).bGroupFinishing = 1;
    settings(w.block(1), w.block(2));
    // Nothing in target changes before this copy. It has to be copyFrom, because operator= would
    // keep the target's old crop geometry.
    target.copyFrom(w);
}

constexpr const char* kSkyBlue = "9b898c586addc5d7f27a03b2790523f4";

struct RecipeDef {
    const char* name;
    RecipeShape shape;
    LayerSettings settings;
};

// Row order becomes list order, and findLayerRecipe returns the first match, so order matters if
// two rows ever give the same result. The lambdas capture nothing, which is what lets them convert
// to the LayerSettings function pointer.
const RecipeDef kRecipes[] = {
    {QT_TRANSLATE_NOOP("QObject", "Heavy Portrait Vignette"),
     {true, 0, 165, 80},
     [](VMRParams&, VMRParams& l2) {
         on(l2, Exposure, -50);
         on(l2, Contrast, -50);
         on(l2, Highlights, 25);
         on(l2, Shadows, -50);
         on(l2, Saturation, -40);
     }},
    {QT_TRANSLATE_NOOP("QObject", "Light Portrait Vignette"),
     {true, 0, 165, 80},
     [](VMRParams&, VMRParams& l2) {
         on(l2, Exposure, -25);
         on(l2, Contrast, -25);
         on(l2, Highlights, 15);
         // The value is 0, but the switch still goes to 1.
         on(l2, Shadows, 0);
         on(l2, Whites, 0);
         on(l2, Saturation, -20);
     }},
    {QT_TRANSLATE_NOOP("QObject", "Brighten Edges Vignette"),
     {true, -25, 160, 75},
     [](VMRParams&, VMRParams& l2) {
         on(l2, Exposure, 30);
         on(l2, Contrast, -40);
         on(l2, Highlights, 70);
         on(l2, Shadows, -60);
         on(l2, Whites, 70);
         on(l2, Blacks, -30);
         on(l2, Vibrancy, -30);
         on(l2, Saturation, -25);
     }},
    {QT_TRANSLATE_NOOP("QObject", "Edge Depth Vignette"),
     {true, -30, 190, 70},
     [](VMRParams&, VMRParams& l2) {
         on(l2, Exposure, -100);
         on(l2, Contrast, 100);
         off(l2, Highlights, -75);
         on(l2, Shadows, 50);
         on(l2, Whites, -40);
         on(l2, Vibrancy, -100);
         on(l2, Saturation, -20);
     }},
    {QT_TRANSLATE_NOOP("QObject", "Center Boost Vignette"),
     {true, 0, 140, 60},
     [](VMRParams& l1, VMRParams&) {
         on(l1, Contrast, 30);
         on(l1, Highlights, -15);
         on(l1, Whites, 70);
         on(l1, Vibrancy, 50);
         on(l1, Saturation, 25);
     }},
    {QT_TRANSLATE_NOOP("QObject", "Reset Vignette"), {true, 0, 150, 30}, [](VMRParams&, VMRParams&) {}},
    {QT_TRANSLATE_NOOP("QObject", "Blue Sky Field Gradient"),
     {false, 0, 100, 75},
     [](VMRParams& l1, VMRParams& l2) {
         on(l1, Exposure, -15);
         on(l1, Contrast, 20);
         on(l1, Highlights, -20);
         on(l1, Whites, 20);
         on(l1, Vibrancy, -25);
         sky(l1, 51, kSkyBlue);
         on(l2, Exposure, -5);
         on(l2, Highlights, -10);
         on(l2, Vibrancy, 20);
         foliage(l2, 100, "acbcb87325e4eeab427daab1ddb6bda3", 0, "");
     }},
    {QT_TRANSLATE_NOOP("QObject", "Desert Landscape Gradient"),
     {false, 0, 100, 100},
     [](VMRParams& l1, VMRParams& l2) {
         on(l1, Exposure, -10);
         sky(l1, 50, "1e4b9d7a94e52ea08ee4114e99cd5b2f");
         on(l2, Contrast, 30);
         on(l2, Vibrancy, -25);
         on(l2, Saturation, 5);
         foliage(l2, 0, "", 40, "c38430dc8256b608db843e07b649dd98");
     }},
    {QT_TRANSLATE_NOOP("QObject", "Amber Field Gradient"),
     {false, 0, 200, 50},
     [](VMRParams& l1, VMRParams& l2) {
         on(l1, Exposure, -30);
         on(l1, Contrast, 35);
         on(l1, Highlights, -50);
         off(l1, Shadows, -100);
         on(l1, Whites, -25);
         off(l1, Blacks, 100);
         on(l1, Vibrancy, 50);
         on(l1, Saturation, 25);
         sky(l1, 60, kSkyBlue);
         on(l2, Contrast, 25);
         on(l2, Highlights, 10);
         on(l2, Saturation, -15);
         l2.bBuiltinInLutSky = 0;
         l2.iBuiltinInLutSky = 0;
         l2.guidBuiltinInlutSky = guidFromHex("");
         foliage(l2, 30, "a150dd7b4dd12da3fa540df95dde938f", 60, "a5dc5b180d3e730407cdf780dd7e3a8c");
     }},
    {QT_TRANSLATE_NOOP("QObject", "Waterfront Gradient"),
     {false, 0, 100, 80},
     [](VMRParams& l1, VMRParams& l2) {
         on(l1, Temp, -20);
         on(l1, Exposure, -15);
         on(l1, Contrast, 25);
         on(l1, Shadows, 30);
         on(l1, Whites, 30);
         on(l1, Blacks, -10);
         on(l2, Exposure, -5);
         on(l2, Highlights, -30);
         on(l2, Whites, 30);
         sky(l2, 75, kSkyBlue);
     }},
    {QT_TRANSLATE_NOOP("QObject", "Shadow Floor Gradient"),
     {false, 0, 30, 100},
     [](VMRParams&, VMRParams& l2) {
         on(l2, Exposure, -20);
         on(l2, Contrast, 40);
         on(l2, Highlights, 35);
         on(l2, Shadows, -10);
         on(l2, Whites, 30);
         on(l2, Blacks, -30);
         on(l2, Vibrancy, -60);
     }},
    {QT_TRANSLATE_NOOP("QObject", "Reset Linear Gradient"),
     {false, 0, 200, 40},
     [](VMRParams&, VMRParams&) {}},
};

// Leaves out transparency, unlike LayerMask::equals, so a recipe is still recognised after a
// layer's strength was altered: 0.3 matches the recipe's 0. Exact float comparison works for masks
// set by a recipe, as both sides then come from the same arithmetic.
bool sameRecipeMask(const LayerMask& a, const LayerMask& b) {
    return a.type == b.type && a.centerX == b.centerX && a.centerY == b.centerY && a.width == b.width &&
           a.height == b.height && a.radius == b.radius && a.feather == b.feather && a.angle == b.angle &&
           a.invert == b.invert;
}

}  // namespace

const LayerRecipeList& builtInLayerRecipes() {
    // Built on the first call and kept. The names are translated at that moment, so translators
    // must be installed earlier, and a later language change does not reach them.
    static const LayerRecipeList recipes = [] {
        LayerRecipeList list;
        list.reserve(std::size(kRecipes));
        for (const RecipeDef& def : kRecipes) {
            const RecipeShape shape = def.shape;
            const LayerSettings settings = def.settings;
            list.push_back(
                LayerRecipe{QCoreApplication::translate("QObject", def.name),
                            [shape, settings](QVMRParams& params) { applyRecipe(params, shape, settings); }});
        }
        return list;
    }();
    return recipes;
}

// Returns false with params untouched when it has too few layers or no entry has exactly this
// name. The comparison is case-sensitive and uses the translated text.
bool applyLayerRecipe(const LayerRecipeList& recipes, QVMRParams& params, const QString& name) {
    // copyFrom fills just the layers its target has, so a smaller object would end up with part of
    // a recipe.
    if (params.layerCount() < QVMRParams::kDefaultLayerCount) return false;
    for (const LayerRecipe& recipe : recipes) {
        if (recipe.name == name) {
            recipe.apply(params);
            return true;
        }
    }
    return false;
}

// The result points into recipes and is valid only while that list lives unchanged; null means no
// recipe matches.
const LayerRecipe* findLayerRecipe(const LayerRecipeList& recipes, const QVMRParams& params) {
    if (params.layerCount() < 3) return nullptr;
    for (const LayerRecipe& recipe : recipes) {
        // A fresh object for each entry keeps one recipe's values out of the next comparison.
        // Layer 0 is copied because recipes carry it over, and it is not compared below, so edits
        // there do not hide a match.
        QVMRParams q(QVMRParams::kDefaultLayerCount);
        q.block(0) = params.block(0);
        q.mask(0) = params.mask(0);
        recipe.apply(q);
        // The active count also covers layers past 2. A built-in recipe leaves three active, so
        // params with a mask on layer 3 has four and matches none of them.
        if (q.activeLayerCount() != params.activeLayerCount() || q.layerCount() != params.layerCount())
            continue;
        bool same = true;
        for (int layer = 1; layer <= 2 && same; ++layer) {
            same = VMRParams::equals(q.block(layer), params.block(layer)) &&
                   sameRecipeMask(q.mask(layer), params.mask(layer));
        }
        if (same) return &recipe;
    }
    return nullptr;
}

// Turns slider-like whole numbers into mask fields, overwriting what the mask held. strength and
// feather are percentages: strength 100 gives transparency 0, feather 80 gives 0.8.
void setLayerMaskGeometry(LayerMask& mask, int layer, bool radial, int shape, int size, int feather,
                          int angle, float centerX, float centerY, int strength) {
    mask.centerX = centerX;
    mask.centerY = centerY;
    mask.radius = 0.0f;
    mask.transparency = 1.0f - static_cast<float>(strength) / 100.0f;
    if (radial) {
        mask.type = MaskRadial;
        // Layer 1 acts inside the ellipse, layer 2 outside it.
        mask.invert = layer == 2 ? 1 : 0;
        // g is width divided by height. Both branches meet at 1 for shape 0; shape 100 gives 1.9,
        // -25 gives 0.775 and -100 gives 0.1.
        const float g = shape >= 0 ? static_cast<float>(shape) * 9.0f / 100.0f + 1.0f
                                   : 1.0f - (static_cast<float>(shape) * -0.9f) / 100.0f;
        // Size sets the diagonal of the ellipse's bounding box: 165 gives 165 * 1.9 / 200 + 0.1 =
        // 1.6675.
        const float diagonal = static_cast<float>(size) * 1.9f / 200.0f + 0.1f;
        const double g2 = static_cast<double>(g) * static_cast<double>(g);
        // Solves width² + height² = diagonal² with width = g * height, so shape changes the
        // proportions but not the diagonal. With g = 1 and 1.6675, both sides come to about 1.179.
        const float h = static_cast<float>(static_cast<double>(diagonal) / std::sqrt(g2 + 1.0));
        mask.height = h;
        mask.width = h * g;
    } else {
        mask.width = 0.0f;
        mask.invert = 0;
        // Both heights below reduce to extent * size / 200, so size 0 gives no height and size 200
        // the full extent.
        const float k = static_cast<float>(200 - size);
        if (layer == 1) {
            mask.type = MaskTop;
            // Layer 1 measures against 1 - centerY, layer 2 against centerY. At centerY 0.5 and
            // size 100 both get 0.25; at centerY 0.3 and size 200 they get 0.7 and 0.3.
            const float m = 1.0f - centerY;
            mask.height = (0.0f - m) * k / 200.0f + m;
        } else {
            mask.type = MaskBottom;
            mask.height = (0.0f - centerY) * k / 200.0f + centerY;
        }
    }
    mask.feather = static_cast<float>(feather) / 100.0f;
    mask.angle = static_cast<float>(angle);
}

// The arguments go in pairs: a maps to b and c maps to d, so mapRange(0, 10, 100, 20, 50) is 15.
// Values outside a..c are extrapolated, not clamped, and a must differ from c.
float mapRange(float a, float b, float c, float d, float x) {
    return (x - a) * (d - b) / (c - a) + b;
}

namespace {
QString& defaultRecipeNameStorage() {
    static QString name;
    return name;
}
bool& defaultRecipeNameFixed() {
    static bool fixed = false;
    return fixed;
}
}  // namespace

// Translates the name once, in the language active at the first call; later calls do nothing.
// applyLayerRecipe finds this name only if the list was translated to the same text.
void fixDefaultLayerRecipeName() {
    if (defaultRecipeNameFixed()) return;
    defaultRecipeNameStorage() = QCoreApplication::translate("QObject", "Light Portrait Vignette");
    defaultRecipeNameFixed() = true;
}

const QString& defaultLayerRecipeName() {
    fixDefaultLayerRecipeName();
    return defaultRecipeNameStorage();
}
