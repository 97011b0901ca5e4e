/*
 * Builds the RAW development panel and carries its values between the controls and a VMRRAWParams
 * record. setRawInfo decides whether the image can be developed, setRawSettings loads a record,
 * and fillRawSettings reads the controls back. Each slider is tied to a spin box, and edits are
 * announced through changed. Tint, temperature and the white balance list depend on each other:
 * moving either number selects Custom, and selecting Custom brings back the pair remembered in
 * customTint_ and customTemperature_. That loop makes the order of assignments matter, and
 * settingRecord_ breaks it while a record is loaded.
 */
#include "panels/RAWWidget.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "PanelForm.h"
#include "controls/WheelEventFilter.h"
#include "environment/environment.h"
#include "model/QVMRParams.h"

namespace {

const char kShowKey[] = "ShowRawTool";

// The combo's items in index order; indexes 0 to 6 are stored as their own number.
const char* const kWhiteBalanceNames[] = {
    QT_TRANSLATE_NOOP("RAWWidget", "As Shot"), QT_TRANSLATE_NOOP("RAWWidget", "Incandescent"),
    QT_TRANSLATE_NOOP("RAWWidget", "Fluorescent"), QT_TRANSLATE_NOOP("RAWWidget", "Sunny"),
    QT_TRANSLATE_NOOP("RAWWidget", "Cloudy"), QT_TRANSLATE_NOOP("RAWWidget", "Shady"),
    QT_TRANSLATE_NOOP("RAWWidget", "Flash"), QT_TRANSLATE_NOOP("RAWWidget", "Custom")};

const VMRRAWParams& defaultRecord() {
    static const VMRRAWParams record = [] {
        VMRRAWParams r{};
        r.setDefaults();
        return r;
    }();
    return record;
}

// The scaled slider position of a spin-box value: truncated, as the controls have always
// shown it (0.29 EV sits at 28).
int truncated(double value) {
    return static_cast<int>(value);
}

// The RAW group switch: a radio button alone in its set, which a click turns on but
// never off.
class LatchingRadioButton : public QRadioButton {
public:
    using QRadioButton::QRadioButton;

protected:
    // A click reaches the checked state through this function. When the button is already on
    // nothing is set, so no toggled signal goes out; calls to setChecked from code do not pass
    // through here.
    void nextCheckState() override {
        if (!isChecked()) setChecked(true);
    }
};

}  // namespace

RAWWidget::RAWWidget(QWidget* parent) : GenericToolWidget(parent) {
    vmInitPanelResources();
    buildForm();
    WheelEventFilter::protectChildren(this);

    // Filled before connectControls, because the first item added to an empty list becomes the
    // current one; once connected, that would run onComboWBChanged and announce a change.
    for (const char* name : kWhiteBalanceNames)
        RawWBComboBox->addItem(QIcon(), QCoreApplication::translate("RAWWidget", name));

    setGroupButton(RawRadioButton);
    installAutoEnableFilter({resetRawButton});
    installAutoEnableFilter({RawExposureCheckBox, RawExposureSlider, RawExposureDoubleSpinBox});
    installAutoEnableFilter({RawHighlightsCheckBox, RawHighlightsSlider, RawHighlightSpinBox});
    installAutoEnableFilter({RawFillCheckBox, RawFillSlider, RawFillDoubleSpinBox});
    installAutoEnableFilter(
        {RawWBCheckBox, RawWBComboBox, RawTintSlider, RawTintSpinBox, RawTempSlider, RawTempSpinBox});
    installAutoEnableFilter({RawLensCheckBox});

    connectControls();

    // R and the header arrow are one switch. The state is written for the main window's
    // RAW panel, which starts from it; this panel always starts expanded.
    showAction_ = new QAction(this);
    showAction_->setObjectName(QStringLiteral("showRawAction"));
    showAction_->setCheckable(true);
    // Set before the connections below, so that starting expanded does not write the setting.
    showAction_->setChecked(true);
    showAction_->setShortcut(QKeySequence(Qt::Key_R));
    showAction_->setShortcutContext(Qt::WindowShortcut);
    addAction(showAction_);
    connect(showButton, &QAbstractButton::toggled, showAction_, &QAction::setChecked);
    // The two connections cannot chase each other, since setChecked emits toggled only for a real
    // change.
    connect(showAction_, &QAction::toggled, showButton, &QAbstractButton::setChecked);
    // Hung on the action alone: a press of R and a click on the arrow both arrive here, and each
    // change is stored once.
    connect(showAction_, &QAction::toggled, this, [this](bool on) {
        showButton->setArrowType(on ? Qt::DownArrow : Qt::LeftArrow);
        Environment::storeSetting(QString::fromLatin1(kShowKey), on);
    });

    RawNotSupportedLabel->hide();

    const VMRRAWParams& d = defaultRecord();
    // Uses the same factors as connectControls, 100 for exposure and 40 for fill light, so that a
    // slider's default position matches the default number in its box.
    RawExposureSlider->setDefaultValue(truncated(100.0 * d.exposure));
    RawHighlightsSlider->setDefaultValue(d.highlights);
    RawFillSlider->setDefaultValue(truncated(40.0 * d.fillLight));
    RawTintSlider->setDefaultValue(d.tint);
    RawTempSlider->setDefaultValue(d.temperature);
    customTint_ = d.tint;
    customTemperature_ = d.temperature;

    if (auto* content = findChild<QGroupBox*>(QStringLiteral("content"))) content->layout()->setContentsMargins(0, 0, 7, 6);
}

