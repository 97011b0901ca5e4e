// The editor window: builds and owns the open-file list, the form, the preset
// catalogue, the floating strength panel, the undo group, the operations stack, the
// loader and the usage metrics; wires them together; shows pages of corrected photos
// and turns every panel change into an undoable step of the current image.
#pragma once

#include <QAtomicInt>
#include <QHash>
#include <QStringList>
#include <QList>
#include <QMap>
#include <QLocale>
#include <QMainWindow>
#include <QPointer>
#include <QMetaObject>
#include <QSet>
#include <QSharedPointer>
#include <functional>

#include "documents/JobConfiguration.h"
#include "documents/VmrImage.h"
#include "mainwindow/MainWindowForm.h"

class FloatingWidget;
class GlobalOperationsManager;
class ImageArea;
class ImageLoader;
class MetricsBatchWriter;
class MetricsTracker;
class OpenFileManager;
class PresetManager;
class QGraphicsPixmapItem;
class QMessageBox;
struct DamagedPresetFile;
class QPainter;
class QPrinter;
class QProgressDialog;
class SaveFilesTask;
class QUndoGroup;
class QVMRParams;
class QVMRPlatform;
class SpaceBarFilter;
class WaitingSpinnerWidget;
struct GlobalOperation;
struct StartupOptions;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(QVMRPlatform* platform, QVMRParams* parameters, StartupOptions* options, QWidget* parent = nullptr);
    ~MainWindow() override;

    // False when construction failed; the caller then runs no event loop.
    bool initialized = true;

    // Modal boxes go through this hook when it is set (tests answer them there); it
    // returns what exec() would have returned.
    using MessageBoxHook = std::function<int(QMessageBox*)>;
    static void setMessageBoxHook(MessageBoxHook hook);

    Ui::MainWindow* form() const { return ui; }
    OpenFileManager* openFileManager() const { return m_openFileManager; }
    PresetManager* presetManager() const { return m_presetManager; }
    ImageLoader* imageLoader() const { return m_imageLoader; }
    FloatingWidget* floatingWidget() const { return m_floatingWidget; }
    QUndoGroup* undoGroup() const { return m_undoGroup; }
    GlobalOperationsManager* globalOperationsManager() const { return m_globalOperationsManager; }
    MetricsTracker* metricsTracker() const { return m_metricsTracker; }
    const StartupOptions* startupOptions() const { return m_options; }
    SharedVmrImage currentImage() const { return m_currentImage; }
    QSharedPointer<Preset> latestPersistentPreset() const { return m_latestPersistentPreset; }
    QSet<SharedVmrImage> shownPage() const { return m_shownPage; }
    bool pageLoading() const { return m_pageLoading; }
    bool singleImageMode() const { return m_singleImageMode; }
    bool v3AdjustmentsDisabled() const { return m_v3AdjustmentsDisabled; }
    double devicePixelRatioOfScreen() const { return m_devicePixelRatio; }
    QGraphicsPixmapItem* dropImage() const { return m_dropImage; }
    WaitingSpinnerWidget* busySpinner() const { return m_spinner; }
    QString homeScreenLanguage() const { return m_homeLanguage; }
    // The drop picture's language: by country, so Austria gets the English one.
    static QString homeScreenLanguageFor(QLocale::Country country);
    // The number of files being saved, shown by the progress label.
    QAtomicInt& saveProgressCount() { return m_progressCount; }
    void setSaveProgressDialog(QProgressDialog* dialog) { m_progressDialog = dialog; }

    void hideHostApplyControls();
    void setImageCommandsEnabled(bool enabled);
    void placeFloatingWidget();

    QList<SharedVmrImage> preloadCandidates(const QList<SharedVmrImage>& pageImages) const;
    void unloadAllImages();
    void setupHomeScreen();
    // The crop panel's view switch, its overlay's image area and the accept and cancel keys.
    void setupCropWiring();
    void showHomeScreen(bool show, bool withDropImage, bool spinning);
    void renderCurrentThumbnails();
    void applyCopiedSettings(const QVMRParams& params);
    void refreshToolPanels();
    void doLowResPostApply(const SharedVmrImage& image);
    void updateHistogram();
    void showStrengthValue(int value);
    void showUnsupportedFormatMessage(const QString& text);

