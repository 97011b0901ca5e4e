/*
 * Keeps the face records of one image and mediates between the user's edits and the platform. Each
 * record has a working face, which eye moves change, and a backup, the last accepted state, from
 * which committedFaces() is built. An edit runs through startFaceEdit(), moveEye() and
 * endFaceEdit(); a new face through startFaceCreation(), addEye() for each eye and
 * endFaceCreation(). The image is held weakly, so the platform may be null at each use.
 */
#include "documents/SFBFacesModel.h"

#include <QRectF>

#include "documents/ImageModel.h"
#include "documents/VmrImage.h"
#include "vmplat/qt/QVMRPlatform.h"

namespace {

// The origin stands for an eye not placed yet; addEye() relies on this to tell which eye comes
// next.
bool isNullPoint(std::int32_t x, std::int32_t y) {
    return x == 0 && y == 0;
}

QRectF boxOf(const VMR_FACE& f) {
    return QRectF(f.x, f.y, f.width, f.height);
}

}  // namespace

// Lets these types travel in queued signals and variants. The static initialiser makes repeated
// calls cheap.
void registerSFBFaceMetaTypes() {
    static const bool done = [] {
        qRegisterMetaType<VMR_FACE>("VMR_FACE");
        qRegisterMetaType<QList<VMR_FACE>>("QList<VMR_FACE>");
        qRegisterMetaType<VMR_POINT>("VMR_POINT");
        qRegisterMetaType<SFBFace>("SFBFace");
        return true;
    }();
    Q_UNUSED(done);
}

// An image with a model shows the model's accepted faces, which leaves out those cropped away;
// without one its own list is used.
QList<VMR_FACE> facesShownFor(const VmrImage& image) {
    if (const SFBFacesModel* model = image.sfbFacesModel()) return model->committedFaces();
    return image.sfbFaces();
}

SFBFacesModel::SFBFacesModel(const QSharedPointer<VmrImage>& image, QObject* parent)
    : QObject(parent), image_(image) {
    registerSFBFaceMetaTypes();
    load();
}

SFBFacesModel::~SFBFacesModel() = default;

QVMRPlatform* SFBFacesModel::platform() const {
    const QSharedPointer<VmrImage> image = image_.toStrongRef();
    return image ? image->platform() : nullptr;
}

// Only inserts, so records must be cleared first if old ones are to go, as resetFaces() does. The
// signals are sent even when there is no platform or no face.
void SFBFacesModel::load() {
    if (QVMRPlatform* p = platform()) {
        VMR_FACE* list = nullptr;
        int count = 0;
        if (p->faces(&list, &count) == 0 && list) {
            for (int i = 0; i < count; ++i) {
                SFBFace record;
                record.face = list[i];
                // Face and backup start equal, so an edit that is refused returns to what the
                // platform reported.
                record.backup = list[i];
                record.isConfirmed = true;
                record.faceId = list[i].id;
                records_.insert(record.faceId, record);
            }
        }
    }
    emit requestFacelistChange();
    emit facesUpdated(committedFaces());
}

void SFBFacesModel::resetFaces() {
    records_.clear();
    if (QVMRPlatform* p = platform()) p->resetFaces();
    load();
}

// Without a valid crop each face counts as visible. Otherwise one eye inside is enough: with a
// crop from 0 to 100 both ways, eyes mapped to (90, 50) and (120, 50) keep the face.
bool SFBFacesModel::isVisible(const SFBFace& record) const {
    if (!imageModel_ || !imageModel_->isCropValid()) return true;
    const QTransform t = imageModel_->transform();
    const QRectF crop = imageModel_->fullResCropRect();
    const QPointF left = t.map(QPointF(record.face.eye1X, record.face.eye1Y));
    const QPointF right = t.map(QPointF(record.face.eye2X, record.face.eye2Y));
    return crop.contains(left) || crop.contains(right);
}

QList<SFBFace> SFBFacesModel::faces() const {
    QList<SFBFace> visible;
    for (const SFBFace& record : records_)
        if (isVisible(record)) visible.append(record);
    return visible;
}

SFBFace SFBFacesModel::face(int faceId) const {
    return records_.value(faceId, SFBFace());
}

QList<VMR_FACE> SFBFacesModel::committedFaces() const {
    QList<VMR_FACE> list;
    for (const SFBFace& record : records_) {
        // A face still being created is nobody's committed face: handed on, it would
        // reach saving as a face without a box.
        if (!record.isConfirmed || !isVisible(record)) continue;
        // Fields not copied below stay zero. The values come from the backup, so a drag in
        // progress does not show here.
        VMR_FACE f{};
        f.id = record.backup.id;
        f.x = record.backup.x;
        f.y = record.backup.y;
        f.width = record.backup.width;
        f.height = record.backup.height;
        f.roll = record.backup.roll;
        f.yaw = record.backup.yaw;  // the view: which eyes a profile shows
        f.eye1X = record.backup.eye1X;
        f.eye1Y = record.backup.eye1Y;
        f.eye2X = record.backup.eye2X;
        f.eye2Y = record.backup.eye2Y;
        list.append(f);
    }
    return list;
}

