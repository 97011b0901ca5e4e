// The window's keyboard actions and the quick-correction steps they share with the
// quick-correction rows of the page grid.
#include <QAction>
#include <QKeySequence>

#include "mainwindow/MainWindow.h"
#include "mainwindow/StartupOptions.h"
#include "views/GlobalOperationsManager.h"
#include "views/ImageArea.h"
#include "views/OpenFileManager.h"

namespace {

// Limits for stepStrength, also used as the fixed targets of the minimum and maximum actions.
constexpr int kStrengthMin = 0;
constexpr int kStrengthMax = 200;
// One signed scale over two parameters: stepExposure puts values above zero into strength and the
// others into the finishing exposure.
constexpr int kExposureMin = -100;
constexpr int kExposureMax = 150;
constexpr int kDeltaLimit = 255;

// The seven actions of each quick-correction row, by key-table number, in the order
// small step up, small step down, step up, step down, to minimum, to maximum, reset.
constexpr int kRowActions[5][7] = {
    {11, 12, 13, 14, 15, 16, 17},  // strength
    {18, 19, 20, 21, 23, 22, 24},  // exposure
    {25, 26, 27, 28, 30, 29, 31},  // red
    {32, 33, 34, 35, 37, 36, 38},  // green
    {39, 40, 41, 42, 44, 43, 45},  // blue
};

// Returns a reference into the caller's params, so assigning to it changes them directly; it is
// valid only as long as they are. Any channel other than 0 or 1 means blue.
int32_t& channelOf(VMRParams& params, int channel) {
    return channel == 0 ? params.iDeltaR : channel == 1 ? params.iDeltaG : params.iDeltaB;
}

}  // namespace

// Numbers start at 1 and follow the order in which createShortcutActions made the actions, so
// number 1 is index 0. Out-of-range numbers give nullptr, which callers have to test.
QAction* MainWindow::shortcutAction(int number) const {
    return number >= 1 && number <= m_shortcutActions.size() ? m_shortcutActions.at(number - 1) : nullptr;
}

// Covers only the five actions listed in m_zoomActions; fill and zoom lock are not among them. The
// zoom buttons follow because their clicks check the action's enabled state.
void MainWindow::setZoomActionsEnabled(bool enabled) {
    for (QAction* action : m_zoomActions) action->setEnabled(enabled);
}

