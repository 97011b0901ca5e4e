// The RAW ADJUSTMENTS panel of the RAW editor window on its own: the white-balance codes,
// the slider and spin-box scales, the custom tint and temperature, setting a record
// without a change report, Reset Corrections and the not-supported state.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest/QTest>
#include <functional>
#include <memory>

#include "GuiTestSupport.h"
#include "controls/SliderWrapper.h"
#include "controls/SpinBoxWrappers.h"
#include "environment/environment.h"
#include "model/QVMRParams.h"
#include "panel_test_support.h"
#include "panels/RAWWidget.h"

using paneltest::child;

namespace {

QSharedPointer<VMRRAWParams> defaults() {
    auto r = QSharedPointer<VMRRAWParams>::create();
    r->setDefaults();
    return r;
}

// Fills a fresh default record, so anything the panel does not write shows up as its default and
// not as a leftover from the record loaded before.
QSharedPointer<VMRRAWParams> filled(RAWWidget* panel) {
    QSharedPointer<VMRRAWParams> r = defaults();
    panel->fillRawSettings(r);
    return r;
}

// The user lets go of a non-tracking slider at `position`.
void releaseAt(QSlider* slider, int position) {
    // Without tracking, moving the position while the slider is down leaves its value alone.
    // Letting go is what commits the position, so the order down, move, up is needed.
    slider->setSliderDown(true);
    slider->setSliderPosition(position);
    slider->setSliderDown(false);
}

// The user selects the spin box's text and types `text`.
void typeInto(QAbstractSpinBox* box, const char* text) {
    // Selecting everything first makes the new text replace the old. No Return follows, so the
    // panel has to react to the keystrokes themselves.
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, QString::fromLatin1(text));
}

// The members are public, not protected, because the edit functions in the temperature test reach
// them through a plain pointer to this class.
class RawEditorPanelTest : public ::testing::Test {
public:
    void SetUp() override {
        guitest::clearSettings();
        panel = std::make_unique<RAWWidget>();
        panel->show();
        // A supported image with the default record, as the window shows a fresh DNG.
        panel->setRawInfo(true, "Corvanta Raw One", "");
        // Support is set before the record because a new panel starts unsupported, with its group
        // box disabled.
        panel->setRawSettings(defaults());
    }
    template <class T>
    T* get(const char* name) {
        return child<T>(panel.get(), name);
    }
    QComboBox* combo() { return get<QComboBox>("RawWBComboBox"); }
    std::unique_ptr<RAWWidget> panel;
};

// The first seven items store their own index; Custom breaks the pattern, with index 7 stored as
// 129. The item texts are checked in order because that order is what ties a caption to its code.
TEST_F(RawEditorPanelTest, ComboIndexesStoreTheirCodesAndCustomStores129) {
    const struct {
        int index, code;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 129}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        combo()->setCurrentIndex(c.index);
        EXPECT_EQ(filled(panel.get())->whiteBalanceMode, c.code);
    }
    const QStringList texts = {"As Shot", "Incandescent", "Fluorescent", "Sunny", "Cloudy", "Shady", "Flash", "Custom"};
    ASSERT_EQ(combo()->count(), texts.size());
    for (int i = 0; i < texts.size(); ++i) EXPECT_EQ(combo()->itemText(i), texts[i]);
}