void SFBFacesModel::startFaceEdit(int faceId) {
    auto it = records_.find(faceId);
    if (it != records_.end()) it->isEditing = true;
}

// Changes only the working face; the backup waits for endFaceEdit(). The box is derived from the
// eyes, so it is recomputed once both are set.
void SFBFacesModel::moveEye(int faceId, bool isLeft, VMR_POINT newPos) {
    auto it = records_.find(faceId);
    if (it == records_.end()) return;
    VMR_FACE& f = it->face;
    if (isLeft) {
        f.eye1X = newPos.x;
        f.eye1Y = newPos.y;
    } else {
        f.eye2X = newPos.x;
        f.eye2Y = newPos.y;
    }
    if (it->hasBothEyes()) QVMRPlatform::faceBoxFromEyes(f);
    emit requestFaceChange(*it);
}

// Accepts the working face or puts the backup back. A refusal by the platform, or its absence, has
// the same effect as an overlap.
void SFBFacesModel::endFaceEdit(int faceId) {
    auto it = records_.find(faceId);
    if (it == records_.end()) return;
    const QRectF box = boxOf(it->face);
    bool overlap = false;
    for (const SFBFace& other : records_) {
        // Boxes that merely touch do not intersect: x from 0 to 10 and x from 10 to 20 may stand
        // side by side. Faces hidden by the crop are compared too.
        if (other.faceId != faceId && boxOf(other.face).intersects(box)) {
            overlap = true;
            break;
        }
    }
    bool keep = false;
    if (!overlap) {
        // Negative ids mark faces still being created by hand; the platform does not know them, so
        // it is not asked.
        if (faceId < 0) {
            keep = true;
        } else {
            QVMRPlatform* p = platform();
            keep = p && p->updateFace(&it->face) == 0;
        }
    }
    if (keep)
        it->backup = it->face;
    else
        it->face = it->backup;
    it->isEditing = false;
    emit requestFaceChange(*it);
    emit facesUpdated(committedFaces());
}

void SFBFacesModel::startFaceCreation() {
    // Counts down before use, so each creation gets an id of its own, apart from the earlier ones.
    --nextManualFaceId_;
    SFBFace record;
    record.isEditing = true;
    record.isConfirmed = false;
    record.faceId = nextManualFaceId_;
    records_.insert(record.faceId, record);
    currentFaceId_ = record.faceId;
    isCreating_ = true;
    emit requestFaceCreationChange(true);
    emit requestFaceAdd(record);
}

// Returns 0 when the first eye was set, 1 when the second was set, and 2 when the click was
// refused and nothing changed.
unsigned short SFBFacesModel::addEye(VMR_POINT pos) {
    if (!isCreating_) return 2;
    const QPointF p(pos.x, pos.y);
    for (const SFBFace& other : records_) {
        if (other.faceId == currentFaceId_) continue;
        // Boundary included: a click on another face's border belongs to that face.
        if (boxOf(other.face).contains(p)) return 2;
    }
    auto it = records_.find(currentFaceId_);
    if (it == records_.end()) return 2;
    if (isNullPoint(it->face.eye1X, it->face.eye1Y)) {
        it->face.eye1X = pos.x;
        it->face.eye1Y = pos.y;
        if (it->hasBothEyes()) QVMRPlatform::faceBoxFromEyes(it->face);
        emit requestFaceChange(*it);
        return 0;
    }
    if (isNullPoint(it->face.eye2X, it->face.eye2Y)) {
        // Goes through moveEye() so that the box is computed and the change announced there.
        moveEye(currentFaceId_, false, pos);
        return 1;
    }
    return 2;
}

void SFBFacesModel::endFaceCreation(int faceId, bool accept) {
    auto it = records_.find(faceId);
    if (it == records_.end()) return;
    isCreating_ = false;
    emit requestFaceCreationChange(false);
    if (accept) {
        // Works on a copy, which is filed under the id found in it after addFace(). The
        // provisional record is removed below in every case, so a rejected or refused face simply
        // disappears.
        SFBFace copy = *it;
        QVMRPlatform* p = platform();
        if (p && p->addFace(&copy.face, 1) == 0) {
            copy.backup = copy.face;
            copy.isEditing = false;
            copy.isConfirmed = true;
            copy.faceId = copy.face.id;
            records_.insert(copy.faceId, copy);
            emit requestFaceAdd(copy);
        }
    }
    removeFace(faceId);
    emit facesUpdated(committedFaces());
}

// Sends only the delete signal; a caller that changes the accepted list emits facesUpdated itself,
// as endFaceCreation() does.
void SFBFacesModel::removeFace(int faceId) {
    records_.remove(faceId);
    emit requestFaceDelete(faceId);
}

void SFBFacesModel::setImageModel(ImageModel* model) {
    if (model == imageModel_) return;
    // Drops the link to the previous model, whose crop changes would otherwise still refresh this
    // list. A null model leaves no link, and isVisible() then passes each face.
    disconnect(cropConnection_);
    imageModel_ = model;
    if (model)
        cropConnection_ =
            connect(model, &ImageModel::requestCropChange, this, &SFBFacesModel::requestFacelistChange);
}