void MainWindow::createShortcutActions() {
    // One action: attached to `target`, keys in the window's context, `effect` on trigger.
    auto make = [this](QWidget* target, const QList<QKeySequence>& keys, auto effect, bool checkable = false) {
        // Each call appends one action, and its position becomes its number. Inserting, removing
        // or moving a make call shifts all later numbers, and kRowActions would then trigger the
        // wrong steps.
        auto* action = new QAction(this);
        action->setCheckable(checkable);
        // An action without keys is still created and numbered, so that the mouse dispatch can
        // reach it.
        if (!keys.isEmpty()) {
            action->setShortcuts(keys);
            action->setShortcutContext(Qt::WindowShortcut);
        }
        // Qt considers an action's keys only through a widget it was added to, and only while that
        // widget is visible and enabled. The choice of target therefore decides when the keys
        // work.
        target->addAction(action);
        connect(action, &QAction::triggered, this, effect);
        m_shortcutActions << action;
        return action;
    };
    auto key = [](int code) { return QList<QKeySequence>{QKeySequence(code)}; };
    // Copied into the lambdas below, so they keep the value from the time the actions were
    // created.
    const double ratio = m_devicePixelRatio;

    QAction* fitOr100 = make(this, key(Qt::Key_Z), [this, ratio] {
        // With no current image area the key does nothing. Otherwise it leaves fit for a zoom of
        // 1/ratio, which is 0.5 at a device pixel ratio of 2, and returns to fit from any other
        // mode.
        if (ImageArea* area = currentImageArea()) {
            if (area->zoomMode() == AbstractImageArea::ZoomFit) area->setZoom(float(1.0 / ratio));
            else area->setZoomMode(AbstractImageArea::ZoomFit);
        }
    });
    m_fillAction = make(ui->zoomToFillButton, key(Qt::Key_At), [this](bool checked) {
        if (checked) {
            // Synchronizing is off while all areas get the fill mode, and afterwards returns to
            // what the lock button shows instead of simply being switched on.
            ui->pageGridView->setSynchronize(false);
            ui->pageGridView->setZoomModeAll(AbstractImageArea::ZoomFill);
            ui->pageGridView->setSynchronize(ui->zoomLockButton->isChecked());
        } else {
            ui->pageGridView->setZoomModeAll(AbstractImageArea::ZoomFit);
        }
        // A key press toggles only the action and a click starts at the button, so both are set to
        // match. setChecked emits neither clicked nor triggered, so this cannot loop.
        ui->zoomToFillButton->setChecked(checked);
        m_fillAction->setChecked(checked);
    }, true);
    m_clippingAction = make(ui->clippingWarningButton, key(Qt::Key_NumberSign), [this](bool checked) {
        ui->histogram->setClipping(checked, checked);
        on_histogramClippingChanged(checked, checked);
        ui->clippingWarningButton->setChecked(checked);
        m_clippingAction->setChecked(checked);
    }, true);
    QAction* fit = make(this, key(Qt::CTRL + Qt::Key_0), [this] {
        if (ImageArea* area = currentImageArea()) area->setZoomMode(AbstractImageArea::ZoomFit);
    });
    QAction* actual = make(this, key(Qt::CTRL + Qt::Key_1), [this, ratio] {
        if (ImageArea* area = currentImageArea()) area->setZoom(float(1.0 / ratio));
    });
    // Two keys, because plus is the shifted equals key on many keyboards and a key of its own on
    // the keypad.
    QAction* zoomIn = make(this, {QKeySequence(Qt::CTRL + Qt::Key_Equal), QKeySequence(Qt::CTRL + Qt::Key_Plus)}, [this] {
        if (ImageArea* area = currentImageArea()) area->zoomIn();
    });
    QAction* zoomOut = make(this, key(Qt::CTRL + Qt::Key_Minus), [this] {
        if (ImageArea* area = currentImageArea()) area->zoomOut();
    });
    m_zoomLockAction = make(ui->zoomLockButton, key(Qt::Key_Exclam), [this](bool checked) {
        ui->pageGridView->setSynchronize(checked);
        ui->zoomLockButton->setChecked(checked);
        m_zoomLockAction->setChecked(checked);
    }, true);
    make(this, key(Qt::Key_QuoteLeft), [this] { toggleFullScreen(); });
    make(ui->toggleQuickCorrectButton, key(Qt::Key_Dollar), [this] { ui->toggleQuickCorrectButton->click(); }, true);

    // Strength (11 to 17).
    make(ui->strengthWidget, key(Qt::ALT + Qt::Key_BracketRight), [this] { stepStrength(1, false); });
    make(ui->strengthWidget, key(Qt::ALT + Qt::Key_BracketLeft), [this] { stepStrength(-1, false); });
    // Without Alt a step is 5, with Alt it is 1. Exposure and colours use the same sizes.
    make(ui->strengthWidget, key(Qt::Key_BracketRight), [this] { stepStrength(5, false); });
    make(ui->strengthWidget, key(Qt::Key_BracketLeft), [this] { stepStrength(-5, false); });
    QWidget* quick = ui->quickCorrectWidget;
    // No keys for these three: they are numbers 15 to 17, reached by a click with modifiers. Here
    // minimum is made before maximum, unlike in the other rows.
    make(quick, {}, [this] { stepStrength(kStrengthMin, true); });
    make(quick, {}, [this] { stepStrength(kStrengthMax, true); });
    make(quick, {}, [this] { stepStrength(100, true); });
    // Exposure (18 to 24): kind 0 steps, 1 sets, 2 resets.
    make(quick, key(Qt::ALT + Qt::Key_Apostrophe), [this] { stepExposure(1, 0); });
    make(quick, key(Qt::ALT + Qt::Key_Semicolon), [this] { stepExposure(-1, 0); });
    make(quick, key(Qt::Key_Apostrophe), [this] { stepExposure(5, 0); });
    make(quick, key(Qt::Key_Semicolon), [this] { stepExposure(-5, 0); });
    // Maximum is made first, so it is number 22 and minimum 23. That is why kRowActions lists 23
    // before 22 in this row, and likewise in the colour rows.
    make(quick, {}, [this] { stepExposure(kExposureMax, 1); });
    make(quick, {}, [this] { stepExposure(kExposureMin, 1); });
    // The 0 is not used: kind 2 takes its value from the latest persistent preset.
    make(quick, {}, [this] { stepExposure(0, 2); });
    // Red, green and blue (25 to 45).
    const int channelKeys[3] = {Qt::Key_Comma, Qt::Key_Period, Qt::Key_Slash};
    // Seven actions per channel, so red starts at 25, green at 32 and blue at 39. Each channel has
    // a single key: Shift reverses the direction and Alt makes the step small.
    for (int channel = 0; channel < 3; ++channel) {
        const int k = channelKeys[channel];
        make(quick, key(Qt::ALT + k), [this, channel] { stepColour(channel, 1, false); });
        make(quick, key(Qt::ALT + Qt::SHIFT + k), [this, channel] { stepColour(channel, -1, false); });
        make(quick, key(k), [this, channel] { stepColour(channel, 5, false); });
        make(quick, key(Qt::SHIFT + k), [this, channel] { stepColour(channel, -5, false); });
        make(quick, {}, [this, channel] { stepColour(channel, kDeltaLimit, true); });
        make(quick, {}, [this, channel] { stepColour(channel, -kDeltaLimit, true); });
        make(quick, {}, [this, channel] { stepColour(channel, 0, true); });
    }
    // Number 46. It is kept in a variable because the quick-correction widget receives it below.
    QAction* skip = make(quick, key(Qt::Key_Backslash), [this] { clearQuickCorrections(); });
    // Bars, the top global operation and navigation (47 to 56).
    make(this, key(Qt::Key_Tab), [this] { toggleAllBars(); });
    make(this, key(Qt::SHIFT + Qt::Key_Tab), [this] { cycleSideBars(); });
    // Return and the keypad's Enter are different key codes, so both are bound.
    make(this, {QKeySequence(Qt::CTRL + Qt::Key_Return), QKeySequence(Qt::CTRL + Qt::Key_Enter)},
         [this] { m_globalOperationsManager->dispatchFirst(); });
    make(this, key(Qt::Key_Escape), [this] { m_globalOperationsManager->dispatchSecond(); });
    QAction* next = make(ui->pageGridView, key(Qt::Key_Right), [this] { m_openFileManager->selectNextFile(); });
    QAction* previous = make(ui->pageGridView, key(Qt::Key_Left), [this] { m_openFileManager->selectPreviousFile(); });
    // Narrows the window-wide context set by make, so that the plain arrows act only while the
    // focus is in the page grid and stay usable in other controls. The Shift variants below remain
    // window-wide.
    next->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    previous->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    make(this, key(Qt::SHIFT + Qt::Key_Right), [this] { m_openFileManager->selectNextPage(); });
    make(this, key(Qt::SHIFT + Qt::Key_Left), [this] { m_openFileManager->selectPreviousPage(); });
    make(this, key(Qt::SHIFT + Qt::Key_Up), [this] { m_openFileManager->selectFirstPage(); });
    make(this, key(Qt::SHIFT + Qt::Key_Down), [this] { m_openFileManager->selectLastPage(); });

    // Has to be filled here, after its five actions exist, for setZoomActionsEnabled to have any
    // effect.
    m_zoomActions = {actual, zoomIn, zoomOut, fit, fitOr100};
    ui->quickCorrectWidget->setActions(ui->actionSync, ui->actionCopySettings, ui->actionPasteSettings, skip);
    // Ctrl+S saves and closes in the host-apply layout; in the desktop program it belongs
    // to Save, and two actions on one key would leave it dead for both.
    if (m_options->hostApplyMode) {
        ui->actionSaveAndClose->setShortcuts({QKeySequence(Qt::CTRL + Qt::Key_S)});
        ui->actionSaveAndClose->setShortcutContext(Qt::WindowShortcut);
    }

    // Button bindings: one click is one action, and nothing while the action is disabled.
    auto activateIfEnabled = [](QAction* action) {
        if (action->isEnabled()) action->activate(QAction::Trigger);
    };
    // The button has already toggled itself, so its state is passed on as it is. Activating the
    // action instead would flip the action's own state, which might not match the button's.
    connect(ui->zoomLockButton, &QAbstractButton::clicked, this, [this](bool checked) { emit m_zoomLockAction->triggered(checked); });
    connect(ui->clippingWarningButton, &QAbstractButton::clicked, this, [this](bool checked) { emit m_clippingAction->triggered(checked); });
    // Here the action flips its own state, and its effect then sets the button to match.
    connect(ui->zoomToFillButton, &QAbstractButton::clicked, this, [this, activateIfEnabled] { activateIfEnabled(m_fillAction); });
    connect(ui->zoomInButton, &QAbstractButton::clicked, this, [zoomIn, activateIfEnabled] { activateIfEnabled(zoomIn); });
    connect(ui->zoomOutButton, &QAbstractButton::clicked, this, [zoomOut, activateIfEnabled] { activateIfEnabled(zoomOut); });
    connect(ui->zoomIcon, &QAbstractButton::clicked, this, [fitOr100, activateIfEnabled] { activateIfEnabled(fitOr100); });

    // The rows' mouse dispatch.
    connect(ui->pageGridView, &PageGridView::quickCorrectChanged, this, &MainWindow::quickCorrectAction);
    // Clicks in this widget and in the page grid's rows end in the same method; the kind given
    // here is used as the row index.
    connect(ui->quickCorrectWidget, &QuickCorrectWidget::quickCorrectChanged, this,
            [this](int kind, int button, Qt::KeyboardModifiers modifiers) { quickCorrectAction(kind, button, modifiers); });
}

