// Registers the compiled-in resource trees of this library with Qt's resource system.
#pragma once

// The built-in preset collections under ":/presets/" and the preset icons under
// ":/Style/preset_icons/". Safe to call more than once.
void vmInitPresetResources();
