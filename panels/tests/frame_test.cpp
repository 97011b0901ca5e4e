/*
 * Builds a small tone panel on GroupToolWidget and checks what the base class adds to it: waking a
 * sleeping row by a click, collapsing the body, storing the show state, naming children for
 * accessibility, filling look lists and opening help. The panel creates its widgets, wires its own
 * enable and show connections, and then hands its switch, rows and show action to the base class.
 * The tests act on it with clicks, key presses and the params interface, and read the widgets,
 * signals and settings back. Settings are shared state, so the fixture clears them around each
 * test, and a stored value the panel should find must be written before makePanel.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <memory>

#include "GuiTestSupport.h"
#include "controls/SliderWrapper.h"
#include "controls/SpinBoxWrappers.h"
#include "controls/VMRParamsFill.h"
#include "environment/environment.h"
#include "looks/Look.h"
#include "model/QVMRParams.h"
#include "panels/GenericToolWidget.h"
#include "views/ModifierButton.h"

namespace {

// The same key goes to bindShowAction and to the tests that read or preset the stored state, so
// both sides look at one setting.
const char kShowKey[] = "ShowToneTool";
const char kHelpPath[] = "/assets/redirect/v3-help-tonegroup.html";

// QSettings cannot be copied, so returning it by value relies on C++17 constructing it directly in
// the caller. Objects opened on the same names in one process share their values, so a temporary
// here sees what another has just written.
QSettings appSettings() {
    return QSettings(Environment::organisationName(), QCoreApplication::applicationName());
}

// A small tone panel on the side bar's header convention: group switch, title,
// help and show buttons over a body frame with two feature rows, and a row of
// buttons outside the body that stays live while the group is off.
class TestTonePanel : public GroupToolWidget, public VMRParamsFill {
    Q_OBJECT
    Q_INTERFACES(VMRParamsFill)
public:
    // Public so that the tests can click the widgets directly. Qt's parent links own them, so the
    // pointers are good for as long as the panel lives.
    QRadioButton* toneRadioButton;
    QPushButton* pushButton;
    QPushButton* helpButton;
    QToolButton* showButton;
    QFrame* frame;
    QCheckBox* exposureCheckBox;
    SliderWrapper* exposureSlider;
    SpinBoxWrapper* exposureSpinBox;
    QCheckBox* contrastCheckBox;
    SliderWrapper* contrastSlider;
    ModifierButton* quickButton;
    QPushButton* resetButton;
    QAction* showAction;

    explicit TestTonePanel(QWidget* parent = nullptr, bool trackExpanded = false) : GroupToolWidget(parent) {
        setObjectName(QStringLiteral("ToneWidget"));
        auto* layout = new QVBoxLayout(this);

        auto* header = new QWidget(this);
        header->setObjectName(QStringLiteral("headerWidget"));
        auto* headerLayout = new QHBoxLayout(header);
        toneRadioButton = new QRadioButton(header);
        toneRadioButton->setObjectName(QStringLiteral("toneRadioButton"));
        pushButton = new QPushButton(QStringLiteral("TONE"), header);
        pushButton->setObjectName(QStringLiteral("pushButton"));
        pushButton->setFlat(true);
        helpButton = new QPushButton(QStringLiteral("?"), header);
        helpButton->setObjectName(QStringLiteral("helpButton"));
        showButton = new QToolButton(header);
        showButton->setObjectName(QStringLiteral("showButton"));
        showButton->setCheckable(true);
        // Matches the body, which starts out visible. The connection to the frame is made further
        // down and carries later changes only.
        showButton->setChecked(true);
        showButton->setArrowType(Qt::DownArrow);
        headerLayout->addWidget(toneRadioButton);
        headerLayout->addWidget(pushButton, 1);
        headerLayout->addWidget(helpButton);
        headerLayout->addWidget(showButton);
        layout->addWidget(header);

        // Must exist before the rows are built, because makeSlider uses this member as the parent
        // of its sliders.
        frame = new QFrame(this);
        frame->setObjectName(QStringLiteral("frame"));
        auto* body = new QVBoxLayout(frame);
        exposureCheckBox = new QCheckBox(QStringLiteral("Exposure"), frame);
        exposureCheckBox->setObjectName(QStringLiteral("exposureCheckBox"));
        exposureSlider = makeSlider(QStringLiteral("exposureSlider"));
        exposureSpinBox = new SpinBoxWrapper(frame);
        exposureSpinBox->setObjectName(QStringLiteral("exposureSpinBox"));
        exposureSpinBox->setRange(0, 150);
        contrastCheckBox = new QCheckBox(QStringLiteral("Depth"), frame);
        contrastCheckBox->setObjectName(QStringLiteral("contrastCheckBox"));
        contrastSlider = makeSlider(QStringLiteral("contrastSlider"));
        auto* exposureRow = new QHBoxLayout;
        exposureRow->addWidget(exposureCheckBox);
        exposureRow->addWidget(exposureSlider, 1);
        exposureRow->addWidget(exposureSpinBox);
        auto* contrastRow = new QHBoxLayout;
        contrastRow->addWidget(contrastCheckBox);
        contrastRow->addWidget(contrastSlider, 1);
        body->addLayout(exposureRow);
        body->addLayout(contrastRow);
        auto* unnamed = new QLabel(QStringLiteral("level"), frame);  // no object name on purpose
        body->addWidget(unnamed);
        layout->addWidget(frame);

        auto* footer = new QWidget(this);
        footer->setObjectName(QStringLiteral("footerWidget"));
        auto* footerLayout = new QHBoxLayout(footer);
        quickButton = new ModifierButton(footer);
        quickButton->setObjectName(QStringLiteral("quickButton"));
        quickButton->setFormat(QStringLiteral("S: %1"));
        quickButton->setValue(0);
        resetButton = new QPushButton(QStringLiteral("Reset"), footer);
        resetButton->setObjectName(QStringLiteral("resetButton"));
        footerLayout->addWidget(quickButton);
        footerLayout->addWidget(resetButton);
        layout->addWidget(footer);

        // A disabled frame disables all its children, whatever their own row switch says. A
        // checked row in a switched-off group is therefore asleep too. The footer is a sibling of
        // the frame, so its buttons stay live.
        connect(toneRadioButton, &QAbstractButton::toggled, frame, &QWidget::setEnabled);
        connect(showButton, &QAbstractButton::toggled, frame, &QWidget::setVisible);
        // The title forwards to the show button's click, so both go through the same toggled
        // signal and the body cannot get out of step with the arrow button.
        connect(pushButton, &QAbstractButton::clicked, showButton, &QAbstractButton::click);
        connect(helpButton, &QAbstractButton::clicked, this, [] { openHelpPage(QString::fromLatin1(kHelpPath)); });
        connect(exposureCheckBox, &QAbstractButton::toggled, exposureSlider, &QWidget::setEnabled);
        connect(exposureCheckBox, &QAbstractButton::toggled, exposureSpinBox, &QWidget::setEnabled);
        connect(contrastCheckBox, &QAbstractButton::toggled, contrastSlider, &QWidget::setEnabled);
        // The group switch and the exposure switch are the two sources of changed here, with false
        // as the moving flag. Moving a slider or toggling the contrast switch does not emit it.
        for (QAbstractButton* b : {static_cast<QAbstractButton*>(toneRadioButton),
                                   static_cast<QAbstractButton*>(exposureCheckBox)}) {
            connect(b, &QAbstractButton::toggled, this, [this] { emit changed(false); });
        }

        toneRadioButton->setChecked(false);
        // The buttons are unchecked from the start, so setChecked(false) emits no toggled signal
        // and the connections above do not run. The enabled states have to be brought into line by
        // hand.
        frame->setEnabled(false);
        exposureCheckBox->setChecked(false);
        exposureSlider->setEnabled(false);
        exposureSpinBox->setEnabled(false);
        contrastSlider->setEnabled(false);

        setGroupButton(toneRadioButton);
        // One list per row. A click on a sleeping member switches on that row's check box and the
        // group, and leaves the other row's switch as it was.
        installAutoEnableFilter({exposureCheckBox, exposureSlider, exposureSpinBox});
        installAutoEnableFilter({contrastCheckBox, contrastSlider});
        // These lists hold no check box, so a click in them has just the group switch to turn on.
        installAutoEnableFilter({quickButton});
        installAutoEnableFilter({resetButton});

        showAction = new QAction(QStringLiteral("Show tone"), this);
        showAction->setShortcut(QKeySequence(Qt::Key_T));
        // The shortcut works while the panel's window is the active one, which is why makePanel
        // activates the window it shows.
        showAction->setShortcutContext(Qt::WindowShortcut);
        // Comes after the show button has been connected to the frame, so that a change made to
        // the button from here on also reaches the body.
        bindShowAction(QString::fromLatin1(kShowKey), showAction, showButton, trackExpanded);
    }

    using GenericToolWidget::setAutoEnable;

    // Writes three fields of block 0 and leaves the rest of the params as they were. The strength
    // comes from the slider; the spin box and the contrast row are not read. Null or layerless
    // params are left alone.
    void fillParams(QVMRParams* params) override {
        if (!params || params->layerCount() == 0) return;
        VMRParams& block = params->block(0);
        block.bGroupTone = toneRadioButton->isChecked();
        block.exposureOn = exposureCheckBox->isChecked();
        block.strength = exposureSlider->value();
    }
    void setParams(const QVMRParams* params) override {
        if (!params || params->layerCount() == 0) return;
        // Blocks the panel's own signals, not those of its children: the toggles below still
        // enable their rows, while the changed they lead to is held back. The earlier state is put
        // back at the end, so a panel its caller had already blocked stays blocked.
        const bool wasBlocked = blockSignals(true);
        const VMRParams& block = params->block(0);
        toneRadioButton->setChecked(block.bGroupTone);
        exposureCheckBox->setChecked(block.exposureOn);
        exposureSlider->setValue(block.strength);
        // The panel wires no link between slider and spin box, so the value is given to both.
        exposureSpinBox->setValue(block.strength);
        blockSignals(wasBlocked);
    }

signals:
    void changed(bool moving);

private:
    SliderWrapper* makeSlider(const QString& name) {
        auto* slider = new SliderWrapper(frame);
        slider->setObjectName(name);
        slider->setOrientation(Qt::Horizontal);
        // Has to come before setValue: a new QSlider ranges from 0 to 99 and would clamp 100 to
        // 99.
        slider->setRange(0, 150);
        slider->setValue(100);
        slider->setMinimumWidth(150);
        return slider;
    }
};

struct FrameFixture : ::testing::Test {
    // Owns the panel through Qt's parent link; the raw pointer below is valid until this window is
    // reset or replaced.
    std::unique_ptr<QWidget> window;
    TestTonePanel* panel = nullptr;

    void SetUp() override { guitest::clearSettings(); }
    void TearDown() override {
        // The window goes first, so anything the panel might write while it is destroyed is
        // cleared along with the rest.
        window.reset();
        guitest::clearSettings();
    }
    // May be called repeatedly within a test: the assignment destroys the previous window with its
    // panel, so pointers to the old widgets must not be kept.
    void makePanel(bool trackExpanded = false) {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        panel = new TestTonePanel(window.get(), trackExpanded);
        layout->addWidget(panel);
        layout->addStretch(1);
        window->resize(380, 260);
        window->show();
        QApplication::setActiveWindow(window.get());
    }
    // Gives an invalid QVariant while the key is absent, which lets a test tell "not written" from
    // a stored false.
    QVariant storedShow() const { return appSettings().value(QString::fromLatin1(kShowKey)); }
};

TEST_F(FrameFixture, ClickOnADisabledSliderOfASwitchedOffGroupOnlyWakesTheRow) {
    makePanel();
    ASSERT_FALSE(panel->exposureSlider->isEnabled());
    // A disabled widget discards mouse presses itself, so the waking has to come from outside the
    // slider.
    QTest::mouseClick(panel->exposureSlider, Qt::LeftButton, Qt::NoModifier,
                      guitest::sliderGroovePoint(panel->exposureSlider, 0.95));
    EXPECT_TRUE(panel->toneRadioButton->isChecked());
    EXPECT_TRUE(panel->exposureCheckBox->isChecked());
    EXPECT_EQ(panel->exposureSlider->value(), 100) << "the first click does not move the slider";

    // The row is awake: the next click acts on the control.
    QTest::mouseClick(panel->exposureSlider, Qt::LeftButton, Qt::NoModifier,
                      guitest::sliderGroovePoint(panel->exposureSlider, 0.95));
    // In a range of 0 to 150 the handle at 100 sits two thirds along, and a click at 0.95 lands to
    // its right. The slider then moves by one page step of 10, from 100 to 110, instead of jumping
    // to the clicked place.
    EXPECT_EQ(panel->exposureSlider->value(), 110);
}

TEST_F(FrameFixture, AutoEnableByControlKind) {
    struct Case {
        const char* what;
        bool groupOn;
        bool autoEnable;
        bool exposureOn;
        bool contrastOn;
        // A function and not a widget pointer, because each case gets a fresh panel that does not
        // exist yet when the table is built.
        QWidget* (*target)(TestTonePanel*);
        bool groupAfter;
        bool exposureAfter;
        bool contrastAfter;
    };
    const Case cases[] = {
        {"unchecked box in a switched-off group", false, true, false, false,
         [](TestTonePanel* p) -> QWidget* { return p->exposureCheckBox; }, true, true, false},
        {"checked box in a switched-on group unchecks normally", true, true, true, false,
         [](TestTonePanel* p) -> QWidget* { return p->exposureCheckBox; }, true, false, false},
        {"spin box of an unchecked row", false, true, false, false,
         [](TestTonePanel* p) -> QWidget* { return p->exposureSpinBox; }, true, true, false},
        {"slider of a checked row in a switched-off group", false, true, false, true,
         [](TestTonePanel* p) -> QWidget* { return p->contrastSlider; }, true, false, true},
        {"auto-enable off: the slider stays asleep", false, false, false, false,
         [](TestTonePanel* p) -> QWidget* { return p->exposureSlider; }, false, false, false},
        {"auto-enable off: the box stays asleep", false, false, false, false,
         [](TestTonePanel* p) -> QWidget* { return p->exposureCheckBox; }, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makePanel();
        // Setting a state from code works on disabled widgets as well, so the row switches can be
        // set before the group is. With contrast on and the group off, the contrast slider is held
        // asleep by the frame alone.
        panel->exposureCheckBox->setChecked(c.exposureOn);
        panel->contrastCheckBox->setChecked(c.contrastOn);
        panel->toneRadioButton->setChecked(c.groupOn);
        panel->setAutoEnable(c.autoEnable);
        QWidget* target = c.target(panel);
        // Five pixels from the left edge hits the indicator of a check box, and on a slider it
        // hits the low end of the groove.
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(5, target->height() / 2));
        EXPECT_EQ(panel->toneRadioButton->isChecked(), c.groupAfter);
        EXPECT_EQ(panel->exposureCheckBox->isChecked(), c.exposureAfter);
        EXPECT_EQ(panel->contrastCheckBox->isChecked(), c.contrastAfter);
        // A live slider would have moved down from 100 after a click at its low end, so unchanged
        // values show that the click did not reach it.
        EXPECT_EQ(panel->exposureSlider->value(), 100);
        EXPECT_EQ(panel->contrastSlider->value(), 100);
    }
}

TEST_F(FrameFixture, CheckBoxTakenByTheFrameDoesNotStayPressed) {
    makePanel();
    panel->toneRadioButton->setChecked(true);
    ASSERT_TRUE(panel->exposureCheckBox->isEnabled());
    QTest::mouseClick(panel->exposureCheckBox, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_TRUE(panel->exposureCheckBox->isChecked());
    // A box that had received the press without the release would still be held down here.
    EXPECT_FALSE(panel->exposureCheckBox->isDown());
    QTest::mouseClick(panel->exposureCheckBox, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_FALSE(panel->exposureCheckBox->isChecked()) << "the next click unchecks it";
    // Unchecking a row leaves the group on; the switches are linked in the waking direction only.
    EXPECT_TRUE(panel->toneRadioButton->isChecked());
}

TEST_F(FrameFixture, ButtonRowsSwitchTheGroupOn) {
    makePanel();
    QSignalSpy quick(panel->quickButton, &ModifierButton::clicked);
    // Shift is held so that the test can see the modifiers arrive in the signal and not just the
    // click.
    QTest::mouseClick(panel->quickButton, Qt::LeftButton, Qt::ShiftModifier, QPoint(5, 5));
    EXPECT_TRUE(panel->toneRadioButton->isChecked());
    // Has to be an ASSERT, because the next lines index the first recorded signal.
    ASSERT_EQ(quick.size(), 1) << "the modifier button's press passes";
    EXPECT_EQ(quick[0][0].value<Qt::MouseButton>(), Qt::LeftButton);
    EXPECT_EQ(quick[0][1].value<Qt::KeyboardModifiers>(), Qt::ShiftModifier);

    // Switched off again so that the reset button has to wake the group by itself, not profit from
    // the click before.
    panel->toneRadioButton->setChecked(false);
    QSignalSpy reset(panel->resetButton, &QPushButton::clicked);
    QTest::mouseClick(panel->resetButton, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_TRUE(panel->toneRadioButton->isChecked());
    EXPECT_EQ(reset.size(), 1) << "clicked once by the frame, the release itself is taken";
}

TEST_F(FrameFixture, AutoCollapseFollowsTheGroupSwitchAndPersists) {
    makePanel();
    ASSERT_FALSE(panel->toneRadioButton->isChecked());
    ASSERT_TRUE(panel->showButton->isChecked());

    // Takes effect at once: the group is off, so the body collapses without waiting for a sync,
    // and the new state is stored.
    panel->setAutoCollapse(true);
    EXPECT_FALSE(panel->showButton->isChecked());
    EXPECT_EQ(panel->showButton->arrowType(), Qt::LeftArrow);
    EXPECT_FALSE(panel->showAction->isChecked());
    // isHidden asks whether the frame itself was hidden, so the answer does not depend on the
    // state of its parents.
    EXPECT_TRUE(panel->frame->isHidden());
    EXPECT_EQ(storedShow(), QVariant(false));

    // Switching the group on expands only at the next sync.
    panel->toneRadioButton->setChecked(true);
    EXPECT_FALSE(panel->showButton->isChecked());
    panel->syncExpandedWithGroup();
    EXPECT_TRUE(panel->showButton->isChecked());
    EXPECT_EQ(panel->showButton->arrowType(), Qt::DownArrow);
    EXPECT_FALSE(panel->frame->isHidden());
    EXPECT_EQ(storedShow(), QVariant(true));
}

TEST_F(FrameFixture, WithoutAutoCollapseSyncChangesNothing) {
    makePanel();
    panel->setAutoCollapse(false);
    panel->syncExpandedWithGroup();
    EXPECT_TRUE(panel->showButton->isChecked());
    EXPECT_FALSE(panel->frame->isHidden());
    EXPECT_FALSE(storedShow().isValid()) << "nothing written";

    // The frame's own version does nothing either.
    GenericToolWidget bare;
    bare.setAutoCollapse(true);
    // The flag is remembered even on a plain frame, which has no show button to act on.
    EXPECT_TRUE(bare.autoCollapse());
}

TEST_F(FrameFixture, ShowKeyShortcutAndTitleDriveTheBody) {
    makePanel();
    EXPECT_TRUE(panel->showAction->isChecked()) << "a missing key starts expanded";
    EXPECT_EQ(panel->showButton->arrowType(), Qt::DownArrow);
    EXPECT_FALSE(panel->frame->isHidden());

    // Three ways of toggling follow in turn: the shortcut, the title and the arrow button. The
    // stored value has to follow whichever one is used, and the states alternate from collapsed to
    // expanded and back.
    QTest::keyClick(window.get(), Qt::Key_T);
    EXPECT_FALSE(panel->showButton->isChecked());
    EXPECT_TRUE(panel->frame->isHidden());
    EXPECT_EQ(panel->showButton->arrowType(), Qt::LeftArrow);
    EXPECT_EQ(storedShow(), QVariant(false));

    QTest::mouseClick(panel->pushButton, Qt::LeftButton);
    EXPECT_TRUE(panel->showAction->isChecked());
    EXPECT_FALSE(panel->frame->isHidden());
    EXPECT_EQ(storedShow(), QVariant(true));

    QTest::mouseClick(panel->showButton, Qt::LeftButton);
    EXPECT_FALSE(panel->showAction->isChecked());
    EXPECT_EQ(storedShow(), QVariant(false));
}

TEST_F(FrameFixture, StoredStateIsRestoredAndTrackedWhenAsked) {
    // Written before the panel is made, because the constructor is where the show action is bound
    // to its stored state.
    appSettings().setValue(QString::fromLatin1(kShowKey), false);
    makePanel(true);
    EXPECT_FALSE(panel->showAction->isChecked());
    EXPECT_FALSE(panel->showButton->isChecked());
    EXPECT_EQ(panel->showButton->arrowType(), Qt::LeftArrow);
    EXPECT_FALSE(panel->isExpanded());
    // With tracking on, isExpanded has to follow a later trigger too, not just the state found at
    // the start.
    panel->showAction->trigger();
    EXPECT_TRUE(panel->isExpanded());
    EXPECT_TRUE(panel->showButton->isChecked());
}

TEST_F(FrameFixture, FillLookComboBox) {
    makePanel();
    // The groups live on the stack and the case table holds pointers to them, so they must be
    // declared before the table and outlive the loop.
    LookGroup empty(LocalisedNames{{"en", "Empty"}});
    LookGroup film(LocalisedNames{{"en", "Film"}});
    film.addLook(QStringLiteral("0123456789abcdef0123456789abcdef"), {{"en", "Faded"}, {"de", "Verblasst"}});
    // This look has no English name, just a user one, and is still expected in the list as "Mine".
    film.addLook(QStringLiteral("fedcba9876543210fedcba9876543210"), {{"user", "Mine"}});
    LookGroup cinema(LocalisedNames{{"en", "Cinema"}});
    cinema.addLook(QStringLiteral("00112233445566778899aabbccddeeff"), {{"en", "Noir"}});

    const QString none = QStringLiteral("None");
    const QString nullId = QStringLiteral("00000000000000000000000000000000");
    // The result tells whether any look was added, not whether the box has entries: a group
    // without looks gives one "None" entry and still false. With no groups at all, even "None" is
    // left out.
    const struct {
        const char* what;
        QList<LookGroup*> groups;
        bool addNone;
        bool result;
        QStringList texts;
        QStringList ids;
    } cases[] = {
        {"no groups", {}, true, false, {}, {}},
        {"one group without looks", {&empty}, true, false, {none}, {nullId}},
        {"looks behind None", {&film}, true, true, {none, "Faded", "Mine"},
         {nullId, "0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210"}},
        {"looks alone", {&film}, false, true, {"Faded", "Mine"},
         {"0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210"}},
        {"groups in order", {&cinema, &empty, &film}, false, true, {"Noir", "Faded", "Mine"},
         {"00112233445566778899aabbccddeeff", "0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210"}},
    };
    // The expected text is "Faded" and not "Verblasst", so the list must not be filled under a
    // language left over from elsewhere.
    Environment::resetUiLanguage();
    QComboBox combo;
    // The first case expects an empty box, so this entry shows that the fill clears old content
    // even when there are no groups. The same box then serves all cases, and each must replace the
    // entries of the one before.
    combo.addItem(QStringLiteral("left over"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(panel->fillLookComboBox(c.groups, &combo, c.addNone), c.result);
        QStringList texts, ids;
        for (int i = 0; i < combo.count(); ++i) {
            texts << combo.itemText(i);
            ids << combo.itemData(i, Qt::UserRole).toString();
            EXPECT_EQ(combo.itemData(i, Qt::ToolTipRole).toString(), combo.itemText(i));
        }
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(ids, c.ids);
    }
}

TEST_F(FrameFixture, AccessibleNamesAreRenewedOnEveryShow) {
    makePanel();
    EXPECT_EQ(panel->accessibleName(), QStringLiteral("ToneWidget"));
    EXPECT_EQ(panel->exposureCheckBox->accessibleName(), QStringLiteral("ToneWidget/exposureCheckBox"));
    EXPECT_EQ(panel->showButton->accessibleName(), QStringLiteral("ToneWidget/showButton"));
    // An empty name matches any label, and the unnamed one is the only label the panel puts
    // directly into the frame.
    QLabel* unnamed = panel->frame->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(unnamed, nullptr);
    // A child without an object name still gets the panel's prefix, with nothing after the slash.
    EXPECT_EQ(unnamed->accessibleName(), QStringLiteral("ToneWidget/"));

    panel->exposureCheckBox->setObjectName(QStringLiteral("exposureSwitch"));
    // Renaming an object does not update its accessible name; the panel has to be shown again for
    // that, hence the hide and show.
    panel->hide();
    panel->show();
    EXPECT_EQ(panel->exposureCheckBox->accessibleName(), QStringLiteral("ToneWidget/exposureSwitch"));
}

TEST_F(FrameFixture, HelpButtonOpensTheToneHelpPageOnTheConfiguredSite) {
    appSettings().setValue(QStringLiteral("sHelpSiteUrl"), QStringLiteral("https://help.example.test/"));
    makePanel();
    // Emptied so that the count below covers this click alone.
    guitest::urlCatcher().urls.clear();
    QTest::mouseClick(panel->helpButton, Qt::LeftButton);
    ASSERT_EQ(guitest::urlCatcher().urls.size(), 1);
    // The stored site ends in a slash and the help path begins with one, yet the opened address
    // must have a single slash between them.
    EXPECT_EQ(guitest::urlCatcher().urls[0],
              QUrl(QStringLiteral("https://help.example.test/assets/redirect/v3-help-tonegroup.html")));
}

TEST_F(FrameFixture, ParamsFillIsAnsweredByNameAndSetParamsIsSilent) {
    makePanel();
    // qobject_cast to an interface works because Q_INTERFACES makes the panel answer for it in
    // qt_metacast. The plain frame further down declares no such interface and must answer null.
    EXPECT_NE(qobject_cast<VMRParamsFill*>(panel), nullptr);
    EXPECT_NE(panel->qt_metacast("VMRParamsFill"), nullptr);
    GenericToolWidget bare;
    EXPECT_EQ(qobject_cast<VMRParamsFill*>(&bare), nullptr);
    EXPECT_EQ(bare.qt_metacast("VMRParamsFill"), nullptr);

    QSignalSpy changed(panel, SIGNAL(changed(bool)));
    VMRParamsFill* fill = qobject_cast<VMRParamsFill*>(panel);
    QVMRParams params;
    params.block(0).bGroupTone = 1;
    params.block(0).exposureOn = 1;
    params.block(0).strength = 130;
    fill->setParams(&params);
    // Both switches have changed from off to on, which would normally emit changed twice.
    EXPECT_EQ(changed.size(), 0);
    EXPECT_TRUE(panel->exposureSlider->isEnabled()) << "the controls' own connections follow";
    EXPECT_EQ(panel->exposureSpinBox->value(), 130);

    QVMRParams filled;
    // Set to 0 first so that the 130 read below can only have come from the fill.
    filled.block(0).strength = 0;
    fill->fillParams(&filled);
    EXPECT_EQ(filled.block(0).strength, 130);
    EXPECT_TRUE(filled.block(0).bGroupTone);
    fill->showDetection(&filled, nullptr);  // the interface's own version does nothing

    panel->setV3AdjustmentsDisabled(true);
    EXPECT_TRUE(panel->v3AdjustmentsDisabled());
}

// The three faces of a panel as pictures: switched on, its rows drawn in full; switched
// off, the same rows greyed (drawn, but light); collapsed, nothing below the title.
TEST_F(FrameFixture, Screenshots) {
    makePanel();
    panel->toneRadioButton->setChecked(true);
    panel->exposureCheckBox->setChecked(true);
    // The rectangles are measured while the panel is expanded and reused for all three pictures,
    // so the later ones are examined at the places where the rows used to be.
    const QRect row = guitest::rectIn(panel->exposureCheckBox, window.get());
    const QRect slider = guitest::rectIn(panel->exposureSlider, window.get());
    // Spans the window's width from the top of the exposure row to about 30 pixels below its spin
    // box. With a top of 50 and a bottom of 75 the height is 55, which covers y 50 to 104.
    const QRect body(0, row.top(), window->width(), guitest::rectIn(panel->exposureSpinBox, window.get()).bottom() - row.top() + 30);
    const QColor background = window->palette().color(QPalette::Window);
    const QColor highlight = panel->exposureSlider->palette().color(QPalette::Highlight);

    const QImage expanded = guitest::grabImageToBuildTree(window.get(), QStringLiteral("tool_panel_expanded.png"));
    ASSERT_FALSE(expanded.isNull());
    EXPECT_GT(guitest::pixelsWithLuminance(expanded, row, 0, 70), 20) << "the row's text in full";
    EXPECT_GT(guitest::pixelsNear(expanded, slider, highlight, 40), 20) << "the slider's filled groove";

    // The exposure box stays checked and the slider keeps its value, so whatever changes in the
    // picture comes from the disabled state alone.
    panel->toneRadioButton->setChecked(false);
    const QImage greyed = guitest::grabImageToBuildTree(window.get(), QStringLiteral("tool_panel_greyed.png"));
    ASSERT_FALSE(greyed.isNull());
    // The limit is wider than the 70 used for the full text, so even moderately dark pixels count
    // as a failure here.
    EXPECT_EQ(guitest::pixelsWithLuminance(greyed, row, 0, 110), 0) << "no text in full";
    EXPECT_GT(guitest::pixelsUnlike(greyed, row, background, 12), 20) << "but the row is still drawn";
    EXPECT_EQ(guitest::pixelsNear(greyed, slider, highlight, 40), 0) << "the groove greyed too";

    // The action is checked while the body is shown, so one trigger collapses it.
    panel->showAction->trigger();
    const QImage collapsed = guitest::grabImageToBuildTree(window.get(), QStringLiteral("tool_panel_collapsed.png"));
    ASSERT_FALSE(collapsed.isNull());
    EXPECT_EQ(guitest::pixelsUnlike(collapsed, body, background, 8), 0) << "nothing below the title";
    // The strip above the exposure row holds the header; its dark text has to remain, or an
    // entirely blank picture would pass the check before it.
    EXPECT_GT(guitest::pixelsWithLuminance(collapsed, QRect(0, 0, window->width(), row.top()), 0, 70), 10)
        << "the title stays";
}

}  // namespace

#include "frame_test.moc"
