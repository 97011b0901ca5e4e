/*
 * Runs the looks tool: an on/off switch for the group, a tick box for the look, combo boxes for
 * group and look, and a strength slider tied to a spin box. The combo rows mirror the rows of the
 * LooksModel, and groups_ keeps the same order, so a position in one is used directly in the
 * others. User choices go to the model's setCurrentLook, and its currentLookChanged comes back to
 * update the controls and emit changed. setParams shows a photo's values without counting as an
 * edit, and fillParams returns the photo's own look until the user changes it.
 */
#include "catalogues/LooksWidget.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

#include "catalogues/LooksModel.h"
#include "controls/SliderWrapper.h"
#include "controls/SpinBoxWrappers.h"
#include "controls/WheelEventFilter.h"
#include "looks/Look.h"
#include "model/QVMRParams.h"
#include "model/VMRParams.h"
#include "views/TreeComboBox.h"

void vmInitCatalogueResources();

namespace {

// Compared with the application name as a whole string when openBuyPage picks its page.
const QString kQxAppName = QStringLiteral("Velmora QX for Norvel NPX");

Look* lookOf(const QStandardItem* item) {
    return item ? item->data(kCatalogueObjectRole).value<Look*>() : nullptr;
}

}  // namespace

LooksWidget::LooksWidget(QWidget* parent) : GenericToolWidget(parent) {
    vmInitCatalogueResources();
    // A model of the widget's own, so model_ is set from the start; setLooksModel replaces it with
    // the one to follow.
    model_ = new LooksModel(this);
    buildForm();
    setFixedWidth(305);
    // Follows buildForm because the filter works on the children that exist at this point.
    WheelEventFilter::protectChildren(this);

    showAction = new QAction(tr("Show Looks"), this);
    showAction->setObjectName(QStringLiteral("showLooksAction"));
    showAction->setShortcut(QKeySequence(Qt::Key_L));
    showAction->setShortcutContext(Qt::WindowShortcut);
    bindShowAction(QStringLiteral("ShowLooksTool"), showAction, showButton, true);

    setGroupButton(looksRadioButton);
    installAutoEnableFilter({lookCheckBox, groupLookComboBox, lookComboBox, lookStrengthSliderOut, strengthSpinBoxOut,
                             strengthLabelOut});

    connect(looksRadioButton, &QAbstractButton::toggled, this, &LooksWidget::onGroupSwitch);
    connect(lookCheckBox, &QAbstractButton::toggled, this, &LooksWidget::onLookSwitch);
    connect(lookComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &LooksWidget::onLookListChanged);
    connect(groupLookComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &LooksWidget::groupSelectionChanged);
    // Queued, so changed goes out after the slider and the spin box have passed the value to each
    // other. A receiver that calls fillParams then reads a slider that is up to date, also when
    // the user typed in the spin box.
    auto later = [this](int, bool moving) { emit changed(moving); };
    connect(strengthSpinBoxOut, QOverload<int, bool>::of(&SpinBoxWrapper::valueChanged), this, later,
            Qt::QueuedConnection);
    connect(lookStrengthSliderOut, QOverload<int, bool>::of(&SliderWrapper::valueChanged), this, later,
            Qt::QueuedConnection);
    lookStrengthSliderOut->setDefaultValue(defaultParams().iOutLUTstrength);
    connect(helpButton, &QAbstractButton::clicked, this, &LooksWidget::helpButtonClicked);
    connect(buyButton, &QAbstractButton::pressed, this, &LooksWidget::openBuyPage);
}

LooksWidget::~LooksWidget() {
    // The model passed to setLooksModel may live longer than this widget, so its signals are cut
    // before the members go.
    for (const QMetaObject::Connection& c : qAsConst(modelConnections_)) disconnect(c);
}

