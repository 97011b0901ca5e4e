/*
 * Drives the controls with mouse, wheel and key events in shown windows and compares what they
 * report with expected text. Signals are written as strings into a Log, so one comparison checks
 * their order, values and moving flags together; the log is emptied between steps. The fixtures
 * build a lone slider with a partner, a panel in a scroll area, or a strength row. Windows are
 * made active before focus is tested, and queued reports have to be delivered by hand before they
 * can be read.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <functional>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "controls/SliderWrapper.h"
#include "controls/SpinBoxWrappers.h"
#include "controls/StrengthWidget.h"
#include "controls/WheelEventFilter.h"

namespace {

using Log = std::vector<std::string>;

// QString::number drops trailing zeros, so an int and a double of equal value give the same text:
// 1.5 with true becomes "value 1.5 moving", and both 1 and 1.0 begin "value 1".
std::string changed(double value, bool moving) {
    return "value " + QString::number(value).toStdString() + (moving ? " moving" : " still");
}

// Records a slider's three signals, in order, as text.
struct SliderLog {
    Log entries;
    // The lambdas keep this log's address and have no context object to end the connections, so
    // the log must stay where it was built and the slider must not signal after it is gone.
    explicit SliderLog(SliderWrapper* slider) {
        QObject::connect(slider, &SliderWrapper::valueChanged,
                         [this](int v, bool moving) { entries.push_back(changed(v, moving)); });
        QObject::connect(slider, &SliderWrapper::slidingStopped, [this] { entries.push_back("stopped"); });
        QObject::connect(slider, &SliderWrapper::sliderDoubleClicked, [this] { entries.push_back("double-click"); });
    }
    // Swapping leaves the log empty, so each check sees only what came since the last take.
    Log take() {
        Log taken;
        taken.swap(entries);
        return taken;
    }
};

// A slider in a shown, active window, 0..100 at 50, with a spin box that follows the
// slider's plain value signal as a partner control would.
struct SliderFixture : ::testing::Test {
    // The order of these members matters: the window must exist before its two children, and the
    // slider before the log that connects to it. The window is destroyed last and deletes both
    // children.
    QWidget window;
    SliderWrapper* slider = new SliderWrapper(&window);
    QSpinBox* partner = new QSpinBox(&window);
    SliderLog log{slider};

    void SetUp() override {
        slider->setOrientation(Qt::Horizontal);
        slider->setRange(0, 100);
        slider->setGeometry(10, 10, 220, 22);
        // Wider than any range the tests give the slider, so the partner shows a followed value
        // such as -38 without clamping it.
        partner->setRange(-1000, 1000);
        partner->setGeometry(10, 40, 80, 24);
        slider->setValue(50);
        // Set by itself, because the slider's silent setValue would not bring the partner along.
        partner->setValue(50);
        QObject::connect(slider, QOverload<int>::of(&QAbstractSlider::valueChanged), partner, &QSpinBox::setValue);
        window.resize(260, 80);
        window.show();
        // A widget has the focus only in an active window, so the focus tests rest on this.
        QApplication::setActiveWindow(&window);
    }
};

TEST_F(SliderFixture, DragReportsEveryValueAsMovingAndStopsAtTheRelease) {
    QPoint at = guitest::sliderHandleCentre(slider);
    guitest::mousePress(slider, at);
    // One pixel at a time, so that the handle does not jump over a value the expected list
    // contains.
    for (int step = 0; step < 40; ++step) {
        at.rx() += 1;
        guitest::mouseDrag(slider, at);
    }
    const int reached = slider->value();
    // Guards the comparison below: had the slider stayed at 50, the expected list would be empty
    // and would match an empty log.
    ASSERT_GT(reached, 55);
    Log expected;
    for (int v = 51; v <= reached; ++v) expected.push_back(changed(v, true));
    EXPECT_EQ(log.take(), expected) << "one report per value the handle reaches";

    guitest::mouseRelease(slider, at);
    // The release brings no further value, since the last move has already reported it.
    EXPECT_EQ(log.take(), Log{"stopped"});
    EXPECT_FALSE(slider->isMoving());
}

TEST_F(SliderFixture, GrooveClickIsAPageStepThatIsNotMoving) {
    const QPoint right = guitest::sliderGroovePoint(slider, 0.95);
    guitest::mousePress(slider, right);
    guitest::mouseRelease(slider, right);
    // The handle is at 50 and the page step is Qt's default of 10, so a click far to the right
    // gives 60 wherever exactly it lands beyond the handle.
    EXPECT_EQ(log.take(), Log{changed(60, false)});

    const QPoint left = guitest::sliderGroovePoint(slider, 0.02);
    guitest::mouseClick(slider, left);
    EXPECT_EQ(log.take(), Log{changed(50, false)}) << "and no slidingStopped at the release";
}

TEST_F(SliderFixture, WheelOnAFocusedSliderStopsFirstThenMoves) {
    slider->setFocus();
    ASSERT_TRUE(slider->hasFocus());
    // Read from the application because the lines per notch are a user setting. With 3 lines and a
    // single step of 1, one notch of 120 takes the slider from 50 to 53.
    const int step = QApplication::wheelScrollLines() * slider->singleStep();
    guitest::wheel(slider, guitest::sliderHandleCentre(slider), 120);
    EXPECT_EQ(log.take(), (Log{"stopped", changed(50 + step, true)}));

    // The next mouse press ends the wheel's moving state: a groove click is still.
    guitest::mouseClick(slider, guitest::sliderGroovePoint(slider, 0.02));
    // The click pages down by 10 from where the wheel left the slider, so 53 becomes 43, now
    // reported as still.
    EXPECT_EQ(log.take(), Log{changed(50 + step - 10, false)});
}

TEST_F(SliderFixture, DoubleClickReturnsToTheDefault) {
    // The two halves pin down the rounding: cutting off the fraction would give 37 and -37, and
    // always rounding up would give 38 and -37, but 38 and -38 are wanted. A slider already at its
    // default reports the double click without a value.
    const struct {
        const char* what;
        QVariant defaultValue;
        int before;
        Log expected;
        int after;
    } cases[] = {
        {"at the default", 50, 50, {"double-click"}, 50},
        {"changed", 50, 70, {changed(50, false), "double-click"}, 50},
        {"hundredths rounded up", 37.5, 70, {changed(38, false), "double-click"}, 38},
        {"negative half away from zero", -37.5, 70, {changed(-38, false), "double-click"}, -38},
        {"no default", QVariant(), 70, {"double-click"}, 70},
    };
    // The fixture's range starts at 0, which would clamp the -38 case.
    slider->setRange(-100, 100);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        slider->setDefaultValue(c.defaultValue);
        slider->setValue(c.before);
        partner->setValue(c.before);
        // Drops whatever the setup of this case logged, so that only the double click is compared.
        log.take();
        guitest::mouseSecondClick(slider, guitest::sliderHandleCentre(slider));
        EXPECT_EQ(log.take(), c.expected);
        EXPECT_EQ(slider->value(), c.after);
        EXPECT_EQ(partner->value(), c.after) << "the partner follows the restored value";
    }
}

TEST_F(SliderFixture, SetValueOnEveryWrapperIsSilentAndThePartnerStays) {
    // Watches the base class signal, the one the partner is connected to; the wrapper's own signal
    // goes into the log.
    QSignalSpy plain(slider, QOverload<int>::of(&QAbstractSlider::valueChanged));
    slider->setValue(20);
    EXPECT_EQ(slider->value(), 20);
    EXPECT_EQ(partner->value(), 50);
    EXPECT_EQ(plain.size(), 0);
    EXPECT_EQ(log.take(), Log{});

    SpinBoxWrapper spin;
    spin.setRange(0, 100);
    QSlider spinPartner;
    spinPartner.setRange(0, 100);
    QObject::connect(&spin, QOverload<int>::of(&QSpinBox::valueChanged), &spinPartner, &QSlider::setValue);
    QSignalSpy spinSpy(&spin, &SpinBoxWrapper::valueChanged);
    spin.setValue(42);
    EXPECT_EQ(spin.value(), 42);
    // The partner slider starts at 0, so a leaked signal would show here as 42.
    EXPECT_EQ(spinPartner.value(), 0);
    EXPECT_EQ(spinSpy.size(), 0);

    // Already-blocked signals stay blocked afterwards.
    slider->blockSignals(true);
    slider->setValue(25);
    // setValue has to put back the earlier blocking state; simply unblocking at its end would undo
    // the caller's block.
    EXPECT_TRUE(slider->signalsBlocked());
    slider->blockSignals(false);
}

TEST(SpinBoxWrappers, EveryTypedValueIsReportedAsMoving) {
    QWidget window;
    auto* spin = new SpinBoxWrapper(&window);
    spin->setRange(0, 200);
    auto* doubleSpin = new DoubleSpinBoxWrapper(&window);
    doubleSpin->setRange(0, 2);
    doubleSpin->setDecimals(2);
    doubleSpin->move(0, 40);
    window.show();
    QApplication::setActiveWindow(&window);

    Log log;
    QObject::connect(spin, &SpinBoxWrapper::valueChanged, [&log](int v, bool m) { log.push_back(changed(v, m)); });
    QObject::connect(doubleSpin, &DoubleSpinBoxWrapper::valueChanged,
                     [&log](double v, bool m) { log.push_back(changed(v, m)); });

    spin->setFocus();
    // With the old text selected, the first key replaces it instead of being added to it.
    spin->selectAll();
    QTest::keyClicks(spin, QStringLiteral("85"));
    QTest::keyClick(spin, Qt::Key_Up);
    // The box reports after each digit, so typing 85 passes through 8 first, and the Up key then
    // adds one step.
    EXPECT_EQ(log, (Log{changed(8, true), changed(85, true), changed(86, true)}));

    log.clear();
    doubleSpin->setFocus();
    doubleSpin->selectAll();
    QTest::keyClicks(doubleSpin, QStringLiteral("1.5"));
    // Three keys give two reports: after "1." the value is still 1, so the decimal mark itself
    // changes nothing.
    EXPECT_EQ(log, (Log{changed(1, true), changed(1.5, true)}));
}

// The window sets every panel again after each change it gets, also while the user is
// still typing in a spin box; the same value must not rewrite the text being typed.
TEST(SpinBoxWrappers, SettingTheShownValueLeavesTheTypedTextAlone) {
    QWidget window;
    auto* spin = new DoubleSpinBoxWrapper(&window);
    spin->setRange(-5, 5);
    spin->setDecimals(2);
    window.show();
    QApplication::setActiveWindow(&window);
    // Stands in for the owner that sets the value back. Queued, so setValue arrives after the key
    // has been handled, as it does in the window.
    QObject::connect(spin, &DoubleSpinBoxWrapper::valueChanged, spin, [spin](double v, bool) { spin->setValue(v); },
                     Qt::QueuedConnection);
    spin->setFocus();
    spin->selectAll();
    // Events are processed after each key, so every echoed value arrives before the next one.
    // After "1" the echo is 1, closer than half a step of 0.01 to the shown value, so setValue
    // returns early; a rewrite to "1.00" would disturb the rest of the typing.
    for (const QChar c : QStringLiteral("1.50")) {
        QTest::keyClicks(spin, QString(c));
        QCoreApplication::processEvents();
    }
    EXPECT_DOUBLE_EQ(spin->value(), 1.5);
    // Another value still shows, formatted.
    spin->setValue(-0.4);
    EXPECT_EQ(spin->text(), QStringLiteral("-0.40"));
    spin->setValue(9);
    // The comparison in setValue uses the bounded value, so 9 counts as 5. That differs from -0.4,
    // so the call goes through and the box clamps to 5.
    EXPECT_DOUBLE_EQ(spin->value(), 5.0);
}

// The window's keys reach its actions while a number box has the focus, unless the box
// edits with the key; undo and redo take the typed text first.
TEST(SpinBoxWrappers, WindowKeysPassAndUndoTakesTheTypedValueFirst) {
    QWidget window;
    auto* spin = new SpinBoxWrapper(&window);
    spin->setRange(0, 200);
    auto* doubleSpin = new DoubleSpinBoxWrapper(&window);
    doubleSpin->setRange(-5, 5);
    doubleSpin->setDecimals(2);
    doubleSpin->move(0, 40);
    Log log;
    // The name is captured by value because the action fires long after this call has returned;
    // the log outlives the actions' use and is captured by reference.
    auto action = [&window, &log](const QKeySequence& keys, const std::string& name) {
        auto* a = new QAction(&window);
        a->setShortcut(keys);
        // Fires whichever widget of the window has the focus, provided that widget does not claim
        // the key first.
        a->setShortcutContext(Qt::WindowShortcut);
        window.addAction(a);
        QObject::connect(a, &QAction::triggered, [&log, name] { log.push_back(name); });
    };
    action(QKeySequence::Undo, "undo");
    action(QKeySequence(Qt::CTRL + Qt::Key_Right), "next photo");
    action(QKeySequence(Qt::Key_Backslash), "skip");
    // The same key tests both boxes: the int box leaves a period to the window and this action
    // runs, while the double box keeps it as a decimal mark and the action stays quiet.
    action(QKeySequence(Qt::Key_Period), "colour step");
    QObject::connect(spin, &SpinBoxWrapper::valueChanged, [&log](int v, bool m) { log.push_back(changed(v, m)); });
    QObject::connect(doubleSpin, &DoubleSpinBoxWrapper::valueChanged,
                     [&log](double v, bool m) { log.push_back(changed(v, m)); });
    window.show();
    QApplication::setActiveWindow(&window);

    struct Case {
        const char* what;
        QAbstractSpinBox* box;
        QString typed;
        int key;
        Qt::KeyboardModifiers modifiers;
        Log expected;
    };
    // Each expected log holds the typed values first and then the action, if one runs. Typing 30
    // reports 3 and 30 before the undo; a lone "-" is no number, so only the undo is logged.
    const std::vector<Case> cases = {
        {"undo after typing", spin, "30", Qt::Key_Z, Qt::ControlModifier,
         {changed(3, true), changed(30, true), "undo"}},
        {"next photo", spin, "7", Qt::Key_Right, Qt::ControlModifier, {changed(7, true), "next photo"}},
        {"a plain window key", spin, "", Qt::Key_Backslash, Qt::NoModifier, {"skip"}},
        {"the int box has no decimal mark", spin, "", Qt::Key_Period, Qt::NoModifier, {"colour step"}},
        {"the double box types its decimal mark", doubleSpin, "1", Qt::Key_Period, Qt::NoModifier,
         {changed(1, true)}},
        {"undo commits a half-typed value", doubleSpin, "-", Qt::Key_Z, Qt::ControlModifier, {"undo"}},
        {"the cursor keys stay in the box", spin, "", Qt::Key_Right, Qt::NoModifier, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.box->setFocus();
        c.box->selectAll();
        if (!c.typed.isEmpty()) QTest::keyClicks(c.box, c.typed);
        // Qt key codes in this range equal their ASCII characters, so Key_Period is sent as '.'.
        // The box decides by the event's text whether to keep such a key. Key_Right lies far above
        // the range and is sent as a key code.
        if (c.modifiers == Qt::NoModifier && c.key < 0x7f && QChar(c.key).isPrint())
            QTest::keyClick(c.box, char(c.key));  // the plain key with its text
        else
            QTest::keyClick(c.box, Qt::Key(c.key), c.modifiers);
        EXPECT_EQ(log, c.expected);
        EXPECT_TRUE(c.box->hasFocus());
        log.clear();
    }
    // The half-typed "-" could not become a value: the box shows its value again.
    EXPECT_EQ(doubleSpin->text(), QStringLiteral("1.00"));
}

// A panel in the side bar's scroll area, taller than the area.
struct ScrollFixture : ::testing::Test {
    QScrollArea area;
    // Has no parent here; area.setWidget takes ownership of it in SetUp.
    QWidget* panel = new QWidget;
    SliderWrapper* slider = nullptr;
    QLineEdit* field = nullptr;

    void SetUp() override {
        auto* layout = new QVBoxLayout(panel);
        field = new QLineEdit(panel);
        layout->addWidget(field);
        // Puts the slider two levels below the panel, so it is guarded only if protectChildren
        // goes down through the whole tree.
        auto* row = new QWidget(panel);
        auto* rowLayout = new QVBoxLayout(row);
        slider = new SliderWrapper(row);
        slider->setOrientation(Qt::Horizontal);
        slider->setRange(0, 100);
        slider->setValue(50);
        rowLayout->addWidget(slider);
        layout->addWidget(row);
        // Far taller than the 200 pixel area, so there is something to scroll.
        layout->addSpacing(900);
        // Must come after the controls are added: it walks the children present at the time of the
        // call, and later ones would get no filter.
        WheelEventFilter::protectChildren(panel);
        area.setWidget(panel);
        area.setWidgetResizable(true);
        area.resize(260, 200);
        area.show();
        QApplication::setActiveWindow(&area);
    }
};

TEST_F(ScrollFixture, WheelOverAnUnfocusedSliderScrollsTheArea) {
    QScrollBar* bar = area.verticalScrollBar();
    // Gives the focus to something other than the slider, which might otherwise receive it when
    // the window becomes active.
    field->setFocus();
    ASSERT_GT(bar->maximum(), 0);
    ASSERT_EQ(bar->value(), 0);
    ASSERT_FALSE(slider->hasFocus());
    QSignalSpy values(slider, &SliderWrapper::valueChanged);

    // A negative turn scrolls down, the only way the bar can move from 0. The filter swallows the
    // event but marks it ignored, so Qt offers it to the parents until the scroll area takes it.
    guitest::wheel(slider, guitest::sliderHandleCentre(slider), -120);
    EXPECT_GT(bar->value(), 0);
    EXPECT_EQ(slider->value(), 50);
    EXPECT_EQ(values.size(), 0);
}

TEST_F(ScrollFixture, WheelOverAFocusedSliderChangesItInstead) {
    QScrollBar* bar = area.verticalScrollBar();
    slider->setFocus();
    ASSERT_TRUE(slider->hasFocus());
    guitest::wheel(slider, guitest::sliderHandleCentre(slider), 120);
    EXPECT_GT(slider->value(), 50);
    EXPECT_EQ(bar->value(), 0);
}

// Lists and number boxes take focus from a wheel turned over them (Qt gives it before
// any filter sees the event): over an unfocused one the wheel scrolls the side bar and
// changes nothing, not even the focus; once the user clicked into it, it turns the value.
TEST(WheelEventFilter, UnfocusedListsAndNumberBoxesLetTheSideBarScroll) {
    struct Case {
        const char* name;
        std::function<QWidget*(QWidget*)> make;
        // Reads the value as text, so numbers and list entries can be compared in the same way.
        std::function<QString(QWidget*)> value;
    };
    const Case cases[] = {
        {"number box",
         [](QWidget* parent) {
             auto* box = new SpinBoxWrapper(parent);
             box->setRange(-100, 100);
             // Well inside the range, so that a turn of the wheel has room to change it.
             box->setValue(67);
             return box;
         },
         [](QWidget* w) { return QString::number(static_cast<QSpinBox*>(w)->value()); }},
        {"decimal number box",
         [](QWidget* parent) {
             auto* box = new DoubleSpinBoxWrapper(parent);
             box->setRange(-10, 10);
             box->setValue(1.5);
             return box;
         },
         [](QWidget* w) { return QString::number(static_cast<QDoubleSpinBox*>(w)->value()); }},
        {"list",
         [](QWidget* parent) {
             auto* list = new QComboBox(parent);
             list->addItems({"Face Only", "Full Body", "Stronger", "Maximum"});
             list->setCurrentIndex(1);
             return list;
         },
         [](QWidget* w) { return static_cast<QComboBox*>(w)->currentText(); }},
        {"slider",
         [](QWidget* parent) {
             auto* slider = new SliderWrapper(parent);
             slider->setOrientation(Qt::Horizontal);
             slider->setRange(0, 100);
             slider->setValue(50);
             return slider;
         },
         [](QWidget* w) { return QString::number(static_cast<QSlider*>(w)->value()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QScrollArea area;
        auto* panel = new QWidget;
        auto* layout = new QVBoxLayout(panel);
        auto* field = new QLineEdit(panel);
        layout->addWidget(field);
        auto* row = new QWidget(panel);  // controls sit in rows of their own
        auto* rowLayout = new QVBoxLayout(row);
        QWidget* control = c.make(row);
        rowLayout->addWidget(control);
        layout->addWidget(row);
        layout->addSpacing(900);
        // Installs the filters and also lowers wheel focus to strong focus on the boxes and the
        // list; without the second part they would be focused by the time the filter looks.
        WheelEventFilter::protectChildren(panel);
        area.setWidget(panel);
        area.setWidgetResizable(true);
        area.resize(260, 200);
        area.show();
        QApplication::setActiveWindow(&area);
        // Focus checks mean nothing until the window system has really activated the window, so
        // the test waits for it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&area));
        field->setFocus();
        QScrollBar* bar = area.verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0);
        const QString before = c.value(control);

        guitest::wheel(control, control->rect().center(), -120);
        EXPECT_GT(bar->value(), 0) << "the side bar scrolled";
        EXPECT_EQ(c.value(control), before);
        EXPECT_FALSE(control->hasFocus());
        EXPECT_TRUE(field->hasFocus());

        // Tabbed into, the control is the user's to turn.
        bar->setValue(0);
        // Tab goes from the field to the next widget that accepts it, which also shows that the
        // changed focus policy still lets the keyboard in.
        QTest::keyClick(field, Qt::Key_Tab);
        ASSERT_TRUE(control->hasFocus());
        guitest::wheel(control, control->rect().center(), -120);
        // Only a difference is asked for, as one notch moves each kind of control by its own
        // amount.
        EXPECT_NE(c.value(control), before);
        // The same turn would scroll the bar down from 0, so staying at 0 shows that the control
        // took the event.
        EXPECT_EQ(bar->value(), 0);
    }
}

TEST(WheelEventFilter, EveryDescendantIsGuardedButNotThePanel) {
    QWidget panel;
    auto* row = new QWidget(&panel);
    auto* edit = new QLineEdit(row);
    WheelEventFilter::protectChildren(&panel);
    // Each filter is a child of the widget it guards, so counting direct children counts guards. A
    // search through all levels would also find the edit's filter under the row and give 2.
    EXPECT_EQ(row->findChildren<WheelEventFilter*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    EXPECT_EQ(edit->findChildren<WheelEventFilter*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    EXPECT_EQ(panel.findChildren<WheelEventFilter*>(QString(), Qt::FindDirectChildrenOnly).size(), 0);
}

struct StrengthFixture : ::testing::Test {
    QWidget window;
    StrengthWidget* strength = new StrengthWidget(&window);
    QSignalSpy* spy = nullptr;

    void SetUp() override {
        window.resize(330, 60);
        window.show();
        QApplication::setActiveWindow(&window);
        // Puts slider and spin box both at 100 before the spy exists, so the tests start from a
        // known value and an empty record.
        strength->setValue(100);
        spy = new QSignalSpy(strength, &StrengthWidget::valueChanged);
    }
    // The spy goes while the widget it watches is still alive; the window deletes that widget
    // later.
    void TearDown() override { delete spy; }
    // Turns the recorded signal arguments, value first and moving flag second, into the same text
    // the logs use.
    Log reports() const {
        Log out;
        for (const QList<QVariant>& args : *spy) out.push_back(changed(args[0].toInt(), args[1].toBool()));
        return out;
    }
};

TEST_F(StrengthFixture, FormMatchesTheSideBarLayout) {
    EXPECT_EQ(strength->size(), QSize(312, 44));
    EXPECT_EQ(strength->label()->text(), QStringLiteral("STRENGTH"));
    EXPECT_EQ(strength->slider()->geometry(), QRect(117, 13, 134, 18));
    EXPECT_EQ(strength->slider()->maximum(), 200);
    EXPECT_EQ(strength->spinBox()->geometry(), QRect(261, 7, 30, 30));
    EXPECT_EQ(strength->spinBox()->buttonSymbols(), QAbstractSpinBox::NoButtons);
    EXPECT_EQ(strength->slider()->accessibleName(), QStringLiteral("strengthWidget/strengthSlider"));
}

TEST_F(StrengthFixture, GrooveClickReportsStillThenMovingAfterTheClick) {
    SliderWrapper* slider = strength->slider();
    guitest::mouseClick(slider, guitest::sliderGroovePoint(slider, 0.95));
    EXPECT_EQ(spy->size(), 0) << "nothing before the click has been handled";
    // Delivers the queued signals by hand, since no event loop is running in the test.
    QCoreApplication::sendPostedEvents();
    // One click gives two reports: the slider's page step from 100 to 110, marked still, and then
    // the spin box that followed it, which marks all its changes as moving.
    EXPECT_EQ(reports(), (Log{changed(110, false), changed(110, true)}));
    EXPECT_EQ(strength->spinBox()->value(), 110);
    EXPECT_EQ(strength->value(), 110);
}

TEST_F(StrengthFixture, TypedValueIsReportedAndLeavesTheSlider) {
    SpinBoxWrapper* spin = strength->spinBox();
    spin->setFocus();
    spin->selectAll();
    QTest::keyClicks(spin, QStringLiteral("80"));
    QCoreApplication::sendPostedEvents();
    ASSERT_FALSE(spy->isEmpty());
    // Only the last report is checked, because the half-typed 8 is reported before 80.
    EXPECT_EQ(reports().back(), changed(80, true));
    // Nobody answers the report with setValue here, so the slider keeps its 100.
    EXPECT_EQ(strength->slider()->value(), 100);
}

TEST_F(StrengthFixture, DoubleClickResetsAndSetValueIsSilent) {
    QSignalSpy resets(strength, &StrengthWidget::strengthReset);
    guitest::mouseSecondClick(strength->slider(), guitest::sliderHandleCentre(strength->slider()));
    // Read without delivering posted events, because the reset signal is passed on directly.
    EXPECT_EQ(resets.size(), 1);

    spy->clear();
    strength->setValue(120);
    // Without this, a wrongly queued report would still be waiting and the count of 0 would prove
    // nothing.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(spy->size(), 0);
    EXPECT_EQ(strength->slider()->value(), 120);
    EXPECT_EQ(strength->spinBox()->value(), 120);
}

// The picture as the side bar shows it: the groove filled in the highlight colour up to the
// handle at the middle (100 of 200) and plain after it, the label and the value whole.
TEST_F(StrengthFixture, Screenshot) {
    // The program's style sheet gives the row's label and value this size.
    window.setStyleSheet(QStringLiteral("StrengthWidget QSpinBox, StrengthWidget QLabel { font-size: 8pt; }"));
    strength->setValue(100);
    const QImage shot = guitest::grabImageToBuildTree(strength, QStringLiteral("strength_widget.png"));
    ASSERT_FALSE(shot.isNull());
    // The highlight is taken from the slider's own palette rather than written as a number, since
    // it depends on the palette in use.
    const QColor background(42, 42, 42), highlight = strength->slider()->palette().color(QPalette::Highlight);
    const QRect groove = guitest::rectIn(strength->slider(), strength);
    const int handleX = groove.left() + guitest::sliderHandleCentre(strength->slider()).x();
    // 100 of 200 is the middle of the 134 pixel slider, 67 pixels from its left edge; 3 pixels are
    // allowed for the style's rounding.
    EXPECT_NEAR(handleX, groove.left() + groove.width() / 2, 3);
    // Stops 8 pixels short of the handle's centre, and the other rectangle starts 8 pixels past
    // it, to keep the handle's own pixels out of both counts.
    const QRect before(groove.left(), groove.top(), handleX - 8 - groove.left(), groove.height());
    const QRect after(handleX + 8, groove.top(), groove.right() - handleX - 8, groove.height());
    // More matches than there are columns calls for a filling thicker than a single line of
    // pixels.
    EXPECT_GT(guitest::pixelsNear(shot, before, highlight, 40), before.width()) << "filled up to the handle";
    EXPECT_EQ(guitest::pixelsNear(shot, after, highlight, 40), 0) << "plain after the handle";
    // The casts give the label and the spin box one common pointer type, which the braced list
    // needs.
    for (QWidget* text : {static_cast<QWidget*>(strength->label()), static_cast<QWidget*>(strength->spinBox())}) {
        SCOPED_TRACE(text->objectName().toStdString());
        const QRect box = guitest::rectIn(text, strength);
        EXPECT_GT(guitest::pixelsUnlike(shot, box, background, 10), 20) << "something is written";
        EXPECT_TRUE(guitest::drawnClearOfSides(shot, box, background, 10)) << "and it is whole";
    }
}

}  // namespace
