/*
 * Shows the open files as a strip of thumbnails decoded on demand. Painting a cell looks its path
 * up in QPixmapCache; a miss draws a placeholder and asks FilmStripThumbsCache, which checks on
 * the GUI thread that the cell is still wanted, decodes on the pool, stores the pixmap and has the
 * viewport repainted. The widget publishes its visible rows, and a new generation for each model,
 * so that waiting decodes can be dropped. Pool threads handle only QImage, because QPixmap and its
 * cache belong to the GUI thread.
 */
#include "views/FilmStripWidget.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QListView>
#include <QPainter>
#include <QPixmapCache>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStandardItemModel>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "documents/Executor.h"
#include "documents/FutureContinuations.h"
#include "environment/environment.h"
#include "views/OpenFileManager.h"
#include "vmplat/qt/QVMRPlatform.h"

// Outside any namespace, as the resource initialiser requires.
static void initFilmStripResources() {
    // Images linked in from a static library are not registered by themselves. The static makes
    // repeated calls cheap, so each user of the images can simply call this first.
    static const bool once = [] {
        Q_INIT_RESOURCE(view_images);
        return true;
    }();
    Q_UNUSED(once);
}

namespace {

const char* const kLoadingImage = ":/Style/Images/loading.svg";
const char* const kWarningImage = ":/Style/Images/warning-on.svg";

QSettings filmStripSettings() {
    return QSettings(Environment::organisationName(), QCoreApplication::applicationName());
}

// Where a decoding thread would set up the system's component library; nothing to do
// on this platform.
void startThreadComponents() {}
void endThreadComponents() {}

QString fileNameOf(const QString& nativePath) {
    // Without a separator lastIndexOf gives -1, so mid starts at 0 and the whole string comes
    // back.
    return nativePath.mid(nativePath.lastIndexOf(QDir::separator()) + 1);
}

}  // namespace

// --- FilmStripThumbsCache --------------------------------------------------------------

std::atomic<bool> FilmStripThumbsCache::s_shuttingDown{false};

FilmStripThumbsCache::FilmStripThumbsCache() : decoder_(&FilmStripThumbsCache::decodeWithPlatform) {
    initFilmStripResources();
    connect(this, &FilmStripThumbsCache::thumbObtained, this, &FilmStripThumbsCache::onThumbObtained);
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &FilmStripThumbsCache::beginShutdown);
}

FilmStripThumbsCache::~FilmStripThumbsCache() = default;

// The flag is static, so a pool thread can read it without holding a cache object.
void FilmStripThumbsCache::beginShutdown() {
    s_shuttingDown.store(true);
}

bool FilmStripThumbsCache::isShuttingDown() {
    return s_shuttingDown.load();
}

void FilmStripThumbsCache::endShutdownForTests() {
    s_shuttingDown.store(false);
}

// The bounds are atomic because pool threads read them while the GUI thread scrolls.
void FilmStripThumbsCache::setVisibleRows(int left, int right) {
    visibleLeft_.store(left);
    visibleRight_.store(right);
}

bool FilmStripThumbsCache::isRowStillWanted(int row, int generation) const {
    // A row number means something only within one model, so a request from an earlier model is
    // refused whatever its row.
    if (generation != generation_.load()) return false;
    const int right = visibleRight_.load();
    // A right bound of -1 means that no item reaches the right edge, which leaves the range open:
    // with left 3 and right -1, row 50 is wanted and row 2 is not.
    return row >= visibleLeft_.load() && (right == -1 || row <= right);
}

void FilmStripThumbsCache::setOpenFileManager(OpenFileManager* manager) {
    manager_ = manager;
}

void FilmStripThumbsCache::setDecoder(Decoder decoder) {
    // An empty function brings back the platform decoder, so decoder_ can be called without a
    // check.
    decoder_ = decoder ? std::move(decoder) : Decoder(&FilmStripThumbsCache::decodeWithPlatform);
}

int FilmStripThumbsCache::decodeWithPlatform(QImage& out, const QString& path, const QSize& bound) {
    // Each decode has its own platform object, so pool threads do not share one.
    QVMRPlatform platform(0, nullptr);
    return platform.thumbnail(out, path, bound);
}