signals:
    void applyActivated();
    void cancelActivated();
    void enableFaceListResetButton();
    void requestSaveFiles(QList<SharedVmrImage> images, bool forceDialog);
    void requestSaveFiles(QList<SharedVmrImage> images);
    void pageSizeChanged(int newPageSize);
    void vmoModeChanged();
    void pageLoaded(QList<SharedVmrImage> imagesOnPage);
    void requestUploadKadrix(QStringList savedPaths, JobConfigurationUploadkadrix uploadConfiguration,
                             bool withProgressDialog);

public slots:
    void appEventTriggered(QString category, QString name);
    void appNumEventTriggered(QString category, QString name, double value);
    void appTxtEventTriggered(QString category, QString name, QString text);
    // The saved-image event, with the coarse summary of the corrections the image used.
    void appTxtEventTriggeredImageSaved(QSharedPointer<Preset> preset, bool cropOn);
    void showPage(QList<SharedVmrImage> images);
    void updatePreloadCache(QList<SharedVmrImage> images, bool preloadOnlyPassedImages);
    void updateProgressIndicator(int iCur, int iTotal);
    void updateSaveProgress();
    void activeImageAreaChanged(int idxOnPage, ImageArea* newArea, ImageArea* oldArea);
    void on_activeImageArea_zoomChanged(float zoom);
    void on_histogramClippingChanged(bool bShowWhitesClipping, bool bShowBlacksClipping);
    void on_leftToolBarToggled(bool checked);
    void on_rightToolBarToggled(bool checked);
    void on_settingsChanged(bool moving);
    void on_settingsChanged_raw();
    void on_uberChanged(int value, bool moving);
    void disableV3Adjustments(bool bDisable);
    void mainApplyClicked();
    void mainCancelClicked();
    // A null name lets the window propose one.
    void createPreset(PresetGroup* group = nullptr, QString defaultName = QString());
    void deletePreset(QSharedPointer<Preset> preset);
    void deleteGroup(PresetGroup* group);
    void onDisplayV3Limits();
    void onExportToAPI(QWidget* parent);
    void rebuildUndoGroup(QList<SharedVmrImage> images);
    void switchCurrentImage();
    void releaseCurrentImage();

    // --- About box, exports, sibling programs, help pages, preset commands and job
    // sessions ---------------------------------------------------------------------
public:
    // The daily update check through Hubrix; the constructor runs it once.
    void startUpdateCheck();
    // Text, size and visibility of the Batchwell button of the host-apply layout.
    void updateBatchwellButton();
    // Saves a job's images with a progress dialog, then closes and unloads them.
    void startJobSave(QList<SharedVmrImage> images);
    // Saves images already closed, counting them on the status line.
    void startBackgroundJobSave(QList<SharedVmrImage> images);
    // Starts the job a record handed over at start describes.
    void loadJobManifest(const JobConfiguration& job);
    // Asks for a job with the job dialog; true when a new job was set.
    bool startJobSession(const QString& folder, bool folderEditable);
    void startJobFromFolder(const QString& folder);
    void startJobFromFiles(const QStringList& paths);
    // The drop entry in job mode.
    void startJobFromPaths(const QStringList& paths);
    // File > Open in job mode: asks for the source folder and starts its job.
    void openJobSourceFolder();
    const JobConfiguration& jobConfiguration() const { return m_jobConfiguration; }
    QProgressDialog* jobProgressDialog() const { return m_jobProgressDialog; }
    // Writes the files of the user preset groups that changed and the favourite presets
    // and looks; what could not be written is shown, naming the group, and keeps its
    // previous file. Runs soon after each change the user makes and at exit.
    bool saveUserData();

