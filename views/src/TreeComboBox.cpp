/*
 * Lets a combo box choose from a tree model. QComboBox selects a row below one root index, so a
 * nested item is chosen by making its parent the root and then setting the row. Opening the popup
 * puts the root back to show the whole tree, and closing it narrows the root again to the parent
 * of the tree's current item. An event filter on the tree's viewport notes presses beside an item,
 * so that they do not close the popup.
 */
#include "views/TreeComboBox.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTreeView>

TreeComboBox::TreeComboBox(QWidget* parent) : QComboBox(parent) {
    tree_ = new QTreeView(this);
    tree_->setFrameShape(QFrame::NoFrame);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setWordWrap(true);
    tree_->setAllColumnsShowFocus(true);
    tree_->header()->setVisible(false);
    setView(tree_);
    tree_->viewport()->installEventFilter(this);
}

QModelIndex TreeComboBox::findIndex(const QVariant& value, int role, Qt::MatchFlags flags) const {
    QAbstractItemModel* m = model();
    if (!m || m->rowCount() == 0) return QModelIndex();
    const QModelIndexList hits = m->match(m->index(0, modelColumn()), role, value, 1, flags);
    return hits.isEmpty() ? QModelIndex() : hits.first();
}

void TreeComboBox::setCurrentModelIndex(const QModelIndex& index) {
    // The root goes first, because the row is counted below the current root.
    setRootModelIndex(index.parent());
    setCurrentIndex(index.row());
}

bool TreeComboBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tree_->viewport() && event->type() == QEvent::MouseButtonPress) {
        const QPoint pos = static_cast<QMouseEvent*>(event)->pos();
        const QModelIndex index = tree_->indexAt(pos);
        // visualRect leaves out the indentation with the expand arrow, and for an invalid index it
        // is empty, so a press on either keeps the popup open.
        skipNextHide_ = !tree_->visualRect(index).contains(pos);
    }
    return QComboBox::eventFilter(watched, event);
}

void TreeComboBox::showPopup() {
    QAbstractItemModel* m = model();
    if (m && m->rowCount() > 0) {
        bool anyExpanded = false;
        for (int row = 0; row < m->rowCount() && !anyExpanded; ++row) {
            anyExpanded = tree_->isExpanded(m->index(row, 0));
        }
        if (!anyExpanded) tree_->expand(m->index(0, 0));
    }
    setRootModelIndex(QModelIndex());
    QComboBox::showPopup();
}

void TreeComboBox::hidePopup() {
    if (!tree_->isVisible()) return;
    if (skipNextHide_) {
        skipNextHide_ = false;
    } else {
        QComboBox::hidePopup();
    }
    const QModelIndex current = tree_->currentIndex();
    setRootModelIndex(current.parent());
    setCurrentIndex(current.row());
}
