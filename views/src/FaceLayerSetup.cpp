/*
 * Brings face overlays in line with the application state: control points on each area given,
 * detected-face boxes on the current one.
 */
#include "views/FaceLayerSetup.h"

#include "documents/AppStateManager.h"
#include "documents/VmrImage.h"
#include "views/ImageArea.h"

void setupFaceLayers(const QList<ImageArea*>& areas, ImageArea* current) {
    AppStateManager* state = AppStateManager::instance();
    for (ImageArea* area : areas) {
        if (!area) continue;
        if (state->showControlPoints())
            area->setupSFBFacesLayers();
        else
            area->removeSFBFacesLayers();
    }
    if (!current) return;
    // The old boxes go first, so the call either rebuilds them or leaves none.
    current->removeFDFacesLayers();
    if (state->showDetectedFaces()) current->setupFDFacesLayers();
}
