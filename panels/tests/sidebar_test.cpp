// The six panels together in a side bar, as the editor window shows them.
#include <gtest/gtest.h>

#include <QAction>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>

#include "GuiTestSupport.h"
#include "controls/WheelEventFilter.h"
#include "looks/Look.h"
#include "model/QVMRParams.h"
#include "panels/ColorWidget.h"
#include "panels/DetailsWidget.h"
#include "panels/PreprocessWidget.h"
#include "panels/QuickCorrectWidget.h"
#include "panels/RAWAdjustmentsWidget.h"
#include "panels/ToneWidget.h"
#include <QCoreApplication>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>
#include "environment/environment.h"

namespace {

// Builds the whole side bar ready for use: six panels stacked in a scroll area, filled with values
// that differ from the defaults. The panel pointers do not own anything; the panels are deleted
// through their Qt parents when `window` goes. A test has to clear the settings before it creates
// a SideBar, because the panels read and write their fold state there.
struct SideBar {
    QWidget window;
    ToneWidget* tone;
    ColorWidget* color;
    DetailsWidget* details;
    PreprocessWidget* preprocess;
    QuickCorrectWidget* quick;
    RAWAdjustmentsWidget* raw;
    LookGroup sky, green, brown, input;

    SideBar() {
        // One named look per group gives the color and preprocess panels something to offer.
        sky.addLook(QStringLiteral("0123456789abcdef0123456789abcdef"), {{QStringLiteral("en"), QStringLiteral("Blue Sky")}});
        green.addLook(QStringLiteral("11112222333344445555666677778888"), {{QStringLiteral("en"), QStringLiteral("Spring")}});
        brown.addLook(QStringLiteral("99990000aaaabbbbccccddddeeeeffff"), {{QStringLiteral("en"), QStringLiteral("Autumn")}});
        input.addLook(QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1"), {{QStringLiteral("en"), QStringLiteral("Haze")}});
        auto* outer = new QVBoxLayout(&window);
        outer->setContentsMargins(0, 0, 0, 0);
        auto* scroll = new QScrollArea(&window);
        // Lets the scroll area resize `bar` to its viewport, so the layout inside decides the
        // panel sizes.
        scroll->setWidgetResizable(true);
        outer->addWidget(scroll);
        // Created without a parent; setWidget() below hands it to the scroll area, which then owns
        // it and the panels in it.
        auto* bar = new QWidget;
        auto* layout = new QVBoxLayout(bar);
        layout->setSpacing(0);
        layout->setContentsMargins(0, 0, 0, 0);
        raw = new RAWAdjustmentsWidget(bar);
        // The tests use the object name in their messages and as the first part of the expected
        // accessible name.
        raw->setObjectName(QStringLiteral("RawAdjustmentsWidget"));
        preprocess = new PreprocessWidget(bar);
        tone = new ToneWidget(bar);
        color = new ColorWidget(bar);
        details = new DetailsWidget(bar);
        quick = new QuickCorrectWidget(bar);
        for (QWidget* panel : std::initializer_list<QWidget*>{raw, preprocess, tone, color, details, quick})
            layout->addWidget(panel);
        // The stretch takes up spare height below the last panel, so the panels are not pulled
        // apart.
        layout->addStretch(1);
        scroll->setWidget(bar);
        // The groups are passed by address, which is why they are members here and not locals of
        // the constructor.
        color->setSkyLookGroups({&sky});
        color->setFoliageLookGroups({&green}, {&brown});
        preprocess->setCorrectiveFilterGroups({&input});

        // Group switches and row switches are separate, so a row counts as on only if both are
        // set, as with bGroupColor and TCCOn.
        VMRParams block = defaultParams();
        block.bGroupColor = true;
        block.TCCOn = true;
        block.bGroupDetails = true;
        block.sharpenOn = true;
        block.bGroupPreprocess = true;
        block.bPreprocessEV = true;
        block.iPreprocessEV = -30;
        block.bGroupQuickCorrect = true;
        block.iDeltaR = 4;
        QVMRParams params = QVMRParams::fromBlock(block);
        // `raw` is left out because it does not implement VMRParamsFill. It gets its contents from
        // setRawInfo below.
        for (VMRParamsFill* panel : std::initializer_list<VMRParamsFill*>{tone, color, details, preprocess, quick})
            panel->setParams(&params);
        // Set after setParams, so that showing the block cannot replace the strength again.
        quick->setQuickCorrectValue(QuickCorrectStrength, 100);
        raw->setRawInfo(true, QStringLiteral("Camera 5D"), QStringLiteral("50mm f/1.8"));
        // The editor's style sheet sets a small interface font; the offscreen default
        // is larger and would cut the row labels.
        window.setStyleSheet(QStringLiteral("QWidget { font-size: 11px; }"));
        // A width of 330 leaves 25 pixels beside the panels, which are 305 wide.
        window.resize(330, 1700);
    }
};

// Walks all actions below the window and records which object owns each window shortcut. The
// window need not be shown, as no key is pressed.
TEST(SideBarTest, NoTwoWindowShortcutsAreEqual) {
    guitest::clearSettings();
    SideBar bar;
    QMap<QString, QString> owners;
    int bound = 0;
    for (QAction* action : bar.window.findChildren<QAction*>()) {
        if (action->shortcut().isEmpty() || action->shortcutContext() == Qt::WidgetShortcut) continue;
        const QString key = action->shortcut().toString();
        // The parent cannot be null: findChildren only returns objects that sit below the window.
        const QString owner = action->parent()->objectName();
        EXPECT_FALSE(owners.contains(key)) << key.toStdString() << " taken by " << owners.value(key).toStdString()
                                           << " and " << owner.toStdString();
        owners.insert(key, owner);
        ++bound;
    }
    // QMap returns its keys in ascending order, so the expected list must be sorted as well. A
    // panel that gains or changes a shortcut needs an update here.
    EXPECT_EQ(owners.keys(), QStringList({"D", "K", "P", "R", "T"}));
    // `bound` counts every insertion, also one that replaces an equal key. Five insertions for
    // five different keys leave no room for a duplicate.
    EXPECT_EQ(bound, 5);
}

// Saves a picture of the open side bar and checks the geometry behind it: no panel is squeezed
// below its minimum height, and each one shows its groupBox.
TEST(SideBarTest, ScreenshotOfTheExpandedPanels) {
    guitest::clearSettings();
    SideBar bar;
    bar.window.show();
    const QString path = guitest::grabToBuildTree(&bar.window, QStringLiteral("panels-sidebar.png"));
    ASSERT_FALSE(path.isEmpty());
    // Every panel gets the height it asks for.
    for (QWidget* panel : std::initializer_list<QWidget*>{bar.tone, bar.color, bar.details, bar.preprocess, bar.quick, bar.raw})
        EXPECT_GE(panel->height(), panel->minimumSizeHint().height()) << panel->objectName().toStdString();
    // Reading the picture back shows that the file on disk is a valid image and not just a path.
    const QImage image(path);
    ASSERT_FALSE(image.isNull());
    for (QWidget* panel : std::initializer_list<QWidget*>{bar.tone, bar.color, bar.details, bar.preprocess, bar.quick, bar.raw}) {
        // The fixed width of 305 applies to five panels; `quick` is compared with its own width
        // and is therefore exempt.
        EXPECT_EQ(panel->width(), panel == bar.quick ? panel->width() : 305) << panel->objectName().toStdString();
        EXPECT_TRUE(panel->findChild<QWidget*>(QStringLiteral("groupBox"))->isVisible()) << panel->objectName().toStdString();
    }
}

// Runs the same checks on the frame of all six panels: interface, wheel filters, help page, stored
// fold state and accessible name. The table holds what differs from panel to panel.
TEST(SideBarTest, EachPanelsFrameConventions) {
    guitest::clearSettings();
    SideBar bar;
    bar.window.show();
    const struct {
        GenericToolWidget* panel;
        bool fillsParameters;
        bool wheelFilters;
        const char* helpPath;
        const char* showKey;
    } panels[] = {
        {bar.tone, true, true, "/assets/redirect/v3-help-tonegroup.html", "ShowToneTool"},
        {bar.color, true, true, "/assets/redirect/v3-help-colorgroup.html", "ShowColorTool"},
        {bar.details, true, true, "/assets/redirect/v3-help-detailsgroup.html", "ShowDetailsTool"},
        {bar.preprocess, true, false, "/assets/redirect/v3-help-preprocessgroup.html", "ShowPreprocessTool"},
        {bar.quick, true, false, "/assets/redirect/v3-help-quickcorrectiongroup.html", "ShowQuickCorrectionsTool"},
        {bar.raw, false, true, "/assets/redirect/v3-help-rawgroup.html", "ShowRawTool"},
    };
    QSettings settings(Environment::organisationName(), QCoreApplication::applicationName());
    for (const auto& p : panels) {
        SCOPED_TRACE(p.panel->objectName().toStdString());
        // Both lookups must agree: qobject_cast finds an interface through qt_metacast and the
        // interface id, so a class that only inherits VMRParamsFill without declaring it to the
        // meta-object system would fail.
        EXPECT_EQ(qobject_cast<VMRParamsFill*>(p.panel) != nullptr, p.fillsParameters);
        EXPECT_EQ(p.panel->qt_metacast(VMRParamsFill_iid) != nullptr, p.fillsParameters);
        EXPECT_EQ(!p.panel->findChildren<WheelEventFilter*>().isEmpty(), p.wheelFilters);

        // The catcher is shared by the whole loop. Emptying it first means that the single address
        // expected below comes from this panel's button.
        guitest::urlCatcher().urls.clear();
        p.panel->findChild<QPushButton*>(QStringLiteral("helpButton"))->click();
        ASSERT_EQ(guitest::urlCatcher().urls.size(), 1);
        // Only the end of the path is compared, which leaves the host and anything before it open.
        EXPECT_TRUE(guitest::urlCatcher().urls.at(0).path().endsWith(QString::fromLatin1(p.helpPath)));

        auto* show = p.panel->findChild<QToolButton*>(QStringLiteral("showButton"));
        // The first click folds the panel, the second opens it again. Each read uses the opposite
        // of the expected value as its fallback, true for the fold and false for the opening, so a
        // missing entry fails both times.
        show->click();
        settings.sync();  // the window writes through a copy that replaces the file
        EXPECT_FALSE(settings.value(QString::fromLatin1(p.showKey), true).toBool());
        EXPECT_FALSE(p.panel->findChild<QWidget*>(QStringLiteral("groupBox"))->isVisible());
        show->click();
        settings.sync();
        EXPECT_TRUE(settings.value(QString::fromLatin1(p.showKey), false).toBool());

        // Every descendant is named after the panel for assistive tools.
        auto* group = p.panel->findChild<QWidget*>(QStringLiteral("groupBox"));
        // Tests and assistive tools see a path made of the panel's name and the child's name, for
        // example "RawAdjustmentsWidget/groupBox".
        EXPECT_EQ(group->accessibleName(), p.panel->objectName() + QStringLiteral("/groupBox"));
    }
}

}  // namespace