void FilmStripThumbsCache::requestThumbnail(const QString& filePath, const QModelIndex& index) {
    // A persistent index follows its item when rows move and becomes invalid when the model is
    // deleted, which startThumbnail checks.
    const QPersistentModelIndex cell(index);
    // A cell may be painted many times before its thumbnail arrives; the set lets only the first
    // of these requests through. The entry has to be removed by finish on every way out, or the
    // cell could not be asked for again.
    if (pending_.contains(cell)) return;
    pending_.insert(cell);
    // The turn on the pool comes first: by then the cell may have scrolled away or its
    // thumbnail arrived, which the GUI thread checks before any work is done.
    const QFuture<void> turn = Executor::run([] {}, kTaskPriority, makeCancelFlag());
    Futures::onFinished(turn, this, [this, filePath, cell] { startThumbnail(filePath, cell); });
}

void FilmStripThumbsCache::startThumbnail(const QString& filePath, const QPersistentModelIndex& cell) {
    // shouldProcess is a signal with a return value, answered by the slot that FilmStripWidget
    // connects. With no receiver it yields false and the request ends here. Validity is tested
    // first because an invalid index has no usable row.
    if (isShuttingDown() || !cell.isValid() || !emit shouldProcess(filePath, cell.row())) {
        finish(cell);
        return;
    }
    if (manager_) {
        for (const SharedVmrImage& image : manager_->images()) {
            // The requested path comes from the model, which holds native separators, so the
            // document's path is converted before the two are compared.
            if (QDir::toNativeSeparators(image->filePath()) != filePath) continue;
            if (image->createAndCacheThumbnail()) {
                emit imageCached();
                finish(cell);
                return;
            }
            // The document was found but gave no thumbnail, so the file is decoded below.
            break;
        }
    }
    // sharedFromThis needs a cache that is owned by a QSharedPointer, as the one made in
    // FilmStripWidget is.
    QWeakPointer<FilmStripThumbsCache> weak = sharedFromThis().toWeakRef();
    // The decoder, row and generation are copied here, so the pool thread touches neither the
    // member nor the persistent index, which belong to the GUI thread.
    const Decoder decoder = decoder_;
    const int row = cell.row();
    const int generation = generation_.load();
    const QFuture<QImage> decoding = Executor::run(
        [weak, decoder, filePath, row, generation]() -> QImage {
            // A null image stands for "no thumbnail": the handler below then sends no signal and
            // only clears the pending entry.
            if (isShuttingDown()) return QImage();
            {
                // Decodes wait behind each other on a busy pool: one whose cell has
                // scrolled away by now is skipped; painting asks again when it returns.
                const QSharedPointer<FilmStripThumbsCache> cache = weak.toStrongRef();
                // The strong reference ends with this block, so a long decode does not keep the
                // cache alive.
                if (!cache || !cache->isRowStillWanted(row, generation)) return QImage();
            }
            startThreadComponents();
            QImage thumb;
            const int status = decoder(thumb, filePath, QSize(kThumbBound, kThumbBound));
            endThreadComponents();
            return status == 0 ? thumb : QImage();
        },
        kTaskPriority, makeCancelFlag());
    // The image comes back with the finished future, on the GUI thread.
    Futures::onFinished(decoding, this, [this, cell, filePath](const QFuture<QImage>& done) {
        // result() needs a stored result, so a cancelled or empty future is ruled out before it is
        // called.
        if (!done.isCanceled() && done.resultCount() > 0 && !done.result().isNull())
            emit thumbObtained(filePath, done.result());
        // Runs after failures too, so that a later repaint can try the cell again.
        finish(cell);
    });
}

void FilmStripThumbsCache::finish(const QPersistentModelIndex& cell) {
    pending_.remove(cell);
}

QPixmap FilmStripThumbsCache::badged(const QImage& thumb) {
    initFilmStripResources();
    QPixmap pixmap = QPixmap::fromImage(thumb);
    QPainter painter(&pixmap);
    QSvgRenderer badge(QString::fromLatin1(kWarningImage));
    badge.setAspectRatioMode(Qt::KeepAspectRatio);
    // Puts the badge in the top right corner: for a thumbnail 100 wide and a badge of 16, it would
    // start at x = 84.
    badge.render(&painter, QRectF(thumb.width() - kBadgeSize, 0, kBadgeSize, kBadgeSize));
    return pixmap;
}

