/*
 * Runs a modal window in which RAW settings are edited on copies of the given images, so the
 * sources stay as they were. The file manager holds the copies and drives the window: its page
 * signal loads and shows an image through a chain of futures, while its index signal decides which
 * image the RAW controls, histogram and clipboard actions work on. The image on screen and the
 * image being edited are tracked apart, because loading ends later than selection. Closing ends
 * the session, unloads the copies and emits a map from source to copy, which is empty unless the
 * Open button was used.
 */
#include "panels/RawEditorWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QDebug>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

#include "documents/FutureContinuations.h"
#include "documents/ImageLoader.h"
#include "model/QVMRParams.h"
#include "panels/RAWWidget.h"
#include "views/FilmStripWidget.h"
#include "views/HistogramWidget.h"
#include "views/ImageArea.h"
#include "views/OpenFileBrowserWidget.h"
#include "views/OpenFileManager.h"
#include "views/PageGridView.h"

namespace {

// Returns the widget it has just named, so creation, naming and assignment fit in one expression.
// The object names matter beyond debugging: slot wiring by name and the accessible names in
// setupUi both read them.
template <class W>
W* named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// Allocates a separate record, so a later change to a field of the copy does not reach the record
// it came from. Dereferencing a null pointer for the argument is up to the callers to prevent;
// they test first.
QSharedPointer<VMRRAWParams> copyOf(const VMRRAWParams& record) {
    return QSharedPointer<VMRRAWParams>::create(record);
}

}  // namespace

// Both futures start out finished, so the first page step has nothing to wait for. The order in
// the body matters: shortcuts and connections use the widgets made by setupUi, and makeConnections
// also needs the file manager to exist.
RawEditorWindow::RawEditorWindow(QWidget* parent)
    : QMainWindow(parent), pageChain_(Futures::finished()), unloaded_(Futures::finished()) {
    setupUi();
    fileManager_ = new OpenFileManager(this, 1);
    loader_ = new ImageLoader(false, this);
    addShortcuts();
    ui->pageGridView->setQuickCorrectVisible(false, false);
    makeConnections();
    ui->filmStripWidget->setOpenFileManager(fileManager_);
}

// The images are shared and can outlive the window, so their handlers are cut before ui is freed;
// a state or image change arriving during teardown would otherwise use deleted memory.
RawEditorWindow::~RawEditorWindow() {
    disconnectCurrentImage();
    delete ui;
    fileManager_->deleteLater();
    loader_->deleteLater();
}

