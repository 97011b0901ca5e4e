// The Qt-aware host's stand-in for the user: once the editor of a filter run shows its
// page, it presses the given window shortcut a number of times, grabs the window to a
// PNG when asked, and then clicks Apply or Cancel or closes the window. An about box is
// grabbed and closed the same way. It knows the editor only by its class and object
// names, as a host knows nothing of the UI library's code.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace vmhost {

class UiDriver : public QObject {
    Q_OBJECT
public:
    struct Script {
        QString action = QStringLiteral("apply");  // apply, cancel, close or none
        QString shortcut;                           // portable key text, e.g. ","
        int repeat = 1;
        QString grabPath;       // the editor window
        QString screenGrabPath; // the whole screen, host window included
        QString aboutGrabPath;  // the about box
    };
    explicit UiDriver(const Script& script, QObject* parent = nullptr);

    int editorsSeen() const { return editorsSeen_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onPageLoaded();

private:
    void settleThen(int quietTicks);
    void finish();

    Script script_;
    QPointer<QWidget> editor_;
    int editorsSeen_ = 0;
    bool acted_ = false;
};

}  // namespace vmhost