void FilmStripThumbsCache::onThumbObtained(QString filepath, QImage thumb) {
    // A document's own thumbnail is never replaced by a decoded one.
    QPixmap existing;
    if (QPixmapCache::find(filepath, &existing)) return;
    // insert fails for a pixmap that does not fit the cache. A repaint would then miss again and
    // start another decode, so the signal is sent only on success.
    if (QPixmapCache::insert(filepath, badged(thumb))) emit imageCached();
}

// --- FilmStripItemDelegate -------------------------------------------------------------

FilmStripItemDelegate::FilmStripItemDelegate(QSharedPointer<FilmStripThumbsCache> cache, QObject* parent)
    : QAbstractItemDelegate(parent), cache_(std::move(cache)) {
    initFilmStripResources();
    // Loaded once, since paint needs it for each cell that has no thumbnail yet.
    placeholder_ = QPixmap::fromImage(QImage(QString::fromLatin1(kLoadingImage)));
}

FilmStripItemDelegate::~FilmStripItemDelegate() = default;

void FilmStripItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const QRect cell = option.rect;
    painter->fillRect(cell, QColor(option.state.testFlag(QStyle::State_Selected) ? "#D8D8D8" : "#3d3d3d"));
    painter->drawLine(cell.right(), 0, cell.right(), kCellSize);
    const QString path = index.data(Qt::DisplayRole).toString();
    QPixmap pixmap;
    if (!QPixmapCache::find(path, &pixmap)) {
        pixmap = placeholder_;
        // Returns at once, so painting does not wait for the decode; imageCached brings the
        // repaint that finds the pixmap.
        if (cache_) cache_->requestThumbnail(path, index);
    }
    // Half of the spare room goes to each side: a pixmap 20 narrower than the cell starts 10 in
    // from its left edge.
    painter->drawPixmap(cell.left() + (kCellSize - pixmap.width()) / 2, cell.top() + (kCellSize - pixmap.height()) / 2,
                        pixmap);
}

QSize FilmStripItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    Q_UNUSED(option);
    Q_UNUSED(index);
    // The same for each item, which setUniformItemSizes on the list view relies on.
    return QSize(kCellSize, kCellSize);
}

// --- FilmStripWidget -------------------------------------------------------------------

namespace {
template <typename W>
W* named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setAccessibleName(QStringLiteral("filmStripWidget/") + QString::fromLatin1(name));
    return widget;
}
}  // namespace

