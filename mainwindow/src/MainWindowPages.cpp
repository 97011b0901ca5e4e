// Page display, preloading and the current image's road from a panel change to an
// undoable step.
#include <QCoreApplication>
#include <QDebug>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QLocale>
#include <QProgressDialog>
#include <QScrollBar>
#include <QSettings>
#include <QUndoGroup>
#include <QUndoStack>
#include <cstring>
#include <memory>

#include "catalogues/PresetManager.h"
#include "documents/SFBFacesModel.h"
#include "documents/FutureContinuations.h"
#include "documents/ImageLoader.h"
#include "documents/ImageModel.h"
#include "environment/environment.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/StartupOptions.h"
#include "views/FloatingWidget.h"
#include "views/ImageArea.h"
#include "views/OpenFileManager.h"
#include "views/WaitingSpinnerWidget.h"

namespace {

// Waits for every future of a step; one finished future first, so a step that adds
// nothing still settles at once.
QFuture<void> collect(QList<QFuture<void>> futures) {
    futures.prepend(Futures::finished());
    return Futures::whenAll(futures);
}

}  // namespace

// --- Page display --------------------------------------------------------------------

void MainWindow::showPage(QList<SharedVmrImage> images) {
    // A request made while a page is loading is dropped, not queued. Nothing is lost by it:
    // onPageLoaded compares what it loaded with the manager's current page and calls showPage
    // again if they differ.
    if (m_pageLoading) {
        qDebug() << "m_pageLoading=true, numPendingLoads=" << m_imageLoader->numPendingLoads();
        return;
    }
    // Set until onPageLoaded clears it. updatePreloadCache also returns while it is set, so
    // preloading does not compete with the page.
    m_pageLoading = true;
    ui->progressLabel->setText(tr("loading..."));
    QList<QFuture<void>> futures;
    // An empty page takes the same road: collect settles at once with no loads to wait for, and
    // onPageLoaded then clears the histogram and the flag.
    if (images.isEmpty()) {
        ui->pageGridView->resetAllViews();
    } else {
        const int pageSize = m_openFileManager->pageSize();
        if (pageSize == 1) ui->pageGridView->displayImages(images, 1, 1, ui->doubleViewButton->isChecked() ? 1 : 0);
        else if (pageSize == 6) ui->pageGridView->displayImages(images, 3, 2, 0);
        ui->pageGridView->setCurrentImage(m_currentImage);
    }
    // The new page must rank above the highest priority the loader reports. With 6 images and a
    // highest of 500, base is 1006 and the page gets 1006 down to 1001. With a highest of 1006,
    // base is 6 + 1006 + 1 = 1013 and the page gets 1013 down to 1008, still above the older page.
    const int highest = m_imageLoader->highestLoadPriority();
    int base = images.size() + 1000;
    if (highest > 1000) base = images.size() + highest + 1;
    for (int k = 0; k < images.size(); ++k) {
        const SharedVmrImage& image = images[k];
        image->setVisibilityStatus(Visible);
        image->setLoadPriority(base - k);
        connect(image.data(), &VmrImage::requestThumbChanged, ui->filmStripWidget, &FilmStripWidget::onThumbUpdated);
        futures.append(m_imageLoader->load(image));
    }
    // The list is captured by value, so onPageLoaded knows which images this load was for even if
    // the current page has changed by then.
    Futures::onFinished(collect(futures), this, [this, images](const QFuture<void>& done) {
        onPageLoaded(images, done.isCanceled());
    });
}