public slots:
    void on_aboutButton_clicked();
    void on_actionAbout_triggered();
    void onExportToTessik(QWidget* parent);
    void on_rezButtonMainwindow_clicked();
    void on_batchwellButton_clicked();
    void on_learnButton_clicked();
    void on_actionUserManual_triggered();
    void on_actionGetSupport_triggered();
    void on_closeAndSaveButton_clicked();

private:
    // Opens a job's files and gives every open image the job's preset without an undo step.
    void openJobFiles(const QStringList& files);
    void applyJobPreset();
    static void touchManifest(const JobConfiguration& job, bool noImageOpen);
    // Changes of presets, groups and favourites lead to one saveUserData in a later turn.
    void connectUserDataSaving();
    void scheduleUserDataSave();
    void removeGroupFile(PresetGroup* group);
    bool m_userDataSavePending = false;
    void closeAllForJob();
    // Tells which photos of a job save were not saved and why; none told when a
    // cancelled save simply stopped.
    void reportUnsavedJobPhotos(const SaveFilesTask& task);
    QString presetDialogIcon() const;

    // Job saves under way; each is let go when it has finished.
    QList<QSharedPointer<QObject>> m_jobSaveTasks;

    // --- Opening, keys, views and commands of the window -------------------------------
public:
    // Answers the File > Open dialog in place of the user: the chosen files.
    using OpenDialogHook = std::function<QStringList(QWidget* parent, const QString& caption, const QString& folder,
                                                     const QString& filter)>;
    static void setOpenDialogHook(OpenDialogHook hook);
    // Replaces the print dialog: prepares the printer and returns whether to print.
    using PrintHook = std::function<bool(QPrinter* printer)>;
    static void setPrintHook(PrintHook hook);

    void showOpenDialog();
    void routeRawFiles(const QStringList& paths);
    // Takes a photo whose file could not be opened out of the open photos, from the event
    // loop (its load is still being finished when it is told).
    void dropUnopenablePhoto(const SharedVmrImage& image);
    void handleRawFiles(const QList<SharedVmrImage>& images);
    // Asks the RAW question for the batch about to open, before its photos reach the
    // window; handleRawFiles then takes that answer instead of asking again.
    void askRawChoiceBeforeOpening(const QStringList& paths);
    // The RAW question itself: 0 develops, 1 opens with default settings.
    int askRawQuestion();
    int m_batchRawChoice = -1;
    void developRawImages(const QList<SharedVmrImage>& images);
    void openInRawEditor(const QList<SharedVmrImage>& images, const SharedVmrImage& current);
    void applyRawEditorChanges(const QList<SharedVmrImage>& images, const QMap<SharedVmrImage, SharedVmrImage>& changes);

    void createShortcutActions();
    void setZoomActionsEnabled(bool enabled);
    // The keyboard actions in creation order, numbered from 1 as in the key table.
    QAction* shortcutAction(int number) const;
    QList<QAction*> zoomActions() const { return m_zoomActions; }
    void quickCorrectAction(int item, int button, Qt::KeyboardModifiers modifiers);

    void restoreViewSettings();
    void restoreToolBarSettings();
    void toggleFullScreen();
    void toggleAllBars();
    void cycleSideBars();
    void onCropModeChange(bool enabled, bool userTriggered);
    void updateQuickCorrectRows();
    void showStandaloneButtons();
    void renderForPrint(QPainter* painter, const QImage& image);

public slots:
    void openFiles(QStringList paths, bool selectFirst = true);
    void on_actionOpen_triggered();
    void on_actionClose_triggered();
    void on_actionCloseAll_triggered();
    void on_actionCopySettings_triggered();
    void on_actionPasteSettings_triggered();
    void on_actionPrint_triggered();
    void on_actionSave_triggered();
    void on_actionSaveAs_triggered();
    void on_actionSaveAll_triggered();
    void on_applyProgress(int current, int total);
    void on_toggleQuickCorrectButton_toggled(bool checked);

