/*
 * Builds the edit state of an image, either fresh with default parameters or as a copy that holds
 * its own preset and parameter objects instead of sharing the source's.
 */
#include "documents/VmrImageState.h"

SharedVmrImageState VmrImageState::initial() {
    auto state = SharedVmrImageState::create();
    state->preset = QSharedPointer<Preset>::create();
    state->uberParams = QSharedPointer<UberParams>::create();  // all bytes zero
    state->uberParams->value = 100;
    state->uberParams->basePosition = 0;
    state->rawParams = QSharedPointer<VMRRAWParams>::create();
    VMRRAWParams::setDefaults(*state->rawParams);
    return state;
}

SharedVmrImageState VmrImageState::clone() const {
    auto copy = SharedVmrImageState::create();
    copy->preset = QSharedPointer<Preset>::create();
    // Without a source preset the copy keeps the blank one, whereas absent parameter objects are
    // not created here.
    if (preset) copy->preset->copyFrom(*preset);
    if (uberParams) copy->uberParams = QSharedPointer<UberParams>::create(*uberParams);
    if (rawParams) copy->rawParams = QSharedPointer<VMRRAWParams>::create(*rawParams);
    copy->cropSettings = cropSettings;
    return copy;
}
