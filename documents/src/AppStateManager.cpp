/*
 * Keeps the shared face display flags in one process-wide object; both setters emit
 * faceStateChanged even when the values stay the same.
 */
#include "documents/AppStateManager.h"

AppStateManager* AppStateManager::instance() {
    static AppStateManager manager;
    return &manager;
}

void AppStateManager::setFaceState(bool showControlPoints, bool showDetectedFaces) {
    showControlPoints_ = showControlPoints;
    showDetectedFaces_ = showDetectedFaces;
    emit faceStateChanged();
}

void AppStateManager::setShowDetectedFaces(bool show) {
    showDetectedFaces_ = show;
    emit faceStateChanged();
}
