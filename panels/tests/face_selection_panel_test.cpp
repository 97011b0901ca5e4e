// The face selection panel: the thumbnail list and its title, the group switch that
// stays on while faces are listed, the display switches through the application state,
// manual creation's buttons and cursor, and thumbnails without a known original width.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "FacesTestPlatform.h"
#include "GuiTestSupport.h"
#include "documents/SFBFacesModel.h"
#include "documents/AppStateManager.h"
#include "panels/FaceSelectionWidget.h"
#include "views/FaceCreationHint.h"

using facetest::FacesDocument;
using facetest::faceWithBox;

namespace {

// Face 3's box is red, face 5's blue, the rest grey: a thumbnail shows whose box it cut.
QImage portrait() {
    QImage picture(400, 300, QImage::Format_RGB888);
    picture.fill(QColor(128, 128, 128));
    // The half-open ranges cover pixels 40 to 139 both ways, which is exactly the 100 by 100 box
    // at 40,40 that the fixture gives face 3.
    for (int y = 40; y < 140; ++y)
        for (int x = 40; x < 140; ++x) picture.setPixelColor(x, y, QColor(220, 20, 20));
    for (int y = 40; y < 140; ++y)
        for (int x = 220; x < 320; ++x) picture.setPixelColor(x, y, QColor(20, 20, 220));
    return picture;
}

bool crossCursorShown() {
    // Qt returns null when no override cursor is set, so the pointer is tested before its shape is
    // read.
    const QCursor* c = QApplication::overrideCursor();
    return c && c->shape() == Qt::CrossCursor;
}

QColor thumbnailCentre(QListWidgetItem* item) {
    // An icon may return a pixmap smaller than the size asked for, so the centre is worked out
    // from the image actually received.
    const QImage thumb = item->icon().pixmap(QSize(80, 80)).toImage();
    return thumb.pixelColor(thumb.width() / 2, thumb.height() / 2);
}

// Builds a document with two known faces, a model on its image and a shown panel attached to that
// model. The faces are put on the platform before the model is created, because the tests expect
// them listed without asking for a detection.
class FaceSelectionPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        guitest::clearSettings();
        // The application state is a singleton that outlives each test, so both display flags are
        // cleared before the panel is built.
        AppStateManager::instance()->setFaceState(false, false);
        // This equals the portrait's width, so face coordinates and picture pixels coincide.
        doc.platform.infoWidth = 400;
        // Face 5 is deliberately given before face 3, so a list in id order shows that sorting
        // took place.
        doc.platform.faceList = {faceWithBox(5, 220, 40, 100, 100, 250, 80, 290, 80),
                                 faceWithBox(3, 40, 40, 100, 100, 70, 80, 110, 80)};
        model = std::make_unique<SFBFacesModel>(doc.image);
        panel = std::make_unique<FaceSelectionWidget>();
        panel->show();
        panel->setFacesModel(model.get());
    }
    void TearDown() override {
        // Override cursors belong to the application and stack up. One left behind would make
        // crossCursorShown true in a later test, so every level is popped once the panel is gone.
        panel.reset();
        while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    }

    // Members are destroyed in reverse order, so the model goes before the document whose image it
    // was built on.
    FacesDocument doc{portrait()};
    std::unique_ptr<SFBFacesModel> model;
    std::unique_ptr<FaceSelectionWidget> panel;
};

TEST_F(FaceSelectionPanelTest, ListsTheFacesInIdOrderWithTheirCount) {
    EXPECT_EQ(panel->listedFaceIds(), (QList<int>{3, 5}));
    EXPECT_EQ(panel->faceRadioButton->text(), QStringLiteral("FACE SELECTION (2 found)"));
    EXPECT_TRUE(panel->faceRadioButton->isChecked());
    EXPECT_TRUE(panel->groupBox->isEnabled());
    // The first row is face 3, whose box has its middle at 90,90 in the red square. A crop taken
    // from the wrong place would show grey or blue.
    EXPECT_EQ(thumbnailCentre(panel->faceListWidget->item(0)), QColor(220, 20, 20));
    EXPECT_EQ(thumbnailCentre(panel->faceListWidget->item(1)), QColor(20, 20, 220));
}

TEST_F(FaceSelectionPanelTest, GroupStaysOnWhileFacesAreListed) {
    panel->faceRadioButton->setChecked(false);
    EXPECT_TRUE(panel->faceRadioButton->isChecked());
    EXPECT_TRUE(panel->groupBox->isEnabled());
    // Without a model the list is empty, and only then does switching the group off stick.
    panel->setFacesModel(nullptr);
    EXPECT_EQ(panel->faceRadioButton->text(), QStringLiteral("FACE SELECTION (0 found)"));
    panel->faceRadioButton->setChecked(false);
    EXPECT_FALSE(panel->faceRadioButton->isChecked());
}

