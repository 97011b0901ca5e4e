// The faces of a portrait in the desktop window: the face selection panel lists the
// face with its thumbnail, picking it zooms onto it, the control points draw its box
// and eyes, an eye drag moves them, and two eye clicks add a second face on Apply.
// The platform's own face list is not there yet, so the faces come from a platform of
// the test's; both panel and view are grabbed into the build tree.
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QListWidget>
#include <QRadioButton>
#include <QThreadPool>
#include <QToolButton>
#include <functional>

#include "FacesTestPlatform.h"
#include "documents/SFBFacesModel.h"
#include "documents/AppStateManager.h"
#include "panels/FaceSelectionWidget.h"
#include "views/ImageArea.h"
#include "views/OpenFileManager.h"
#include "views/SFBFaceItem.h"
#include "views/SFBFacesLayer.h"
#include "views/SingleImageArea.h"
#include "window_test_support.h"

using namespace wintest;

namespace {

void mouse(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}
void press(QWidget* w, QPoint p) { mouse(w, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton); }
void drag(QWidget* w, QPoint p) { mouse(w, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton); }
void release(QWidget* w, QPoint p) { mouse(w, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton); }
void click(QWidget* w, QPoint p) {
    press(w, p);
    release(w, p);
}

QString astronaut() {
    return fromEnv("VM_SOURCE_DIR") + "/retouchkit/tests/data/astronaut.jpg";
}

// Panel and view side by side in one picture.
QImage sideBySide(QWidget* panel, QWidget* view) {
    const QImage a = panel->grab().toImage();
    const QImage b = view->grab().toImage();
    QImage out(a.width() + b.width() + 8, std::max(a.height(), b.height()), QImage::Format_RGB32);
    out.fill(QColor(40, 40, 40));
    QPainter p(&out);
    p.drawImage(0, 0, a);
    p.drawImage(a.width() + 8, 0, b);
    return out;
}

}  // namespace

TEST(FacesWindowTest, PortraitFacesAreListedDrawnEditedAndAdded) {
    clearSettings();
    const QString folder = scratch() + "/faces";
    QDir().mkpath(folder);
    const QString photo = folder + "/astronaut.jpg";
    QFile::remove(photo);
    ASSERT_TRUE(QFile::copy(astronaut(), photo));
    const QImage picture(photo);
    ASSERT_FALSE(picture.isNull());
    QFile sheet(QStringLiteral(":/Style/stylesheet.css"));
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));

    WindowUnderTest w(desktopOptions({photo}), false);
    MainWindow* window = w.window.get();
    window->setWindowState(Qt::WindowNoState);
    window->resize(1288, 900);
    window->show();
    ASSERT_TRUE(w.waitForPageLoaded());
    const SharedVmrImage image = window->openFileManager()->currentImage();
    ASSERT_TRUE(settle([&] { return image->availableImages().testFlag(LowResCorrected) && image->sfbFacesModel(); }));
    Ui::MainWindow* ui = window->form();
    ImageArea* area = ui->pageGridView->currentItem()->imageArea();
    auto* view = qobject_cast<SingleImageArea*>(area->innerAreaWidget());
    ASSERT_NE(view, nullptr);

    // The astronaut's face as the detector finds it (eye centres on the 400-pixel photo).
    facetest::FacesDocument faces(picture);
    faces.platform.infoWidth = picture.width();
    faces.platform.faceList = {facetest::faceFromEyes(1, 159, 79, 192, 81)};
    SFBFacesModel model(faces.image);
    model.setImageModel(image->imageModel());
    // As the loader wires a document's faces model.
    QObject::connect(&model, &SFBFacesModel::facesUpdated, image.data(), &VmrImage::setSFBFaces);
    image->setSFBFacesModel(&model);
    FaceSelectionWidget* panel = ui->faceSelectionWidget;
    ASSERT_EQ(panel->facesModel(), &model);
    EXPECT_EQ(panel->listedFaceIds(), QList<int>{1});
    EXPECT_EQ(panel->faceRadioButton->text(), QStringLiteral("FACE SELECTION (1 found)"));

    // "Show & Adjust Control Points" lays the faces layer over the view.
    panel->controlPointsCheckBox->setChecked(true);
    settle([] { return false; });
    SFBFacesLayer* layer = view->sfbFacesLayer(AbstractImageArea::OverlayAfter);
    ASSERT_NE(layer, nullptr);
    ASSERT_NE(layer->faceItem(1), nullptr);
    EXPECT_TRUE(layer->faceItem(1)->leftEye()->isVisible());
    EXPECT_TRUE(layer->faceItem(1)->rightEye()->isVisible());
    const QString out = fromEnv("VM_BINARY_DIR") + "/mainwindow/";
    EXPECT_TRUE(sideBySide(panel, view).save(out + "faces_listed.png"));

    // Picking the face zooms onto it.
    const float fitted = view->zoom();
    panel->faceListWidget->setCurrentRow(0);
    settle([] { return false; });
    EXPECT_GT(view->zoom(), fitted);
    EXPECT_TRUE(view->shownRegion().contains(QPointF(175, 80)));

    // Dragging the right eye moves it and the box.
    auto at = [view](QPointF p) { return view->mapFromScene(view->correctedItem()->mapToScene(p)); };
    const QRectF before = layer->faceItem(1)->rect();
    press(view->viewport(), at({192, 81}));
    drag(view->viewport(), at({200, 84}));
    release(view->viewport(), at({200, 84}));
    EXPECT_EQ(model.face(1).face.eye2X, 200);
    EXPECT_NE(layer->faceItem(1)->rect(), before);

    // Manually Add Face, two clicks beside the head, Apply.
    view->setZoomMode(AbstractImageArea::ZoomFit);
    settle([] { return false; });
    panel->manuallyAddFaceButton->click();
    click(view->viewport(), at({300, 150}));
    click(view->viewport(), at({330, 150}));
    EXPECT_TRUE(panel->okManuallyFaceAddButton->isEnabled());
    panel->okManuallyFaceAddButton->click();
    settle([] { return false; });
    EXPECT_EQ(panel->listedFaceIds(), (QList<int>{1, 2}));
    EXPECT_EQ(panel->faceRadioButton->text(), QStringLiteral("FACE SELECTION (2 found)"));
    ASSERT_NE(layer->faceItem(2), nullptr);
    EXPECT_EQ(image->sfbFaces().size(), 2);
    EXPECT_TRUE(sideBySide(panel, view).save(out + "faces_edited.png"));

    AppStateManager::instance()->setFaceState(false, false);
    image->setSFBFacesModel(nullptr);
    qApp->setStyleSheet(QString());
    clearSettings();
}
