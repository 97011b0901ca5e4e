/*
 * Builds the main window and ties its panels, image views, preset catalogue and open-file list
 * together, mostly by signal connections. Panels report changes to the window, the open-file list
 * announces the current image and page, and a shared operations stack carries apply and cancel.
 * The start-up options decide which controls stay and whether the window works on files or on one
 * image handed in by the caller. Order matters: the presets are read and the metrics tracker runs
 * before the start-up document opens, and stored settings are applied once their connections
 * exist. The destructor saves first and then releases things in dependency order.
 */
#include "mainwindow/MainWindow.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QUndoGroup>
#include <QUndoStack>
#include <QUrl>
#include <QXmlStreamReader>
#include <cmath>
#include <cstring>

#include "catalogues/PresetManager.h"
#include "documents/SFBFacesModel.h"
#include "documents/AppStateManager.h"
#include "documents/FutureContinuations.h"
#include "documents/ImageLoader.h"
#include "documents/ImageModel.h"
#include "environment/environment.h"
#include "mainwindow/StartupOptions.h"
#include "metrics/MetricsBatchWriter.h"
#include "metrics/MetricsTracker.h"
#include "presets/UsedParametersSummary.h"
#include "views/FloatingWidget.h"
#include "views/GlobalOperationsManager.h"
#include "views/ImageArea.h"
#include "views/OpenFileManager.h"
#include "views/SpaceBarFilter.h"
#include "views/WaitingSpinnerWidget.h"
#include "vmplat/lut/lookup_table.h"
#include "vmplat/lut/lut_store.h"

namespace {

// A static local starts out empty and lives until the program ends, so one hook serves all
// windows. While it is empty, runMessageBox shows the real box.
MainWindow::MessageBoxHook& messageBoxHook() {
    static MainWindow::MessageBoxHook hook;
    return hook;
}

// QSettings cannot be copied; returning it this way relies on the guaranteed copy elision of
// C++17. The application name has to be set before the first call, since it selects the settings
// that are read.
QSettings appSettings() {
    return QSettings(Environment::organisationName(), QCoreApplication::applicationName());
}

// Deleter for the shared pointer of a hosted image. Deletion waits for the event loop, so the last
// reference may be dropped while one of the image's own signals is still being handled.
void deleteLaterImage(VmrImage* image) {
    image->deleteLater();
}

// The built-in sky and foliage looks that the default parameters and the layer recipes
// name by a fixed identifier (the built-in manifest serves it from the look's file)
// carry that identifier in the lists, so a photo's stored look is shown by name.
void useFixedLookIds(const QList<LookGroup*>& groups) {
    // tableMap yields pairs of identifier and table. An identifier equal to the MD5 of its table
    // is derived from the content; one that differs is a fixed name. A look is found by its
    // present identifier, its table leads to the fixed name, and that name replaces the
    // identifier. A look without an entry or without a fixed name stays as it is.
    vmplat::LutStore store(Environment::pluginFolder().toStdString(), std::string());
    store.scanLookupTables(true);
    const std::map<std::string, std::string> tables = store.tableMap(true);
    std::map<std::string, std::string> fixedIdOfTable;
    // If two fixed names share one table, the later one in the map's sorted order is kept.
    for (const auto& [id, table] : tables)
        if (id != vmplat::md5Hex(table)) fixedIdOfTable[table] = id;
    for (LookGroup* group : groups)
        for (Look* look : group->looks()) {
            const auto table = tables.find(look->id().toStdString());
            if (table == tables.end()) continue;
            const auto fixed = fixedIdOfTable.find(table->second);
            if (fixed != fixedIdOfTable.end()) look->idText = QString::fromStdString(fixed->second);
        }
}

// Example: a face at (100, 80) of 40 by 40 pixels gives a region at (80, 60) of 80 by 80, which is
// 20 pixels more on every side. At the left edge, a face starting at x = 10 would begin at -10;
// the region then starts at 0 and keeps its width of 80.
QRect faceZoomRegion(const QRect& face, const ImageModel* model) {
    // The face with half its size around it on every side, not beyond the image's top
    // left, and within the crop: a region running past the crop is not limited to the
    // largest zoom, and what the view then shows of it would magnify a small face there.
    QRect region(std::max(0, face.left() - face.width() / 2), std::max(0, face.top() - face.height() / 2),
                 face.width() * 2, face.height() * 2);
    // Without a model there is no crop to respect, so the plain region is returned.
    if (!model) return region;
    // The whole pixels inside the crop, so the region passes the view's own crop test.
    const QRectF crop = model->transform().inverted().mapRect(model->fullResCropRect());
    // Rounding goes inwards. A crop from 10.3 to 500.7 gives left 11 and width 500 - 11 = 489, so
    // the last pixel column is 499 and no partly cropped pixel is included.
    const int left = int(std::ceil(crop.left())), top = int(std::ceil(crop.top()));
    return region &
           QRect(left, top, int(std::floor(crop.right())) - left, int(std::floor(crop.bottom())) - top);
}

}  // namespace

// Replaces the hook for every later runMessageBox call; an empty hook brings the real boxes back.
void MainWindow::setMessageBoxHook(MessageBoxHook hook) {
    messageBoxHook() = std::move(hook);
}

// With a hook set, the box is not executed here and the hook's return value stands in for the
// user's answer. The box still belongs to the caller, who reads the result as it would that of
// exec().
int MainWindow::runMessageBox(QMessageBox* box) {
    if (messageBoxHook()) return messageBoxHook()(box);
    return box->exec();
}

