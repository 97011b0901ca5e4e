/*
 * Exercises the RAW panel of the main window by itself, with no image or RAW library: support
 * information and parameter records are pushed in, read back, and compared with the controls and
 * the emitted signals. The usual order is setRawInfo, which decides what is visible and switched
 * on, then setRawSettings to load a record and fillRawSettings to write the panel's state into
 * another. Application settings are the one state shared between tests, and the panel reads them
 * while it is built, so they are cleared or written before construction.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest/QTest>
#include <memory>

#include "GuiTestSupport.h"
#include "environment/environment.h"
#include "model/QVMRParams.h"
#include "panel_test_support.h"
#include "panels/RAWAdjustmentsWidget.h"

using paneltest::child;

namespace {

// Opens the application's own store, so values the panel writes are seen here at once and the
// reverse. QSettings cannot be copied; returning it works because the temporary is built directly
// in the caller.
QSettings appSettings() {
    return QSettings(Environment::organisationName(), QCoreApplication::applicationName());
}

// Defaults fill the whole record first, so the two flags and the tint are the only fields that
// differ from them.
QSharedPointer<VMRRAWParams> record(bool enabled, bool lens) {
    auto r = QSharedPointer<VMRRAWParams>::create();
    VMRRAWParams::setDefaults(*r);
    r->adjustmentsEnabled = enabled;
    r->lensCorrectionEnabled = lens;
    r->tint = 17;  // a field the panel must leave alone
    return r;
}

class RawWidgetTest : public ::testing::Test {
protected:
    // Clearing comes before construction; the other way round the panel would start from an
    // earlier test's settings.
    void SetUp() override {
        guitest::clearSettings();
        panel = std::make_unique<RAWAdjustmentsWidget>();
        panel->show();
    }
    template <class T>
    T* get(const char* name) {
        return child<T>(panel.get(), name);
    }
    std::unique_ptr<RAWAdjustmentsWidget> panel;
};

TEST_F(RawWidgetTest, SettingsRoundTripLeavesOtherFieldsAndEmitsNothing) {
    // The supported cases all have development on, because a supported image keeps its switch on
    // and a record with it off would not come back unchanged.
    const struct {
        bool supported, enabled, lens;
    } cases[] = {{false, false, false}, {false, false, true}, {false, true, false}, {false, true, true},
                 {true, true, false},   {true, true, true}};
    for (const auto& c : cases) {
        panel->setRawInfo(c.supported, QStringLiteral("Camera"), QStringLiteral("Lens"));
        const auto stored = record(c.enabled, c.lens);
        QSignalSpy spy(panel.get(), SIGNAL(changed()));
        panel->setRawSettings(stored);
        // The target starts with both flags inverted, so it can equal the stored record only if
        // fillRawSettings wrote them both. The tint shows that nothing else was overwritten.
        auto copy = QSharedPointer<VMRRAWParams>::create(*stored);
        copy->adjustmentsEnabled = !c.enabled;
        copy->lensCorrectionEnabled = !c.lens;
        panel->fillRawSettings(copy);
        EXPECT_TRUE(VMRRAWParams::equals(*copy, *stored)) << c.supported << c.enabled << c.lens;
        EXPECT_EQ(spy.count(), 0);
    }
    // A supported image shows the switch on even for a record with development off.
    panel->setRawInfo(true, QString(), QString());
    panel->setRawSettings(record(false, true));
    EXPECT_TRUE(get<QRadioButton>("RawRadioButton")->isChecked());
    // Null records must be accepted by both calls; getting past these lines is the whole check.
    panel->setRawSettings(QSharedPointer<VMRRAWParams>());
    panel->fillRawSettings(QSharedPointer<VMRRAWParams>());
}

TEST_F(RawWidgetTest, RawInfoShowsOrHidesTheRawControlsSilently) {
    const char* const rawControls[] = {"RawCameraLabel", "RawLensLabel", "RawLensCheckBox", "reprocessButton",
                                       "reprocessAllButton"};
    // Before any image only the not-supported text shows.
    EXPECT_TRUE(get<QLabel>("RawNotSupportedLabel")->isVisible());
    for (const char* name : rawControls) EXPECT_FALSE(get<QWidget>(name)->isVisible()) << name;

    // One spy covers both calls below: loading information is not a user edit and must not report
    // a change.
    QSignalSpy spy(panel.get(), SIGNAL(changed()));
    panel->setRawInfo(true, QStringLiteral("Canon EOS R5"), QStringLiteral("RF 24-70mm"));
    EXPECT_EQ(get<QLabel>("RawCameraLabel")->text(), QStringLiteral("Canon EOS R5"));
    EXPECT_EQ(get<QLabel>("RawLensLabel")->text(), QStringLiteral("RF 24-70mm"));
    EXPECT_TRUE(get<QRadioButton>("RawRadioButton")->isChecked());
    EXPECT_TRUE(get<QFrame>("groupBox")->isEnabled());
    for (const char* name : rawControls) EXPECT_TRUE(get<QWidget>(name)->isVisible()) << name;
    EXPECT_FALSE(get<QLabel>("RawNotSupportedLabel")->isVisible());

    // Names are passed although the image is unsupported, to show that support alone decides
    // whether the labels appear.
    panel->setRawInfo(false, QStringLiteral("x"), QStringLiteral("y"));
    for (const char* name : rawControls) EXPECT_FALSE(get<QWidget>(name)->isVisible()) << name;
    EXPECT_TRUE(get<QLabel>("RawNotSupportedLabel")->isVisible());
    EXPECT_FALSE(get<QRadioButton>("RawRadioButton")->isChecked());
    EXPECT_FALSE(get<QFrame>("groupBox")->isEnabled());
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(RawWidgetTest, SupportedImageKeepsDevelopmentOn) {
    panel->setRawInfo(true, QString(), QString());
    QSignalSpy spy(panel.get(), SIGNAL(changed()));
    auto* sw = get<QRadioButton>("RawRadioButton");
    sw->click();
    EXPECT_TRUE(sw->isChecked());
    // The click leaves the switch on yet reports twice, against a single report for the free
    // toggle further down.
    EXPECT_EQ(spy.count(), 2);
    // The record says off, so the value read back can only come from the panel's switch.
    auto r = record(false, true);
    panel->fillRawSettings(r);
    EXPECT_TRUE(r->adjustmentsEnabled);
    const QImage shown = get<QPushButton>("helpButton")->icon().pixmap(16, 16).toImage();
    // Two null images would compare equal, so an icon that failed to load has to be ruled out
    // first.
    ASSERT_FALSE(shown.isNull());
    // Icons have no equality of their own, so both are drawn at the same size and compared by
    // pixels. It must match the one file and differ from the other.
    EXPECT_EQ(shown, QIcon(QStringLiteral(":/Style/Images/question-on.svg")).pixmap(16, 16).toImage());
    EXPECT_NE(shown, QIcon(QStringLiteral(":/Style/Images/question-off.svg")).pixmap(16, 16).toImage());

    // On an unsupported image the switch toggles freely with one report.
    panel->setRawInfo(false, QString(), QString());
    // Drops the two earlier reports. The call above switched the button off, so one click turns it
    // on.
    spy.clear();
    sw->click();
    EXPECT_TRUE(sw->isChecked());
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(RawWidgetTest, LensToggleAndEditorButtonsReport) {
    panel->setRawInfo(true, QString(), QString());
    panel->setRawSettings(record(true, true));
    QSignalSpy changes(panel.get(), SIGNAL(changed()));
    auto* lens = get<QCheckBox>("RawLensCheckBox");
    lens->click();
    EXPECT_EQ(changes.count(), 1);
    // Starts with lens correction on, so reading it back as off proves the click reached the
    // record.
    auto r = record(true, true);
    panel->fillRawSettings(r);
    EXPECT_FALSE(r->lensCorrectionEnabled);

    // The spy stores signal arguments by type name, so the enum must be registered under the exact
    // name used in the signal before the spy is made.
    qRegisterMetaType<RAWAdjustmentsWidget::EditorMode>("RAWAdjustmentsWidget::EditorMode");
    QSignalSpy editor(panel.get(), SIGNAL(requestEditor(RAWAdjustmentsWidget::EditorMode)));
    get<QPushButton>("reprocessButton")->click();
    get<QPushButton>("reprocessAllButton")->click();
    ASSERT_EQ(editor.count(), 2);
    EXPECT_EQ(editor.at(0).at(0).value<RAWAdjustmentsWidget::EditorMode>(), RAWAdjustmentsWidget::CurrentImage);
    EXPECT_EQ(editor.at(1).at(0).value<RAWAdjustmentsWidget::EditorMode>(), RAWAdjustmentsWidget::AllRawImages);
}

TEST_F(RawWidgetTest, OpenMenuReadsAndWritesTheSetting) {
    // With nothing stored the panel falls back to asking, the same as for 2. An unknown number
    // such as 7 checks none of the three actions.
    const struct {
        QVariant stored;
        const char* checked;
    } cases[] = {{QVariant(), "askOnOpenAction"},
                 {0, "openInRawEditorAction"},
                 {1, "openInEditorAction"},
                 {2, "askOnOpenAction"},
                 {7, nullptr}};
    for (const auto& c : cases) {
        guitest::clearSettings();
        // Written before the widget is built, since that is when the setting is read.
        if (c.stored.isValid()) appSettings().setValue(QStringLiteral("AlwaysOpenRawEditor"), c.stored);
        RAWAdjustmentsWidget fresh;
        // For 7 the expected name is null; the test for null comes first, so it is never compared
        // as text and each action is expected unchecked.
        for (const char* name : {"openInRawEditorAction", "openInEditorAction", "askOnOpenAction"})
            EXPECT_EQ(child<QAction>(&fresh, name)->isChecked(), c.checked && QLatin1String(name) == QLatin1String(c.checked))
                << name << " for " << c.stored.toString().toStdString();
    }
    auto* menu = get<QToolButton>("rawMenuButton")->menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), QStringLiteral("rawMenu"));
    auto* rawEditor = get<QAction>("openInRawEditorAction");
    EXPECT_TRUE(menu->actions().contains(rawEditor));
    rawEditor->trigger();
    // The loop above left 7 in the store, so 0 here was really written and is not just what a
    // missing value converts to.
    EXPECT_EQ(appSettings().value(QStringLiteral("AlwaysOpenRawEditor")).toInt(), 0);
    EXPECT_TRUE(rawEditor->isChecked());
    EXPECT_FALSE(get<QAction>("askOnOpenAction")->isChecked());
    EXPECT_EQ(get<QAction>("openInEditorAction")->text(), QStringLiteral("Open in Velmora"));
}

TEST_F(RawWidgetTest, ExpandedStateFollowsShortcutAndAutoCollapse) {
    EXPECT_TRUE(get<QToolButton>("showButton")->isChecked());
    QAction* action = panel->showAction();
    EXPECT_EQ(action->shortcut(), QKeySequence(Qt::Key_R));
    EXPECT_EQ(action->shortcutContext(), Qt::WindowShortcut);
    QWidget window;
    // The shortcut belongs to the window holding the panel, so the panel is placed in a plain one
    // that can be made active to receive the key.
    panel->setParent(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_R);
    EXPECT_FALSE(get<QToolButton>("showButton")->isChecked());
    // The fallback is the opposite of the expected value, here and for the later check, so a
    // setting that was never written fails the test.
    EXPECT_FALSE(appSettings().value(QStringLiteral("ShowRawTool"), true).toBool());

    panel->setAutoCollapse(true);
    // With auto-collapse on, a supported image opens the panel again after the key closed it, and
    // the new state is stored too.
    panel->setRawInfo(true, QString(), QString());
    panel->setRawSettings(record(true, true));
    EXPECT_TRUE(get<QToolButton>("showButton")->isChecked());
    EXPECT_TRUE(appSettings().value(QStringLiteral("ShowRawTool"), false).toBool());
    // Taken out before the local window goes: a parent deletes its children, and the fixture's
    // unique_ptr would then delete the panel a second time.
    panel->setParent(nullptr);
}

}  // namespace