RAWWidget::~RAWWidget() = default;

void RAWWidget::buildForm() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("RAWWidget"));
    setWindowTitle(QStringLiteral("Form"));
    resize(367, 344);
    setStyleSheet(QString());
    panelform::Header h = panelform::buildHeader(this, QStringLiteral("gridLayout_2"), QStringLiteral("RawRadioButton"),
                                                 tr("RAW ADJUSTMENTS"), true, false);
    layout()->setContentsMargins(6, 0, 6, 0);
    // Once on, the group switch stays on: neither a click nor the panel turns it off.
    RawRadioButton = new LatchingRadioButton(h.groupButton->text(), h.frame);
    RawRadioButton->setObjectName(h.groupButton->objectName());
    RawRadioButton->setAutoExclusive(true);
    // replaceWidget returns the layout item of the old button, which the caller has to delete. The
    // old button itself goes only afterwards, as its text and object name were needed for the new
    // one.
    delete h.frame->layout()->replaceWidget(h.groupButton, RawRadioButton);
    delete h.groupButton;
    pushButton = h.pushButton;
    helpButton = h.helpButton;
    helpButton->setStyleSheet(QStringLiteral("outline:none;border:none;"));
    h.label->setObjectName(QStringLiteral("label"));
    showButton = h.showButton;
    showButton->setMaximumHeight(20);
    showButton->setStyleSheet(QStringLiteral("text-align: left; border: none;"));
    groupBox = h.body;

    auto* grid = new QGridLayout(groupBox);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(6);
    grid->setContentsMargins(8, 12, 8, 14);

    auto checkBox = [this](const QString& name, const QString& text) {
        auto* box = new QCheckBox(text, groupBox);
        box->setObjectName(name);
        box->setFocusPolicy(Qt::NoFocus);
        return box;
    };
    auto slider = [this](const QString& name, int minimum, int maximum) {
        auto* s = new SliderWrapper(groupBox);
        s->setObjectName(name);
        s->setOrientation(Qt::Horizontal);
        s->setRange(minimum, maximum);
        // Without tracking, valueChanged waits until the handle is released, so a drag causes one
        // update and not one for each position.
        s->setTracking(false);
        // The slider gives way to its row's name: a fixed width cut the longer names of
        // the translations (and "Highlight Recovery" itself).
        s->setMinimumWidth(60);
        s->setMaximumWidth(124);
        s->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        s->setEnabled(false);
        return s;
    };
    auto styleSpin = [](QAbstractSpinBox* box) {
        box->setFixedWidth(40);
        box->setFrame(false);
        box->setButtonSymbols(QAbstractSpinBox::NoButtons);
        box->setAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
        box->setEnabled(false);
    };
    auto spin = [this, styleSpin](const QString& name, int minimum, int maximum) {
        auto* s = new SpinBoxWrapper(groupBox);
        s->setObjectName(name);
        s->setRange(minimum, maximum);
        styleSpin(s);
        return s;
    };
    auto doubleSpin = [this, styleSpin](const QString& name, double minimum, double maximum, int decimals) {
        auto* s = new DoubleSpinBoxWrapper(groupBox);
        s->setObjectName(name);
        s->setDecimals(decimals);
        s->setRange(minimum, maximum);
        s->setSingleStep(0.1);
        styleSpin(s);
        return s;
    };
    auto label = [this](const QString& name, const QString& text) {
        auto* l = new QLabel(text, groupBox);
        l->setObjectName(name);
        return l;
    };

    RawExposureCheckBox = checkBox(QStringLiteral("RawExposureCheckBox"), tr("Exposure"));
    // The slider counts hundredths of the box: -300 to 300 covers -3 to 3, and a step of 10 is
    // 0.1.
    RawExposureSlider = slider(QStringLiteral("RawExposureSlider"), -300, 300);
    RawExposureSlider->setSingleStep(10);
    RawExposureDoubleSpinBox = doubleSpin(QStringLiteral("RawExposureDoubleSpinBox"), -3, 3, 2);
    RawExposureDoubleSpinBox->setAccelerated(true);
    RawHighlightsCheckBox = checkBox(QStringLiteral("RawHighlightsCheckBox"), tr("Highlight Recovery"));
    RawHighlightsSlider = slider(QStringLiteral("RawHighlightsSlider"), 0, 100);
    RawHighlightSpinBox = spin(QStringLiteral("RawHighlightSpinBox"), 0, 100);
    RawFillCheckBox = checkBox(QStringLiteral("RawFillCheckBox"), tr("Fill Light"));
    RawFillSlider = slider(QStringLiteral("RawFillSlider"), 0, 100);
    RawFillDoubleSpinBox = doubleSpin(QStringLiteral("RawFillDoubleSpinBox"), 0, 2.5, 1);
    RawWBCheckBox = checkBox(QStringLiteral("RawWBCheckBox"), tr("White Balance"));
    RawWBComboBox = new QComboBox(groupBox);
    RawWBComboBox->setObjectName(QStringLiteral("RawWBComboBox"));
    // At most the slider and spin box below it, and less when the row's name needs it.
    RawWBComboBox->setMinimumWidth(100);
    RawWBComboBox->setMaximumWidth(164);
    RawWBComboBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    RawWBComboBox->setEnabled(false);
    RawTempLabel = label(QStringLiteral("RawTempLabel"), tr("Temp"));
    RawTempSlider = slider(QStringLiteral("RawTempSlider"), 1500, 10000);
    RawTempSlider->setSingleStep(10);
    RawTempSlider->setPageStep(500);
    // Setting 5000 here is quiet: the handlers that would select Custom are connected only later,
    // in connectControls.
    RawTempSlider->setValue(5000);
    RawTempSpinBox = spin(QStringLiteral("RawTempSpinBox"), 1500, 10000);
    RawTempSpinBox->setValue(5000);
    RawTintLabel = label(QStringLiteral("RawTintLabel"), tr("Tint"));
    RawTintSlider = slider(QStringLiteral("RawTintSlider"), -150, 150);
    RawTintSpinBox = spin(QStringLiteral("RawTintSpinBox"), -150, 150);
    for (QLabel* l : {RawTempLabel, RawTintLabel}) {
        l->setStyleSheet(QStringLiteral("margin-left:16px"));
        l->setEnabled(false);
    }
    RawLensCheckBox = checkBox(QStringLiteral("RawLensCheckBox"), tr("Lens Correction"));
    RawCameraLabel = label(QStringLiteral("RawCameraLabel"), tr("camera not identified"));
    RawLensLabel = label(QStringLiteral("RawLensLabel"), tr("lens not identified"));
    for (QLabel* l : {RawCameraLabel, RawLensLabel}) {
        l->setStyleSheet(QStringLiteral("margin-left:16px"));
        l->setWordWrap(true);
    }
    RawNotSupportedLabel = label(QStringLiteral("RawNotSupportedLabel"), tr("RAW Adjustments not supported on this image"));
    RawNotSupportedLabel->setMinimumHeight(44);
    RawNotSupportedLabel->setWordWrap(true);
    RawNotSupportedLabel->setEnabled(false);
    resetRawButton = new QPushButton(tr("Reset Corrections"), groupBox);
    resetRawButton->setObjectName(QStringLiteral("resetRawButton"));
    resetRawButton->setFlat(true);

    grid->addWidget(RawExposureCheckBox, 0, 0);
    grid->addWidget(RawExposureSlider, 0, 1);
    grid->addWidget(RawExposureDoubleSpinBox, 0, 2);
    grid->addWidget(RawHighlightsCheckBox, 1, 0);
    grid->addWidget(RawHighlightsSlider, 1, 1);
    grid->addWidget(RawHighlightSpinBox, 1, 2);
    grid->addWidget(RawFillCheckBox, 2, 0);
    grid->addWidget(RawFillSlider, 2, 1);
    grid->addWidget(RawFillDoubleSpinBox, 2, 2);
    grid->addWidget(RawWBCheckBox, 3, 0);
    grid->addWidget(RawWBComboBox, 3, 1, 1, 2);
    grid->addWidget(RawTempLabel, 4, 0);
    grid->addWidget(RawTempSlider, 4, 1);
    grid->addWidget(RawTempSpinBox, 4, 2);
    grid->addWidget(RawTintLabel, 5, 0);
    grid->addWidget(RawTintSlider, 5, 1);
    grid->addWidget(RawTintSpinBox, 5, 2);
    grid->addWidget(RawLensCheckBox, 6, 0, 1, 2);
    grid->addWidget(RawCameraLabel, 7, 0, 1, 2);
    grid->addWidget(RawLensLabel, 8, 0, 1, 3);
    grid->addWidget(RawNotSupportedLabel, 9, 0, 1, 3);
    grid->addWidget(resetRawButton, 10, 0, 1, 3, Qt::AlignHCenter);

    // Fixed wiring: the switches enable their rows; highlights, tint and temperature
    // sliders and spin boxes follow each other silently.
    connect(RawExposureCheckBox, &QAbstractButton::toggled, RawExposureSlider, &QWidget::setEnabled);
    connect(RawExposureCheckBox, &QAbstractButton::toggled, RawExposureDoubleSpinBox, &QWidget::setEnabled);
    connect(RawHighlightsCheckBox, &QAbstractButton::toggled, RawHighlightsSlider, &QWidget::setEnabled);
    connect(RawHighlightsCheckBox, &QAbstractButton::toggled, RawHighlightSpinBox, &QWidget::setEnabled);
    connect(RawFillCheckBox, &QAbstractButton::toggled, RawFillSlider, &QWidget::setEnabled);
    connect(RawFillCheckBox, &QAbstractButton::toggled, RawFillDoubleSpinBox, &QWidget::setEnabled);
    for (QWidget* w : std::initializer_list<QWidget*>{RawWBComboBox, RawTempSlider, RawTempSpinBox, RawTintSlider,
                                                      RawTintSpinBox, RawTempLabel, RawTintLabel})
        connect(RawWBCheckBox, &QAbstractButton::toggled, w, &QWidget::setEnabled);
    panelform::pair(RawHighlightsSlider, RawHighlightSpinBox);
    panelform::pair(RawTintSlider, RawTintSpinBox);
    panelform::pair(RawTempSlider, RawTempSpinBox);
}