// The window takes ownership of the options and deletes them in its destructor, so the caller must
// pass a heap object and not delete it. The platform and the parameters are passed on to
// openStartupDocument and matter only when the window is not in file mode.
MainWindow::MainWindow(QVMRPlatform* platform, QVMRParams* parameters, StartupOptions* options, QWidget* parent)
    : QMainWindow(parent),
      m_openFileManager(new OpenFileManager(this, 1)),
      m_options(options),
      ui(new Ui::MainWindow),
      m_presetManager(new PresetManager(nullptr)),
      m_floatingWidget(new FloatingWidget(this)),
      m_undoGroup(new QUndoGroup(this)),
      m_globalOperationsManager(new GlobalOperationsManager(nullptr)),
      m_imageLoader(new ImageLoader(true, this)) {
    // The form, the film strip on the open list, and the browsers' sizing.
    ui->setupUi(this);
    ui->filmStripWidget->setOpenFileManager(m_openFileManager);
    connect(ui->openFileBrowser, &OpenFileBrowserWidget::filenameComboBoxChanged, ui->filmStripWidget,
            &FilmStripWidget::centerScrollList);
    ui->presetWidget->updateVerticalPolicy();
    ui->looksViewWidget->updateVerticalPolicy();
    // Images queued for unloading go at once.
    m_imageLoader->setUnloadQueueSize(0);
    // A photo whose file cannot be opened leaves the open photos (the log names it), so
    // no film-strip cell waits for it for ever and nothing saves it.
    connect(m_imageLoader, &ImageLoader::imageLoadFailed, this, &MainWindow::dropUnopenablePhoto);
    // The window's own entry at the bottom of the operations stack.
    m_windowOperation = new GlobalOperation;
    // The save event is recorded before applyActivated is emitted, while the current image is
    // certain to be still there. It is sent here for single-image mode only.
    m_windowOperation->accept = [this] {
        if (m_singleImageMode && m_currentImage)
            appTxtEventTriggeredImageSaved(m_currentImage->preset(), false);
        emit applyActivated();
    };
    m_windowOperation->cancel = [this] { emit cancelActivated(); };
    m_windowOperation->deactivate = [] {};
    m_windowOperation->activate = [] {};
    // Pushed before the crop and graduated filter panels receive the same manager, so the window's
    // entry lies beneath anything they add.
    m_globalOperationsManager->push(m_windowOperation);
    ui->cropWidget->setGlobalOperationsManager(m_globalOperationsManager);
    ui->graduatedFilterWidget->setGlobalOperationsManager(m_globalOperationsManager);
    // One undo stack per open image.
    connect(m_openFileManager, &OpenFileManager::openImagesChanged, this, &MainWindow::rebuildUndoGroup);
    QCoreApplication::setAttribute(Qt::AA_DontShowIconsInMenus, true);
    // Undo and redo ahead of the edit menu's own entries, also on the status-line buttons.
    QAction* undo = m_undoGroup->createUndoAction(this, QString());
    // The undo group makes this action follow whichever stack is active, so the menu entry and the
    // button need no update of their own when the image changes.
    undo->setShortcuts(QKeySequence::Undo);
    // Taken from the button before setDefaultAction below, because that call makes the button show
    // the action's icon; without this line the button would lose its picture.
    undo->setIcon(ui->undoButton->icon());
    QAction* redo = m_undoGroup->createRedoAction(this, QString());
    redo->setShortcuts(QKeySequence::Redo);
    redo->setIcon(ui->redoButton->icon());
    // The other branch inserts before the menu's first action, and first() needs a list that is
    // not empty, so an empty menu is filled by appending.
    if (ui->menuEdit->actions().isEmpty()) {
        ui->menuEdit->addAction(undo);
        ui->menuEdit->addAction(redo);
        ui->menuEdit->addSeparator();
    } else {
        QAction* first = ui->menuEdit->actions().first();
        auto* separator = new QAction(this);
        separator->setSeparator(true);
        ui->menuEdit->insertActions(first, {undo, redo, separator});
    }
    ui->undoButton->setDefaultAction(undo);
    ui->redoButton->setDefaultAction(redo);
    ui->undoButton->setEnabled(undo->isEnabled());
    ui->redoButton->setEnabled(redo->isEnabled());
    // Crop mode switches the view and owns the accept and cancel keys; the clipping
    // button follows the histogram.
    setupCropWiring();
    // The button shows as checked only when both warnings are on; one of them alone leaves it
    // unchecked. readPresets connects the same signal to on_histogramClippingChanged, which stores
    // the pair and applies it to the image areas.
    connect(ui->histogram, &HistogramWidget::changed, this,
            [this](bool whites, bool blacks) { ui->clippingWarningButton->setChecked(whites && blacks); });
    // Controls only the host-apply layout uses.
    if (m_options->hostApplyMode) {
        ui->learnButton->hide();
        ui->applyButton->hide();
        ui->menuFile->removeAction(ui->actionSaveAs);
        ui->menuFile->removeAction(ui->actionSave);
        // The menu entry presses the button instead of calling a slot, so both take the same path.
        connect(ui->actionSaveAndClose, &QAction::triggered, ui->closeAndSaveButton, &QAbstractButton::click);
    } else {
        hideHostApplyControls();
        ui->closeAndSaveButton->hide();
    }
    // The crop panel hears of a coming image change.
    connect(m_openFileManager, &OpenFileManager::currentFileWillChange, ui->cropWidget, &CropWidget::imageWillChange);
    ui->progressLabel->setText(QString());
    ui->rightToolbarScrollAreaContents->setFixedWidth(300);
    // Window icon by build and product.
    const QString appName = QCoreApplication::applicationName();
    QString icon = QStringLiteral(":/images/vmr-icon.png");
    // The partner build is tested first, so its icon wins whatever the application is called. A
    // name that matches nothing keeps the general icon.
    if (m_options->partnerBuild) icon = QStringLiteral(":/images/quorl/icon-32.png");
    else if (appName == QLatin1String("Velmora Wendrel v3")) icon = QStringLiteral(":/images/wendrel-icon.png");
    else if (appName == QLatin1String("Velmora Darrow v3")) icon = QStringLiteral(":/images/darrow-icon.png");
    else if (appName == QLatin1String("Velmora Trovane")) icon = QStringLiteral(":/images/trovane-icon.png");
    setWindowIcon(QIcon(icon));
    setWindowTitle(Environment::appName().isEmpty() ? tr("Velmora Omnira V3") : Environment::appName());
    const QList<QScreen*> screens = QGuiApplication::screens();
    // The ratio comes from the first screen and falls back to 1.0 when there is none. The zoom
    // slider divides by it and the zoom display multiplies by it, so the two must go on using the
    // same value.
    m_devicePixelRatio = screens.isEmpty() ? 1.0 : screens.first()->devicePixelRatio();
    // Only the program's own window keeps a menu bar.
    if (!m_options->standaloneProgram) {
        ui->menubar->setNativeMenuBar(false);
        ui->menubar->clear();
        ui->menubar->hide();
    }
    // Home screen, shown while nothing is open.
    setupHomeScreen();
    // The signal connected below reports later changes of the open list, so the state at start is
    // set here directly.
    showHomeScreen(m_openFileManager->openImages().isEmpty(), m_options->standaloneProgram, false);
    ui->homeScreen->installEventFilter(this);
    // The view's mouse presses arrive at its viewport.
    ui->homeScreen->viewport()->installEventFilter(this);
    connect(m_openFileManager, &OpenFileManager::openImagesChanged, this, [this](QList<SharedVmrImage> images) {
        showHomeScreen(images.isEmpty(), m_options->standaloneProgram, false);
    });
    // Commands the start-up options switch off.
    if (!m_options->showFaceDetectionAction) {
        ui->faceSelectionWidget->hideFaceDetectionRow();
        ui->actionShow_Face_Detection->setVisible(false);
    }
    if (!m_options->apiExportEnabled) ui->actionExport_To_API->setVisible(false);
    if (m_options->rawAdjustmentsHidden) {
        ui->RawAdjustmentsWidget->hide();
        ui->verticalLayout_5->removeWidget(ui->RawAdjustmentsWidget);
    }
    updateBatchwellButton();
    if (!m_options->presetMenuButtonVisible) ui->presetWidget->hidePresetMenuButton();
    if (!m_options->rightToolBarToggleVisible) {
        ui->rightToolBarToggle->hide();
        // Called directly because the toggle is connected to this slot only further down. Besides
        // hiding the bar, the call shows the floating strength widget in its place and stores the
        // closed state.
        on_rightToolBarToggled(false);
    }
    // Partner help.
    if (m_options->partnerBuild) {
        connect(ui->actionHelpQuorl, &QAction::triggered, this, [] {
            // The host is read at the moment of the click, so a changed setting counts without a
            // restart. With no host stored, the click opens nothing.
            const QString host = appSettings().value(QStringLiteral("PartnerHelpHost")).toString();
            if (!host.isEmpty())
                QDesktopServices::openUrl(QUrl(QStringLiteral("https://%1/wedding-studio/support/photo-enhancer-help").arg(host)));
        });
        ui->learnButton->setIcon(QIcon(QStringLiteral(":/images/quorl/home.png")));
        ui->learnButton->setIconSize(QSize(40, 40));
        ui->learnButton->setFixedSize(40, 40);
        ui->learnButton->setText(QString());
        ui->actionUserManual->setVisible(false);
        ui->actionGetSupport->setVisible(false);
    } else {
        ui->actionHelpQuorl->setVisible(false);
    }
    // Page display and preloading: queued, so they never run inside the code that announced the page.
    ui->nUpViewButton->setVisible(m_options->multiImageView);
    // The option governs just this preloading after a page has loaded; the open list's own preload
    // requests are connected below in either case.
    if (m_options->preloadEnabled)
        connect(this, &MainWindow::pageLoaded, this,
                [this](QList<SharedVmrImage> images) { updatePreloadCache(images, false); }, Qt::QueuedConnection);
    connect(m_openFileManager, &OpenFileManager::currentPageChanged, this, &MainWindow::showPage, Qt::QueuedConnection);
    connect(m_openFileManager, &OpenFileManager::requestPreloadImages, this,
            [this](QList<SharedVmrImage> images) { updatePreloadCache(images, true); }, Qt::QueuedConnection);
    // File browsing and page commands exist in file mode only.
    if (!m_options->fileMode) {
        // Set before the button texts, the metrics product name and the "image_opened" event
        // further down read it. Moving this block below them would make them treat a hosted image
        // as file mode.
        m_singleImageMode = true;
        ui->openFileBrowser->hide();
        ui->syncButton->hide();
        ui->filmStripWidget->hide();
        ui->actionSync->setVisible(false);
    } else {
        OpenFileManager* m = m_openFileManager;
        connect(m, &OpenFileManager::openFilesChanged, ui->openFileBrowser, &OpenFileBrowserWidget::setOpenFiles);
        // The signal carries three numbers and the browser needs just the first, the index in the
        // open list.
        connect(m, &OpenFileManager::currentFileIndexChanged, ui->openFileBrowser,
                [this](int index, int, int) { ui->openFileBrowser->setCurrentFileIndex(index); });
        connect(ui->openFileBrowser, &OpenFileBrowserWidget::requestSetCurrentFileIndex, m, &OpenFileManager::setCurrentFileIndex);
        connect(ui->openFileBrowser, &OpenFileBrowserWidget::requestNextPage, m, &OpenFileManager::selectNextPage);
        connect(ui->openFileBrowser, &OpenFileBrowserWidget::requestPreviousPage, m, &OpenFileManager::selectPreviousPage);
        connect(ui->actionNextPage, &QAction::triggered, m, &OpenFileManager::selectNextPage);
        connect(ui->actionPreviousPage, &QAction::triggered, m, &OpenFileManager::selectPreviousPage);
        connect(ui->actionFirstImage, &QAction::triggered, m, &OpenFileManager::selectFirstFile);
        connect(ui->actionLastImage, &QAction::triggered, m, &OpenFileManager::selectLastFile);
        connect(ui->syncButton, &QAbstractButton::clicked, m, &OpenFileManager::synchronizeCurrentPresetForward);
        connect(ui->actionSync, &QAction::triggered, m, &OpenFileManager::synchronizeCurrentPresetForward);
    }
    // Button texts of the file mode.
    if (!m_singleImageMode) {
        ui->cancelButton->setText(tr("Close"));
        // The text depends on the files given at start: two files give "Save All", one file or
        // none gives "Save".
        ui->applyButton->setText(m_options->filesToOpen.size() > 1 ? tr("Save All") : tr("Save"));
    }
    // Overall and looks strength.
    connect(m_floatingWidget, &FloatingWidget::uberChanged, this, &MainWindow::on_uberChanged);
    // The floating widget and the strength panel lead to the same slot, so the overall strength
    // can be changed from either, also while the right bar is closed.
    connect(ui->strengthWidget, &StrengthWidget::valueChanged, this, &MainWindow::on_uberChanged);
    connect(ui->strengthWidget, &StrengthWidget::strengthReset, this, [this] {
        if (m_currentImage) m_currentImage->setUberValue(100, SEPARATE, true);
    });
    // The looks strength takes a detour through the looks panel, whose changed signal then applies
    // it to the photo like a change made in the panel itself.
    connect(m_floatingWidget, &FloatingWidget::looksChanged, ui->looksWidget, &LooksWidget::setStrength);
    showStrengthValue(100);
    // A double-click returns the overall strength to the neutral 100, as the strength
    // panel's reset does; 0 would take away every correction.
    m_floatingWidget->setUberDefault(100);
    // Page grid, navigator and zoom.
    connect(ui->pageGridView, &PageGridView::requestCurrentImageChange, m_openFileManager,
            [this](int idxOnPage, SharedVmrImage) { m_openFileManager->selectFileByIndexOnCurrentPage(idxOnPage); });
    // activeImageAreaChanged reports later changes only, so the area that is current now is
    // attached by hand, here and for the zoom display below.
    if (PageItemWidget* item = ui->pageGridView->currentItem()) {
        ui->navigator->setImageArea(item->imageArea());
        ui->graduatedFilterWidget->activeImageAreaChanged(0, item->imageArea());
    }
    connect(ui->pageGridView, &PageGridView::activeImageAreaChanged, this, &MainWindow::activeImageAreaChanged);
    connect(ui->pageGridView, &PageGridView::activeImageAreaChanged, ui->graduatedFilterWidget,
            [this](int idx, ImageArea* newArea, ImageArea*) {
                ui->graduatedFilterWidget->activeImageAreaChanged(idx, newArea);
            });
    // The connection is kept in m_zoomConnection so that activeImageAreaChanged can cut it when
    // another area takes over; otherwise the zoom display would follow both.
    if (PageItemWidget* item = ui->pageGridView->currentItem())
        m_zoomConnection = connect(item->imageArea(), &ImageArea::zoomChanged, this, &MainWindow::on_activeImageArea_zoomChanged);
    // The slider reads in screen percent: 100 is one image pixel per screen pixel.
    connect(ui->zoomSlider, &QAbstractSlider::valueChanged, this, [this](int value) {
        // The inverse of on_activeImageArea_zoomChanged: on a screen of ratio 2, slider value 100
        // gives 100 / (100 * 2) = 0.5.
        if (ImageArea* area = currentImageArea()) area->setZoom(float(value / (100.0 * m_devicePixelRatio)));
    });
    connect(ui->faceSelectionWidget, &FaceSelectionWidget::faceSelected, this, [this](QRect face) {
        PageItemWidget* item = ui->pageGridView->currentItem();
        if (!item) return;
        ImageArea* area = item->imageArea();
        // The region is worked out at the time of the click from the model shown then, so it
        // respects that photo's present crop and transformation.
        const QRect region = faceZoomRegion(face, area->imageModel());
        area->setShownRegion(QRectF(area->regionLimitedToMaxZoom(region)));
    });
    // Look groups (the libraries are local; the panels keep the groups).
    {
        LooksLibrary input(Environment::looksFolder() + QStringLiteral("/Input"));
        input.scanFolder(QString());
        ui->preprocessWidget->setCorrectiveFilterGroups(input.groups());
        LooksLibrary output(Environment::looksFolder() + QStringLiteral("/Output"));
        output.scanFolder(QString());
        ui->looksViewWidget->setLookGroups(output.groups());
        // The looks panel works on the model of the looks view, so this line needs the groups to
        // have been handed to that view first.
        ui->looksWidget->setLooksModel(ui->looksViewWidget->looksModel());
        connect(ui->looksViewWidget, &LooksViewWidget::strengthChanged, ui->looksWidget, &LooksWidget::setStrength);
        LooksLibrary sky(Environment::pluginFolder() + QStringLiteral("/lut/sky"));
        sky.scanFolder(QString());
        // The identifiers are replaced before the groups reach the panels. The colour and
        // graduated filter panels receive the same Look objects, so one pass serves both.
        useFixedLookIds(sky.groups());
        ui->colorWidget->setSkyLookGroups(sky.groups());
        ui->graduatedFilterWidget->setSkyLookGroups(sky.groups());
        LooksLibrary green(Environment::pluginFolder() + QStringLiteral("/lut/foliage/green"));
        green.scanFolder(QStringLiteral("foliage/"));
        LooksLibrary brown(Environment::pluginFolder() + QStringLiteral("/lut/foliage/brown"));
        brown.scanFolder(QStringLiteral("foliage/"));
        // The joined list is temporary, but it holds pointers, so the looks in both libraries are
        // changed.
        useFixedLookIds(green.groups() + brown.groups());
        ui->colorWidget->setFoliageLookGroups(green.groups(), brown.groups());
        ui->graduatedFilterWidget->setFoliageLookGroups(green.groups(), brown.groups());
    }
    // Every correction panel reports to one slot.
    connect(ui->toneWidget, &ToneWidget::changed, this, &MainWindow::on_settingsChanged);
    connect(ui->colorWidget, &ColorWidget::changed, this, &MainWindow::on_settingsChanged);
    // Besides applying the change, this copies the strength to the floating widget, so the two
    // controls show the same value whichever one was moved.
    connect(ui->looksWidget, &LooksWidget::changed, this, [this](bool moving) {
        m_floatingWidget->setLooksStrength(ui->looksWidget->strength());
        applyPanelChange(ui->looksWidget, moving);
    });
    connect(ui->detailsWidget, &DetailsWidget::changed, this, &MainWindow::on_settingsChanged);
    connect(ui->faceWidget, &FaceWidget::changed, this, &MainWindow::on_settingsChanged);
    connect(ui->eyesWidget, &EyesWidget::changed, this, &MainWindow::on_settingsChanged);
    connect(ui->skinWidget, &SkinWidget::changed, this, &MainWindow::on_settingsChanged);
    connect(ui->makeupWidget, &MakeupWidget::changed, this, &MainWindow::on_settingsChanged);
    connect(ui->preprocessWidget, &PreprocessWidget::changed, this, &MainWindow::on_settingsChanged);
    connect(ui->pageGridView, &PageGridView::changed, this, &MainWindow::on_settingsChanged);
    connect(ui->finishingToolsWidget, &FinishingToolsWidget::changed, this, &MainWindow::on_settingsChanged);
    connect(ui->graduatedFilterWidget, &GraduatedFilterWidget::changed, this, &MainWindow::on_settingsChanged);
    connect(ui->quickCorrectWidget, &QuickCorrectWidget::changed, this, &MainWindow::on_settingsChanged);
    // The raw panel reports to a slot of its own, apart from the other correction panels.
    connect(ui->RawAdjustmentsWidget, &RAWAdjustmentsWidget::changed, this, &MainWindow::on_settingsChanged_raw);
    // Mode 0 develops the current photo alone. Mode 1 sends all open raw photos to the raw editor,
    // with the current one named. Other values do nothing.
    connect(ui->RawAdjustmentsWidget, &RAWAdjustmentsWidget::requestEditor, this, [this](int mode) {
        if (mode == 0) {
            if (m_currentImage) developRawImages({m_currentImage});
        } else if (mode == 1) {
            // Taken when the request arrives, so photos opened since start are included; an empty
            // list starts no editor.
            const QList<SharedVmrImage> raws = m_openFileManager->openRawImages();
            if (!raws.isEmpty()) openInRawEditor(raws, m_currentImage);
        }
    });
    connect(ui->cancelButton, &QAbstractButton::clicked, this, &MainWindow::mainCancelClicked);
    connect(ui->applyButton, &QAbstractButton::clicked, this, &MainWindow::mainApplyClicked);
    // Automatic collapsing, reaching the ten panels by name.
    for (QWidget* panel : QList<QWidget*>{ui->colorWidget, ui->detailsWidget, ui->eyesWidget, ui->toneWidget,
                                          ui->faceWidget, ui->makeupWidget, ui->skinWidget, ui->finishingToolsWidget,
                                          ui->graduatedFilterWidget, ui->RawAdjustmentsWidget})
        connect(ui->autoCollapseButton, SIGNAL(toggled(bool)), panel, SLOT(setAutoCollapse(bool)));
    // The choice is stored here, apart from the panels' own reaction. The constructor sets the
    // button from the stored value near its end, when these connections are in place, so a changed
    // state reaches the panels the same way as a click.
    connect(ui->autoCollapseButton, &QAbstractButton::toggled, this,
            [](bool checked) { Environment::storeSetting(QStringLiteral("AutoCollapse"), checked); });
    // The V3 adjustments switch.
    connect(ui->uniqueV3Button, SIGNAL(toggled(bool)), this, SLOT(disableV3Adjustments(bool)));
    connect(ui->uniqueV3Button, &QAbstractButton::toggled, this,
            [](bool checked) { Environment::storeSetting(QStringLiteral("DisableV3Adjustments"), checked); });
    // Notices of switched-off V3 adjustments.
    for (GenericToolWidget* panel : QList<GenericToolWidget*>{ui->colorWidget, ui->looksWidget, ui->preprocessWidget,
                                                              ui->finishingToolsWidget, ui->graduatedFilterWidget})
        connect(panel, &GenericToolWidget::displayV3Limits, this, &MainWindow::onDisplayV3Limits);
    connect(ui->looksViewWidget, &LooksViewWidget::displayV3Limits, this, &MainWindow::onDisplayV3Limits);
    // Mode changes rebuild the preset and look views.
    connect(this, &MainWindow::vmoModeChanged, ui->presetCarousel, &PresetCarousel::buildCarousel);
    connect(this, &MainWindow::vmoModeChanged, ui->presetWidget, &PresetWidget::onVmoModeChanged);
    connect(this, &MainWindow::vmoModeChanged, ui->looksViewWidget, &LooksViewWidget::onVmoModeChanged);
    // Navigator fold, page size and view buttons.
    connect(ui->showButton, &QAbstractButton::toggled, this, [this](bool checked) {
        ui->showButton->setArrowType(checked ? Qt::DownArrow : Qt::RightArrow);
        Environment::storeSetting(QStringLiteral("ShowNavigator"), checked);
    });
    // Slots run in the order they were connected, so the open list has the new page size before
    // the button and menu texts are adapted.
    connect(this, &MainWindow::pageSizeChanged, m_openFileManager, &OpenFileManager::setPageSize);
    connect(this, &MainWindow::pageSizeChanged, this, [this](int n) {
        ui->closeAndSaveButton->setText(n > 1 ? tr("Save/Next Page") : tr("Close and Save"));
    });
    connect(this, &MainWindow::pageSizeChanged, this, [this](int n) {
        // The last argument lets the translation pick a singular or plural form: page size 1 takes
        // the form for one image, page size 6 the one for several.
        ui->actionNextPage->setText(tr("Next Image(s)", nullptr, n));
        ui->actionPreviousPage->setText(tr("Previous Image(s)", nullptr, n));
    });
    // Mode 0 is the single view, 1 the double view and 2 the view of six. Modes 0 and 1 both show
    // one image per page and differ in how the grid displays it.
    connect(ui->singleViewButton, &QAbstractButton::clicked, this, [this] { selectViewMode(0); });
    connect(ui->doubleViewButton, &QAbstractButton::clicked, this, [this] { selectViewMode(1); });
    connect(ui->nUpViewButton, &QAbstractButton::clicked, this, [this] { selectViewMode(2); });
    // Returns to the single view without going through selectViewMode, which would centre the
    // preview slider and apply the zoom mode again. Here the slider is reset instead.
    connect(ui->viewResetButton, &QAbstractButton::clicked, this, [this] {
        ui->singleViewButton->setChecked(true);
        emit pageSizeChanged(1);
        ui->pageGridView->setCurrentViewMode(0);
        ui->zoomLockButton->setEnabled(false);
        ui->toggleQuickCorrectButton->setEnabled(false);
        // The current item is looked up when the timer fires, because the page can be rebuilt in
        // the meantime and a pointer taken now could be stale. With the window as context, the
        // call is dropped if the window is gone.
        QTimer::singleShot(100, this, [this] {
            if (PageItemWidget* item = ui->pageGridView->currentItem()) item->imageArea()->resetPreviewSlider();
        });
        Environment::storeSetting(QStringLiteral("ViewMode"), 0);
    });
    connect(ui->actionSingleView, &QAction::triggered, ui->singleViewButton, &QAbstractButton::click);
    // The menu entries press the view buttons, so the menu and the buttons share one path. A
    // disabled button ignores click().
    connect(ui->actionDualView, &QAction::triggered, ui->doubleViewButton, &QAbstractButton::click);
    connect(ui->actionSixUpView, &QAction::triggered, ui->nUpViewButton, &QAbstractButton::click);
    // Face display and parameter export.
    connect(ui->actionShow_Face_Detection, &QAction::triggered, this,
            [](bool checked) { AppStateManager::instance()->setShowDetectedFaces(checked); });
    // The page grid lays the face overlays itself on the same signal.
    connect(AppStateManager::instance(), &AppStateManager::faceStateChanged, this, [this] {
        // setChecked does not emit triggered, so this update cannot run back into the handler
        // above.
        ui->actionShow_Face_Detection->setChecked(AppStateManager::instance()->showDetectedFaces());
    });
    connect(ui->actionExport_To_API, &QAction::triggered, this, [this] { onExportToAPI(this); });
    // Side bars, the clipping switches, the navigator and the window as last stored.
    restoreViewSettings();
    // Side-bar toggles, by name.
    connect(ui->leftToolBarToggle, SIGNAL(toggled(bool)), this, SLOT(on_leftToolBarToggled(bool)));
    // The side-bar toggles are connected after restoreViewSettings, so setting them there does not
    // run these slots through the connections made here. The slots are named as text and resolved
    // at run time: a renamed slot still compiles but is no longer called.
    connect(ui->rightToolBarToggle, SIGNAL(toggled(bool)), this, SLOT(on_rightToolBarToggled(bool)));
    // Built-in and user presets.
    readPresets();
    // Usage folders.
    const QString apptrack =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/corvanta/apptrack/");
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Both folders are created before the batch writer and the tracker get paths inside them.
    QDir().mkpath(apptrack);
    QDir().mkpath(appData);
    // Usage metrics.
    m_batchWriter = new MetricsBatchWriter(apptrack, metricsProductName(), QCoreApplication::applicationVersion(),
                                           QStringLiteral("v3"));
    m_metricsTracker = new MetricsTracker((appData + QStringLiteral("/metrics.db")).toStdString());
    // The tracker has to run before the next line records an event and before openStartupDocument,
    // which records the opened files without testing the pointer.
    m_metricsTracker->Start();
    if (m_singleImageMode) m_metricsTracker->EventTrack("import", "image_opened", "1");
    // The start-up document.
    openStartupDocument(platform, parameters);
    // Preset commands and the version on the About button.
    connect(ui->presetWidget, &PresetWidget::requestCreateNewPreset, this, &MainWindow::createPreset);
    connect(ui->presetWidget, &PresetWidget::requestDeletePreset, this, &MainWindow::deletePreset);
    connect(ui->presetWidget, &PresetWidget::requestDeleteGroup, this, &MainWindow::deleteGroup);
    ui->aboutButton->setText(tr("About v:") + QStringLiteral("3.6.1.1299"));
    // File and edit commands, the window keys and the quick-correction rows.
    connectWindowCommands();
    createShortcutActions();
    startUpdateCheck();
    // The space bar shows the original while held.
    auto* spaceBar = new SpaceBarFilter(this);
    // Installed on the application, the filter sees key events for whichever widget has the focus.
    // It is a child of the window, so it is removed together with it.
    qApp->installEventFilter(spaceBar);
    connect(spaceBar, &SpaceBarFilter::spacePressed, this, [this] {
        if (PageItemWidget* item = ui->pageGridView->currentItem())
            item->imageArea()->setDisplayMode(AbstractImageArea::DisplayBefore);
    });
    connect(spaceBar, &SpaceBarFilter::spaceReleased, this, [this] {
        if (PageItemWidget* item = ui->pageGridView->currentItem())
            item->imageArea()->setDisplayMode(AbstractImageArea::DisplaySplit);
    });
    // The stored view mode (a value no button stands for clicks nothing).
    QSettings settings = appSettings();
    // Without a stored value, host-apply mode starts with six images and other modes with one.
    // Pressing the button runs selectViewMode, so page size, related buttons and zoom follow; this
    // must therefore come after the buttons are connected.
    switch (settings.value(QStringLiteral("ViewMode"), m_options->hostApplyMode ? 2 : 0).toInt()) {
    case 0: ui->singleViewButton->click(); break;
    case 1: ui->doubleViewButton->click(); break;
    case 2: ui->nUpViewButton->click(); break;
    default: break;
    }
    ui->autoCollapseButton->setChecked(settings.value(QStringLiteral("AutoCollapse"), true).toBool());
    // The V3 adjustments switch as stored (the Wendrel edition has none).
    bool v3Disabled = false;
    // Here the flag stays false whatever is stored, because with the button hidden the user could
    // not switch the adjustments on again.
    if (QCoreApplication::applicationName() == QLatin1String("Velmora Wendrel v3")) {
        ui->uniqueV3Button->hide();
        ui->uniqueV3GroupBox->hide();
    } else {
        v3Disabled = settings.value(QStringLiteral("DisableV3Adjustments"), false).toBool();
    }
    {
        // setChecked emits only when the state changes, so it cannot be relied on to apply the
        // stored value. The signal is blocked and disableV3Adjustments is called once below, for
        // either value and without storing it again.
        const QSignalBlocker blocker(ui->uniqueV3Button);
        ui->uniqueV3Button->setChecked(v3Disabled);
    }
    disableV3Adjustments(v3Disabled);
    // Favourites.
    ui->presetWidget->loadFavorites();
    ui->looksViewWidget->loadFavorites();
    // From here on what the user changes reaches the disk at once.
    connectUserDataSaving();
    // A job handed over at start.
    if (m_options->jobMode && m_options->filesToOpen.isEmpty() && !m_options->jobConfiguration.presetName.isEmpty())
        loadJobManifest(m_options->jobConfiguration);
}