// A load that ends cancelled (its image closed or unloaded meanwhile) still ends the
// page load, or no later page would ever show; only the images that did load are
// marked shown.
void MainWindow::onPageLoaded(const QList<SharedVmrImage>& images, bool cancelled) {
    // Replaces the "loading..." text with the save count, or with nothing if no save is running.
    updateSaveProgress();
    // updatePreloadCache spares these images when it unloads to get under a limit, even if the
    // manager has already moved on to another page.
    m_shownPage = QSet<SharedVmrImage>(images.begin(), images.end());
    // Must be cleared before the showPage call below, which would otherwise return at once and
    // leave the newer page unloaded.
    m_pageLoading = false;
    const QList<SharedVmrImage> current = m_openFileManager->currentPageImages();
    // The comparison includes the order, so the same images in another order are laid out again.
    // On this road the old page is not marked Shown and pageLoaded is not emitted; that is left to
    // the load that matches the current page.
    if (images != current) {
        showPage(current);
        return;
    }
    if (images.isEmpty()) {
        ui->histogram->clearHistogram();
    } else {
        for (const SharedVmrImage& image : images) {
            // The load status matters only after a cancel; otherwise each image of the page is
            // marked. Shown is the status switchCurrentImage waits for before it fills the panels.
            const bool loaded = image->loadStatus() == Loaded || image->loadStatus() == LowResLoaded;
            if (!cancelled || loaded) image->setVisibilityStatus(Shown);
        }
        PageItemWidget* item = ui->pageGridView->currentItem();
        ImageArea* area = item ? item->imageArea() : nullptr;
        ui->cropWidget->setOverlayParent(area);
        // The zoom mode of the current view is carried over to all views of the page. With no
        // current item it falls back to ZoomFit, and a checked fill button overrides both.
        int zoomMode = area ? area->zoomMode() : AbstractImageArea::ZoomFit;
        if (ui->zoomToFillButton->isChecked()) zoomMode = AbstractImageArea::ZoomFill;
        ui->pageGridView->setZoomModeAll(zoomMode);
        ui->pageGridView->setupFaceLayers();
        QSettings settings(Environment::organisationName(), QCoreApplication::applicationName());
        const bool blacks = settings.value(QStringLiteral("ShowBlacksClipping"), false).toBool();
        const bool whites = settings.value(QStringLiteral("ShowWhitesClipping"), false).toBool();
        on_histogramClippingChanged(whites, blacks);
    }
    emit pageLoaded(images);
}

// Picks the open images that follow the page, wrapping round at the end of the list. With 10 open
// images, 0 to 5 on the page and n = 6, the walk starts at 6 and gives 6, 7, 8, 9, 0, 1, so it can
// reach images of the page itself.
QList<SharedVmrImage> MainWindow::preloadCandidates(const QList<SharedVmrImage>& pageImages) const {
    const int n = m_options->preloadSizeRatio * (m_options->multiImageView ? 6 : 1);
    const QList<SharedVmrImage> all = m_openFileManager->openImages();
    QList<SharedVmrImage> result;
    if (all.isEmpty() || pageImages.isEmpty()) return result;
    const int idx = all.indexOf(pageImages.last());
    int i = (idx + 1) % all.size();
    // If the last page image is no longer open, idx is -1 and i never equals it. The walk then
    // starts at 0, and the contains test ends it after one full round.
    while (i != idx) {
        if (result.contains(all[i]) || result.size() >= n) break;
        result.append(all[i]);
        i = (i + 1) % all.size();
    }
    return result;
}

