// Registers the compiled-in resource trees of this library with Qt's resource system.
#pragma once

// The built-in preset collections under ":/presets/" and the preset icons under
// ":/Style/preset_icons/". Safe to call more than once.
void vmInitPresetResources();

// The editor's translation catalogues under ":/translations/" (library vm_translations).
// Safe to call more than once.
void vmInitTranslationResources();
