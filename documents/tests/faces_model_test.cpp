// The faces model: loading in id order, eye edits committed or restored, manual faces
// with ids of their own, the committed list and the crop filter.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <memory>

#include "FacesTestPlatform.h"
#include "documents/SFBFacesModel.h"

using facetest::FacesDocument;
using facetest::faceWithBox;

namespace {

// Face boxes and eye points in these tests are pixels of this 400 x 300 picture, while crops are
// fractions of it: 0.5 across is x 200.
QImage grey() {
    QImage picture(400, 300, QImage::Format_RGB888);
    picture.fill(QColor(128, 128, 128));
    return picture;
}

// Faces 3 and 5 side by side, listed by the platform as 5 then 3; face 3 carries
// landmark data of the kit.
class FacesModelTest : public ::testing::Test {
protected:
    // The list must be filled before the model is made, because the constructor loads it. The
    // numbers after the id are the box's x, y, width and height, then the first and the second
    // eye.
    void SetUp() override {
        doc.platform.faceList = {faceWithBox(5, 220, 40, 100, 100, 250, 80, 290, 80),
                                 faceWithBox(3, 40, 40, 100, 100, 70, 80, 110, 80)};
        doc.platform.faceList[1].landmarks = landmarks;
        doc.platform.faceList[1].landmarkCount = 2;
        model = std::make_unique<SFBFacesModel>(doc.image);
    }

    // Keeps the order of the list, so comparisons check the sorting as well as the members.
    static QList<int> ids(const QList<SFBFace>& faces) {
        QList<int> out;
        for (const SFBFace& f : faces) out << f.faceId;
        return out;
    }
    // Gives an empty list when no signal came, so a size check fails instead of reading past the
    // end.
    static QList<VMR_FACE> lastUpdate(QSignalSpy& spy) {
        return spy.isEmpty() ? QList<VMR_FACE>() : spy.last().at(0).value<QList<VMR_FACE>>();
    }

