// The overlays of the single view: face boxes with draggable eye markers, the eye
// clicks of a manual face, the detection boxes, the point layer and its picker.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QSignalSpy>
#include <memory>

#include "FacesTestPlatform.h"
#include "GuiTestSupport.h"
#include "documents/SFBFacesModel.h"
#include "model/LayerRecipes.h"
#include "views/FDFacesLayer.h"
#include "views/FaceCreationHint.h"
#include "views/GlobalOperationsManager.h"
#include "views/ImageArea.h"
#include "views/ImagePointSelectionLayer.h"
#include "views/ImagePointSelectionWidget.h"
#include "views/SFBFaceItem.h"
#include "views/SFBFacesLayer.h"
#include "views/SingleImageArea.h"

using facetest::FacesDocument;
using facetest::faceWithBox;

namespace {

QImage grey() {
    QImage picture(400, 300, QImage::Format_RGB888);
    picture.fill(QColor(128, 128, 128));
    return picture;
}

// The override cursor belongs to the whole application, and the pointer is null when none is set.
bool crossCursorShown() {
    const QCursor* c = QApplication::overrideCursor();
    return c && c->shape() == Qt::CrossCursor;
}

// Sends a mouse event of `type` at `pos` (item coordinates) straight to `item`.
void sendMouse(QGraphicsScene& scene, QGraphicsItem* item, QEvent::Type type, QPointF pos) {
    QGraphicsSceneMouseEvent event(type);
    event.setPos(pos);
    // The event goes out without the scene's hit testing, so nothing fills in the positions for
    // it. That also lets a test send a point outside the item.
    event.setScenePos(item->mapToScene(pos));
    // button names the button that caused the event, which a move has not; buttons lists those
    // still held, which after the release are none.
    event.setButton(type == QEvent::GraphicsSceneMouseMove ? Qt::NoButton : Qt::LeftButton);
    event.setButtons(type == QEvent::GraphicsSceneMouseRelease ? Qt::NoButton : Qt::LeftButton);
    scene.sendEvent(item, &event);
}

// A single view showing the corrected rendering of a document with faces 3 and 5, at
// twice the image's size so markers and boxes are easy to hit.
class FaceViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        guitest::clearSettings();
        // Face 3 covers 40 to 140 in both directions, with eyes at (70, 80) and (110, 80). Face 5
        // covers 220 to 320 across and 40 to 140 down. The strip between them and the area below
        // 140 are free for new faces. The list has to be filled before the model is built, because
        // the model takes its faces from it then.
        doc.platform.faceList = {faceWithBox(3, 40, 40, 100, 100, 70, 80, 110, 80),
                                 faceWithBox(5, 220, 40, 100, 100, 250, 80, 290, 80)};
        model = std::make_unique<SFBFacesModel>(doc.image);
        doc.image->setSFBFacesModel(model.get());
        view.resize(700, 640);
        view.show();
        view.setDisplayMode(AbstractImageArea::DisplayAfter);
        view.setVmrImage(doc.image);
        view.setZoom(2.0f);
        // Lets the pending show and resize events run before the layers are set up.
        QApplication::processEvents();
        view.setupSFBFacesLayers();
    }
    void TearDown() override {
        // The image holds a plain pointer to the model, and the model is destroyed before the
        // document, so both links are cut here first.
        view.setVmrImage(SharedVmrImage());
        doc.image->setSFBFacesModel(nullptr);
    }

    // Null while the corrected picture has no face layer.
    SFBFacesLayer* layer() const { return view.sfbFacesLayer(AbstractImageArea::OverlayAfter); }
    // The viewport point over image point `p`.
    QPoint at(QPointF p) const { return view.mapFromScene(view.correctedItem()->mapToScene(p)); }

    // Members are destroyed in reverse order: the view goes first, then the model, then the
    // document they both use.
    FacesDocument doc{grey()};
    std::unique_ptr<SFBFacesModel> model;
    SingleImageArea view;
};