TEST_F(FaceSelectionPanelTest, DisplaySwitchesExcludeEachOtherThroughTheApplicationState) {
    panel->fdCheckBox->setChecked(true);
    EXPECT_TRUE(AppStateManager::instance()->showDetectedFaces());
    // The second switch is turned on while the first is still on. The shared state has to drop the
    // first flag, and the first check box has to follow.
    panel->controlPointsCheckBox->setChecked(true);
    EXPECT_TRUE(AppStateManager::instance()->showControlPoints());
    EXPECT_FALSE(AppStateManager::instance()->showDetectedFaces());
    EXPECT_FALSE(panel->fdCheckBox->isChecked());
}

TEST_F(FaceSelectionPanelTest, ApplyWaitsForBothEyes) {
    panel->manuallyAddFaceButton->click();
    EXPECT_TRUE(model->isCreating());
    EXPECT_TRUE(panel->controlPointsCheckBox->isChecked());
    // isVisibleTo ignores whether the panel itself is on screen and asks only whether the button
    // is hidden within it.
    EXPECT_FALSE(panel->manuallyAddFaceButton->isVisibleTo(panel.get()));
    EXPECT_TRUE(panel->okManuallyFaceAddButton->isVisibleTo(panel.get()));
    EXPECT_TRUE(crossCursorShown());
    EXPECT_FALSE(panel->okManuallyFaceAddButton->isEnabled());
    // Both eye points lie at y 230 or lower in the picture, below the two boxes that end at y 139,
    // so neither click falls inside an existing face.
    model->addEye({180, 230});
    EXPECT_FALSE(panel->okManuallyFaceAddButton->isEnabled());
    model->addEye({200, 232});
    EXPECT_TRUE(panel->okManuallyFaceAddButton->isEnabled());

    panel->okManuallyFaceAddButton->click();
    EXPECT_FALSE(model->isCreating());
    EXPECT_FALSE(crossCursorShown());
    // The new face gets id 6, one above the highest id in use, and so lands at the end of the
    // list.
    EXPECT_EQ(panel->listedFaceIds(), (QList<int>{3, 5, 6}));
    EXPECT_EQ(panel->faceRadioButton->text(), QStringLiteral("FACE SELECTION (3 found)"));
    EXPECT_TRUE(panel->resetManuallyFaceAddButton->isVisibleTo(panel.get()));
}

// The overlay's refusal of a click inside a face that is already there is said under
// the instruction, for this panel's model only, until the creation ends.
TEST_F(FaceSelectionPanelTest, ARefusedEyeClickIsSaidUnderTheInstruction) {
    panel->manuallyAddFaceButton->click();
    const QString instruction = panel->instructionLabel->text();
    // This second model uses the same image, so the panel has to compare models, not images, to
    // ignore its refusal.
    SFBFacesModel other(doc.image);
    emit FaceCreationHint::instance()->refused(&other, FaceCreationHint::alreadyThere());
    EXPECT_EQ(panel->instructionLabel->text(), instruction);
    emit FaceCreationHint::instance()->refused(model.get(), FaceCreationHint::alreadyThere());
    EXPECT_TRUE(panel->instructionLabel->text().contains(FaceCreationHint::alreadyThere()));
    EXPECT_TRUE(panel->instructionLabel->text().startsWith(instruction));
    emit FaceCreationHint::instance()->refused(model.get(), FaceCreationHint::alreadyThere());
    // A repeated refusal must not append the sentence a second time.
    EXPECT_EQ(panel->instructionLabel->text().count(FaceCreationHint::alreadyThere()), 1);
    panel->cancelManuallyFaceAddButton->click();
    EXPECT_EQ(panel->instructionLabel->text(), instruction);
}

