/*
 * Exercises several custom Qt widgets one at a time: a busy spinner, a combo box over a tree, a
 * button, a line edit and a right-aligned combo box. A typical test builds its widget under a
 * local parent, drives it through setters, synthetic input or a slot invoked by name, then reads
 * back state, signal counts or pixels. The spinner's ring is stepped by hand, so the expected
 * positions follow from the number of steps and not from the clock. The tree combo box tests share
 * a fixture that builds a fresh two-level model for each test. A QApplication must exist before
 * any of them constructs a widget.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>

#include <QApplication>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <QTreeView>
#include <QtTest/QTest>
#include <cmath>

#include "GuiTestSupport.h"
#include "views/AcceptableLineEdit.h"
#include "views/ModifierButton.h"
#include "views/RightAlignedComboBox.h"
#include "views/TreeComboBox.h"
#include "views/WaitingSpinnerWidget.h"

namespace {

TEST(WaitingSpinner, StartsHiddenStillAndSizedByItsRing) {
    QWidget parent;
    WaitingSpinnerWidget spinner(&parent);
    EXPECT_TRUE(spinner.isHidden());
    EXPECT_FALSE(spinner.isSpinning());
    EXPECT_FALSE(spinner.isTimerActive());
    EXPECT_EQ(spinner.size(), QSize(40, 40));
    // The interval is 1000 / (20 lines * speed) with the fraction dropped, so 31 ms fits any
    // default speed above 1.5625 and up to about 1.613 turns a second.
    EXPECT_EQ(spinner.timerInterval(), 31);
}

// One tick moves the ring by one of its twenty lines, so a tick lasts 1000 / (20 * speed) ms. At
// 0.75 that is 66.67 and at 3.0 it is 16.67; the expected 66 and 16 pin truncation, where rounding
// would give 67 and 17.
TEST(WaitingSpinner, IntervalFollowsTheSpeed) {
    QWidget parent;
    WaitingSpinnerWidget spinner(&parent);
    const struct {
        double revolutions;
        int interval;
    } cases[] = {{0.75, 66}, {1.0, 50}, {2.5, 20}, {3.0, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.revolutions);
        spinner.setRevolutionsPerSecond(c.revolutions);
        EXPECT_EQ(spinner.timerInterval(), c.interval);
    }
}

// The ring alone is a square of twice the inner radius plus line length: 2 * (20 + 20) = 80. Text
// adds its height below the ring, and the width becomes that of the text when this is the wider of
// the two.
TEST(WaitingSpinner, TextWidensAndLengthensTheWidget) {
    QWidget parent;
    WaitingSpinnerWidget spinner(&parent);
    spinner.setInnerRadius(20);
    spinner.setLineLength(20);
    EXPECT_EQ(spinner.size(), QSize(80, 80));
    const QString text = QStringLiteral("Applying the corrections to this photograph");
    spinner.setText(text);
    // Measured with the spinner's own font, so the expected size holds whichever font the machine
    // supplies.
    const QRect textRect = QFontMetrics(spinner.font()).boundingRect(text);
    // Were the text narrower than the ring, the width check below could not show that the text
    // decides it.
    ASSERT_GT(textRect.width(), 80);
    EXPECT_EQ(spinner.size(), QSize(textRect.width(), 80 + textRect.height()));
}

TEST(WaitingSpinner, StartAndStopKeepOneTimerAndGreyTheParentMeanwhile) {
    QWidget parent;
    parent.resize(200, 100);
    WaitingSpinnerWidget spinner(&parent);

    spinner.start();
    EXPECT_TRUE(spinner.isSpinning());
    EXPECT_TRUE(spinner.isTimerActive());
    EXPECT_FALSE(spinner.isHidden());
    EXPECT_FALSE(parent.isEnabled());
    // Centred in the parent: (200 - 40) / 2 = 80 across and (100 - 40) / 2 = 30 down.
    EXPECT_EQ(spinner.pos(), QPoint(80, 30));

    // The timer is driven by hand: two steps of the ring.
    QMetaObject::invokeMethod(&spinner, "rotate");
    QMetaObject::invokeMethod(&spinner, "rotate");
    EXPECT_EQ(spinner.currentLine(), 2);

    // Starting a running spinner must neither add a second timer, which would double the speed,
    // nor rewind the ring: the line stays at 2.
    spinner.start();
    EXPECT_EQ(spinner.findChildren<QTimer*>().size(), 1);
    EXPECT_TRUE(spinner.isTimerActive());
    EXPECT_EQ(spinner.currentLine(), 2);

    spinner.stop();
    EXPECT_FALSE(spinner.isSpinning());
    EXPECT_FALSE(spinner.isTimerActive());
    EXPECT_TRUE(spinner.isHidden());
    EXPECT_TRUE(parent.isEnabled());
    // Unlike a repeated start, a stop rewinds the ring, and it gives the parent back its enabled
    // state.
    EXPECT_EQ(spinner.currentLine(), 0);
}

// The lines are numbered 0 to 19: nineteen steps reach the last one and the twentieth comes back
// to 0. Stepping works without a start, so no timer takes part here.
TEST(WaitingSpinner, RingWrapsAfterTheLastLine) {
    QWidget parent;
    WaitingSpinnerWidget spinner(&parent);
    for (int i = 0; i < 19; ++i) QMetaObject::invokeMethod(&spinner, "rotate");
    EXPECT_EQ(spinner.currentLine(), 19);
    QMetaObject::invokeMethod(&spinner, "rotate");
    EXPECT_EQ(spinner.currentLine(), 0);
}

TEST(WaitingSpinner, TrailFadesOverSixteenLinesThenStaysAtTheMinimum) {
    QWidget parent;
    WaitingSpinnerWidget spinner(&parent);
    // The lowest opacity is pi percent, about 0.0314.
    const double minimum = 3.141592653589793 / 100.0;
    // The half-transparent colour shows that the fade begins at the colour's own alpha and not at
    // full opacity.
    for (const double a : {1.0, 0.5}) {
        QColor colour(70, 210, 242);
        colour.setAlphaF(a);
        spinner.setColor(colour);
        // Each line of distance takes off one seventeenth of the span between the colour's alpha
        // and the minimum. From alpha 1.0, distance 8 gives 1 - 0.9686 * 8 / 17 = 0.544 and
        // distance 16 gives 0.088; from 17 on the value is held at 0.0314, or it would sink below
        // the minimum.
        const struct {
            int distance;
            double alpha;
        } cases[] = {
            {0, a},
            {1, a - (a - minimum) * 1 / 17},
            {8, a - (a - minimum) * 8 / 17},
            {16, a - (a - minimum) * 16 / 17},
            {17, minimum},
            {18, minimum},
            {19, minimum},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "alpha " << a << " distance " << c.distance);
            const QColor line = spinner.lineColour(c.distance);
            // QColor keeps alpha in 16 bits.
            EXPECT_NEAR(line.alphaF(), c.alpha, 1.0 / 65535);
            // rgb() reports every colour as opaque, so this compares red, green and blue alone:
            // only the alpha may change along the trail.
            EXPECT_EQ(line.rgb(), colour.rgb());
        }
    }
}

TEST(WaitingSpinner, RunningWithTextScreenshot) {
    QWidget host;
    host.resize(360, 220);
    // A flat background of known colour lets the pixel checks tell drawn from undrawn. The rule
    // names no widget state, so the colour stays the same once the host is disabled.
    host.setStyleSheet(QStringLiteral("background-color: rgb(30,30,30);"));
    WaitingSpinnerWidget spinner(&host);
    spinner.setColor(QColor(70, 210, 242));
    spinner.setTextColor(QColor(70, 210, 242));
    spinner.setRevolutionsPerSecond(0.75);
    spinner.setInnerRadius(20);
    spinner.setLineLength(20);
    spinner.setLineWidth(4);
    QFont font(QStringLiteral("OpenSans"), 14);
    font.setBold(true);
    spinner.setFont(font);
    spinner.setText(QStringLiteral("Applying corrections..."));
    host.show();
    spinner.start();
    for (int i = 0; i < 5; ++i) QMetaObject::invokeMethod(&spinner, "rotate");
    // The spinner greys its parent; the picture shows it as the user sees it then: the
    // ring of lines in the spinner's colour round the middle, the text whole below it, and
    // nothing of it in the host's corners.
    const QImage shot = guitest::grabImageToBuildTree(&host, QStringLiteral("spinner_running.png"));
    // The pixel checks need an image to read, so the test ends here without one.
    ASSERT_FALSE(shot.isNull());
    const QColor colour(70, 210, 242);
    const QPoint centre = spinner.geometry().center();
    // Inner radius 20, line length 20 and half of the line width 4: the ring reaches 42 pixels
    // from its centre.
    const int outer = 20 + 20 + 2;
    // The spinner's geometry includes the strip for the text, so its centre lies half a text
    // height below the ring's centre. The extra 20 lifts the square back towards the ring.
    const QRect ring(centre.x() - outer, centre.y() - outer - 20, 2 * outer, 2 * outer);
    // Quarters of the ring each hold lines: the lines go all the way round, fading behind.
    int litQuarters = 0;
    for (const QRect& q : {QRect(ring.left(), ring.top(), outer, outer), QRect(ring.center().x(), ring.top(), outer, outer),
                           QRect(ring.left(), ring.center().y(), outer, outer),
                           QRect(ring.center().x(), ring.center().y(), outer, outer)})
        if (guitest::pixelsUnlike(shot, q, QColor(30, 30, 30), 12) > 30) ++litQuarters;
    EXPECT_EQ(litQuarters, 4);
    EXPECT_GT(guitest::pixelsNear(shot, ring, colour, 40), 60) << "the newest lines in full colour";
    const QFontMetrics metrics(font);
    const int textWidth = metrics.horizontalAdvance(spinner.text());
    // A text wider than the host would be cut at its edges, and the check for a whole text would
    // then fail for want of room.
    EXPECT_LT(textWidth, host.width());
    // QRect::bottom() is the last row inside the rectangle, so the band starts one row further
    // down and its height is one less than the plain difference.
    const QRect textBand(0, ring.bottom() + 1, host.width(), host.height() - ring.bottom() - 1);
    EXPECT_GT(guitest::pixelsNear(shot, textBand, colour, 40), 200) << "the text below the ring";
    EXPECT_TRUE(guitest::drawnClearOfSides(shot, textBand, QColor(30, 30, 30), 12)) << "the text whole";
    for (const QPoint corner : {QPoint(2, 2), QPoint(host.width() - 3, host.height() - 3)})
        EXPECT_EQ(guitest::pixelsNear(shot, QRect(corner, QSize(1, 1)), colour, 60), 0);
    spinner.stop();
}

// Two groups of looks, as the preprocessing panel offers them.
struct TreeComboFixture : ::testing::Test {
    // Members are built in this order, so the window exists before the combo box and the model
    // take it as their parent and owner. The two group items belong to nobody until SetUp appends
    // them to the model.
    QWidget window;
    TreeComboBox* combo = new TreeComboBox(&window);
    QStandardItemModel* model = new QStandardItemModel(&window);
    QStandardItem* warm = new QStandardItem(QStringLiteral("Warm"));
    QStandardItem* cool = new QStandardItem(QStringLiteral("Cool"));

    void SetUp() override {
        warm->appendRow(new QStandardItem(QStringLiteral("Amber")));
        warm->appendRow(new QStandardItem(QStringLiteral("Honey")));
        auto* ice = new QStandardItem(QStringLiteral("Ice"));
        // Only this item carries a user value, and it differs from the shown text, so a search by
        // role cannot succeed through the text by accident.
        ice->setData(QStringLiteral("ice-id"), Qt::UserRole);
        cool->appendRow(ice);
        cool->appendRow(new QStandardItem(QStringLiteral("Frost")));
        model->appendRow(warm);
        model->appendRow(cool);
        combo->setModel(model);
        combo->resize(200, 28);
        window.resize(260, 300);
        window.show();
        QApplication::setActiveWindow(&window);
    }
    // A test may end with its pop-up still open; it is closed here, before the window that owns
    // the combo box goes away.
    void TearDown() override {
        if (combo->view()->isVisible()) combo->hidePopup();
    }
    QTreeView* tree() const { return combo->treeView(); }
};

TEST_F(TreeComboFixture, OpeningWithEveryGroupCollapsedUnfoldsTheFirst) {
    // If the group were already unfolded, the check after opening would prove nothing.
    ASSERT_FALSE(tree()->isExpanded(warm->index()));
    combo->showPopup();
    EXPECT_TRUE(tree()->isVisible());
    EXPECT_TRUE(tree()->isExpanded(warm->index()));
    EXPECT_FALSE(tree()->isExpanded(cool->index()));
    // An invalid root index means that the view shows the model from the top, not the children of
    // one group.
    EXPECT_FALSE(combo->rootModelIndex().isValid());
}

TEST_F(TreeComboFixture, ArrowClickKeepsThePopupOpenAndItemClickSelectsWithItsGroupAsRoot) {
    combo->showPopup();
    ASSERT_TRUE(tree()->isVisible());

    const QRect coolRect = tree()->visualRect(cool->index());
    // The expand arrow is drawn in the indentation strip to the left of the item's rectangle. Half
    // an indentation back from that edge hits its middle: with an edge at 20 and an indentation of
    // 20, x is 10.
    const QPoint arrow(coolRect.left() - tree()->indentation() / 2, coolRect.center().y());
    guitest::mouseMove(tree()->viewport(), arrow);
    guitest::mouseClick(tree()->viewport(), arrow);
    EXPECT_TRUE(tree()->isVisible()) << "a click on an expand arrow keeps the pop-up open";
    EXPECT_TRUE(tree()->isExpanded(cool->index()));

    EXPECT_FALSE(combo->rootModelIndex().isValid()) << "the whole tree stays shown";

    // An item inside the pop-up's first page: the second look of the first group.
    QStandardItem* honey = warm->child(1);
    const QPoint onHoney = tree()->visualRect(honey->index()).center();
    // A click outside the visible page would reach no item, so the position is checked first.
    ASSERT_TRUE(tree()->viewport()->rect().contains(onHoney));
    // The pointer comes over the item before it clicks, as a hand would bring it.
    guitest::mouseMove(tree()->viewport(), onHoney);
    guitest::mouseClick(tree()->viewport(), onHoney);
    EXPECT_FALSE(tree()->isVisible());
    EXPECT_EQ(combo->currentText(), QStringLiteral("Honey"));
    // The current index of a QComboBox is a row under its root index. Honey is row 1 of Warm, so
    // it can be current only while Warm is the root.
    EXPECT_EQ(combo->rootModelIndex(), warm->index());
}

TEST_F(TreeComboFixture, FindsValuesInsideGroupsAndSetsThemCurrent) {
    // MatchRecursive makes the search go down into the groups; with no other flag given, the match
    // itself is exact.
    const QModelIndex found = combo->findIndex(QStringLiteral("ice-id"), Qt::UserRole, Qt::MatchRecursive);
    ASSERT_TRUE(found.isValid());
    combo->setCurrentModelIndex(found);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Ice"));
    EXPECT_EQ(combo->rootModelIndex(), cool->index());
    // A value that is nowhere in the tree gives an invalid index, which callers have to test for.
    EXPECT_FALSE(combo->findIndex(QStringLiteral("none"), Qt::UserRole, Qt::MatchRecursive).isValid());
}

TEST(ModifierButton, PressReportsButtonAndHeldModifiersOnly) {
    QWidget window;
    auto* button = new ModifierButton(&window);
    button->resize(60, 24);
    window.show();
    QSignalSpy modifierClicks(button, &ModifierButton::clicked);
    QSignalSpy pressed(button, &QAbstractButton::pressed);
    QSignalSpy released(button, &QAbstractButton::released);
    // The class's own clicked signal hides the bool one of QAbstractButton, so the base signal
    // needs its own spy, picked by its overload.
    QSignalSpy plainClicks(button, QOverload<bool>::of(&QAbstractButton::clicked));

    const struct {
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
    } cases[] = {
        {Qt::LeftButton, Qt::ShiftModifier},
        {Qt::RightButton, Qt::NoModifier},
        {Qt::LeftButton, Qt::ControlModifier | Qt::AltModifier},
    };
    // Only the spy on the widget's own signal is cleared for each case. The other three add up
    // over all the clicks, so their zeros below cover every case.
    for (const auto& c : cases) {
        modifierClicks.clear();
        QTest::mouseClick(button, c.button, c.modifiers, QPoint(10, 10));
        ASSERT_EQ(modifierClicks.size(), 1);
        EXPECT_EQ(modifierClicks[0][0].value<Qt::MouseButton>(), c.button);
        EXPECT_EQ(modifierClicks[0][1].value<Qt::KeyboardModifiers>(), c.modifiers);
    }
    EXPECT_EQ(pressed.size(), 0);
    EXPECT_EQ(released.size(), 0);
    EXPECT_EQ(plainClicks.size(), 0);
    // The base class would have marked the button down and sent its own signals for a left click;
    // none of that may show.
    EXPECT_FALSE(button->isDown());
}

TEST(ModifierButton, ValueFillsTheFirstFreePlaceOfTheFormat) {
    ModifierButton button;
    // arg() fills the lowest numbered place, so the stored format is "S: %2" and the value later
    // goes into %2.
    button.setFormat(QStringLiteral("%1: %2").arg(QStringLiteral("S")));
    EXPECT_EQ(button.text(), QString()) << "the format alone changes no text";
    button.setValue(0);
    EXPECT_EQ(button.text(), QStringLiteral("S: 0"));
    // A second value works only if the format is kept apart from the text: filling in "S: 0" again
    // would find no place left.
    button.setValue(-12);
    EXPECT_EQ(button.text(), QStringLiteral("S: -12"));
    EXPECT_EQ(button.value().toInt(), -12);
}

// Qt tells the main Return key from the keypad's Enter, and only the latter counts here. The press
// and the release are sent apart to show which of them emits the signal.
TEST(AcceptableLineEdit, OnlyTheKeypadEnterReleaseAccepts) {
    QWidget window;
    auto* edit = new AcceptableLineEdit(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    edit->setFocus();
    QSignalSpy accepted(edit, &AcceptableLineEdit::accepted);

    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(accepted.size(), 0);

    QTest::keyPress(edit, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(accepted.size(), 0) << "the press alone does not accept";
    QTest::keyRelease(edit, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(accepted.size(), 1);

    // Typing must still reach the field and must not count as accepting.
    QTest::keyClicks(edit, QStringLiteral("ab"));
    EXPECT_EQ(edit->text(), QStringLiteral("ab"));
    EXPECT_EQ(accepted.size(), 1);
}

// Columns of the combo box's edit field that hold dark (text) pixels.
QVector<int> textColumns(QComboBox* combo) {
    // QComboBox keeps its own initStyleOption protected, so the option is filled by hand with what
    // the style needs to place the edit field.
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.frame = true;
    option.subControls = QStyle::SC_All;
    // The edit field leaves out the drop-down arrow, whose dark pixels would otherwise pass for
    // text.
    const QRect field =
        combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    const QImage image = combo->grab().toImage();
    QVector<int> columns;
    for (int x = field.left(); x <= field.right(); ++x) {
        for (int y = field.top(); y <= field.bottom(); ++y) {
            if (qGray(image.pixel(x, y)) < 90) {
                // Each column is stored once, counted from the field's left edge: a dark pixel at
                // x 120 in a field starting at 3 gives 117. The break ends the column at its first
                // dark pixel, so the list rises and first() is the leftmost text.
                columns.append(x - field.left());
                break;
            }
        }
    }
    return columns;
}

TEST(RightAlignedComboBox, DrawsTheCurrentTextAgainstTheRightEdge) {
    QWidget window;
    auto* right = new RightAlignedComboBox(&window);
    auto* plain = new QComboBox(&window);
    auto* empty = new RightAlignedComboBox(&window);
    // The plain combo box gets the same text and size as a control, so a difference in position
    // comes from the class alone. The third box stays without items.
    for (QComboBox* combo : {static_cast<QComboBox*>(right), plain}) {
        combo->addItem(QStringLiteral("Mine"));
        combo->resize(220, 28);
    }
    right->move(0, 0);
    plain->move(0, 40);
    empty->setGeometry(0, 80, 220, 28);
    window.resize(240, 120);
    window.show();

    const QVector<int> rightText = textColumns(right);
    const QVector<int> plainText = textColumns(plain);
    // first() may not be called on an empty vector, so both lists have to hold something before
    // the positions are compared.
    ASSERT_FALSE(rightText.isEmpty());
    ASSERT_FALSE(plainText.isEmpty());
    EXPECT_GT(rightText.first(), 100) << "text starts in the right half of the field";
    EXPECT_LT(plainText.first(), 30) << "a plain combo box starts at the left";
    EXPECT_TRUE(textColumns(empty).isEmpty()) << "no current text, no text drawn";
    EXPECT_FALSE(guitest::grabToBuildTree(&window, QStringLiteral("right_aligned_combo.png")).isEmpty());
}

}  // namespace