void RawEditorWindow::setupUi() {
    ui = new Form;
    setObjectName(QStringLiteral("RawEditorWindow"));
    resize(1027, 659);
    setWindowTitle(tr("Velmora RAW Editor"));
    setAccessibleName(QStringLiteral("RawEditorWindow"));

    ui->actionSync = named(new QAction(tr("S&ync Settings"), this), "actionSync");
    ui->actionSync->setToolTip(tr("Apply current settings to all remaining photos"));
    ui->actionSync->setShortcut(QKeySequence(tr("Ctrl+Shift+V")));
    ui->actionCopySettings = named(new QAction(tr("&Copy Settings"), this), "actionCopySettings");
    ui->actionCopySettings->setToolTip(tr("Copy current settings"));
    ui->actionCopySettings->setShortcut(QKeySequence(tr("Ctrl+C")));
    ui->actionPasteSettings = named(new QAction(tr("&Paste Settings"), this), "actionPasteSettings");
    ui->actionPasteSettings->setToolTip(tr("Paste settings to current image"));
    ui->actionPasteSettings->setShortcut(QKeySequence(tr("Ctrl+V")));
    // Pasting stays disabled until the copy action has filled the clipboard record.
    ui->actionPasteSettings->setEnabled(false);

    ui->centralwidget = named(new QWidget(this), "centralwidget");
    auto* column = new QVBoxLayout(ui->centralwidget);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);

    // Top bar: title and the three buttons.
    ui->topToolbar = named(new QGroupBox(ui->centralwidget), "topToolbar");
    ui->topToolbar->setFixedHeight(50);
    auto* top = named(new QHBoxLayout(ui->topToolbar), "horizontalLayout_3");
    top->setSpacing(5);
    top->setContentsMargins(10, 0, 0, 0);
    ui->rawModeLabel = named(new QLabel(tr("RAW Editor"), ui->topToolbar), "rawModeLabel");
    QFont bold = ui->rawModeLabel->font();
    bold.setBold(true);
    bold.setWeight(75);
    ui->rawModeLabel->setFont(bold);
    top->addWidget(ui->rawModeLabel);
    top->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // Creates a top bar button and tags it with dynamic properties, which Qt style sheets can
    // match on. The properties are set before the button is first shown, so no restyling is needed
    // for them.
    auto button = [this](const char* name, const QString& text, const char* type) {
        auto* b = named(new QPushButton(text, ui->topToolbar), name);
        b->setProperty("standardButton", true);
        b->setProperty("buttonType", QString::fromLatin1(type));
        return b;
    };
    ui->cancelButton = button("cancelButton", tr("Cancel"), "secondary");
    ui->syncTopButton = button("syncTopButton", tr("Synchronize"), "secondary");
    ui->openButton = button("openButton", tr("Open"), "primary");
    for (QPushButton* b : {ui->cancelButton, ui->syncTopButton, ui->openButton}) top->addWidget(b);
    column->addWidget(ui->topToolbar);

    // Middle: the page with the film strip, the side-bar toggle and the side bar.
    ui->mainFrame = named(new QFrame(ui->centralwidget), "mainFrame");
    auto* middle = new QHBoxLayout(ui->mainFrame);
    middle->setSpacing(0);
    middle->setContentsMargins(0, 0, 0, 0);
    ui->frame_2 = named(new QFrame(ui->mainFrame), "frame_2");
    auto* pageColumn = new QVBoxLayout(ui->frame_2);
    pageColumn->setSpacing(0);
    pageColumn->setContentsMargins(0, 0, 0, 0);
    ui->pageGridView = named(new PageGridView(ui->frame_2), "pageGridView");
    // The page must be able to take keyboard focus, because the plain Left and Right shortcuts act
    // only while the focus is in it or one of its children.
    ui->pageGridView->setFocusPolicy(Qt::StrongFocus);
    ui->pageGridView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ui->filmStripWidget = named(new FilmStripWidget(ui->frame_2), "filmStripWidget");
    // Only the page has a stretch factor, so extra height goes to it and not to the film strip.
    pageColumn->addWidget(ui->pageGridView, 1);
    pageColumn->addWidget(ui->filmStripWidget);
    middle->addWidget(ui->frame_2, 1);
    ui->rightToolBarToggle = named(new QToolButton(ui->mainFrame), "rightToolBarToggle");
    ui->rightToolBarToggle->setFixedWidth(12);
    ui->rightToolBarToggle->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    ui->rightToolBarToggle->setCheckable(true);
    // The toggled signal is not connected yet at this point, so checking the button does not run
    // toggleRightToolBar; the matching arrow is therefore set by hand.
    ui->rightToolBarToggle->setChecked(true);
    ui->rightToolBarToggle->setArrowType(Qt::RightArrow);
    middle->addWidget(ui->rightToolBarToggle);
    ui->rightToolBar = named(new QFrame(ui->mainFrame), "rightToolBar");
    ui->rightToolBar->setFixedWidth(312);
    auto* side = new QVBoxLayout(ui->rightToolBar);
    side->setSpacing(0);
    side->setContentsMargins(0, 0, 0, 0);
    ui->histogram = named(new HistogramWidget(ui->rightToolBar), "histogram");
    ui->RawWidget = named(new RAWWidget(ui->rightToolBar), "RawWidget");
    side->addWidget(ui->histogram);
    side->addWidget(ui->RawWidget);
    side->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    middle->addWidget(ui->rightToolBar);
    column->addWidget(ui->mainFrame, 1);

    // Bottom bar: the file browser and Sync Settings.
    ui->frame = named(new QFrame(ui->centralwidget), "frame");
    ui->frame->setFixedHeight(34);
    auto* bottom = new QHBoxLayout(ui->frame);
    bottom->setSpacing(8);
    ui->openFileBrowser = named(new OpenFileBrowserWidget(ui->frame), "openFileBrowser");
    ui->syncButton = named(new QPushButton(tr("Sync Settings"), ui->frame), "syncButton");
    ui->syncButton->setFlat(true);
    ui->syncButton->setToolTip(
        tr("<html><head/><body><p>Apply current settings to all remaining photos</p></body></html>"));
    bottom->addWidget(ui->openFileBrowser);
    bottom->addWidget(ui->syncButton);
    bottom->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addWidget(ui->frame);
    setCentralWidget(ui->centralwidget);

    ui->menubar = named(new QMenuBar(this), "menubar");
    ui->menuEdit = named(new QMenu(tr("&Edit"), ui->menubar), "menuEdit");
    ui->menuEdit->addAction(ui->actionCopySettings);
    ui->menuEdit->addAction(ui->actionPasteSettings);
    ui->menuEdit->addAction(ui->actionSync);
    ui->menubar->addMenu(ui->menuEdit);
    setMenuBar(ui->menubar);

    const QList<QWidget*> accessible = {ui->rawModeLabel,      ui->cancelButton, ui->syncTopButton,
                                        ui->openButton,        ui->pageGridView, ui->filmStripWidget,
                                        ui->rightToolBarToggle, ui->histogram,   ui->RawWidget,
                                        ui->openFileBrowser,   ui->syncButton,   ui->menubar,
                                        ui->menuEdit};
    // Builds a path-like name from the object name, for example "RawEditorWindow/histogram" for
    // the histogram when the prefix is untranslated. A widget added to the list needs its object
    // name set first.
    for (QWidget* w : accessible) w->setAccessibleName(tr("RawEditorWindow/") + w->objectName());

    // Finds child objects by name and connects slots of the form on_name_signal, which is how the
    // copy and paste actions reach their handlers. It has to run after those actions are created
    // and named; renaming either the object or the slot breaks the link without a compile error.
    QMetaObject::connectSlotsByName(this);
    // Last: set on the bare window it left an X11 window without a window manager at the
    // toolkit's default size and title, never painted.
    setWindowModality(Qt::ApplicationModal);
}

