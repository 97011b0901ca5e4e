// The kind of a quick-correction value that a value button steps: the image's
// overall strength, its exposure, or one of the three channel deltas.
#pragma once

#include <QMetaType>

enum QuickCorrectAction {
    QuickCorrectStrength = 0,
    QuickCorrectExposure = 1,
    QuickCorrectRed = 2,
    QuickCorrectGreen = 3,
    QuickCorrectBlue = 4,
};

Q_DECLARE_METATYPE(QuickCorrectAction)