void MainWindow::quickCorrectAction(int item, int button, Qt::KeyboardModifiers modifiers) {
    // Keeps the row index within the five rows of kRowActions and ignores other mouse buttons.
    if (item < 0 || item > 4 || (button != Qt::LeftButton && button != Qt::RightButton)) return;
    const bool left = button == Qt::LeftButton;
    // Drops flags such as the keypad modifier, which would otherwise make a plain click fail the
    // comparison with NoModifier.
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    int slot = -1;  // 1-based position in the row
    // Shift wins over Alt, and Alt over Ctrl, so Shift+Alt with the left button is a small step
    // up. Ctrl resets with either button. Meta alone matches nothing and leaves -1.
    if (held == Qt::NoModifier) slot = left ? 3 : 4;
    else if (held & Qt::ShiftModifier) slot = left ? 1 : 2;
    else if (held & Qt::AltModifier) slot = left ? 5 : 6;
    else if (held & Qt::ControlModifier) slot = 7;
    if (slot < 0) return;
    // Going through the action gives mouse and keyboard the same effect. Alt with a left click on
    // the red row is slot 5, hence number 30, which sets red to -255.
    if (QAction* action = shortcutAction(kRowActions[item][slot - 1])) action->activate(QAction::Trigger);
}

// With fixed set, step is the target value itself; otherwise it is added to what the strength
// widget shows, not to a value read from the image. From 198, a step of 5 gives 203, held to 200.
void MainWindow::stepStrength(int step, bool fixed) {
    if (!m_currentImage) return;
    // The strength scale ends at 0 and 200: a step beyond would apply a value the
    // strength display cannot show.
    const int value = qBound(kStrengthMin, fixed ? step : ui->strengthWidget->value() + step, kStrengthMax);
    m_currentImage->setUberValue(value, SEPARATE, false);
}

