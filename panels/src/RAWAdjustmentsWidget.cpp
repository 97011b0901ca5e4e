/*
 * Builds the RAW panel that offers lens correction, reprocessing and a menu for what happens when
 * RAW files are loaded. setRawInfo switches it between a supported and an unsupported look, while
 * setRawSettings and fillRawSettings copy the group switch and the lens box from and to a settings
 * record. For a supported image the group switch cannot stay off: groupSwitched turns it back on,
 * guided by the rawSupported flag that setRawInfo sets. User edits go out as changed or
 * requestEditor; the menu choice bypasses both and is written straight to the application
 * settings.
 */
#include "panels/RAWAdjustmentsWidget.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QSignalBlocker>
#include <QWidgetAction>

#include "PanelForm.h"
#include "controls/WheelEventFilter.h"
#include "environment/environment.h"
#include "model/QVMRParams.h"

namespace {

const char kOpenKey[] = "AlwaysOpenRawEditor";

// Returned by value without a copy, which QSettings does not allow; this depends on the guaranteed
// elision of C++17.
QSettings userSettings() {
    return QSettings(Environment::organisationName(), QCoreApplication::applicationName());
}

}  // namespace

RAWAdjustmentsWidget::RAWAdjustmentsWidget(QWidget* parent) : GenericToolWidget(parent) {
    vmInitPanelResources();
    buildForm();
    // This fixed width overrides the 341 that buildForm requested.
    setFixedWidth(305);
    WheelEventFilter::protectChildren(this);
    setGroupButton(RawRadioButton);
    installAutoEnableFilter({RawLensCheckBox});
    installAutoEnableFilter({reprocessButton});
    installAutoEnableFilter({reprocessAllButton});

    showAction_ = new QAction(this);
    showAction_->setObjectName(QStringLiteral("showRawAction"));
    showAction_->setCheckable(true);
    showAction_->setShortcut(QKeySequence(Qt::Key_R));
    showAction_->setShortcutContext(Qt::WindowShortcut);
    bindShowAction(QStringLiteral("ShowRawTool"), showAction_, showButton, false);

    // Until setRawInfo reports a supported image, the body shows only the not-supported note.
    RawNotSupportedLabel->setVisible(true);
    for (QWidget* w : std::initializer_list<QWidget*>{RawCameraLabel, RawLensLabel, RawLensCheckBox, reprocessButton,
                                                      reprocessAllButton})
        w->hide();

    // The icon first: when the step below turns a switched-off RAW switch back on, the
    // outer toggle's icon update must not come last and show the group off.
    connect(RawRadioButton, &QAbstractButton::toggled, this, &RAWAdjustmentsWidget::on_RawRadioButton_toggled);
    connect(RawRadioButton, &QAbstractButton::toggled, this, &RAWAdjustmentsWidget::groupSwitched);
    connect(helpButton, &QAbstractButton::clicked, this, &RAWAdjustmentsWidget::helpButtonClicked);
    connect(RawLensCheckBox, &QAbstractButton::toggled, this, [this] { emit changed(); });
    connect(reprocessButton, &QAbstractButton::clicked, this, [this] { emit requestEditor(CurrentImage); });
    connect(reprocessAllButton, &QAbstractButton::clicked, this, [this] { emit requestEditor(AllRawImages); });

    openGroup_ = new QActionGroup(this);
    openGroup_->setExclusive(true);
    const struct {
        // Address of the member that receives the new action, so one loop can create and assign
        // all three.
        QAction** action;
        const char* name;
        const char* text;
        // Number stored under kOpenKey; the switch after the menu is built reads the same numbers
        // back.
        int value;
    } choices[] = {{&openInRawEditorAction, "openInRawEditorAction", QT_TR_NOOP("Open in RAW Editor"), 0},
                   {&openInEditorAction, "openInEditorAction", QT_TR_NOOP("Open in Velmora"), 1},
                   {&askOnOpenAction, "askOnOpenAction", QT_TR_NOOP("Ask when I open RAW files"), 2}};
    for (const auto& c : choices) {
        auto* action = new QAction(tr(c.text), this);
        action->setObjectName(QString::fromLatin1(c.name));
        action->setCheckable(true);
        const int value = c.value;
        // triggered, unlike toggled, is not emitted by setChecked, so restoring the saved choice
        // below does not write it again.
        connect(action, &QAction::triggered, this, [action, value] {
            action->setChecked(true);
            Environment::storeSetting(QString::fromLatin1(kOpenKey), value);
        });
        *c.action = action;
    }

    rawMenu = new QMenu(this);
    rawMenu->setObjectName(QStringLiteral("rawMenu"));
    // The heading is a widget action so that the menu can hold a styled label. It stays out of
    // openGroup_, and setDefaultWidget takes ownership of the parentless label.
    auto* title = new QWidgetAction(this);
    auto* titleLabel = new QLabel(tr("Action to take when loading RAW files:"));
    titleLabel->setStyleSheet(QStringLiteral(
        "color:rgba(155,155,155,255); font-size: 13px; font-family: 'Open Sans';padding: 0 6px 3px 6px"));
    title->setDefaultWidget(titleLabel);
    rawMenu->addAction(title);
    for (QAction* a : {openInRawEditorAction, openInEditorAction, askOnOpenAction}) {
        openGroup_->addAction(a);
        rawMenu->addAction(a);
    }
    // A missing setting reads as 2, so asking is the default. Text that is no number converts to 0
    // and ticks the RAW editor entry, while a number such as 7 ticks nothing until the user picks
    // an entry.
    switch (userSettings().value(QString::fromLatin1(kOpenKey), 2).toInt()) {
    case 0:
        openInRawEditorAction->setChecked(true);
        break;
    case 1:
        openInEditorAction->setChecked(true);
        break;
    case 2:
        askOnOpenAction->setChecked(true);
        break;
    default:
        break;
    }
    rawMenuButton->setMenu(rawMenu);
}