void LooksWidget::buildForm() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("LooksWidget"));
    setEnabled(true);
    resize(314, 167);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    horizontalLayout_4 = new QHBoxLayout(this);
    horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
    horizontalLayout_4->setSpacing(0);
    horizontalLayout_4->setSizeConstraint(QLayout::SetNoConstraint);
    horizontalLayout_4->setContentsMargins(0, 0, 0, 0);
    content = new QGroupBox(this);
    content->setObjectName(QStringLiteral("content"));
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    content->setTitle(QString());
    verticalLayout = new QVBoxLayout(content);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 12, 6);

    frame = new QFrame(content);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameShape(QFrame::NoFrame);
    frame->setLineWidth(0);
    frame->setProperty("isGroup", true);
    gridLayout_2 = new QHBoxLayout(frame);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    gridLayout_2->setSpacing(0);
    gridLayout_2->setContentsMargins(12, 0, 8, 0);
    looksRadioButton = new QRadioButton(frame);
    looksRadioButton->setObjectName(QStringLiteral("looksRadioButton"));
    looksRadioButton->setText(tr("LOOKS"));
    // A lone radio button with autoExclusive cannot be unticked by a click; without it the button
    // works as an on/off switch.
    looksRadioButton->setAutoExclusive(false);
    gridLayout_2->addWidget(looksRadioButton);
    pushButton = new QPushButton(frame);
    pushButton->setObjectName(QStringLiteral("pushButton"));
    pushButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    pushButton->setStyleSheet(QStringLiteral("background:transparent;border:0;"));
    gridLayout_2->addWidget(pushButton, 1);
    helpButton = new QPushButton(frame);
    helpButton->setObjectName(QStringLiteral("helpButton"));
    helpButton->setStyleSheet(QStringLiteral("border:none;outline:none;"));
    helpButton->setIcon(QIcon(QStringLiteral(":/Style/Images/question-off.svg")));
    gridLayout_2->addWidget(helpButton);
    label = new QLabel(frame);
    label->setObjectName(QStringLiteral("label"));
    label->setEnabled(false);
    gridLayout_2->addWidget(label);
    showButton = new QToolButton(frame);
    showButton->setObjectName(QStringLiteral("showButton"));
    showButton->setMaximumHeight(20);
    showButton->setStyleSheet(QStringLiteral("text-align: left; border: none;"));
    showButton->setIconSize(QSize(10, 16));
    showButton->setCheckable(true);
    showButton->setChecked(true);
    showButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    showButton->setArrowType(Qt::DownArrow);
    gridLayout_2->addWidget(showButton);
    verticalLayout->addWidget(frame);

    groupBoxMiddle = new QFrame(content);
    groupBoxMiddle->setObjectName(QStringLiteral("groupBoxMiddle"));
    // Starts disabled to match the unticked radio button, whose toggled signal switches this frame
    // on.
    groupBoxMiddle->setEnabled(false);
    groupBoxMiddle->setFrameShape(QFrame::NoFrame);
    gridLayout = new QGridLayout(groupBoxMiddle);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setHorizontalSpacing(0);
    gridLayout->setVerticalSpacing(6);
    gridLayout->setContentsMargins(8, 12, 8, 0);
    lookCheckBox = new QCheckBox(groupBoxMiddle);
    lookCheckBox->setObjectName(QStringLiteral("lookCheckBox"));
    lookCheckBox->setText(tr("LOOKs"));
    lookCheckBox->setMinimumWidth(66);
    lookCheckBox->setFocusPolicy(Qt::NoFocus);
    gridLayout->addWidget(lookCheckBox, 0, 0);
    groupLabel = new QLabel(tr("Group"), groupBoxMiddle);
    groupLabel->setObjectName(QStringLiteral("groupLabel"));
    groupLabel->setMinimumWidth(50);
    groupLabel->setAlignment(Qt::AlignCenter);
    gridLayout->addWidget(groupLabel, 0, 1);
    groupLookComboBox = new TreeComboBox(groupBoxMiddle);
    groupLookComboBox->setObjectName(QStringLiteral("groupLookComboBox"));
    groupLookComboBox->setFixedWidth(164);
    groupLookComboBox->setEnabled(false);
    gridLayout->addWidget(groupLookComboBox, 0, 2, 1, 2);
    lookLabel = new QLabel(tr("LOOK"), groupBoxMiddle);
    lookLabel->setObjectName(QStringLiteral("lookLabel"));
    lookLabel->setMinimumWidth(50);
    lookLabel->setAlignment(Qt::AlignCenter);
    gridLayout->addWidget(lookLabel, 2, 1);
    lookComboBox = new TreeComboBox(groupBoxMiddle);
    lookComboBox->setObjectName(QStringLiteral("lookComboBox"));
    lookComboBox->setFixedWidth(164);
    lookComboBox->setEnabled(false);
    gridLayout->addWidget(lookComboBox, 2, 2, 1, 2);
    strengthLabelOut = new QLabel(tr("Strength"), groupBoxMiddle);
    strengthLabelOut->setObjectName(QStringLiteral("strengthLabelOut"));
    strengthLabelOut->setStyleSheet(QStringLiteral("margin-left:16px"));
    strengthLabelOut->setIndent(0);
    strengthLabelOut->setEnabled(false);
    gridLayout->addWidget(strengthLabelOut, 3, 0);
    lookStrengthSliderOut = new SliderWrapper(groupBoxMiddle);
    lookStrengthSliderOut->setObjectName(QStringLiteral("lookStrengthSliderOut"));
    lookStrengthSliderOut->setOrientation(Qt::Horizontal);
    // The same 0 to 200 range as the spin box below. The two copy values to each other, so their
    // ranges have to change together.
    lookStrengthSliderOut->setRange(0, 200);
    lookStrengthSliderOut->setValue(100);
    lookStrengthSliderOut->setFixedWidth(134);
    lookStrengthSliderOut->setEnabled(false);
    gridLayout->addWidget(lookStrengthSliderOut, 3, 2);
    strengthSpinBoxOut = new SpinBoxWrapper(groupBoxMiddle);
    strengthSpinBoxOut->setObjectName(QStringLiteral("strengthSpinBoxOut"));
    strengthSpinBoxOut->setRange(0, 200);
    strengthSpinBoxOut->setValue(100);
    strengthSpinBoxOut->setFixedWidth(30);
    strengthSpinBoxOut->setFrame(false);
    strengthSpinBoxOut->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    strengthSpinBoxOut->setButtonSymbols(QAbstractSpinBox::NoButtons);
    strengthSpinBoxOut->setAccelerated(true);
    strengthSpinBoxOut->setEnabled(false);
    gridLayout->addWidget(strengthSpinBoxOut, 3, 3);
    verticalLayout->addWidget(groupBoxMiddle);

    groupBox = new QFrame(content);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    groupBox->setFrameShape(QFrame::NoFrame);
    horizontalLayout_2 = new QHBoxLayout(groupBox);
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout_2->setSpacing(0);
    horizontalLayout_2->setContentsMargins(0, 6, 0, 0);
    horizontalLayout_2->addStretch(1);
    buyButton = new QPushButton(tr("Buy More..."), groupBox);
    buyButton->setObjectName(QStringLiteral("buyButton"));
    buyButton->setFixedSize(97, 32);
    buyButton->setFlat(true);
    horizontalLayout_2->addWidget(buyButton);
    verticalLayout->addWidget(groupBox);
    horizontalLayout_4->addWidget(content);
    setWindowTitle(tr("Form"));

    // Collapsing hides both the controls and the buy row, and the header stays.
    connect(showButton, &QAbstractButton::toggled, groupBoxMiddle, &QWidget::setVisible);
    connect(showButton, &QAbstractButton::toggled, groupBox, &QWidget::setVisible);
    // Enabling works on two levels. The radio button switches the whole frame, the tick box the
    // single controls in it; a control is usable when both are on, because a disabled parent
    // disables its children whatever their own state.
    connect(looksRadioButton, &QAbstractButton::toggled, groupBoxMiddle, &QWidget::setEnabled);
    for (QWidget* w : QList<QWidget*>{lookComboBox, strengthSpinBoxOut, lookStrengthSliderOut, strengthLabelOut,
                                      groupLookComboBox})
        connect(lookCheckBox, &QAbstractButton::toggled, w, &QWidget::setEnabled);
    // The two connections form a loop that stops by itself: moving the slider to 130 sets the spin
    // box to 130, and its answer finds the slider already at 130 and emits nothing.
    connect(lookStrengthSliderOut, &QSlider::valueChanged, strengthSpinBoxOut, &SpinBoxWrapper::setValue);
    connect(strengthSpinBoxOut, QOverload<int>::of(&QSpinBox::valueChanged), lookStrengthSliderOut,
            &SliderWrapper::setValue);
    connect(pushButton, &QAbstractButton::clicked, showButton, &QAbstractButton::click);
}