// Frees loaded images over the limits, then loads the next ones once the unloads have settled.
// Normally images is the page and the candidates are worked out from it; with
// preloadOnlyPassedImages the list itself is what gets loaded. A call made while loads are running
// does nothing and is not repeated later.
void MainWindow::updatePreloadCache(QList<SharedVmrImage> images, bool preloadOnlyPassedImages) {
    if (m_pageLoading || m_imageLoader->numPendingLoads() > 0) return;
    const QList<SharedVmrImage> preload = preloadOnlyPassedImages ? images : preloadCandidates(images);
    const QList<SharedVmrImage> loaded = m_imageLoader->loadedImages();
    const QList<SharedVmrImage> pageImages = m_openFileManager->currentPageImages();
    const QSet<SharedVmrImage> onPage(pageImages.begin(), pageImages.end());
    // Ends up as the candidates for the low-resolution pass: loaded images that are neither on the
    // page nor about to be preloaded, less those with full-resolution data, which are taken out in
    // the loop below.
    QSet<SharedVmrImage> toUnload(loaded.begin(), loaded.end());
    toUnload -= onPage;
    toUnload -= QSet<SharedVmrImage>(preload.begin(), preload.end());
    qDebug() << "numPreloaded=" << loaded.size();
    int lowCount = loaded.size();
    int fullCount = 0;
    QSet<SharedVmrImage> fullOffPage;
    for (const SharedVmrImage& image : loaded) {
        if (!image->availableImages().testFlag(FullResOriginal)) continue;
        ++fullCount;
        if (!onPage.contains(image)) {
            fullOffPage.insert(image);
            // An image with full-resolution data belongs to the full pass alone. Left in both
            // sets, it could be unloaded and counted twice.
            toUnload.remove(image);
        }
    }
    qDebug() << "numPreloadedFull=" << fullCount;
    QList<QFuture<void>> futures;
    const QList<SharedVmrImage> open = m_openFileManager->openImages();
    // Every open image off the page stops asking for full resolution and loses its Shown or
    // Visible status, whether or not it is unloaded below.
    for (const SharedVmrImage& image : open) {
        if (onPage.contains(image)) continue;
        image->setShouldComputeFullRes(false);
        image->setVisibilityStatus(Preloaded);
    }
    // Images that are loaded but no longer open go first, whatever the limits say. The counts are
    // lowered with them, so the passes below judge by what will remain.
    for (const SharedVmrImage& image : loaded) {
        if (open.contains(image)) continue;
        futures.append(m_imageLoader->unload(image));
        if (fullOffPage.contains(image)) --fullCount;
        else --lowCount;
    }
    const int fullLimit = m_options->fullResPreloadLimit;
    // Going over the limit clears down to half of it, so that the next few images do not each
    // cause another unload. With a limit of 8 and 9 loaded, 5 are dropped and 4 remain, provided
    // enough of them are off the page.
    if (fullCount > fullLimit) {
        for (const SharedVmrImage& image : open) {
            if (!fullOffPage.contains(image) || m_shownPage.contains(image) || fullCount <= fullLimit / 2) continue;
            futures.append(m_imageLoader->unload(image));
            --fullCount;
            qDebug() << "UNLOAD FULL=" << image->filePath();
        }
    }
    const int lowLimit = m_options->lowResPreloadLimit;
    if (lowCount > lowLimit) {
        // The low-resolution pass halves in the same way but also keeps what the film strip is
        // showing, so the count can stay above half the limit.
        const QList<SharedVmrImage> film = m_openFileManager->filmstripVisibleImages();
        for (const SharedVmrImage& image : open) {
            if (!toUnload.contains(image) || m_shownPage.contains(image) || lowCount <= lowLimit / 2 ||
                film.contains(image))
                continue;
            futures.append(m_imageLoader->unload(image));
            --lowCount;
            qDebug() << "UNLOAD LOW=" << image->filePath();
        }
    }
    // Loading waits for the unloads. The full pass does not look at the preload list, so an image
    // it has just dropped may be one that is loaded again here.
    Futures::onFinished(collect(futures), this, [this, images, preload](const QFuture<void>& done) {
        if (!done.isCanceled()) loadPreloadImages(images, preload);
    });
}

void MainWindow::loadPreloadImages(const QList<SharedVmrImage>& images, const QList<SharedVmrImage>& preload) {
    // Priorities run down from 500 in list order, below the page images, which showPage puts above
    // 1000.
    for (int k = 0; k < preload.size(); ++k) preload[k]->setLoadPriority(500 - k);
    QList<QFuture<void>> futures;
    for (const SharedVmrImage& image : preload) {
        image->setVisibilityStatus(Visible);
        connect(image.data(), &VmrImage::requestThumbChanged, ui->filmStripWidget, &FilmStripWidget::onThumbUpdated);
        futures.append(m_imageLoader->load(image));
    }
    Futures::onFinished(collect(futures), this, [this, images](const QFuture<void>& done) {
        if (!done.isCanceled()) onPreloadLoaded(images);
    });
}