void RawEditorWindow::addShortcuts() {
    // The action belongs to the widget it is added to, and that widget together with the context
    // decides where the key works. The window is the receiver of the connection, so the effect is
    // dropped when the window goes.
    auto shortcut = [this](const QKeySequence& key, QWidget* on, Qt::ShortcutContext context, auto effect) {
        auto* action = new QAction(on);
        action->setShortcut(key);
        action->setShortcutContext(context);
        on->addAction(action);
        connect(action, &QAction::triggered, this, effect);
        return action;
    };
    shortcut(QKeySequence(Qt::Key_Escape), this, Qt::WindowShortcut, [this] { close(); });
    shortcut(QKeySequence(Qt::Key_Tab), this, Qt::WindowShortcut, [this] { toggleSidePanels(); });
    // Plain arrows are limited to the page, which leaves them free for controls elsewhere in the
    // window, such as sliders or text fields. The Shift variants below work across the whole
    // window.
    shortcut(QKeySequence(Qt::Key_Right), ui->pageGridView, Qt::WidgetWithChildrenShortcut,
             [this] { fileManager_->selectNextFile(); });
    shortcut(QKeySequence(Qt::Key_Left), ui->pageGridView, Qt::WidgetWithChildrenShortcut,
             [this] { fileManager_->selectPreviousFile(); });
    shortcut(QKeySequence(Qt::SHIFT + Qt::Key_Right), this, Qt::WindowShortcut,
             [this] { fileManager_->selectNextPage(); });
    shortcut(QKeySequence(Qt::SHIFT + Qt::Key_Left), this, Qt::WindowShortcut,
             [this] { fileManager_->selectPreviousPage(); });
    shortcut(QKeySequence(Qt::SHIFT + Qt::Key_Up), this, Qt::WindowShortcut,
             [this] { fileManager_->selectFirstPage(); });
    shortcut(QKeySequence(Qt::SHIFT + Qt::Key_Down), this, Qt::WindowShortcut,
             [this] { fileManager_->selectLastPage(); });
}

// Showing happens only when both panels are off; if either is on, both go off. With the side bar
// visible and the film strip off, the first call hides the side bar and the second brings up both.
void RawEditorWindow::toggleSidePanels() {
    // The toggle button keeps its own state: Tab hides or shows both panels together.
    if (ui->rightToolBar->isVisible() || ui->filmStripWidget->isToggleChecked()) {
        ui->rightToolBar->hide();
        ui->rightToolBarToggle->setArrowType(Qt::LeftArrow);
        ui->filmStripWidget->setToggleChecked(false);
    } else {
        ui->rightToolBar->show();
        ui->rightToolBarToggle->setArrowType(Qt::RightArrow);
        ui->filmStripWidget->setToggleChecked(true);
    }
}