    // Declared first and so destroyed last: the platform's face list points into this array, and
    // the model is built on the document.
    std::int32_t landmarks[4] = {1, 2, 3, 4};
    FacesDocument doc{grey()};
    std::unique_ptr<SFBFacesModel> model;
};

// Loaded faces count as confirmed, and an id that isn't there gives a null face rather than an
// error.
TEST_F(FacesModelTest, LoadsThePlatformsFacesInIdOrder) {
    EXPECT_EQ(ids(model->faces()), (QList<int>{3, 5}));
    const SFBFace three = model->face(3);
    EXPECT_TRUE(three.isConfirmed);
    EXPECT_EQ(three.face.x, 40);
    EXPECT_TRUE(model->face(4).isNull());
}

// The committed faces carry the platform's view of each face: a save told of a profile keeps
// its hidden eye free of eye features.
TEST_F(FacesModelTest, CommittedFacesKeepTheirViews) {
    doc.platform.faceList[0].yaw = 90;
    doc.platform.faceList[1].yaw = -45;
    // The fixture's model loaded its faces before the yaw values were set, so a second one has to
    // read them.
    SFBFacesModel reloaded(doc.image);
    const QList<VMR_FACE> committed = reloaded.committedFaces();
    ASSERT_EQ(committed.size(), 2);
    for (const VMR_FACE& f : committed) EXPECT_EQ(f.yaw, f.id == 5 ? 90 : -45) << "face " << f.id;
}

// Manual faces count downwards from -11. An abandoned face uses up its id: the next one is -12,
// and both starts were announced.
TEST_F(FacesModelTest, ManualIdsAreNeverReused) {
    QSignalSpy added(model.get(), &SFBFacesModel::requestFaceAdd);
    model->startFaceCreation();
    EXPECT_EQ(model->currentFaceId(), -11);
    model->endFaceCreation(-11, false);
    EXPECT_FALSE(model->isCreating());
    EXPECT_TRUE(model->face(-11).isNull());
    model->startFaceCreation();
    EXPECT_EQ(model->currentFaceId(), -12);
    ASSERT_EQ(added.count(), 2);
    EXPECT_EQ(added.at(1).at(0).value<SFBFace>().faceId, -12);
}

// addEye() returns 0 for the first eye placed, 1 for the second and 2 for a refused click, be it
// that no face is being created or that both eyes are set.
TEST_F(FacesModelTest, EyeClicksPlaceLeftThenRightThenAreRefused) {
    EXPECT_EQ(model->addEye({200, 200}), 2);  // not creating
    model->startFaceCreation();
    EXPECT_EQ(model->addEye({180, 220}), 0);
    EXPECT_EQ(model->addEye({230, 220}), 1);
    EXPECT_EQ(model->addEye({200, 250}), 2);
    const SFBFace created = model->face(-11);
    EXPECT_TRUE(created.hasBothEyes());
    EXPECT_GT(created.face.width, 0);  // the box follows the two eyes
}

// Borders belong to a face: face 3 covers x 40 to 140, and a click at exactly 140 is refused. A
// refused click leaves the first eye at its initial 0.
TEST_F(FacesModelTest, ClicksOnAnotherFaceAreRefused) {
    const struct {
        const char* where;
        VMR_POINT p;
        unsigned short expected;
    } cases[] = {
        {"inside face 3", {90, 90}, 2},      {"left border of face 3", {40, 90}, 2},
        {"right border of face 3", {140, 90}, 2}, {"top corner of face 5", {220, 40}, 2},
        {"between the faces", {180, 200}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        // Each row needs its own model, because an accepted click would turn the next one into the
        // second eye.
        SFBFacesModel fresh(doc.image);
        fresh.startFaceCreation();
        EXPECT_EQ(fresh.addEye(c.p), c.expected);
        const SFBFace created = fresh.face(fresh.currentFaceId());
        if (c.expected == 2) {
            EXPECT_EQ(created.face.eye1X, 0);
        }
    }
}

TEST_F(FacesModelTest, DragIntoAnotherFaceIsRestoredWithoutAskingThePlatform) {
    QSignalSpy updated(model.get(), &SFBFacesModel::facesUpdated);
    model->startFaceEdit(3);
    // The flag picks the eye: true moves the first, false the second. Here the eye distance grows
    // from 40 to 180, and the box reaches over face 5, which starts at x 220. The overlap is
    // tolerated until endFaceEdit().
    model->moveEye(3, false, {250, 80});
    EXPECT_GT(model->face(3).face.width, 300);  // shown while dragging
    model->endFaceEdit(3);
    const SFBFace three = model->face(3);
    EXPECT_EQ(three.face.eye2X, 110);
    EXPECT_EQ(three.face.width, 100);
    EXPECT_FALSE(three.isEditing);
    EXPECT_EQ(doc.platform.updateCalls, 0);
    // The committed list is sent out even though the edit was undone.
    EXPECT_EQ(updated.count(), 1);
}

TEST_F(FacesModelTest, AcceptedDragIsCommittedAndReported) {
    QSignalSpy updated(model.get(), &SFBFacesModel::facesUpdated);
    model->startFaceEdit(3);
    model->moveEye(3, false, {120, 84});
    model->endFaceEdit(3);
    EXPECT_EQ(doc.platform.updateCalls, 1);
    EXPECT_EQ(doc.platform.lastUpdate.eye2X, 120);
    const SFBFace three = model->face(3);
    // An accepted edit moves the backup along, so it holds the committed eye and no longer the
    // loaded one.
    EXPECT_EQ(three.backup.eye2X, 120);
    const QList<VMR_FACE> list = lastUpdate(updated);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].id, 3);
    EXPECT_EQ(list[0].eye2Y, 84);
    EXPECT_EQ(list[0].width, three.face.width);
}