RAWAdjustmentsWidget::~RAWAdjustmentsWidget() = default;

void RAWAdjustmentsWidget::buildForm() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("RAWAdjustmentsWidget"));
    setWindowTitle(QStringLiteral("Form"));
    resize(341, 202);
    panelform::Header h = panelform::buildHeader(this, QStringLiteral("gridLayout_2"), QStringLiteral("RawRadioButton"),
                                                 tr("RAW ADJUSTMENTS"), true, false);
    RawRadioButton = h.groupButton;
    helpButton = h.helpButton;
    helpButton->setStyleSheet(QStringLiteral("outline:none;border:none;"));
    h.label->setObjectName(QStringLiteral("label"));
    showButton = h.showButton;
    showButton->setMaximumHeight(20);
    showButton->setStyleSheet(QStringLiteral("text-align: left; border: none;"));
    rawMenuButton = new QToolButton(h.frame);
    rawMenuButton->setObjectName(QStringLiteral("rawMenuButton"));
    rawMenuButton->setFixedSize(21, 16);
    rawMenuButton->setIconSize(QSize(16, 16));
    rawMenuButton->setIcon(QIcon(QStringLiteral(":/Style/Images/raw-menu.svg")));
    rawMenuButton->setPopupMode(QToolButton::InstantPopup);
    rawMenuButton->setStyleSheet(QStringLiteral("border: none;"));
    // The cast relies on buildHeader giving the frame a horizontal layout. Inserting at the
    // label's index puts the menu button directly before the label.
    auto* headerLayout = static_cast<QHBoxLayout*>(h.frame->layout());
    headerLayout->insertWidget(headerLayout->indexOf(h.label), rawMenuButton);
    groupBox = h.body;

    auto* grid = new QGridLayout(groupBox);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(8, 12, 8, 14);
    auto* buttons = new QFrame(groupBox);
    buttons->setObjectName(QStringLiteral("frame_2"));
    buttons->setFrameShape(QFrame::NoFrame);
    buttons->setFrameShadow(QFrame::Plain);
    auto* buttonsLayout = new QVBoxLayout(buttons);
    buttonsLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    buttonsLayout->setSpacing(6);
    buttonsLayout->setContentsMargins(0, 0, 0, 0);
    reprocessButton = new QPushButton(tr("Reprocess RAW File"), buttons);
    reprocessButton->setObjectName(QStringLiteral("reprocessButton"));
    reprocessAllButton = new QPushButton(tr("Reprocess All RAW Files"), buttons);
    reprocessAllButton->setObjectName(QStringLiteral("reprocessAllButton"));
    for (QPushButton* b : {reprocessButton, reprocessAllButton}) {
        b->setFlat(true);
        buttonsLayout->addWidget(b, 0, Qt::AlignHCenter);
    }
    grid->addWidget(buttons, 1, 0, 1, 3);
    RawLensCheckBox = new QCheckBox(tr("Lens Correction"), groupBox);
    RawLensCheckBox->setObjectName(QStringLiteral("RawLensCheckBox"));
    RawLensCheckBox->setFixedWidth(140);
    RawCameraLabel = new QLabel(tr("camera not identified"), groupBox);
    RawCameraLabel->setObjectName(QStringLiteral("RawCameraLabel"));
    // At most the combo-box column: beside the 140-pixel lens box a full 164 would
    // overrun the body's width.
    RawCameraLabel->setMaximumSize(164, 22);
    RawCameraLabel->setMinimumHeight(22);
    RawLensLabel = new QLabel(tr("lens not identified"), groupBox);
    RawLensLabel->setObjectName(QStringLiteral("RawLensLabel"));
    RawLensLabel->setMaximumSize(164, 22);
    RawLensLabel->setMinimumHeight(22);
    RawLensLabel->setWordWrap(true);
    RawNotSupportedLabel = new QLabel(tr("RAW Adjustments not supported on this image"), groupBox);
    RawNotSupportedLabel->setObjectName(QStringLiteral("RawNotSupportedLabel"));
    RawNotSupportedLabel->setFixedHeight(22);
    RawNotSupportedLabel->setAlignment(Qt::AlignCenter);
    RawNotSupportedLabel->setEnabled(false);
    // Its space stays when hidden; its text may be cut rather than widen the panel.
    QSizePolicy keep(QSizePolicy::Ignored, QSizePolicy::Fixed);
    keep.setRetainSizeWhenHidden(true);
    RawNotSupportedLabel->setSizePolicy(keep);
    grid->addWidget(RawLensCheckBox, 3, 0);
    grid->addWidget(RawCameraLabel, 3, 1, 1, 2);
    grid->addWidget(RawLensLabel, 4, 1, 1, 2);
    grid->addWidget(RawNotSupportedLabel, 5, 0, 1, 3);
}