MainWindow::~MainWindow() {
    // Takes back one override cursor left from a running operation, so the pointer does not keep
    // its waiting shape after the window has gone.
    if (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
    // Comes first, while the form, the presets and the options it may need still exist.
    saveUserData();
    // The form's widgets go with the window; the loader and the grid may still hold
    // connections into it until then.
    disconnectCurrentImage();
    delete ui;
    // eventFilter tests this pointer, so events arriving during the rest of the destructor do not
    // reach through the deleted form.
    ui = nullptr;
    delete m_copiedSettings;
    // The entry leaves the stack before it is deleted; otherwise the manager, which lives until
    // the event loop removes it, would hold a dangling pointer.
    m_globalOperationsManager->remove(m_windowOperation);
    delete m_windowOperation;
    m_globalOperationsManager->deleteLater();
    m_metricsTracker->Stop();
    // The last batch is written after the tracker has stopped, so no further event is missed, and
    // before the tracker is deleted, since the writer reads from it.
    m_batchWriter->writeBatch(*m_metricsTracker, true);
    // The two keys are names in the user's settings. With a different spelling, values stored by
    // earlier runs would no longer be found.
    Environment::storeSettings(
        {{QStringLiteral("WindowGemetry"), saveGeometry()}, {QStringLiteral("WindowState"), saveState(0)}});
    // The shared references to images and presets are released before the preset manager is
    // deleted.
    m_shownPage.clear();
    m_currentImage.reset();
    m_latestPersistentPreset.reset();
    delete m_presetManager;
    delete m_metricsTracker;
    delete m_batchWriter;
    delete m_options;
}

// --- Construction helpers ------------------------------------------------------------

void MainWindow::readPresets() {
    // Has to run before openStartupDocument: the start-up preset is looked up in the catalogue
    // filled here, and the connections that hand the current image to the panels are made here as
    // well.
    QStringList files;
    if (m_options->partnerBuild) {
        files << QStringLiteral(":/presets/quorl.preset");
    } else {
        // The product's own preset file comes first and the shared files follow in the order of
        // the list; the groups keep that order in the views.
        files << (QString::fromUtf8(Environment::appNameRaw()) == QLatin1String("Velmora Trovane")
                      ? QStringLiteral(":/presets/trovane.preset")
                      : QStringLiteral(":/presets/omnira.preset"));
        for (const char* name : {"solvane", "dornisca", "femtrel", "brisolde", "calvette", "gavrelle", "outdoors"})
            files << QStringLiteral(":/presets/%1.preset").arg(QLatin1String(name));
    }
    QList<PresetGroup*> groups;
    for (const QString& file : files) {
        PresetCatalog catalog(file, true, true);
        // The catalogue is local to the loop pass, so its groups are taken over before it is
        // destroyed.
        groups += catalog.takeGroups();
    }
    ui->presetWidget->setPresetManager(m_presetManager);
    UserPresetFolder userFolder{QString()};
    userFolder.scan();
    // The user's groups go after the built-in ones. As above, they are taken out of a local object
    // that ends with this method.
    groups += userFolder.takeGroups();
    // A damaged file loses presets from view: the user hears of it the first time, once
    // the window is there.
    if (const QList<DamagedPresetFile> damaged = userFolder.newlyDamaged(); !damaged.isEmpty())
        QTimer::singleShot(0, this, [this, damaged] { tellDamagedPresetFiles(damaged); });
    // The preset views follow the catalogue; these are made before it gets its groups.
    PresetManager* p = m_presetManager;
    connect(p, &PresetManager::presetGroupsChanged, ui->presetCarousel, &PresetCarousel::setPresetGroups);
    connect(p, &PresetManager::presetAdded, ui->presetCarousel, &PresetCarousel::presetAdded);
    connect(p, &PresetManager::presetChanged, ui->presetCarousel, &PresetCarousel::presetChanged);
    connect(p, &PresetManager::presetGroupAboutToBeRemoved, ui->presetCarousel, &PresetCarousel::presetGroupAboutToBeRemoved);
    connect(p, &PresetManager::presetRemoved, ui->presetCarousel, &PresetCarousel::presetRemoved);
    connect(p, &PresetManager::presetGroupsChanged, ui->presetWidget, &PresetWidget::setPresetGroups);
    p->setPresetGroups(groups);
    // The window's own reference is dropped when its group goes, so a removed preset is not kept
    // alive or offered as the latest one.
    connect(p, &PresetManager::presetGroupAboutToBeRemoved, this, [this](PresetGroup* group) {
        if (m_latestPersistentPreset && m_latestPersistentPreset->ownerGroup() == group) m_latestPersistentPreset.reset();
    });
    connect(p, &PresetManager::presetRemoved, this, [this](QSharedPointer<Preset> preset) {
        if (m_latestPersistentPreset == preset) m_latestPersistentPreset.reset();
    });
    // Slots run in connection order: on removal of a group the carousel and the reference above
    // are dealt with first, then the group's file, and the preset panel hears of it last.
    connect(p, &PresetManager::presetGroupAboutToBeRemoved, this, &MainWindow::removeGroupFile);
    // The two slots form a pair around a change of image: the old image is released before the
    // index moves, and the new one is attached once the index has changed.
    connect(m_openFileManager, &OpenFileManager::currentFileWillChange, this, &MainWindow::releaseCurrentImage);
    connect(m_openFileManager, &OpenFileManager::currentFileIndexChanged, this, &MainWindow::switchCurrentImage);
    connect(p, &PresetManager::presetGroupAdded, ui->presetCarousel, &PresetCarousel::insertGroup);
    connect(ui->presetWidget, &PresetWidget::requestAppendPresetGroup, p, &PresetManager::appendGroup);
    connect(p, &PresetManager::presetGroupAdded, ui->presetWidget, &PresetWidget::insertPresetGroup);
    connect(p, &PresetManager::presetGroupAboutToBeRemoved, ui->presetWidget, &PresetWidget::presetGroupAboutToBeRemoved);
    connect(p, &PresetManager::presetAboutToBeRemoved, ui->presetWidget, &PresetWidget::presetAboutToBeRemoved);
    // Usage events and clipping.
    connect(ui->presetWidget, &PresetWidget::appEventGenerated, this, &MainWindow::appEventTriggered);
    connect(ui->looksViewWidget, &LooksViewWidget::appEventGenerated, this, &MainWindow::appEventTriggered);
    connect(ui->looksWidget, &LooksWidget::appEventGenerated, this, &MainWindow::appEventTriggered);
    connect(ui->presetWidget, &PresetWidget::appNumEventGenerated, this, &MainWindow::appNumEventTriggered);
    connect(ui->presetWidget, &PresetWidget::appTxtEventGenerated, this, &MainWindow::appTxtEventTriggered);
    connect(ui->histogram, &HistogramWidget::changed, this, &MainWindow::on_histogramClippingChanged);
}

// Writes one line per file. The wording depends on keptAs: when it is empty, no copy was kept and
// the line does not mention one. The box goes through runMessageBox, so a hook can answer it.
void MainWindow::tellDamagedPresetFiles(const QList<DamagedPresetFile>& damaged) {
    QStringList lines;
    for (const DamagedPresetFile& file : damaged)
        lines << (file.keptAs.isEmpty()
                      ? tr("%1 is damaged; the presets before the damage are shown.")
                            .arg(QDir::toNativeSeparators(file.path))
                      : tr("%1 is damaged; the presets before the damage are shown, and the whole file is kept as %2.")
                            .arg(QDir::toNativeSeparators(file.path), QDir::toNativeSeparators(file.keptAs)));
    QMessageBox box(this);
    box.setObjectName(QStringLiteral("largeMessageBox"));
    box.setIcon(QMessageBox::Warning);
    box.setText(tr("Some of your presets could not be read."));
    box.setInformativeText(lines.join(QLatin1Char('\n')));
    box.setStandardButtons(QMessageBox::Ok);
    runMessageBox(&box);
}

// Turns the application name into the name used for metrics. Names not listed pass through
// unchanged, and only two of the products get a suffix for the way the window is run.
QString MainWindow::metricsProductName() const {
    QString name = QCoreApplication::applicationName();
    const QString appName = Environment::appName();
    if (appName == QLatin1String("Velmora Omnira v3")) name = QStringLiteral("Velmora Omnira");
    else if (appName == QLatin1String("Velmora Wendrel v3")) name = QStringLiteral("Velmora Wendrel");
    else if (appName == QLatin1String("Velmora Darrow v3")) name = QStringLiteral("Velmora Darrow");
    if (appName == QLatin1String("Velmora Omnira v3") || appName == QLatin1String("Velmora Trovane")) {
        // Single-image mode is tested first, so a window that is neither in file mode nor a
        // standalone program gets " PS" and not " LR". A standalone window in file mode gets no
        // suffix.
        if (m_singleImageMode) name += QStringLiteral(" PS");
        else if (!m_options->standaloneProgram) name += QStringLiteral(" LR");
    }
    return name;
}

// A preset named in the options comes first, then the last used one from its file, then the first
// of the catalogue. The result is null when that catalogue is empty and no last used preset could
// be read.
QSharedPointer<Preset> MainWindow::startupPresetForFiles() {
    if (!m_options->defaultPresetName.isEmpty()) {
        QSharedPointer<Preset> preset = m_presetManager->findPresetByName(m_options->defaultPresetName);
        if (!preset) {
            qDebug() << "Chosen preset not found:" << m_options->defaultPresetName;
            // A named preset that does not exist falls back to the first one; the last used preset
            // is not consulted in that case.
            preset = m_presetManager->firstPreset();
        }
        return preset;
    }
    QSharedPointer<Preset> read;
    QFile file(Environment::lastUsedPresetPath());
    if (file.exists() && file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QXmlStreamReader reader(&file);
        // The first start element is the document's root. A root other than "profile" is skipped
        // with everything inside it, which leaves no preset read.
        while (reader.readNextStartElement()) {
            if (reader.name() == QLatin1String("profile")) read = Preset::readXml(reader, false, true);
            else reader.skipCurrentElement();
        }
        // A file that breaks off or is malformed yields no preset, even if part of one was read;
        // the first preset of the catalogue is used instead.
        if (reader.hasError() && read) read.reset();
    }
    if (read) {
        // Compared by parameters, not by name. If the catalogue holds the same settings, its own
        // object is returned, so the photos refer to the listed preset and not to a separate copy.
        const QSharedPointer<Preset> known = m_presetManager->findPresetByParams(*read->params());
        return known ? known : read;
    }
    return m_presetManager->firstPreset();
}

// File mode opens the files given at start with the start-up preset. Otherwise one image is built
// around the caller's platform object and added to the open list. It relies on the presets, the
// metrics tracker and the connections from readPresets.
void MainWindow::openStartupDocument(QVMRPlatform* platform, QVMRParams* parameters) {
    if (m_options->fileMode) {
        const QSharedPointer<Preset> preset = startupPresetForFiles();
        if (!preset && m_options->defaultPresetName.isEmpty()) {
            qDebug() << "No presets loaded";
            initialized = false;
            QCoreApplication::exit(2);
        }
        // In place before setOpenFiles below, so the list has its default preset when the photos
        // are added.
        m_openFileManager->setDefaultPreset(preset);
        QStringList start;
        if (m_options->jobMode) {
            // In job mode nothing is opened here; the paths already in the list only decide
            // whether the commands below are enabled.
            start = m_openFileManager->openFilePaths();
        } else if (!m_options->filesToOpen.isEmpty()) {
            start = OpenFileManager::supportedFilesOf(m_options->filesToOpen);
            // A smaller count means some files were filtered out. With three given and two
            // supported, the user gets the milder message and the two are opened; with none left,
            // the message announces the end.
            if (start.size() != m_options->filesToOpen.size()) {
                showUnsupportedFormatMessage(start.isEmpty()
                                                 ? tr("Files are in unsupported format, the application will close")
                                                 : tr("One or more files are in unsupported format"));
                if (start.isEmpty()) {
                    qDebug() << "Files are in unsupported format";
                    initialized = false;
                    QCoreApplication::exit(2);
                }
            }
            if (!start.isEmpty()) {
                m_metricsTracker->EventTrack("import", "image_opened", QString::number(start.size()).toStdString());
                // RAW photos given at start-up are routed as any others, asked before shown.
                askRawChoiceBeforeOpening(start);
                m_openFileManager->setOpenFiles(start);
                routeRawFiles(start);
            }
        }
        // The list's signals are connected to onOpenFileListChanged only below, after the files
        // were opened, so the state at start is set by hand.
        ui->actionSync->setEnabled(!start.isEmpty());
        ui->syncButton->setEnabled(!start.isEmpty());
        setImageCommandsEnabled(!start.isEmpty());
        // Command availability follows the open list.
        connect(m_openFileManager, &OpenFileManager::currentFileIndexChanged, this, [this] { onOpenFileListChanged(); });
        connect(m_openFileManager, &OpenFileManager::openImagesChanged, this, [this] { onOpenFileListChanged(); });
        return;
    }
    m_openFileManager->setDefaultPreset(m_presetManager->defaultPreset(QString::fromUtf8(Environment::appNameRaw())));
    // Without a platform object there is no image to show; the default preset has been set all the
    // same.
    if (!platform) return;
    SharedVmrImage image(new VmrImage(QString()), deleteLaterImage);
    // Missing parameters and a first block whose vmOpacity is -1 are treated alike: the image gets
    // the default settings.
    if (parameters && parameters->block(0).vmOpacity != -1) {
        // Settings equal to a known preset are applied as that preset, so it can be shown as
        // chosen; others are applied as a copy of the bare parameters. NO_UNDO keeps this starting
        // state out of the undo history.
        const QSharedPointer<Preset> known = m_presetManager->findPresetByParams(*parameters);
        if (known) image->setPreset(known, QString(), NO_UNDO);
        else image->setCorrectionParamsGF(QVMRParams(*parameters), QString(), NO_UNDO);
    } else {
        image->setPreset(m_openFileManager->defaultParams(), QString(), NO_UNDO);
    }
    // The platform, the sizes and the load status are set before addImages, because adding the
    // image makes the open list announce it to the window and its panels.
    image->setPlatform(platform);
    image->setDetector(new VMRDetector());
    image->setImageSizes(platform->fullImageSize(), platform->lowResImageSize());
    image->setLoadStatus(LowResLoaded);
    image->setAvailableImages(ImageTypes(LowResOriginal | FullResOriginal));
    image->setImages(ImageTypes(LowResOriginal | FullResOriginal));
    m_openFileManager->addImages({image}, true);
}


// --- Form operations -----------------------------------------------------------------

void MainWindow::hideHostApplyControls() {
    // Goes through the four cells of the second row of the button grid. A cell may be empty or
    // hold something other than a widget, hence the two null tests.
    for (int column = 0; column < 4; ++column) {
        QLayoutItem* cell = ui->actionButtonsGridLayout->itemAtPosition(1, column);
        QWidget* widget = cell ? cell->widget() : nullptr;
        if (!widget) continue;
        // Actions can also be reached from a menu or by a shortcut, so hiding the button alone
        // would not switch them off.
        for (QAction* action : widget->actions()) action->setEnabled(false);
        widget->hide();
    }
    ui->menuView->removeAction(ui->actionSixUpView);
    ui->menuFile->removeAction(ui->actionSaveAndClose);
    ui->quickCorrectWidget->setEnabled(false);
    ui->quickCorrectWidget->hide();
}

// One switch for the commands that need an open photo. It is used at start and again from
// onOpenFileListChanged, so a new command of this kind belongs in one of the two lists.
void MainWindow::setImageCommandsEnabled(bool enabled) {
    for (QAction* action : {ui->actionSave, ui->actionSaveAs, ui->actionSaveAll, ui->actionSaveAndClose,
                            ui->actionClose, ui->actionCloseAll, ui->actionPrint, ui->actionCopySettings,
                            ui->actionSingleView, ui->actionDualView, ui->actionSixUpView, ui->actionFirstImage,
                            ui->actionPreviousPage, ui->actionNextPage, ui->actionLastImage})
        action->setEnabled(enabled);
    // The casts give the list one element type; buttons of different classes could not be deduced
    // together.
    for (QWidget* widget : {static_cast<QWidget*>(ui->closeAndSaveButton), static_cast<QWidget*>(ui->saveAllButton),
                            static_cast<QWidget*>(ui->applyButton)})
        widget->setEnabled(enabled);
}

void MainWindow::placeFloatingWidget() {
    // Puts the widget at the top right, under the menu bar and the toolbar, 2 pixels from the
    // edge. In a window 1200 pixels wide, a widget of 200 goes to x = 998.
    m_floatingWidget->move(width() - m_floatingWidget->width() - 2, menuBar()->height() + ui->top_toolbar->height());
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    // The position depends on the window's width, so it is worked out again after each change of
    // size.
    QMainWindow::resizeEvent(event);
    placeFloatingWidget();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // A click on the home screen opens files, unless it is busy.
    if (ui && (watched == ui->homeScreen || watched == ui->homeScreen->viewport()) &&
        event->type() == QEvent::MouseButtonPress && !(m_spinner && m_spinner->isSpinning())) {
        // The position is relative to the watched widget, so it is tested against that widget's
        // own rectangle. A press that opens the file dialog is consumed; while the spinner turns,
        // it passes on as usual.
        const auto* press = static_cast<QMouseEvent*>(event);
        if (static_cast<QWidget*>(watched)->rect().contains(press->pos())) {
            on_actionOpen_triggered();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::on_leftToolBarToggled(bool checked) {
    qDebug() << "on_leftToolBarToggled" << checked;
    ui->left_toolbar->setVisible(checked);
    ui->leftToolBarToggle->setArrowType(checked ? Qt::LeftArrow : Qt::RightArrow);
    Environment::storeSetting(QStringLiteral("leftToolBar"), checked);
}

// The bar and the floating strength widget replace each other, so the strength can be reached in
// both states. The constructor also calls this slot directly when the toggle is hidden.
void MainWindow::on_rightToolBarToggled(bool checked) {
    qDebug() << "on_rightToolBarToggled" << checked;
    placeFloatingWidget();
    // The floating widget has no place in a layout and overlaps its siblings, so it is brought to
    // the front before it is shown.
    if (!checked) m_floatingWidget->raise();
    m_floatingWidget->setVisible(!checked);
    ui->right_toolbar->setVisible(checked);
    ui->rightToolBarToggle->setArrowType(checked ? Qt::RightArrow : Qt::LeftArrow);
    Environment::storeSetting(QStringLiteral("rightToolBar"), checked);
}

// Sets the page size, the grid and the buttons for one view mode and stores it. setChecked does
// not emit clicked, so marking the button here does not call this method again.
void MainWindow::selectViewMode(int mode) {
    QSettings settings = appSettings();
    if (mode == 2) {
        ui->nUpViewButton->setChecked(true);
        emit pageSizeChanged(6);
        // The lock button keeps its state while it is disabled in the other modes, and that state
        // is given back to the grid here.
        ui->pageGridView->setSynchronize(ui->zoomLockButton->isChecked());
        ui->zoomLockButton->setEnabled(true);
        ui->toggleQuickCorrectButton->setEnabled(true);
        // Takes up the choice last stored, or shown when nothing has been stored yet.
        ui->toggleQuickCorrectButton->setChecked(settings.value(QStringLiteral("ShowAllQuickCorrect"), true).toBool());
    } else {
        (mode == 1 ? ui->doubleViewButton : ui->singleViewButton)->setChecked(true);
        emit pageSizeChanged(1);
        ui->pageGridView->setCurrentViewMode(mode);
        if (mode == 0)
            if (PageItemWidget* item = ui->pageGridView->currentItem()) item->imageArea()->centerPreviewSlider();
        ui->zoomLockButton->setEnabled(false);
        ui->toggleQuickCorrectButton->setEnabled(false);
    }
    if (mode == 0) QTimer::singleShot(0, this, [this] { applyZoomModeToAll(); });
    else applyZoomModeToAll();
    Environment::storeSetting(QStringLiteral("ViewMode"), mode);
}

// The current image's zoom mode is carried over to the whole grid. A checked fill button overrides
// it, and without a current item the images are fitted.
void MainWindow::applyZoomModeToAll() {
    PageItemWidget* item = ui->pageGridView->currentItem();
    int mode = item ? item->imageArea()->zoomMode() : AbstractImageArea::ZoomFit;
    if (ui->zoomToFillButton->isChecked()) mode = AbstractImageArea::ZoomFill;
    ui->pageGridView->setZoomModeAll(mode);
}

void MainWindow::activeImageAreaChanged(int idxOnPage, ImageArea* newArea, ImageArea* oldArea) {
    Q_UNUSED(idxOnPage);
    // The old connection is cut before m_zoomConnection is overwritten below; the other way round,
    // the handle to it would be lost and the old area would go on changing the display.
    if (oldArea) disconnect(m_zoomConnection);
    if (newArea) {
        m_zoomConnection = connect(newArea, &ImageArea::zoomChanged, this, &MainWindow::on_activeImageArea_zoomChanged);
        ui->navigator->setImageArea(newArea);
    }
    // A change of area does not itself emit zoomChanged, so the label and the slider are brought
    // up to date by calling the slot directly.
    if (ImageArea* area = currentImageArea()) on_activeImageArea_zoomChanged(area->zoom());
    ui->cropWidget->setOverlayParent(newArea);
    ui->navigator->activeImageAreaChanged(newArea, oldArea);
    updateQuickCorrectRows();
}

void MainWindow::on_activeImageArea_zoomChanged(float zoom) {
    // In screen pixels: on a screen of device pixel ratio 2, zoom 0.5 shows one image
    // pixel per screen pixel, 100%.
    const int percent = int(double(zoom) * m_devicePixelRatio * 100.0);
    ui->zoomLabel->setText(QStringLiteral("%1%").arg(percent));
    ui->zoomIcon->setText(QStringLiteral("%1%").arg(percent));
    // Without the blocker the slider would send its whole number back as a zoom: 0.336 would be
    // shown as 33 and at once become 0.33.
    const QSignalBlocker blocker(ui->zoomSlider);
    ui->zoomSlider->setValue(percent);
}

void MainWindow::on_histogramClippingChanged(bool bShowWhitesClipping, bool bShowBlacksClipping) {
    Environment::storeSettings({{QStringLiteral("ShowWhitesClipping"), bShowWhitesClipping},
                                {QStringLiteral("ShowBlacksClipping"), bShowBlacksClipping}});
    // Applies to all image areas in the grid, not just the current one, so the images of a page
    // show clipping alike.
    for (ImageArea* area : ui->pageGridView->imageAreas())
        area->setWhitesBlacksClipping(bShowWhitesClipping, bShowBlacksClipping);
}

// --- Commands that arrive with other parts of the window ------------------------------

void MainWindow::mainApplyClicked() {
    // The button emits nothing itself. It asks the operations stack, which the crop and graduated
    // filter panels share; the window's own entry there emits applyActivated when it is accepted.
    m_globalOperationsManager->dispatchFirst();
}

void MainWindow::mainCancelClicked() {
    // The counterpart of mainApplyClicked; the window's own entry answers a cancel with
    // cancelActivated.
    m_globalOperationsManager->dispatchSecond();
}

void MainWindow::appEventTriggered(QString category, QString name) {
    // The preset and look panels are connected to these slots in readPresets, before the
    // constructor creates the tracker, hence the null test here and in the slots below.
    if (m_metricsTracker) m_metricsTracker->EventTrack(category.toStdString(), name.toStdString());
}

void MainWindow::appNumEventTriggered(QString category, QString name, double value) {
    if (m_metricsTracker) m_metricsTracker->EventTrack(category.toStdString(), name.toStdString(), value);
}

void MainWindow::appTxtEventTriggered(QString category, QString name, QString text) {
    if (m_metricsTracker) m_metricsTracker->EventTrack(category.toStdString(), name.toStdString(), text.toStdString());
}

void MainWindow::appTxtEventTriggeredImageSaved(QSharedPointer<Preset> preset, bool cropOn) {
    // The event carries a summary of the parameters used in place of a plain value. The window's
    // own accept passes false for cropOn.
    if (m_metricsTracker) m_metricsTracker->EventTrack("export", "image_saved", usedParametersSummary(preset, cropOn));
}

void MainWindow::onOpenFileListChanged() {
    const int idx = m_openFileManager->currentIndex();
    const int n = m_openFileManager->openImages().size();
    // Settings are passed on to the images after the current one, so the last image has nothing to
    // sync to. With three images, indexes 0 and 1 enable the command and 2 disables it; without a
    // current image the index is negative and it is off as well.
    ui->actionSync->setEnabled(idx >= 0 && idx < n - 1);
    ui->syncButton->setEnabled(idx >= 0 && idx < n - 1);
    setImageCommandsEnabled(idx >= 0);
    if (idx < 0) {
        // With no photo left, an empty name and a null image take the place of the last photo, so
        // the preset and look thumbnails no longer stand for a closed one.
        ui->presetWidget->renderThumbnails(QString(), nullptr);
        ui->looksViewWidget->renderThumbnails(QString(), nullptr);
    }
}
