// The QUICK CORRECTIONS panel: five value buttons (overall strength, exposure and the
// red, green and blue deltas) whose presses the main window turns into steps, and the
// SKIP, SYNC, COPY and PASTE buttons of the window's actions.
#pragma once

#include <QPointer>

#include "controls/QuickCorrectAction.h"
#include "controls/VMRParamsFill.h"
#include "panels/GenericToolWidget.h"
#include "views/QtMetaTypes.h"

class QPushButton;
class QRadioButton;
class QToolButton;
class ModifierButton;

class QuickCorrectWidget : public GenericToolWidget, public VMRParamsFill {
    Q_OBJECT
    Q_INTERFACES(VMRParamsFill)
public:
    // Exposures run from -100 (finishing exposure) to 150 (engine strength).
    static constexpr int kExposureMin = -100;
    static constexpr int kExposureMax = 150;

    explicit QuickCorrectWidget(QWidget* parent = nullptr);
    ~QuickCorrectWidget() override;

    void fillParams(QVMRParams* params) override;
    void setParams(const QVMRParams* params) override;
    void showDetection(const QVMRParams* params, const VMRDetector* detector) override;

    // Shows one value without reporting it; unknown kinds are ignored.
    void setQuickCorrectValue(QuickCorrectAction kind, int value);
    // The window's actions that SYNC, COPY, PASTE and SKIP trigger; not owned.
    void setActions(QAction* sync, QAction* copy, QAction* paste, QAction* skip);

    QAction* showAction() const { return showAction_; }

signals:
    void changed(bool moving);
    void quickCorrectChanged(QuickCorrectAction action, Qt::MouseButton buttonClicked,
                             Qt::KeyboardModifiers modifiersHeld);
    void skip();

private slots:
    void on_quickCorrectionsRadioButton_toggled(bool checked);
    void on_helpButton_clicked();
    void on_syncButton_clicked();
    void on_copyButton_clicked();
    void on_pasteButton_clicked();
    void on_skipButton_clicked();

private:
    void buildForm();
    void showExposure(int value);

    bool detectedStrengthValid = false;
    int detectedStrength = 0;
    QPointer<QAction> syncAction;
    QPointer<QAction> copyAction;
    QPointer<QAction> pasteAction;
    QPointer<QAction> skipAction;
    QAction* showAction_ = nullptr;

    QRadioButton* quickCorrectionsRadioButton = nullptr;
    QPushButton* helpButton = nullptr;
    QToolButton* showButton = nullptr;
    ModifierButton* strengthBigButton = nullptr;
    ModifierButton* exposureBigButton = nullptr;
    ModifierButton* redChannelButton = nullptr;
    ModifierButton* greenChannelButton = nullptr;
    ModifierButton* blueChannelButton = nullptr;
    QPushButton* skipButton = nullptr;
    QPushButton* syncButton = nullptr;
    QPushButton* copyButton = nullptr;
    QPushButton* pasteButton = nullptr;
};
