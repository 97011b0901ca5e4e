// The correction panels inside the editor window: a user's edits through their
// controls correct the shown photo and undo step by step, the window's keys stay
// apart, the new-adjustments switch covers its controls, and the panels' buttons
// reach the window.
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QThreadPool>
#include <QToolButton>
#include <QUndoGroup>
#include <QUndoStack>
#include <QUrl>
#include <QtTest/QTest>
#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <random>

#include "documents/BaseCommand.h"
#include "documents/ImageModel.h"
#include "views/ImageArea.h"
#include "views/OpenFileManager.h"
#include "views/PageGridView.h"
#include "views/SingleImageArea.h"
#include "window_test_support.h"

using namespace wintest;

namespace {

// Only joins the path from VM_SOURCE_DIR and does not look for the photo, so a wrong name shows up
// later, when the window or QImage fails to load it.
QString retouchPhoto(const char* name) {
    return fromEnv("VM_SOURCE_DIR") + "/retouchkit/tests/data/" + name;
}

// Records the addresses the help buttons open instead of starting a browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Qt calls the handler by the slot name given as text, so renaming open() without changing
    // these strings still compiles but stops the recording. Each scheme needs its own
    // registration.
    UrlRecorder() {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    }
    // The handlers apply to the whole process and point at this object, so they have to be removed
    // before it goes. Otherwise a later test that opens an address would still be routed here.
    ~UrlRecorder() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
    // Addresses in the order they were opened. The test compares the size before and after a click
    // and then reads the last entry.
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

// Gives each test empty settings and the program's style sheet, and offers openShown and showReady
// for tests that need a photo on screen. Both work by waiting for a state of the window, so a test
// can start editing as soon as they succeed.
class PanelsInWindowTest : public ::testing::Test {
protected:
    // Settings are cleared before the test as well as after it, because the panels store their
    // folded state there and a leftover value would change how they start. If the style sheet
    // resource cannot be opened, the test runs unstyled instead of failing here.
    void SetUp() override {
        clearSettings();
        QFile sheet(QStringLiteral(":/Style/stylesheet.css"));
        if (sheet.open(QIODevice::ReadOnly)) qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    }
    // The style sheet belongs to the application object, which outlives the test, so it is taken
    // off again for whatever runs next in the same process.
    void TearDown() override {
        qApp->setStyleSheet(QString());
        clearSettings();
    }

    // A shown window over the photos, the first current with its corrected preview ready.
    std::unique_ptr<WindowUnderTest> openShown(const QStringList& photos) {
        // Returns null when the page does not load or the preview does not get ready in time.
        // Callers therefore assert the pointer before using it, and a null result destroys the
        // window on the way out.
        auto w = std::make_unique<WindowUnderTest>(desktopOptions(photos), false);
        // The normal state comes before the resize so that the fixed size takes effect. A
        // maximized window would follow the screen, and control positions and zoom would differ
        // between machines.
        w->window->setWindowState(Qt::WindowNoState);
        w->window->resize(1288, 761);
        w->window->show();
        if (!w->waitForPageLoaded()) return nullptr;
        if (!showReady(w.get(), w->window->openFileManager()->currentImage())) return nullptr;
        return w;
    }
    std::unique_ptr<WindowUnderTest> openShown(const QString& photo) { return openShown(QStringList{photo}); }

    // The image is current, its undo steps are the window's and its preview is ready.
    static bool showReady(WindowUnderTest* w, const SharedVmrImage& image) {
        // A null image fails at once, without waiting. The undo group's active stack is part of
        // the condition because the tests undo through the group: switching photos too early would
        // take back a step of the previous photo.
        return image && settle([&] {
                   return w->window->currentImage() == image &&
                          image->availableImages().testFlag(LowResCorrected) &&
                          w->window->undoGroup()->activeStack() == image->undoStack();
               });
    }
};

// Unfolds a panel as its header arrow does.
void expand(QWidget* panel) {
    auto* show = panel->findChild<QToolButton*>(QStringLiteral("showButton"));
    ASSERT_NE(show, nullptr);
    // The button is a toggle, so it is clicked only when the panel is folded; a click on an open
    // panel would fold it. The assertions leave only this helper, so after a failure the calling
    // test goes on with the panel as it is.
    if (!show->isChecked()) QTest::mouseClick(show, Qt::LeftButton);
    ASSERT_TRUE(show->isChecked());
    // Lets the layout settle at the panel's new height, since callers next scroll to controls in
    // it and work out positions from their geometry.
    QCoreApplication::processEvents();
}

// Selects the spin box's text and types a value as a user does, key by key with the
// window reacting in between, ending with Return.
void typeInto(QAbstractSpinBox* spin, const QString& text) {
    spin->setFocus();
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    // Typing 140 passes through 1 and 14, and the window gets time to react to each. An edit may
    // therefore leave more than one undo step, which is why the edit test asks for more steps than
    // before and not for exactly one.
    for (const QChar c : text) {
        QTest::keyClicks(spin, QString(c));
        // The condition never holds, so settle runs for its whole wait and its result is ignored.
        // This is the way the tests here simply let events run.
        settle([] { return false; });
    }
    // Return makes the spin box finish the edit and interpret its text, so the value is final
    // without moving the focus elsewhere.
    QTest::keyClick(spin, Qt::Key_Return);
}

// A press and release at the centre of `control`, delivered to whatever lies on top
// there inside `panel` (a cover, when one is shown).
QWidget* pressAt(QWidget* panel, QWidget* control) {
    // mapTo needs the control to be inside the panel, at any depth. The point is first expressed
    // in the panel's coordinates because childAt looks it up there.
    const QPoint inPanel = control->mapTo(panel, control->rect().center());
    // childAt gives the topmost visible child at the point, or null where there is none, and then
    // the panel itself takes the press. Sending the event straight to the control would bypass a
    // cover lying over it.
    QWidget* top = panel->childAt(inPanel);
    if (!top) top = panel;
    // QTest expects positions relative to the receiving widget, so the point is converted once
    // more. The receiver is returned at the end, and callers compare it with the control to learn
    // whether something lay on top.
    const QPoint local = top->mapFrom(panel, inPanel);
    QTest::mousePress(top, Qt::LeftButton, Qt::NoModifier, local);
    QTest::mouseRelease(top, Qt::LeftButton, Qt::NoModifier, local);
    return top;
}

struct Shortcut {
    QString owner;
    QString text;
};

// Chooses item `index` of a list as a user does: F4 opens the list, a mouse click on the
// item picks it.
void pickWithMouse(QComboBox* combo, int index) {
    // The combo box takes the focus first because F4 is a key press that it handles itself. As in
    // expand, a failed assertion ends only this helper, and the caller's own checks then report
    // that the choice is absent.
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_F4);
    QAbstractItemView* list = combo->view();
    // The item's rectangle is meaningful only once the popup is shown and laid out, so the helper
    // waits for it before asking for the position.
    ASSERT_TRUE(settle([&] { return list->isVisible(); }));
    const QRect item = list->visualRect(list->model()->index(index, 0));
    // The popup follows the pointer to decide which item is current, so the move puts it on the
    // wanted item before the click accepts it. Both positions are in the viewport's coordinates,
    // as visualRect gives them.
    QTest::mouseMove(list->viewport(), item.center());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, item.center());
}

