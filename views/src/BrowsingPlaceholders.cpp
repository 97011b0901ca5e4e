/*
 * Keeps the list of open files and shows the current one by name and place, next to a histogram
 * that only counts its update calls and two bare widgets.
 */
#include "views/BrowsingPlaceholders.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>

FilmStripWidget::FilmStripWidget(QWidget* parent) : QWidget(parent) {}

OpenFileBrowserWidget::OpenFileBrowserWidget(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("currentFileName"));
    layout->addWidget(label_);
}

QString OpenFileBrowserWidget::shownText() const {
    return label_->text();
}

// A list that is not empty leaves the label as it was; setCurrentFileIndex writes the new name and
// total.
void OpenFileBrowserWidget::setOpenFiles(QStringList openFiles, bool bAppend) {
    if (bAppend) files_ += openFiles;
    else files_ = openFiles;
    if (files_.isEmpty()) label_->clear();
}

void OpenFileBrowserWidget::setCurrentFileIndex(int index) {
    if (index < 0 || index >= files_.size()) {
        label_->clear();
        return;
    }
    label_->setText(QStringLiteral("%1 (%2/%3)").arg(QFileInfo(files_[index]).fileName()).arg(index + 1).arg(files_.size()));
}

HistogramWidget::HistogramWidget(QWidget* parent) : QWidget(parent) {}

void HistogramWidget::updateHistogram(QVMRPlatform* platform, int channel, const CropGeometry* box) {
    Q_UNUSED(platform);
    Q_UNUSED(channel);
    Q_UNUSED(box);
    ++updates_;
}

ImageNavigator::ImageNavigator(QWidget* parent) : QWidget(parent) {}
