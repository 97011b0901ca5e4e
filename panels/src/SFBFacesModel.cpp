/*
 * Holds the faces an image reports at construction, or none for a null image, and the id of the
 * face being created, with -1 for none.
 */
#include "panels/SFBFacesModel.h"

#include "documents/ImageModel.h"
#include "documents/VmrImage.h"

SFBFacesModel::SFBFacesModel(const QSharedPointer<VmrImage>& image, QObject* parent)
    : QObject(parent), m_image(image) {
    if (image) m_faces = image->sfbFaces();
}

void SFBFacesModel::setImageModel(ImageModel* model) {
    m_imageModel = model;
}

void SFBFacesModel::endFaceCreation(int faceId, bool accept) {
    Q_UNUSED(accept);
    if (faceId == m_creatingFaceId) m_creatingFaceId = -1;
}
