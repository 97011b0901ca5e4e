// The faces the correction engine's own face pass found, drawn read-only: the face box
// (green when smiling, else red) and both eye boxes (red when blinking, else green).
// Built once from the platform's list; the view rebuilds it to follow changes.
#pragma once

#include <QGraphicsItemGroup>

class QVMRPlatform;

class FDFacesLayer : public QGraphicsItemGroup {
public:
    FDFacesLayer(QVMRPlatform* platform, QGraphicsItem* parent = nullptr);
    ~FDFacesLayer() override;
};