// A copy of a photo with a strong green cast and grain, in the test's folder: its analysis
// finds both, so the tint method and the noise preset change how it is corrected.
QString castAndGrain(const QString& source, const QString& name) {
    // The 32-bit format is what allows a scan line to be read as an array of QRgb below. A source
    // that does not load gives a null image of height 0: the loops do nothing, saving fails and
    // the caller gets an empty path.
    QImage image = QImage(source).convertToFormat(QImage::Format_RGB32);
    // The fixed seed repeats the same grain on every run, so the analysis of the photo does not
    // change from one run to the next.
    std::mt19937 random(7);
    std::normal_distribution<double> grain(0.0, 14.0);
    // Rounds and then limits to 0..255. A green of 250 becomes 325 after the factor 1.3 and is
    // held at 255; qRgb keeps only the low eight bits, so without the limit it would turn into 69.
    auto clamp = [](double v) { return int(std::lround(std::min(255.0, std::max(0.0, v)))); };
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = line[x];
            // Each channel draws its own grain, which makes the noise coloured and not just
            // lighter and darker. Only green is scaled, so the cast grows with the brightness of
            // the pixel.
            line[x] = qRgb(clamp(qRed(c) + grain(random)), clamp(qGreen(c) * 1.3 + grain(random)),
                           clamp(qBlue(c) + grain(random)));
        }
    }
    const QString folder = scratch() + "/listchoices";
    QDir().mkpath(folder);
    const QString path = folder + "/" + name;
    // JPEG compression smooths fine grain, so the quality is kept high. An empty string stands for
    // a failed save, and the caller asserts on it before opening a window.
    return image.save(path, "JPG", 95) ? path : QString();
}

// The id is the MD5 of the path text itself, as 32 lowercase hex digits, and not of the file's
// contents. Changing the case, a slash or the extension in the path gives a different id.
QString lookId(const char* pathBelowLut) {
    return QString::fromLatin1(QCryptographicHash::hash(pathBelowLut, QCryptographicHash::Md5).toHex());
}

// Turns an id from the parameters into text so that it can be compared with the hex strings in the
// list test.
QString hex(const LutGuid& id) {
    return QString::fromStdString(guidToHex(id));
}

}  // namespace

// Walks every action below the window and keeps a map from key to owner, so a second action with
// the same key is caught as it is met. The nine show keys are then looked up in that map and in
// their panels' own actions.
TEST_F(PanelsInWindowTest, NoTwoShortcutsOfTheWindowAreEqualAndRStaysWithRaw) {
    WindowUnderTest w(desktopOptions(), false);
    MainWindow* window = w.window.get();
    QMap<QString, QString> owners;  // key sequence -> the action that has it
    for (QAction* action : window->findChildren<QAction*>()) {
        const QString owner = action->parent() ? action->parent()->objectName() + "/" + action->objectName() : action->text();
        for (const QKeySequence& key : action->shortcuts()) {
            // Actions without a usable key share the same empty text and would otherwise be
            // reported as clashing with each other.
            if (key.isEmpty()) continue;
            // The portable form does not depend on the platform or the language, so the lookups of
            // plain letters such as "R" further down match the map's keys.
            const QString text = key.toString(QKeySequence::PortableText);
            EXPECT_FALSE(owners.contains(text)) << text.toStdString() << " is held by " << owners.value(text).toStdString()
                                                << " and " << owner.toStdString();
            // Stored after the check, so the first owner is still in the map when the message is
            // put together. On a clash the later owner replaces it, and a third action with that
            // key is reported against the second.
            owners.insert(text, owner);
        }
    }
    // The panels' show keys are among them.
    Ui::MainWindow* ui = window->form();
    const struct {
        QWidget* panel;
        const char* key;
    } shows[] = {{ui->toneWidget, "T"},  {ui->colorWidget, "K"}, {ui->detailsWidget, "D"},
                 {ui->preprocessWidget, "P"}, {ui->RawAdjustmentsWidget, "R"}, {ui->skinWidget, "S"},
                 {ui->eyesWidget, "E"},  {ui->faceWidget, "F"},  {ui->makeupWidget, "M"}};
    for (const auto& s : shows) {
        SCOPED_TRACE(s.key);
        ASSERT_TRUE(owners.contains(QString::fromLatin1(s.key)));
        // Being in the map only shows that some action has the key. This loop ties it to the
        // panel, and since the keys are unique, no other action of the window can answer it.
        bool owned = false;
        for (QAction* action : s.panel->actions())
            if (action->shortcut() == QKeySequence(QString::fromLatin1(s.key))) owned = true;
        EXPECT_TRUE(owned);
    }
}

