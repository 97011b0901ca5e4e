// The FACE SELECTION panel: the faces of the current image as a row of thumbnails (a
// click zooms onto the face), the switches that show the eye control points or the
// detection library's boxes, manual creation of a face by two eye clicks, and the
// reset to the automatic result.
#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include "documents/SFBFacesModel.h"
#include "panels/GenericToolWidget.h"

class QAction;
class QCheckBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRadioButton;
class QToolButton;
class QVBoxLayout;
class QVMRPlatform;

class FaceSelectionWidget : public GenericToolWidget {
    Q_OBJECT
public:
    explicit FaceSelectionWidget(QWidget* parent = nullptr);
    ~FaceSelectionWidget() override;

    void setFacesModel(SFBFacesModel* model);
    SFBFacesModel* facesModel() const { return model_; }
    // Another tool owns the view: manual creation is disabled meanwhile.
    void setEditingBlocked(bool blocked);
    bool editingBlocked() const { return editingBlocked_; }
    void setFaceListEnabled(bool on);
    void hideFaceDetectionRow();

    // The face ids of the list's entries, in list order.
    QList<int> listedFaceIds() const;

    // The form.
    QVBoxLayout* verticalLayout_2;
    QGroupBox* content;
    QVBoxLayout* verticalLayout;
    QFrame* frame;
    QHBoxLayout* horizontalLayout;
    QRadioButton* faceRadioButton;
    QPushButton* pushButton;
    QPushButton* helpButton;
    QLabel* label;
    QToolButton* showButton;
    QFrame* groupBox;
    QGridLayout* gridLayout;
    QListWidget* faceListWidget;
    QVBoxLayout* verticalLayout_checkboxes;
    QHBoxLayout* horizontalLayout_2;
    QCheckBox* controlPointsCheckBox;
    QHBoxLayout* horizontalLayout_FD;
    QCheckBox* fdCheckBox;
    QToolButton* resetManuallyFaceAddButton;
    QToolButton* manuallyAddFaceButton;
    QToolButton* cancelManuallyFaceAddButton;
    QToolButton* okManuallyFaceAddButton;
    QLabel* instructionLabel;

signals:
    void faceSelected(QRect faceRect);
    void faceControlPointsToggled(bool bControlPointsEnabled);
    void fdToggled(bool bEnabled);

public slots:
    void on_manuallyAddFaceButton_clicked();
    void on_faceListWidget_itemSelectionChanged();
    void on_faceListWidget_itemClicked(QListWidgetItem* item);
    void on_okManuallyFaceAddButton_clicked();
    void on_cancelManuallyFaceAddButton_clicked();
    void on_resetManuallyFaceAddButton_clicked();
    void on_controlPointsCheckBox_toggled(bool bOn);
    void on_fdCheckBox_toggled(bool bOn);
    void helpButtonClicked();
    void groupRadioButtonToggled(bool b);
    void modelFaceAdd(SFBFace face);
    void modelFaceUpdate(SFBFace face);
    void updateUiControls();

private:
    // The instruction as it was before a refused click's hint was added to it.
    QString refusalShown_;
    void buildForm();
    void rebuildFaceList();
    void updateManualAddControls();
    void pickCurrentFace();
    // The uncorrected image the thumbnails are cut from, with the original width.
    bool sourceImage(QImage* image, int* fullWidth);
    void addFaceItem(const SFBFace& face, const QImage& source, int fullWidth);
    void fillFaceItem(QListWidgetItem* item, const SFBFace& face, const QImage& source, int fullWidth);
    void setTitleCount(int count);

    QPointer<SFBFacesModel> model_;
    QList<QMetaObject::Connection> modelConnections_;
    QHash<int, QListWidgetItem*> items_;
    bool facesEdited_ = false;
    bool newFaceReady_ = false;
    bool editingBlocked_ = false;
    QAction* showAction_ = nullptr;

    // The source is fetched once per opened image: the original does not change while
    // it is open, and fetching it copies the whole full-resolution buffer.
    QPointer<QVMRPlatform> sourcePlatform_;
    QSize sourceSize_;
    QImage source_;
    int sourceFullWidth_ = 0;
};