TEST_F(FaceSelectionPanelTest, BlockedEditingDisablesCreationWithoutACrossCursor) {
    panel->setEditingBlocked(true);
    for (QToolButton* b : {panel->manuallyAddFaceButton, panel->okManuallyFaceAddButton,
                           panel->cancelManuallyFaceAddButton}) {
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    }
    // Creation is started on the model directly because the panel's own button is disabled while
    // editing is blocked.
    model->startFaceCreation();
    model->addEye({180, 230});
    model->addEye({200, 232});
    EXPECT_FALSE(panel->okManuallyFaceAddButton->isEnabled());
    EXPECT_FALSE(panel->cancelManuallyFaceAddButton->isEnabled());
    EXPECT_FALSE(crossCursorShown());
    // Both eyes were placed during the block, so lifting it has to bring the panel up to date at
    // once, with Apply enabled and the cross cursor shown.
    panel->setEditingBlocked(false);
    EXPECT_TRUE(panel->okManuallyFaceAddButton->isEnabled());
    EXPECT_TRUE(crossCursorShown());
    panel->cancelManuallyFaceAddButton->click();
    EXPECT_FALSE(crossCursorShown());
    EXPECT_EQ(panel->listedFaceIds(), (QList<int>{3, 5}));
}

TEST_F(FaceSelectionPanelTest, PickingAFaceAsksToShowItsBox) {
    QSignalSpy picked(panel.get(), &FaceSelectionWidget::faceSelected);
    panel->faceListWidget->setCurrentRow(1);
    ASSERT_GE(picked.count(), 1);
    // Row 1 holds face 5. The last report is read because one selection may send more than one.
    EXPECT_EQ(picked.last().at(0).toRect(), QRect(220, 40, 100, 100));
}

TEST_F(FaceSelectionPanelTest, EditedFaceOffersResetWhichDetectsAgain) {
    // Gives the platform the same two faces to find again, so the list after the reset can be
    // compared with the one before.
    doc.platform.detected = doc.platform.faceList;
    model->startFaceEdit(5);
    // Shifts the eye at 250,80 by ten pixels left and four down, enough for the face to count as
    // edited.
    model->moveEye(5, true, {240, 84});
    model->endFaceEdit(5);
    EXPECT_TRUE(panel->resetManuallyFaceAddButton->isVisibleTo(panel.get()));
    panel->resetManuallyFaceAddButton->click();
    EXPECT_EQ(doc.platform.resetCalls, 1);
    EXPECT_FALSE(panel->resetManuallyFaceAddButton->isVisibleTo(panel.get()));
    EXPECT_EQ(panel->listedFaceIds(), (QList<int>{3, 5}));
}

TEST_F(FaceSelectionPanelTest, NoFacesIsSaid) {
    FacesDocument empty(portrait());
    SFBFacesModel none(empty.image);
    panel->setFacesModel(&none);
    // The single row is a message, not a face, which is why the id list below is empty although
    // the widget has an item.
    ASSERT_EQ(panel->faceListWidget->count(), 1);
    EXPECT_EQ(panel->faceListWidget->item(0)->text(), QStringLiteral("No faces detected"));
    EXPECT_TRUE(panel->listedFaceIds().isEmpty());
    EXPECT_EQ(panel->faceRadioButton->text(), QStringLiteral("FACE SELECTION (0 found)"));
    panel->setFaceListEnabled(false);  // only a face list is switched
    EXPECT_TRUE(panel->faceListWidget->isEnabled());
}

TEST_F(FaceSelectionPanelTest, ThumbnailsWithoutAKnownOriginalWidthUseTheSourceAsIs) {
    // The original width stays unknown: the faces are cut at scale 1, not at an
    // infinite scale.
    FacesDocument unknown(portrait());
    unknown.platform.infoWidth = -1;
    // The boxes are the fixture's own, so at scale 1 the same red and blue centres are expected as
    // in the ordinary listing.
    unknown.platform.faceList = doc.platform.faceList;
    SFBFacesModel faces(unknown.image);
    panel->setFacesModel(&faces);
    ASSERT_EQ(panel->faceListWidget->count(), 2);
    EXPECT_EQ(thumbnailCentre(panel->faceListWidget->item(0)), QColor(220, 20, 20));
    EXPECT_EQ(thumbnailCentre(panel->faceListWidget->item(1)), QColor(20, 20, 220));
}

TEST_F(FaceSelectionPanelTest, DetectionRowCanBeHidden) {
    panel->hideFaceDetectionRow();
    EXPECT_FALSE(panel->fdCheckBox->isVisibleTo(panel.get()));
    // A hidden widget would still count as a layout item, so a count of 1 shows that the row was
    // taken out of the layout.
    EXPECT_EQ(panel->verticalLayout_checkboxes->count(), 1);
    panel->hideFaceDetectionRow();  // once is all there is to do
    // The second call must not remove the item that is left.
    EXPECT_EQ(panel->verticalLayout_checkboxes->count(), 1);
}

}  // namespace