void LooksWidget::helpButtonClicked() {
    openHelpPage(QStringLiteral("/assets/redirect/v3-help-looksgroup.html"));
}

void LooksWidget::openBuyPage() {
    openHelpPage(QCoreApplication::applicationName() == kQxAppName
                     ? QStringLiteral("/assets/redirect/V3-QX-buy-presets.html")
                     : QStringLiteral("/assets/redirect/V3-buy-presets.html"));
    emit appEventGenerated(QStringLiteral("looks"), QStringLiteral("buy"));
}

void LooksWidget::groupRadioButtonToggled(bool b) {
    helpButton->setIcon(QIcon(b ? QStringLiteral(":/Style/Images/question-on.svg")
                                : QStringLiteral(":/Style/Images/question-off.svg")));
}

int LooksWidget::strength() const {
    return lookStrengthSliderOut->value();
}

// Sets both controls directly and reports the change at once with the caller's moving flag, unlike
// user input, which is reported through the queued connections.
void LooksWidget::setStrength(int value, bool moving) {
    lookStrengthSliderOut->setValue(value);
    strengthSpinBoxOut->setValue(value);
    emit changed(moving);
}

// --- The model -----------------------------------------------------------------------

void LooksWidget::setLooksModel(LooksModel* model) {
    // Dropped before the switch, so the old model can no longer change lists that now mirror
    // another one.
    for (const QMetaObject::Connection& c : qAsConst(modelConnections_)) disconnect(c);
    modelConnections_.clear();
    model_ = model;
    // A null model is accepted: the widget then follows nothing, and the handlers return early on
    // their model_ checks.
    if (!model_) return;
    // The lists are filled from the model before its row signals are connected; from then on those
    // signals keep the two in step.
    setGroups(model_->lookGroups());
    modelConnections_ << connect(model_, &QAbstractItemModel::rowsInserted, this,
                                 [this](const QModelIndex& parent, int first, int) { rowsInserted(parent, first); });
    // Connected to the signal sent before removal, because removeGroup still has to look up the
    // row in the model.
    modelConnections_ << connect(model_, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                                 [this](const QModelIndex& parent, int first, int) { removeGroup(parent, first); });
    modelConnections_ << connect(model_, &LooksModel::currentLookChanged, this, &LooksWidget::onModelCurrentLookChanged);
    if (!groups_.isEmpty()) groupSelectionChanged(0);
    // Comes last because filling the look list makes the combo box pick its first row, which would
    // otherwise stay applied as the current look.
    model_->setCurrentLook(QModelIndex());
}