FilmStripWidget::FilmStripWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FilmStripWidget"));
    resize(622, 136);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setMinimumSize(0, 0);
    setWindowTitle(tr("Form"));
    setAccessibleName(QStringLiteral("filmStripWidget"));

    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    filmStripToggle = named(new QToolButton(this), "filmStripToggle");
    filmStripToggle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    filmStripToggle->setMinimumSize(0, 12);
    filmStripToggle->setMaximumSize(16777215, 12);
    filmStripToggle->setCheckable(true);
    filmStripToggle->setChecked(false);
    filmStripToggle->setArrowType(Qt::DownArrow);
    verticalLayout->addWidget(filmStripToggle);

    filmStripContainer = named(new QWidget(this), "filmStripContainer");
    auto* horizontalLayout = new QHBoxLayout(filmStripContainer);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);

    previousButton = named(new QPushButton(filmStripContainer), "previousButton");
    previousButton->setFlat(true);
    previousButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    previousButton->setMaximumSize(26, 110);
    horizontalLayout->addWidget(previousButton);

    filmStrip = named(new QListView(filmStripContainer), "filmStrip");
    filmStrip->setEnabled(true);
    filmStrip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    filmStrip->setMaximumHeight(110);
    filmStrip->setFocusPolicy(Qt::NoFocus);
    filmStrip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    filmStrip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    filmStrip->setAutoScrollMargin(21);
    // Scrolling by item makes the scroll bar count items instead of pixels. The previous and next
    // buttons and centerScrollList depend on that.
    filmStrip->setHorizontalScrollMode(QAbstractItemView::ScrollPerItem);
    filmStrip->setFlow(QListView::LeftToRight);
    filmStrip->setWrapping(false);
    filmStrip->setUniformItemSizes(true);
    filmStrip->setEditTriggers(QAbstractItemView::NoEditTriggers);
    horizontalLayout->addWidget(filmStrip);

    nextButton = named(new QPushButton(filmStripContainer), "nextButton");
    nextButton->setFlat(true);
    nextButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    nextButton->setMinimumSize(26, 0);
    nextButton->setMaximumSize(26, 110);
    horizontalLayout->addWidget(nextButton);
    verticalLayout->addWidget(filmStripContainer);

    // A pool thread may drop the last reference, so the deleter is deleteLater: the object is then
    // destroyed in the thread it lives in, not in the one that let go.
    cache_ = QSharedPointer<FilmStripThumbsCache>(new FilmStripThumbsCache, &QObject::deleteLater);
    rangeTimer_ = new QTimer(this);
    rangeTimer_->setSingleShot(true);
    rangeTimer_->setInterval(kQuietPeriodMs);

    connect(filmStripToggle, &QToolButton::toggled, this, &FilmStripWidget::onFilmStripToggleChecked);
    QScrollBar* bar = filmStrip->horizontalScrollBar();
    // The scroll bar limits the value to its range, so neither button needs a check at the ends.
    connect(nextButton, &QPushButton::clicked, this, [bar] { bar->setValue(bar->value() + 1); });
    connect(previousButton, &QPushButton::clicked, this, [bar] { bar->setValue(bar->value() - 1); });
    connect(bar, &QScrollBar::valueChanged, this, &FilmStripWidget::setNavigationsButtonsVisibility);
    // A new model or a resize can change the maximum while the value stays the same, so the range
    // is watched too.
    connect(bar, &QScrollBar::rangeChanged, this, &FilmStripWidget::setNavigationsButtonsVisibility);
    connect(cache_.data(), &FilmStripThumbsCache::imageCached, filmStrip->viewport(), QOverload<>::of(&QWidget::update));
    connect(cache_.data(), &FilmStripThumbsCache::shouldProcess, this, &FilmStripWidget::shouldProcess);
    connect(rangeTimer_, &QTimer::timeout, this, &FilmStripWidget::reportVisibleRange);

    filmStrip->setItemDelegate(new FilmStripItemDelegate(cache_, filmStrip));
    filmStrip->viewport()->installEventFilter(this);
    setNavigationsButtonsVisibility();

    const bool expanded = filmStripSettings().value(QStringLiteral("filmStripBar"), true).toBool();
    filmStripToggle->setChecked(expanded);
    // setChecked sends toggled only on a change, and the button starts unchecked. For a stored
    // false no signal comes, so the handler is called directly to hide the container.
    onFilmStripToggleChecked(expanded);

    auto* toggleAction = new QAction(this);
    toggleAction->setShortcut(QKeySequence(Qt::SHIFT + Qt::Key_Space));
    connect(toggleAction, &QAction::triggered, this, [this] { filmStripToggle->setChecked(!filmStripToggle->isChecked()); });
    addAction(toggleAction);

    // QPixmapCache is shared by the whole program, so this limit covers pixmaps from other code as
    // well.
    QPixmapCache::setCacheLimit(kPixmapCacheLimitKb);
}

FilmStripWidget::~FilmStripWidget() {
    // The delegate goes with the list view; the cache with its last holder.
    filmStrip->setModel(nullptr);
}

void FilmStripWidget::setQuietPeriod(int ms) {
    rangeTimer_->setInterval(ms);
}

void FilmStripWidget::setOpenFileManager(OpenFileManager* manager) {
    // Drops what the old manager sends to this widget, so that it can no longer replace the model
    // or move the selection.
    if (manager_) disconnect(manager_, nullptr, this, nullptr);
    manager_ = manager;
    cache_->setOpenFileManager(manager);
    if (!manager) return;
    connect(manager, &OpenFileManager::openImagesChanged, this, [this](QList<SharedVmrImage> images) {
        QStringList paths;
        for (const SharedVmrImage& image : images) paths.append(QDir::toNativeSeparators(image->filePath()));
        rebuildModel(paths);
    });
    connect(manager, &OpenFileManager::currentFileIndexChanged, this, [this](int index, int, int) {
        // The list view has no model until openImagesChanged has built the first one.
        if (!filmStrip->model()) return;
        filmStrip->setCurrentIndex(filmStrip->model()->index(index, 0));
    });
    connect(manager, &OpenFileManager::nextFileSelected, this, &FilmStripWidget::centerScrollList);
    connect(manager, &OpenFileManager::previousFileSelected, this, &FilmStripWidget::centerScrollList);
    // The click connection has the manager as its receiver, so the disconnect above does not cover
    // it. Clearing it here keeps one click from reaching an earlier manager as well.
    disconnect(filmStrip, &QListView::clicked, nullptr, nullptr);
    connect(filmStrip, &QListView::clicked, manager, [manager](const QModelIndex& index) {
        manager->setCurrentFileIndex(index.row());
    });
}

