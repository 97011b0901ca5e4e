// The crop, graduated filter and finishing panels in the window over a real photo: an
// applied crop is one undoable step, the accept and cancel keys reach crop mode, and
// the layer panels' changes land in the image's layers.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QRadioButton>
#include <QAction>
#include <QSpinBox>
#include <QThreadPool>
#include <QUndoGroup>
#include <QUndoStack>
#include <QtTest/QTest>
#include <functional>

#include "documents/BaseCommand.h"
#include "mainwindow/MainWindowForm.h"
#include "panels/CropOverlay.h"
#include "controls/SpinBoxWrappers.h"
#include "controls/SliderWrapper.h"
#include "views/ImageArea.h"
#include "views/ImageItem.h"
#include "views/SingleImageArea.h"
#include <QMouseEvent>
#include <QStyleOptionSlider>
#include <QtTest/qtestspontaneevent.h>
#include "views/OpenFileManager.h"
#include "views/PageGridView.h"
#include "window_test_support.h"

using namespace wintest;

namespace {

// Finds a descendant by type and object name. A miss is recorded as a failure with the name, but
// EXPECT_TRUE does not stop the test, so null is still returned.
template <class T>
T* child(QWidget* parent, const char* name) {
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_TRUE(found) << name;
    return found;
}

// Opens one real photo in a shown window for each test, with settings cleared before and after so
// that no test sees another's choices.
class CropAndLayers : public ::testing::Test {
protected:
    void SetUp() override {
        clearSettings();
        w = std::make_unique<WindowUnderTest>(desktopOptions({sourcePhoto("rocket.jpg")}));
        window = w->window.get();
        ui = window->form();
        window->resize(1288, 761);
        window->show();
        image = window->openFileManager()->currentImage();
        ASSERT_TRUE(image);
        // The tests count steps on the image's own stack but undo through the window's group, so
        // both must mean the same stack before a test starts.
        ASSERT_TRUE(settle([&] { return window->undoGroup()->activeStack() == image->undoStack(); }));
    }
    void TearDown() override {
        // The fixture gives up its hold on the image before the window that opened it is
        // destroyed.
        image.clear();
        w.reset();
        clearSettings();
    }
    QUndoStack* stack() { return image->undoStack(); }

    std::unique_ptr<WindowUnderTest> w;
    MainWindow* window = nullptr;
    Ui::MainWindow* ui = nullptr;
    SharedVmrImage image;
};

// Follows one crop from start to apply, then through undo and redo, comparing the image's settings
// with the panel's rectangle at each end.
TEST_F(CropAndLayers, AnAppliedCropIsOneUndoableCropStep) {
    CropWidget* crop = ui->cropWidget;
    child<QRadioButton>(crop, "groupRadioButton")->setChecked(true);
    ASSERT_TRUE(image->cropSettings().cropOn);
    // Counted after the group is switched on, so only steps made by cropping itself show up in the
    // comparisons below.
    const int before = stack()->count();

    child<QPushButton>(crop, "startCroppingButton")->click();
    ASSERT_TRUE(crop->overlay());
    PageItemWidget* item = ui->pageGridView->currentItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(crop->overlay()->parentWidget(), item->imageArea());
    // The whole image is shown for cropping without an undo step.
    EXPECT_EQ(stack()->count(), before);

    // The rectangle is in fractions of the picture: this one starts a quarter in from the left and
    // top and covers half of each side, while (0, 0, 1, 1) is the whole picture.
    crop->overlay()->setCropRect(QRectF(0.25, 0.25, 0.5, 0.5));
    child<QPushButton>(crop, "applyCropButton")->click();
    // ASSERT, because the next line reads the command at count() - 1 and needs the new step to be
    // there.
    ASSERT_EQ(stack()->count(), before + 1);
    EXPECT_EQ(stack()->command(stack()->count() - 1)->id(), undoIdOf(QStringLiteral("crop")));
    const QRectF applied = image->cropSettings().rect;
    EXPECT_NEAR(applied.x(), 0.25, 1e-9);
    EXPECT_NEAR(applied.width(), 0.5, 1e-9);

    window->undoGroup()->undo();
    EXPECT_EQ(image->cropSettings().rect, QRectF(0, 0, 1, 1));
    // The panel has to follow the undo as well, not just the image.
    EXPECT_EQ(crop->currentRect(), QRectF(0, 0, 1, 1));
    window->undoGroup()->redo();
    EXPECT_NEAR(image->cropSettings().rect.x(), 0.25, 1e-9);
    EXPECT_NEAR(crop->currentRect().x(), 0.25, 1e-9);
}

// Runs crop mode twice with the same rectangle, first cancelled and then accepted, so the only
// difference in outcome comes from the action triggered.
TEST_F(CropAndLayers, EscapeCancelsCropModeAndCtrlReturnApplies) {
    CropWidget* crop = ui->cropWidget;
    child<QRadioButton>(crop, "groupRadioButton")->setChecked(true);
    // The window keys that hand accept and cancel to the operation on top.
    auto actionFor = [this](const QKeySequence& key) -> QAction* {
        // Takes the first action whose shortcut list contains the key, not just its primary
        // shortcut; null when none has it.
        for (QAction* a : window->findChildren<QAction*>())
            if (a->shortcuts().contains(key)) return a;
        return nullptr;
    };
    QAction* cancel = actionFor(QKeySequence(Qt::Key_Escape));
    QAction* accept = actionFor(QKeySequence(Qt::CTRL | Qt::Key_Return));
    ASSERT_TRUE(cancel && accept);
    // Key_Enter is the key on the numeric pad, which Qt tells apart from Key_Return.
    EXPECT_TRUE(accept->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Enter)));

    child<QPushButton>(crop, "startCroppingButton")->click();
    ASSERT_TRUE(crop->overlay());
    // Unrelated controls rest while cropping.
    EXPECT_FALSE(ui->toneWidget->isEnabled());
    EXPECT_FALSE(ui->graduatedFilterWidget->isEnabled());
    EXPECT_FALSE(ui->nUpViewButton->isEnabled());
    EXPECT_TRUE(crop->isEnabled());
    // Differs from the full rectangle, so the check after the cancel would notice if it had been
    // applied.
    crop->overlay()->setCropRect(QRectF(0.1, 0.1, 0.3, 0.3));
    // Triggers the action directly, so the result does not depend on which widget has the keyboard
    // focus.
    cancel->trigger();
    EXPECT_FALSE(crop->overlay());
    EXPECT_TRUE(ui->toneWidget->isEnabled());
    EXPECT_TRUE(ui->graduatedFilterWidget->isEnabled());
    EXPECT_EQ(image->cropSettings().rect, QRectF(0, 0, 1, 1));

    child<QPushButton>(crop, "startCroppingButton")->click();
    ASSERT_TRUE(crop->overlay());
    crop->overlay()->setCropRect(QRectF(0.1, 0.1, 0.3, 0.3));
    accept->trigger();
    EXPECT_FALSE(crop->overlay());
    EXPECT_NEAR(image->cropSettings().rect.width(), 0.3, 1e-9);
}

