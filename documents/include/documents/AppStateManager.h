// Process-wide display switches of the face tools, shared by widgets that do not know
// each other; they redraw on faceStateChanged. GUI thread only.
#pragma once

#include <QObject>

class AppStateManager : public QObject {
    Q_OBJECT
public:
    static AppStateManager* instance();

    bool showControlPoints() const { return showControlPoints_; }
    bool showDetectedFaces() const { return showDetectedFaces_; }

    // Both setters announce every call, also when nothing changed.
    void setFaceState(bool showControlPoints, bool showDetectedFaces);
    void setShowDetectedFaces(bool show);

signals:
    void faceStateChanged();

private:
    AppStateManager() = default;

    bool showControlPoints_ = false;
    bool showDetectedFaces_ = false;
};
