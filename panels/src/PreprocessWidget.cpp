/*
 * Edits the preprocessing settings of the first parameter block: exposure, neutral density, and a
 * corrective filter with its strength. setParams shows a block and fillParams writes the controls
 * back, with exposure converted between EV and its stored integer on the way. The filter list is
 * filled by setCorrectiveFilterGroups, which has to run before setParams if a stored filter is to
 * be found and its box ticked. lutShown_ and lutPicked_ record whether the list stands for the
 * stored filter or a choice of the user, and with neither set fillParams keeps the stored id.
 * updatingLut_ marks the times when code, not the user, changes the list.
 */
#include "panels/PreprocessWidget.h"

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <cmath>

#include "PanelForm.h"
#include "looks/Look.h"
#include "model/QVMRParams.h"
#include "model/VMRParams.h"
#include "views/TreeComboBox.h"

namespace {

QCheckBox* rowCheckBox(QWidget* parent, const QString& name, const QString& text) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    box->setFocusPolicy(Qt::NoFocus);
    return box;
}

// Called after panelform::spinBox, so that the fixed width of 35 replaces the maximum of 30 set
// there. Beside a slider of 129 this adds up to 164, the width of the filter list.
void sizeSpin(QAbstractSpinBox* spin) {
    spin->setFixedWidth(35);
    spin->setFrame(false);
    spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
    spin->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    spin->setAccelerated(true);
}

}  // namespace

// Moves the value one unit away from zero and scales it by -20, so the sign is reversed: 1.15 EV
// gives 2.15 x -20 = -43, and -0.5 EV gives -1.5 x -20 = 30. Zero counts as positive and gives
// -20.
int PreprocessWidget::evToStored(double ev) {
    const double s = ev >= 0.0 ? 1.0 : -1.0;
    // Nearest: the steps are exact in the stored form, not in binary (1.15 x 20 is
    // 22.999...), and a truncated step would come back 0.05 EV short.
    return static_cast<int>(std::lround((ev + s) * -20.0));
}

// Undoes evToStored: -43 / -20 is 2.15, which gives 1.15 EV, and 30 gives -0.5 EV. Stored values
// from -20 to 20, among them a plain 0, all come back as 0 EV.
double PreprocessWidget::storedToEv(int stored) {
    const double w = stored / -20.0;
    if (w >= 1.0) return w - 1.0;
    if (w <= -1.0) return w + 1.0;
    return 0.0;
}

PreprocessWidget::PreprocessWidget(QWidget* parent) : GenericToolWidget(parent) {
    // Comes before buildForm, because buildHeader loads the help icon from these resources.
    vmInitPanelResources();
    buildForm();
    setFixedWidth(305);
    setGroupButton(preprocessRadioButton);
    installAutoEnableFilter({evCheckBox, evSlider, evDoubleSpinBox, evLabel});
    installAutoEnableFilter({ndCheckBox, ndStrengthSlider, ndStrengthSpinBox});
    installAutoEnableFilter({lutCheckBox, lutComboBox, lutStrengthSlider, lutStrengthSpinBox, lutStrengthLabel});

    showAction_ = new QAction(tr("Show Preprocessing"), this);
    showAction_->setObjectName(QStringLiteral("showPreprocessAction"));
    showAction_->setShortcut(QKeySequence(Qt::Key_P));
    showAction_->setCheckable(true);
    showAction_->setShortcutContext(Qt::WindowShortcut);
    bindShowAction(QStringLiteral("ShowPreprocessTool"), showAction_, showButton, true);
    connect(preprocessRadioButton, &QAbstractButton::toggled, this, &PreprocessWidget::preprocessRadioButtonToggled);

    // This connection must stay ahead of forwardChanges. Both are queued to the panel from the
    // same signal and run in the order of connection, so the spin box already holds the new EV
    // when changed is emitted and fillParams reads it. Slider position 37 gives 37 / 20 = 1.85 EV.
    connect(evSlider, QOverload<int, bool>::of(&SliderWrapper::valueChanged), this,
            [this](int value, bool) { evDoubleSpinBox->setValue(value / 20.0); }, Qt::QueuedConnection);
    connect(evDoubleSpinBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &PreprocessWidget::evSpinboxChanged);

    panelform::forwardChanges(this, [this](bool moving) { emit changed(moving); },
                              {preprocessRadioButton, evCheckBox, ndCheckBox, lutCheckBox}, {},
                              {evSlider, ndStrengthSlider, lutStrengthSlider}, {lutStrengthSpinBox, ndStrengthSpinBox});
    // lutPicked_ is set before changed is emitted, so a listener that calls fillParams straight
    // away gets the picked filter written. Changes made under updatingLut_ do not count as a pick.
    connect(lutComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        if (!updatingLut_) lutPicked_ = true;
        emit changed(false);
    });
    // Sent directly, not queued: fillParams takes the EV from this spin box, so there is no
    // partner to wait for.
    connect(evDoubleSpinBox, QOverload<double, bool>::of(&DoubleSpinBoxWrapper::valueChanged), this,
            [this](double, bool moving) { emit changed(moving); });

    const VMRParams& d = defaultParams();
    ndStrengthSlider->setDefaultValue(d.iNeutralDensity);
    lutStrengthSlider->setDefaultValue(d.iInLUTstrength);
    evSlider->setDefaultValue(0);
    connect(helpButton, &QAbstractButton::clicked, this, &PreprocessWidget::helpButtonClicked);
}