void LooksWidget::setGroups(const QList<LookGroup*>& groups) {
    groupLookComboBox->clear();
    // Set before the items are added: a combo box makes its first new row current at once, and
    // groupSelectionChanged then reads groups_.
    groups_ = groups;
    groupLookComboBox->setModel(new QStandardItemModel(groupLookComboBox));
    for (LookGroup* group : groups) addGroupItem(group, groupLookComboBox->count());
    // With no groups there is no look to switch on, so the box cannot be ticked.
    lookCheckBox->setCheckable(!groups.isEmpty());
    looksRadioButton->setChecked(false);
    lookCheckBox->setChecked(false);
}

// Adds the name of a group to the combo box. The item holds no group pointer; the group is found
// by its row in groups_, so both have to be changed at the same position.
void LooksWidget::addGroupItem(LookGroup* group, int row) {
    auto* model = qobject_cast<QStandardItemModel*>(groupLookComboBox->model());
    if (!model || !group) return;
    const QString name = group->name(QString());
    auto* item = new QStandardItem(name);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setData(name, kCatalogueNameRole);
    item->setToolTip(name);
    model->insertRow(qBound(0, row, model->rowCount()), item);
}

QStandardItem* LooksWidget::makeLookItem(Look* look) const {
    const QString name = look->displayName(QString());
    auto* item = new QStandardItem(name);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setData(name, kCatalogueNameRole);
    // The pointer lets onLookListChanged find the model row by object, which still works when two
    // looks have the same name.
    item->setData(QVariant::fromValue(look), kCatalogueObjectRole);
    item->setToolTip(name);
    return item;
}

void LooksWidget::fillLooks(LookGroup* group) {
    lookComboBox->clear();
    auto* model = qobject_cast<QStandardItemModel*>(lookComboBox->model());
    if (!model || !group) return;
    // Keeps the order of group->looks(), since currentComboIndex uses the row in this list as the
    // row under the group in the model.
    for (Look* look : group->looks()) model->appendRow(makeLookItem(look));
}