TEST_F(RawEditorPanelTest, RecordedCodesShowTheirItemAndCustomPointsFillAs129) {
    const struct {
        // Loading is wider than storing: 7, 128 and 129 all select Custom, and all are filled back
        // as 129, so the first two do not keep their code. -1 selects no item and comes back as
        // -1.
        int code, index, filledCode;
    } cases[] = {{0, 0, 0}, {3, 3, 3}, {6, 6, 6}, {7, 7, 129}, {128, 7, 129}, {129, 7, 129}, {-1, -1, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        QSharedPointer<VMRRAWParams> r = defaults();
        r->whiteBalanceMode = c.code;
        panel->setRawSettings(r);
        EXPECT_EQ(combo()->currentIndex(), c.index);
        EXPECT_EQ(filled(panel.get())->whiteBalanceMode, c.filledCode);
    }
}

TEST_F(RawEditorPanelTest, ExposureSliderIsTheSpinBoxTimesAHundredTruncated) {
    auto* slider = get<SliderWrapper>("RawExposureSlider");
    auto* spin = get<DoubleSpinBoxWrapper>("RawExposureDoubleSpinBox");
    typeInto(spin, "1.25");
    EXPECT_EQ(slider->value(), 125);
    EXPECT_FLOAT_EQ(filled(panel.get())->exposure, 1.25f);

    // The link works from the slider to the box too: -150 / 100 = -1.50.
    releaseAt(slider, -150);
    EXPECT_EQ(spin->text(), "-1.50");
    EXPECT_EQ(slider->value(), -150);
    EXPECT_FLOAT_EQ(filled(panel.get())->exposure, -1.5f);

    // 100 x 0.29 lies just below 29.
    typeInto(spin, "0.29");
    EXPECT_EQ(slider->value(), 28);
    // The record takes the box's 0.29, not the slider's 28. The slider's truncated position must
    // therefore not be written back into the box, or the value would drop to 0.28.
    EXPECT_FLOAT_EQ(filled(panel.get())->exposure, 0.29f);
}

TEST_F(RawEditorPanelTest, FillSliderIsFortyTimesTheSpinBox) {
    QSharedPointer<VMRRAWParams> r = defaults();
    r->fillLight = 2.5;
    panel->setRawSettings(r);
    auto* slider = get<SliderWrapper>("RawFillSlider");
    auto* spin = get<DoubleSpinBoxWrapper>("RawFillDoubleSpinBox");
    // 2.5 x 40 = 100, the slider's position for this fill light.
    EXPECT_EQ(slider->value(), 100);

    // 7 x 0.025 = 0.175 shows as 0.2, which sits at 8.
    QSignalSpy changed(panel.get(), &RAWWidget::changed);
    // The box keeps one decimal, so the slider is corrected after the release: 0.2 x 40 = 8. That
    // second move must not count as another edit, hence a single report, and the record gets the
    // rounded 0.2.
    releaseAt(slider, 7);
    EXPECT_EQ(spin->text(), "0.2");
    EXPECT_EQ(slider->value(), 8);
    EXPECT_DOUBLE_EQ(filled(panel.get())->fillLight, 0.2);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(RawEditorPanelTest, HighlightsSliderAndSpinBoxBothReachAHundred) {
    auto* slider = get<SliderWrapper>("RawHighlightsSlider");
    auto* spin = get<SpinBoxWrapper>("RawHighlightSpinBox");
    // Both controls use the same scale with no factor, so the top position must arrive as 100 in
    // the box and in the record, and a typed 40 must put the slider at 40.
    releaseAt(slider, 100);
    EXPECT_EQ(spin->value(), 100);
    EXPECT_EQ(filled(panel.get())->highlights, 100);
    typeInto(spin, "40");
    EXPECT_EQ(slider->value(), 40);
}

// Choosing Custom before any tint or temperature was edited must give a usable pair, 0 and 6500,
// in the controls and in the filled record alike.
TEST_F(RawEditorPanelTest, CustomWithoutEditsShowsTheDefaultPair) {
    combo()->setCurrentIndex(RAWWidget::kCustomIndex);
    EXPECT_EQ(get<SpinBoxWrapper>("RawTintSpinBox")->value(), 0);
    EXPECT_EQ(get<SpinBoxWrapper>("RawTempSpinBox")->value(), 6500);
    EXPECT_EQ(get<SliderWrapper>("RawTempSlider")->value(), 6500);
    const QSharedPointer<VMRRAWParams> r = filled(panel.get());
    EXPECT_EQ(r->whiteBalanceMode, 129);
    EXPECT_EQ(r->tint, 0);
    EXPECT_EQ(r->temperature, 6500);
}

// A single edit makes the panel do several things: leave the preset, select Custom, remember the
// temperature and bring slider and box into line. The listener must still hear of it once.
TEST_F(RawEditorPanelTest, EditingTheTemperatureOfAPresetSwitchesToCustomWithOneReport) {
    struct Case {
        const char* label;
        std::function<void(RawEditorPanelTest*)> edit;
    };
    // Below 1500 the first digits typed are no value yet: only the last one reports.
    const Case cases[] = {
        {"typed", [](RawEditorPanelTest* t) { typeInto(t->get<SpinBoxWrapper>("RawTempSpinBox"), "4300"); }},
        {"slider", [](RawEditorPanelTest* t) { releaseAt(t->get<SliderWrapper>("RawTempSlider"), 4300); }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Both steps come before the spy, so selecting the preset is not counted, and the slider
        // case does not start from the Custom state that the typed case left.
        panel->setRawSettings(defaults());
        combo()->setCurrentIndex(3);  // Sunny
        QSignalSpy changed(panel.get(), &RAWWidget::changed);
        c.edit(this);
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(combo()->currentIndex(), RAWWidget::kCustomIndex);
        const QSharedPointer<VMRRAWParams> r = filled(panel.get());
        EXPECT_EQ(r->whiteBalanceMode, 129);
        EXPECT_EQ(r->temperature, 4300);
        // The edit concerned the temperature alone, so the tint stays at its default of 0.
        EXPECT_EQ(r->tint, 0);
        EXPECT_EQ(panel->customTemperature(), 4300);
        EXPECT_EQ(get<SliderWrapper>("RawTempSlider")->value(), 4300);
        EXPECT_EQ(get<SpinBoxWrapper>("RawTempSpinBox")->value(), 4300);
    }
}

TEST_F(RawEditorPanelTest, SettingACustomRecordShowsItsPairWhateverThePanelRemembers) {
    releaseAt(get<SliderWrapper>("RawTintSlider"), -40);  // the panel remembers -40, 6500
    // Confirms the starting point: without a remembered tint that differs from the record's, the
    // checks below would prove nothing.
    ASSERT_EQ(panel->customTint(), -40);
    QSharedPointer<VMRRAWParams> r = defaults();
    r->whiteBalanceMode = 129;
    r->tint = 10;
    r->temperature = 4000;
    QSignalSpy changed(panel.get(), &RAWWidget::changed);
    // The record's pair, 10 and 4000, must win over the remembered -40 and 6500 for display and
    // filling, but must not overwrite what is remembered.
    panel->setRawSettings(r);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(get<SpinBoxWrapper>("RawTintSpinBox")->value(), 10);
    EXPECT_EQ(get<SpinBoxWrapper>("RawTempSpinBox")->value(), 4000);
    EXPECT_EQ(combo()->currentIndex(), RAWWidget::kCustomIndex);
    const QSharedPointer<VMRRAWParams> back = filled(panel.get());
    EXPECT_EQ(back->tint, 10);
    EXPECT_EQ(back->temperature, 4000);
    EXPECT_EQ(panel->customTint(), -40);  // an image's record is not the user's edit
}

TEST_F(RawEditorPanelTest, SettingRecordsNeverReports) {
    // Takes a plain function pointer, which the lambdas below convert to because they capture
    // nothing. Each call starts from a new default record.
    auto edit = [](void (*f)(VMRRAWParams&)) {
        QSharedPointer<VMRRAWParams> r = defaults();
        f(*r);
        return r;
    };
    // The records are loaded one after another, so each has to undo the one before it, switches
    // and white balance included. The null pointer comes last and clears the display, which must
    // be silent as well.
    const QList<QSharedPointer<VMRRAWParams>> records = {
        defaults(),
        edit([](VMRRAWParams& r) { r.exposure = -2.25f; }),
        edit([](VMRRAWParams& r) { r.fillLight = 1.3; r.highlights = 70; }),
        edit([](VMRRAWParams& r) { r.whiteBalanceMode = 4; r.tint = 30; r.temperature = 7400; }),
        edit([](VMRRAWParams& r) { r.exposureEnabled = 0; r.whiteBalanceEnabled = 0; r.lensCorrectionEnabled = 0; }),
        QSharedPointer<VMRRAWParams>()};
    QSignalSpy changed(panel.get(), &RAWWidget::changed);
    for (const auto& r : records) panel->setRawSettings(r);
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(RawEditorPanelTest, ARecordRoundTripsThroughThePanel) {
    QSharedPointer<VMRRAWParams> r = defaults();
    r->adjustmentsEnabled = 1;
    r->exposure = -0.75f;
    r->highlights = 35;
    r->fillLight = 0.5;
    r->fillLightEnabled = 0;
    r->whiteBalanceMode = 5;
    r->tint = -12;
    r->temperature = 7000;
    r->sharpenAmount = 9;  // not the panel's: kept from the copy
    panel->setRawSettings(r);
    QSharedPointer<VMRRAWParams> back = QSharedPointer<VMRRAWParams>::create(*r);
    // Exposure is spoiled in the copy on purpose: the comparison can then succeed only if the
    // panel writes -0.75 back.
    back->exposure = 0;
    panel->fillRawSettings(back);
    EXPECT_TRUE(back->equals(*r));
    // White-balance mode 5 is a preset, so this shows that the pair survives a preset too and not
    // just Custom.
    EXPECT_EQ(back->tint, -12);
    EXPECT_EQ(back->temperature, 7000);
    EXPECT_EQ(back->sharpenAmount, 9);
    // A switched-off fill light greys out its slider, while its value of 0.5 is still written
    // back.
    EXPECT_FALSE(get<QWidget>("RawFillSlider")->isEnabled());
}

// The cleared display is not the default record: it shows a temperature of 5000 and no combo item,
// where a default record with Custom chosen shows 6500.
TEST_F(RawEditorPanelTest, ANullRecordLeavesTheEmptyDisplay) {
    panel->setRawSettings(QSharedPointer<VMRRAWParams>());
    EXPECT_EQ(get<SpinBoxWrapper>("RawTempSpinBox")->value(), 5000);
    EXPECT_EQ(get<SpinBoxWrapper>("RawTintSpinBox")->value(), 0);
    EXPECT_EQ(combo()->currentIndex(), -1);
    EXPECT_FALSE(get<QCheckBox>("RawExposureCheckBox")->isChecked());
    // Filling a null pointer must return without touching it; getting past this call is the check.
    panel->fillRawSettings(QSharedPointer<VMRRAWParams>());  // nothing to write into
}

// Reset zeroes exposure, highlights and fill light and turns their switches and lens correction
// back on. For white balance, the switch stays off and the pair 20 and 3000 is kept, but the mode
// goes from 129 to 0.
TEST_F(RawEditorPanelTest, ResetCorrectionsLeavesWhiteBalanceAndGroupSwitches) {
    QSharedPointer<VMRRAWParams> r = defaults();
    r->exposure = 1.5f;
    r->highlights = 60;
    r->fillLight = 1.0;
    // All four correction switches start off, so finding them on afterwards can only be the work
    // of the reset.
    r->exposureEnabled = r->highlightsEnabled = r->fillLightEnabled = r->lensCorrectionEnabled = 0;
    r->whiteBalanceEnabled = 0;
    r->whiteBalanceMode = 129;
    r->tint = 20;
    r->temperature = 3000;
    panel->setRawSettings(r);
    QSignalSpy changed(panel.get(), &RAWWidget::changed);
    get<QPushButton>("resetRawButton")->click();
    // Several controls change in one click, so the test asks for a report without fixing how many
    // there are.
    EXPECT_GE(changed.count(), 1);
    const QSharedPointer<VMRRAWParams> back = filled(panel.get());
    EXPECT_FLOAT_EQ(back->exposure, 0.f);
    EXPECT_EQ(back->highlights, 0);
    EXPECT_DOUBLE_EQ(back->fillLight, 0.0);
    EXPECT_TRUE(back->exposureEnabled && back->highlightsEnabled && back->fillLightEnabled);
    EXPECT_TRUE(back->lensCorrectionEnabled);
    EXPECT_FALSE(back->whiteBalanceEnabled);
    EXPECT_EQ(back->whiteBalanceMode, 0);
    EXPECT_TRUE(get<QRadioButton>("RawRadioButton")->isChecked());
    // The white-balance switch is still off after the reset, so all four of its value controls
    // must remain disabled.
    for (const char* name : {"RawTintSlider", "RawTintSpinBox", "RawTempSlider", "RawTempSpinBox"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(get<QWidget>(name)->isEnabled());
    }
    EXPECT_EQ(back->tint, 20);
    EXPECT_EQ(back->temperature, 3000);
    // The sliders are checked besides the record because the filled values alone would not show a
    // slider left at its old position.
    EXPECT_EQ(get<SliderWrapper>("RawExposureSlider")->value(), 0);
    EXPECT_EQ(get<SliderWrapper>("RawFillSlider")->value(), 0);
    EXPECT_EQ(get<SliderWrapper>("RawHighlightsSlider")->value(), 0);
}

TEST_F(RawEditorPanelTest, TheGroupSwitchStaysOnceOn) {
    auto* group = get<QRadioButton>("RawRadioButton");
    ASSERT_TRUE(group->isChecked());
    // Clicking a button that is already on must not turn it off.
    QTest::mouseClick(group, Qt::LeftButton);
    EXPECT_TRUE(group->isChecked());
    // A record with the switch off does not turn it off either: the panel shows support.
    QSharedPointer<VMRRAWParams> r = defaults();
    r->adjustmentsEnabled = 0;
    panel->setRawSettings(r);
    EXPECT_TRUE(group->isChecked());
    // A record loaded with adjustmentsEnabled 0 therefore comes back with it set: the fill follows
    // the switch on the panel, not the value that was loaded.
    EXPECT_TRUE(filled(panel.get())->adjustmentsEnabled);
}

TEST_F(RawEditorPanelTest, AnUnsupportedImageShowsTheTextAndKeepsTheGroupSwitch) {
    // Both texts are dropped when support is off, which is why the camera label is expected to be
    // empty further down.
    panel->setRawInfo(false, "ignored", "ignored");
    EXPECT_TRUE(get<QLabel>("RawNotSupportedLabel")->isVisible());
    EXPECT_EQ(get<QLabel>("RawNotSupportedLabel")->text(), "RAW Adjustments not supported on this image");
    EXPECT_FALSE(get<QPushButton>("resetRawButton")->isVisible());
    EXPECT_FALSE(get<QWidget>("groupBox")->isEnabled());
    // Only the group box is disabled; the switch keeps its checked state, so regaining support
    // needs no extra click.
    EXPECT_TRUE(get<QRadioButton>("RawRadioButton")->isChecked());
    EXPECT_EQ(get<QLabel>("RawCameraLabel")->text(), "");
    // Clicks on the controls do not switch anything on.
    QSignalSpy changed(panel.get(), &RAWWidget::changed);
    QTest::mouseClick(get<QCheckBox>("RawLensCheckBox"), Qt::LeftButton);
    EXPECT_FALSE(get<QWidget>("groupBox")->isEnabled());

    // Support can return on the same panel, and the message, the controls and the camera name must
    // all follow.
    panel->setRawInfo(true, "Corvanta Raw One", "");
    EXPECT_FALSE(get<QLabel>("RawNotSupportedLabel")->isVisible());
    EXPECT_TRUE(get<QWidget>("groupBox")->isEnabled());
    EXPECT_EQ(get<QLabel>("RawCameraLabel")->text(), "Corvanta Raw One");
}

TEST_F(RawEditorPanelTest, AFreshPanelIsUnsupportedWithItsFirstTexts) {
    RAWWidget fresh;
    EXPECT_FALSE(fresh.isSupported());
    EXPECT_FALSE(child<QRadioButton>(&fresh, "RawRadioButton")->isChecked());
    EXPECT_FALSE(child<QWidget>(&fresh, "groupBox")->isEnabled());
    EXPECT_EQ(child<QLabel>(&fresh, "RawCameraLabel")->text(), "camera not identified");
    // The starting display shares the 5000 of the cleared one, but here the combo is at index 0
    // and not at -1.
    EXPECT_EQ(child<SpinBoxWrapper>(&fresh, "RawTempSpinBox")->value(), 5000);
    EXPECT_EQ(child<QComboBox>(&fresh, "RawWBComboBox")->currentIndex(), 0);
    // Without support the group switch does nothing.
    QSignalSpy changed(&fresh, &RAWWidget::changed);
    // The switch is set from code here, and without support that must stay unreported.
    child<QRadioButton>(&fresh, "RawRadioButton")->setChecked(true);
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(RawEditorPanelTest, ReportedWhiteBalanceShowsUnlessCustom) {
    QSharedPointer<VMRRAWParams> r = defaults();
    r->whiteBalanceMode = 3;
    r->tint = 7;
    r->temperature = 5400;
    QSignalSpy changed(panel.get(), &RAWWidget::changed);
    // Shows a pair reported for a preset, and does so silently because the values do not come from
    // the user.
    panel->updateTintTemperatureFromRecord(r);
    EXPECT_EQ(get<SpinBoxWrapper>("RawTintSpinBox")->value(), 7);
    EXPECT_EQ(get<SliderWrapper>("RawTempSlider")->value(), 5400);
    // The same record is now marked Custom with 9000. The display must stay at 5400, since a
    // reported value must not replace a pair the user may have chosen.
    r->whiteBalanceMode = 129;
    r->temperature = 9000;
    panel->updateTintTemperatureFromRecord(r);
    EXPECT_EQ(get<SpinBoxWrapper>("RawTempSpinBox")->value(), 5400);
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(RawEditorPanelTest, CollapsingIsWrittenButANewPanelStartsExpanded) {
    // A separate settings object on the same store, used to look at what the panel has written.
    QSettings settings(Environment::organisationName(), QCoreApplication::applicationName());
    get<QToolButton>("showButton")->click();
    EXPECT_FALSE(get<QWidget>("groupBox")->isVisible());
    settings.sync();  // the panel writes through a copy that replaces the file
    EXPECT_EQ(settings.value("ShowRawTool").toBool(), false);
    // A missing key would also read as false above, so its presence is checked separately.
    EXPECT_TRUE(settings.contains("ShowRawTool"));
    panel->showAction()->trigger();  // R
    EXPECT_TRUE(get<QWidget>("groupBox")->isVisible());
    settings.sync();
    EXPECT_EQ(settings.value("ShowRawTool").toBool(), true);
    // Collapses the panel once more, so the saved state is off when the next panel is built. That
    // panel must open expanded all the same, unlike the quick-correction panel, which restores its
    // saved state.
    panel->showAction()->trigger();

    RAWWidget next;
    next.show();
    EXPECT_TRUE(child<QToolButton>(&next, "showButton")->isChecked());
    EXPECT_TRUE(child<QWidget>(&next, "groupBox")->isVisible());
}

}  // namespace
