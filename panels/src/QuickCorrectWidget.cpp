/*
 * Builds the quick-corrections panel and moves values between its buttons and block 0 of the image
 * parameters. A click on a value button goes out as quickCorrectChanged with its kind, mouse
 * button and modifiers, followed by changed(false). Numbers come back through setParams,
 * setQuickCorrectValue and showDetection, which block the widget's own signals so that displaying
 * a value is not reported as an edit. setParams reads the strength that showDetection caches, so a
 * detection must be shown before the setParams call meant to use it.
 */
#include "panels/QuickCorrectWidget.h"

#include <QAction>
#include <QFile>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <algorithm>

#include "PanelForm.h"
#include "model/QVMRParams.h"
#include "model/VMRParams.h"
#include "views/ModifierButton.h"
#include "vmplat/core/PlatformImage.h"

namespace {

// The fixed policy keeps the button at its size hint, raised to minWidth by 20 when the hint is
// smaller.
ModifierButton* valueButton(QWidget* parent, const QString& name, const QString& text, int minWidth) {
    auto* b = new ModifierButton(parent);
    b->setObjectName(name);
    b->setText(text);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    b->setMinimumSize(minWidth, 20);
    b->setFlat(false);
    return b;
}

QPushButton* actionButton(QWidget* parent, const QString& name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

QSpacerItem* spacer(int width = 1) {
    return new QSpacerItem(width, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

}  // namespace

QuickCorrectWidget::QuickCorrectWidget(QWidget* parent) : GenericToolWidget(parent) {
    vmInitPanelResources();
    // Registered by name so that quickCorrectChanged can carry these argument types through a
    // queued connection.
    qRegisterMetaType<QuickCorrectAction>("QuickCorrectAction");
    qRegisterMetaType<Qt::MouseButton>("Qt::MouseButton");
    buildForm();

    QFile css(QStringLiteral(":/Style/quickcorrect-styles.css"));
    if (css.open(QIODevice::ReadOnly | QIODevice::Text)) setStyleSheet(QString::fromUtf8(css.readAll()));

    showAction_ = new QAction(tr("Show Quick Corrections"), this);
    showAction_->setObjectName(QStringLiteral("showQuickCorrectionsAction"));
    showAction_->setCheckable(true);
    showAction_->setShortcutContext(Qt::WindowShortcut);
    bindShowAction(QStringLiteral("ShowQuickCorrectionsTool"), showAction_, showButton, false);

    // Switching the group on or off is a step of its own, never a continuation of the
    // previous one, whichever way it goes.
    connect(quickCorrectionsRadioButton, &QAbstractButton::toggled, this, [this] { emit changed(false); });
    setGroupButton(quickCorrectionsRadioButton);
    for (QWidget* w : std::initializer_list<QWidget*>{strengthBigButton, exposureBigButton, redChannelButton,
                                                      greenChannelButton, blueChannelButton, skipButton, syncButton,
                                                      copyButton, pasteButton})
        installAutoEnableFilter({w});

    const struct {
        ModifierButton* button;
        const char* label;
        QuickCorrectAction kind;
    } values[] = {{strengthBigButton, QT_TR_NOOP("Strength"), QuickCorrectStrength},
                  {exposureBigButton, QT_TR_NOOP("Exposure"), QuickCorrectExposure},
                  {redChannelButton, QT_TR_NOOP("R"), QuickCorrectRed},
                  {greenChannelButton, QT_TR_NOOP("G"), QuickCorrectGreen},
                  {blueChannelButton, QT_TR_NOOP("B"), QuickCorrectBlue}};
    for (const auto& v : values) {
        // Only %1 is replaced, so the red button gets the format "R: %2"; the %2 left over is the
        // place for the number.
        v.button->setFormat(QStringLiteral("%1: %2").arg(tr(v.label), 0, QLatin1Char(' ')));
        // Copied into the lambda by value, since the values array is gone once the constructor
        // returns.
        const QuickCorrectAction kind = v.kind;
        connect(v.button, &ModifierButton::clicked, this,
                [this, kind](Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
                    // The specific signal goes first: a directly connected handler of
                    // quickCorrectChanged has finished before changed is heard.
                    emit quickCorrectChanged(kind, button, modifiers);
                    emit changed(false);
                });
    }
    connect(quickCorrectionsRadioButton, &QAbstractButton::toggled, this,
            &QuickCorrectWidget::on_quickCorrectionsRadioButton_toggled);
    connect(helpButton, &QAbstractButton::clicked, this, &QuickCorrectWidget::on_helpButton_clicked);
    connect(syncButton, &QAbstractButton::clicked, this, &QuickCorrectWidget::on_syncButton_clicked);
    connect(copyButton, &QAbstractButton::clicked, this, &QuickCorrectWidget::on_copyButton_clicked);
    connect(pasteButton, &QAbstractButton::clicked, this, &QuickCorrectWidget::on_pasteButton_clicked);
    connect(skipButton, &QAbstractButton::clicked, this, &QuickCorrectWidget::on_skipButton_clicked);
}

QuickCorrectWidget::~QuickCorrectWidget() = default;

void QuickCorrectWidget::buildForm() {
    setObjectName(QStringLiteral("QuickCorrectWidget"));
    setWindowTitle(QStringLiteral("Form"));
    resize(315, 228);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    panelform::Header h = panelform::buildHeader(this, QStringLiteral("horizontalLayout"),
                                                 QStringLiteral("quickCorrectionsRadioButton"),
                                                 tr("QUICK CORRECTIONS"), false, false);
    quickCorrectionsRadioButton = h.groupButton;
    h.frame->layout()->setContentsMargins(12, 0, 9, 0);
    helpButton = h.helpButton;
    helpButton->setSizePolicy(QSizePolicy::Minimum, helpButton->sizePolicy().verticalPolicy());
    h.label->setObjectName(QStringLiteral("label"));
    h.label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    showButton = h.showButton;
    showButton->setFixedHeight(20);
    showButton->setMaximumWidth(QWIDGETSIZE_MAX);
    showButton->setStyleSheet(QStringLiteral("text-align: left; border: none;"));
    h.contentLayout->setContentsMargins(0, 0, 7, 6);
    QFrame* body = h.body;

    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setSpacing(12);
    bodyLayout->setContentsMargins(8, bodyLayout->contentsMargins().top(), 8, 14);

    auto* row1 = new QHBoxLayout();
    row1->setSpacing(0);
    strengthBigButton = valueButton(body, QStringLiteral("strengthBigButton"), tr("Strength: 100"), 100);
    exposureBigButton = valueButton(body, QStringLiteral("exposureBigButton"), tr("Exposure: 100"), 100);
    row1->addWidget(strengthBigButton);
    row1->addItem(spacer());
    row1->addWidget(exposureBigButton);
    bodyLayout->addLayout(row1);

    auto* row2 = new QHBoxLayout();
    row2->setSpacing(3);
    redChannelButton = valueButton(body, QStringLiteral("redChannelButton"), tr("R: 0"), 50);
    greenChannelButton = valueButton(body, QStringLiteral("greenChannelButton"), tr("G: 0"), 50);
    blueChannelButton = valueButton(body, QStringLiteral("blueChannelButton"), tr("B: 0"), 50);
    // Equal spacers on both sides keep the three channel buttons centred; the single spacer in the
    // row above pushes its two buttons to the edges instead.
    row2->addItem(spacer(40));
    row2->addWidget(redChannelButton);
    row2->addWidget(greenChannelButton);
    row2->addWidget(blueChannelButton);
    row2->addItem(spacer(40));
    bodyLayout->addLayout(row2);

    auto* row3 = new QHBoxLayout();
    row3->setSpacing(0);
    skipButton = actionButton(body, QStringLiteral("skipButton"), tr("SKIP"));
    skipButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    skipButton->setMinimumSize(100, 20);
    row3->addItem(spacer());
    row3->addWidget(skipButton);
    row3->addItem(spacer());
    bodyLayout->addLayout(row3);

    auto* row4 = new QHBoxLayout();
    row4->setSpacing(0);
    syncButton = actionButton(body, QStringLiteral("syncButton"), tr("SYNC"));
    copyButton = actionButton(body, QStringLiteral("copyButton"), tr("COPY"));
    pasteButton = actionButton(body, QStringLiteral("pasteButton"), tr("PASTE"));
    row4->addWidget(syncButton);
    row4->addItem(spacer());
    row4->addWidget(copyButton);
    row4->addItem(spacer());
    row4->addWidget(pasteButton);
    bodyLayout->addLayout(row4);
}

// Every exposure shown passes through here, whether it comes from setQuickCorrectValue, setParams
// or showDetection, so the button stays within kExposureMin and kExposureMax. A value outside is
// moved to the nearer limit.
void QuickCorrectWidget::showExposure(int value) {
    exposureBigButton->setValue(std::clamp(value, kExposureMin, kExposureMax));
}

// Shows a single value without touching any parameters. Only the exposure is clamped; the other
// numbers go to their buttons as given, and an unknown kind is ignored.
void QuickCorrectWidget::setQuickCorrectValue(QuickCorrectAction kind, int value) {
    const QSignalBlocker blocker(this);
    switch (kind) {
    case QuickCorrectStrength:
        strengthBigButton->setValue(value);
        break;
    case QuickCorrectExposure:
        showExposure(value);
        break;
    case QuickCorrectRed:
        redChannelButton->setValue(value);
        break;
    case QuickCorrectGreen:
        greenChannelButton->setValue(value);
        break;
    case QuickCorrectBlue:
        blueChannelButton->setValue(value);
        break;
    default:
        break;
    }
}

void QuickCorrectWidget::setActions(QAction* sync, QAction* copy, QAction* paste, QAction* skipAct) {
    syncAction = sync;
    copyAction = copy;
    pasteAction = paste;
    skipAction = skipAct;
}

// Writes the switch and the three channel deltas into block 0, and nothing when params is null or
// has no layers. Strength and exposure are not written here; a listener learns of clicks on those
// through quickCorrectChanged.
void QuickCorrectWidget::fillParams(QVMRParams* params) {
    if (!params || params->layerCount() < 1) return;
    VMRParams& p = params->block(0);
    p.bGroupQuickCorrect = quickCorrectionsRadioButton->isChecked();
    p.iDeltaR = redChannelButton->value().toInt();
    p.iDeltaG = greenChannelButton->value().toInt();
    p.iDeltaB = blueChannelButton->value().toInt();
}

// Loads the panel from block 0. The strength button is left as it is; setQuickCorrectValue is what
// fills it.
void QuickCorrectWidget::setParams(const QVMRParams* params) {
    // Blocks this widget only, not its children: setChecked below can still fire the radio
    // button's toggled signal and update the help icon, while the changed signal it would cause is
    // dropped.
    const QSignalBlocker blocker(this);
    if (!params || params->layerCount() < 1) return;
    const VMRParams& p = params->block(0);
    quickCorrectionsRadioButton->setChecked(p.bGroupQuickCorrect);
    // A cached detection wins over the stored strength while ASSOn is set. If the result is 0, a
    // switched-on finishing exposure stands in: with no detection, strength 0, both finishing
    // flags set and iFinishExposure 35, showExposure gets 35, while a strength of 40 would be
    // passed on as 40 whatever the finishing values.
    int exposure = (p.ASSOn && detectedStrengthValid) ? detectedStrength : p.strength;
    if (exposure == 0 && p.bFinishExposure && p.bGroupFinishing) exposure = p.iFinishExposure;
    showExposure(exposure);
    redChannelButton->setValue(p.iDeltaR);
    greenChannelButton->setValue(p.iDeltaG);
    blueChannelButton->setValue(p.iDeltaB);
}

// Caches the detector's strength for later setParams calls, but only when there is a layer, ASSOn
// is set and the detector has reported one.
void QuickCorrectWidget::showDetection(const QVMRParams* params, const VMRDetector* detector) {
    const QSignalBlocker blocker(this);
    if (params && params->layerCount() >= 1 && params->block(0).ASSOn && detector && detector->strengthReported) {
        showExposure(detector->reportedStrength);
        // The reported number is kept unclamped; showExposure limits only what is displayed.
        detectedStrength = detector->reportedStrength;
        detectedStrengthValid = true;
    } else {
        // The number on the button stays; dropping the flag only makes the next setParams start
        // from p.strength.
        detectedStrengthValid = false;
    }
}

void QuickCorrectWidget::on_quickCorrectionsRadioButton_toggled(bool checked) {
    helpButton->setIcon(panelform::helpIcon(checked));
}

void QuickCorrectWidget::on_helpButton_clicked() {
    openHelpPage(QStringLiteral("/assets/redirect/v3-help-quickcorrectiongroup.html"));
}

// This handler and the three after it change nothing in the panel themselves. With a null action
// the click has no effect.
void QuickCorrectWidget::on_syncButton_clicked() {
    if (syncAction) syncAction->trigger();
}

void QuickCorrectWidget::on_copyButton_clicked() {
    if (copyAction) copyAction->trigger();
}

void QuickCorrectWidget::on_pasteButton_clicked() {
    if (pasteAction) pasteAction->trigger();
}

void QuickCorrectWidget::on_skipButton_clicked() {
    if (skipAction) skipAction->trigger();
}