void MainWindow::stepExposure(int step, int kind) {
    if (!m_currentImage || !m_currentImage->preset()) return;
    // Works on a copy of layer 0, so the preset is not edited directly; the change takes effect
    // through setCorrectionParams below.
    VMRParams params = *m_currentImage->preset()->layerParams(0);
    int value = 0;
    if (kind == 0) {
        value = step + m_currentImage->strength();
    } else if (kind == 1) {
        value = step;
    } else {
        // Without a persistent preset there is nothing to reset to, and the image is left
        // untouched.
        if (!m_latestPersistentPreset) return;
        value = m_latestPersistentPreset->layerParams(0)->strength;
    }
    // Applies to all three kinds, the reset value included: a strength of 148 plus 5 becomes 150.
    value = qBound(kExposureMin, value, kExposureMax);
    params.ASSOn = false;
    // Only one of the two parameters carries the value and the other is zeroed, so they never add
    // up. 30 gives strength 30 and finishing exposure 0; -20 gives strength 0 and finishing
    // exposure -20.
    if (value > 0) {
        params.strength = value;
        params.exposureOn = true;
        params.bGroupTone = true;
        params.bGroupFinishing = false;
        params.iFinishExposure = 0;
    } else {
        // Zero and below go through the finishing exposure.
        params.strength = 0;
        params.exposureOn = false;
        params.bGroupFinishing = true;
        params.iFinishExposure = value;
        params.bFinishExposure = true;
    }
    m_currentImage->setCorrectionParams(params, QStringLiteral("exposure"), SEPARATE);
}

// A fixed value is stored without a range check, so callers have to stay within the limit; the
// actions pass 255, -255 and 0. A relative step is held to it: 253 plus 5 gives 255.
void MainWindow::stepColour(int channel, int step, bool fixed) {
    if (!m_currentImage || !m_currentImage->preset()) return;
    VMRParams params = *m_currentImage->preset()->layerParams(0);
    params.bGroupQuickCorrect = true;
    // Refers into the local copy, so the assignment below has to happen before params is handed to
    // the image.
    int32_t& delta = channelOf(params, channel);
    delta = fixed ? step : qBound(-kDeltaLimit, delta + step, kDeltaLimit);
    m_currentImage->setCorrectionParams(params, QStringLiteral("color"), SEPARATE);
}

// Sets the three colour deltas to zero explicitly in addition to clearing the groups, and hands
// everything over as one correction. Without a current image or preset it does nothing.
void MainWindow::clearQuickCorrections() {
    if (!m_currentImage || !m_currentImage->preset()) return;
    VMRParams params = *m_currentImage->preset()->layerParams(0);
    VMRParams::clearGroups(params);
    params.iDeltaR = 0;
    params.iDeltaG = 0;
    params.iDeltaB = 0;
    m_currentImage->setCorrectionParams(params, QStringLiteral("skip"), SEPARATE);
}
