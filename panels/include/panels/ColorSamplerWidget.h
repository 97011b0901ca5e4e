// Colour pickers of the make-up panel: a swatch button that unfolds a list of
// ready-made swatches, in two kinds (blush and foundation), and the delegate that
// paints one swatch. Setting a colour or a row from outside never emits, so a
// panel can show stored values without reporting a change.
#pragma once

#include <QColor>
#include <QList>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>

class QListView;
class QModelIndex;
class QPushButton;
class QStandardItemModel;
class QToolButton;

class ColorSamplerDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ColorSamplerDelegate(QObject* parent = nullptr);
    ~ColorSamplerDelegate() override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class ColorSamplerWidget : public QWidget {
    Q_OBJECT
public:
    explicit ColorSamplerWidget(QWidget* parent = nullptr);
    ~ColorSamplerWidget() override;

    // Replaces the swatches; a name list shorter than the colours leaves the rest unnamed.
    void setColors(const QList<QColor>& colors, const QStringList& names);
    QListView* colorListView() const { return colorList; }
    QPushButton* swatchButton() const { return currentColorLabel; }
    QToolButton* foldButton() const { return showButton; }
    QColor currentColor() const { return current_; }
    // The current swatch, -1 when none is.
    int currentRow() const;

signals:
    // The user clicked a swatch.
    void currentColorChanged(QColor color);

public slots:
    // Another colour than the current one leaves no swatch current.
    void setCurrentColor(QColor color);
    void setCurrentRow(int index);

private:
    void buildForm();
    void onSwatchClicked(const QModelIndex& index);
    void fold(bool unfolded);
    void showColorOnButton(const QColor& color);

    QColor current_;
    QList<QColor> colors_;
    QStringList names_;
    QStandardItemModel* model_ = nullptr;
    QPushButton* currentColorLabel = nullptr;
    QToolButton* showButton = nullptr;
    QListView* colorList = nullptr;
};

// Twelve unnamed blush swatches, wrapped in rows.
class BlushWidget : public ColorSamplerWidget {
    Q_OBJECT
public:
    explicit BlushWidget(QWidget* parent = nullptr);
    ~BlushWidget() override;
};

// Five named foundation swatches; the rows are the stored toning types, and the last
// one, "Foundation", marks the colour as the user's own.
class FoundationWidget : public ColorSamplerWidget {
    Q_OBJECT
public:
    explicit FoundationWidget(QWidget* parent = nullptr);
    ~FoundationWidget() override;
};
