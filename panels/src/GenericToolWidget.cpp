/*
 * Gives the tool panels their common behaviour: a click on a control that also switches the
 * panel's group on, a show button whose state is kept in the settings, filling of look lists, help
 * pages and accessible names. A panel registers its group button and installs filters whose
 * callback ends in autoEnableClick. GroupToolWidget adds the rule that ties the show button to the
 * group switch when auto-collapse is on.
 */
#include "panels/GenericToolWidget.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QSettings>
#include <QStandardItemModel>
#include <QToolButton>
#include <QUrl>

#include "environment/environment.h"
#include "looks/Look.h"
#include "panels/WidgetEventFilter.h"
#include "views/ModifierButton.h"

namespace {

QSettings* newSettings(QObject* parent) {
    return new QSettings(Environment::organisationName(), QCoreApplication::applicationName(), parent);
}

const char kNullLookId[] = "00000000000000000000000000000000";

}  // namespace

GenericToolWidget::GenericToolWidget(QWidget* parent) : QWidget(parent) {}

GenericToolWidget::~GenericToolWidget() = default;

void GenericToolWidget::syncExpandedWithGroup() {}

void GenericToolWidget::setAutoCollapse(bool b) {
    // Stored before the call below, because GroupToolWidget's override asks autoCollapse() and
    // returns early when it is off.
    autoCollapse_ = b;
    syncExpandedWithGroup();
}

void GenericToolWidget::setGroupButton(QAbstractButton* button) {
    groupButton_ = button;
}

void GenericToolWidget::setV3AdjustmentsDisabled(bool disabled) {
    v3AdjustmentsDisabled_ = disabled;
}

void GenericToolWidget::installAutoEnableFilter(const QVector<QWidget*>& controls) {
    auto* filter = new WidgetEventFilter({QEvent::MouseButtonRelease}, this);
    filter->addWidgets(controls);
    // The callback reads groupButton_ at the time of the click. A true result from autoEnableClick
    // means that the release has been used up there.
    filter->setCallback([this](QObject* control) { return autoEnableClick(control); });
}

void GenericToolWidget::switchGroupOn() {
    if (groupButton_ && !groupButton_->isChecked()) groupButton_->setChecked(true);
}

bool GenericToolWidget::autoEnableClick(QObject* control) {
    if (!control || !autoEnable_) return false;
    if (auto* checkBox = qobject_cast<QCheckBox*>(control)) {
        switchGroupOn();
        if (checkBox->isChecked()) return false;  // the click goes on and unchecks it
        checkBox->setChecked(true);
        // The release is taken, or it would uncheck the box again; without it an
        // enabled box would keep its pressed look from the press.
        checkBox->setDown(false);
        return true;
    }
    // Tested ahead of the general button case, so that a ModifierButton does not get the extra
    // click() made there.
    if (qobject_cast<ModifierButton*>(control)) {
        // It acts on the press, which has already happened.
        switchGroupOn();
        return false;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        // The group goes on first, since click() does nothing on a button that is still disabled
        // with its group.
        switchGroupOn();
        button->click();
        return true;
    }
    // Sliders, number boxes and combo boxes end up here. With the group off, the click is spent on
    // switching it on; with the group on, it passes through to the control.
    if (!groupButton_ || groupButton_->isChecked()) return false;
    groupButton_->setChecked(true);
    return true;
}

void GenericToolWidget::bindShowAction(const QString& key, QAction* action, QToolButton* showButton,
                                       bool trackExpanded) {
    QScopedPointer<QSettings> settings(newSettings(nullptr));
    const bool shown = settings->value(key, true).toBool();

    action->setCheckable(true);
    action->setChecked(shown);
    showButton->setChecked(shown);
    showButton->setArrowType(shown ? Qt::DownArrow : Qt::LeftArrow);
    if (trackExpanded) expanded_ = shown;

    // The initial state is set above these connections, so restoring it does not write it back to
    // the settings. The two-way link settles because toggled is emitted only when the state
    // changes.
    connect(showButton, &QAbstractButton::toggled, action, &QAction::setChecked);
    connect(action, &QAction::toggled, showButton, &QAbstractButton::setChecked);
    connect(action, &QAction::toggled, this, [this, key, showButton, trackExpanded](bool on) {
        showButton->setArrowType(on ? Qt::DownArrow : Qt::LeftArrow);
        Environment::storeSetting(key, on);
        if (trackExpanded) expanded_ = on;
    });
    addAction(action);
}

bool GenericToolWidget::fillLookComboBox(const QList<LookGroup*>& groups, QComboBox* comboBox, bool addNone) {
    if (!comboBox) return false;
    comboBox->clear();
    if (groups.isEmpty()) return false;

    // One list for all groups: a model per group would leave only the last one shown.
    // The combo box owns the model and drops it when the next one is set.
    auto* model = new QStandardItemModel(comboBox);
    if (addNone) {
        auto* none = new QStandardItem(tr("None"));
        none->setData(QString::fromLatin1(kNullLookId), Qt::UserRole);
        none->setToolTip(tr("None"));
        model->appendRow(none);
    }
    // None does not count: groups without looks give a list holding just that item and a false
    // result, which GraduatedFilterWidget uses to decide whether a feature can be ticked.
    bool added = false;
    for (const LookGroup* group : groups) {
        if (!group) continue;
        for (const Look* look : group->looks()) {
            const QString name = look->displayName();
            auto* item = new QStandardItem(name);
            item->setToolTip(name);
            item->setData(look->id(), Qt::UserRole);
            model->appendRow(item);
            added = true;
        }
    }
    comboBox->setModel(model);
    return added;
}

void GenericToolWidget::openHelpPage(const QString& path) {
    QDesktopServices::openUrl(QUrl(Environment::helpSiteBase() + path));
}

void GenericToolWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Renewed on every show, so later changes of object names are picked up.
    const QString prefix = objectName();
    setAccessibleName(prefix);
    const QList<QWidget*> descendants = findChildren<QWidget*>();
    for (QWidget* widget : descendants) {
        // findChildren searches all levels, and the result is flat: a contouringSlider deep inside
        // FaceWidget becomes FaceWidget/contouringSlider.
        widget->setAccessibleName(prefix + QLatin1Char('/') + widget->objectName());
    }
}

GroupToolWidget::GroupToolWidget(QWidget* parent) : GenericToolWidget(parent) {}

void GroupToolWidget::syncExpandedWithGroup() {
    if (!autoCollapse()) return;
    QAbstractButton* groupSwitch = groupButton();
    auto* showButton = findChild<QToolButton*>(QStringLiteral("showButton"));
    // The button's toggled signal runs the connections made in bindShowAction, so the new state is
    // also stored.
    if (groupSwitch && showButton) showButton->setChecked(groupSwitch->isChecked());
}
