// The transparent layer over the image area during crop mode: it finds where the shown
// image lies, shades what is outside the crop rectangle, draws the rectangle with its
// handles and guide, and lets the user draw, move and resize it with the mouse (with or
// without a locked width-to-height ratio) and scale it with the wheel. It owns no image
// and reports nothing; the crop panel reads the rectangle back when the user applies.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

// A plain rectangle of four doubles, as the panel hands it over.
struct RectFrame {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    RectFrame() = default;
    RectFrame(const QRectF& r) : x(r.x()), y(r.y()), width(r.width()), height(r.height()) {}  // NOLINT
    QRectF toRectF() const { return QRectF(x, y, width, height); }
};

class CropOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr double kHitDistance = 20.0;
    static constexpr double kImageMargin = 5.0;
    static constexpr double kSeedSize = 0.1;
    // 1.618 x 960: one wheel notch (120) scales by about 7.7 %.
    static constexpr double kWheelDivisor = 1.618 * 960.0;

    explicit CropOverlay(QWidget* parent);

    void setAspectRatio(double ratio);
    void setFreeAspect();
    void setGuideStyle(int style);
    // Relative to the shown image: (0, 0, 1, 1) is all of it; null without a size.
    QRectF cropRect() const;

    int guideStyle() const { return guideStyle_; }
    bool aspectLocked() const { return aspectLocked_; }
    double aspectRatio() const { return ratio_; }
    // In the overlay's own pixels.
    QRectF imageRect() const { return imageRect_; }
    QRectF cropRectPixels() const { return cropRect_; }
    // The grid guide's spacing for a screen of `dpi` dots per inch; never below one
    // pixel, or the line loop would not end.
    static int gridSpacing(int dpi);

public slots:
    void resetCrop();
    void setMaxCropSize(QSizeF maxSize);
    void setCropRect(RectFrame newCropRect);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void layoutOverlay();
    QRectF relative(const QRectF& r) const;
    QRectF absolute(const QRectF& r) const;
    QRectF clampCorners(const QRectF& r) const;
    void keepInside();
    void fillImage();
    void growTo(double s);
    void reimposeRatio();
    void cornerMove(const QPointF& c);
    void aspectEdgeMove(const QPointF& c);
    void paintGuide(QPainter& painter);

    QSizeF maxCropSize_{1.0, 1.0};
    QRectF widgetRect_{0.0, 0.0, 1.0, 1.0};
    QRectF imageRect_{0.0, 0.0, 1.0, 1.0};
    QRectF cropRect_{0.0, 0.0, 1.0, 1.0};
    int guideStyle_ = 1;
    bool pressed_ = false;
    bool moving_ = false;
    QPointF pressPoint_;
    QRectF rectAtPress_;
    QRectF moveRegion_;
    bool resizing_ = false;
    bool left_ = false;
    bool right_ = false;
    bool top_ = false;
    bool bottom_ = false;
    bool aspectLocked_ = false;
    bool aspectEdgeDrag_ = false;
    double ratio_ = 1.0;
    bool horizontal_ = false;
    bool cornerDrag_ = false;
    QPointF anchor_;
};