// Opens each panel, records how the others stand, presses the key on the window and compares. The
// panels folded in earlier rounds stay folded, so later rounds run with a mix of open and folded
// neighbours.
TEST_F(PanelsInWindowTest, EachShowKeyFoldsItsOwnPanelInTheWindow) {
    WindowUnderTest w(desktopOptions(), false);
    MainWindow* window = w.window.get();
    Ui::MainWindow* ui = window->form();
    // The test expects every other panel to keep its state, so nothing except the pressed key may
    // fold one here.
    ui->autoCollapseButton->setChecked(false);
    window->show();
    // Qt gives window shortcuts only to the active window, so without this the key presses could
    // pass without triggering an action.
    QApplication::setActiveWindow(window);
    const struct {
        QWidget* panel;
        Qt::Key key;
        const char* setting;
    } cases[] = {{ui->toneWidget, Qt::Key_T, "ShowToneTool"},          {ui->colorWidget, Qt::Key_K, "ShowColorTool"},
                 {ui->detailsWidget, Qt::Key_D, "ShowDetailsTool"},    {ui->preprocessWidget, Qt::Key_P, "ShowPreprocessTool"},
                 {ui->RawAdjustmentsWidget, Qt::Key_R, "ShowRawTool"}, {ui->skinWidget, Qt::Key_S, "ShowSkinTool"},
                 {ui->eyesWidget, Qt::Key_E, "ShowEyesTool"},          {ui->faceWidget, Qt::Key_F, "ShowFaceTool"},
                 {ui->makeupWidget, Qt::Key_M, "ShowMakeupTool"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        expand(c.panel);
        auto* show = c.panel->findChild<QToolButton*>(QStringLiteral("showButton"));
        // Only this panel folds: the others keep their state.
        QMap<QWidget*, bool> others;
        // Taken after the panel was opened and before the key is sent, so only a change caused by
        // the key can make the comparison below fail.
        for (const auto& o : cases)
            if (o.panel != c.panel) others[o.panel] = o.panel->findChild<QToolButton*>(QStringLiteral("showButton"))->isChecked();
        // The key goes to the window and not to the panel, because the shortcut has to work
        // wherever the focus is among the window's controls.
        QTest::keyClick(window, c.key);
        EXPECT_FALSE(show->isChecked());
        EXPECT_EQ(show->arrowType(), Qt::LeftArrow);
        // The default is true, so a panel that never wrote its setting, or wrote it under another
        // name, fails here instead of passing by accident.
        EXPECT_FALSE(settings().value(QString::fromLatin1(c.setting), true).toBool());
        for (auto it = others.cbegin(); it != others.cend(); ++it)
            EXPECT_EQ(it.key()->findChild<QToolButton*>(QStringLiteral("showButton"))->isChecked(), it.value())
                << it.key()->objectName().toStdString();
    }
}

// Each case types a value, waits until it is in the parameters and in the preview, and then undoes
// back to the same parameters and the same pixels. The cases share a window while the photo stays
// the same, so each must leave the photo as it found it.
TEST_F(PanelsInWindowTest, EditsThroughThePanelsCorrectThePhotoAndUndoStepByStep) {
    struct Case {
        const char* label;
        const char* photo;
        // A function and not a pointer, because the table is built before a window exists and the
        // window is replaced when the photo changes.
        std::function<QWidget*(Ui::MainWindow*)> panel;
        const char* checkBox;
        const char* spinBox;
        const char* typed;
        // Receives the stored block, whose scale can differ from the typed text: 95 is kept as
        // 0.95, 180 as 179 and 1.50 as -50. The float fields are compared within 0.0001 because
        // values such as 0.95 have no exact binary form.
        std::function<bool(const VMRParams&)> written;
    };
    const Case cases[] = {
        {"Exposure", "rocket", [](Ui::MainWindow* ui) { return ui->toneWidget; }, "exposureCheckBox",
         "exposureSpinBox", "140", [](const VMRParams& p) { return p.exposureOn && p.strength == 140 && !p.ASSOn; }},
        {"Depth", "rocket", [](Ui::MainWindow* ui) { return ui->toneWidget; }, "depthCheckBox", "depthSpinBox", "95",
         [](const VMRParams& p) { return p.contrastOn && qAbs(p.contrast - 0.95f) < 1e-4f; }},
        {"Color Restore", "rocket", [](Ui::MainWindow* ui) { return ui->colorWidget; }, "vibrancyCheckBox",
         "vibrancySpinBox", "180", [](const VMRParams& p) { return p.TCCOn && p.TCC == 179; }},
        {"Sharpening", "rocket", [](Ui::MainWindow* ui) { return ui->detailsWidget; }, "sharpeningCheckBox",
         "sharpeningSpinBox", "190", [](const VMRParams& p) { return p.sharpenOn && qAbs(p.shrp_scal_1 - 1.9f) < 1e-4f; }},
        {"Image Rescue", "rocket", [](Ui::MainWindow* ui) { return ui->preprocessWidget; }, "evCheckBox",
         "evDoubleSpinBox", "1.50", [](const VMRParams& p) { return p.bGroupPreprocess && p.bPreprocessEV && p.iPreprocessEV == -50; }},
        {"Infrared Removal", "astronaut", [](Ui::MainWindow* ui) { return ui->skinWidget; }, "infraredCheckBox",
         "infraredSpinBox", "90", [](const VMRParams& p) { return p.bGroupSkin && p.skinToneCorrectionOn && qAbs(p.skinToneScale - 0.9f) < 1e-4f; }},
    };
    std::unique_ptr<WindowUnderTest> w;
    QString openPhoto;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The window is reopened only when the photo changes, so keeping cases of one photo
        // together saves time: the five rocket cases share one window and the astronaut case opens
        // the second.
        if (openPhoto != QLatin1String(c.photo)) {
            // The old window is destroyed before the next one is built, so two windows never exist
            // side by side.
            w.reset();
            openPhoto = QLatin1String(c.photo);
            w = openShown(openPhoto == QLatin1String("rocket") ? sourcePhoto("rocket.jpg") : retouchPhoto("astronaut.jpg"));
            ASSERT_TRUE(w);
        }
        MainWindow* window = w->window.get();
        Ui::MainWindow* ui = window->form();
        const SharedVmrImage image = window->currentImage();
        ASSERT_TRUE(image);
        QUndoStack* stack = image->undoStack();
        const int stepsBefore = stack->count();
        // A separate copy, since the image's own parameters change with the edit and could not
        // serve as the state to compare with after undo.
        const QVMRParams paramsBefore(*image->preset()->params());
        const QImage before = image->image(LowResCorrected);
        ASSERT_FALSE(before.isNull());

        QWidget* panel = c.panel(ui);
        expand(panel);
        auto* box = panel->findChild<QCheckBox*>(QString::fromLatin1(c.checkBox));
        auto* spin = panel->findChild<QAbstractSpinBox*>(QString::fromLatin1(c.spinBox));
        ASSERT_TRUE(box && spin);
        ui->rightToolbarScrollArea->ensureWidgetVisible(box);
        // A switched-off feature (or group) is switched on by a click on its box first.
        if (!box->isChecked() || !spin->isEnabled()) QTest::mouseClick(box, Qt::LeftButton);
        QCoreApplication::processEvents();
        ASSERT_TRUE(box->isChecked());
        ASSERT_TRUE(spin->isEnabled());
        typeInto(spin, QString::fromLatin1(c.typed));

        // Changed parameters alone would pass before the photo is rendered again. Waiting for the
        // flag and for different pixels as well shows that the edit went all the way to the
        // visible preview.
        ASSERT_TRUE(settle([&] {
            return c.written(image->preset()->params()->block(0)) && image->availableImages().testFlag(LowResCorrected) &&
                   image->image(LowResCorrected) != before;
        }));
        EXPECT_GT(stack->count(), stepsBefore);
        // The command id tells the kinds of undo steps apart, so this checks that the newest step
        // was recorded as a settings change.
        EXPECT_EQ(stack->command(stack->count() - 1)->id(), undoIdOf(QStringLiteral("settings")));
        // The panel shows what it wrote, after the window refreshed it from the image.
        EXPECT_EQ(spin->text().remove(QLatin1Char('%')), QString::fromLatin1(c.typed));

        // Undo takes the steps back one by one, down to the photo as it was.
        while (stack->count() > stepsBefore && window->undoGroup()->canUndo()) {
            // Undo lowers the stack's index and leaves its command count alone, so the index is
            // what shows that one call of the group took back exactly one step of this photo.
            const int index = stack->index();
            window->undoGroup()->undo();
            ASSERT_EQ(stack->index(), index - 1);
        }
        EXPECT_TRUE(image->preset()->params()->equals(paramsBefore));
        // The comparison is exact, pixel by pixel, so rendering the same parameters twice has to
        // give the same image.
        EXPECT_TRUE(settle([&] {
            return image->availableImages().testFlag(LowResCorrected) && image->image(LowResCorrected) == before;
        }));
        // Undone steps stay redoable, so drop them: each case starts from the photo's own state.
        stack->clear();
    }
}

