// A two-level item model (groups of looks or presets) shown as a scroll area of
// collapsible group boxes, each with a two-column grid of thumbnail tiles.
//
// Model contract: top-level rows are groups and carry, in role 257, a QObject derived
// from ExpandableGroup; rows below them are items whose role 257 the derived views
// read. Only column 0 is used. The base follows row insertions, removals and resets,
// mirrors its selection model into the widgets and moves the current index with the
// arrow keys; what a tile shows is filled in by the derived views.
#pragma once

#include <QGroupBox>
#include <QImage>
#include <QPersistentModelIndex>
#include <QScrollArea>
#include <QWidget>
#include <optional>

#include "catalogues/PersistentIndexTable.h"

class ExpandableGroup;
class QAbstractItemModel;
class QFrame;
class QGridLayout;
class QItemSelection;
class QItemSelectionModel;
class QLabel;
class QPushButton;
class QHBoxLayout;
class QVBoxLayout;

// The box of one group row; its check box indicator is the expand/collapse arrow.
class ThumbnailGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit ThumbnailGroup(QWidget* parent = nullptr);

    void addThumbnail(QWidget* tile);
    // Repacks the grid in reading order, closing the hole a removed tile left.
    void relayout();
    QGridLayout* grid() const { return gridLayout; }
    QFrame* contents() const { return contentsFrame; }

public slots:
    void setExpanded(bool expanded);
    void expand() { setExpanded(true); }
    void collapse() { setExpanded(false); }
    void setSelected(bool selected);
    void select() { setSelected(true); }
    void deselect() { setSelected(false); }

signals:
    // A left press on the box outside the indicator.
    void selected();
    // The user asked for the other state; the box itself does not change.
    void expandedChanged(bool expanded);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool onIndicator(const QPoint& pos) const;

    QVBoxLayout* verticalLayout = nullptr;
    QFrame* contentsFrame = nullptr;
    QGridLayout* gridLayout = nullptr;
};

// The tile of one item: picture, name, favourite star and a loading animation.
// Its child widgets are made when it is first shown or one of them is asked for;
// until then it keeps what they would show and the size they would take.
class ThumbnailWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPlaceholderWidth = 120;

    explicit ThumbnailWidget(const QString& text, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    void setThumbnail(const QImage& image);
    QImage thumbnail() const { return picture_; }
    void setLoading(bool loading);
    bool isLoading() const { return loading_; }
    void setStarChecked(bool checked);
    bool isStarChecked() const;
    void select();
    void deselect();
    QLabel* placeholder() const;
    QLabel* nameLabel() const;
    QPushButton* star() const;
    QLabel* loadingIndicator() const;
    // Whether the child widgets exist yet, and making them now.
    bool isBuilt() const { return verticalLayout_2 != nullptr; }
    void ensureForm() const;
    // Paints since construction: a repeated picture must not repaint.
    int repaintRequests() const { return repaintRequests_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void favorite(bool starred);
    void selected();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    static constexpr int kMargin = 2;
    static constexpr int kSpacing = 2;
    static constexpr int kRowHeight = 16;
    static constexpr int kLabelMinimumWidth = 82;
    // The width a name's lines may take: the label beside the star, less a small margin.
    static constexpr int kNameRoom = kPlaceholderWidth - kSpacing - kRowHeight - 5;

    // The name label's height for the stored text in `font`.
    int nameHeight(const QFont& font) const;

    void makeForm();
    void placeIndicator();
    void showIndicator();
    void setSelectedMark(bool selected);
    void requestRepaint();

    QVBoxLayout* verticalLayout_2 = nullptr;
    QLabel* thumbnailPlaceholder = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* label = nullptr;
    QPushButton* starButton = nullptr;
    QString text_;
    QImage picture_;
    bool loading_ = false;
    bool starred_ = false;
    int placeholderHeight_ = 110;
    QLabel* loadingLabel_ = nullptr;
    QObject* animation_ = nullptr;  // drives loadingLabel_
    int repaintRequests_ = 0;
};

class ThumbnailCategoryView : public QScrollArea {
    Q_OBJECT
public:
    explicit ThumbnailCategoryView(QWidget* parent = nullptr);
    ~ThumbnailCategoryView() override;

    void setModel(QAbstractItemModel* model);
    QAbstractItemModel* model() const { return model_; }
    QItemSelectionModel* selectionModel() const { return selectionModel_; }

    // Lookups for tests and derived views.
    ThumbnailGroup* groupBox(const QModelIndex& groupIndex) const { return groups.value(groupIndex); }
    ThumbnailWidget* tile(const QModelIndex& itemIndex) const { return thumbnails.value(itemIndex); }
    int tileCount() const { return thumbnails.size(); }
    int groupCount() const { return groups.size(); }

signals:
    void shown();

protected:
    virtual void addGroup(const QModelIndex& groupIndex);
    virtual void createThumbnail(const QModelIndex& itemIndex) = 0;
    virtual void updateThumbnail(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                 const QVector<int>& roles) = 0;
    virtual void connectSelectionModel();

    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

    // The group object of a group row, or none.
    static ExpandableGroup* groupOf(const QModelIndex& groupIndex);

    // The tile of item row `itemIndex`, made in its group's box and kept under the row:
    // `name`, `picture`, `loading`, its star when `starred` is given, and `toolTip`.
    // None when the group has no box.
    ThumbnailWidget* addTile(const QModelIndex& itemIndex, const QString& name, const QImage& picture, bool loading,
                             std::optional<bool> starred, const QString& toolTip);
    // The tile of item row `itemIndex`, if it has one, shows `picture`, `loading` and
    // `starred` from now on.
    void refreshTile(const QModelIndex& itemIndex, const QImage& picture, bool loading, bool starred);

    PersistentIndexTable<ThumbnailGroup*> groups;
    PersistentIndexTable<ThumbnailWidget*> thumbnails;

private:
    void highlightSelection(const QItemSelection& selected, const QItemSelection& deselected);
    void onRowsAboutToBeRemoved(const QModelIndex& parent, int first);
    void onModelAboutToBeReset();
    void onModelReset();

    QWidget* scrollAreaWidgetContents = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QFrame* contentsFrame = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QFrame* filler = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QAbstractItemModel* model_ = nullptr;
    QItemSelectionModel* selectionModel_ = nullptr;
};
