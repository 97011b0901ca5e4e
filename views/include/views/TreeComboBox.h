// A combo box whose pop-up is a tree, for choices grouped in two levels.
#pragma once

#include <QComboBox>
#include <QModelIndex>

class QTreeView;

class TreeComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TreeComboBox(QWidget* parent = nullptr);

    // First match of `value` in `role`, searched from the top level's first row.
    QModelIndex findIndex(const QVariant& value, int role, Qt::MatchFlags flags) const;
    // Makes the index's parent the root and the index current.
    void setCurrentModelIndex(const QModelIndex& index);

    QTreeView* treeView() const { return tree_; }

    bool eventFilter(QObject* watched, QEvent* event) override;
    void showPopup() override;
    void hidePopup() override;

private:
    QTreeView* tree_ = nullptr;
    // Set by a press beside an item's text (an expand arrow, the indentation), so the
    // click that follows only folds or unfolds a group.
    bool skipNextHide_ = false;
};
