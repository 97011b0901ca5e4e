/*
 * Drives the colour sampler and HSB widgets with simulated mouse and keyboard input, then checks
 * the signals, current colour, selection and style sheets that result. Each fixture clears the
 * settings before it builds its widget and shows it, because clicks and visibility checks need a
 * widget on screen. Signal spies separate the two ways in: calls to the setters must stay silent,
 * while a click, a drag or a typed number must report. Expected colours are literal RGB or HSV
 * values, so a change to a palette must be repeated here.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QToolButton>
#include <QtTest/QTest>
#include <memory>

#include "GuiTestSupport.h"
#include "controls/SliderWrapper.h"
#include "controls/SpinBoxWrappers.h"
#include "panel_test_support.h"
#include "panels/ColorSamplerWidget.h"
#include "panels/HsbColorWidget.h"

namespace {

QString buttonSheet(int r, int g, int b) {
    return QStringLiteral("background-color: rgb(%1, %2, %3); border-radius:4px").arg(r).arg(g).arg(b);
}

// The click goes to the viewport because visualRect() answers in viewport coordinates. The list
// has to be unfolded first. A fatal assertion here returns only from this helper, so a caller goes
// on and has to notice the missing click by its own checks.
void clickSwatch(ColorSamplerWidget* sampler, int row) {
    QListView* list = sampler->colorListView();
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    ASSERT_FALSE(rect.isEmpty());
    guitest::mouseClick(list->viewport(), rect.center());
}

class SamplerTest : public ::testing::Test {
protected:
    void SetUp() override {
        guitest::clearSettings();
        foundation = std::make_unique<FoundationWidget>();
        foundation->show();
        // A new sampler starts with its list folded away, so one click opens it for the tests that
        // click swatches.
        foundation->foldButton()->click();
    }
    std::unique_ptr<FoundationWidget> foundation;
};

TEST_F(SamplerTest, SwatchesOfBothKinds) {
    BlushWidget blush;
    QAbstractItemModel* model = blush.colorListView()->model();
    ASSERT_EQ(model->rowCount(), 12);
    EXPECT_EQ(model->index(0, 0).data(Qt::BackgroundRole).value<QBrush>().color(), QColor(227, 129, 92));
    EXPECT_EQ(model->index(11, 0).data(Qt::BackgroundRole).value<QBrush>().color(), QColor(228, 120, 154));
    // isNull() is stricter than isEmpty(): a blush swatch must have no name at all, not an empty
    // one.
    EXPECT_TRUE(model->index(5, 0).data(Qt::DisplayRole).toString().isNull());
    EXPECT_EQ(model->index(5, 0).data(Qt::SizeHintRole).toSize(), QSize(38, 38));
    // Without spacing, four 38-pixel swatches take 152 pixels and three rows take 114, so this
    // size holds all twelve with one pixel to spare each way.
    EXPECT_EQ(blush.colorListView()->size(), QSize(153, 115));
    EXPECT_EQ(blush.colorListView()->flow(), QListView::LeftToRight);
    EXPECT_TRUE(blush.colorListView()->isWrapping());

    QAbstractItemModel* named = foundation->colorListView()->model();
    ASSERT_EQ(named->rowCount(), 5);
    QStringList names;
    for (int row = 0; row < 5; ++row) names << named->index(row, 0).data().toString();
    EXPECT_EQ(names, QStringList({"White", "Pale", "Warm", "Tan", "Foundation"}));
    EXPECT_EQ(foundation->colorListView()->width(), 153);
    EXPECT_FALSE(foundation->colorListView()->isWrapping());
    EXPECT_EQ(foundation->currentRow(), -1);
    // Before anything is picked the colour is an invalid QColor, which is different from black.
    EXPECT_FALSE(BlushWidget().currentColor().isValid());
}

TEST_F(SamplerTest, ClickingTanReportsItAndKeepsTheRow) {
    QSignalSpy spy(foundation.get(), &ColorSamplerWidget::currentColorChanged);
    // Starts at -2 because -1 already means that no row is selected; a slot that never ran can
    // then be told from one that ran too early.
    int rowWhileReported = -2;
    // Reads the row while the signal is being emitted, which proves that the selection is in place
    // before listeners hear of the new colour.
    QObject::connect(foundation.get(), &ColorSamplerWidget::currentColorChanged, foundation.get(),
            [&] { rowWhileReported = foundation->currentRow(); });
    clickSwatch(foundation.get(), 3);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<QColor>(), QColor(176, 84, 73));
    EXPECT_EQ(rowWhileReported, 3);
    EXPECT_EQ(foundation->currentRow(), 3);
    EXPECT_EQ(foundation->currentColor(), QColor(176, 84, 73));
    EXPECT_EQ(foundation->swatchButton()->styleSheet(), buttonSheet(176, 84, 73));
}

TEST_F(SamplerTest, SettersEmitNothingAndColourClearsOnlyOnChange) {
    QSignalSpy spy(foundation.get(), &ColorSamplerWidget::currentColorChanged);
    foundation->setCurrentRow(2);
    EXPECT_EQ(foundation->currentRow(), 2);
    EXPECT_EQ(foundation->currentColor(), QColor(252, 136, 110));
    EXPECT_EQ(foundation->swatchButton()->styleSheet(), buttonSheet(252, 136, 110));

    foundation->setCurrentColor(QColor(252, 136, 110));
    EXPECT_EQ(foundation->currentRow(), 2) << "the same colour keeps the swatch";
    foundation->setCurrentColor(QColor(245, 188, 169));
    EXPECT_EQ(foundation->currentRow(), -1);
    EXPECT_TRUE(foundation->colorListView()->selectionModel()->selectedIndexes().isEmpty());
    EXPECT_EQ(foundation->swatchButton()->styleSheet(), buttonSheet(245, 188, 169));

    // A row with no swatch takes a default brush's black and selects nothing.
    foundation->setCurrentRow(7);
    EXPECT_EQ(foundation->currentRow(), -1);
    EXPECT_EQ(foundation->currentColor(), QColor(Qt::black));
    // The spy has watched all the setter calls above, by row and by colour, so a single stray
    // emission fails here.
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(SamplerTest, SwatchButtonAndArrowFoldTheList) {
    // Uses its own sampler because the fixture's one is already unfolded. It must be shown first:
    // a child of a hidden widget is never visible, and the folded check would then prove nothing.
    FoundationWidget sampler;
    sampler.show();
    QListView* list = sampler.colorListView();
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(sampler.foldButton()->arrowType(), Qt::LeftArrow);
    sampler.swatchButton()->click();
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(sampler.foldButton()->arrowType(), Qt::DownArrow);
    sampler.swatchButton()->click();
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(sampler.foldButton()->arrowType(), Qt::LeftArrow);
    sampler.foldButton()->click();
    EXPECT_TRUE(list->isVisible());
}

// Pixels of the swatch's inside that are not its fill colour: the name, if any.
int textPixels(ColorSamplerWidget* sampler, int row) {
    QListView* list = sampler->colorListView();
    const QModelIndex index = list->model()->index(row, 0);
    const QColor fill = index.data(Qt::BackgroundRole).value<QBrush>().color();
    // The image matches the 38-pixel size hint, and RGB32 stores opaque pixels, so the fill can be
    // compared exactly.
    QImage image(38, 38, QImage::Format_RGB32);
    image.fill(Qt::black);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 38, 38);
    // Enabled but neither selected nor hovered, so the delegate is not asked for a highlight that
    // would count as text.
    option.state = QStyle::State_Enabled;
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&image);
        list->itemDelegate()->paint(&painter, option, index);
    }
    int count = 0;
    // Leaves out three pixels along every edge, so that a border is not counted as text; 32 x 32
    // pixels remain.
    for (int y = 3; y < 35; ++y)
        for (int x = 3; x < 35; ++x)
            if (image.pixelColor(x, y) != fill) ++count;
    return count;
}

TEST_F(SamplerTest, BlushSwatchesPaintNoTextFoundationSwatchesTheirNames) {
    BlushWidget blush;
    for (int row = 0; row < 12; ++row) EXPECT_EQ(textPixels(&blush, row), 0) << row;
    for (int row = 0; row < 5; ++row) EXPECT_GT(textPixels(foundation.get(), row), 0) << row;
}

class HsbTest : public ::testing::Test {
protected:
    void SetUp() override {
        guitest::clearSettings();
        hsb = std::make_unique<HsbColorWidget>();
        // A fixed size and a round of events give the sliders their final geometry before a test
        // asks for a handle position.
        hsb->resize(259, 114);
        hsb->show();
        QCoreApplication::processEvents();
    }
    template <class T>
    T* get(const char* name) {
        return paneltest::child<T>(hsb.get(), name);
    }
    std::unique_ptr<HsbColorWidget> hsb;
};

TEST_F(HsbTest, FormRangesAndNoDoubleClickValue) {
    // Hue stops at 359 because 360 degrees is the same red as 0; the other two controls use the
    // full byte range.
    const struct {
        const char* slider;
        const char* spin;
        int maximum;
        const char* suffix;
    } rows[] = {{"hSlider", "hSpinBox", 359, "\u00b0"}, {"sSlider", "sSpinBox", 255, ""}, {"bSlider", "bSpinBox", 255, ""}};
    for (const auto& r : rows) {
        EXPECT_EQ(get<SliderWrapper>(r.slider)->maximum(), r.maximum);
        EXPECT_EQ(get<SpinBoxWrapper>(r.spin)->maximum(), r.maximum);
        EXPECT_EQ(get<SpinBoxWrapper>(r.spin)->suffix(), QString::fromUtf8(r.suffix));
        EXPECT_FALSE(get<SliderWrapper>(r.slider)->defaultValue().isValid()) << r.slider;
    }
    // This green has a hue of about 126, saturation 242 and value 200. None is at an end of its
    // range, so a jump to either end would show.
    hsb->setCurrentColor(QColor(10, 200, 30));
    QSignalSpy spy(hsb.get(), &HsbColorWidget::currentColorChanged);
    for (const char* name : {"hSlider", "sSlider", "bSlider"}) {
        auto* slider = get<SliderWrapper>(name);
        const int before = slider->value();
        guitest::mouseSecondClick(slider, guitest::sliderHandleCentre(slider));
        EXPECT_EQ(slider->value(), before) << name;
    }
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(HsbTest, SetCurrentColorIgnoresAlphaAndShowsHsv) {
    hsb->setCurrentColor(QColor(255, 0, 0));
    const QString hGroove = get<SliderWrapper>("hSlider")->styleSheet();
    const QString sGroove = get<SliderWrapper>("sSlider")->styleSheet();
    QSignalSpy spy(hsb.get(), &HsbColorWidget::currentColorChanged);
    hsb->setCurrentColor(QColor(255, 0, 0, 40));
    // The alpha of 40 is dropped: the widget compares and keeps RGB only.
    EXPECT_EQ(hsb->currentColor().alpha(), 255) << "the same RGB changes nothing";
    EXPECT_EQ(get<SliderWrapper>("sSlider")->styleSheet(), sGroove);
    EXPECT_EQ(get<SliderWrapper>("hSlider")->styleSheet(), hGroove);

    hsb->setCurrentColor(QColor(0, 0, 255));
    EXPECT_EQ(get<SliderWrapper>("hSlider")->value(), 240);
    EXPECT_EQ(get<SpinBoxWrapper>("hSpinBox")->value(), 240);
    EXPECT_EQ(get<SliderWrapper>("sSlider")->value(), 255);
    EXPECT_EQ(get<SpinBoxWrapper>("sSpinBox")->value(), 255);
    EXPECT_EQ(get<SliderWrapper>("bSlider")->value(), 255);
    EXPECT_EQ(get<SpinBoxWrapper>("bSpinBox")->value(), 255);
    // The saturation groove ends in the current hue, so going from red to blue must rewrite it.
    // The hue groove ends at 359 whatever the colour, and brightness has no sheet of its own.
    EXPECT_TRUE(get<SliderWrapper>("sSlider")->styleSheet().contains(QStringLiteral("stop:1 hsv(240, 255, 178)")));
    EXPECT_TRUE(get<SliderWrapper>("hSlider")->styleSheet().contains(QStringLiteral("stop:1 hsv(359, 255, 178)")));
    EXPECT_TRUE(get<SliderWrapper>("bSlider")->styleSheet().isEmpty());

    // A grey has no hue: the controls show 0.
    hsb->setCurrentColor(QColor(128, 128, 128));
    // QColor gives a grey the hue -1, which must not reach the controls.
    EXPECT_EQ(get<SliderWrapper>("hSlider")->value(), 0);
    EXPECT_EQ(get<SliderWrapper>("sSlider")->value(), 0);
    EXPECT_EQ(get<SliderWrapper>("bSlider")->value(), 128);
    // Black from outside is shown although the fresh widget held no colour.
    HsbColorWidget fresh;
    fresh.setCurrentColor(QColor(0, 0, 0));
    EXPECT_EQ(fresh.currentColor(), QColor(0, 0, 0));
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(HsbTest, DraggingSaturationReportsMovingAndLeavesTheGrooves) {
    hsb->setCurrentColor(QColor(0, 0, 255));
    auto* s = get<SliderWrapper>("sSlider");
    const QString sGroove = s->styleSheet();
    const QString hGroove = get<SliderWrapper>("hSlider")->styleSheet();
    QSignalSpy spy(hsb.get(), &HsbColorWidget::currentColorChanged);
    // Saturation is 255, its maximum, so there is room to drag the handle only towards lower
    // values.
    const QPoint handle = guitest::sliderHandleCentre(s);
    guitest::mousePress(s, handle);
    guitest::mouseDrag(s, handle - QPoint(60, 0));
    ASSERT_GE(spy.count(), 1);
    // The second argument says that the slider is still moving, so it is read before the button is
    // released.
    EXPECT_TRUE(spy.last().at(1).toBool());
    const QColor dragged = spy.last().at(0).value<QColor>();
    guitest::mouseRelease(s, handle - QPoint(60, 0));
    EXPECT_EQ(dragged.hsvHue(), 240);
    EXPECT_LT(dragged.hsvSaturation(), 255);
    EXPECT_EQ(dragged.hsvSaturation(), s->value());
    EXPECT_EQ(get<SpinBoxWrapper>("sSpinBox")->value(), s->value());
    EXPECT_EQ(hsb->currentColor(), dragged);
    // A groove depends on hue, not on saturation, so this drag must leave both sheets as they
    // were.
    EXPECT_EQ(s->styleSheet(), sGroove);
    EXPECT_EQ(get<SliderWrapper>("hSlider")->styleSheet(), hGroove);
}

TEST_F(HsbTest, TypedNumberChangesTheColourLikeASlider) {
    hsb->setCurrentColor(QColor(0, 0, 255));
    QSignalSpy spy(hsb.get(), &HsbColorWidget::currentColorChanged);
    auto* spin = get<SpinBoxWrapper>("hSpinBox");
    spin->setFocus();
    // Selecting the old number first makes the typed digits replace it instead of joining it.
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(spin, QStringLiteral("120"));
    // The hue may pass through 1 and 12 on its way to 120, so several signals are allowed and the
    // last one counts.
    ASSERT_GE(spy.count(), 1);
    const QColor typed = spy.last().at(0).value<QColor>();
    EXPECT_EQ(typed, QColor::fromHsv(120, 255, 255));
    EXPECT_EQ(hsb->currentColor(), typed);
    EXPECT_EQ(get<SliderWrapper>("hSlider")->value(), 120);
}

}  // namespace