void RawEditorWindow::makeConnections() {
    OpenFileManager* files = fileManager_;
    connect(files, &OpenFileManager::openFilesChanged, ui->openFileBrowser, &OpenFileBrowserWidget::setOpenFiles);
    connect(files, &OpenFileManager::currentFileIndexChanged, ui->openFileBrowser,
            &OpenFileBrowserWidget::setCurrentFileIndex);
    connect(ui->openFileBrowser, &OpenFileBrowserWidget::requestSetCurrentFileIndex, files,
            &OpenFileManager::setCurrentFileIndex);
    connect(ui->openFileBrowser, &OpenFileBrowserWidget::requestNextPage, files, &OpenFileManager::selectNextPage);
    connect(ui->openFileBrowser, &OpenFileBrowserWidget::requestPreviousPage, files,
            &OpenFileManager::selectPreviousPage);
    // Runs before the index moves. Dropping the image here means that a RAW control change
    // arriving between two images finds no current image and is ignored, instead of being written
    // to the one being left.
    connect(files, &OpenFileManager::currentFileWillChange, this, [this] {
        if (!currentImage_) return;
        disconnectCurrentImage();
        currentImage_.reset();
    });
    // The slot takes no argument, so Qt discards the index; the image is read from the file
    // manager instead, which lets the same slot also serve load status changes.
    connect(files, &OpenFileManager::currentFileIndexChanged, this, &RawEditorWindow::setCurrentImage);
    connect(files, &OpenFileManager::currentPageChanged, this, &RawEditorWindow::appendPageStep);
    connect(ui->RawWidget, &RAWWidget::changed, this, &RawEditorWindow::updateCurrentImageRawSettings);
    connect(ui->histogram, &HistogramWidget::changed, this, [this](bool whites, bool blacks) {
        for (ImageArea* area : ui->pageGridView->imageAreas()) area->setWhitesBlacksClipping(whites, blacks);
    });
    connect(ui->rightToolBarToggle, &QAbstractButton::toggled, this, &RawEditorWindow::toggleRightToolBar);
    connect(ui->cancelButton, &QAbstractButton::clicked, this, &QWidget::close);
    // The flag has to be set before close(), since closeEvent reads it to choose the result.
    // Cancel and Escape call close() without touching it.
    connect(ui->openButton, &QAbstractButton::clicked, this, [this] {
        accepted_ = true;
        close();
    });
    connect(ui->syncTopButton, &QAbstractButton::clicked, files, &OpenFileManager::synchronizeCurrentRawSettingsForward);
    connect(ui->syncButton, &QAbstractButton::clicked, files, &OpenFileManager::synchronizeCurrentRawSettingsForward);
    connect(ui->actionSync, &QAction::triggered, files, &OpenFileManager::synchronizeCurrentRawSettingsForward);
    // Synchronizing forward needs at least one image after the current one. With three images,
    // index 1 gives 1 < 2 and enables the controls, while index 2, the last, and -1, no current
    // file, disable them.
    connect(files, &OpenFileManager::currentFileIndexChanged, this, [this](int index) {
        const bool following = index >= 0 && index < fileManager_->openImages().size() - 1;
        ui->actionSync->setEnabled(following);
        ui->syncButton->setEnabled(following);
        ui->syncTopButton->setEnabled(following);
    });
}

void RawEditorWindow::toggleRightToolBar(bool visible) {
    ui->rightToolBar->setVisible(visible);
    ui->rightToolBarToggle->setArrowType(visible ? Qt::RightArrow : Qt::LeftArrow);
}

// Replaces the files in the window with copies of the given images. The sources must not be null,
// since each is dereferenced. A source without RAW settings yields a copy without them, and its
// first edit then starts from defaults in updateCurrentImageRawSettings.
void RawEditorWindow::openImages(QList<SharedVmrImage> images, SharedVmrImage current) {
    changes_.clear();
    QList<SharedVmrImage> copies;
    for (const SharedVmrImage& source : images) {
        // With deleteLater as the deleter, destruction waits for the event loop, so the last
        // reference can be dropped inside one of the image's own signal handlers without the
        // object vanishing under it.
        SharedVmrImage copy(new VmrImage(source->filePath(), nullptr), &QObject::deleteLater);
        copy->setPreset(source->preset(), QString(), NO_UNDO);
        if (const QSharedPointer<VMRRAWParams> raw = source->rawParams()) {
            // The preview flag is set on a record of the copy's own, so the source's record keeps
            // its value.
            QSharedPointer<VMRRAWParams> record = copyOf(*raw);
            record->previewForFinal = true;
            copy->setCorrectionParamsRaw(record);
        }
        copies.append(copy);
        changes_.insert(source, copy);
    }
    fileManager_->closeAllFiles();
    fileManager_->addImages(copies, true);
    // The index is looked up among the sources but used on the copies. That works because the
    // copies were appended in the same order; skipping or reordering an image in the loop would
    // select the wrong one.
    if (current) fileManager_->setCurrentFileIndex(images.indexOf(current));
}

