// A platform for the face tests: it serves one picture as every rendering, keeps a face
// list of its own, counts the face calls and answers them with statuses the test sets;
// plus a document on it.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "StubPlatform.h"
#include "documents/ImageModel.h"
#include "documents/VmrImage.h"
#include "vmplat/core/FaceContext.h"
#include "vmplat/core/IVMRPlatform.h"
#include "vmplat/qt/QVMRPlatform.h"

namespace facetest {

// A face record with its box computed from the eyes, as the platform would keep it.
inline VMR_FACE faceFromEyes(int id, int lx, int ly, int rx, int ry) {
    VMR_FACE f{};
    f.id = id;
    f.eye1X = lx;
    f.eye1Y = ly;
    f.eye2X = rx;
    f.eye2Y = ry;
    QVMRPlatform::faceBoxFromEyes(f);
    return f;
}

inline VMR_FACE faceWithBox(int id, int x, int y, int w, int h, int lx, int ly, int rx, int ry) {
    VMR_FACE f{};
    f.id = id;
    f.x = x;
    f.y = y;
    f.width = w;
    f.height = h;
    f.eye1X = lx;
    f.eye1Y = ly;
    f.eye2X = rx;
    f.eye2Y = ry;
    return f;
}

class FacesPlatform final : public testplatform::StubPlatform {
public:
    // `blueFirst` keeps the pixels blue first, as decoded photos are: handing them out
    // then costs a converted copy.
    explicit FacesPlatform(const QImage& picture, bool blueFirst = false) { setPicture(picture, blueFirst); }

    // The face list and what the face calls answer.
    std::vector<VMR_FACE> faceList;
    std::vector<VMR_FACE> detected;  // what a reset detects
    std::vector<vmplat::EngineFaceRect> engineRects;
    int facesStatus = 0;
    int updateStatus = 0;
    int addStatus = 0;
    int engineStatus = 0;
    int infoWidth = -1;  // the original width imageInfo reports; none when not positive

    int facesCalls = 0;
    int updateCalls = 0;
    int addCalls = 0;
    int resetCalls = 0;
    VMR_FACE lastUpdate{};

    void setPicture(const QImage& picture, bool blueFirst = false) {
        rgb_ = picture.convertToFormat(QImage::Format_RGB888);
        if (blueFirst) rgb_ = rgb_.rgbSwapped();
        record_ = vmplat::PlatformImage{};
        record_.bgrOrder = blueFirst;
        record_.width = rgb_.width();
        record_.height = rgb_.height();
        record_.channels = 3;
        record_.stride = rgb_.bytesPerLine();
        record_.planes[0] = rgb_.bits();
        record_.planes[1] = rgb_.bits() + 1;
        record_.planes[2] = rgb_.bits() + 2;
    }

    std::int32_t describeImage(vmplat::PlatformImage* out, bool, bool) override {
        *out = record_;
        return 0;
    }
    std::int32_t faces(VMR_FACE** out, std::int32_t* count) override {
        ++facesCalls;
        *out = faceList.empty() ? nullptr : faceList.data();
        *count = std::int32_t(faceList.size());
        return facesStatus;
    }
    std::int32_t engineFaceRects(const void** out, std::int32_t* count) override {
        *out = engineRects.empty() ? nullptr : engineRects.data();
        *count = std::int32_t(engineRects.size());
        return engineStatus;
    }
    std::int32_t updateFace(const VMR_FACE* face) override {
        ++updateCalls;
        lastUpdate = *face;
        if (updateStatus == 0)
            for (VMR_FACE& f : faceList)
                if (f.id == face->id) f = *face;
        return updateStatus;
    }
    std::int32_t addFaces(const VMR_FACE* faces, std::int32_t count) override {
        ++addCalls;
        if (addStatus == 0)
            for (std::int32_t i = 0; i < count; ++i) faceList.push_back(faces[i]);
        return addStatus;
    }
    std::int32_t resetFaces() override {
        ++resetCalls;
        faceList = detected;
        return 0;
    }
    std::int32_t imageInfo(bool* isRaw, std::string*, std::string*, std::int32_t* width,
                           std::int32_t* height) override {
        if (isRaw) *isRaw = false;
        if (infoWidth <= 0) return -1;
        *width = infoWidth;
        *height = infoWidth * rgb_.height() / std::max(1, rgb_.width());
        return 0;
    }

    ~FacesPlatform() override = default;

private:
    QImage rgb_;
    vmplat::PlatformImage record_{};
};

// A document on the faces platform with its geometry model and previews; the faces
// model is made by the test (as the loader would, after the platform is set).
struct FacesDocument {
    explicit FacesDocument(const QImage& picture, bool blueFirst = false)
        : platform(picture, blueFirst), facade(&platform, QVMRPlatform::Ownership::Borrow), model(new ImageModel) {
        image = SharedVmrImage(new VmrImage(QStringLiteral("/nowhere/portrait.jpg")));
        image->setPlatform(&facade);
        model->setSize(picture.size(), picture.size());
        image->setImageSizes(picture.size(), picture.size());
        image->setImageModel(model.get());
        image->setAvailableImages(LowResOriginal | LowResCorrected);
        image->setImages(LowResOriginal | LowResCorrected);
    }
    ~FacesDocument() { image.clear(); }

    FacesPlatform platform;
    QVMRPlatform facade;
    std::unique_ptr<ImageModel> model;
    SharedVmrImage image;
};

}  // namespace facetest