void MainWindow::onPreloadLoaded(const QList<SharedVmrImage>& images) {
    // loadPreloadImages set its whole list to Visible. The passed images can be in that list,
    // either because the walk wrapped round to the page or because they are the list itself, so
    // they are set to Shown here.
    for (const SharedVmrImage& image : images) image->setVisibilityStatus(Shown);
    const QList<SharedVmrImage> film = m_openFileManager->filmstripVisibleImages();
    QSet<SharedVmrImage> missing(film.begin(), film.end());
    const QList<SharedVmrImage> loaded = m_imageLoader->loadedImages();
    missing -= QSet<SharedVmrImage>(loaded.begin(), loaded.end());
    // Starts another round with the whole film strip as the preload list, which leads back here.
    // The rounds end when no strip image is missing, when a load or unload is cancelled, or when
    // updatePreloadCache finds other loads running.
    if (!missing.isEmpty()) updatePreloadCache(film, true);
}

void MainWindow::unloadAllImages() {
    // The futures are not kept, so returning from here does not mean that the images are unloaded
    // yet. They also stay in the list of open photos.
    for (const SharedVmrImage& image : m_openFileManager->openImages()) m_imageLoader->unload(image);
}

void MainWindow::updateProgressIndicator(int iCur, int iTotal) {
    // Reaching the total hands the label back to the save count. A report of 0 out of 0 counts as
    // finished too.
    if (iCur >= iTotal) updateSaveProgress();
    else ui->progressLabel->setText(tr("loading..."));
}

void MainWindow::updateSaveProgress() {
    const int count = m_progressCount.loadAcquire();
    ui->progressLabel->setText(count < 1 ? QString() : tr("Saving: %1").arg(count));
    // The dialog counts up while the counter counts down: with a maximum of 10 and 3 left, it
    // shows 7.
    if (m_progressDialog) m_progressDialog->setValue(m_progressDialog->maximum() - count);
}

QString MainWindow::homeScreenLanguageFor(QLocale::Country country) {
    // The country decides, not the system language, so Austria gets "en". The result becomes part
    // of a resource name in setupHomeScreen, so a new code here needs its own drop-image picture.
    switch (country) {
    case QLocale::France: return QStringLiteral("fr");
    case QLocale::Germany: return QStringLiteral("de");
    case QLocale::Spain: return QStringLiteral("es");
    default: return QStringLiteral("en");
    }
}

void MainWindow::setupHomeScreen() {
    m_homeLanguage = homeScreenLanguageFor(QLocale::system().country());
    QPixmap picture(QStringLiteral(":/Style/Images/drop-image_%1.png").arg(m_homeLanguage));
    picture.setDevicePixelRatio(m_devicePixelRatio);
    // The pixel size follows the screen's ratio by a factor of one half. A picture 800 pixels wide
    // stays at 800 for a ratio of 2 and becomes 400 for a ratio of 1.
    picture = picture.scaled(int(picture.width() * (m_devicePixelRatio * 0.5)),
                             int(picture.height() * (m_devicePixelRatio * 0.5)), Qt::IgnoreAspectRatio,
                             Qt::FastTransformation);
    m_dropImage = new QGraphicsPixmapItem(picture);
    m_spinner = new WaitingSpinnerWidget(ui->homeScreen, true, true);
    m_spinner->setColor(QColor(70, 210, 242, 255));
    m_spinner->setRevolutionsPerSecond(0.75);
    m_spinner->setInnerRadius(20);
    m_spinner->setLineLength(20);
    m_spinner->setLineWidth(4);
    m_spinner->hide();
    // The view does not take ownership of a scene set on it, so the scene is made its child. The
    // scene in turn owns the picture once it is added; m_dropImage is just a pointer to it.
    auto* scene = new QGraphicsScene(ui->homeScreen);
    scene->addItem(m_dropImage);
    ui->homeScreen->setScene(scene);
    ui->homeScreen->setAcceptDrops(false);
}

void MainWindow::showHomeScreen(bool show, bool withDropImage, bool spinning) {
    // The home screen and the page grid take turns: showing one hides the other.
    ui->homeScreen->setVisible(show);
    ui->pageGridView->setVisible(!show);
    if (m_dropImage) m_dropImage->setVisible(withDropImage);
    if (!m_spinner) return;
    // Hiding the home screen stops the spinner even if spinning is asked for.
    if (show && spinning) m_spinner->start();
    else m_spinner->stop();
}