// Switches on the graduated filter first and the finishing tools second, then reads the image's
// parameters to see that the finishing values arrive in layer 3 and the extra layers remain in
// use.
TEST_F(CropAndLayers, GraduatedFilterAndFinishingChangesLandInTheImagesLayers) {
    child<QRadioButton>(ui->graduatedFilterWidget, "graduatedFilterRadioButton")->setChecked(true);
    ASSERT_TRUE(settle([&] { return image->preset()->params()->extraLayersUsed(); }));
    EXPECT_EQ(stack()->command(stack()->count() - 1)->id(), undoIdOf(QStringLiteral("settings")));

    FinishingToolsWidget* finishing = ui->finishingToolsWidget;
    child<QRadioButton>(finishing, "finishingToolsRadioButton")->setChecked(true);
    child<QCheckBox>(finishing, "exposureCheckbox")->setChecked(true);
    // The cast calls QSpinBox's own setValue, which is not virtual, whatever the wrapper declares
    // under that name.
    static_cast<QSpinBox*>(child<SpinBoxWrapper>(finishing, "exposureSpinBox"))->setValue(-20);
    static_cast<QSpinBox*>(child<SpinBoxWrapper>(finishing, "strengthSpinBox"))->setValue(57);
    // The parameters are polled, since the change need not have reached them when setValue
    // returns.
    ASSERT_TRUE(settle([&] { return image->preset()->params()->block(3).iFinishExposure == -20; }));
    const QVMRParams* p = image->preset()->params();
    EXPECT_EQ(p->mask(3).type, MaskAll);
    // Strength is stored as its complement: 57 gives 1 - 0.57 = 0.43.
    EXPECT_FLOAT_EQ(p->mask(3).transparency, 0.43f);
    // The graduated filter's layers are still the ones it wrote.
    EXPECT_TRUE(p->extraLayersUsed());
}

}  // namespace