void LooksWidget::groupSelectionChanged(int index) {
    // A combo box without a current row reports -1, which ends here along with rows past the list.
    if (index < 0 || index >= groups_.size()) return;
    // The combo box deletes its old model when it is the model's parent, so a fresh one per group
    // does not pile up.
    lookComboBox->setModel(new QStandardItemModel(lookComboBox));
    fillLooks(groups_.at(index));
    const QModelIndex c = currentComboIndex();
    // Choosing a group applies the look its list now shows, which is the first one, provided the
    // looks group is switched on.
    if (model_ && c.isValid() && looksRadioButton->isChecked()) model_->setCurrentLook(c);
}

// Turns the two combo positions into a model index: group 2 and look 0 give the first child of the
// third top row. With no look chosen the row is -1 and the index comes out invalid.
QModelIndex LooksWidget::currentComboIndex() const {
    if (!model_) return QModelIndex();
    const QModelIndex group = model_->index(groupLookComboBox->currentIndex(), 0);
    return model_->index(lookComboBox->currentIndex(), 0, group);
}

void LooksWidget::groupInserted(const QModelIndex& index) {
    auto* group = qobject_cast<LookGroup*>(qvariant_cast<QObject*>(index.data(kCatalogueObjectRole)));
    if (!group) return;
    // The same row goes into groups_ and into the combo box, which keeps them parallel to the
    // model. With group 2 shown, a favourites group arriving at row 0 moves it to 3, and the
    // blocker keeps that shift from refilling the look list.
    const int row = qBound(0, index.row(), groups_.size());
    groups_.insert(row, group);
    // The shown group stays shown: only its position in the list moves.
    const QSignalBlocker blocker(groupLookComboBox);
    addGroupItem(group, row);
}

void LooksWidget::rowsInserted(const QModelIndex& parent, int row) {
    // An invalid parent means a top row, thus a group; otherwise the row is a look. LooksModel
    // adds rows one at a time, so looking at the first inserted row is enough.
    if (!parent.isValid()) {
        groupInserted(model_->index(row, 0));
        return;
    }
    // A look added to the group the look list shows (a new favourite) joins the list,
    // so the list keeps matching the model's rows.
    if (parent.row() != groupLookComboBox->currentIndex()) return;
    auto* model = qobject_cast<QStandardItemModel*>(lookComboBox->model());
    Look* look = model_->index(row, 0, parent).data(kCatalogueObjectRole).value<Look*>();
    if (!model || !look) return;
    // Putting a row into an empty combo box makes it current, and without the blocker that would
    // apply the new look.
    const QSignalBlocker blocker(lookComboBox);
    model->insertRow(qBound(0, row, model->rowCount()), makeLookItem(look));
}

void LooksWidget::removeGroup(const QModelIndex& parent, int row) {
    if (!model_) return;
    const QModelIndex i = model_->index(row, 0, parent);
    if (!i.isValid()) return;
    // Called for looks as well as groups, and before the model drops the row, so the index can
    // still be checked here.
    if (!parent.isValid()) {
        auto* model = qobject_cast<QStandardItemModel*>(groupLookComboBox->model());
        // Read before the removal, which moves the combo box's current row.
        const bool shown = row == groupLookComboBox->currentIndex();
        if (model) {
            // Another group's row going leaves the shown group as it is.
            QSignalBlocker blocker(groupLookComboBox);
            if (shown) blocker.unblock();
            model->removeRow(row);
        }
        if (row >= 0 && row < groups_.size()) groups_.removeAt(row);
        return;
    }
    // The look list holds the shown group alone, so a look leaving another group needs no change
    // here.
    if (groupLookComboBox->currentIndex() == parent.row()) {
        if (auto* model = qobject_cast<QStandardItemModel*>(lookComboBox->model())) model->removeRow(row);
    }
}

// --- Handlers ------------------------------------------------------------------------