TEST_F(FaceViewTest, MarkersKeepTheirScreenSize) {
    ASSERT_NE(layer(), nullptr);
    SFBFaceItem* item = layer()->faceItem(3);
    ASSERT_NE(item, nullptr);
    // The marker is 20 units wide in its own coordinates. Scaled by 1 / zoom = 0.5 it covers 10
    // image pixels, which the zoom of 2 turns back into 20 on screen. The on-screen check allows
    // one pixel, because mapFromScene rounds to whole pixels.
    EXPECT_DOUBLE_EQ(item->leftEye()->scale(), 0.5);
    EXPECT_DOUBLE_EQ(item->leftEye()->rect().width(), 20.0);
    const QRect onScreen = view.mapFromScene(item->leftEye()->mapToScene(item->leftEye()->rect())).boundingRect();
    EXPECT_NEAR(onScreen.width(), 20, 1);
    view.setZoom(1.0f);  // held at the fit zoom
    // The view may settle on another zoom than the one asked for, so the expected scale is worked
    // out from the zoom it reports.
    EXPECT_DOUBLE_EQ(item->leftEye()->scale(), 1.0 / double(view.zoom()));
    EXPECT_EQ(layer()->size(), QSizeF(400, 300));
}

TEST_F(FaceViewTest, UnplacedEyeShowsNoMarker) {
    // The second eye's coordinates (0, 0) stand for an eye that has not been placed.
    SFBFaceItem item(7, faceWithBox(7, 10, 10, 50, 50, 20, 30, 0, 0));
    EXPECT_TRUE(item.leftEye()->isVisible());
    EXPECT_FALSE(item.rightEye()->isVisible());
    EXPECT_EQ(item.leftEye()->pos(), QPointF(20, 30));
}

// The view a face is handed on with says which eyes it shows: a profile's far eye keeps its
// marker, drawn hollow, and a drag still moves it; a face that shows both eyes keeps both solid.
TEST_F(FaceViewTest, AnEyeTheViewHidesIsMarkedHidden) {
    // The table brackets the turn at which an eye drops out of sight: at 45 both are still seen,
    // at 60 the second is hidden. The sign decides which eye goes, the second at 90 and the first
    // at -90.
    const struct {
        int yaw;
        bool firstSeen, secondSeen;
    } cases[] = {{0, true, true}, {45, true, true}, {-45, true, true}, {90, true, false}, {-90, false, true}, {60, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaw);
        VMR_FACE f = faceWithBox(7, 10, 10, 50, 50, 20, 30, 40, 30);
        f.yaw = c.yaw;
        SFBFaceItem item(7, f);
        EXPECT_TRUE(item.leftEye()->isVisible());
        EXPECT_TRUE(item.rightEye()->isVisible());
        EXPECT_EQ(item.leftEye()->seen(), c.firstSeen);
        EXPECT_EQ(item.rightEye()->seen(), c.secondSeen);
        for (const SFBEyeItem* eye : {item.leftEye(), item.rightEye()})
            EXPECT_EQ(eye->brush().style(), eye->seen() ? Qt::SolidPattern : Qt::NoBrush);
        // Turned back to frontal, both are seen again.
        f.yaw = 0;
        // Updates the same item rather than building a new one, so a hidden state left over from
        // the turned face would show up here.
        item.updateFace(f);
        EXPECT_TRUE(item.leftEye()->seen() && item.rightEye()->seen());
    }
}

TEST_F(FaceViewTest, DraggingAnEyeMovesItAndItsBox) {
    // The press lands on the first eye of face 3. During the drag the model already carries the
    // new position and marks the face as being edited, but the platform is not asked to update
    // until the release.
    guitest::mousePress(view.viewport(), at({70, 80}));
    guitest::mouseDrag(view.viewport(), at({66, 90}));
    EXPECT_TRUE(model->face(3).isEditing);
    EXPECT_EQ(model->face(3).face.eye1Y, 90);
    guitest::mouseRelease(view.viewport(), at({66, 90}));
    EXPECT_EQ(doc.platform.updateCalls, 1);
    const SFBFace three = model->face(3);
    EXPECT_FALSE(three.isEditing);
    // The release also takes the new position into the backup, so the edit counts as finished and
    // not merely as shown.
    EXPECT_EQ(three.backup.eye1X, 66);
    // The rectangle is compared with what the model holds after the update and not with fixed
    // numbers, since the box changes along with the eye.
    EXPECT_EQ(layer()->faceItem(3)->rect(), QRectF(three.face.x, three.face.y, three.face.width, three.face.height));
    EXPECT_EQ(layer()->faceItem(3)->leftEye()->pos(), QPointF(66, 90));
}