void FilmStripWidget::rebuildModel(const QStringList& paths) {
    auto* model = new QStandardItemModel(this);
    for (const QString& path : paths) {
        auto* item = new QStandardItem(path);
        item->setToolTip(fileNameOf(path));
        item->setEditable(false);
        model->appendRow(item);
    }
    QStandardItemModel* old = model_;
    model_ = model;
    // Raised before the view gets the new model, so that waiting decodes for the old rows are
    // refused and requests for the new ones carry the new number.
    cache_->nextGeneration();
    filmStrip->setModel(model);
    // Has to follow setModel, because the rows are read from what the view now shows.
    publishVisibleRows();
    // The view does not own its model. The old one is released only after the view has moved to
    // the new one.
    if (old) old->deleteLater();
}

void FilmStripWidget::setToggleChecked(bool checked) {
    filmStripToggle->setChecked(checked);
}

bool FilmStripWidget::isToggleChecked() const {
    return filmStripToggle->isChecked();
}

void FilmStripWidget::onFilmStripToggleChecked(bool checked) {
    filmStripContainer->setVisible(checked);
    filmStripToggle->setArrowType(checked ? Qt::DownArrow : Qt::UpArrow);
    // The constructor reads this key to restore the state at the next start.
    Environment::storeSetting(QStringLiteral("filmStripBar"), checked);
}

void FilmStripWidget::centerScrollList(int index) {
    QScrollBar* bar = filmStrip->horizontalScrollBar();
    // With a page step of 7, index 10 gives 10 - 3 = 7, which puts row 10 in the middle of rows 7
    // to 13. A negative result ends up at the bar's minimum.
    bar->setValue(index - bar->pageStep() / 2);
}

int FilmStripWidget::rowAt(const QPoint& point) const {
    return filmStrip->indexAt(point).row();
}

bool FilmStripWidget::isIndexVisible(int index) {
    const QRect r = filmStrip->viewport()->rect();
    const int left = rowAt(r.topLeft());
    const int right = rowAt(r.topRight());
    // As in isRowStillWanted, -1 on the right means that the strip ends before the viewport does.
    // This version asks the view directly and so belongs on the GUI thread.
    return index >= left && (right == -1 || index <= right);
}

bool FilmStripWidget::shouldProcess(QString filePath, int index) {
    QPixmap cached;
    // The second test catches a thumbnail that arrived while the request waited for its turn on
    // the pool.
    return isIndexVisible(index) && !QPixmapCache::find(filePath, &cached);
}

void FilmStripWidget::onThumbUpdated(QString filePath) {
    Q_UNUSED(filePath);
    filmStrip->viewport()->update();
}

// Copies the visible range into the cache, where pool threads can read it without touching the
// view.
void FilmStripWidget::publishVisibleRows() {
    const QRect r = filmStrip->viewport()->rect();
    cache_->setVisibleRows(rowAt(r.topLeft()), rowAt(r.topRight()));
}

void FilmStripWidget::setNavigationsButtonsVisibility() {
    publishVisibleRows();
    const QScrollBar* bar = filmStrip->horizontalScrollBar();
    previousButton->setVisible(bar->value() > 0);
    nextButton->setVisible(bar->value() < bar->maximum());
    nextButton->updateGeometry();
    // Each scroll step starts the wait again, so the manager hears of the range once the strip has
    // rested for a full quiet period.
    rangeTimer_->stop();
    rangeTimer_->start();
}

void FilmStripWidget::reportVisibleRange() {
    rangeTimer_->stop();
    // The timer also runs before a manager has been set.
    if (!manager_) return;
    const QRect r = filmStrip->viewport()->rect();
    manager_->setFilmstripVisibleRange(rowAt(r.topLeft()), rowAt(r.topRight()));
}

bool FilmStripWidget::eventFilter(QObject* watched, QEvent* event) {
    // A resize can bring more rows into view without moving the scroll bar, so the range is
    // published here as well. The event then goes on to the base class.
    if (watched == filmStrip->viewport() && event->type() == QEvent::Resize) publishVisibleRows();
    return QWidget::eventFilter(watched, event);
}
