#include "resources/resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initPresetResourceTrees() {
    Q_INIT_RESOURCE(presets);
    Q_INIT_RESOURCE(preset_icons);
}

void vmInitPresetResources() {
    initPresetResourceTrees();
}
