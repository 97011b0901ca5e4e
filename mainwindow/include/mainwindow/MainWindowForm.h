// The editor window's form: every action, menu, layout and widget of the window as a
// plain record of pointers, built the way a form compiler would build it.
#pragma once

#include <QAction>
#include <QCoreApplication>
#include <QFrame>
#include <QGraphicsView>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

#include "catalogues/LookCatalogueWidgets.h"
#include "controls/StrengthWidget.h"
#include "panels/ColorWidget.h"
#include "panels/CropWidget.h"
#include "panels/DetailsWidget.h"
#include "panels/EyesWidget.h"
#include "panels/FaceSelectionWidget.h"
#include "panels/FaceWidget.h"
#include "panels/FinishingToolsWidget.h"
#include "panels/GraduatedFilterWidget.h"
#include "panels/MakeupWidget.h"
#include "panels/PreprocessWidget.h"
#include "panels/QuickCorrectWidget.h"
#include "panels/RAWAdjustmentsWidget.h"
#include "panels/SkinWidget.h"
#include "panels/ToneWidget.h"
#include "views/BrowsingWidgets.h"
#include "views/PageGridView.h"

// The members have no initialisers, unlike those of Ui_AboutDialog, so setupUi must run before any
// of them is read. No destructor is declared either: deleting the form deletes none of the objects
// its pointers name.
class Ui_MainWindow {
    // The form's texts are translated in the window's own context.
    Q_DECLARE_TR_FUNCTIONS(MainWindow)
public:
    QAction* actionAbout;
    // MainWindow has slots in Qt's on_name_signal pattern, such as on_actionOpen_triggered. Where
    // connectSlotsByName joins them, it matches the object name, not this member, so object name
    // and slot must be renamed together.
    QAction* actionOpen;
    QAction* actionSync;
    QAction* actionCopySettings;
    QAction* actionPasteSettings;
    QAction* actionPrint;
    QAction* actionSingleView;
    QAction* actionDualView;
    QAction* actionFirstImage;
    QAction* actionPreviousPage;
    QAction* actionNextPage;
    QAction* actionLastImage;
    QAction* actionUserManual;
    QAction* actionGetSupport;
    QAction* actionSave;
    QAction* actionSaveAs;
    QAction* actionClose;
    QAction* actionCloseAll;
    QAction* actionShow_Face_Detection;
    QAction* actionSaveAll;
    QAction* actionHelpQuorl;
    QAction* actionExport_To_API;
    QAction* actionSixUpView;
    QAction* actionSaveAndClose;
    QAction* actionUndo;
    QAction* actionRedo;

    QWidget* centralwidget;
    QVBoxLayout* verticalLayout_2;
    QGroupBox* top_toolbar;
    QHBoxLayout* horizontalLayout_2;
    QPushButton* zoomOutButton;
    QPushButton* zoomInButton;
    QPushButton* zoomIcon;
    QGridLayout* actionButtonsGridLayout;
    QToolButton* singleViewButton;
    QToolButton* doubleViewButton;
    // Goes with StartupOptions::multiImageView, which raises the preload to six times
    // preloadSizeRatio: with the default 5 that is 30 images, inside the default low-resolution
    // limit of 50 but above the full-resolution limit of 2.
    QToolButton* nUpViewButton;
    QPushButton* viewResetButton;
    QPushButton* zoomLockButton;
    QPushButton* zoomToFillButton;
    QPushButton* clippingWarningButton;
    QPushButton* toggleQuickCorrectButton;
    PresetCarousel* presetCarousel;
    QGroupBox* groupBox;
    QHBoxLayout* horizontalLayout;
    QPushButton* closeAndSaveButton;
    QPushButton* learnButton;
    QSpacerItem* horizontalSpacer;
    QPushButton* cancelButton;
    QPushButton* saveAllButton;
    QPushButton* applyButton;