TEST_F(PanelsInWindowTest, RetouchFeaturesSwitchedOnInTheWindowAreSettingsSteps) {
    std::unique_ptr<WindowUnderTest> w = openShown(retouchPhoto("astronaut.jpg"));
    ASSERT_TRUE(w);
    MainWindow* window = w->window.get();
    Ui::MainWindow* ui = window->form();
    ui->autoCollapseButton->setChecked(false);
    const SharedVmrImage image = window->currentImage();
    QUndoStack* stack = image->undoStack();
    // Each condition asks for the group's switch and the feature's own switch together, because a
    // feature that is on inside a switched-off group does not count as on here.
    const struct {
        QWidget* panel;
        const char* checkBox;
        std::function<bool(const VMRParams&)> on;
    } cases[] = {
        {ui->skinWidget, "blemishCheckBox", [](const VMRParams& p) { return p.bGroupSkin && p.fbBlemishOn; }},
        {ui->eyesWidget, "enlargeCheckBox", [](const VMRParams& p) { return p.bGroupEyes && p.fbEyeEnlargeOn; }},
        {ui->faceWidget, "whiteningCheckBox", [](const VMRParams& p) { return p.bGroupFace && p.fbTeethOn; }},
        {ui->makeupWidget, "blushCheckBox", [](const VMRParams& p) { return p.bGroupMakeup && p.fbBlushOn; }},
    };
    const int stepsBefore = stack->count();
    // The step count reached after each case. The undo part uses these as stopping points, since
    // one click may add more than one step.
    QList<int> stepsAfter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.checkBox);
        expand(c.panel);
        auto* box = c.panel->findChild<QCheckBox*>(QString::fromLatin1(c.checkBox));
        ASSERT_NE(box, nullptr);
        ui->rightToolbarScrollArea->ensureWidgetVisible(box);
        // The feature has to be off beforehand, because the click is a toggle and would otherwise
        // switch it off.
        ASSERT_FALSE(c.on(image->preset()->params()->block(0)));
        const int steps = stack->count();
        QTest::mouseClick(box, Qt::LeftButton);
        ASSERT_TRUE(settle([&] { return c.on(image->preset()->params()->block(0)); }));
        // In a switched-off group the click turns the group on as well, a step of its own.
        EXPECT_GE(stack->count(), steps + 1);
        for (int i = steps; i < stack->count(); ++i)
            EXPECT_EQ(stack->command(i)->id(), undoIdOf(QStringLiteral("settings")));
        stepsAfter << stack->count();
    }
    // Every feature is in the photo's parameters at once, and undo takes them back in turn.
    for (const auto& c : cases) EXPECT_TRUE(c.on(image->preset()->params()->block(0))) << c.checkBox;
    for (int i = int(std::size(cases)) - 1; i >= 0; --i) {
        // Goes down to where the previous case ended. If the four clicks had ended at counts 2, 4,
        // 6 and 8, the last feature would be undone to index 6, the next to 4, then 2, and the
        // first to stepsBefore.
        const int down = i > 0 ? stepsAfter[i - 1] : stepsBefore;
        while (stack->index() > down) window->undoGroup()->undo();
        // At each stopping point this feature must be off while the one before it is still on, so
        // a step that took back too much or too little is noticed at once.
        EXPECT_FALSE(cases[i].on(image->preset()->params()->block(0))) << cases[i].checkBox;
        if (i > 0) {
            EXPECT_TRUE(cases[i - 1].on(image->preset()->params()->block(0))) << cases[i - 1].checkBox;
        }
    }
    EXPECT_EQ(stack->index(), stepsBefore);
}