// Ties the controls together and routes edits to changed. Slider and box call each other, and the
// chain ends when a setValue changes nothing: slider 50 sets the exposure box to 0.5, the box
// sends 100 times 0.5, truncated to 50, back, and the slider is already there.
void RAWWidget::connectControls() {
    auto emitChanged = [this] { emit changed(); };
    connect(RawExposureSlider, &SliderWrapper::valueChanged, this,
            [this](int v) { RawExposureDoubleSpinBox->setValue(v / 100.0); });
    connect(RawExposureDoubleSpinBox, &DoubleSpinBoxWrapper::valueChanged, this,
            [this](double x) { RawExposureSlider->setValue(truncated(100.0 * x)); });
    // The box keeps one decimal, so fill light can settle on a neighbouring position: slider 41
    // gives 1.025, the box holds 1.0, and 40 times 1.0 moves the slider to 40.
    connect(RawFillSlider, &SliderWrapper::valueChanged, this,
            [this](int v) { RawFillDoubleSpinBox->setValue(v * 0.025); });
    connect(RawFillDoubleSpinBox, &DoubleSpinBoxWrapper::valueChanged, this,
            [this](double x) { RawFillSlider->setValue(truncated(40.0 * x)); });
    // The slider reports the change itself and does not count on the box, whose valueChanged stays
    // quiet when the box already holds v.
    connect(RawHighlightsSlider, &SliderWrapper::valueChanged, this, [this](int v) {
        RawHighlightSpinBox->setValue(v);
        emit changed();
    });
    connect(RawTintSlider, &SliderWrapper::valueChanged, this, [this](int v) {
        RawTintSpinBox->setValue(v);
        onTintTemperatureChanged(v);
    });
    connect(RawTempSlider, &SliderWrapper::valueChanged, this, [this](int v) {
        RawTempSpinBox->setValue(v);
        onTintTemperatureChanged(v);
    });

    for (QCheckBox* box : {RawExposureCheckBox, RawHighlightsCheckBox, RawFillCheckBox, RawWBCheckBox, RawLensCheckBox})
        connect(box, &QAbstractButton::toggled, this, emitChanged);
    // Connected after the slider coupling above, so a listener that reads the panel finds slider
    // and box already in step.
    connect(RawExposureDoubleSpinBox, &DoubleSpinBoxWrapper::valueChanged, this, emitChanged);
    connect(RawHighlightSpinBox, &SpinBoxWrapper::valueChanged, this, emitChanged);
    connect(RawFillDoubleSpinBox, &DoubleSpinBoxWrapper::valueChanged, this, emitChanged);
    connect(RawTintSpinBox, &SpinBoxWrapper::valueChanged, this, &RAWWidget::onTintTemperatureChanged);
    connect(RawTempSpinBox, &SpinBoxWrapper::valueChanged, this, &RAWWidget::onTintTemperatureChanged);
    connect(RawWBComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &RAWWidget::onComboWBChanged);
    connect(helpButton, &QAbstractButton::clicked, this, &RAWWidget::helpButtonClicked);
    connect(resetRawButton, &QAbstractButton::clicked, this, &RAWWidget::resetCorrections);
    connect(RawRadioButton, &QAbstractButton::toggled, this, &RAWWidget::onGroupToggled);
}

