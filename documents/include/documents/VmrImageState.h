// The undoable correction state of an open image and the small vocabularies that
// travel with it: how a change is pushed, what changed, which renderings exist.
#pragma once

#include <QFlags>
#include <QMetaType>
#include <QSharedPointer>

#include "documents/CropSettings.h"
#include "model/QVMRParams.h"
#include "model/UberParams.h"
#include "presets/Preset.h"

// How a state setter records its change.
enum PushOption {
    SEPARATE = 0,   // its own undo step; never merges
    MERGEABLE = 1,  // may merge with the previous step of the same command text
    NO_UNDO = 2,    // changes and announces the state, records no step
};

// What a push changed, announced with every new state.
enum StateProperty {
    RAW = 1,
    UBER = 2,
    CORRECTIONS = 4,
    CROP = 8,
};
Q_DECLARE_FLAGS(StateProperties, StateProperty)
Q_DECLARE_OPERATORS_FOR_FLAGS(StateProperties)

// The four renderings of a document. Low resolution fits 1200 x 1200 pixels, full
// resolution is the original pixel size.
enum ImageType {
    LowResOriginal = 1,
    FullResOriginal = 2,
    LowResCorrected = 4,
    FullResCorrected = 8,
    AllImageTypes = 15,
};
Q_DECLARE_FLAGS(ImageTypes, ImageType)
Q_DECLARE_OPERATORS_FOR_FLAGS(ImageTypes)

// Set by the image loader only.
enum LoadStatus {
    NotLoaded = 0,
    LowResLoaded = 1,
    Loaded = 2,
    Unloaded = 3,
    LoadFailed = 4,
};

// Set by the page display; panels follow an image only while it is Shown.
enum VisibilityStatus {
    Preloaded = 1,
    Visible = 2,
    Shown = 3,
};

struct VmrImageState;
using SharedVmrImageState = QSharedPointer<VmrImageState>;

struct VmrImageState {
    QSharedPointer<Preset> preset;           // the layered corrections
    QSharedPointer<UberParams> uberParams;   // the overall-strength block
    QSharedPointer<VMRRAWParams> rawParams;  // RAW development settings
    CropSettings cropSettings;
    // The preset is the object a caller handed over (a catalogue's preset), not one of
    // the document's own: what the document writes into it in place needs a copy first.
    bool presetTakenOver = false;

    // A default preset, a zero strength block at 100, default RAW settings, no crop.
    static SharedVmrImageState initial();
    // A deep copy that shares no object with this state.
    SharedVmrImageState clone() const;
};

Q_DECLARE_METATYPE(SharedVmrImageState)
Q_DECLARE_METATYPE(StateProperties)
Q_DECLARE_METATYPE(ImageTypes)
Q_DECLARE_METATYPE(LoadStatus)
Q_DECLARE_METATYPE(VisibilityStatus)
Q_DECLARE_METATYPE(PushOption)
