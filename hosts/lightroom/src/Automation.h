// A scripted user for runs without one (tests and demonstrations), switched on by the
// environment: VELMORA_LR_AUTOMATE = "apply", "cancel" or "close", optionally followed
// by ":N" to wait until N photos are open (the files of later starts included);
// VELMORA_LR_SHORTCUT = a window shortcut pressed on each photo in turn, twice as often
// on each next one, so that every photo gets corrections of its own; VELMORA_LR_GRAB =
// a PNG the window is grabbed to before the action. Message boxes are answered with OK
// and their text is written to standard error, as is "ready" once the window shows.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class LRMainWindow;

class Automation : public QObject {
public:
    static std::unique_ptr<Automation> fromEnvironment();

    void installMessageBoxHook();
    void attach(LRMainWindow* window);

private:
    void tick(int quietTicks);
    void correctEachPhoto();
    void act();

    QString action_;
    int wantedImages_ = 0;
    QString shortcut_;
    QString grabPath_;
    QPointer<LRMainWindow> window_;
    bool done_ = false;
};