TEST_F(FaceViewTest, PressInsideABoxOffTheMarkersStartsNoEdit) {
    QSignalSpy changed(model.get(), &SFBFacesModel::requestFaceChange);
    // (90, 120) lies inside the box of face 3 but well away from its eyes at (70, 80) and (110,
    // 80), whose markers reach only 5 image pixels from their centres.
    guitest::mousePress(view.viewport(), at({90, 120}));
    guitest::mouseDrag(view.viewport(), at({95, 125}));
    guitest::mouseRelease(view.viewport(), at({95, 125}));
    EXPECT_FALSE(model->face(3).isEditing);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(doc.platform.updateCalls, 0);
    // While creating, the same press reaches the layer and is refused by the model, and
    // the panel's hint is told why instead of the click seeming lost.
    QSignalSpy hints(FaceCreationHint::instance(), &FaceCreationHint::refused);
    model->startFaceCreation();
    guitest::mousePress(view.viewport(), at({90, 120}));
    guitest::mouseRelease(view.viewport(), at({90, 120}));
    // -11 is the id of the face being created, and an eye at 0 has not been placed, so the refused
    // press has left no trace in the model.
    EXPECT_EQ(model->face(-11).face.eye1X, 0);
    ASSERT_EQ(hints.count(), 1);
    EXPECT_EQ(hints.at(0).at(0).value<QObject*>(), model.get());
    EXPECT_EQ(hints.at(0).at(1).toString(), FaceCreationHint::alreadyThere());
    // A click beside the faces places the eye without a word.
    guitest::mousePress(view.viewport(), at({180, 220}));
    guitest::mouseRelease(view.viewport(), at({180, 220}));
    // (180, 220) is clear of both boxes, so the eye is placed, and the hint count stays at the one
    // from the refused press.
    EXPECT_EQ(model->face(-11).face.eye1X, 180);
    EXPECT_EQ(hints.count(), 1);
}

TEST_F(FaceViewTest, CreationClickAndDragMovesTheEyeJustPlaced) {
    model->startFaceCreation();
    ASSERT_NE(layer()->faceItem(-11), nullptr);
    guitest::mousePress(view.viewport(), at({180, 220}));
    // The flag still names the left eye while the first press is held, so the drag that follows
    // moves the eye just placed. It changes to the right eye with the second press.
    EXPECT_TRUE(layer()->leftEyeNext());
    guitest::mouseDrag(view.viewport(), at({184, 226}));
    EXPECT_EQ(model->face(-11).face.eye1X, 184);
    guitest::mouseRelease(view.viewport(), at({184, 226}));
    EXPECT_EQ(model->face(-11).backup.eye1Y, 226);

    // The right eye dragged so that the box reaches into face 5: taken back at release.
    guitest::mousePress(view.viewport(), at({230, 226}));
    EXPECT_FALSE(layer()->leftEyeNext());
    guitest::mouseDrag(view.viewport(), at({204, 150}));
    // The marker stays visible at a spot that will be refused, because the overlap with face 5 is
    // settled at the release and not during the drag. The refusal then puts the eye back to 0 and
    // hides its marker.
    EXPECT_TRUE(layer()->faceItem(-11)->rightEye()->isVisible());
    guitest::mouseRelease(view.viewport(), at({204, 150}));
    EXPECT_EQ(model->face(-11).face.eye2X, 0);
    EXPECT_FALSE(layer()->faceItem(-11)->rightEye()->isVisible());
    // Placing and dragging the eyes of a new face stays within the model, unlike a drag on an
    // existing face, which calls the platform once.
    EXPECT_EQ(doc.platform.updateCalls, 0);
}