    QHBoxLayout* horizontalLayout_3;
    QGroupBox* left_toolbar;
    QVBoxLayout* verticalLayout;
    QGroupBox* groupBox_7;
    QVBoxLayout* verticalLayout_4;
    QGroupBox* navGroupBox;
    QVBoxLayout* verticalLayout_41;
    QHBoxLayout* navHeader;
    QToolButton* showButton;
    QPushButton* pushButton;
    QGroupBox* navGroupView;
    QGridLayout* gridLayout;
    QLabel* label;
    QSlider* zoomSlider;
    QLabel* zoomLabel;
    ImageNavigator* navigator;
    PresetWidget* presetWidget;
    LooksViewWidget* looksViewWidget;
    QSpacerItem* verticalSpacer_3;
    QToolButton* leftToolBarToggle;
    // Named like a layout but a QGroupBox, so it can be hidden or styled as a widget;
    // verticalLayout_6 below is a real layout.
    QGroupBox* verticalLayout_7;
    QVBoxLayout* verticalLayout_6;
    QGraphicsView* homeScreen;
    PageGridView* pageGridView;
    FilmStripWidget* filmStripWidget;
    QToolButton* rightToolBarToggle;
    QGroupBox* right_toolbar;
    QVBoxLayout* verticalLayout_3;
    HistogramWidget* histogram;
    StrengthWidget* strengthWidget;
    QGroupBox* uniqueV3GroupBox;
    QHBoxLayout* horizontalLayout_5;
    QRadioButton* uniqueV3Button;
    QGroupBox* autoCollapseGroupBox;
    QHBoxLayout* horizontalLayout_51;
    QRadioButton* autoCollapseButton;
    QScrollArea* rightToolbarScrollArea;
    QWidget* rightToolbarScrollAreaContents;
    QVBoxLayout* verticalLayout_5;
    // Differs from its type, RAWAdjustmentsWidget, only in letter case.
    RAWAdjustmentsWidget* RawAdjustmentsWidget;
    QuickCorrectWidget* quickCorrectWidget;
    CropWidget* cropWidget;
    PreprocessWidget* preprocessWidget;
    ToneWidget* toneWidget;
    ColorWidget* colorWidget;
    DetailsWidget* detailsWidget;
    FaceSelectionWidget* faceSelectionWidget;
    EyesWidget* eyesWidget;
    FaceWidget* faceWidget;
    SkinWidget* skinWidget;
    MakeupWidget* makeupWidget;
    GraduatedFilterWidget* graduatedFilterWidget;
    LooksWidget* looksWidget;
    FinishingToolsWidget* finishingToolsWidget;
    QSpacerItem* verticalSpacer;
    QSpacerItem* verticalSpacer_2;

    // A layout, not a QStatusBar, and unrelated to QMainWindow::statusBar(), which creates an
    // empty bar when the window has none.
    QHBoxLayout* statusBar;
    QFrame* statusFrame;
    QHBoxLayout* horizontalLayout_4;
    OpenFileBrowserWidget* openFileBrowser;
    QSpacerItem* horizontalSpacer_2;
    QToolButton* undoButton;
    QToolButton* redoButton;
    QSpacerItem* horizontalSpacer_3;
    QPushButton* syncButton;
    QSpacerItem* horizontalSpacer_4;
    QPushButton* batchwellButton;
    QSpacerItem* horizontalSpacer_5;
    QSpacerItem* horizontalSpacer_6;
    // Shows how many files are being saved. MainWindow keeps that count in a QAtomicInt, which any
    // thread may change, but Qt allows widgets to be updated on the GUI thread only.
    QLabel* progressLabel;
    QPushButton* aboutButton;
    QSpacerItem* horizontalSpacer_7;
    QPushButton* rezButtonMainwindow;
    QSpacerItem* horizontalSpacer_8;

    // The window clears and hides this bar unless StartupOptions::standaloneProgram is set, and
    // the flag defaults to false.
    QMenuBar* menubar;
    QMenu* menuFile;
    QMenu* menuEdit;
    QMenu* menuView;
    QMenu* menuHelp;

    // The form is not a widget itself, so the window is passed in. Inside the body the parameter's
    // name hides the MainWindow class.
    void setupUi(QMainWindow* MainWindow);
    void retranslateUi(QMainWindow* MainWindow);
};

namespace Ui {
// The namespace keeps this apart from the global MainWindow, which holds a pointer to it. Being a
// class and not an alias, it can be forward-declared, as AboutDialog.h does with its own form.
class MainWindow : public Ui_MainWindow {};
}  // namespace Ui
