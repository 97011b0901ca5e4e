// The faces of one open image as the user sees and edits them: filled from the
// platform's face list, changed by eye drags and manual creation, each change accepted
// or refused by the platform, and the committed list reported to the document.
// GUI thread only.
#pragma once

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QWeakPointer>
#include <cstdint>

#include "documents/ImageModel.h"
#include "vmplat/qt/VmrFace.h"

class VmrImage;
class QVMRPlatform;

// A point of the full-resolution image in pixels; (0, 0) means not placed.
struct VMR_POINT {
    std::int32_t x = 0;
    std::int32_t y = 0;
};
Q_DECLARE_METATYPE(VMR_POINT)

// One face of the model: what is shown, and the last state the platform accepted.
struct SFBFace {
    VMR_FACE face{};
    VMR_FACE backup{};
    bool isEditing = false;
    bool isConfirmed = false;
    std::int32_t faceId = -1;

    bool isNull() const { return faceId == -1; }
    bool hasBothEyes() const {
        return !(face.eye1X == 0 && face.eye1Y == 0) && !(face.eye2X == 0 && face.eye2Y == 0);
    }
};
Q_DECLARE_METATYPE(SFBFace)

class SFBFacesModel : public QObject {
    Q_OBJECT
public:
    // Loads the platform's faces. The model is usually the image's child, so it keeps
    // only a weak reference to it (a strong one would keep the image alive forever).
    SFBFacesModel(const QSharedPointer<VmrImage>& image, QObject* parent = nullptr);
    ~SFBFacesModel() override;

    // The records inside the crop (all of them without a valid crop), by ascending id.
    QList<SFBFace> faces() const;
    // A copy of the record of `faceId`, or a null record.
    SFBFace face(int faceId) const;

    void setImageModel(ImageModel* model);
    ImageModel* imageModel() const { return imageModel_; }
    // Forgets every face, has the platform detect again and loads its list.
    void resetFaces();
    QVMRPlatform* platform() const;

    bool isCreating() const { return isCreating_; }
    int currentFaceId() const { return currentFaceId_; }

signals:
    void requestFacelistChange();
    void requestFaceChange(SFBFace face);
    void requestFaceAdd(SFBFace face);
    void requestFaceDelete(int faceId);
    void requestFaceCreationChange(bool isCreating);
    void facesUpdated(QList<VMR_FACE> faces);

public slots:
    void startFaceEdit(int faceId);
    void moveEye(int faceId, bool isLeft, VMR_POINT newPos);
    void endFaceEdit(int faceId);
    void startFaceCreation();
    // 0: the left eye was placed, 1: the right eye, 2: the click was refused.
    unsigned short addEye(VMR_POINT pos);
    void endFaceCreation(int faceId, bool accept);
    void removeFace(int faceId);

public:
    // The faces the user sees and placed (face creation and edits in progress left out), in
    // full-resolution pixels: what the editor's dots show.
    QList<VMR_FACE> committedFaces() const;

private:
    void load();
    bool isVisible(const SFBFace& record) const;

    QWeakPointer<VmrImage> image_;
    QPointer<ImageModel> imageModel_;
    QMetaObject::Connection cropConnection_;
    QMap<std::int32_t, SFBFace> records_;
    bool isCreating_ = false;
    std::int32_t currentFaceId_ = -1;
    std::int32_t nextManualFaceId_ = -10;
};

// Registers the face records for queued and string-based connections.
void registerSFBFaceMetaTypes();

// The faces a save or another platform of the image retouches: those the editor shows while
// the image has a faces model, else the list the image holds. Found again on another image
// size, the faces would come out other than the ones whose dots the user checked. GUI thread.
QList<VMR_FACE> facesShownFor(const VmrImage& image);
