// The faces of an image as the user sees and edits them. For now it only keeps the
// faces the image holds and follows the image's geometry model; manual face creation
// and editing come with the faces panel.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWeakPointer>

#include "documents/ImageModel.h"
#include "vmplat/qt/VmrFace.h"

class VmrImage;

class SFBFacesModel : public QObject {
    Q_OBJECT
public:
    // Loads the faces the image holds. The model is usually the image's child, so it
    // keeps only a weak reference to it (a strong one would keep the image alive forever).
    SFBFacesModel(const QSharedPointer<VmrImage>& image, QObject* parent = nullptr);

    void setImageModel(ImageModel* model);
    ImageModel* imageModel() const { return m_imageModel; }

    QList<VMR_FACE> faces() const { return m_faces; }
    // Whether a manual face creation is under way, and the id of the face being created.
    bool isFaceCreationInProgress() const { return m_creatingFaceId >= 0; }
    int faceCreationId() const { return m_creatingFaceId; }

public slots:
    // Ends the manual creation of `faceId`; nothing starts one yet, so this only clears
    // the state when the id matches.
    void endFaceCreation(int faceId, bool accept);

signals:
    void facesUpdated(QList<VMR_FACE> faces);

private:
    QWeakPointer<VmrImage> m_image;
    QPointer<ImageModel> m_imageModel;
    QList<VMR_FACE> m_faces;
    int m_creatingFaceId = -1;
};
