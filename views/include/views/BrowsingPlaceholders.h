// The browsing widgets around the page grid, not built yet: an empty film strip, file
// list, histogram and navigator that show nothing and never ask for another image.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include "documents/VmrImage.h"

// Holds the state that the surrounding window hands over, without drawing from it. The setters
// written inline here only store a pointer, a flag or a shared document, and the matching getters
// give it back; none of them repaints or emits a signal. The managers and areas are borrowed
// through plain pointers. FilmStripWidget, HistogramWidget and ImageNavigator are also defined in
// the headers of those names, so a source file can include either this header or those, not both.
class AbstractImageArea;
class OpenFileManager;
class QLabel;
class QVMRPlatform;
struct CropGeometry;

class FilmStripWidget : public QWidget {
    Q_OBJECT
public:
    explicit FilmStripWidget(QWidget* parent = nullptr);
    // Stores the pointer and connects nothing, so the strip does not hear of later changes in the
    // manager.
    void setOpenFileManager(OpenFileManager* manager) { manager_ = manager; }
    bool isToggleChecked() const { return toggle_; }
    void setToggleChecked(bool checked) { toggle_ = checked; }
public slots:
    void centerScrollList(int index) { Q_UNUSED(index); }
    void onThumbUpdated(QString filePath) { Q_UNUSED(filePath); }

private:
    OpenFileManager* manager_ = nullptr;
    bool toggle_ = true;
};

// Names the current file; offers no list to pick from.
class OpenFileBrowserWidget : public QWidget {
    Q_OBJECT
public:
    explicit OpenFileBrowserWidget(QWidget* parent = nullptr);
    QString shownText() const;
public slots:
    void setOpenFiles(QStringList openFiles, bool bAppend);
    void setCurrentFileIndex(int index);
signals:
    void filenameComboBoxChanged(int index);
    void requestSetCurrentFileIndex(int index);
    void requestNextPage();
    void requestPreviousPage();

private:
    QStringList files_;
    QLabel* label_ = nullptr;
};

class HistogramWidget : public QWidget {
    Q_OBJECT
public:
    explicit HistogramWidget(QWidget* parent = nullptr);
    void updateHistogram(QVMRPlatform* platform, int channel, const CropGeometry* box);
    // Resets the count alone; the two clipping flags keep their values.
    void clearHistogram() { updates_ = 0; }
    // Does not emit changed, so a slot connected to that signal may call this without starting a
    // loop.
    void setClipping(bool whites, bool blacks) {
        whites_ = whites;
        blacks_ = blacks;
    }
    int updateCount() const { return updates_; }
    bool whitesClipping() const { return whites_; }
    bool blacksClipping() const { return blacks_; }
signals:
    void changed(bool bShowWhitesClipping, bool bShowBlacksClipping);

private:
    int updates_ = 0;
    bool whites_ = false;
    bool blacks_ = false;
};

class ImageNavigator : public QWidget {
    Q_OBJECT
public:
    explicit ImageNavigator(QWidget* parent = nullptr);
    void setImageArea(AbstractImageArea* area) { area_ = area; }
    void setImage(const SharedVmrImage& image) { image_ = image; }
    SharedVmrImage image() const { return image_; }
public slots:
    // Has the same effect as setImageArea; the old area needs no disconnecting because nothing was
    // connected to it. A null newArea simply leaves the navigator without an area.
    void activeImageAreaChanged(AbstractImageArea* newArea, AbstractImageArea* oldArea) {
        Q_UNUSED(oldArea);
        area_ = newArea;
    }

private:
    AbstractImageArea* area_ = nullptr;
    // A shared reference: the document stays alive at least until another image, or a null one, is
    // set here.
    SharedVmrImage image_;
};