// Presses at the centre of each slider and looks at which widget received it and whether the panel
// signalled displayV3Limits. With the switch on, six sliders must be covered and two must not;
// with it off, one covered slider is tried again.
TEST_F(PanelsInWindowTest, NewAdjustmentsSwitchCoversItsControlsAndSwallowsPresses) {
    // The window answers a swallowed press with its notice; "No" keeps the adjustments off.
    int notices = 0;
    // The hook answers in place of the user, so no dialog waits for a click that would never come.
    // It captures a local variable by reference and must be removed before that variable goes out
    // of scope.
    MainWindow::setMessageBoxHook([&](QMessageBox*) {
        ++notices;
        return int(QMessageBox::No);
    });
    // A guard object, so that the hook is also removed when an assertion leaves the test early.
    // The window is declared after it and is destroyed first, which keeps the hook in place while
    // the window closes.
    struct HookReset {
        ~HookReset() { MainWindow::setMessageBoxHook(nullptr); }
    } hookReset;
    std::unique_ptr<WindowUnderTest> w = openShown(sourcePhoto("rocket.jpg"));
    ASSERT_TRUE(w);
    MainWindow* window = w->window.get();
    Ui::MainWindow* ui = window->form();
    ui->autoCollapseButton->setChecked(false);
    ui->uniqueV3Button->setChecked(true);
    ASSERT_TRUE(window->v3AdjustmentsDisabled());
    const SharedVmrImage image = window->currentImage();
    const int steps = image->undoStack()->count();
    const QVMRParams paramsBefore(*image->preset()->params());
    const struct {
        QWidget* panel;
        const char* control;
        bool covered;
    } cases[] = {
        {ui->colorWidget, "colorVibrancySlider", true},   {ui->colorWidget, "skyEnhancementSlider", true},
        {ui->colorWidget, "foliageEnhancementSlider", true}, {ui->preprocessWidget, "evSlider", true},
        {ui->preprocessWidget, "ndStrengthSlider", true}, {ui->preprocessWidget, "lutStrengthSlider", true},
        {ui->colorWidget, "vibrancySlider", false},       {ui->toneWidget, "depthSlider", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        expand(c.panel);
        QWidget* control = c.panel->findChild<QWidget*>(QString::fromLatin1(c.control));
        ASSERT_NE(control, nullptr);
        ui->rightToolbarScrollArea->ensureWidgetVisible(control);
        QCoreApplication::processEvents();
        // A new spy for each case starts at zero, so the counts below belong to this press alone.
        // The SIGNAL text form is used because the table holds plain QWidget pointers, whose type
        // does not declare the signal.
        QSignalSpy limits(c.panel, SIGNAL(displayV3Limits()));
        QWidget* hit = pressAt(c.panel, control);
        QCoreApplication::processEvents();
        if (c.covered) {
            // Press and release together must give one signal, not one for each event.
            EXPECT_EQ(limits.count(), 1);
            EXPECT_NE(hit, control);
        } else {
            EXPECT_EQ(limits.count(), 0);
        }
    }
    // Covered presses changed nothing; the uncovered ones may switch their feature on.
    EXPECT_EQ(image->preset()->params()->block(0).iBuiltinOutLutVibrancy, paramsBefore.block(0).iBuiltinOutLutVibrancy);
    EXPECT_EQ(image->preset()->params()->block(0).bPreprocessEV, paramsBefore.block(0).bPreprocessEV);
    EXPECT_EQ(image->preset()->params()->block(0).bNeutralDensity, paramsBefore.block(0).bNeutralDensity);
    EXPECT_GE(image->undoStack()->count(), steps);

    // Switched back, the same press reaches the control.
    ui->uniqueV3Button->setChecked(false);
    QSignalSpy limits(ui->colorWidget, SIGNAL(displayV3Limits()));
    QWidget* vibrancy = ui->colorWidget->findChild<QWidget*>(QStringLiteral("colorVibrancySlider"));
    ui->rightToolbarScrollArea->ensureWidgetVisible(vibrancy);
    QCoreApplication::processEvents();
    // The same call returned something other than the slider while it was covered. Getting the
    // slider itself back shows that the cover is gone.
    EXPECT_EQ(pressAt(ui->colorWidget, vibrancy), vibrancy);
    EXPECT_EQ(limits.count(), 0);
}

// Three photos share one window, and each case makes a choice on one of them, checks that the
// parameters hold it immediately as a single undo step, then switches to another photo and back.
// The cases build on each other, so their order matters.
TEST_F(PanelsInWindowTest, ListChoicesReachThePhotoAtOnceAndStayWithIt) {
    const QString castPhoto = castAndGrain(retouchPhoto("astronaut.jpg"), QStringLiteral("cast.jpg"));
    ASSERT_FALSE(castPhoto.isEmpty());
    const QString portrait =
        fromEnv("VM_SOURCE_DIR") + "/../shared/facedata/photos/lon_neutral_front_014_03.jpg";
    std::unique_ptr<WindowUnderTest> w = openShown({sourcePhoto("rocket.jpg"), portrait, castPhoto});
    ASSERT_TRUE(w);
    MainWindow* window = w->window.get();
    Ui::MainWindow* ui = window->form();
    ui->autoCollapseButton->setChecked(false);
    const QList<SharedVmrImage> photos = window->openFileManager()->openImages();
    ASSERT_EQ(photos.size(), 3);
    // Waits until the photo is really current and rendered. Acting earlier could send the choice
    // to the photo shown before.
    auto makeCurrent = [&](int index) {
        window->openFileManager()->setCurrentFileIndex(index);
        return showReady(w.get(), photos[index]);
    };

    // A default photo shows its green and brown foliage looks by name.
    auto* green = ui->colorWidget->findChild<QComboBox*>(QStringLiteral("comboBoxFoliage"));
    auto* brown = ui->colorWidget->findChild<QComboBox*>(QStringLiteral("comboBoxFoliageBrown"));
    ASSERT_TRUE(green && brown);
    EXPECT_EQ(green->currentText(), QStringLiteral("Spring"));
    EXPECT_EQ(brown->currentText(), QStringLiteral("Autumn"));

    // The three keys move relative to the list's current item, or to its end, so their result
    // depends on the item the list starts from. Mouse picks a fixed row through Case::item.
    enum How { Tick, KeyDown, KeyUp, KeyEnd, Mouse };
    struct Case {
        const char* label;
        int photo;  // 0 the rocket, 1 a portrait, 2 another portrait with a cast and grain
        std::function<QWidget*(Ui::MainWindow*)> panel;
        const char* rowSwitch;  // switched on first when off
        const char* control;    // the list, or the box ticked
        How how;
        int item;  // for the mouse
        std::function<bool(const VMRParams&)> written;
        QString shown;  // the list's text afterwards
        const char* list;
        const char* levelBox = nullptr;  // a level the row needs to show its choices
        const char* level = nullptr;
        // Choices whose effect these portraits need not show: the smoothing evens the tone and
        // keeps the grain, and the neck's skin, which Full Body adds, is even already (the saved
        // photo differs by a few levels on a few thousand pixels); an eye that shows its own
        // highlight has it strengthened whatever the catchlight's shape.
        bool previewMayStay = false;
    };
    const auto color = [](Ui::MainWindow* ui) -> QWidget* { return ui->colorWidget; };
    const QString blueSky = QStringLiteral("9b898c586addc5d7f27a03b2790523f4");
    const QString deepBlue = lookId("sky/deep_blue.cube");
    const QString lush = QStringLiteral("acbcb87325e4eeab427daab1ddb6bda3");
    // "another sky look" presses Down once from the look that the case before it set on the same
    // photo, going from Blue Sky to Deep Blue. Moving or removing the first case would change
    // where the second one starts.
    const Case cases[] = {
        {"sky ticked on a default photo", 0, color, nullptr, "skyEnhancementCheckBox", Tick, 0,
         [&](const VMRParams& p) { return p.bBuiltinInLutSky && hex(p.guidBuiltinInlutSky) == blueSky; },
         "Blue Sky", "comboBoxSky"},
        {"another sky look", 0, color, nullptr, "comboBoxSky", KeyDown, 0,
         [&](const VMRParams& p) { return p.bBuiltinInLutSky && hex(p.guidBuiltinInlutSky) == deepBlue; },
         "Deep Blue", "comboBoxSky"},
        {"green foliage look", 0, color, "foliageEnhancementCheckBox", "comboBoxFoliage", Mouse, 2,
         [&](const VMRParams& p) {
             return p.bBuiltinInLutFoliage && hex(p.guidBuiltinInlutFoliageGreen) == lush;
         },
         "Lush", "comboBoxFoliage"},
        {"tint method", 2, color, "tintCorrectionCheckBox", "comboBoxTint", KeyEnd, 0,
         [](const VMRParams& p) { return p.tintOn && p.tintMethod == 3; }, "Maximum", "comboBoxTint",
         "tintCorrectionSpinBox", "100"},
        {"noise preset", 2, [](Ui::MainWindow* ui) -> QWidget* { return ui->detailsWidget; }, "noiseCheckBox",
         "noiseComboBox", KeyEnd, 0,
         [](const VMRParams& p) { return p.noiseRemovalOn && p.presetNumber == 4; }, "Strongest",
         "noiseComboBox"},
        {"skin area", 1, [](Ui::MainWindow* ui) -> QWidget* { return ui->skinWidget; }, "smoothCheckBox",
         "areaComboBox", KeyUp, 0, [](const VMRParams& p) { return p.fbSmoothOn && p.fbSmoothMode == 0; },
         "Face Only", "areaComboBox", nullptr, nullptr, true},
        {"skin type", 1, [](Ui::MainWindow* ui) -> QWidget* { return ui->skinWidget; }, "smoothCheckBox",
         "typeComboBox", Mouse, 2, [](const VMRParams& p) { return p.fbSmoothOn && p.fbSmoothType == 2; },
         "Super Smooth", "typeComboBox"},
        {"catchlight mode", 1, [](Ui::MainWindow* ui) -> QWidget* { return ui->eyesWidget; },
         "catchlightsCheckBox", "catchlightsComboBox", KeyDown, 0,
         [](const VMRParams& p) { return p.fbCatchlightOn && p.fbCatchlightMode == 2; }, "Ringlight",
         "catchlightsComboBox", nullptr, nullptr, true},
        {"lip sharpening type", 1, [](Ui::MainWindow* ui) -> QWidget* { return ui->faceWidget; },
         "sharpeningCheckBox", "sharpeningTypeComboBox", KeyUp, 0,
         [](const VMRParams& p) { return p.fbLipSharpOn && p.fbLipSharpType == 0; }, "Fine",
         "sharpeningTypeComboBox"},
        {"make-up area", 2, [](Ui::MainWindow* ui) -> QWidget* { return ui->makeupWidget; }, "toningCheckBox",
         "areaComboBox", Mouse, 0,
         [](const VMRParams& p) { return p.fbSkinToningOn && p.fbSkinToningMode == 0; }, "Face Only",
         "areaComboBox"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(makeCurrent(c.photo));
        const SharedVmrImage image = photos[c.photo];
        QWidget* panel = c.panel(ui);
        expand(panel);
        if (c.rowSwitch) {
            auto* row = panel->findChild<QCheckBox*>(QString::fromLatin1(c.rowSwitch));
            ASSERT_NE(row, nullptr);
            ui->rightToolbarScrollArea->ensureWidgetVisible(row);
            // A check box reacts only on its indicator and text, and these boxes may be stretched
            // wider than that. A point 8 pixels from the left at half height falls on the
            // indicator, where the centre could miss.
            if (!row->isChecked())
                QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, QPoint(8, row->height() / 2));
            ASSERT_TRUE(row->isChecked());
        }
        if (c.levelBox)
            typeInto(panel->findChild<QAbstractSpinBox*>(QString::fromLatin1(c.levelBox)),
                     QString::fromLatin1(c.level));
        settle([] { return false; }, 30);  // the preview of the set-up is rendered
        QWidget* control = panel->findChild<QWidget*>(QString::fromLatin1(c.control));
        auto* list = panel->findChild<QComboBox*>(QString::fromLatin1(c.list));
        ASSERT_TRUE(control && list);
        ui->rightToolbarScrollArea->ensureWidgetVisible(control);
        ASSERT_TRUE(control->isEnabled());
        // The choice must not be in place yet, or the check after the action would pass without
        // the control having done anything.
        ASSERT_FALSE(c.written(image->preset()->params()->block(0)));
        QUndoStack* stack = image->undoStack();
        // Counted after the row switch and the level, so the steps made by the set-up do not mix
        // with the single step expected from the choice.
        const int steps = stack->count();
        // Taken after the wait above, so that a later difference comes from the choice and not
        // from a late rendering of the set-up.
        const QImage before = image->image(LowResCorrected);

        // Null when the control is a check box, which is fine because the Tick branch works on the
        // control itself and only the other branches use the combo box.
        auto* combo = qobject_cast<QComboBox*>(control);
        switch (c.how) {
            case Tick:
                QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, QPoint(8, control->height() / 2));
                break;
            case KeyDown:
                combo->setFocus();
                QTest::keyClick(combo, Qt::Key_Down);
                break;
            case KeyUp:
                combo->setFocus();
                QTest::keyClick(combo, Qt::Key_Up);
                break;
            case KeyEnd:
                combo->setFocus();
                QTest::keyClick(combo, Qt::Key_End);
                break;
            case Mouse:
                pickWithMouse(combo, c.item);
                break;
        }
        // The step itself carries the choice: it is in the photo's block before any
        // later event, and the preview follows.
        EXPECT_TRUE(c.written(image->preset()->params()->block(0)));
        EXPECT_EQ(stack->count(), steps + 1);
        // Where the effect may be invisible, only a finished preview is required; demanding
        // different pixels would let the test wait for a change that need not come.
        if (c.previewMayStay) {
            EXPECT_TRUE(settle([&] { return image->availableImages().testFlag(LowResCorrected); }));
        } else {
            EXPECT_TRUE(settle([&] {
                return image->availableImages().testFlag(LowResCorrected) &&
                       image->image(LowResCorrected) != before;
            }));
        }
        EXPECT_EQ(list->currentText(), c.shown);

        // Away to another photo and back: the choice stays with this photo.
        const int other = (c.photo + 1) % photos.size();
        ASSERT_TRUE(makeCurrent(other));
        EXPECT_FALSE(c.written(photos[other]->preset()->params()->block(0)));
        ASSERT_TRUE(makeCurrent(c.photo));
        EXPECT_TRUE(c.written(image->preset()->params()->block(0)));
        // The list was refilled for the other photo in between, so its text now comes from this
        // photo's parameters and not from the earlier click.
        EXPECT_EQ(list->currentText(), c.shown);
    }
}

