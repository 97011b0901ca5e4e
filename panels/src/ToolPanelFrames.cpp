/*
 * A tool widget whose content is a single title label; the text is kept in that label alone, and
 * title() reads it back from there.
 */
#include "panels/ToolPanelFrames.h"

#include <QLabel>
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
