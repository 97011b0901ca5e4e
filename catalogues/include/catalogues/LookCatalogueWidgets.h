// The catalogue views the window places: the look library with the looks panel and
// tool, and the preset panel and carousel.
#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "catalogues/LooksModel.h"
#include "catalogues/LooksViewWidget.h"
#include "catalogues/LooksWidget.h"
#include "catalogues/PresetWidgets.h"
#include "looks/LooksLibrary.h"
#include "presets/Preset.h"
#include "presets/PresetGroup.h"


