#include "views/FDFacesLayer.h"

#include <QGraphicsRectItem>
#include <QPen>

#include "vmplat/core/FaceContext.h"
#include "vmplat/qt/QVMRPlatform.h"

FDFacesLayer::FDFacesLayer(QVMRPlatform* platform, QGraphicsItem* parent) : QGraphicsItemGroup(parent) {
    const void* list = nullptr;
    int count = 0;
    if (!platform || platform->engineFaceRects(&list, &count) != 0 || !list) return;
    QPen red(Qt::red);
    red.setCosmetic(true);
    QPen green(Qt::green);
    green.setCosmetic(true);
    const auto* rects = static_cast<const vmplat::EngineFaceRect*>(list);
    auto add = [this](const std::int32_t* r, const QPen& pen) {
        // Made as a child, not handed to addToGroup: that keeps an item where it stands in
        // the scene, cancelling the image's turn and mirror for a box given in image pixels.
        auto* item = new QGraphicsRectItem(r[0], r[1], r[2], r[3], this);
        item->setPen(pen);
        item->setBrush(Qt::NoBrush);
    };
    for (int i = 0; i < count; ++i) {
        const vmplat::EngineFaceRect& f = rects[i];
        add(f.face, f.smile ? green : red);
        add(f.eye1, f.blink ? red : green);
        add(f.eye2, f.blink ? red : green);
    }
}

FDFacesLayer::~FDFacesLayer() = default;