void LooksWidget::onModelCurrentLookChanged() {
    if (!model_) return;
    // A look chosen in the looks panel is the user's choice too.
    markLookEdited();
    // A plain copy of the index. The handlers set off below may move the model's current look for
    // a moment, and this copy still says where to end.
    const QModelIndex c = model_->currentLook();
    if (c.isValid()) {
        {
            // Blocks the signals of this widget, not those of its children, whose handlers still
            // run. Calls that come back here in between emit nothing, and a single changed follows
            // after the block.
            const QSignalBlocker blocker(this);
            looksRadioButton->setChecked(true);
            // The group goes first because it refills the look list and picks its first row. For
            // look 3 of group 1 the list briefly stands at 0, and the next line moves it to 3.
            groupLookComboBox->setCurrentIndex(c.parent().row());
            lookComboBox->setCurrentIndex(c.row());
            lookCheckBox->setChecked(true);
        }
        emit changed(false);
    } else {
        // Unticking the box calls setCurrentLook with an empty index and leads back here once; by
        // then the box is unticked and emits nothing more.
        lookCheckBox->setChecked(false);
        emit changed(false);
    }
}

void LooksWidget::markLookEdited() {
    // While setParams runs, the handlers fire because of the photo's values, and those must not
    // count as the user's edits.
    if (!applying_) lookEdited_ = true;
}

void LooksWidget::onLookSwitch(bool on) {
    if (!model_) return;
    markLookEdited();
    QModelIndex target;
    // Ticking the box keeps a look that is already current, for example one chosen in another
    // panel, and otherwise takes the one in the combo boxes. Unticking leaves the target empty,
    // which clears the current look.
    if (on) target = model_->currentLook().isValid() ? QModelIndex(model_->currentLook()) : currentComboIndex();
    model_->setCurrentLook(target);
}

void LooksWidget::onGroupSwitch(bool on) {
    markLookEdited();
    // Remembered because switching off clears the current look, and onModelCurrentLookChanged then
    // unticks the box. The tick is put back below, so switching on again finds it and applies the
    // look still shown in the lists.
    const bool b = lookCheckBox->isChecked();
    groupRadioButtonToggled(on);
    onLookSwitch(b && on);
    const QSignalBlocker blocker(lookCheckBox);
    lookCheckBox->setChecked(b);
    // With the tick box blocked, its toggled signal does not reach the controls, so they are
    // enabled by hand.
    lookComboBox->setEnabled(b);
    groupLookComboBox->setEnabled(b);
    lookStrengthSliderOut->setEnabled(b);
}

void LooksWidget::onLookListChanged(int index) {
    Q_UNUSED(index);
    auto* model = qobject_cast<QStandardItemModel*>(lookComboBox->model());
    Look* look = model ? lookOf(model->item(lookComboBox->currentIndex())) : nullptr;
    // Row -1 or an emptied list has no item and gives a null look, so clearing the list leaves the
    // model's current look alone.
    if (!look || !model_) return;
    markLookEdited();
    // Searches by pointer over the whole model, so the result does not depend on which group the
    // combo box shows.
    const QModelIndex row = model_->indexOfLook(look);
    if (row.isValid()) model_->setCurrentLook(row);
}

// Moves both combo boxes to a look without applying it. setParams uses this to show the photo's
// look while deciding separately whether it becomes current.
void LooksWidget::showInLists(const QModelIndex& look) {
    const QSignalBlocker groupBlocker(groupLookComboBox);
    const QSignalBlocker lookBlocker(lookComboBox);
    if (!look.isValid()) {
        // Leaves the look box blank and the group box as it was.
        lookComboBox->setCurrentIndex(-1);
        return;
    }
    const int group = look.parent().row();
    // With signals blocked groupSelectionChanged does not run, so a change of group refills the
    // look list here. The same group with a filled list keeps its rows.
    if (group != groupLookComboBox->currentIndex() || lookComboBox->count() == 0) {
        groupLookComboBox->setCurrentIndex(group);
        lookComboBox->setModel(new QStandardItemModel(lookComboBox));
        if (group >= 0 && group < groups_.size()) fillLooks(groups_.at(group));
    }
    lookComboBox->setCurrentIndex(look.row());
}

// --- Parameters ----------------------------------------------------------------------

