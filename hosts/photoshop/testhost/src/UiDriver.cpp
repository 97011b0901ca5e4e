/*
 * Plays a script against a plug-in's editor window and about box with no user present. The event
 * filter reacts to Show events: an about box is grabbed and accepted on the next event loop pass,
 * while an editor becomes the current one and waits for its page. From there control runs through
 * onPageLoaded, which triggers the scripted shortcut, then settleThen, which polls the global
 * thread pool, and finally finish, which saves the grabs and performs the closing action. These
 * steps share editor_ and acted_, and the polling stops once the editor is gone.
 */
#include "UiDriver.h"

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QKeySequence>
#include <QMetaMethod>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>
#include <cstdio>

#include "vmsys/xcb.h"

namespace vmhost {

namespace {

// The pool is looked at this often while the editor's background work settles.
constexpr int kSettleTickMs = 100;
// Consecutive idle looks taken as settled.
constexpr int kQuietTicks = 3;

// The owner the X server holds for a shown window (its WM_TRANSIENT_FOR; 0: none), as a
// window manager sees it, not Qt's own record of it.
unsigned long long serverOwner(QWidget* widget) {
    // A failed connection, a missing native window and an absent property all give 0, so 0 alone
    // does not prove that the window has no owner.
    const std::unique_ptr<vmsys::xcb::Connection> x = vmsys::xcb::Connection::open();
    if (!x || !widget->windowHandle()) return 0;
    constexpr vmsys::xcb::Atom kTransientFor = 68;  // predefined WM_TRANSIENT_FOR
    const std::vector<std::uint32_t> owner =
        x->property32(static_cast<vmsys::xcb::Window>(widget->winId()), kTransientFor);
    return owner.size() == 1 ? owner[0] : 0;
}

bool grabTo(QWidget* widget, const QString& path) {
    // An empty path means no grab was requested, which counts as success.
    if (path.isEmpty() || !widget) return true;
    const bool ok = widget->grab().save(path, "PNG");
    std::fprintf(stderr, "vm_filter_host: %s %s\n", ok ? "grabbed" : "could not grab", qPrintable(path));
    return ok;
}

}  // namespace

UiDriver::UiDriver(const Script& script, QObject* parent) : QObject(parent), script_(script) {}

bool UiDriver::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    // Showing the same editor again is ignored, so hiding and reshowing it does not rerun the
    // script.
    if (widget->inherits("PluginMainWindow") && widget != editor_) {
        editor_ = widget;
        ++editorsSeen_;
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            std::fprintf(stderr, "vm_filter_host: editor owner 0x%llx\n", serverOwner(widget));
        acted_ = false;
        // The editor loads its page in the background; the script starts once it shows.
        const QMetaObject* meta = widget->metaObject();
        // The signal is looked up by its signature text, so the editor's class need not be known
        // here; if the lookup gives -1, a zero timer starts the script instead.
        const int signal = meta->indexOfSignal("pageLoaded(QList<SharedVmrImage>)");
        const int slot = metaObject()->indexOfSlot("onPageLoaded()");
        if (signal >= 0 && slot >= 0)
            QObject::connect(widget, meta->method(signal), this, metaObject()->method(slot), Qt::QueuedConnection);
        else
            QTimer::singleShot(0, this, &UiDriver::onPageLoaded);
    } else if (widget->inherits("AboutDialog")) {
        QPointer<QDialog> dialog = qobject_cast<QDialog*>(widget);
        const QString path = script_.aboutGrabPath;
        // Deferred so that the show can complete first; the QPointer covers a dialog destroyed
        // before the timer fires.
        QTimer::singleShot(0, this, [dialog, path] {
            if (!dialog) return;
            std::fprintf(stderr, "vm_filter_host: about box owner 0x%llx\n", serverOwner(dialog));
            grabTo(dialog, path);
            dialog->accept();
        });
    }
    return false;
}

void UiDriver::onPageLoaded() {
    // A page may load more than once per editor; only the first load runs the script.
    if (!editor_ || acted_) return;
    acted_ = true;
    if (!script_.shortcut.isEmpty()) {
        const QKeySequence wanted(script_.shortcut, QKeySequence::PortableText);
        QAction* found = nullptr;
        for (QAction* action : editor_->findChildren<QAction*>()) {
            if (action->shortcuts().contains(wanted)) {
                found = action;
                break;
            }
        }
        if (!found) std::fprintf(stderr, "vm_filter_host: no shortcut %s\n", qPrintable(script_.shortcut));
        for (int i = 0; found && i < script_.repeat; ++i) found->trigger();
    }
    settleThen(kQuietTicks);
}

void UiDriver::settleThen(int quietTicks) {
    // With three ticks needed, a pool that stays idle finishes at about 300 ms; if the look at 200
    // ms finds it busy, the count restarts and finishing moves to about 500 ms.
    QTimer::singleShot(kSettleTickMs, this, [this, quietTicks] {
        if (!editor_) return;
        const bool idle = QThreadPool::globalInstance()->activeThreadCount() == 0;
        if (!idle) return settleThen(kQuietTicks);
        if (quietTicks > 1) return settleThen(quietTicks - 1);
        finish();
    });
}

void UiDriver::finish() {
    // Grabs come before the action, which may close the editor.
    grabTo(editor_, script_.grabPath);
    if (!script_.screenGrabPath.isEmpty()) {
        QScreen* screen = QGuiApplication::primaryScreen();
        const bool ok = screen && screen->grabWindow(0).save(script_.screenGrabPath, "PNG");
        std::fprintf(stderr, "vm_filter_host: %s %s\n", ok ? "grabbed" : "could not grab",
                     qPrintable(script_.screenGrabPath));
    }
    const QString& action = script_.action;
    if (action == QLatin1String("close")) {
        editor_->close();
    } else if (action == QLatin1String("apply") || action == QLatin1String("cancel")) {
        // Buttons are found by object name, and click() does nothing on a disabled one. Any other
        // action text leaves the editor open.
        const QString name = action == QLatin1String("apply") ? QStringLiteral("applyButton") : QStringLiteral("cancelButton");
        if (auto* button = editor_->findChild<QAbstractButton*>(name)) button->click();
        else std::fprintf(stderr, "vm_filter_host: the editor has no %s\n", qPrintable(name));
    }
}

}  // namespace vmhost