PreprocessWidget::~PreprocessWidget() = default;

// Creates the controls on a three-column grid, sets their starting state and connects the
// switches, the pairs and the cover. The cover comes last because it is given controls made
// earlier in this method.
void PreprocessWidget::buildForm() {
    setObjectName(QStringLiteral("PreprocessWidget"));
    setWindowTitle(QStringLiteral("Form"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    panelform::Header h = panelform::buildHeader(this, QStringLiteral("verticalLayout_2"),
                                                 QStringLiteral("preprocessRadioButton"), tr("PREPROCESSING"));
    preprocessRadioButton = h.groupButton;
    helpButton = h.helpButton;
    helpButton->setStyleSheet(QStringLiteral("border: none;\noutline: none;"));
    h.label->setObjectName(QStringLiteral("label"));
    showButton = h.showButton;
    showButton->setMaximumHeight(20);
    showButton->setStyleSheet(QStringLiteral("text-align: left; border: none;"));
    QFrame* body = h.body;

    auto* grid = new QGridLayout(body);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(6);
    grid->setContentsMargins(8, 12, 8, 14);

    evCheckBox = rowCheckBox(body, QStringLiteral("evCheckBox"), tr("Image Rescue"));
    evCheckBox->setMaximumHeight(16);
    evLabel = new QLabel(tr("Exposure Value"), body);
    evLabel->setObjectName(QStringLiteral("evLabel"));
    evLabel->setMaximumHeight(16);
    evLabel->setStyleSheet(QStringLiteral("margin-left:16px"));
    // The slider counts in steps of 0.05 EV, so its ends at -100 and 100 match the spin box's
    // range of -5 to 5, and a page step of 2 is 0.1 EV.
    evSlider = panelform::slider(body, QStringLiteral("evSlider"), 100, -100);
    evSlider->setFixedWidth(129);
    evSlider->setSingleStep(1);
    evSlider->setPageStep(2);
    evDoubleSpinBox = new DoubleSpinBoxWrapper(body);
    evDoubleSpinBox->setObjectName(QStringLiteral("evDoubleSpinBox"));
    evDoubleSpinBox->setRange(-5.0, 5.0);
    evDoubleSpinBox->setSingleStep(0.05);
    evDoubleSpinBox->setDecimals(2);
    sizeSpin(evDoubleSpinBox);
    grid->addWidget(evCheckBox, 0, 0);
    grid->addWidget(evLabel, 1, 0);
    // The check box and its label are stacked in rows 0 and 1, and the slider and spin box span
    // both.
    grid->addWidget(evSlider, 0, 1, 2, 1);
    grid->addWidget(evDoubleSpinBox, 0, 2, 2, 1);

    ndCheckBox = rowCheckBox(body, QStringLiteral("ndCheckBox"), tr("Neutral Density"));
    ndStrengthSlider = panelform::slider(body, QStringLiteral("ndStrengthSlider"), 200);
    ndStrengthSlider->setMinimumWidth(129);
    ndStrengthSlider->setMaximumWidth(129);
    ndStrengthSpinBox = panelform::spinBox(body, QStringLiteral("ndStrengthSpinBox"), 200);
    sizeSpin(ndStrengthSpinBox);
    grid->addWidget(ndCheckBox, 2, 0);
    grid->addWidget(ndStrengthSlider, 2, 1);
    grid->addWidget(ndStrengthSpinBox, 2, 2);

    lutCheckBox = rowCheckBox(body, QStringLiteral("lutCheckBox"), tr("Corrective Filter"));
    // Cannot be ticked until setCorrectiveFilterGroups supplies a group. Qt ignores setChecked on
    // a button that is not checkable, which is why the groups have to arrive before setParams.
    lutCheckBox->setCheckable(false);
    lutComboBox = new TreeComboBox(body);
    lutComboBox->setObjectName(QStringLiteral("lutComboBox"));
    lutComboBox->setFixedWidth(164);
    grid->addWidget(lutCheckBox, 3, 0);
    grid->addWidget(lutComboBox, 3, 1, 1, 2);
    lutStrengthLabel = new QLabel(tr("Strength"), body);
    lutStrengthLabel->setObjectName(QStringLiteral("lutStrengthLabel"));
    lutStrengthLabel->setStyleSheet(QStringLiteral("margin-left:16px;"));
    lutStrengthSlider = panelform::slider(body, QStringLiteral("lutStrengthSlider"), 200);
    lutStrengthSlider->setFixedWidth(129);
    lutStrengthSpinBox = panelform::spinBox(body, QStringLiteral("lutStrengthSpinBox"), 200);
    sizeSpin(lutStrengthSpinBox);
    grid->addWidget(lutStrengthLabel, 4, 0);
    grid->addWidget(lutStrengthSlider, 4, 1);
    grid->addWidget(lutStrengthSpinBox, 4, 2);
    // Both halves of each pair get the starting value themselves, because pair() connects them
    // further down.
    for (SliderWrapper* s : {ndStrengthSlider, lutStrengthSlider}) s->setValue(100);
    for (SpinBoxWrapper* s : {ndStrengthSpinBox, lutStrengthSpinBox}) s->setValue(100);

    // Matches the unticked check boxes. The toggled connections below act on a change, so they
    // would not grey these controls out at the start.
    for (QWidget* w : std::initializer_list<QWidget*>{evSlider, evDoubleSpinBox, evLabel, ndStrengthSlider,
                                                      ndStrengthSpinBox, lutComboBox, lutStrengthLabel,
                                                      lutStrengthSlider, lutStrengthSpinBox})
        w->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{evSlider, evDoubleSpinBox, evLabel})
        connect(evCheckBox, &QAbstractButton::toggled, w, &QWidget::setEnabled);
    for (QWidget* w : std::initializer_list<QWidget*>{ndStrengthSlider, ndStrengthSpinBox})
        connect(ndCheckBox, &QAbstractButton::toggled, w, &QWidget::setEnabled);
    for (QWidget* w : std::initializer_list<QWidget*>{lutComboBox, lutStrengthSlider, lutStrengthSpinBox, lutStrengthLabel})
        connect(lutCheckBox, &QAbstractButton::toggled, w, &QWidget::setEnabled);
    panelform::pair(ndStrengthSlider, ndStrengthSpinBox);
    panelform::pair(lutStrengthSlider, lutStrengthSpinBox);

    // Four controls are enough to mark out the whole form: the cover takes the rectangle around
    // them, from grid row 0 to row 4, and so also lies over the neutral density row and the filter
    // list.
    cover_ = new panelform::Cover(this, body, {evCheckBox, evSlider, lutStrengthLabel, lutStrengthSlider});
    connect(cover_, &panelform::Cover::pressed, this, &GenericToolWidget::displayV3Limits);
}

// The base class is told first, then the cover is laid over the rows or taken away.
void PreprocessWidget::setV3AdjustmentsDisabled(bool disabled) {
    GenericToolWidget::setV3AdjustmentsDisabled(disabled);
    cover_->setActive(disabled);
}

void PreprocessWidget::evSpinboxChanged(double value) {
    // Nearest: 0.15 x 20 is 2.999... in binary and must put the slider on 3.
    evSlider->setValue(static_cast<int>(std::lround(value * 20.0)));
}

void PreprocessWidget::helpButtonClicked() {
    openHelpPage(QStringLiteral("/assets/redirect/v3-help-preprocessgroup.html"));
}

void PreprocessWidget::preprocessRadioButtonToggled(bool b) {
    helpButton->setIcon(panelform::helpIcon(b));
}

// Writes the controls into block 0, and does nothing without a parameter object or a layer.
// Neutral density and filter strength are written even when their switches are off.
void PreprocessWidget::fillParams(QVMRParams* params) {
    if (!params || params->layerCount() < 1) return;
    VMRParams& p = params->block(0);
    p.bGroupPreprocess = preprocessRadioButton->isChecked();
    // The exposure value is written only while its box is ticked; otherwise the flag is cleared
    // and the block keeps its earlier number.
    p.bPreprocessEV = false;
    if (evCheckBox->isChecked()) {
        p.bPreprocessEV = true;
        p.iPreprocessEV = evToStored(evDoubleSpinBox->value());
    }
    p.bNeutralDensity = ndCheckBox->isChecked();
    p.iNeutralDensity = ndStrengthSpinBox->value();
    p.binLUT = false;
    if (lutCheckBox->isChecked()) {
        p.binLUT = true;
        // When the stored filter was not found in the list and the user has not picked one, the
        // current item says nothing about it, so the id in the block is left alone.
        if (lutShown_ || lutPicked_) {
            // Cleared first, so that an item without an id, such as a group header, leaves a null
            // id and not the previous filter's.
            p.inLUT = LutGuid{};
            const QVariant data = lutComboBox->currentData(Qt::UserRole);
            if (data.isValid() && !data.isNull()) p.inLUT = guidFromHex(data.toString().toStdString());
        }
    }
    p.iInLUTstrength = lutStrengthSpinBox->value();
}

// Shows block 0 in the controls, and returns without touching them when there is no layer.
void PreprocessWidget::setParams(const QVMRParams* params) {
    if (!params || params->layerCount() < 1) return;
    const VMRParams& p = params->block(0);
    // Silences the panel's own signals until the method returns. The check boxes still emit
    // theirs, so their rows are enabled or greyed out to match.
    const QSignalBlocker blocker(this);
    preprocessRadioButton->setChecked(p.bGroupPreprocess);
    evCheckBox->setChecked(p.bPreprocessEV);
    const double ev = storedToEv(p.iPreprocessEV);
    evDoubleSpinBox->setValue(ev);
    // Limited to the spin box's range before scaling: a stored -43 is 1.15 EV and slider position
    // 23, while a stored -200 is 9 EV, cut to 5 and shown at 100.
    evSlider->setValue(static_cast<int>(std::lround(std::max(-5.0, std::min(5.0, ev)) * 20.0)));
    ndCheckBox->setChecked(p.bNeutralDensity);
    ndStrengthSpinBox->setValue(p.iNeutralDensity);
    ndStrengthSlider->setValue(p.iNeutralDensity);
    lutCheckBox->setChecked(p.binLUT);
    lutStrengthSpinBox->setValue(p.iInLUTstrength);
    lutStrengthSlider->setValue(p.iInLUTstrength);
    // Both flags start false for each block, so an earlier pick or match cannot cause the new
    // block's id to be overwritten. updatingLut_ keeps the selection below from being taken for a
    // pick.
    updatingLut_ = true;
    lutShown_ = false;
    lutPicked_ = false;
    if (!guidIsNull(p.inLUT)) {
        // The filters are children of the group headers, so the search has to be recursive; the id
        // is compared as hex text with the data stored on each item.
        const QModelIndex found = lutComboBox->findIndex(QString::fromStdString(guidToHex(p.inLUT)), Qt::UserRole,
                                                         Qt::MatchExactly | Qt::MatchRecursive);
        if (found.isValid()) {
            lutComboBox->setCurrentModelIndex(found);
            lutShown_ = true;
        }
    }
    updatingLut_ = false;
}

// Replaces the list with a two-level tree, group headers with their filters beneath. updatingLut_
// is held throughout, because clearing the list and swapping the model can move the current index
// without the user having picked anything.
void PreprocessWidget::setCorrectiveFilterGroups(const QList<LookGroup*>& groups) {
    updatingLut_ = true;
    lutComboBox->clear();
    groups_ = groups;
    // The parent is the panel, not the combo box, so setModel will not delete a replaced model;
    // that is done by hand below.
    auto* model = new QStandardItemModel(this);
    for (LookGroup* group : groups) {
        // Null groups are skipped and get no header.
        if (!group) continue;
        auto* header = new QStandardItem(group->displayName(QString()));
        // Enabled but not selectable, so a header shows normally yet cannot be chosen as a filter.
        header->setFlags(Qt::ItemIsEnabled);
        for (const Look* look : group->looks()) {
            auto* item = new QStandardItem(look->displayName(QString()));
            item->setToolTip(item->text());
            // The id stored here is what setParams searches for and what fillParams turns back
            // into the block's filter id.
            item->setData(look->id(), Qt::UserRole);
            header->appendRow(item);
        }
        model->appendRow(header);
    }
    lutComboBox->setModel(model);
    // The panel owns the models; the previous one goes once the combo box lets go.
    delete lutModel_;
    lutModel_ = model;
    updatingLut_ = false;
    lutCheckBox->setCheckable(!groups.isEmpty());
}