// Picking a face in the face list shows it with half its size around it on every side,
// within the photo, and never beyond the largest zoom.
TEST_F(PanelsInWindowTest, PickingAFaceFramesItWithinThePhotoAndTheLargestZoom) {
    // 675 x 675, the face near the middle.
    const QString portrait =
        fromEnv("VM_SOURCE_DIR") + "/../shared/facedata/photos/lon_neutral_front_014_03.jpg";
    std::unique_ptr<WindowUnderTest> w = openShown(portrait);
    ASSERT_TRUE(w);
    Ui::MainWindow* ui = w->window->form();
    ImageArea* area = ui->pageGridView->currentItem()->imageArea();
    auto* view = qobject_cast<SingleImageArea*>(area->innerAreaWidget());
    ASSERT_NE(view, nullptr);
    // The photo's full area in its own pixels. It must match the size of the file opened above,
    // because the expected regions are cut to it.
    const QRect photo(0, 0, 675, 675);
    const struct {
        const char* label;
        QRect face;
    } cases[] = {
        {"in the middle", QRect(235, 230, 210, 220)},
        {"at the top left", QRect(10, 20, 160, 150)},
        {"small at the bottom right", QRect(640, 645, 30, 28)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case starts from the whole photo, so its result does not depend on the zoom left
        // by the face before it.
        view->setZoomMode(AbstractImageArea::ZoomFit);
        settle([] { return false; }, 5);
        // The signal is sent directly, so the faces can be made up for the edge cases and need not
        // be found in the photo.
        emit ui->faceSelectionWidget->faceSelected(c.face);
        settle([] { return false; }, 5);
        // Twice the face's size, starting half a face further left and up but not below 0, then
        // cut to the photo. The middle face gives 420 x 440 at (130, 120). The small one starts at
        // (625, 631) and its 60 x 56 is cut to 50 x 44.
        const QRect wanted =
            QRect(std::max(0, c.face.left() - c.face.width() / 2),
                  std::max(0, c.face.top() - c.face.height() / 2), c.face.width() * 2, c.face.height() * 2) &
            photo;
        const QRectF shown = view->shownRegion();  // no turn: scene and photo agree
        // One pixel of slack on each side absorbs the rounding between the view's whole pixels and
        // the photo's coordinates.
        EXPECT_TRUE(shown.adjusted(-1, -1, 1, 1).contains(QRectF(wanted)))
            << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
        EXPECT_TRUE(shown.contains(QRectF(c.face).center()));
        // The limit of 3 is in device pixels per photo pixel, hence the factor for high-density
        // screens. At that zoom the small face's 50 x 44 region covers only 150 x 132 device
        // pixels, so the view shows more around it.
        EXPECT_LE(view->zoom() * view->devicePixelRatioF(), 3.0 + 1e-3);
    }
    // The face in the middle fills the view as far as the room around it allows.
    emit ui->faceSelectionWidget->faceSelected(cases[0].face);
    settle([] { return false; }, 5);
    // The containment checks would also pass with the whole photo in view. Less than 540 of the
    // 675 pixels across shows that the view really zoomed in, with room left over the 420 that
    // were asked for.
    EXPECT_LT(view->shownRegion().width(), 675 * 0.8);
}

TEST_F(PanelsInWindowTest, QuickCorrectionButtonsTriggerTheWindowsCommands) {
    StartupOptions* options = desktopOptions();
    // Set before the window is built, because the options are handed to its constructor.
    options->hostApplyMode = true;
    WindowUnderTest w(options, false);
    Ui::MainWindow* ui = w.window->form();
    // A disabled action does not emit triggered, so the three are enabled by hand. The test is
    // about the link from button to action, not about when the commands are available.
    ui->actionPasteSettings->setEnabled(true);
    ui->actionSync->setEnabled(true);
    ui->actionCopySettings->setEnabled(true);
    const struct {
        const char* button;
        QAction* action;
    } cases[] = {{"syncButton", ui->actionSync}, {"copyButton", ui->actionCopySettings}, {"pasteButton", ui->actionPasteSettings}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        QSignalSpy triggered(c.action, &QAction::triggered);
        auto* button = ui->quickCorrectWidget->findChild<QPushButton*>(QString::fromLatin1(c.button));
        ASSERT_NE(button, nullptr);
        // click() goes through the button's own logic without needing a shown window, and it does
        // nothing on a disabled button, which the count would then reveal.
        button->click();
        EXPECT_EQ(triggered.count(), 1);
    }
}

// Clicks the value buttons in the quick correction panel and in the photo's cell and checks both
// the stored number and that one undo step was added. Left clicks raise a value by 5 and right
// clicks lower it by 5.
TEST_F(PanelsInWindowTest, QuickCorrectionValueButtonsAndSkipStepTheCurrentPhoto) {
    StartupOptions* options = desktopOptions({smallJpeg(scratch() + "/quickbuttons", "a.jpg")});
    options->hostApplyMode = true;
    WindowUnderTest w(options);
    MainWindow* window = w.window.get();
    window->show();
    Ui::MainWindow* ui = window->form();
    const SharedVmrImage image = window->currentImage();
    ASSERT_TRUE(image);
    // The cell can appear in the grid later than the image becomes current, so the test waits
    // before it takes the pointer.
    ASSERT_TRUE(settle([&] { return ui->pageGridView->currentItem() != nullptr; }));
    PageItemWidget* cell = ui->pageGridView->currentItem();
    enum Where { Panel, Cell };
    struct Case {
        const char* what;
        Where where;
        const char* button;
        Qt::MouseButton mouse;
        // A pointer to the field lets one table check different integer members of the block with
        // the same line of code.
        int VMRParams::*field;
        int expected;
    };
    // Every case starts from exposure 100 and red, green and blue 10.
    const Case cases[] = {
        {"panel exposure, left", Panel, "exposureBigButton", Qt::LeftButton, &VMRParams::strength, 105},
        {"panel red, right", Panel, "redChannelButton", Qt::RightButton, &VMRParams::iDeltaR, 5},
        {"panel green, left", Panel, "greenChannelButton", Qt::LeftButton, &VMRParams::iDeltaG, 15},
        {"panel blue, right", Panel, "blueChannelButton", Qt::RightButton, &VMRParams::iDeltaB, 5},
        {"cell exposure, right", Cell, "exposureButton", Qt::RightButton, &VMRParams::strength, 95},
        {"cell red, left", Cell, "redChannelButton", Qt::LeftButton, &VMRParams::iDeltaR, 15},
        {"cell blue, left", Cell, "blueChannelButton", Qt::LeftButton, &VMRParams::iDeltaB, 15},
        {"panel SKIP", Panel, "skipButton", Qt::LeftButton, &VMRParams::iDeltaR, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy of the block, changed and written back as a whole. Doing this for every case
        // keeps the changes from adding up, so 105 and 95 can both be expected from a start of
        // 100.
        VMRParams start = *image->preset()->layerParams(0);
        start.ASSOn = false;
        start.exposureOn = true;
        start.bGroupTone = true;
        start.strength = 100;
        start.bGroupQuickCorrect = true;
        start.iDeltaR = start.iDeltaG = start.iDeltaB = 10;
        image->setCorrectionParams(start, QStringLiteral("setup"), NO_UNDO);
        settle([] { return false; });  // the panels show the new values
        // Panel and cell use some of the same button names, such as redChannelButton, so the
        // search has to start from the right parent. The cast gives both branches of the choice a
        // common type.
        QWidget* parent = c.where == Panel ? static_cast<QWidget*>(ui->quickCorrectWidget) : cell;
        auto* button = parent->findChild<QAbstractButton*>(QString::fromLatin1(c.button));
        ASSERT_NE(button, nullptr);
        // Read only after the set-up has settled, so that just the click and its consequences are
        // counted.
        const int steps = image->undoStack()->count();
        QTest::mouseClick(button, c.mouse);
        // Waiting before the checks gives a late second report from a panel time to arrive, and it
        // would then show as one step too many.
        settle([] { return false; });  // and the panels' own change reports have arrived
        EXPECT_EQ(image->preset()->layerParams(0)->*c.field, c.expected);
        EXPECT_EQ(image->undoStack()->count(), steps + 1);
    }
}

TEST_F(PanelsInWindowTest, HelpButtonsOpenAPageOfTheirOwn) {
    WindowUnderTest w(desktopOptions(), false);
    Ui::MainWindow* ui = w.window->form();
    // Has to exist before the first click, so that no browser is started. Declared after the
    // window, it is also destroyed before it.
    UrlRecorder recorder;
    // Quick corrections are not part of the desktop layout.
    const QList<QWidget*> panels = {ui->toneWidget, ui->colorWidget, ui->detailsWidget, ui->preprocessWidget,
                                    ui->RawAdjustmentsWidget, ui->skinWidget, ui->eyesWidget, ui->faceWidget,
                                    ui->makeupWidget};
    QSet<QString> pages;
    for (QWidget* panel : panels) {
        SCOPED_TRACE(panel->objectName().toStdString());
        auto* help = panel->findChild<QAbstractButton*>(QStringLiteral("helpButton"));
        ASSERT_NE(help, nullptr);
        const int opened = recorder.urls.size();
        help->click();
        // The handler runs within click(), so no wait is needed, and exactly one address is
        // expected for each click.
        ASSERT_EQ(recorder.urls.size(), opened + 1);
        EXPECT_TRUE(recorder.urls.last().path().endsWith(QLatin1String(".html")));
        pages.insert(recorder.urls.last().toString());
    }
    // A set keeps equal addresses once, so two panels that share a page would make it smaller than
    // the list of panels.
    EXPECT_EQ(pages.size(), panels.size());
}

// Opens all nine panels over a visibly corrected photo, checks the fonts of their buttons and
// labels, and saves pictures of the side bar and the window. The pictures are written for people
// to look at; the test itself checks only the height and that saving worked.
TEST_F(PanelsInWindowTest, SideBarAndCorrectedPhotoScreenshots) {
    std::unique_ptr<WindowUnderTest> w = openShown(sourcePhoto("rocket.jpg"));
    ASSERT_TRUE(w);
    MainWindow* window = w->window.get();
    Ui::MainWindow* ui = window->form();
    const SharedVmrImage image = window->currentImage();
    ui->autoCollapseButton->setChecked(false);
    for (QWidget* panel : QList<QWidget*>{ui->RawAdjustmentsWidget, ui->preprocessWidget, ui->toneWidget, ui->colorWidget,
                                          ui->detailsWidget, ui->eyesWidget, ui->faceWidget, ui->skinWidget,
                                          ui->makeupWidget})
        expand(panel);
    // A visible correction: Image Rescue on at +1.50 EV.
    auto* rescueBox = ui->preprocessWidget->findChild<QCheckBox*>(QStringLiteral("evCheckBox"));
    QTest::mouseClick(rescueBox, Qt::LeftButton);
    QCoreApplication::processEvents();
    // Taken after the box was switched on and before the value is typed, as the reference the wait
    // below compares with.
    const QImage before = image->image(LowResCorrected);
    typeInto(ui->preprocessWidget->findChild<QAbstractSpinBox*>(QStringLiteral("evDoubleSpinBox")), QStringLiteral("1.50"));
    ASSERT_TRUE(settle([&] {
        return image->preset()->params()->block(0).iPreprocessEV == -50 && image->image(LowResCorrected) != before;
    }));
    settle([] { return false; });  // let the views repaint with the new rendering

    QWidget* contents = ui->rightToolbarScrollAreaContents;
    // Under the program's style sheet every control of the panels keeps the side bar's
    // font; the larger default font cut their labels.
    for (QWidget* control : contents->findChildren<QWidget*>()) {
        // Only visible buttons and labels are checked, since they carry the text that a larger
        // font would cut.
        if (!control->isVisible() || (!qobject_cast<QAbstractButton*>(control) && !qobject_cast<QLabel*>(control)))
            continue;
        if (control->font().family() != contents->font().family() || control->font().pointSize() != 9) {
            ADD_FAILURE() << control->parentWidget()->objectName().toStdString() << "/" << control->objectName().toStdString()
                          << " " << control->font().toString().toStdString();
            // One report is enough, because a wrong font usually affects many controls in the same
            // way.
            break;
        }
    }
    // The scroll area shows only part of the contents. Growing them to their full preferred height
    // lets grab() draw every panel in one picture, including those that are scrolled out of view.
    contents->resize(contents->width(), contents->sizeHint().height());
    const QImage sideBar = contents->grab().toImage();
    // A side bar with its panels folded would be far shorter, so the height shows that they were
    // really open in the picture.
    EXPECT_GT(sideBar.height(), 1500);
    // QImage::save does not create folders, so this one must already exist in the build tree or
    // the two save checks fail.
    const QString dir = fromEnv("VM_BINARY_DIR") + "/mainwindow/";
    EXPECT_TRUE(sideBar.save(dir + "side_bar_panels.png"));
    EXPECT_TRUE(window->grab().toImage().save(dir + "window_corrected_photo.png"));
}

#include "panels_in_window_test.moc"