// Unlike an overlap, this edit does reach the platform, which says no. The eye goes back from 60
// to 70, and the face is reported without the landmarks it was loaded with.
TEST_F(FacesModelTest, RefusedEditRestoresTheBoxAndReportsItWithoutLandmarks) {
    doc.platform.updateStatus = -1;
    QSignalSpy changed(model.get(), &SFBFacesModel::requestFaceChange);
    QSignalSpy updated(model.get(), &SFBFacesModel::facesUpdated);
    model->startFaceEdit(3);
    model->moveEye(3, true, {60, 70});
    model->endFaceEdit(3);
    EXPECT_EQ(doc.platform.updateCalls, 1);
    const SFBFace restored = changed.last().at(0).value<SFBFace>();
    EXPECT_EQ(restored.face.eye1X, 70);
    EXPECT_EQ(restored.face.x, 40);
    const QList<VMR_FACE> list = lastUpdate(updated);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].id, 3);
    EXPECT_EQ(list[0].x, 40);
    EXPECT_EQ(list[0].width, 100);
    EXPECT_EQ(list[0].eye1X, 70);
    EXPECT_EQ(list[0].landmarks, nullptr);
    EXPECT_EQ(list[0].landmarkCount, 0);
}

// endFaceEdit() still stores the eyes in the new face's backup and sends an update each time, but
// that list leaves out the unfinished face.
TEST_F(FacesModelTest, FaceBeingCreatedNeverReachesThePlatformNorTheCommittedList) {
    QSignalSpy updated(model.get(), &SFBFacesModel::facesUpdated);
    model->startFaceCreation();
    model->addEye({180, 220});
    model->endFaceEdit(-11);
    model->addEye({230, 220});
    model->endFaceEdit(-11);
    EXPECT_EQ(doc.platform.updateCalls, 0);
    EXPECT_TRUE(model->face(-11).backup.eye2X == 230);
    ASSERT_EQ(updated.count(), 2);
    EXPECT_EQ(lastUpdate(updated).size(), 2);  // faces 3 and 5 only
}

TEST_F(FacesModelTest, SecondEyeOverlappingAFaceIsTakenBack) {
    model->startFaceCreation();
    model->addEye({180, 200});
    // Keeps the first eye as the state to fall back to; the failed second eye then returns to 0
    // without taking the first with it.
    model->endFaceEdit(-11);
    // The click itself is accepted, as x 200 lies left of face 5. It is the box made from both
    // eyes that overlaps, which shows at endFaceEdit().
    EXPECT_EQ(model->addEye({200, 150}), 1);  // the box reaches into face 5
    model->endFaceEdit(-11);
    const SFBFace created = model->face(-11);
    EXPECT_EQ(created.face.eye1X, 180);
    EXPECT_EQ(created.face.eye2X, 0);
    EXPECT_EQ(created.face.eye2Y, 0);
    EXPECT_FALSE(created.hasBothEyes());
}

// Passing true applies the new face. Its temporary id -11 is deleted whatever the platform
// answers; on success the face comes back confirmed under id 6, on failure the list stays at 3 and
// 5. An update goes out in both cases.
TEST_F(FacesModelTest, ApplyAddsUnderThePlatformsIdOrDropsTheFace) {
    for (int status : {0, -1}) {
        SCOPED_TRACE(status);
        FacesDocument fresh(grey());
        fresh.platform.faceList = doc.platform.faceList;
        fresh.platform.addStatus = status;
        SFBFacesModel m(fresh.image);
        QSignalSpy deleted(&m, &SFBFacesModel::requestFaceDelete);
        QSignalSpy updated(&m, &SFBFacesModel::facesUpdated);
        m.startFaceCreation();
        m.addEye({180, 230});
        m.addEye({200, 232});
        m.endFaceCreation(-11, true);
        EXPECT_EQ(fresh.platform.addCalls, 1);
        EXPECT_TRUE(m.face(-11).isNull());
        ASSERT_EQ(deleted.count(), 1);
        EXPECT_EQ(deleted.at(0).at(0).toInt(), -11);
        if (status == 0) {
            EXPECT_EQ(ids(m.faces()), (QList<int>{3, 5, 6}));
            EXPECT_TRUE(m.face(6).isConfirmed);
            EXPECT_EQ(lastUpdate(updated).size(), 3);
        } else {
            EXPECT_EQ(ids(m.faces()), (QList<int>{3, 5}));
            EXPECT_EQ(lastUpdate(updated).size(), 2);
        }
    }
}