TEST_F(FaceViewTest, SplitPressKeepsTheSplitWhileCreating) {
    view.setDisplayMode(AbstractImageArea::DisplaySplit);
    view.setupSFBFacesLayers();
    model->startFaceCreation();
    // This point lies below face 5, whose box ends at 140, so no face stands in the way of either
    // press.
    const QPoint free = at({300, 280});
    guitest::mousePress(view.viewport(), free);
    EXPECT_TRUE(view.splitView()->model()->hasSplit());
    guitest::mouseRelease(view.viewport(), free);
    // Once the creation has ended, the same press on the same point switches the split off. While
    // creating, the press belongs to the eye and must leave the split alone, or the picture would
    // change under the user's click.
    model->endFaceCreation(-11, false);
    guitest::mousePress(view.viewport(), free);
    EXPECT_FALSE(view.splitView()->model()->hasSplit());
    guitest::mouseRelease(view.viewport(), free);
}

TEST_F(FaceViewTest, LayersFollowTheDisplayModeAndTheModel) {
    // Before shows the uncorrected picture, After the corrected one and Split both, and a layer is
    // expected exactly where its picture is shown. The modes run one after another on the same
    // view, so a layer left over from the previous mode would fail the next row.
    const struct {
        AbstractImageArea::DisplayMode mode;
        bool before;
        bool after;
    } cases[] = {
        {AbstractImageArea::DisplayBefore, true, false},
        {AbstractImageArea::DisplayAfter, false, true},
        {AbstractImageArea::DisplaySplit, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        view.setDisplayMode(c.mode);
        view.setupSFBFacesLayers();
        view.setupFDFacesLayers();
        EXPECT_EQ(view.sfbFacesLayer(AbstractImageArea::OverlayBefore) != nullptr, c.before);
        EXPECT_EQ(view.sfbFacesLayer(AbstractImageArea::OverlayAfter) != nullptr, c.after);
        EXPECT_EQ(view.fdFacesLayer(AbstractImageArea::OverlayBefore) != nullptr, c.before);
        EXPECT_EQ(view.fdFacesLayer(AbstractImageArea::OverlayAfter) != nullptr, c.after);
        if (c.before) {
            // As a child of the uncorrected picture, the layer follows its position and
            // transformation.
            EXPECT_EQ(view.sfbFacesLayer(AbstractImageArea::OverlayBefore)->parentItem(), view.uncorrectedItem());
        }
    }
    // The last row left the view in split mode, so layers are in place when the removal is tested.
    view.removeSFBFacesLayers();
    view.removeFDFacesLayers();
    EXPECT_EQ(view.sfbFacesLayer(AbstractImageArea::OverlayAfter), nullptr);
    EXPECT_EQ(view.fdFacesLayer(AbstractImageArea::OverlayAfter), nullptr);
}

TEST_F(FaceViewTest, LayersWantedBeforeTheFacesArriveAppearWithThem) {
    view.removeSFBFacesLayers();
    doc.image->setSFBFacesModel(nullptr);
    // The request is made while there is no model. The view has to remember it, since no second
    // setup call follows once the model arrives.
    view.setupSFBFacesLayers();
    EXPECT_EQ(layer(), nullptr);
    doc.image->setSFBFacesModel(model.get());
    ASSERT_NE(layer(), nullptr);
    EXPECT_EQ(layer()->faceItems().size(), 2);
    // Without a model the faces of the old one do not stay on screen.
    doc.image->setSFBFacesModel(nullptr);
    // The layer itself stays in place here and is only emptied.
    EXPECT_TRUE(layer()->faceItems().isEmpty());
}

TEST(SFBFacesLayer, FollowsOnlyItsLatestModel) {
    FacesDocument doc(grey());
    doc.platform.faceList = {faceWithBox(3, 40, 40, 100, 100, 70, 80, 110, 80)};
    // Each model reads the platform's list when it is built, so clearing the list in between gives
    // the first model one face and the second none.
    SFBFacesModel first(doc.image);
    doc.platform.faceList.clear();
    SFBFacesModel second(doc.image);
    SFBFacesLayer layer;
    layer.setModel(&first);
    EXPECT_EQ(layer.faceItems().size(), 1);
    layer.setModel(&second);
    EXPECT_TRUE(layer.faceItems().isEmpty());
    // The old model is changed and its signal is also sent by hand. If the layer were still
    // connected to it, faces would appear although the second model has none.
    first.startFaceCreation();
    first.removeFace(3);
    emit first.requestFacelistChange();
    EXPECT_TRUE(layer.faceItems().isEmpty());
    // Starting a creation adds one unplaced face. This shows that the layer still listens to the
    // second model and is not simply deaf to both.
    second.startFaceCreation();
    EXPECT_EQ(layer.faceItems().size(), 1);
}

TEST(FDFacesLayer, ColoursTellSmileAndBlink) {
    // The smile flag colours the face box, green when set and red when not, and the blink flag
    // colours the eyes the other way round. The first two rows switch both flags together; the
    // third tells which flag drives which box.
    const struct {
        const char* label;
        std::uint8_t blink, smile;
        QColor face, eyes;
    } cases[] = {
        {"both flags set", 1, 1, Qt::green, Qt::red},
        {"both flags clear", 0, 0, Qt::red, Qt::green},
        {"smile only", 0, 1, Qt::green, Qt::green},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FacesDocument doc(grey());
        vmplat::EngineFaceRect r{};
        // The four numbers are left, top, width and height, not two corners, as the expected
        // rectangle shows.
        const std::int32_t face[4] = {10, 20, 100, 110};
        const std::int32_t eye[4] = {30, 50, 20, 10};
        std::copy(face, face + 4, r.face);
        std::copy(eye, eye + 4, r.eye1);
        std::copy(eye, eye + 4, r.eye2);
        r.blink = c.blink;
        r.smile = c.smile;
        doc.platform.engineRects = {r};
        // The layer builds its boxes in the constructor, so the platform's list has to be ready
        // before this line.
        FDFacesLayer layer(&doc.facade);
        // The children come in the order face, first eye, second eye, and the casts below rely on
        // each being a QGraphicsRectItem.
        const QList<QGraphicsItem*> boxes = layer.childItems();
        ASSERT_EQ(boxes.size(), 3);
        auto* faceBox = static_cast<QGraphicsRectItem*>(boxes[0]);
        EXPECT_EQ(faceBox->rect(), QRectF(10, 20, 100, 110));
        EXPECT_EQ(faceBox->pen().color(), c.face);
        EXPECT_TRUE(faceBox->pen().isCosmetic());
        for (int i : {1, 2}) {
            EXPECT_EQ(static_cast<QGraphicsRectItem*>(boxes[i])->pen().color(), c.eyes);
        }
    }
}

// The boxes lie on the image item they were made for: turned or mirrored with it, a box
// stays on its face.
TEST(FDFacesLayer, BoxesFollowTheImagesTurnAndMirror) {
    const struct {
        const char* label;
        double angle;
        double sx, sy;
    } cases[] = {
        {"upright", 0, 1, 1},          {"quarter turn", 90, 1, 1},
        {"half turn", 180, 1, 1},      {"three quarters", 270, 1, 1},
        {"mirrored left-right", 0, -1, 1}, {"mirrored top-bottom", 0, 1, -1},
        {"mirrored and turned", 90, -1, 1}, {"both mirrors and turned", 270, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FacesDocument doc(grey());
        vmplat::EngineFaceRect r{};
        // Width and height differ by 10, well above the tolerance of 2, so a box that missed a
        // quarter turn would fail the size check. The eyes lie apart, so swapped boxes would fail
        // as well.
        const std::int32_t face[4] = {140, 40, 60, 70};
        const std::int32_t eye1[4] = {150, 55, 12, 8};
        const std::int32_t eye2[4] = {175, 55, 12, 8};
        std::copy(face, face + 4, r.face);
        std::copy(eye1, eye1 + 4, r.eye1);
        std::copy(eye2, eye2 + 4, r.eye2);
        doc.platform.engineRects = {r};

        // Declared after the document, so the scene and the layer it owns through the picture are
        // gone before the facade that the layer was given.
        QGraphicsScene scene;
        auto* picture = new QGraphicsRectItem(0, 0, 400, 300);
        scene.addItem(picture);
        // QTransform applies the later call to a point first, so the picture is turned and then
        // mirrored. A quarter turn takes the face's centre (170, 75) to (-75, 170) and makes its
        // 60 by 70 box 70 by 60; a left-right mirror takes the centre to (-170, 75).
        picture->setTransform(QTransform().scale(c.sx, c.sy).rotate(c.angle));
        auto* layer = new FDFacesLayer(&doc.facade, picture);
        const QList<QGraphicsItem*> boxes = layer->childItems();
        ASSERT_EQ(boxes.size(), 3);
        const std::int32_t* expected[] = {face, eye1, eye2};
        for (int i = 0; i < 3; ++i) {
            const QRectF onImage(expected[i][0], expected[i][1], expected[i][2], expected[i][3]);
            // The picture's own mapping supplies the expected place, so the test holds the boxes
            // to the picture and not to numbers worked out separately.
            const QRectF want = picture->mapRectToScene(onImage);
            const QRectF got = boxes[i]->sceneBoundingRect();
            // The bounding rectangle grows by the pen's half width on each side.
            EXPECT_NEAR(got.center().x(), want.center().x(), 1.0) << "box " << i;
            EXPECT_NEAR(got.center().y(), want.center().y(), 1.0) << "box " << i;
            EXPECT_NEAR(got.width(), want.width(), 2.0) << "box " << i;
            EXPECT_NEAR(got.height(), want.height(), 2.0) << "box " << i;
        }
    }
}

TEST(FDFacesLayer, EmptyWhenThePlatformHasNoList) {
    FacesDocument doc(grey());
    // One rectangle is present although the status reports a failure, so the layer must go by the
    // status and not by the size of the list.
    doc.platform.engineStatus = -1;
    doc.platform.engineRects.resize(1);
    FDFacesLayer layer(&doc.facade);
    EXPECT_TRUE(layer.childItems().isEmpty());
}

TEST(ImagePointSelectionLayer, PressesAndDragsSetUnitPointsWithYUp) {
    QGraphicsScene scene;
    auto* layer = new ImagePointSelectionLayer;
    scene.addItem(layer);
    layer->setSize(QSizeF(400, 200));
    layer->setZoom(1.0);
    ImagePointSelectionModel model;
    layer->setModel(&model);
    QSignalSpy picked(&model, &ImagePointSelectionModel::pointSelected);
    // The point is x / 400 and 1 - y / 200, each held between 0 and 1. The top left corner gives
    // (0, 1); the move to (500, 50) gives 1.25, cut to 1, and 0.75; the release at (100, 150)
    // gives (0.25, 0.25). Press, move and release each send one signal.
    sendMouse(scene, layer, QEvent::GraphicsSceneMousePress, QPointF(0, 0));
    EXPECT_EQ(model.point(), QPointF(0, 1));
    EXPECT_TRUE(model.moving());
    sendMouse(scene, layer, QEvent::GraphicsSceneMouseMove, QPointF(500, 50));
    EXPECT_EQ(model.point(), QPointF(1, 0.75));
    sendMouse(scene, layer, QEvent::GraphicsSceneMouseRelease, QPointF(100, 150));
    EXPECT_EQ(model.point(), QPointF(0.25, 0.25));
    EXPECT_FALSE(model.moving());
    EXPECT_EQ(picked.count(), 3);
}

// A view of a document with the picker pointed at it and an operations stack.
class PickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        area.resize(400, 300);
        area.show();
        area.setVmrImage(doc.image);
        area.setDisplayMode(AbstractImageArea::DisplayAfter);
        picker.imageArea = &area;
        picker.setGlobalOperationsManager(&manager);
    }
    // Override cursors form a stack for the whole application, so one left behind by a failed test
    // would reach the tests after it.
    void TearDown() override {
        while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    }
    SingleImageArea* single() const { return qobject_cast<SingleImageArea*>(area.innerAreaWidget()); }
    ImagePointSelectionLayer* pointLayer() const {
        return single()->pointSelectionLayer(AbstractImageArea::OverlayAfter);
    }

    // The picker is declared last and so destroyed first, while the area and the manager it points
    // to still exist.
    FacesDocument doc{grey()};
    ImageArea area;
    GlobalOperationsManager manager;
    ImagePointSelectionWidget picker;
};