// Queues the display of a page behind the ones requested earlier, so that loads do not overlap or
// finish out of order. If page B is requested while A is loading, B's step waits for A's promise,
// which is finished only once A is shown. Every path through the step must finish its promise, or
// the steps queued behind it would never run.
void RawEditorWindow::appendPageStep(const QList<SharedVmrImage>& images) {
    // No page (no current file): the image shown stays on screen.
    if (images.isEmpty()) return;
    const SharedVmrImage image = images.first();
    Futures::Promise<void> done;
    const QFuture<void> previous = pageChain_;
    // This step becomes the tail of the chain, and the old tail, saved above, is what it waits
    // for. The next call will wait on this promise in turn.
    pageChain_ = done.future();
    Futures::onFinished(previous, this, [this, image, done]() mutable {
        // A closed window loads nothing more: its copies are being unloaded for good.
        if (closedEmitted_) {
            // Finishing without loading lets the next queued step run, which then sees the closed
            // flag too and ends the same way.
            done.finish();
            return;
        }
        ui->pageGridView->displayImages({image}, 1, 1, 0);
        ui->pageGridView->setCurrentImage(image);
        image->setVisibilityStatus(Visible);
        Futures::onFinished(loader_->load(image), this, [this, image, done]() mutable {
            // Tested a second time because the window can be closed while the load is under way.
            if (closedEmitted_) {
                done.finish();
                return;
            }
            image->setVisibilityStatus(Shown);
            if (PageItemWidget* cell = ui->pageGridView->currentItem()) {
                ImageArea* area = cell->imageArea();
                area->setDisplayMode(AbstractImageArea::DisplayBefore);
                area->setOverlayTarget(AbstractImageArea::OverlayBefore);
                area->enableWheelEvents(false);
                area->setZoomMode(AbstractImageArea::ZoomFit);
            }
            updateRawInfo();
            // The earlier image is given up only after the new one has loaded. The comparison
            // keeps an image that is shown twice in a row from being queued for unloading while
            // still on screen. shownImage_ is needed for this because currentImage_ has already
            // been reset when the file changed.
            if (shownImage_ && shownImage_ != image) {
                shownImage_->setVisibilityStatus(Preloaded);
                loader_->queueForUnload(shownImage_);
            }
            shownImage_ = image;
            done.finish();
        });
    });
}

// Makes the selected image the edited one, but only once it is fully loaded. Until then it listens
// for load status changes and is called again by them. Since it asks the file manager afresh each
// time, a late signal from an image the user has left cannot make that image current.
void RawEditorWindow::setCurrentImage() {
    const SharedVmrImage image = fileManager_->currentImage();
    if (!image) return;
    if (image->loadStatus() == Loaded) {
        currentImage_ = image;
        ui->pageGridView->setCurrentImage(image);
        connectCurrentImage();
        disconnect(image.data(), &VmrImage::requestLoadStatusChange, this, &RawEditorWindow::setCurrentImage);
        return;
    }
    // Each further call before loading ends would add another connection; the unique flag prevents
    // that. It works here because the slot is a member function, not a lambda.
    connect(image.data(), &VmrImage::requestLoadStatusChange, this, &RawEditorWindow::setCurrentImage,
            Qt::UniqueConnection);
}