// The newly detected faces replace the loaded ones instead of joining them, and the change of list
// is announced once.
TEST_F(FacesModelTest, ResetDetectsAgain) {
    doc.platform.detected = {faceWithBox(1, 10, 10, 50, 50, 20, 30, 40, 30)};
    QSignalSpy list(model.get(), &SFBFacesModel::requestFacelistChange);
    model->resetFaces();
    EXPECT_EQ(doc.platform.resetCalls, 1);
    EXPECT_EQ(ids(model->faces()), (QList<int>{1}));
    EXPECT_EQ(list.count(), 1);
}

// The platform still lists two faces here; the failed status alone keeps them out.
TEST_F(FacesModelTest, FailedFaceListLeavesTheModelEmpty) {
    doc.platform.facesStatus = -1;
    SFBFacesModel empty(doc.image);
    EXPECT_TRUE(empty.faces().isEmpty());
}

// Face 5 has its eyes at x 250 and 290. A crop to 0.5 ends at 200 and hides it; one to 0.65 ends
// at 260, keeps one eye inside and so keeps the face.
TEST_F(FacesModelTest, ValidCropHidesFacesWithBothEyesOutside) {
    const struct {
        const char* label;
        QRectF crop;
        QList<int> expected;
    } cases[] = {
        {"no crop", QRectF(), {3, 5}},
        {"left half: both eyes of face 5 outside", QRectF(0, 0, 0.5, 1), {3}},
        {"one eye of face 5 inside", QRectF(0, 0, 0.65, 1), {3, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ImageModel geometry;
        geometry.setSize(QSize(400, 300), QSize(400, 300));
        geometry.setCrop(c.crop);
        SFBFacesModel m(doc.image);
        QSignalSpy updated(&m, &SFBFacesModel::facesUpdated);
        m.setImageModel(&geometry);
        EXPECT_EQ(ids(m.faces()), c.expected);
        // An edit without movement is enough to send an update, which shows that the committed
        // list passes through the same crop filter as faces().
        m.startFaceEdit(3);
        m.endFaceEdit(3);
        EXPECT_EQ(lastUpdate(updated).size(), c.expected.size());
    }
}

TEST_F(FacesModelTest, FollowsOnlyTheLatestImageModel) {
    ImageModel first;
    ImageModel second;
    model->setImageModel(&first);
    model->setImageModel(&second);
    // The spy starts after both models are set, so the signals of setting them don't count.
    QSignalSpy list(model.get(), &SFBFacesModel::requestFacelistChange);
    first.setSize(QSize(40, 30), QSize(400, 300));
    first.setCrop(QRectF(0, 0, 0.5, 0.5));
    EXPECT_EQ(list.count(), 0);
    second.setSize(QSize(40, 30), QSize(400, 300));
    // A lower bound, because the number of signals for one size change isn't part of what is
    // checked.
    EXPECT_GE(list.count(), 1);
}

// The faces model holds a plain pointer and doesn't own the geometry. When that is destroyed the
// pointer becomes null and its crop goes too, so face 5 shows again.
TEST_F(FacesModelTest, DestroyedImageModelIsForgotten) {
    auto geometry = std::make_unique<ImageModel>();
    geometry->setSize(QSize(400, 300), QSize(400, 300));
    geometry->setCrop(QRectF(0, 0, 0.5, 1));
    model->setImageModel(geometry.get());
    EXPECT_EQ(ids(model->faces()), (QList<int>{3}));
    geometry.reset();
    EXPECT_EQ(model->imageModel(), nullptr);
    EXPECT_EQ(ids(model->faces()), (QList<int>{3, 5}));
}

TEST_F(FacesModelTest, UnknownIdsChangeNothing) {
    QSignalSpy changed(model.get(), &SFBFacesModel::requestFaceChange);
    QSignalSpy deleted(model.get(), &SFBFacesModel::requestFaceDelete);
    model->startFaceEdit(9);
    model->moveEye(9, true, {1, 1});
    model->endFaceEdit(9);
    model->endFaceCreation(9, true);
    model->removeFace(9);
    EXPECT_EQ(changed.count(), 0);
    // One delete request does go out over these calls, even though no face has the id 9; the
    // platform isn't asked for anything.
    EXPECT_EQ(deleted.count(), 1);
    EXPECT_EQ(doc.platform.addCalls + doc.platform.updateCalls, 0);
}

}  // namespace
