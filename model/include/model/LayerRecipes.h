// The built-in recipes that fill the two graduated-filter layers at once.
#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "model/LayerMask.h"
#include "model/QVMRParams.h"

struct LayerRecipe {
    QString name;  // translated display name, also the recipe's key
    std::function<void(QVMRParams&)> apply;
};

using LayerRecipeList = std::vector<LayerRecipe>;

// The twelve recipes, built once on first use (after the translators are installed).
const LayerRecipeList& builtInLayerRecipes();

// Runs the first recipe named exactly `name`; false (and nothing changed) when none is,
// or when `params` has fewer than four layers.
bool applyLayerRecipe(const LayerRecipeList& recipes, QVMRParams& params, const QString& name);
// The first recipe that `params` currently matches (mask strengths are not compared), or null.
const LayerRecipe* findLayerRecipe(const LayerRecipeList& recipes, const QVMRParams& params);

// Converts the graduated-filter panel's controls into a mask. layer is 1 or 2.
void setLayerMaskGeometry(LayerMask& mask, int layer, bool radial, int shape, int size, int feather,
                          int angle, float centerX, float centerY, int strength);
// Linear map of x from a..c onto b..d.
float mapRange(float a, float b, float c, float d, float x);

// The untranslated name of the recipe new presets start with. Call fixDefaultLayerRecipeName()
// at program start, before translators are installed; the first call of either fixes it.
void fixDefaultLayerRecipeName();
const QString& defaultLayerRecipeName();