protected:
    // Runs a modal box, or hands it to the test hook.
    int runMessageBox(QMessageBox* box);
    // Tells which user preset files were found damaged (each the first time only).
    void tellDamagedPresetFiles(const QList<DamagedPresetFile>& damaged);

private:
    void stepStrength(int step, bool fixed);
    void stepExposure(int step, int kind);
    void stepColour(int channel, int step, bool fixed);
    void clearQuickCorrections();
    ImageArea* currentImageArea() const;
    void connectWindowCommands();

    QList<QAction*> m_shortcutActions;
    QAction* m_fillAction = nullptr;
    QAction* m_clippingAction = nullptr;
    QAction* m_zoomLockAction = nullptr;
    // ---------------------------------------------------------------------------------

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyPanelChange(QObject* panel, bool moving);
    void connectCurrentImage();
    void disconnectCurrentImage();
    void onCurrentImageStateChanged(SharedVmrImageState state, StateProperties props);
    void onCurrentImageChanged(ImageTypes changes);
    void onCropSettingsRequested(CropSettings newSettings, bool userTriggered);
    void activatePreset(QSharedPointer<Preset> preset, const QString& text);
    void syncPanelsExpanded();
    void onPageLoaded(const QList<SharedVmrImage>& images, bool cancelled);
    void loadPreloadImages(const QList<SharedVmrImage>& images, const QList<SharedVmrImage>& preload);
    void onPreloadLoaded(const QList<SharedVmrImage>& images);
    void onOpenFileListChanged();
    void selectViewMode(int mode);
    void applyZoomModeToAll();
    QList<QWidget*> refreshList() const;
    QList<VMRParamsFill*> fillersOf(const QList<QWidget*>& widgets) const;
    void readPresets();
    void openStartupDocument(QVMRPlatform* platform, QVMRParams* parameters);
    QSharedPointer<Preset> startupPresetForFiles();
    QString metricsProductName() const;

    OpenFileManager* m_openFileManager = nullptr;
    StartupOptions* m_options = nullptr;
    bool m_v3AdjustmentsDisabled = false;
    QProgressDialog* m_progressDialog = nullptr;
    QProgressDialog* m_jobProgressDialog = nullptr;
    QAtomicInt m_progressCount{0};
    Ui::MainWindow* ui = nullptr;
    MetricsBatchWriter* m_batchWriter = nullptr;
    MetricsTracker* m_metricsTracker = nullptr;
    PresetManager* m_presetManager = nullptr;
    double m_devicePixelRatio = 1.0;
    bool m_singleImageMode = false;
    QSharedPointer<Preset> m_latestPersistentPreset;
    QVMRParams* m_copiedSettings = nullptr;
    FloatingWidget* m_floatingWidget = nullptr;
    JobConfiguration m_jobConfiguration;
    WaitingSpinnerWidget* m_spinner = nullptr;
    QGraphicsPixmapItem* m_dropImage = nullptr;
    QUndoGroup* m_undoGroup = nullptr;
    QList<QAction*> m_zoomActions;
    GlobalOperationsManager* m_globalOperationsManager = nullptr;
    // Controls crop mode switched off, to be switched on again when it ends.
    QList<QPointer<QWidget>> m_disabledForCropping;
    GlobalOperation* m_windowOperation = nullptr;
    SharedVmrImage m_currentImage;
    QList<QMetaObject::Connection> m_currentImageConnections;
    QSet<SharedVmrImage> m_shownPage;
    bool m_pageLoading = false;
    ImageLoader* m_imageLoader = nullptr;

    QMetaObject::Connection m_zoomConnection;
    QMetaObject::Connection m_visibilityConnection;
    QString m_homeLanguage;
};