void MainWindow::renderCurrentThumbnails() {
    if (!m_currentImage) return;
    ui->presetWidget->renderThumbnails(QString(), m_currentImage->platform());
    ui->looksViewWidget->renderThumbnails(QString(), m_currentImage->platform());
}

// --- The current image ---------------------------------------------------------------

void MainWindow::switchCurrentImage() {
    // Can run twice for one image. If the image is not Shown yet, this only records it as current
    // and waits for its visibility to change; that signal calls this method again, and the panels
    // are filled then.
    const SharedVmrImage image = m_openFileManager->currentImage();
    // With no current image in the manager, the old one stays in place; letting go of it is the
    // work of releaseCurrentImage.
    if (!image) return;
    if (m_currentImage) disconnect(m_visibilityConnection);
    m_currentImage = image;
    if (image->visibilityStatus() == Shown) {
        ui->pageGridView->setCurrentImage(m_currentImage);
        // Panels, undo stack and signal connections are taken over once the image is fully loaded;
        // before that, only the grid learns which image is current.
        if (image->loadStatus() == Loaded) {
            ui->navigator->setImage(image);
            showStrengthValue(image->uberParams() ? image->uberParams()->value : 100);
            m_undoGroup->setActiveStack(image->undoStack());
            renderCurrentThumbnails();
            bool isRaw = false;
            QString camera, second;
            int w = 0, h = 0;
            // imageInfo returns 0 on success. A failed call, a missing platform or a photo that is
            // not RAW all leave supported false.
            const bool supported =
                image->platform() && image->platform()->imageInfo(&isRaw, &camera, &second, &w, &h) == 0 && isRaw;
            ui->RawAdjustmentsWidget->setRawInfo(supported, camera, second);
            connectCurrentImage();
            ui->cropWidget->imageChanged(image->fullResSize(), image->cropSettings());
        }
        disconnect(m_visibilityConnection);
    } else {
        // The earlier connection is dropped first, so repeated calls while waiting do not make
        // this method run several times for one change.
        disconnect(m_visibilityConnection);
        m_visibilityConnection = connect(image.data(), &VmrImage::requestVisibilityStatusChange, this,
                                         &MainWindow::switchCurrentImage);
    }
}

void MainWindow::releaseCurrentImage() {
    if (!m_currentImage) return;
    // A face still being created is ended while its model can be reached through the image.
    if (SFBFacesModel* faces = m_currentImage->sfbFacesModel())
        if (faces->isCreating()) faces->endFaceCreation(faces->currentFaceId(), false);
    // Must come before the reset: the face panel lets go of its model here, and the reset may drop
    // the last reference to the image that owns it.
    disconnectCurrentImage();
    m_currentImage.reset();
}