TEST_F(PickerTest, ClickStartsPickingAndEscapeEndsIt) {
    // Before anything is picked, the point is the middle of the picture.
    EXPECT_EQ(picker.point(), QPointF(0.5, 0.5));
    picker.click();
    EXPECT_TRUE(picker.isPicking());
    ASSERT_NE(pointLayer(), nullptr);
    EXPECT_EQ(pointLayer()->model(), picker.model());
    EXPECT_TRUE(crossCursorShown());
    ASSERT_EQ(manager.stack().size(), 1);
    // Picking puts one operation on the manager's stack, and this call ends it. Everything the
    // click set up has to go together: the layer, the cross cursor and the entry on the stack.
    manager.dispatchSecond();
    EXPECT_FALSE(picker.isPicking());
    EXPECT_EQ(pointLayer(), nullptr);
    EXPECT_FALSE(crossCursorShown());
    EXPECT_TRUE(manager.stack().isEmpty());
}

TEST_F(PickerTest, ReleaseOnTheLayerEndsPickingAndReportsThePoint) {
    picker.click();
    // The pointer is fetched once and is not to be used after the release, which takes the layer
    // out of the view.
    ImagePointSelectionLayer* layer = pointLayer();
    ASSERT_NE(layer, nullptr);
    QSignalSpy chosen(&picker, &ImagePointSelectionWidget::selectedPointChanged);
    sendMouse(*single()->scene(), layer, QEvent::GraphicsSceneMousePress, QPointF(100, 75));
    sendMouse(*single()->scene(), layer, QEvent::GraphicsSceneMouseRelease, QPointF(100, 75));
    EXPECT_FALSE(picker.isPicking());
    EXPECT_EQ(pointLayer(), nullptr);
    EXPECT_FALSE(crossCursorShown());
    EXPECT_TRUE(manager.stack().isEmpty());
    // The press and the release report once each. With an image of 400 by 300, (100, 75) becomes
    // 100 / 400 = 0.25 and 1 - 75 / 300 = 0.75, and the last report carries false as its second
    // argument.
    ASSERT_EQ(chosen.count(), 2);
    EXPECT_EQ(chosen.last().at(0).toPointF(), QPointF(0.25, 0.75));
    EXPECT_FALSE(chosen.last().at(1).toBool());
    // No event loop runs here, so deletions put off with deleteLater are carried out by hand while
    // the fixture still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(PickerTest, WithoutAnImageAreaClicksDoNothing) {
    // Without an area there is no view to put a layer on, so the click must stop before it changes
    // the cursor or the stack.
    picker.imageArea = nullptr;
    picker.click();
    EXPECT_FALSE(picker.isPicking());
    EXPECT_TRUE(manager.stack().isEmpty());
    EXPECT_FALSE(crossCursorShown());
}

TEST(ImagePointSelectionWidget, RecipeKinds) {
    // Builds a function that sets the mask types of layers 1 and 2. The inner lambda copies both
    // values, because it is called after this one has returned.
    auto masks = [](int first, int second) {
        return [first, second](QVMRParams& p) {
            p.mask(1).type = first;
            p.mask(2).type = second;
        };
    };
    // A radial mask on layer 1 gives kind 1, and top on layer 1 with bottom on layer 2 gives kind
    // 2. The order counts, so the swapped pair gives 0, as does a top mask without its partner.
    // The last row holds an empty std::function, which throws when called, so it has to be tested
    // for first.
    const struct {
        const char* label;
        std::function<void(QVMRParams&)> fill;
        int expected;
    } cases[] = {
        {"radial on layer 1", masks(MaskRadial, MaskNone), 1},
        {"top and bottom", masks(MaskTop, MaskBottom), 2},
        {"top without bottom", masks(MaskTop, MaskRadial), 0},
        {"bottom on layer 1", masks(MaskBottom, MaskTop), 0},
        {"no function", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ImagePointSelectionWidget::recipeKind(LayerRecipe{QStringLiteral("r"), c.fill}), c.expected);
    }
}

}  // namespace