// Expects currentImage_ to be set already. The signals report only later changes, so the controls
// and the histogram are also filled once directly.
void RawEditorWindow::connectCurrentImage() {
    if (!currentImageConnections_.isEmpty()) {
        disconnectCurrentImage();
        qDebug() << "RawEditorWindow::connectCurrentImage : Already connected";
    }
    VmrImage* image = currentImage_.data();
    if (!image) return;
    // The handles are kept because a connection to a lambda can be removed only through its handle
    // or by dropping connections more broadly. The property test skips state changes that do not
    // concern RAW settings, so the controls are not reset by them.
    currentImageConnections_ << connect(image, &VmrImage::requestStateChange, this,
                                        [this](SharedVmrImageState state, StateProperties props) {
                                            if (props & RAW) updateControls(state->rawParams);
                                        });
    updateControls(currentImage_->rawParams());
    currentImageConnections_ << connect(
        image, &VmrImage::requestImageChange, this, [this](ImageTypes changes) {
            // A development after a RAW change comes back at preview resolution first, with
            // the white balance the RAW library used for it.
            const LoadStatus status = currentImage_ ? currentImage_->loadStatus() : NotLoaded;
            if ((status != Loaded && status != LowResLoaded) || !(changes & LowResCorrected)) return;
            updateHistogram();
            updateRawInfo();
        });
    updateHistogram();
}

// Removes just the stored connections; a pending load status connection made by setCurrentImage is
// not among them.
void RawEditorWindow::disconnectCurrentImage() {
    for (const QMetaObject::Connection& c : currentImageConnections_) disconnect(c);
    currentImageConnections_.clear();
}

void RawEditorWindow::updateHistogram() {
    if (!currentImage_) return;
    ui->histogram->updateHistogram(currentImage_->platform(), 1, nullptr);
}

void RawEditorWindow::updateControls(QSharedPointer<VMRRAWParams> params) {
    ui->RawWidget->setRawSettings(params);
}

void RawEditorWindow::updateRawInfo() {
    if (!currentImage_) return;
    bool isRaw = false;
    QString camera, lens;
    int width = 0, height = 0;
    QVMRPlatform* platform = currentImage_->platform();
    // The order of the tests counts: a missing platform stops the call, and isRaw is read only
    // after imageInfo has filled it and returned 0. In the other cases the widget is told that RAW
    // is not supported.
    const bool supported = platform && platform->imageInfo(&isRaw, &camera, &lens, &width, &height) == 0 && isRaw;
    ui->RawWidget->setRawInfo(supported, camera, lens);
    ui->RawWidget->updateTintTemperatureFromRecord(currentImage_->rawParams());
}

// Builds a new record and hands it over instead of editing the one in the image. Starting from a
// copy keeps the values that the widget does not write; an image with no record starts from
// defaults.
void RawEditorWindow::updateCurrentImageRawSettings() {
    if (!currentImage_) return;
    QSharedPointer<VMRRAWParams> record;
    if (const QSharedPointer<VMRRAWParams> present = currentImage_->rawParams()) {
        record = copyOf(*present);
    } else {
        record = QSharedPointer<VMRRAWParams>::create();
        record->setDefaults();
    }
    record->previewForFinal = true;
    ui->RawWidget->fillRawSettings(record);
    currentImage_->setCorrectionParamsRaw(record);
}

void RawEditorWindow::on_actionCopySettings_triggered() {
    if (!currentImage_ || !currentImage_->rawParams()) return;
    ui->actionPasteSettings->setEnabled(true);
    // A snapshot, so editing the image afterwards does not change what will be pasted.
    clipboard_ = copyOf(*currentImage_->rawParams());
}

void RawEditorWindow::on_actionPasteSettings_triggered() {
    if (!currentImage_ || !clipboard_) return;
    // Each paste gets its own record. Pasting into two images therefore leaves them independent of
    // each other and of the clipboard.
    currentImage_->setCorrectionParamsRaw(copyOf(*clipboard_));
}

void RawEditorWindow::closeEvent(QCloseEvent* event) {
    // Reported once: a window closed again after it was hidden has nothing new to say.
    if (!closedEmitted_) {
        // Set before any unloading starts, because page steps still waiting test this flag and
        // would otherwise load an image again.
        closedEmitted_ = true;
        // The copies' RAW settings stay with them; their renderings go.
        QList<QFuture<void>> unloads;
        for (const SharedVmrImage& copy : fileManager_->openImages()) unloads << loader_->unload(copy);
        // Gathers the unloads into one future, so their end can be awaited as a whole; closing
        // itself does not wait for it.
        unloaded_ = Futures::allSettled(unloads);
        // The map holds shared pointers, so a receiver that keeps it also keeps the copies, with
        // their RAW settings, alive after the window is gone.
        const QMap<SharedVmrImage, SharedVmrImage> result =
            accepted_ ? changes_ : QMap<SharedVmrImage, SharedVmrImage>();
        emit closed(result);
    }
    QMainWindow::closeEvent(event);
}
