// The four face-retouching panels in one window beside the global-correction panels,
// as the editor's side bar holds them.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QSet>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include "GuiTestSupport.h"
#include "app/environment.h"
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

TEST(RetouchSideBarTest, ShortcutsInTheWindowFoldEachPanelAndNoneClash) {
    guitest::clearSettings();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* skin = new SkinWidget(&window);
    auto* eyes = new EyesWidget(&window);
    auto* face = new FaceWidget(&window);
    auto* makeup = new MakeupWidget(&window);
    QList<QWidget*> others = {new ToneWidget(&window), new ColorWidget(&window), new DetailsWidget(&window),
                              new PreprocessWidget(&window), new QuickCorrectWidget(&window),
                              new RAWAdjustmentsWidget(&window)};
    for (QWidget* w : QList<QWidget*>{skin, eyes, face, makeup} + others) layout->addWidget(w);
    window.show();
    QCoreApplication::processEvents();
    QVMRParams params = QVMRParams::fromBlock(defaultParams());
    for (VMRParamsFill* p : std::initializer_list<VMRParamsFill*>{skin, eyes, face, makeup}) p->setParams(&params);

    QSet<QString> keys;
    for (QAction* action : window.findChildren<QAction*>()) {
        if (action->shortcut().isEmpty() || action->shortcutContext() == Qt::WidgetShortcut) continue;
        const QString key = action->shortcut().toString();
        EXPECT_FALSE(keys.contains(key)) << key.toStdString();
        keys.insert(key);
    }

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
        EXPECT_FALSE(guitest::grabToBuildTree(p.panel, QString::fromLatin1(p.shot)).isEmpty());
        auto* show = p.panel->findChild<QToolButton*>(QStringLiteral("showButton"));
        ASSERT_TRUE(show->isChecked());
        QTest::keyClick(&window, p.key);
        EXPECT_FALSE(show->isChecked());
        EXPECT_EQ(show->arrowType(), Qt::LeftArrow);
        EXPECT_FALSE(p.panel->findChild<QWidget*>(QStringLiteral("groupBox"))->isVisible());
        EXPECT_FALSE(settings.value(QString::fromLatin1(p.setting), true).toBool());
    }

    // With auto-collapse the panels follow their group switches: FACE and MAKEUP are off.
    for (const auto& p : panels) p.panel->setAutoCollapse(true);
    EXPECT_TRUE(skin->findChild<QToolButton*>(QStringLiteral("showButton"))->isChecked());
    EXPECT_TRUE(eyes->findChild<QToolButton*>(QStringLiteral("showButton"))->isChecked());
    EXPECT_FALSE(face->findChild<QToolButton*>(QStringLiteral("showButton"))->isChecked());
    EXPECT_FALSE(makeup->findChild<QToolButton*>(QStringLiteral("showButton"))->isChecked());
}

TEST(RetouchSideBarTest, SetsWithoutLayersAreNeitherFilledNorShown) {
    guitest::clearSettings();
    SkinWidget skin;
    EyesWidget eyes;
    FaceWidget face;
    MakeupWidget makeup;
    QVMRParams shown = QVMRParams::fromBlock(defaultParams());
    QVMRParams empty(0);
    ASSERT_EQ(empty.layerCount(), 0);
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
    skin.fillParams(&copy);
    EXPECT_TRUE(copy.block(0).fbSmoothOn);
    eyes.fillParams(&copy);
    EXPECT_EQ(copy.block(0).redeye, 1);
}

}  // namespace