// On an unsupported image this stops at once, so the body stays disabled and no change is
// announced even if the switch moves.
void RAWWidget::onGroupToggled(bool b) {
    if (!supported_) return;
    groupBox->setEnabled(b);
    groupRadioButtonToggled(b);
    emit changed();
}

void RAWWidget::groupRadioButtonToggled(bool b) {
    helpButton->setIcon(QIcon(b ? QStringLiteral(":/Style/Images/question-on.svg")
                                : QStringLiteral(":/Style/Images/question-off.svg")));
}

void RAWWidget::helpButtonClicked() {
    openHelpPage(QStringLiteral("/assets/redirect/v3-help-rawgroup.html"));
}

void RAWWidget::fillRawSettings(QSharedPointer<VMRRAWParams> record) {
    if (!record) return;
    record->adjustmentsEnabled = RawRadioButton->isChecked();
    record->lensCorrectionEnabled = RawLensCheckBox->isChecked();
    record->exposureEnabled = RawExposureCheckBox->isChecked();
    // Taken from the box, because the slider holds only the truncated position.
    record->exposure = static_cast<float>(RawExposureDoubleSpinBox->value());
    record->highlightsEnabled = RawHighlightsCheckBox->isChecked();
    record->highlights = RawHighlightSpinBox->value();
    record->fillLightEnabled = RawFillCheckBox->isChecked();
    record->fillLight = RawFillDoubleSpinBox->value();
    record->whiteBalanceEnabled = RawWBCheckBox->isChecked();
    const int index = RawWBComboBox->currentIndex();
    // Index 3, Sunny, is stored as 3, and index 7, Custom, as kWhiteBalanceTintTemperature. With
    // no entry selected the index is -1, which passes the test and is stored unchanged.
    record->whiteBalanceMode = index <= 6 ? index : VMRRAWParams::kWhiteBalanceTintTemperature;
    record->tint = RawTintSpinBox->value();
    record->temperature = RawTempSpinBox->value();
}