void MainWindow::connectCurrentImage() {
    // The caller must have set m_currentImage, which is used below without a check. Connections
    // left from before are cut first, or one preset click would be applied twice.
    if (!m_currentImageConnections.isEmpty()) {
        disconnectCurrentImage();
        qDebug() << "MainWindow::connectCurrentImage : Already connected";
    }
    // Each connection made below goes into this list, as disconnectCurrentImage cuts only what it
    // finds there. One left out would keep the panels tied to the old image after a switch.
    VmrImage* image = m_currentImage.data();
    QList<QMetaObject::Connection>& c = m_currentImageConnections;
    c << connect(image, &VmrImage::requestSFBFacesModelChange, this, [this] {
        if (m_currentImage) ui->faceSelectionWidget->setFacesModel(m_currentImage->sfbFacesModel());
    });
    ui->faceSelectionWidget->setFacesModel(image->sfbFacesModel());
    c << connect(ui->cropWidget, &CropWidget::requestSettingsChange, this, &MainWindow::onCropSettingsRequested);
    ui->cropWidget->setCropSettings(image->cropSettings());
    updateHistogram();
    c << connect(ui->graduatedFilterWidget, &GraduatedFilterWidget::maskChanging, image, &VmrImage::showMask);
    c << connect(ui->graduatedFilterWidget, &GraduatedFilterWidget::maskChangeFinished, image, &VmrImage::hideMask);
    c << connect(ui->presetCarousel, &PresetCarousel::requestActivatePreset, this,
                 [this](QSharedPointer<Preset> preset) { activatePreset(preset, QStringLiteral("carousel")); });
    c << connect(ui->presetWidget, &PresetWidget::requestActivatePreset, this,
                 [this](QSharedPointer<Preset> preset) { activatePreset(preset, QStringLiteral("presetWidget")); });
    c << connect(image, &VmrImage::requestStateChange, this, &MainWindow::onCurrentImageStateChanged);
    ui->presetCarousel->setCurrentPreset(image->preset());
    ui->presetWidget->setCurrentPreset(image->preset());
    refreshToolPanels();
    // Qt calls slots in the order they were connected, so the panels are synced after
    // activatePreset has applied the preset. Keep these below the connections above.
    c << connect(ui->presetCarousel, &PresetCarousel::requestActivatePreset, this, &MainWindow::syncPanelsExpanded);
    c << connect(ui->presetWidget, &PresetWidget::requestActivatePreset, this, &MainWindow::syncPanelsExpanded);
    c << connect(image, &VmrImage::requestImageChange, this, &MainWindow::onCurrentImageChanged);
    // The image may have been analysed before it became current, when its changes were not yet
    // connected here, so its detection is shown once by hand.
    doLowResPostApply(m_currentImage);
    if ((image->loadStatus() == LowResLoaded || image->loadStatus() == Loaded) && image->platform())
        c << connect(image->platform(), &QVMRPlatform::progress, this, &MainWindow::updateProgressIndicator);
    c << connect(image, &VmrImage::requestLatestPersistentPresetChange, this,
                 [this](QSharedPointer<Preset> preset) { m_latestPersistentPreset = preset; });
}

void MainWindow::disconnectCurrentImage() {
    // The guard lets this run after ui has been cleared; the connections are cut in either case.
    if (ui) ui->faceSelectionWidget->setFacesModel(nullptr);
    for (const QMetaObject::Connection& connection : m_currentImageConnections) disconnect(connection);
    m_currentImageConnections.clear();
}

void MainWindow::activatePreset(QSharedPointer<Preset> preset, const QString& text) {
    if (m_currentImage && preset) m_currentImage->setPreset(preset, text, SEPARATE);
}

void MainWindow::syncPanelsExpanded() {
    for (GenericToolWidget* panel : ui->rightToolbarScrollAreaContents->findChildren<GenericToolWidget*>())
        panel->syncExpandedWithGroup();
}

void MainWindow::on_settingsChanged(bool moving) {
    // sender() is set only while a signal is being delivered. Called directly, this passes null
    // and applyPanelChange returns without a change.
    applyPanelChange(sender(), moving);
}

void MainWindow::applyPanelChange(QObject* panel, bool moving) {
    VMRParamsFill* filler = qobject_cast<VMRParamsFill*>(panel);
    if (!filler || !m_currentImage) return;
    // A panel fills in just its own values, so the set starts as a copy of the current preset's
    // and the panel writes over it. Without the copy, moving one slider would reset what the other
    // panels had set.
    auto params = std::make_unique<QVMRParams>(4);
    if (m_currentImage->preset() && m_currentImage->preset()->params())
        params->copyFrom(*m_currentImage->preset()->params());
    filler->fillParams(params.get());
    // While a slider is moving, its changes may merge into one undo step; the final one is pushed
    // as its own.
    const PushOption opt = moving ? MERGEABLE : SEPARATE;
    // These two panels hand over the whole parameter set. The others pass block 0 alone, so a
    // panel that writes to further blocks has to be added to this test.
    if (qobject_cast<GraduatedFilterWidget*>(panel) || qobject_cast<FinishingToolsWidget*>(panel))
        m_currentImage->setCorrectionParamsGF(*params, QStringLiteral("settings"), opt);
    else
        m_currentImage->setCorrectionParams(params->block(0), QStringLiteral("settings"), opt);
}

void MainWindow::on_settingsChanged_raw() {
    if (!m_currentImage) return;
    // Works on a fresh copy, so the settings the image holds now are not altered in place before
    // the new ones are set.
    auto raw = QSharedPointer<VMRRAWParams>::create();
    const auto current = m_currentImage->rawParams();
    if (current)
        *raw = *current;
    else
        VMRRAWParams::setDefaults(*raw);
    ui->RawAdjustmentsWidget->fillRawSettings(raw);
    m_currentImage->setCorrectionParamsRaw(raw);
}

