#include "panels/ToolPanelFrames.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

EmptyToolFrame::EmptyToolFrame(const QString& title, QWidget* parent) : GenericToolWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 6, 6, 6);
    title_ = new QLabel(title, this);
    title_->setObjectName(QStringLiteral("panelTitle"));
    title_->setProperty("isGroup", true);
    layout->addWidget(title_);
}

QString EmptyToolFrame::title() const {
    return title_->text();
}

RawEditorWindow::RawEditorWindow(QWidget* parent) : QWidget(parent, Qt::Window) {}

void RawEditorWindow::openImages(const QList<SharedVmrImage>& images, const SharedVmrImage& current) {
    Q_UNUSED(images);
    Q_UNUSED(current);
    // Nothing was developed: the window that waits for the editor gets its images back
    // as they were, once control returns to the event loop.
    QTimer::singleShot(0, this, [this] { emit closed({}); });
}