// Loads a record in two steps: first everything except the group switch goes to a neutral state,
// then the record's values are set. A null record stops after the first step. Only the panel's own
// signals are blocked; the children still call their handlers, and the order below makes use of
// that.
void RAWWidget::setRawSettings(QSharedPointer<VMRRAWParams> record) {
    const bool wasBlocked = blockSignals(true);
    // Unchecking the row switches disables their sliders and boxes, and Qt takes the focus away
    // from a widget that is disabled. It is remembered here so that it can be returned once the
    // rows are set again.
    QWidget* focus = QApplication::focusWidget();
    // While set, onComboWBChanged does not write the remembered pair back into the controls when a
    // tint or temperature below selects Custom.
    settingRecord_ = true;

    // The group switch is not reset: once on it stays on (see buildForm).
    for (QCheckBox* box : {RawExposureCheckBox, RawHighlightsCheckBox, RawFillCheckBox, RawWBCheckBox, RawLensCheckBox})
        box->setChecked(false);
    RawExposureSlider->setValue(0);
    RawExposureDoubleSpinBox->setValue(0);
    RawHighlightsSlider->setValue(0);
    RawHighlightSpinBox->setValue(0);
    RawFillSlider->setValue(0);
    RawFillDoubleSpinBox->setValue(0);
    RawWBComboBox->setCurrentIndex(-1);
    RawTintSlider->setValue(0);
    RawTintSpinBox->setValue(0);
    RawTempSlider->setValue(5000);
    RawTempSpinBox->setValue(5000);

    if (record) {
        RawRadioButton->setChecked(supported_);
        RawExposureCheckBox->setChecked(record->exposureEnabled);
        // A provisional position that the box corrects, so the box must come second: for 1.5 the
        // slider goes to 1 and the box to 0.01, then the box is set to 1.5 and moves the slider to
        // 150. In the opposite order the row would end at 0.01.
        RawExposureSlider->setValue(static_cast<int>(record->exposure));
        RawExposureDoubleSpinBox->setValue(record->exposure);
        RawHighlightsCheckBox->setChecked(record->highlightsEnabled);
        RawHighlightsSlider->setValue(record->highlights);
        RawHighlightSpinBox->setValue(record->highlights);
        RawFillCheckBox->setChecked(record->fillLightEnabled);
        RawFillSlider->setValue(static_cast<int>(record->fillLight));
        RawFillDoubleSpinBox->setValue(record->fillLight);
        RawTintSlider->setValue(record->tint);
        RawTintSpinBox->setValue(record->tint);
        RawTempSlider->setValue(record->temperature);
        RawTempSpinBox->setValue(record->temperature);
        RawWBCheckBox->setChecked(record->whiteBalanceEnabled);
        // Set after tint and temperature, since a change to either selects Custom and would
        // replace the record's preset. Mode 3 becomes entry 3; modes from kCustomIndex up all show
        // as Custom.
        RawWBComboBox->setCurrentIndex(record->whiteBalanceMode >= kCustomIndex ? kCustomIndex
                                                                                : record->whiteBalanceMode);
        RawLensCheckBox->setChecked(record->lensCorrectionEnabled);
        if (focus) focus->setFocus(Qt::OtherFocusReason);
        syncExpandedWithGroup();
    }

    settingRecord_ = false;
    blockSignals(wasBlocked);
}