void MainWindow::on_uberChanged(int value, bool moving) {
    if (m_currentImage) m_currentImage->setUberValue(value, moving ? MERGEABLE : SEPARATE, false);
}

void MainWindow::disableV3Adjustments(bool bDisable) {
    m_v3AdjustmentsDisabled = bDisable;
    m_imageLoader->setV3AdjustmentsDisabled(bDisable);
    ui->looksViewWidget->setV3AdjustmentsDisabled(bDisable);
    for (GenericToolWidget* panel : QList<GenericToolWidget*>{ui->colorWidget, ui->looksWidget, ui->preprocessWidget,
                                                              ui->finishingToolsWidget, ui->graduatedFilterWidget})
        panel->setV3AdjustmentsDisabled(bDisable);
    // Only the current image is rendered again here, first in low and then in full resolution; the
    // loader has the new flag before either starts.
    if (m_currentImage && (m_currentImage->loadStatus() == LowResLoaded || m_currentImage->loadStatus() == Loaded)) {
        m_imageLoader->applyLowResCorrections(m_currentImage);
        m_imageLoader->applyFullResCorrections(m_currentImage);
    }
}

void MainWindow::applyCopiedSettings(const QVMRParams& params) {
    if (!m_currentImage) return;
    // Settings equal to a known preset are applied as that preset, so it becomes the image's
    // preset. Others go in as a full parameter set, not just block 0.
    if (const QSharedPointer<Preset> preset = m_presetManager->findPresetByParams(params))
        m_currentImage->setPreset(preset, QStringLiteral("setCurrentParams"), SEPARATE);
    else
        m_currentImage->setCorrectionParamsGF(params, QStringLiteral("setCurrentParams"), SEPARATE);
}

QList<QWidget*> MainWindow::refreshList() const {
    // The looks panel follows the tool: its strength is enabled by the look the tool chose.
    return {ui->toneWidget,  ui->colorWidget,     ui->detailsWidget,   ui->faceWidget,
            ui->eyesWidget,  ui->skinWidget,      ui->makeupWidget,    ui->preprocessWidget,
            ui->looksWidget, ui->looksViewWidget, ui->pageGridView,    ui->quickCorrectWidget,
            ui->graduatedFilterWidget, ui->finishingToolsWidget};
}

QList<VMRParamsFill*> MainWindow::fillersOf(const QList<QWidget*>& widgets) const {
    QList<VMRParamsFill*> fillers;
    // Keeps the order of the list and skips widgets that do not implement the interface.
    for (QWidget* widget : widgets)
        if (VMRParamsFill* filler = qobject_cast<VMRParamsFill*>(widget)) fillers.append(filler);
    return fillers;
}

void MainWindow::refreshToolPanels() {
    if (!m_currentImage || !m_currentImage->preset()) return;
    const QVMRParams* p = m_currentImage->preset()->params();
    QScrollBar* bar = ui->rightToolbarScrollArea->verticalScrollBar();
    // Setting new values can change the panels and move the scroll area, so the user's position is
    // kept and put back afterwards.
    const int scroll = bar->value();
    for (QWidget* widget : refreshList()) {
        // Panels are set with their signals held, so a refresh never comes back as a change.
        const QSignalBlocker blocker(widget);
        if (VMRParamsFill* filler = qobject_cast<VMRParamsFill*>(widget)) filler->setParams(p);
    }
    bar->setValue(scroll);
    static const LutGuid none{};
    m_floatingWidget->setLooksRowVisible(std::memcmp(&p->block(0).outLUT, &none, sizeof(LutGuid)) != 0);
    ui->RawAdjustmentsWidget->setRawSettings(m_currentImage->rawParams());
}