// Switching off with a supported image runs this twice. The outer call sets the button back on,
// whose toggled signal enters here again with nothing left to change and emits changed; then the
// outer call emits changed as well. Both times a listener finds the switch on. For an unsupported
// image the switch stays as set and changed goes out once.
void RAWAdjustmentsWidget::groupSwitched() {
    // A supported image is always developed: the switch comes straight back on.
    if (rawSupported) {
        groupBox->setEnabled(true);
        RawRadioButton->setChecked(true);
    }
    emit changed();
}

void RAWAdjustmentsWidget::on_RawRadioButton_toggled(bool checked) {
    helpButton->setIcon(panelform::helpIcon(checked));
}

void RAWAdjustmentsWidget::helpButtonClicked() {
    openHelpPage(QStringLiteral("/assets/redirect/v3-help-rawgroup.html"));
}

void RAWAdjustmentsWidget::setRawInfo(bool supported, const QString& camera, const QString& lens) {
    // Silences changed and requestEditor, not the children: groupSwitched and the icon update
    // still run on the switch's signals.
    const QSignalBlocker blocker(this);
    // Must be stored before the switch is touched. In the unsupported branch, groupSwitched would
    // otherwise still see a supported image and turn the switch on again.
    rawSupported = supported;
    const QList<QWidget*> rawControls = {RawCameraLabel, RawLensLabel, reprocessButton, reprocessAllButton, RawLensCheckBox};
    if (supported) {
        RawRadioButton->setChecked(true);
        RawNotSupportedLabel->hide();
        for (QWidget* w : rawControls) w->show();
        RawCameraLabel->setText(camera);
        RawLensLabel->setText(lens);
        setAutoEnable(true);
        groupBox->setEnabled(RawRadioButton->isChecked());
    } else {
        RawRadioButton->setChecked(false);
        RawNotSupportedLabel->show();
        // The camera and lens texts are only hidden and keep their last contents until the next
        // supported image.
        for (QWidget* w : rawControls) w->hide();
        setAutoEnable(false);
        groupBox->setEnabled(false);
    }
}

void RAWAdjustmentsWidget::setRawSettings(const QSharedPointer<VMRRAWParams>& settings) {
    if (!settings) return;
    const QSignalBlocker blocker(this);
    // With a supported image a stored 0 does not last: unchecking runs groupSwitched, which checks
    // the switch again before setChecked returns. The stored value shows only for an unsupported
    // image.
    RawRadioButton->setChecked(settings->adjustmentsEnabled != 0);
    RawLensCheckBox->setChecked(settings->lensCorrectionEnabled != 0);
    // Comes last because it reads the switch after groupSwitched may have turned it back on.
    syncExpandedWithGroup();
}

// Writes just these two fields; the rest of the shared record keeps its contents. Since a
// supported image holds the switch on, adjustmentsEnabled is then written as true.
void RAWAdjustmentsWidget::fillRawSettings(const QSharedPointer<VMRRAWParams>& settings) {
    if (!settings) return;
    settings->adjustmentsEnabled = RawRadioButton->isChecked();
    settings->lensCorrectionEnabled = RawLensCheckBox->isChecked();
}

// With automatic collapsing on, the header arrow follows the group switch; otherwise the panel
// stays as expanded or collapsed as it was.
void RAWAdjustmentsWidget::syncExpandedWithGroup() {
    if (autoCollapse()) showButton->setChecked(RawRadioButton->isChecked());
}