void RAWWidget::setRawInfo(bool supported, QString cameraText, QString lensText) {
    const QSignalBlocker blocker(this);
    // Stored first, because onGroupToggled reads it when the switch is set further down.
    supported_ = supported;
    if (supported) {
        RawNotSupportedLabel->hide();
        RawCameraLabel->setText(cameraText);
        RawLensLabel->setText(lensText);
        setAutoEnable(true);
        // Together with setChecked(true) below this covers both cases: a switch that is already on
        // emits no toggled signal, so the body is enabled here; one that is off is turned on
        // below, and onGroupToggled enables the body.
        groupBox->setEnabled(RawRadioButton->isChecked());
        resetRawButton->show();
        RawRadioButton->setChecked(true);
    } else {
        RawNotSupportedLabel->show();
        RawCameraLabel->setText(QString());
        RawLensLabel->setText(QString());
        setAutoEnable(false);
        groupBox->setEnabled(false);
        resetRawButton->hide();
    }
}

// The remembered pair is brought back only when Custom becomes current outside a record load.
// Other entries leave the tint and temperature numbers standing, and changed is emitted in either
// case.
void RAWWidget::onComboWBChanged(int index) {
    if (index == kCustomIndex && !settingRecord_) updateTintTemperatureControls(customTint_, customTemperature_);
    emit changed();
}

