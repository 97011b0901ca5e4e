// The RAW editor: a window of its own in which camera RAW images are developed before
// the main editor corrects them. It works on copies of the images handed in, one shown
// and loaded at a time, and on closing reports which copies the user accepted (Open) or
// none (Cancel, Escape, the close button).
#pragma once

#include <QFuture>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QMetaObject>
#include <QSharedPointer>

#include "documents/VmrImage.h"

class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QToolButton;
class FilmStripWidget;
class HistogramWidget;
class ImageLoader;
class OpenFileBrowserWidget;
class OpenFileManager;
class PageGridView;
class RAWWidget;
struct VMRRAWParams;

class RawEditorWindow : public QMainWindow {
    Q_OBJECT
public:
    // The window's child widgets, by their form names.
    struct Form {
        QAction* actionSync = nullptr;
        QAction* actionCopySettings = nullptr;
        QAction* actionPasteSettings = nullptr;
        QWidget* centralwidget = nullptr;
        QGroupBox* topToolbar = nullptr;
        QLabel* rawModeLabel = nullptr;
        QPushButton* cancelButton = nullptr;
        QPushButton* syncTopButton = nullptr;
        QPushButton* openButton = nullptr;
        QFrame* mainFrame = nullptr;
        QFrame* frame_2 = nullptr;
        PageGridView* pageGridView = nullptr;
        FilmStripWidget* filmStripWidget = nullptr;
        QToolButton* rightToolBarToggle = nullptr;
        QFrame* rightToolBar = nullptr;
        HistogramWidget* histogram = nullptr;
        RAWWidget* RawWidget = nullptr;
        QFrame* frame = nullptr;
        OpenFileBrowserWidget* openFileBrowser = nullptr;
        QPushButton* syncButton = nullptr;
        QMenuBar* menubar = nullptr;
        QMenu* menuEdit = nullptr;
    };

    explicit RawEditorWindow(QWidget* parent = nullptr);
    ~RawEditorWindow() override;

    // Hands in the RAW images and the one to show first; called once, before show().
    void openImages(QList<SharedVmrImage> images, SharedVmrImage current);

    const Form* form() const { return ui; }
    OpenFileManager* openFileManager() const { return fileManager_; }
    ImageLoader* imageLoader() const { return loader_; }
    SharedVmrImage currentImage() const { return currentImage_; }
    SharedVmrImage shownImage() const { return shownImage_; }
    QFuture<void> pageChain() const { return pageChain_; }
    QMap<SharedVmrImage, SharedVmrImage> changes() const { return changes_; }
    QSharedPointer<VMRRAWParams> clipboard() const { return clipboard_; }
    int currentImageConnectionCount() const { return currentImageConnections_.size(); }
    // Finishes once the copies loaded here have been unloaded after the window closed
    // (their platforms and analysis results go back only then); the opener deletes the
    // window after it.
    QFuture<void> unloaded() const { return unloaded_; }

    void connectCurrentImage();
    void disconnectCurrentImage();
    void updateRawInfo();

signals:
    void closed(QMap<SharedVmrImage,SharedVmrImage> changes);

public slots:
    void setCurrentImage();
    void updateControls(QSharedPointer<VMRRAWParams> params);
    void updateCurrentImageRawSettings();
    void toggleRightToolBar(bool visible);
    void on_actionCopySettings_triggered();
    void on_actionPasteSettings_triggered();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setupUi();
    void addShortcuts();
    void makeConnections();
    void appendPageStep(const QList<SharedVmrImage>& images);
    void updateHistogram();
    void toggleSidePanels();

    Form* ui = nullptr;
    OpenFileManager* fileManager_ = nullptr;
    ImageLoader* loader_ = nullptr;
    QFuture<void> pageChain_;
    SharedVmrImage currentImage_;
    QList<QMetaObject::Connection> currentImageConnections_;
    QMetaObject::Connection waitingConnection_;
    QMap<SharedVmrImage, SharedVmrImage> changes_;
    SharedVmrImage shownImage_;
    bool accepted_ = false;
    bool closedEmitted_ = false;
    QFuture<void> unloaded_;
    QSharedPointer<VMRRAWParams> clipboard_;
};
