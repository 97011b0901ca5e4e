// The coarse description of the corrections a saved image used, recorded with the
// usage event "image_saved": no file names and no exact values, only buckets, modes,
// table identifiers and on/off fields separated by "|".
#pragma once

#include <QSharedPointer>
#include <string>

class Preset;

std::string usedParametersSummary(const QSharedPointer<Preset>& preset, bool cropOn);