void RAWWidget::onTintTemperatureChanged(int i) {
    Q_UNUSED(i);
    {
        // Selecting Custom can run onComboWBChanged, whose changed is swallowed here, so a single
        // one follows after the block.
        const QSignalBlocker blocker(this);
        // The pair is stored before Custom is selected. Otherwise onComboWBChanged would put the
        // old pair back over the number the user has just entered: with 5000 remembered and 6000
        // typed, the box would return to 5000.
        customTint_ = RawTintSpinBox->value();
        customTemperature_ = RawTempSpinBox->value();
        RawWBComboBox->setCurrentIndex(kCustomIndex);
    }
    emit changed();
}

// The targets must be copies, not references to the remembered pair: a setValue that changes a box
// runs onTintTemperatureChanged, which overwrites that pair. With 10 and 6000 remembered and 0 and
// 5000 shown, the temperature step stores 0 and 6000; iTint still holds 10, and the tint step
// completes the pair again.
void RAWWidget::updateTintTemperatureControls(int iTint, int iTemperature) {
    const QSignalBlocker blocker(this);
    RawTempSpinBox->setValue(iTemperature);
    RawTempSlider->setValue(iTemperature);
    RawTintSpinBox->setValue(iTint);
    RawTintSlider->setValue(iTint);
}

// Nothing happens for a null record or one in tint and temperature mode. Otherwise the record's
// numbers go to the controls without a changed signal, as updateTintTemperatureControls blocks the
// panel.
void RAWWidget::updateTintTemperatureFromRecord(QSharedPointer<VMRRAWParams> record) {
    if (!record || record->whiteBalanceMode == VMRRAWParams::kWhiteBalanceTintTemperature) return;
    updateTintTemperatureControls(record->tint, record->temperature);
}

// Besides zeroing the three values, this switches their rows and lens correction on. No blocker is
// used, so changed may go out several times on the way; the last line guarantees one even if
// nothing moved. The tint and temperature numbers and the white balance check box are left alone.
void RAWWidget::resetCorrections() {
    RawExposureDoubleSpinBox->setValue(0);
    RawExposureSlider->setValue(0);
    RawExposureCheckBox->setChecked(true);
    RawFillSlider->setValue(0);
    RawFillDoubleSpinBox->setValue(0);
    RawFillCheckBox->setChecked(true);
    RawHighlightSpinBox->setValue(0);
    RawHighlightsSlider->setValue(0);
    RawHighlightsCheckBox->setChecked(true);
    RawLensCheckBox->setChecked(true);
    for (QWidget* w : std::initializer_list<QWidget*>{RawTintSlider, RawTintSpinBox, RawTempSlider, RawTempSpinBox})
        w->setEnabled(false);
    RawWBComboBox->setCurrentIndex(0);
    emit changed();
}
