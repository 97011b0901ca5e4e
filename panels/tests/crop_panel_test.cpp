// The crop panel: aspect-ratio tables, Apply and its refusal, the custom ratio dialog,
// quarter turns, cancelling, following the current image, and an image area that goes
// away under a live overlay.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest/QTest>
#include <memory>

#include "GuiTestSupport.h"
#include "panels/CropOverlay.h"
#include "panels/CropWidget.h"
#include "views/GlobalOperationsManager.h"

// QVariant can hold a CropSettings only once the type is declared to it. The spies store signal
// arguments as variants, and lastSettings() unpacks them with value<CropSettings>().
Q_DECLARE_METATYPE(CropSettings)

namespace {

// Crop rectangles are fractions of the picture, not pixels, so the unit square is the whole image
// whatever its size.
const QRectF kWhole(0, 0, 1, 1);

// Switches the crop on and sets its rectangle; the other fields, the angle among them, keep their
// defaults.
CropSettings cropOn(const QRectF& rect) {
    CropSettings s;
    s.cropOn = true;
    s.rect = rect;
    return s;
}

// The panel with an image area and the window's operations stack, answering its own
// requests the way the window does for requests it does not record.
struct CropPanel : ::testing::Test {
    // The order matters. The type is registered before any spy has to record it, and the stored
    // settings are cleared before the panel is built, because a new panel starts with the guide
    // style that an earlier one stored.
    CropPanel() {
        qRegisterMetaType<CropSettings>("CropSettings");
        guitest::clearSettings();
        panel = std::make_unique<CropWidget>();
        area = std::make_unique<QWidget>();
        area->resize(640, 440);
        area->show();
        panel->show();
        panel->setGlobalOperationsManager(&manager);
        panel->setOverlayParent(area.get());
        // The spies come last, after the manager and the area are handed over, so that nothing
        // sent during set-up is counted. The Escape test relies on this when it takes the first
        // recorded request.
        settingsSpy = std::make_unique<QSignalSpy>(panel.get(), &CropWidget::requestSettingsChange);
        modeSpy = std::make_unique<QSignalSpy>(panel.get(), &CropWidget::requestCropModeChange);
    }
    // The panel goes first, while the area and the manager it was given still exist. Clearing the
    // settings afterwards also removes anything the panel stored during the test.
    ~CropPanel() override {
        panel.reset();
        guitest::clearSettings();
    }
    // Finds a control by its object name. A wrong name is reported with its text and yields null;
    // EXPECT is used because the ASSERT macros cannot stand in a function that returns a value.
    template <class T>
    T* get(const char* name) {
        T* found = panel->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    // Needs at least one recorded request, since last() must not be called on an empty list.
    // Argument 0 is the settings and argument 1 tells whether the user caused the change.
    CropSettings lastSettings() const { return settingsSpy->last().at(0).value<CropSettings>(); }
    bool lastUserTriggered() const { return settingsSpy->last().at(1).toBool(); }
    // Reads the check box rather than asking for an overlay, because the two can differ: without
    // an image area the box stays checked and there is no overlay.
    bool inCropMode() { return get<QCheckBox>("cropModeCheckBox")->isChecked(); }

    // Declared before the panel, so it is destroyed after the panel that holds its address.
    GlobalOperationsManager manager;
    std::unique_ptr<CropWidget> panel;
    std::unique_ptr<QWidget> area;
    std::unique_ptr<QSignalSpy> settingsSpy;
    std::unique_ptr<QSignalSpy> modeSpy;
};

TEST(CropAspect, RatioOfEachChoice) {
    const QSizeF photo(600, 400);
    struct Case {
        int index;
        double ratio;
    };
    // A ratio of -1 means that the choice fixes no ratio. Index 0 follows the photo, 600 / 400 =
    // 1.5, and index 2 is its inverse; 4 to 16 are constants. Indexes 0 and 9 agree here only
    // because the photo is itself 3:2.
    const Case cases[] = {{0, 1.5},        {1, -1},        {2, 400.0 / 600.0}, {3, -1},         {4, 1.6},
                          {5, 16.0 / 9.0}, {6, 1.4},       {7, 1.25},          {8, 4.0 / 3.0},  {9, 1.5},
                          {10, 1.0},       {11, 2.0 / 3.0}, {12, 0.75},        {13, 0.8},       {14, 5.0 / 7.0},
                          {15, 0.5625},    {16, 0.625},    {17, -1}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(CropWidget::cropAspectRatio(c.index, photo), c.ratio) << "index " << c.index;
    }
    // A default QSizeF is invalid, with -1 for each side. The two choices that depend on the photo
    // must then fall back to a square.
    EXPECT_DOUBLE_EQ(CropWidget::cropAspectRatio(0, QSizeF()), 1.0);
    EXPECT_DOUBLE_EQ(CropWidget::cropAspectRatio(2, QSizeF()), 1.0);
}

TEST(CropAspect, IndexOfARatio) {
    struct Case {
        const char* label;
        double ratio;
        QSizeF photo;
        int index;
    };
    // The photo's own ratio wins over a constant of the same value: 1.5 gives 0 on a 600 by 400
    // photo but 9 on an 800 by 600 one, and 2:3 gives 2 rather than 11. Whatever matches nothing
    // gives 1. The last case, 1.6000016 against 1.6, shows that the match must be tighter than one
    // part in a million.
    const Case cases[] = {
        {"3:2 crop on a 3:2 photo is Original", 1.5, QSizeF(600, 400), 0},
        {"3:2 crop on a 4:3 photo", 1.5, QSizeF(800, 600), 9},
        {"2:3 on a 3:2 photo is Transposed", 2.0 / 3.0, QSizeF(600, 400), 2},
        {"square", 1.0, QSizeF(600, 400), 10},
        {"16:9", 16.0 / 9.0, QSizeF(600, 400), 5},
        {"a ratio matching nothing", 1.37, QSizeF(600, 400), 1},
        {"one part in a million off", 1.6 * (1 + 1e-6), QSizeF(600, 400), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CropWidget::cropAspectIndex(c.ratio, c.photo), c.index) << c.label;
    }
}

TEST_F(CropPanel, ApplyOnTheWholeImageRecordsCropOnWithTheWholeRectangle) {
    panel->imageChanged(QSize(600, 400), cropOn(kWhole));
    get<QPushButton>("startCroppingButton")->click();
    ASSERT_TRUE(panel->overlay());
    // Crop mode holds one entry on the operations stack while it lasts. Apply has to take it off
    // again, which the last check of this test confirms.
    EXPECT_EQ(manager.stack().size(), 1);
    get<QPushButton>("applyCropButton")->click();
    EXPECT_FALSE(panel->overlay());
    EXPECT_FALSE(inCropMode());
    // Guards the calls to last() below, which need a recorded request.
    ASSERT_GE(settingsSpy->count(), 1);
    EXPECT_TRUE(lastUserTriggered());
    EXPECT_TRUE(lastSettings().cropOn);
    EXPECT_EQ(lastSettings().rect, kWhole);
    EXPECT_TRUE(manager.stack().isEmpty());
}

TEST_F(CropPanel, ApplyRecordsTheEditedRectangle) {
    panel->imageChanged(QSize(600, 400), cropOn(kWhole));
    get<QPushButton>("startCroppingButton")->click();
    ASSERT_TRUE(panel->overlay());
    // Setting the rectangle in code takes the place of dragging. Apply must record this rectangle
    // and not the whole-image view that is sent on entering crop mode.
    panel->overlay()->setCropRect(QRectF(0.25, 0.125, 0.5, 0.5));
    get<QPushButton>("applyCropButton")->click();
    const QRectF r = lastSettings().rect;
    EXPECT_NEAR(r.x(), 0.25, 1e-9);
    EXPECT_NEAR(r.y(), 0.125, 1e-9);
    EXPECT_NEAR(r.width(), 0.5, 1e-9);
    EXPECT_NEAR(r.height(), 0.5, 1e-9);
    EXPECT_TRUE(lastUserTriggered());
}

TEST_F(CropPanel, AThinSelectionIsRefusedAndCropModeStays) {
    panel->imageChanged(QSize(600, 400), cropOn(kWhole));
    get<QPushButton>("startCroppingButton")->click();
    ASSERT_TRUE(panel->overlay());
    // 0.005 of a 600 pixel width is 3 pixels, which is too thin to apply, although the height of
    // 0.5 would be fine.
    panel->overlay()->setCropRect(QRectF(0.2, 0.2, 0.005, 0.5));
    // Counted after entering crop mode, because entering sends a request of its own. Only a
    // request from the refused Apply would change the number.
    const int before = settingsSpy->count();
    get<QPushButton>("applyCropButton")->click();
    EXPECT_EQ(settingsSpy->count(), before);
    EXPECT_TRUE(inCropMode());
    ASSERT_TRUE(panel->overlay());
    // The refusal puts the rectangle back to the one the image had, here the whole image, and the
    // panel and the overlay must agree on it.
    const QRectF back = panel->overlay()->cropRect();
    EXPECT_NEAR(back.width(), 1.0, 1e-9);
    EXPECT_NEAR(back.height(), 1.0, 1e-9);
    EXPECT_EQ(panel->currentRect(), back);
}

TEST(CropCustomRatio, OkFollowsTheTypedNumbers) {
    struct Case {
        const char* width;
        const char* height;
        bool ok;
    };
    // The limits are not symmetric: 999.9 to 1 passes and 1000 to 1 does not, while in the other
    // direction 1 to 100 is the last that passes and 1 to 101 fails. Zero and a field left blank
    // also keep OK disabled.
    const Case cases[] = {{"0", "1", false},   {"1", "200000", false}, {"999.9", "1", true},  {"1000", "1", false},
                          {"3", "2", true},    {"1", "100", true},     {"1", "101", false},   {"", "2", false},
                          {"1.5", "", false}};
    for (const Case& c : cases) {
        // Each case gets a new dialog, because key clicks add to the text already in a field.
        CropCustomAspectRatioDialog dialog;
        QTest::keyClicks(dialog.widthEdit(), QString::fromLatin1(c.width));
        QTest::keyClicks(dialog.heightEdit(), QString::fromLatin1(c.height));
        EXPECT_EQ(dialog.buttons()->button(QDialogButtonBox::Ok)->isEnabled(), c.ok) << c.width << " x " << c.height;
    }
}

TEST(CropCustomRatio, MinusAndASixthDecimalCannotBeTyped) {
    CropCustomAspectRatioDialog dialog;
    // Typing sends one key at a time through the field's validator, which setText would bypass. A
    // refused key is dropped and the next one is still tried, so the minus goes, 1.12345 stays,
    // and the 6 and the 7 are lost.
    QTest::keyClicks(dialog.widthEdit(), QStringLiteral("-1.1234567"));
    EXPECT_EQ(dialog.widthEdit()->text(), QStringLiteral("1.12345"));
    QTest::keyClicks(dialog.heightEdit(), QStringLiteral("2"));
    EXPECT_NEAR(dialog.aspectRatio(), 1.12345 / 2.0, 1e-12);
}

TEST_F(CropPanel, FourQuarterTurnsBringTheAngleBackToZero) {
    // One turn maps (x, y, w, h) to (1 - y - h, x, h, w). This rectangle goes to (0.4, 0.1, 0.4,
    // 0.3), then (0.6, 0.4, 0.3, 0.4), then (0.2, 0.6, 0.4, 0.3), and then back. All four numbers
    // differ, so a swapped pair would show.
    panel->imageChanged(QSize(600, 400), cropOn(QRectF(0.1, 0.2, 0.3, 0.4)));
    // The fourth turn must give 0 and not 360, both in the panel's orientation and in the recorded
    // settings.
    const float expected[] = {90.0f, 180.0f, 270.0f, 0.0f};
    for (float angle : expected) {
        panel->rotateAction()->trigger();
        EXPECT_FLOAT_EQ(panel->orientation().angle(), angle);
        EXPECT_DOUBLE_EQ(lastSettings().angle, double(angle));
        EXPECT_TRUE(lastUserTriggered());
    }
    // The rectangle went round with the picture and is back where it started.
    const QRectF r = lastSettings().rect;
    EXPECT_NEAR(r.x(), 0.1, 1e-9);
    EXPECT_NEAR(r.y(), 0.2, 1e-9);
    EXPECT_NEAR(r.width(), 0.3, 1e-9);
    EXPECT_NEAR(r.height(), 0.4, 1e-9);
}

TEST_F(CropPanel, AQuarterTurnCarriesTheRectangleWithThePicture) {
    panel->imageChanged(QSize(600, 400), cropOn(QRectF(0.0, 0.0, 0.5, 0.25)));
    panel->rotateAction()->trigger();
    // The top-left quarter-width strip turns into the top-right corner.
    const QRectF r = lastSettings().rect;
    // The new left edge is 1 - 0 - 0.25 = 0.75, one minus the old bottom edge. The old left edge
    // becomes the top, and width and height change places.
    EXPECT_NEAR(r.x(), 0.75, 1e-9);
    EXPECT_NEAR(r.y(), 0.0, 1e-9);
    EXPECT_NEAR(r.width(), 0.25, 1e-9);
    EXPECT_NEAR(r.height(), 0.5, 1e-9);
    // The displayed size swaps its sides too, because it describes the picture after the turn.
    EXPECT_EQ(panel->displayedSize(), QSizeF(400, 600));
}

// While cropping the image is shown whole; a turn then must not record the whole
// image as the crop.
TEST_F(CropPanel, AQuarterTurnDuringCropModeRecordsTheImagesOwnCrop) {
    panel->imageChanged(QSize(600, 400), cropOn(QRectF(0.0, 0.0, 0.5, 0.25)));
    get<QPushButton>("startCroppingButton")->click();
    ASSERT_TRUE(panel->overlay());
    // Two rectangles are live here, the image's own crop and the one being edited. The turn has to
    // carry both: the first goes into the request, the second stays on the overlay.
    panel->rotateAction()->trigger();
    EXPECT_TRUE(lastUserTriggered());
    EXPECT_DOUBLE_EQ(lastSettings().angle, 90.0);
    const QRectF r = lastSettings().rect;
    EXPECT_NEAR(r.x(), 0.75, 1e-9);
    EXPECT_NEAR(r.width(), 0.25, 1e-9);
    EXPECT_NEAR(r.height(), 0.5, 1e-9);
    // The rectangle being edited turned with the picture.
    ASSERT_TRUE(panel->overlay());
    EXPECT_NEAR(panel->overlay()->cropRect().x(), 0.75, 1e-9);
    EXPECT_NEAR(panel->overlay()->cropRect().height(), 0.5, 1e-9);
}

TEST_F(CropPanel, EscapeRestoresTheRectangleFromBeforeCropMode) {
    const QRectF before(0.1, 0.2, 0.5, 0.5);
    panel->imageChanged(QSize(600, 400), cropOn(before));
    get<QPushButton>("startCroppingButton")->click();
    ASSERT_TRUE(panel->overlay());
    // The image is shown whole while cropping, without an undo step.
    EXPECT_EQ(settingsSpy->first().at(0).value<CropSettings>().rect, kWhole);
    EXPECT_FALSE(settingsSpy->first().at(1).toBool());
    // An edit that Escape must discard. It differs from both the old crop and the whole image, so
    // a leftover of it would be noticed.
    panel->overlay()->setCropRect(QRectF(0.3, 0.3, 0.2, 0.2));
    manager.dispatchSecond();  // what Escape runs
    EXPECT_FALSE(inCropMode());
    EXPECT_FALSE(panel->overlay());
    EXPECT_EQ(panel->currentRect(), before);
    // The old rectangle also has to be sent out again, since the last request before this one left
    // the image shown whole.
    EXPECT_EQ(lastSettings().rect, before);
    EXPECT_TRUE(manager.stack().isEmpty());
}

TEST_F(CropPanel, ExistingCropsChooseTheirOwnRatio) {
    struct Case {
        const char* label;
        QRectF rect;
        int index;
        bool locked;
    };
    // The ratio is taken in pixels, not in fractions. On 600 by 400, 0.6 by 0.6 is 360 by 240, or
    // 1.5; 0.5 by 0.37 is 300 by 148, which matches no entry; 0.4 by 0.6 is 240 by 240, a square.
    const Case cases[] = {
        {"3:2 on a 3:2 photo selects Original", QRectF(0.1, 0.1, 0.6, 0.6), 0, true},
        {"a crop matching nothing selects Free Resize", QRectF(0.1, 0.1, 0.5, 0.37), 1, false},
        {"a square crop", QRectF(0.1, 0.1, 0.4, 0.6), 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        panel->imageChanged(QSize(600, 400), cropOn(c.rect));
        get<QPushButton>("startCroppingButton")->click();
        ASSERT_TRUE(panel->overlay());
        EXPECT_EQ(get<QComboBox>("aspectRatioComboBox")->currentIndex(), c.index);
        EXPECT_EQ(panel->overlay()->aspectLocked(), c.locked);
        // Choosing the ratio for an existing crop must not reshape it, so the overlay has to show
        // the size that was stored.
        const QRectF shown = panel->overlay()->cropRect();
        EXPECT_NEAR(shown.width(), c.rect.width(), 1e-9);
        EXPECT_NEAR(shown.height(), c.rect.height(), 1e-9);
        // Leaves crop mode, so that the next case enters it afresh and chooses its ratio again.
        get<QCheckBox>("cropModeCheckBox")->setChecked(false);
        EXPECT_FALSE(panel->overlay());
    }
}

TEST_F(CropPanel, ChosenRatioShapesANewRectangle) {
    panel->imageChanged(QSize(600, 400), cropOn(kWhole));
    get<QComboBox>("aspectRatioComboBox")->setCurrentIndex(5);  // 16 : 9, starts crop mode
    ASSERT_TRUE(panel->overlay());
    const QRectF r = panel->overlay()->cropRect();
    EXPECT_NEAR(r.width(), 1.0, 1e-9);
    // The full width of 600 pixels at 16:9 gives a height of 337.5 pixels, or 0.84375 of the
    // picture. The rectangle is as wide as the image and centred from top to bottom.
    EXPECT_NEAR(r.height() * 400.0, 600.0 * 9.0 / 16.0, 1e-6);
    EXPECT_NEAR(r.center().y(), 0.5, 1e-9);
}

TEST_F(CropPanel, CropModeFollowsTheUserOnlyOntoImagesWhoseCropIsOn) {
    panel->imageChanged(QSize(600, 400), cropOn(kWhole));
    get<QPushButton>("startCroppingButton")->click();
    ASSERT_TRUE(panel->overlay());

    // Must come before imageChanged. It removes the overlay of the old image but keeps the user's
    // wish to crop, which userCropMode() still reports after an image whose crop is off.
    panel->imageWillChange();
    EXPECT_FALSE(panel->overlay());
    CropSettings off;
    panel->imageChanged(QSize(400, 600), off);
    EXPECT_FALSE(inCropMode());
    EXPECT_FALSE(panel->overlay());
    EXPECT_TRUE(panel->userCropMode());

    panel->imageWillChange();
    panel->imageChanged(QSize(500, 500), cropOn(QRectF(0.2, 0.2, 0.5, 0.5)));
    EXPECT_TRUE(inCropMode());
    EXPECT_TRUE(panel->overlay());
    // The rectangle to return to on cancelling is that of the new image, not the one saved when
    // the user first entered crop mode.
    EXPECT_EQ(panel->savedRect(), QRectF(0.2, 0.2, 0.5, 0.5));
}

TEST_F(CropPanel, ANullImageAreaDeletesTheOverlayAndKeepsTheBoxChecked) {
    panel->imageChanged(QSize(600, 400), cropOn(QRectF(0.1, 0.1, 0.5, 0.5)));
    get<QPushButton>("startCroppingButton")->click();
    // A QPointer turns null when its object is deleted, so the check below proves that the overlay
    // is gone and not merely that the panel let go of it.
    QPointer<CropOverlay> overlay = panel->overlay();
    ASSERT_TRUE(overlay);
    panel->setOverlayParent(nullptr);
    EXPECT_FALSE(overlay);
    EXPECT_TRUE(inCropMode());
    // Apply then only ends crop mode, giving back the rectangle from before.
    get<QPushButton>("applyCropButton")->click();
    EXPECT_FALSE(inCropMode());
    EXPECT_EQ(panel->currentRect(), QRectF(0.1, 0.1, 0.5, 0.5));
    EXPECT_TRUE(manager.stack().isEmpty());
}

// The area can go without the window telling the panel; the overlay goes with it.
TEST_F(CropPanel, AnAreaDestroyedUnderTheOverlayLeavesNothingDangling) {
    panel->imageChanged(QSize(600, 400), cropOn(QRectF(0.1, 0.1, 0.5, 0.5)));
    get<QPushButton>("startCroppingButton")->click();
    ASSERT_TRUE(panel->overlay());
    // The overlay lives inside the area, and Qt deletes child widgets with their parent. The panel
    // has to notice this by itself, since setOverlayParent(nullptr) is not called.
    area.reset();
    EXPECT_FALSE(panel->overlay());
    // Reset, a new ratio, a turn and Apply would each normally involve the overlay. All have to
    // work without one, and Apply must still end crop mode and empty the stack.
    get<QPushButton>("resetCropButton")->click();
    get<QComboBox>("aspectRatioComboBox")->setCurrentIndex(8);
    panel->rotateAction()->trigger();
    get<QPushButton>("applyCropButton")->click();
    EXPECT_FALSE(inCropMode());
    EXPECT_TRUE(manager.stack().isEmpty());
}

TEST_F(CropPanel, AnotherOperationOnTopEndsCropMode) {
    panel->imageChanged(QSize(600, 400), cropOn(kWhole));
    get<QPushButton>("startCroppingButton")->click();
    ASSERT_EQ(manager.stack().size(), 1);
    GlobalOperation picker;
    manager.push(&picker);
    EXPECT_FALSE(inCropMode());
    // The panel removes its own entry from beneath the new one; simply popping the top would take
    // the picker off instead.
    EXPECT_EQ(manager.stack(), QVector<GlobalOperation*>{&picker});
}

TEST_F(CropPanel, SwitchingTheCropOffEndsCropModeAndOnAgainReentersIt) {
    const QRectF own(0.1, 0.2, 0.5, 0.5);
    panel->imageChanged(QSize(600, 400), cropOn(own));
    get<QPushButton>("startCroppingButton")->click();
    auto* crop = get<QRadioButton>("groupRadioButton");
    // The index of the next request to come. The switch may send more than one, and it is the
    // first that is checked below.
    const int before = settingsSpy->count();
    crop->setChecked(false);
    EXPECT_FALSE(inCropMode());
    // The switch records the image's own rectangle, not the whole-image view.
    EXPECT_EQ(settingsSpy->at(before).at(0).value<CropSettings>().rect, own);
    EXPECT_FALSE(settingsSpy->at(before).at(0).value<CropSettings>().cropOn);
    // Crop mode comes back because the user was cropping when the switch went off.
    crop->setChecked(true);
    EXPECT_TRUE(inCropMode());
    EXPECT_TRUE(panel->overlay());
}

TEST_F(CropPanel, KeysAndGuideSetting) {
    panel->imageChanged(QSize(600, 400), cropOn(kWhole));
    EXPECT_EQ(panel->rotateAction()->shortcut(), QKeySequence(Qt::ALT | Qt::Key_R));
    EXPECT_EQ(panel->startCroppingAction()->shortcut(), QKeySequence(Qt::Key_C));
    // R stays with the RAW adjustments panel.
    EXPECT_TRUE(panel->showAction()->shortcut().isEmpty());
    EXPECT_EQ(panel->guideStyle(), 1);
    EXPECT_TRUE(get<QToolButton>("thirdsFrameButton")->isChecked());
    get<QToolButton>("goldenSpiralFrameButton")->click();
    EXPECT_EQ(panel->guideStyle(), 3);
    // Built while the first panel is still alive, so the style must be stored at the click and not
    // when a panel is destroyed.
    CropWidget second;
    EXPECT_EQ(second.guideStyle(), 3);
}

TEST_F(CropPanel, PanelPicture) {
    panel->imageChanged(QSize(600, 400), cropOn(kWhole));
    get<QPushButton>("startCroppingButton")->click();
    QCoreApplication::processEvents();  // the layout follows the shown and hidden buttons
    EXPECT_FALSE(guitest::grabToBuildTree(panel.get(), QStringLiteral("crop-panel.png")).isEmpty());
}

}  // namespace
