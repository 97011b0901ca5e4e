/*
 * Plays a user at the editor window, steered by environment variables. Once attached, it polls on
 * single-shot timers until enough photos are open and background work has stopped, then presses
 * the shortcut on each photo, and a little later grabs the window and closes it or clicks a
 * button. Everything runs from the event loop, so nothing happens before that loop starts.
 */
#include "Automation.h"

#include <QAbstractButton>
#include <QAction>
#include <QKeySequence>
#include <QMessageBox>
#include <QThreadPool>
#include <QTimer>
#include <cstdio>

#include "views/OpenFileManager.h"
#include "vmlr/LRMainWindow.h"

namespace {

constexpr int kTickMs = 100;
// One idle tick may just fall between two jobs, so three in a row are required.
constexpr int kQuietTicks = 3;

void say(const QString& text) {
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::fflush(stderr);
}

}  // namespace

std::unique_ptr<Automation> Automation::fromEnvironment() {
    const QString script = qEnvironmentVariable("VELMORA_LR_AUTOMATE");
    if (script.isEmpty()) return nullptr;
    auto automation = std::make_unique<Automation>();
    // "apply:3" gives the action "apply" and 3 photos; without a number toInt() yields 0, which
    // tick() raises to 1.
    const QStringList parts = script.split(QLatin1Char(':'));
    automation->action_ = parts.value(0);
    automation->wantedImages_ = parts.value(1).toInt();
    automation->shortcut_ = qEnvironmentVariable("VELMORA_LR_SHORTCUT");
    automation->grabPath_ = qEnvironmentVariable("VELMORA_LR_GRAB");
    return automation;
}

void Automation::installMessageBoxHook() {
    // The lambda captures nothing, so the hook stays valid after this object is gone.
    MainWindow::setMessageBoxHook([](QMessageBox* box) {
        say(QStringLiteral("message: ") + box->text() + QLatin1Char(' ') + box->informativeText());
        return static_cast<int>(QMessageBox::Ok);
    });
}

void Automation::attach(LRMainWindow* window) {
    window_ = window;
    say(QStringLiteral("ready"));
    tick(kQuietTicks);
}

void Automation::tick(int quietTicks) {
    QTimer::singleShot(kTickMs, this, [this, quietTicks] {
        // window_ turns null when the window is destroyed, which ends the chain of timers.
        if (!window_ || done_) return;
        const QList<SharedVmrImage> images = window_->openFileManager()->openImages();
        const SharedVmrImage current = window_->openFileManager()->currentImage();
        const bool loaded = current && (current->loadStatus() == LowResLoaded || current->loadStatus() == Loaded);
        const bool settled = QThreadPool::globalInstance()->activeThreadCount() == 0 && loaded &&
                             images.size() >= qMax(1, wantedImages_);
        // Any busy tick starts the count again from kQuietTicks.
        if (!settled) return tick(kQuietTicks);
        if (quietTicks > 1) return tick(quietTicks - 1);
        done_ = true;
        correctEachPhoto();
        // The last photo's corrections render before the window is grabbed.
        QTimer::singleShot(kTickMs * kQuietTicks, this, [this] { act(); });
    });
}

void Automation::correctEachPhoto() {
    if (shortcut_.isEmpty()) return;
    const QKeySequence wanted(shortcut_, QKeySequence::PortableText);
    QAction* found = nullptr;
    for (QAction* action : window_->findChildren<QAction*>()) {
        // With several matches the last one found is used.
        if (action->shortcuts().contains(wanted)) found = action;
    }
    if (!found) return say(QStringLiteral("no shortcut ") + shortcut_);
    const int count = window_->openFileManager()->openImages().size();
    for (int i = 0; i < count; ++i) {
        window_->openFileManager()->setCurrentFileIndex(i);
        // The first photo gets 2 presses, the second 4, the third 8.
        for (int n = 0; n < 2 << i; ++n) found->trigger();
    }
}

void Automation::act() {
    if (!window_) return;
    // The grab comes first, while the window is still open.
    if (!grabPath_.isEmpty()) say((window_->grab().save(grabPath_, "PNG") ? "grabbed " : "could not grab ") + grabPath_);
    if (action_ == QLatin1String("close")) {
        window_->close();
        return;
    }
    // The window's own buttons, as the user clicks them.
    const QString name = action_ == QLatin1String("apply") ? QStringLiteral("applyButton") : QStringLiteral("cancelButton");
    // Any action other than "close" and "apply" leads to the cancel button.
    auto* button = window_->findChild<QAbstractButton*>(name);
    if (button && button->isEnabled()) button->click();
    else say(QStringLiteral("no usable ") + name);
}