void LooksWidget::fillParams(QVMRParams* params) {
    if (!params || params->layerCount() < 1) return;
    VMRParams& p = params->block(0);
    p.bGroupLooks = looksRadioButton->isChecked() ? 1 : 0;
    // The switch and the strength are taken from the controls in each case; the test below
    // concerns just the look and its on/off value.
    p.iOutLUTstrength = lookStrengthSliderOut->value();
    // This also carries through a look that the library does not hold: setParams shows none for
    // it, yet its identifier is written back unchanged.
    if (shown_ && !lookEdited_) {
        // Nothing of the look was changed here: the photo's own look stays as it was.
        p.boutLUT = shownOn_;
        p.outLUT = shownId_;
        return;
    }
    // The conditional covers the whole chain of tests: 1 takes a model, a current look and a
    // ticked box, and otherwise the result is 0.
    p.boutLUT = model_ && model_->currentLook().isValid() && lookCheckBox->isChecked() ? 1 : 0;
    // Stays null when no look is chosen. A chosen look is written even if the box is unticked, so
    // the choice is kept while boutLUT is 0.
    p.outLUT = LutGuid{};
    auto* model = qobject_cast<QStandardItemModel*>(lookComboBox->model());
    const QStandardItem* item = model ? model->item(lookComboBox->currentIndex()) : nullptr;
    if (item && !item->data(kCatalogueNameRole).isNull())
        if (Look* look = lookOf(item)) p.outLUT = guidFromHex(look->id().toStdString());
}

void LooksWidget::setParams(const QVMRParams* params) {
    // Showing a photo's values is not a change, so the handlers below run but their changed
    // signals are held back.
    const QSignalBlocker blocker(this);
    if (!model_ || !params || params->layerCount() < 1) return;
    const VMRParams& p = params->block(0);
    // Raised after the early return above and lowered at the end, so it cannot stay set when there
    // is nothing to show.
    applying_ = true;
    shown_ = true;
    lookEdited_ = false;
    // The photo's values are kept as they came, for fillParams to return until the user edits the
    // look.
    shownOn_ = p.boutLUT;
    shownId_ = p.outLUT;
    // Taken before the controls are set: the radio button's handler can change or clear the
    // model's current look.
    const QModelIndex c = model_->currentLook();
    looksRadioButton->setChecked(p.bGroupLooks != 0);
    lookStrengthSliderOut->setValue(p.iOutLUTstrength);
    strengthSpinBoxOut->setValue(p.iOutLUTstrength);

    // The photo's own look: a current look that carries its identifier stays, otherwise
    // the last match beside a current look, or the first when none is current. None
    // for a zero identifier or one the library does not hold: the panel then shows no
    // look, never the previous photo's.
    QModelIndex own;
    if (!guidIsNull(p.outLUT)) {
        const QList<QModelIndex> matches = model_->findLooksById(QString::fromStdString(guidToHex(p.outLUT)));
        for (const QModelIndex& m : matches) {
            own = m;
            // With matches in groups 0 and 4: no current look takes group 0, a current look at one
            // of them keeps that one, and a current look elsewhere runs to the end and takes group
            // 4.
            if (!c.isValid() || m == c) break;
        }
    }
    // Ticked and applied differ when the look is on but its group is off: boutLUT 1 with
    // bGroupLooks 0 ticks the box and leaves the model without a current look.
    const bool ticked = p.boutLUT != 0 && own.isValid();
    const bool applied = ticked && p.bGroupLooks != 0;
    // Done before setCurrentLook, so that onModelCurrentLookChanged finds the lists at the right
    // rows and does not have to refill them.
    showInLists(own);
    const QModelIndex chosen = applied ? own : QModelIndex();
    // setCurrentLook emits even for an unchanged index, so the comparison spares the listeners a
    // needless round.
    if (QModelIndex(model_->currentLook()) != chosen) model_->setCurrentLook(chosen);
    {
        // A look switched on under a switched-off group stays ticked, so switching the
        // group on again brings it back.
        const QSignalBlocker checkBlocker(lookCheckBox);
        lookCheckBox->setChecked(ticked);
    }
    // Repeated because handlers set off by the new current look may have moved the lists.
    showInLists(own);
    // The tick box was set with its signals blocked, so the controls that normally follow it are
    // switched here.
    for (QWidget* control : QList<QWidget*>{lookComboBox, groupLookComboBox, lookStrengthSliderOut,
                                            strengthSpinBoxOut, strengthLabelOut})
        control->setEnabled(ticked);
    applying_ = false;
}
