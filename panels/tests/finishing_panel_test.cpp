// The finishing tools panel: its switch and value reports, the layer-3 block and mask a
// fill writes, and how it reads a layer back.
#include <QCheckBox>
#include <QRadioButton>
#include <QSignalSpy>
#include <cstring>

#include "controls/SliderWrapper.h"
#include "controls/SpinBoxWrappers.h"
#include "panel_test_support.h"
#include "panels/FinishingToolsWidget.h"

namespace {

// Controls are fetched by object name through get, so renaming a child of the panel breaks these
// tests at run time, not at compile time.
class FinishingPanel : public paneltest::PanelTest<FinishingToolsWidget> {
protected:
    // The cast selects QSpinBox's own setValue, which is not virtual. Draining the event queue
    // afterwards delivers anything the change has posted before the caller looks at the panel.
    void setSpin(const char* name, int value) {
        static_cast<QSpinBox*>(get<SpinBoxWrapper>(name))->setValue(value);
        QCoreApplication::processEvents();
    }
    // Switch on, blend 57, exposure on at -20.
    void exposureAtBlend57() {
        get<QRadioButton>("finishingToolsRadioButton")->setChecked(true);
        setSpin("strengthSpinBox", 57);
        get<QCheckBox>("exposureCheckbox")->setChecked(true);
        setSpin("exposureSpinBox", -20);
    }
};

TEST_F(FinishingPanel, TheSwitchReportsItsOwnStateAsTheMovingFlag) {
    QSignalSpy changed(panel.get(), &FinishingToolsWidget::changed);
    auto* on = get<QRadioButton>("finishingToolsRadioButton");
    // setChecked reports a real change only, so a count of two also depends on the switch starting
    // off: had it started on, this call would be silent.
    on->setChecked(true);
    on->setChecked(false);
    ASSERT_EQ(changed.count(), 2);
    EXPECT_TRUE(changed.at(0).at(0).toBool());
    EXPECT_FALSE(changed.at(1).at(0).toBool());
}

TEST_F(FinishingPanel, AFillWritesOnlyTheFinishingLayer) {
    exposureAtBlend57();
    QVMRParams target(4);
    // The pattern makes leftovers visible: layers 0 to 2 must still hold it after the fill, and
    // layer 3 must have lost it in every byte.
    for (int layer = 0; layer < 4; ++layer) std::memset(&target.block(layer), 0x33, sizeof(VMRParams));
    const QVMRParams before(target);
    panel->fillParams(&target);

    VMRParams expected;
    // The block is an uninitialised local and memcmp looks at all its bytes, so it has to be
    // cleared before the three expected fields are set.
    clearParams(expected);
    expected.bGroupFinishing = 1;
    expected.bFinishExposure = 1;
    expected.iFinishExposure = -20;
    EXPECT_EQ(std::memcmp(&target.block(3), &expected, sizeof(VMRParams)), 0);
    EXPECT_EQ(target.mask(3).type, MaskAll);
    // Blend is the complement of transparency: 1 - 57 / 100 = 0.43.
    EXPECT_FLOAT_EQ(target.mask(3).transparency, 0.43f);
    for (int layer = 0; layer < 3; ++layer) {
        EXPECT_EQ(std::memcmp(&target.block(layer), &before.block(layer), sizeof(VMRParams)), 0) << layer;
    }
    EXPECT_EQ(target.mask(3).centerX, before.mask(3).centerX);
    EXPECT_EQ(target.extraLayersUsed(), before.extraLayersUsed());
}

TEST_F(FinishingPanel, SwitchedOffTheLayerHasNoMaskButKeepsItsValues) {
    exposureAtBlend57();
    get<QRadioButton>("finishingToolsRadioButton")->setChecked(false);
    const QVMRParams p = fillFrom(QVMRParams(4));
    // Off is written in two places, the mask type and the group flag, while the exposure switch
    // and its value remain in the block.
    EXPECT_EQ(p.mask(3).type, MaskNone);
    EXPECT_EQ(p.block(3).bGroupFinishing, 0);
    EXPECT_EQ(p.block(3).bFinishExposure, 1);
    EXPECT_EQ(p.block(3).iFinishExposure, -20);
}

TEST_F(FinishingPanel, BlendReadsBackFromTheTransparency) {
    struct Case {
        float transparency;
        int shownBefore;
        int blend;
    };
    // The last case differs from what blend 57 writes by less than the tolerance.
    for (const Case& c : {Case{0.43f, 30, 57}, Case{0.0f, 30, 100}, Case{1.0f, 30, 0}, Case{0.430001f, 57, 57}}) {
        // A starting value of 30 differs from the expected 57, 100 and 0, so a read that changed
        // nothing would fail. In the last case (1 - 0.430001) * 100 is 56.9999, which truncation
        // would turn into 56.
        setSpin("strengthSpinBox", c.shownBefore);
        QVMRParams p = fillFrom(QVMRParams(4));
        // The filled layer already agrees with the controls, so the transparency is the one thing
        // setParams can react to.
        p.mask(3).transparency = c.transparency;
        panel->setParams(&p);
        EXPECT_EQ(get<SliderWrapper>("strengthSlider")->value(), c.blend) << c.transparency;
        EXPECT_EQ(get<SpinBoxWrapper>("strengthSpinBox")->value(), c.blend) << c.transparency;
    }
}

TEST_F(FinishingPanel, ALayerAsTheControlsWouldWriteItChangesNothing) {
    exposureAtBlend57();
    const QVMRParams same = fillFrom(QVMRParams(4));
    // The spies are created after the setup, whose own reports would otherwise be counted.
    QSignalSpy changed(panel.get(), &FinishingToolsWidget::changed);
    QSignalSpy exposure(get<SliderWrapper>("exposureSlider"), QOverload<int>::of(&QSlider::valueChanged));
    panel->setParams(&same);
    // Reports still waiting in the queue must arrive before a count of zero means anything.
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(exposure.count(), 0);
    EXPECT_EQ(get<SliderWrapper>("exposureSlider")->value(), -20);
}

TEST_F(FinishingPanel, AnImagesLayerIsShownAndRoundTrips) {
    QVMRParams p(4);
    VMRParams& b = p.block(3);
    clearParams(b);
    b.bGroupFinishing = 1;
    b.bFinishTemp = 1;
    b.iFinishTemp = 33;
    b.bFinishVibrancy = 1;
    b.iFinishVibrancy = -64;
    b.iFinishContrast = 12;  // a value written while its switch is off
    p.mask(3).type = MaskAll;
    p.mask(3).transparency = 0.25f;
    panel->setParams(&p);
    EXPECT_TRUE(get<QRadioButton>("finishingToolsRadioButton")->isChecked());
    EXPECT_TRUE(get<QCheckBox>("colorTempCheckbox")->isChecked());
    EXPECT_EQ(get<SliderWrapper>("colorVibranceSlider")->value(), -64);
    EXPECT_FALSE(get<SliderWrapper>("contrastSlider")->isEnabled());
    EXPECT_EQ(get<SpinBoxWrapper>("contrastSpinBox")->value(), 12);
    // Transparency 0.25 reads as (1 - 0.25) * 100 = 75, and the fill below turns 75 back into
    // 0.25.
    EXPECT_EQ(get<SliderWrapper>("strengthSlider")->value(), 75);
    const QVMRParams back = fillFrom(p);
    // The whole block is compared, so the contrast value 12 has to survive although its switch is
    // off.
    EXPECT_EQ(std::memcmp(&back.block(3), &p.block(3), sizeof(VMRParams)), 0);
    EXPECT_FLOAT_EQ(back.mask(3).transparency, 0.25f);
}

TEST_F(FinishingPanel, PanelPicture) {
    exposureAtBlend57();
    // Checks that a picture was produced, not what it shows.
    EXPECT_FALSE(guitest::grabToBuildTree(panel.get(), QStringLiteral("finishing-panel.png")).isEmpty());
}

}  // namespace