void MainWindow::doLowResPostApply(const SharedVmrImage& image) {
    if (!image) return;
    // Strength is synced even when there is no detection to show; the checks below hold back only
    // the panels.
    image->syncStrength();
    const QVMRParams* p = image->preset() ? image->preset()->params() : nullptr;
    const VMRDetector* d = image->detector();
    if (!p || !d || !d->valid) return;
    // Detection only shows what the analysis found; it is never a user's change.
    const QList<QWidget*> detectionList = {ui->toneWidget,      ui->colorWidget,          ui->looksWidget,
                                           ui->detailsWidget,   ui->faceWidget,           ui->eyesWidget,
                                           ui->skinWidget,      ui->makeupWidget,         ui->preprocessWidget,
                                           ui->pageGridView,    ui->finishingToolsWidget, ui->graduatedFilterWidget,
                                           ui->quickCorrectWidget};
    for (QWidget* widget : detectionList) {
        const QSignalBlocker blocker(widget);
        if (VMRParamsFill* filler = qobject_cast<VMRParamsFill*>(widget)) filler->showDetection(p, d);
    }
}

void MainWindow::updateHistogram() {
    if (!m_currentImage) return;
    const CropSettings crop = m_currentImage->cropSettings();
    // An active crop narrows the histogram to its box. A crop that is on but has an empty
    // rectangle counts as no crop.
    if (crop.cropOn && !crop.rect.isEmpty()) {
        const CropGeometry box = crop.toCropBox();
        ui->histogram->updateHistogram(m_currentImage->platform(), 0, &box);
    } else {
        ui->histogram->updateHistogram(m_currentImage->platform(), 0, nullptr);
    }
}

void MainWindow::showStrengthValue(int value) {
    // Four displays show the strength, and all get the same bounded value: 250 becomes 200, and -5
    // becomes 0.
    const int v = qBound(0, value, 200);
    ui->strengthWidget->setValue(v);
    m_floatingWidget->setUberStrength(v);
    ui->pageGridView->setQuickCorrectValue(0, v);
    ui->quickCorrectWidget->setQuickCorrectValue(QuickCorrectStrength, v);
}

void MainWindow::rebuildUndoGroup(QList<SharedVmrImage> images) {
    // stacks() returns a copy, so removing inside the loop is fine. The group does not own its
    // stacks, so none is deleted, but removing the active one leaves the group without an active
    // stack until switchCurrentImage sets it.
    for (QUndoStack* stack : m_undoGroup->stacks()) m_undoGroup->removeStack(stack);
    for (const SharedVmrImage& image : images)
        if (image->undoStack()) m_undoGroup->addStack(image->undoStack());
}

void MainWindow::onCurrentImageStateChanged(SharedVmrImageState state, StateProperties props) {
    // Only the parts named in props are passed on, but the tool panels are refreshed after any
    // change.
    if (props.testFlag(CORRECTIONS)) {
        ui->presetCarousel->setCurrentPreset(state->preset);
        ui->presetWidget->setCurrentPreset(state->preset);
    }
    if (props.testFlag(UBER) && state->uberParams) showStrengthValue(state->uberParams->value);
    if (props.testFlag(CROP)) {
        ui->cropWidget->setCropSettings(state->cropSettings);
        updateHistogram();
    }
    refreshToolPanels();
}

void MainWindow::onCurrentImageChanged(ImageTypes changes) {
    // Reacts to a new low-resolution result of a fully loaded image; the other kinds of change
    // need no new histogram or detection.
    if (m_currentImage && m_currentImage->loadStatus() == Loaded && changes.testFlag(LowResCorrected)) {
        doLowResPostApply(m_currentImage);
        updateHistogram();
    }
}

void MainWindow::onCropSettingsRequested(CropSettings newSettings, bool userTriggered) {
    if (!m_currentImage) return;
    // A real change by the user is stored in the image as a step of its own, and the panel and
    // histogram follow when the state change comes back with CROP set. A request that is equal or
    // not the user's adds no step and goes straight to the display below.
    if (userTriggered && !(newSettings == m_currentImage->cropSettings())) {
        m_currentImage->setCropSettings(newSettings, SEPARATE);
        return;
    }
    ui->cropWidget->setCropSettings(newSettings);
    updateHistogram();
    if (ImageModel* model = m_currentImage->imageModel()) model->applyCropSettings(newSettings);
}
