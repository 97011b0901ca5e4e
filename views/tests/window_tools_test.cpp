/*
 * Checks a stack of operations that receives global commands, an application-wide filter for the
 * space bar, and a floating panel with two strength rows. The stack tests push operations whose
 * callbacks write to a shared log, and empty that log after each step to see exactly what the step
 * called. The filter tests install the filter on the application, send keys to different widgets,
 * and compare the reported signals with what the widgets received. The panel tests cover its
 * height, its signals and its drawn picture.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "controls/SliderWrapper.h"
#include "controls/SpinBoxWrappers.h"
#include "controls/StrengthWidget.h"
#include "views/AcceptableLineEdit.h"
#include "views/FloatingWidget.h"
#include "views/GlobalOperationsManager.h"
#include "views/SpaceBarFilter.h"

namespace {

// Operations whose callbacks write "<name>.<callback>" into one shared log.
struct OperationLog {
    std::vector<std::string> calls;
    // The callbacks hold a pointer to this log and their own copy of the name, so the log has to
    // stay in place and outlive every operation made from it.
    GlobalOperation make(const std::string& name) {
        GlobalOperation op;
        op.accept = [this, name] { calls.push_back(name + ".accept"); };
        op.cancel = [this, name] { calls.push_back(name + ".cancel"); };
        op.deactivate = [this, name] { calls.push_back(name + ".deactivate"); };
        op.activate = [this, name] { calls.push_back(name + ".activate"); };
        return op;
    }
    // Swapping leaves the log empty, so each expectation sees only the calls made since the one
    // before.
    std::vector<std::string> take() {
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }
};

using Calls = std::vector<std::string>;

TEST(GlobalOperations, StackRoutesCommandsToTheTopAndWakesTheOneBelow) {
    OperationLog log;
    GlobalOperation a = log.make("A"), b = log.make("B"), c = log.make("C");
    // The manager keeps the addresses it is given, so an operation must live for as long as it is
    // on the stack.
    GlobalOperationsManager manager;

    manager.push(&a);
    EXPECT_EQ(log.take(), Calls{}) << "nothing below the first operation";
    manager.push(&b);
    EXPECT_EQ(log.take(), Calls{"A.deactivate"});
    // Both commands go to the top operation alone: the first runs its accept, the second its
    // cancel, and A below hears neither.
    manager.dispatchFirst();
    EXPECT_EQ(log.take(), Calls{"B.accept"});
    manager.dispatchSecond();
    EXPECT_EQ(log.take(), Calls{"B.cancel"});

    manager.push(&c);
    EXPECT_EQ(log.take(), Calls{"B.deactivate"});
    // C stays on top, so A must not be woken yet. It gets its activate only when C leaves and A
    // becomes the top.
    manager.remove(&b);
    EXPECT_EQ(log.take(), Calls{}) << "taking out one below the top calls nothing";
    EXPECT_EQ(manager.stack(), (QVector<GlobalOperation*>{&a, &c}));
    manager.remove(&c);
    EXPECT_EQ(log.take(), Calls{"A.activate"});
    manager.remove(&c);
    EXPECT_EQ(log.take(), Calls{}) << "an absent operation is ignored";

    // The removed operation gets no call of its own, and with nothing below it there is none to
    // wake.
    manager.remove(&a);
    EXPECT_EQ(log.take(), Calls{}) << "removing the only one runs nothing";
    EXPECT_TRUE(manager.stack().isEmpty());
    // With an empty stack both commands must find no target and do nothing.
    manager.dispatchFirst();
    manager.dispatchSecond();
    EXPECT_EQ(log.take(), Calls{});
}

TEST(GlobalOperations, SameOperationTwiceIsStackedTwiceAndTheLowerGoesFirst) {
    OperationLog log;
    GlobalOperation a = log.make("A"), b = log.make("B");
    GlobalOperationsManager manager;
    manager.push(&b);
    manager.push(&a);
    manager.push(&a);
    // Pushing A onto itself deactivates A like any other top operation, so two entries are logged
    // for three pushes.
    EXPECT_EQ(log.take(), (Calls{"B.deactivate", "A.deactivate"}));
    // The stack is B, A, A. Removing the lower A leaves the top in place, so nothing is called; a
    // search from the top would have removed the upper one and logged A.activate.
    manager.remove(&a);
    EXPECT_EQ(log.take(), Calls{}) << "the search starts at the bottom";
    EXPECT_EQ(manager.stack(), (QVector<GlobalOperation*>{&b, &a}));
    manager.dispatchFirst();
    EXPECT_EQ(log.take(), Calls{"A.accept"});
}

// The point picker's record leaves three callbacks empty; every route must skip them.
TEST(GlobalOperations, EmptyCallbacksAreSkipped) {
    OperationLog log;
    GlobalOperation picker;
    picker.cancel = [&log] { log.calls.push_back("picker.cancel"); };
    GlobalOperation blank;  // no callback at all
    GlobalOperation window = log.make("W");
    GlobalOperationsManager manager;

    manager.push(&blank);
    manager.push(&window);  // would call blank.deactivate
    manager.remove(&window);  // would call blank.activate
    manager.dispatchFirst();
    manager.dispatchSecond();
    EXPECT_EQ(log.take(), Calls{});

    // The picker now lies on the blank record. Pushing and removing the window meets its empty
    // deactivate and activate, the first command meets its empty accept, and only the cancel
    // leaves an entry.
    manager.push(&picker);
    manager.push(&window);
    manager.remove(&window);
    manager.dispatchFirst();
    manager.dispatchSecond();
    EXPECT_EQ(log.take(), Calls{"picker.cancel"});
}

// Offers the filter three kinds of target: a text field, a button, and a label that stands for any
// other widget.
struct SpaceBarFixture : ::testing::Test {
    QWidget window;
    QLineEdit* lineEdit = new QLineEdit(&window);
    QPushButton* button = new QPushButton(QStringLiteral("Go"), &window);
    QLabel* view = new QLabel(QStringLiteral("view"), &window);
    SpaceBarFilter filter;
    QSignalSpy* pressed = nullptr;
    QSignalSpy* released = nullptr;

    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(lineEdit);
        layout->addWidget(button);
        layout->addWidget(view);
        // A QLabel accepts no focus by default, so setFocus on it would have no effect without
        // this policy.
        view->setFocusPolicy(Qt::StrongFocus);
        window.show();
        QApplication::setActiveWindow(&window);
        // A filter on the application object sees events before the receiving widget does, so it
        // can hold a key back from any widget in the window.
        qApp->installEventFilter(&filter);
        pressed = new QSignalSpy(&filter, &SpaceBarFilter::spacePressed);
        released = new QSignalSpy(&filter, &SpaceBarFilter::spaceReleased);
    }
    void TearDown() override {
        // The filter is taken off while the window still exists, and the spies go before the
        // filter they watch is destroyed.
        qApp->removeEventFilter(&filter);
        delete pressed;
        delete released;
    }
};

TEST_F(SpaceBarFixture, TextFieldsAndButtonsKeepTheirSpace) {
    lineEdit->setFocus();
    QTest::keyClick(lineEdit, Qt::Key_Space);
    EXPECT_EQ(lineEdit->text(), QStringLiteral(" "));

    QSignalSpy buttonClicks(button, &QPushButton::clicked);
    button->setFocus();
    // A focused push button turns a space press and release into a click, so one click proves that
    // both events arrived.
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(buttonClicks.size(), 1);

    EXPECT_EQ(pressed->size(), 0);
    EXPECT_EQ(released->size(), 0);
}

TEST_F(SpaceBarFixture, EveryTextAndButtonKindIsLeftAlone) {
    auto* textEdit = new QTextEdit(&window);
    auto* plainEdit = new QPlainTextEdit(&window);
    auto* radio = new QRadioButton(QStringLiteral("One"), &window);
    auto* derived = new AcceptableLineEdit(&window);  // subclasses count too
    for (QWidget* w : {static_cast<QWidget*>(textEdit), static_cast<QWidget*>(plainEdit),
                       static_cast<QWidget*>(radio), static_cast<QWidget*>(derived)}) {
        SCOPED_TRACE(w->metaObject()->className());
        // Children added after their window was shown stay hidden until they are shown themselves,
        // and a hidden widget cannot hold the focus.
        w->show();
        w->setFocus();
        QTest::keyClick(w, Qt::Key_Space);
    }
    EXPECT_EQ(textEdit->toPlainText(), QStringLiteral(" "));
    EXPECT_EQ(plainEdit->toPlainText(), QStringLiteral(" "));
    // The space bar checks a focused radio button, so its state tells whether the key arrived.
    EXPECT_TRUE(radio->isChecked());
    EXPECT_EQ(derived->text(), QStringLiteral(" "));
    EXPECT_EQ(pressed->size(), 0);
    EXPECT_EQ(released->size(), 0);
}

TEST_F(SpaceBarFixture, ElsewhereTheBarIsReportedAndConsumed) {
    // A second filter behind ours sees only what ours lets through to the view.
    int reachedView = 0;
    // Counts key presses and releases and returns false, so it holds nothing back itself.
    struct Counter : QObject {
        int* count;
        explicit Counter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) ++*count;
            return false;
        }
    } counter(&reachedView);
    // Qt runs filters on the application before filters on the receiver. A count of zero therefore
    // means that the key was stopped before it reached the label.
    view->installEventFilter(&counter);

    view->setFocus();
    QTest::keyPress(view, Qt::Key_Space);
    EXPECT_EQ(pressed->size(), 1);
    EXPECT_EQ(released->size(), 0);
    QTest::keyRelease(view, Qt::Key_Space);
    EXPECT_EQ(released->size(), 1);
    EXPECT_EQ(reachedView, 0);

    // A key click is a press and a release, so a letter that passes through adds 2 to the count.
    QTest::keyClick(view, Qt::Key_A);
    EXPECT_EQ(reachedView, 2) << "other keys pass";
    EXPECT_EQ(pressed->size(), 1);
}

// Holding the bar: the toolkit repeats it as release/press pairs marked auto-repeat.
TEST_F(SpaceBarFixture, HeldBarReportsOnlyTheFirstPressAndTheFinalRelease) {
    view->setFocus();
    QTest::keyPress(view, Qt::Key_Space);
    for (int i = 0; i < 3; ++i) {
        // The last argument marks the event as auto-repeat, the only thing that sets it apart from
        // a real release.
        QKeyEvent repeatRelease(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
        QKeyEvent repeatPress(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
        EXPECT_TRUE(QApplication::sendEvent(view, &repeatRelease)) << "auto-repeat is consumed";
        EXPECT_TRUE(QApplication::sendEvent(view, &repeatPress));
    }
    QTest::keyRelease(view, Qt::Key_Space);
    // Four presses and four releases were sent in all, the real pair and three repeated ones, and
    // each signal came once.
    EXPECT_EQ(pressed->size(), 1);
    EXPECT_EQ(released->size(), 1);
}

TEST(FloatingWidget, LooksRowSetsTheHeight) {
    FloatingWidget panel;
    EXPECT_EQ(panel.size(), QSize(312, 88));
    EXPECT_TRUE(panel.looksStrength()->isHidden());
    EXPECT_EQ(panel.looksStrength()->label()->text(), QStringLiteral("LOOKs"));
    // A height of 60 fits neither state, so the first case passes only if the call sets the height
    // even when the row is shown.
    panel.resize(300, 60);
    const struct {
        bool visible;
        QSize size;
    } cases[] = {{true, {300, 88}}, {false, {300, 44}}, {true, {300, 88}}};
    // Each row accounts for 44 pixels: 88 with the second row and 44 without it. The width of 300
    // has to survive each switch.
    for (const auto& c : cases) {
        panel.setLooksRowVisible(c.visible);
        EXPECT_EQ(panel.size(), c.size);
        EXPECT_EQ(panel.looksStrength()->isHidden(), !c.visible);
    }
}

TEST(FloatingWidget, SettersAreSilentAndUserChangesPassThrough) {
    FloatingWidget panel;
    panel.setLooksRowVisible(true);
    QSignalSpy uber(&panel, &FloatingWidget::uberChanged);
    QSignalSpy looks(&panel, &FloatingWidget::looksChanged);

    panel.setUberStrength(150);
    panel.setLooksStrength(40);
    // Delivers anything still queued, so a signal sent late would be counted too.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(uber.size(), 0);
    EXPECT_EQ(looks.size(), 0);
    EXPECT_EQ(panel.uberStrength()->value(), 150);
    EXPECT_EQ(panel.looksStrength()->spinBox()->value(), 40);

    // Double-clicks return each row to its own default.
    panel.setUberDefault(100);
    // Both defaults differ from the values set above, 150 against 100 and 40 against 75, so the
    // reset is a real change that has to be signalled.
    panel.setLooksDefault(75);
    for (StrengthWidget* row : {panel.uberStrength(), panel.looksStrength()}) {
        SliderWrapper* slider = row->slider();
        guitest::mouseSecondClick(slider, guitest::sliderHandleCentre(slider));
    }
    QCoreApplication::sendPostedEvents();
    // More than one signal is allowed, but at least one is needed before the first can be read.
    ASSERT_GE(uber.size(), 1);
    EXPECT_EQ(uber[0][0].toInt(), 100);
    EXPECT_FALSE(uber[0][1].toBool());
    ASSERT_GE(looks.size(), 1);
    EXPECT_EQ(looks[0][0].toInt(), 75);
}

TEST(FloatingWidget, WithLooksRowScreenshot) {
    FloatingWidget panel;
    panel.setUberStrength(120);
    panel.setLooksStrength(80);
    panel.setLooksRowVisible(true);
    // The program's style sheet gives the rows' labels and values this size.
    panel.setStyleSheet(QStringLiteral("StrengthWidget QSpinBox, StrengthWidget QLabel { font-size: 8pt; }"));
    panel.show();
    const QImage shot = guitest::grabImageToBuildTree(&panel, QStringLiteral("floating_panel_looks.png"));
    ASSERT_FALSE(shot.isNull());
    // Both rows shown, one above the other, each groove filled up to its own handle (120 and
    // 80 of 200), each label and value whole.
    const QColor background(42, 42, 42);
    // Holds, for each row, how far from the groove's left edge the highlight colour reaches.
    int filledTo[2] = {0, 0};
    int row = 0;
    for (StrengthWidget* strength : {panel.uberStrength(), panel.looksStrength()}) {
        SCOPED_TRACE(row);
        ASSERT_TRUE(strength->isVisible());
        // The slider's rectangle is put into panel coordinates, because the picture was taken of
        // the whole panel.
        const QRect groove = guitest::rectIn(strength->slider(), &panel);
        const QColor highlight = strength->slider()->palette().color(QPalette::Highlight);
        // Goes from left to right and overwrites the result at each highlighted column, so the
        // last one found, the end of the filled part, remains.
        for (int x = groove.left(); x <= groove.right(); ++x)
            if (guitest::pixelsNear(shot, QRect(x, groove.top(), 1, groove.height()), highlight, 40) > 0)
                filledTo[row] = x - groove.left();
        for (QWidget* text : {static_cast<QWidget*>(strength->label()), static_cast<QWidget*>(strength->spinBox())}) {
            const QRect box = guitest::rectIn(text, &panel);
            EXPECT_GT(guitest::pixelsUnlike(shot, box, background, 10), 20) << text->objectName().toStdString();
            EXPECT_TRUE(guitest::drawnClearOfSides(shot, box, background, 10)) << text->objectName().toStdString();
        }
        ++row;
    }
    // The + 1 lets the upper row's last pixel line coincide with the lower row's first, but no
    // more than that.
    EXPECT_LT(guitest::rectIn(panel.uberStrength(), &panel).bottom(), guitest::rectIn(panel.looksStrength(), &panel).top() + 1);
    // Fill lengths should stand as 120 to 80, compared by cross-multiplying to avoid a division:
    // fills of 120 and 80 pixels both give 9600. The tolerance of 1440 equals 12 pixels of the
    // lower fill or 18 of the upper.
    EXPECT_NEAR(filledTo[0] * 80.0, filledTo[1] * 120.0, 120.0 * 12) << filledTo[0] << " " << filledTo[1];
    // Two empty grooves would pass the ratio check with 0 on both sides; this one rules them out.
    EXPECT_GT(filledTo[0], filledTo[1]);
}

}  // namespace
