// The collapsible bar of thumbnails of all open documents: one scrolling row of cells,
// a previous and a next button and a thin toggle bar above. Thumbnails live in the
// process-wide pixmap cache under the native file path; missing ones are made by the
// open document itself or decoded from the file on the thread pool.
#pragma once

#include <QAbstractItemDelegate>
#include <QEnableSharedFromThis>
#include <QImage>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>

class OpenFileManager;
class QListView;
class QPushButton;
class QStandardItemModel;
class QTimer;
class QToolButton;

// Thumbnail requests of the strip's cells and their background work. A request waits
// for its turn on the pool, then the GUI thread decides whether it is still wanted and
// whether an open document can draw it; only the decoding itself runs on the pool and
// its image returns with the finished task, so no task ever waits for the GUI thread
// (which may itself be waiting for the pool).
class FilmStripThumbsCache : public QObject, public QEnableSharedFromThis<FilmStripThumbsCache> {
    Q_OBJECT
public:
    static constexpr int kTaskPriority = 1050;
    static constexpr int kThumbBound = 94;
    static constexpr int kBadgeSize = 10;
    // Decodes `path` into an image that fits `bound`; 0 on success.
    using Decoder = std::function<int(QImage& out, const QString& path, const QSize& bound)>;

    FilmStripThumbsCache();
    ~FilmStripThumbsCache() override;

    void requestThumbnail(const QString& filePath, const QModelIndex& index);
    void setOpenFileManager(OpenFileManager* manager);
    // Replaces the platform's decoder (tests, benchmarks).
    void setDecoder(Decoder decoder);
    int pendingCount() const { return pending_.size(); }
    // The rows the strip shows (right -1: every row from left on), published by the
    // strip on the GUI thread so that a queued decode can tell, on its own thread,
    // that its cell has scrolled away meanwhile.
    void setVisibleRows(int left, int right);
    bool isRowStillWanted(int row, int generation) const;
    // Counts model replacements: rows of an older model mean nothing any more.
    void nextGeneration() { ++generation_; }
    bool isPending(const QModelIndex& index) const { return pending_.contains(QPersistentModelIndex(index)); }

    // Once the program quits, no new work starts and started work gives up early.
    static void beginShutdown();
    static bool isShuttingDown();
    static void endShutdownForTests();
    // The default decoder: a throw-away platform facade bounded to `bound`.
    static int decodeWithPlatform(QImage& out, const QString& path, const QSize& bound);
    // The decoded thumbnail as the strip shows it: the warning badge top right.
    static QPixmap badged(const QImage& thumb);

signals:
    void imageCached();
    bool shouldProcess(QString filePath, int index);
    void thumbObtained(QString filepath, QImage img);

private slots:
    void onThumbObtained(QString filepath, QImage thumb);

private:
    void startThumbnail(const QString& filePath, const QPersistentModelIndex& index);
    void finish(const QPersistentModelIndex& index);

    QSet<QPersistentModelIndex> pending_;
    QPointer<OpenFileManager> manager_;
    std::atomic<int> visibleLeft_{0};
    std::atomic<int> visibleRight_{-1};
    std::atomic<int> generation_{0};
    Decoder decoder_;
    static std::atomic<bool> s_shuttingDown;
};

class FilmStripItemDelegate : public QAbstractItemDelegate {
    Q_OBJECT
public:
    static constexpr int kCellSize = 100;

    FilmStripItemDelegate(QSharedPointer<FilmStripThumbsCache> cache, QObject* parent);
    ~FilmStripItemDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QSharedPointer<FilmStripThumbsCache> cache_;
    QPixmap placeholder_;
};

class FilmStripWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kQuietPeriodMs = 1000;
    static constexpr int kPixmapCacheLimitKb = 100240;

    explicit FilmStripWidget(QWidget* parent = nullptr);
    ~FilmStripWidget() override;

    void setOpenFileManager(OpenFileManager* manager);
    void setToggleChecked(bool checked);
    bool isToggleChecked() const;

    QListView* listView() const { return filmStrip; }
    QSharedPointer<FilmStripThumbsCache> thumbsCache() const { return cache_; }
    // The wait after the last scroll before the visible range is reported; tests shorten it.
    void setQuietPeriod(int ms);

public slots:
    void centerScrollList(int index);
    bool isIndexVisible(int index);
    bool shouldProcess(QString filePath, int index);
    void onThumbUpdated(QString filePath);

private slots:
    void setNavigationsButtonsVisibility();
    void onFilmStripToggleChecked(bool checked);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reportVisibleRange();
    void publishVisibleRows();
    int rowAt(const QPoint& point) const;
    void rebuildModel(const QStringList& paths);

    QToolButton* filmStripToggle = nullptr;
    QWidget* filmStripContainer = nullptr;
    QPushButton* previousButton = nullptr;
    QListView* filmStrip = nullptr;
    QPushButton* nextButton = nullptr;
    QSharedPointer<FilmStripThumbsCache> cache_;
    QTimer* rangeTimer_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    QPointer<OpenFileManager> manager_;
};
