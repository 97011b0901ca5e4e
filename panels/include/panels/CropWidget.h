// The CROP panel: crop on or off for the current image, quarter turns and mirrors,
// the aspect ratio, the guide figure, and crop mode, in which a CropOverlay lies on the
// image area. The panel never changes an image: it asks for the crop it wants and the
// window decides whether the request becomes an undoable step.
#pragma once

#include <QDialog>
#include <functional>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QTransform>

#include "documents/CropSettings.h"
#include "documents/CropTransform.h"
#include "panels/CropOverlay.h"
#include "panels/GenericToolWidget.h"
#include "views/GlobalOperationsManager.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDoubleValidator;
class QDialogButtonBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

// Asks for a width-to-height ratio typed as two numbers.
class CropCustomAspectRatioDialog : public QDialog {
    Q_OBJECT
public:
    explicit CropCustomAspectRatioDialog(QWidget* parent = nullptr);
    // Width text / height text; 1 when either does not read as a number.
    double aspectRatio() const;
    bool isInputValid() const;

    QLineEdit* widthEdit() const { return aspectRatioWidthLineEdit; }
    QLineEdit* heightEdit() const { return aspectRatioHeightLineEdit; }
    QDialogButtonBox* buttons() const { return buttonBox; }

public slots:
    void updateOkButton();

private:
    QLineEdit* aspectRatioWidthLineEdit = nullptr;
    QLineEdit* aspectRatioHeightLineEdit = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
    QDoubleValidator* validator_ = nullptr;
};

class CropWidget : public GroupToolWidget {
    Q_OBJECT
public:
    enum AspectIndex { Original = 0, FreeResize = 1, Transposed = 2, Custom = 3 };

    explicit CropWidget(QWidget* parent = nullptr);
    ~CropWidget() override;

    void setOverlayParent(QWidget* area);
    void setGlobalOperationsManager(GlobalOperationsManager* manager);
    CropSettings currentCropSettings() const;
    void setCropModeEnabled(bool enabled, bool userTriggered);
    void setGuideStyle(int style);
    void applyAspectRatio(QSizeF displayedSize);

    static double cropAspectRatio(int index, QSizeF displayedSize);
    static int cropAspectIndex(double ratio, QSizeF displayedSize);

    // Read-outs for the window and for tests.
    CropOverlay* overlay() const { return overlay_.data(); }
    QWidget* overlayParent() const { return imageArea_.data(); }
    GlobalOperationsManager* globalOperationsManager() const { return manager_; }
    GlobalOperation* cropOperation() const { return cropOperation_; }
    QRectF currentRect() const { return currentRect_; }
    QRectF savedRect() const { return savedRect_; }
    bool userCropMode() const { return userCropMode_; }
    int guideStyle() const { return guideStyle_; }
    const CropTransform& orientation() const { return orientation_; }
    QSizeF displayedSize() const;
    QAction* rotateAction() const { return rotateAction_; }
    QAction* startCroppingAction() const { return startCroppingAction_; }
    QAction* showAction() const { return showAction_; }

signals:
    void requestSettingsChange(CropSettings newSettings, bool userTriggered = true);
    void requestCropModeChange(bool enabled, bool userTriggered);

public slots:
    void imageWillChange();
    void imageChanged(QSize size, CropSettings settings);
    void setCropSettings(CropSettings settings);
    void on_cropModeCheckBox_toggled(bool checked);
    void on_aspectRatioComboBox_currentIndexChanged(int index);
    void on_applyCropButton_clicked();
    void on_resetCropButton_clicked();
    void on_startCroppingButton_clicked();
    void on_helpButton_clicked();

private:
    void buildForm();
    void remapForOrientation(const QTransform& before);
    void changeOrientation(const std::function<void(CropTransform&)>& change);
    void deleteOverlay();
    // What a turn, a mirror or the crop switch asks the image to record.
    CropSettings recordedCropSettings() const;

    QPointer<QWidget> imageArea_;
    CropTransform orientation_;
    // Lives on the image area; guarded, since the area may go without telling us.
    QPointer<CropOverlay> overlay_;
    QSize imageSize_;
    QRectF currentRect_;
    QRectF savedRect_;
    bool userCropMode_ = false;
    // From the overlay's creation to the end of crop mode.
    bool cropSession_ = false;
    int guideStyle_ = 1;
    QPointer<GlobalOperationsManager> manager_;
    GlobalOperation* cropOperation_ = nullptr;

    QAction* rotateAction_ = nullptr;
    QAction* flipHorizontalAction_ = nullptr;
    QAction* flipVerticalAction_ = nullptr;
    QAction* startCroppingAction_ = nullptr;
    QAction* showAction_ = nullptr;

    QRadioButton* groupRadioButton = nullptr;
    QPushButton* helpButton = nullptr;
    QToolButton* showButton = nullptr;
    QFrame* groupBox = nullptr;
    QLabel* aspectRatioLabel = nullptr;
    QComboBox* aspectRatioComboBox = nullptr;
    QCheckBox* cropModeCheckBox = nullptr;
    QPushButton* rotateCWButton = nullptr;
    QPushButton* horizontalFlipButton = nullptr;
    QPushButton* verticalFlipButton = nullptr;
    QFrame* cropStyleFrame = nullptr;
    QToolButton* gridFrameButton = nullptr;
    QToolButton* thirdsFrameButton = nullptr;
    QToolButton* goldenRatioFrameButton = nullptr;
    QToolButton* goldenSpiralFrameButton = nullptr;
    QPushButton* resetCropButton = nullptr;
    QPushButton* applyCropButton = nullptr;
    QPushButton* startCroppingButton = nullptr;
};
