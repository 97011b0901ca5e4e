// The RAW ADJUSTMENTS panel: RAW development and lens correction of a camera RAW
// image, the camera and lens found in it, the buttons that open the RAW editor, and
// the menu of what opening RAW files does.
#pragma once

#include <QSharedPointer>

#include "panels/GenericToolWidget.h"

class QActionGroup;
class QCheckBox;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QToolButton;
struct VMRRAWParams;

class RAWAdjustmentsWidget : public GenericToolWidget {
    Q_OBJECT
public:
    enum EditorMode { CurrentImage = 0, AllRawImages = 1 };
    Q_ENUM(EditorMode)

    explicit RAWAdjustmentsWidget(QWidget* parent = nullptr);
    ~RAWAdjustmentsWidget() override;

    // Shows the RAW controls for a supported image, else only the not-supported text.
    void setRawInfo(bool supported, const QString& camera, const QString& lens);
    void setRawSettings(const QSharedPointer<VMRRAWParams>& settings);
    void fillRawSettings(const QSharedPointer<VMRRAWParams>& settings);

    // While auto-collapse is on the panel is expanded exactly while RAW development is on.
    void syncExpandedWithGroup() override;

    QAction* showAction() const { return showAction_; }

signals:
    void changed();
    void requestEditor(RAWAdjustmentsWidget::EditorMode mode);

public slots:
    void helpButtonClicked();
    void on_RawRadioButton_toggled(bool checked);

private:
    void buildForm();
    void groupSwitched();

    bool rawSupported = false;
    QAction* showAction_ = nullptr;
    QMenu* rawMenu = nullptr;
    QActionGroup* openGroup_ = nullptr;
    QAction* openInRawEditorAction = nullptr;
    QAction* openInEditorAction = nullptr;
    QAction* askOnOpenAction = nullptr;

    QRadioButton* RawRadioButton = nullptr;
    QPushButton* helpButton = nullptr;
    QToolButton* rawMenuButton = nullptr;
    QToolButton* showButton = nullptr;
    QFrame* groupBox = nullptr;
    QPushButton* reprocessButton = nullptr;
    QPushButton* reprocessAllButton = nullptr;
    QCheckBox* RawLensCheckBox = nullptr;
    QLabel* RawCameraLabel = nullptr;
    QLabel* RawLensLabel = nullptr;
    QLabel* RawNotSupportedLabel = nullptr;
};
