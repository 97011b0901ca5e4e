// Application-wide event filter that turns the space bar going down and up into two
// signals, so that holding it can show the uncorrected image.
#pragma once

#include <QObject>

class SpaceBarFilter : public QObject {
    Q_OBJECT
public:
    explicit SpaceBarFilter(QObject* parent = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void spacePressed();
    void spaceReleased();
};
