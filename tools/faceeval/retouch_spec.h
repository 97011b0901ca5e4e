// The face features the evaluation tool can set, by the names its --retouch option takes, and
// the parser of a feature set ("shine=100,teeth=50").
#pragma once

#include <string>
#include <vector>

#include "model/VMRParams.h"
#include "retouch_metrics.h"

namespace faceeval {

struct RetouchFeature {
    const char* name;   // as --retouch takes it
    const char* panel;  // the tool panel that shows it; nullptr: no panel, the parameter only
    const char* label;  // the panel's text for it, or what the parameter is
    retouchmetrics::Zone zone;  // where it is meant to change pixels
    bool onOff;                 // a switch without a level: 100 is on, 0 off
    // Sets the feature's switch and level in a parameter block; level 0 turns it off.
    void (*set)(VMRParams& p, int level);
};

const std::vector<RetouchFeature>& retouchFeatures();

struct RetouchSetting {
    const RetouchFeature* feature;
    int level;
};

// A comma-separated list of name=level (0-100; an on/off feature takes 0 or 100), each name
// once. Throws std::invalid_argument with a message that names the fault.
std::vector<RetouchSetting> parseRetouchSpec(const std::string& spec);

// Every face feature off (the red-eye pass too), the face tool groups on: the "before" save.
void faceFeaturesOff(VMRParams& p);
// The settings on top of that.
void applyRetouch(VMRParams& p, const std::vector<RetouchSetting>& settings);

// The list --retouch help prints: name, panel, label and kind of every feature.
std::string retouchHelp();

}  // namespace faceeval
