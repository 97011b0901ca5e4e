// Building helpers shared by the hand-written forms of the side-bar panels: the header
// row (group switch, title area, help and show buttons), the body frame and the
// slider/spin-box pairs, so each panel's form reads as its own table of controls.
#pragma once

#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

#include "controls/SliderWrapper.h"
#include "controls/SpinBoxWrappers.h"

namespace panelform {

struct Header {
    QGroupBox* content = nullptr;
    QVBoxLayout* contentLayout = nullptr;
    QFrame* frame = nullptr;
    QRadioButton* groupButton = nullptr;
    QPushButton* pushButton = nullptr;
    QPushButton* helpButton = nullptr;
    QLabel* label = nullptr;
    QToolButton* showButton = nullptr;
    QFrame* body = nullptr;
};

// Builds `content` with the header frame and the body frame `groupBox` under the
// panel's outer layout. The body starts disabled when `bodyDisabled`; the group
// switch enables it, the show button shows it and the title area clicks the show button.
Header buildHeader(QWidget* panel, const QString& outerLayoutName, const QString& radioName,
                   const QString& title, bool bodyDisabled = true, bool groupEnablesBody = true);

// The help icon that tells whether the group is on.
QIcon helpIcon(bool groupOn);

SliderWrapper* slider(QWidget* parent, const QString& name, int maximum, int minimum = 0);
SpinBoxWrapper* spinBox(QWidget* parent, const QString& name, int maximum, int minimum = 0);
// Each one's value change drives the partner's silent setter, so one user step
// yields one report.
void pair(SliderWrapper* slider, SpinBoxWrapper* spin);

// Every user change of these controls reaches `report`: switches and lists at once as a
// finished change, slider and spin-box steps queued with their moving flag, so the
// partner of a pair is already in step when the panel is read.
void forwardChanges(QObject* context, const std::function<void(bool moving)>& report,
                    const QList<QAbstractButton*>& buttons, const QList<QComboBox*>& combos,
                    const QList<SliderWrapper*>& sliders, const QList<SpinBoxWrapper*>& spins);

// A stored choice that no item of its list stands for (a hand-edited or foreign preset)
// is shown as no item, and kept: the list's index is written only once it points at an
// item, that is once the stored choice was found or the user picked one. `offset` is
// what the stored value adds to the index.
void showChoice(QComboBox* combo, int stored, int offset = 0);
void writeChoice(const QComboBox* combo, int& field, int offset = 0);

// Ticked by the user (not while `panel` shows parameters, its signals blocked) over a
// list that shows no item, `box` selects the list's first item without a report of its
// own, so the tick's report writes it. Connect it before the tick's report.
void pickFirstWhenTicked(QObject* panel, QAbstractButton* box, QComboBox* combo);

}  // namespace panelform

// Registers the panels' compiled-in icons and style sheets; safe to call repeatedly.
void vmInitPanelResources();

namespace panelform {

// A semi-transparent cover over a set of controls: while shown it swallows presses
// there and reports them, so the panel can explain why those adjustments are locked.
class Cover : public QWidget {
    Q_OBJECT
public:
    // A child of `panel` (so it takes presses even while the body is greyed out)
    // over the rows of `covered`, all inside `body`.
    Cover(QWidget* panel, QWidget* body, QList<QWidget*> covered);
    // Follows the covered controls' place and shows itself while `on`.
    void setActive(bool on);

signals:
    void pressed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();

    QWidget* body_;
    QList<QWidget*> covered_;
    bool active_ = false;
};

}  // namespace panelform
