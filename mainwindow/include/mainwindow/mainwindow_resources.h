#pragma once

// A static library drops unreferenced resource initialisers: the window's style
// sheets, pictures and fonts are registered by calling this once, before the window is
// built. Also registers the built-in presets and adds Open Sans to the font database.
void vmInitMainWindowResources();