namespace {

// Saves a picture of the widget under VM_BINARY_DIR/screenshots and returns its path, or an empty
// string when saving fails, which the callers check for.
QString saveShot(QWidget* widget, const QString& name) {
    const QString dir = fromEnv("VM_BINARY_DIR") + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name;
    return widget->grab().save(path) ? path : QString();
}

// Walks the window through crop mode, two filter recipes, a slider drag and a finishing layer,
// saving a picture at each stage. The stages build on each other, so their order matters.
TEST_F(CropAndLayers, PicturesOfCropModeAndTheLayers) {
    CropWidget* crop = ui->cropWidget;
    child<QRadioButton>(crop, "groupRadioButton")->setChecked(true);
    child<QComboBox>(crop, "aspectRatioComboBox")->setCurrentIndex(9);  // 3 : 2, starts crop mode
    ASSERT_TRUE(crop->overlay());
    // The condition never holds, so this is a plain wait that lets the window finish drawing
    // before the shot.
    settle([] { return false; });
    EXPECT_FALSE(saveShot(window, QStringLiteral("window-crop-mode.png")).isEmpty());
    // Cropping has to end first, because the graduated filter panel is disabled while it lasts.
    child<QPushButton>(crop, "applyCropButton")->click();

    QComboBox* recipes = child<QComboBox>(ui->graduatedFilterWidget, "presetComboBox");
    // Qt sends textActivated only for a user's choice; setting the current index in code would not
    // emit it, so the test emits it itself.
    emit recipes->textActivated(QStringLiteral("Heavy Portrait Vignette"));
    ASSERT_TRUE(settle([&] { return image->preset()->params()->mask(2).type == MaskRadial; }));
    settle([] { return false; });
    EXPECT_FALSE(saveShot(window, QStringLiteral("window-heavy-portrait-vignette.png")).isEmpty());

    // Dragging the size slider shows the masks over the picture until the release.
    auto* size = child<SliderWrapper>(ui->graduatedFilterWidget, "sizeSlider");
    // The style option is filled by hand because QSlider's initStyleOption is protected. The style
    // needs the range, position and orientation to tell where the handle is drawn.
    QStyleOptionSlider option;
    option.initFrom(size);
    option.orientation = size->orientation();
    option.minimum = size->minimum();
    option.maximum = size->maximum();
    option.sliderPosition = size->sliderPosition();
    option.sliderValue = size->value();
    option.state |= QStyle::State_Horizontal;
    const QPoint handle =
        size->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, size).center();
    auto mouse = [&](QEvent::Type type, QPoint pos, Qt::MouseButtons held) {
        QMouseEvent event(type, pos, size->mapToGlobal(pos), Qt::LeftButton, held, Qt::NoModifier);
        // Marks the event as if it came from the window system, as a real mouse event would.
        QSpontaneKeyEvent::setSpontaneous(&event);
        qApp->notify(size, &event);
    };
    // The press must land on the handle: elsewhere on the groove it could page the slider instead
    // of starting a drag. The two moves then pull it 6 and 12 pixels to the right.
    mouse(QEvent::MouseButtonPress, handle, Qt::LeftButton);
    mouse(QEvent::MouseMove, handle + QPoint(6, 0), Qt::LeftButton);
    mouse(QEvent::MouseMove, handle + QPoint(12, 0), Qt::LeftButton);
    auto* view = qobject_cast<SingleImageArea*>(ui->pageGridView->currentItem()->imageArea()->innerAreaWidget());
    ASSERT_TRUE(view);
    // Checked before the release is sent, since the masks are shown only while the slider is held.
    EXPECT_TRUE(settle([&] { return !view->correctedItem()->maskPreviews().isEmpty(); }));
    EXPECT_FALSE(saveShot(window, QStringLiteral("window-mask-while-sizing.png")).isEmpty());
    // No button is held any more once the release arrives, hence NoButton here.
    mouse(QEvent::MouseButtonRelease, handle + QPoint(12, 0), Qt::NoButton);
    settle([] { return false; });

    // A finishing layer darkening the whole picture.
    FinishingToolsWidget* finishing = ui->finishingToolsWidget;
    child<QRadioButton>(finishing, "finishingToolsRadioButton")->setChecked(true);
    child<QCheckBox>(finishing, "exposureCheckbox")->setChecked(true);
    static_cast<QSpinBox*>(child<SpinBoxWrapper>(finishing, "exposureSpinBox"))->setValue(-20);
    static_cast<QSpinBox*>(child<SpinBoxWrapper>(finishing, "strengthSpinBox"))->setValue(57);
    // Layer 3 belongs to the finishing tools, while the recipes in this test are checked on masks
    // 1 and 2.
    ASSERT_TRUE(settle([&] { return image->preset()->params()->block(3).iFinishExposure == -20; }));
    settle([] { return false; });
    EXPECT_FALSE(saveShot(window, QStringLiteral("window-finishing-exposure.png")).isEmpty());

    // This recipe replaces the portrait vignette while the finishing layer stays on, so the last
    // picture shows both. Its arrival is seen in mask 1 turning into MaskTop.
    emit recipes->textActivated(QStringLiteral("Blue Sky Field Gradient"));
    ASSERT_TRUE(settle([&] { return image->preset()->params()->mask(1).type == MaskTop; }));
    settle([] { return false; });
    EXPECT_FALSE(saveShot(window, QStringLiteral("window-blue-sky-field-gradient.png")).isEmpty());
}

}  // namespace
