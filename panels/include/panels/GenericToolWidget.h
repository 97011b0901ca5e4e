// The frame of every collapsible tool panel in the side bar.
//
// Header convention of the panels' forms: the group switch is a lone radio button
// named after the tool ("toneRadioButton"), so it toggles on and off, and its
// toggled(bool) greys the body frame; a flat title button "pushButton" clicks the
// show button; a "helpButton"; and the show button "showButton", a checkable tool
// button (checked, arrow down) whose toggled(bool) shows or hides the body frame.
#pragma once

#include <QList>
#include <QVector>
#include <QWidget>

class QAbstractButton;
class QAction;
class QComboBox;
class QToolButton;
class LookGroup;

class GenericToolWidget : public QWidget {
    Q_OBJECT
public:
    explicit GenericToolWidget(QWidget* parent = nullptr);
    ~GenericToolWidget() override;

    // When auto-collapse is on, the panels with a group switch make the show button
    // follow it; the frame's version does nothing.
    virtual void syncExpandedWithGroup();

    // The group switch that auto-enable turns on; not owned.
    void setGroupButton(QAbstractButton* button);
    QAbstractButton* groupButton() const { return groupButton_; }

    // Watches one feature row for mouse-button releases. The list is led by the row's
    // feature switch: a click on any control of a switched-off row or group first
    // switches the group and the feature on, and only the next click acts.
    void installAutoEnableFilter(const QVector<QWidget*>& controls);

    // Binds the show action to the bool setting `key` (default true) and to the
    // header's arrow button; the action is added to the panel so its shortcut works
    // in the window. With `trackExpanded` the state is also kept in isExpanded().
    void bindShowAction(const QString& key, QAction* action, QToolButton* showButton, bool trackExpanded);

    // Fills the combo box with the looks of the groups, in order, behind a "None"
    // item when `addNone`; true when at least one look was added.
    bool fillLookComboBox(const QList<LookGroup*>& groups, QComboBox* comboBox, bool addNone);

    bool autoCollapse() const { return autoCollapse_; }
    bool isExpanded() const { return expanded_; }
    bool autoEnable() const { return autoEnable_; }

    // Stored for the panels that cover their newer adjustments while it is set.
    virtual void setV3AdjustmentsDisabled(bool disabled);
    bool v3AdjustmentsDisabled() const { return v3AdjustmentsDisabled_; }

    // The help page at `path` on the maker's web site, in the desktop's browser.
    static void openHelpPage(const QString& path);

public slots:
    void setAutoCollapse(bool b);

signals:
    // Sent when the user presses on an adjustment switched off by the flag above.
    void displayV3Limits();

protected:
    void showEvent(QShowEvent* event) override;
    // A panel clears it while it has nothing to edit; clicks then pass unchanged.
    void setAutoEnable(bool enabled) { autoEnable_ = enabled; }

private:
    bool autoEnableClick(QObject* control);
    void switchGroupOn();

    bool autoCollapse_ = false;
    bool expanded_ = true;
    bool autoEnable_ = true;
    bool v3AdjustmentsDisabled_ = false;
    QAbstractButton* groupButton_ = nullptr;
};

// The override shared by the panels with a group switch: the show button (the
// form's "showButton") follows the registered group switch while auto-collapse is on.
class GroupToolWidget : public GenericToolWidget {
    Q_OBJECT
public:
    explicit GroupToolWidget(QWidget* parent = nullptr);

    void syncExpandedWithGroup() override;
};
