// The face overlays of a page's image areas as the application state asks for them:
// the eye control points on every area, the detection boxes on the current one.
#pragma once

#include <QList>

class ImageArea;

void setupFaceLayers(const QList<ImageArea*>& areas, ImageArea* current);
