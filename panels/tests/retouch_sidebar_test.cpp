// The four face-retouching panels in one window beside the global-correction panels,
// as the editor's side bar holds them.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QSet>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <functional>
#include <memory>

#include "GuiTestSupport.h"
#include "environment/environment.h"
#include "model/QVMRParams.h"
#include "panels/ColorWidget.h"
#include "panels/DetailsWidget.h"
#include "panels/EyesWidget.h"
#include "panels/FaceWidget.h"
#include "panels/MakeupWidget.h"
#include "panels/PreprocessWidget.h"
#include "panels/QuickCorrectWidget.h"
#include "panels/RAWAdjustmentsWidget.h"
#include "panels/SkinWidget.h"
#include "panels/ToneWidget.h"

namespace {

// Puts the four retouching panels and the six correction panels in one window, since shortcuts can
// only clash when they share a window. It works in three steps, and the order matters: collect the
// keys, fold each retouching panel by its key, then switch on auto-collapse while all four are
// still folded.
TEST(RetouchSideBarTest, ShortcutsInTheWindowFoldEachPanelAndNoneClash) {
    // The panels keep their fold state in the settings, so these are cleared before any panel is
    // built. The loop below relies on each panel starting open.
    guitest::clearSettings();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* skin = new SkinWidget(&window);
    auto* eyes = new EyesWidget(&window);
    auto* face = new FaceWidget(&window);
    auto* makeup = new MakeupWidget(&window);
    // These six are never driven here. They are built so that their actions turn up in the search
    // for equal shortcuts.
    QList<QWidget*> others = {new ToneWidget(&window), new ColorWidget(&window), new DetailsWidget(&window),
                              new PreprocessWidget(&window), new QuickCorrectWidget(&window),
                              new RAWAdjustmentsWidget(&window)};
    for (QWidget* w : QList<QWidget*>{skin, eyes, face, makeup} + others) layout->addWidget(w);
    // The window has to be shown before the fold checks: isVisible() is false for every child of a
    // hidden window, so the groupBox check would pass without any folding.
    window.show();
    QCoreApplication::processEvents();
    QVMRParams params = QVMRParams::fromBlock(defaultParams());
    for (VMRParamsFill* p : std::initializer_list<VMRParamsFill*>{skin, eyes, face, makeup}) p->setParams(&params);

    QSet<QString> keys;
    for (QAction* action : window.findChildren<QAction*>()) {
        // A shortcut with widget context fires only while its own widget has the focus, so it
        // cannot compete with another panel's key. Actions without a key would all yield the same
        // empty string and count as clashes.
        if (action->shortcut().isEmpty() || action->shortcutContext() == Qt::WidgetShortcut) continue;
        const QString key = action->shortcut().toString();
        // An EXPECT rather than an ASSERT, so one run lists all the clashing keys.
        EXPECT_FALSE(keys.contains(key)) << key.toStdString();
        keys.insert(key);
    }

    // One row per retouching panel: the key that folds it, the settings entry that remembers the
    // fold, and the file name of its picture.
    const struct {
        GenericToolWidget* panel;
        Qt::Key key;
        const char* setting;
        const char* shot;
    } panels[] = {{skin, Qt::Key_S, "ShowSkinTool", "retouch_skin.png"},
                  {eyes, Qt::Key_E, "ShowEyesTool", "retouch_eyes.png"},
                  {face, Qt::Key_F, "ShowFaceTool", "retouch_face.png"},
                  {makeup, Qt::Key_M, "ShowMakeupTool", "retouch_makeup.png"}};
    QSettings settings(Environment::organisationName(), QCoreApplication::applicationName());
    for (const auto& p : panels) {
        SCOPED_TRACE(p.setting);
        // The picture is taken before the key press, while the panel is still open.
        EXPECT_FALSE(guitest::grabToBuildTree(p.panel, QString::fromLatin1(p.shot)).isEmpty());
        auto* show = p.panel->findChild<QToolButton*>(QStringLiteral("showButton"));
        ASSERT_TRUE(show->isChecked());
        // The key goes to the window, not to the panel, which shows that the shortcut works
        // without the panel being addressed.
        QTest::keyClick(&window, p.key);
        EXPECT_FALSE(show->isChecked());
        EXPECT_EQ(show->arrowType(), Qt::LeftArrow);
        EXPECT_FALSE(p.panel->findChild<QWidget*>(QStringLiteral("groupBox"))->isVisible());
        settings.sync();  // the panels write through a copy that replaces the file
        // The fallback is true, so a panel that stored nothing fails here; only a stored false
        // passes.
        EXPECT_FALSE(settings.value(QString::fromLatin1(p.setting), true).toBool());
    }

    // With auto-collapse the panels follow their group switches: FACE and MAKEUP are off.
    for (const auto& p : panels) p.panel->setAutoCollapse(true);
    // The loop above left all four panels folded. Skin and eyes can therefore be open here only
    // because setAutoCollapse opened them, while face and makeup have to stay as they were.
    EXPECT_TRUE(skin->findChild<QToolButton*>(QStringLiteral("showButton"))->isChecked());
    EXPECT_TRUE(eyes->findChild<QToolButton*>(QStringLiteral("showButton"))->isChecked());
    EXPECT_FALSE(face->findChild<QToolButton*>(QStringLiteral("showButton"))->isChecked());
    EXPECT_FALSE(makeup->findChild<QToolButton*>(QStringLiteral("showButton"))->isChecked());
}

// Gives each panel a set of zero layers and then a null pointer, in both directions. Neither may
// crash, add a layer or replace what the panel shows.
TEST(RetouchSideBarTest, SetsWithoutLayersAreNeitherFilledNorShown) {
    guitest::clearSettings();
    SkinWidget skin;
    EyesWidget eyes;
    FaceWidget face;
    MakeupWidget makeup;
    QVMRParams shown = QVMRParams::fromBlock(defaultParams());
    QVMRParams empty(0);
    ASSERT_EQ(empty.layerCount(), 0);
    // The order matters: the panel first gets a set with a layer, so there is something to lose
    // when the empty set and the null pointer follow.
    for (VMRParamsFill* p : std::initializer_list<VMRParamsFill*>{&skin, &eyes, &face, &makeup}) {
        p->setParams(&shown);
        p->setParams(&empty);
        p->fillParams(&empty);
        p->setParams(nullptr);
        p->fillParams(nullptr);
    }
    EXPECT_EQ(empty.layerCount(), 0);
    // The panels still show the set given before the empty ones.
    QVMRParams copy(shown);
    // The copy starts with the values of `shown`. A panel reset by the empty set would give itself
    // away by overwriting fbSmoothOn with false.
    skin.fillParams(&copy);
    EXPECT_TRUE(copy.block(0).fbSmoothOn);
    eyes.fillParams(&copy);
    EXPECT_EQ(copy.block(0).redeye, 1);
}

// A panel whose change reports reach `report`, as the window connects them.
template <class Panel>
QWidget* reportingTo(const std::function<void()>& report) {
    // The panel has no parent, so the caller owns it.
    auto* panel = new Panel;
    // The lambda keeps its own copy of `report`, because the argument may be a temporary that is
    // gone after this call. With the panel as context object, the connection ends when the panel
    // is deleted. The bool that `changed` carries is dropped.
    QObject::connect(panel, &Panel::changed, panel, [report] { report(); });
    return panel;
}

// A stored choice outside its list (a hand-edited or foreign preset) shows as no item and
// stays through other edits of the panel; the user's pick, by key, is written by the
// change report it causes. The panels are driven as the window drives them: each report
// is filled into the photo's parameters at once, then the panel is shown them again.
TEST(StoredChoicesTest, ChoicesOutsideTheirListsStayUntilTheUserPicks) {
    guitest::clearSettings();
    using Make = QWidget* (*)(const std::function<void()>&);
    // Pointers to members let one loop body serve fields of different panels. `group` and `row`
    // are the two switches that must be on for the combo box to be enabled.
    struct Case {
        const char* label;
        Make make;
        const char* combo;
        const char* otherEdit;  // a slider of the same panel
        int VMRParams::*field;
        int stored;
        // This is the parameter value, not the item's index: for the catchlight cases the first
        // item stands for 1, for the others it stands for 0.
        int picked;  // the first item's value
        uint8_t VMRParams::*group;
        uint8_t VMRParams::*row;
    };
    const Case cases[] = {
        {"noise preset -1", reportingTo<DetailsWidget>, "noiseComboBox", "strengthSlider2",
         &VMRParams::presetNumber, -1, 0, &VMRParams::bGroupDetails, &VMRParams::noiseRemovalOn},
        {"noise preset 5", reportingTo<DetailsWidget>, "noiseComboBox", "strengthSlider2",
         &VMRParams::presetNumber, 5, 0, &VMRParams::bGroupDetails, &VMRParams::noiseRemovalOn},
        {"smoothing area 2", reportingTo<SkinWidget>, "areaComboBox", "smoothSlider",
         &VMRParams::fbSmoothMode, 2, 0, &VMRParams::bGroupSkin, &VMRParams::fbSmoothOn},
        {"smoothing type -1", reportingTo<SkinWidget>, "typeComboBox", "smoothSlider",
         &VMRParams::fbSmoothType, -1, 0, &VMRParams::bGroupSkin, &VMRParams::fbSmoothOn},
        {"smoothing type 3", reportingTo<SkinWidget>, "typeComboBox", "smoothSlider",
         &VMRParams::fbSmoothType, 3, 0, &VMRParams::bGroupSkin, &VMRParams::fbSmoothOn},
        {"catchlight mode 0", reportingTo<EyesWidget>, "catchlightsComboBox", "catchlightsSlider",
         &VMRParams::fbCatchlightMode, 0, 1, &VMRParams::bGroupEyes, &VMRParams::fbCatchlightOn},
        {"catchlight mode 6", reportingTo<EyesWidget>, "catchlightsComboBox", "catchlightsSlider",
         &VMRParams::fbCatchlightMode, 6, 1, &VMRParams::bGroupEyes, &VMRParams::fbCatchlightOn},
        {"lip sharpening type 3", reportingTo<FaceWidget>, "sharpeningTypeComboBox", "sharpeningSlider",
         &VMRParams::fbLipSharpType, 3, 0, &VMRParams::bGroupFace, &VMRParams::fbLipSharpOn},
        {"lip sharpening type -1", reportingTo<FaceWidget>, "sharpeningTypeComboBox", "sharpeningSlider",
         &VMRParams::fbLipSharpType, -1, 0, &VMRParams::bGroupFace, &VMRParams::fbLipSharpOn},
        {"toning area -1", reportingTo<MakeupWidget>, "areaComboBox", "toningSlider",
         &VMRParams::fbSkinToningMode, -1, 0, &VMRParams::bGroupMakeup, &VMRParams::fbSkinToningOn},
        {"toning area 2", reportingTo<MakeupWidget>, "areaComboBox", "toningSlider",
         &VMRParams::fbSkinToningMode, 2, 0, &VMRParams::bGroupMakeup, &VMRParams::fbSkinToningOn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        VMRParams block = defaultParams();
        block.*c.group = true;
        block.*c.row = true;
        block.*c.field = c.stored;
        QVMRParams photo = QVMRParams::fromBlock(block);
        int steps = 0;
        // The report lambda needs this pointer before the panel exists, so it starts as null and
        // is set right after construction. That is early enough, as the signal is connected only
        // once the constructor has finished.
        VMRParamsFill* fill = nullptr;
        // The lambda refers to photo, steps and fill, which are declared before the panel and so
        // outlive it.
        std::unique_ptr<QWidget> panel(c.make([&] {
            // Filling a copy of the photo keeps the values the panel does not write. The final
            // setParams then runs while the panel is still inside its own report, so it must not
            // start another one.
            QVMRParams copy(photo);
            fill->fillParams(&copy);
            photo = copy;
            ++steps;
            fill->setParams(&photo);
        }));
        fill = qobject_cast<VMRParamsFill*>(panel.get());
        ASSERT_NE(fill, nullptr);
        panel->show();
        fill->setParams(&photo);
        auto* combo = panel->findChild<QComboBox*>(QString::fromLatin1(c.combo));
        auto* other = panel->findChild<QWidget*>(QString::fromLatin1(c.otherEdit));
        ASSERT_TRUE(combo && other);
        ASSERT_TRUE(combo->isEnabled());
        // Index -1 is how a QComboBox shows that no item is selected.
        EXPECT_EQ(combo->currentIndex(), -1);

        // Another edit of the panel keeps the stored choice.
        other->setFocus();
        QTest::keyClick(other, Qt::Key_Right);
        QCoreApplication::processEvents();  // slider reports are queued
        EXPECT_GE(steps, 1);
        // Traced for "noise preset 5": the arrow key moves strengthSlider2, the report fills the
        // panel into the photo, and presetNumber must still be 5 although the combo box has no
        // item for it.
        EXPECT_EQ(photo.block(0).*c.field, c.stored);
        EXPECT_EQ(combo->currentIndex(), -1);

        // The pick is in the parameters as soon as its report has been handled.
        const int before = steps;
        combo->setFocus();
        // From index -1 the Down key selects item 0. For "catchlight mode 6" the field thus goes
        // from 6 to 1.
        QTest::keyClick(combo, Qt::Key_Down);
        // No processEvents() here: a combo box reports directly, so exactly one step must have
        // been handled when keyClick returns.
        EXPECT_EQ(steps, before + 1);
        EXPECT_EQ(photo.block(0).*c.field, c.picked);
        EXPECT_EQ(combo->currentIndex(), 0);
    }
}

}  // namespace
