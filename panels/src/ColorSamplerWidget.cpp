/*
 * Shows a colour on a button and unfolds a list of swatches beneath it, with two ready-made
 * palettes built on top. Colours go into the list through setColors as item brushes, and the
 * delegate, the click handler and setCurrentRow read them back from there. A click on a swatch is
 * reported with currentColorChanged, while a colour or row set by code changes the button
 * silently. The stored colour need not belong to a row: a new colour set from outside leaves no
 * swatch current.
 */
#include "panels/ColorSamplerWidget.h"

#include <QBrush>
#include <QGridLayout>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QSpacerItem>
#include <QStandardItemModel>
#include <QTextOption>
#include <QToolButton>

ColorSamplerDelegate::ColorSamplerDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

ColorSamplerDelegate::~ColorSamplerDelegate() = default;

void ColorSamplerDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The view paints its cells with a shared painter, so the pen and brush set here are undone at
    // the end. The base paint is not called, so a selected swatch gets no mark; only hovering
    // changes the outline.
    painter->save();
    painter->setBrush(index.data(Qt::BackgroundRole).value<QBrush>());
    const QPen pen((option.state & QStyle::State_MouseOver) ? QColor(70, 210, 242) : QColor(Qt::white));
    painter->setPen(pen);
    // Shrunk so that the outline stays inside the cell: a 38 pixel cell starting at 0 gives a 36
    // pixel rectangle, whose outline runs from pixel 1 to pixel 37.
    painter->drawRect(option.rect.adjusted(1, 1, -1, -1));
    const QString text = index.data(Qt::DisplayRole).toString();
    // A swatch without a name carries a null string from setColors and gets no text.
    if (!text.isNull()) painter->drawText(QRectF(option.rect.translated(5, 20)), text, QTextOption());
    painter->restore();
}

ColorSamplerWidget::ColorSamplerWidget(QWidget* parent) : QWidget(parent) {
    buildForm();
    // Folded at the start, to match the unchecked left arrow that buildForm has just made.
    colorList->hide();
    // A view does not take ownership of its delegate, so the list is made the parent to delete it.
    colorList->setItemDelegate(new ColorSamplerDelegate(colorList));
    colorList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(showButton, &QToolButton::clicked, this, &ColorSamplerWidget::fold);
    connect(colorList, &QListView::clicked, this, &ColorSamplerWidget::onSwatchClicked);
}

ColorSamplerWidget::~ColorSamplerWidget() = default;

void ColorSamplerWidget::buildForm() {
    setObjectName(QStringLiteral("ColorSamplerWidget"));
    setWindowTitle(QStringLiteral("Form"));
    setAccessibleName(tr("colorSamplerWidget"));
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(6);
    grid->setContentsMargins(0, 0, 0, 0);
    currentColorLabel = new QPushButton(this);
    currentColorLabel->setObjectName(QStringLiteral("currentColorLabel"));
    currentColorLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    currentColorLabel->setMinimumSize(80, 24);
    currentColorLabel->setMaximumHeight(24);
    currentColorLabel->setAccessibleName(tr("colorSamplerWidget/currentColorLabel"));
    showButton = new QToolButton(this);
    showButton->setObjectName(QStringLiteral("showButton"));
    showButton->setCheckable(true);
    showButton->setChecked(false);
    showButton->setArrowType(Qt::LeftArrow);
    showButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    showButton->setMinimumWidth(15);
    showButton->setStyleSheet(QStringLiteral("text-align: left; border: none;"));
    showButton->setAccessibleName(tr("colorSamplerWidget/showButton"));
    colorList = new QListView(this);
    colorList->setObjectName(QStringLiteral("colorList"));
    colorList->setFrameShape(QFrame::NoFrame);
    colorList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    colorList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    colorList->setAccessibleName(tr("colorSamplerWidget/colorList"));
    grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 0);
    grid->addWidget(currentColorLabel, 0, 1);
    grid->addWidget(showButton, 0, 2);
    grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 3);
    grid->addWidget(colorList, 1, 0, 1, 4);
    // The swatch button folds the list as the arrow does.
    connect(currentColorLabel, &QPushButton::clicked, showButton, &QToolButton::click);
}

void ColorSamplerWidget::setColors(const QList<QColor>& colors, const QStringList& names) {
    auto* model = new QStandardItemModel(this);
    for (int i = 0; i < colors.size(); ++i) {
        auto* item = new QStandardItem;
        item->setData(QBrush(colors.at(i)), Qt::BackgroundRole);
        item->setData(i < names.size() ? names.at(i) : QString(), Qt::DisplayRole);
        item->setData(QSize(38, 38), Qt::SizeHintRole);
        model->appendRow(item);
    }
    // A new model starts without a current index, so currentRow() gives -1 until a swatch is
    // chosen. The stored colour and the button keep their old values.
    colorList->setModel(model);
    // The view has let go of the old model (and its selection model is replaced).
    delete model_;
    model_ = model;
    colors_ = colors;
    names_ = names;
}

int ColorSamplerWidget::currentRow() const {
    const QModelIndex index = colorList->currentIndex();
    return index.isValid() ? index.row() : -1;
}

void ColorSamplerWidget::setCurrentColor(QColor color) {
    // Setting the colour already held keeps the current swatch. A different colour drops it, even
    // one equal to another swatch, since the rows are not searched.
    if (color == current_) return;
    colorList->setCurrentIndex(QModelIndex());
    colorList->clearSelection();
    showColorOnButton(color);
    current_ = color;
}

void ColorSamplerWidget::setCurrentRow(int index) {
    const QModelIndex item = model_ ? model_->index(index, 0) : QModelIndex();
    colorList->setCurrentIndex(item);
    if (!item.isValid()) colorList->clearSelection();
    // For a row outside the list, such as -1, the data is empty and yields a default brush, whose
    // colour is black; the button and the stored colour then become black.
    const QColor color = item.data(Qt::BackgroundRole).value<QBrush>().color();
    showColorOnButton(color);
    current_ = color;
}

void ColorSamplerWidget::onSwatchClicked(const QModelIndex& index) {
    const QColor color = index.data(Qt::BackgroundRole).value<QBrush>().color();
    showColorOnButton(color);
    // Stored before the signal, so a slot that reads the colour gets the new one, and one that
    // passes it back to setCurrentColor changes nothing.
    current_ = color;
    emit currentColorChanged(color);
    // Run after the signal so that the clicked swatch ends up current even if a slot has set
    // another colour meanwhile.
    setCurrentRow(index.row());
}

void ColorSamplerWidget::fold(bool unfolded) {
    colorList->setVisible(unfolded);
    showButton->setArrowType(unfolded ? Qt::DownArrow : Qt::LeftArrow);
}

void ColorSamplerWidget::showColorOnButton(const QColor& color) {
    // Only red, green and blue go into the style, so the button ignores alpha.
    currentColorLabel->setStyleSheet(QStringLiteral("background-color: rgb(%1, %2, %3); border-radius:4px")
                                         .arg(color.red())
                                         .arg(color.green())
                                         .arg(color.blue()));
    currentColorLabel->update();
    showButton->update();
}

BlushWidget::BlushWidget(QWidget* parent) : ColorSamplerWidget(parent) {
    QListView* list = colorListView();
    list->setFlow(QListView::LeftToRight);
    list->setResizeMode(QListView::Adjust);
    list->setWrapping(true);
    list->setSpacing(0);
    // Room for four 38 pixel cells across (152 of 153) and three down (114 of 115), which shows
    // all twelve swatches without scroll bars.
    list->setFixedSize(153, 115);
    setColors({QColor(227, 129, 92), QColor(223, 143, 118), QColor(232, 135, 116), QColor(203, 136, 120),
               QColor(189, 105, 102), QColor(209, 126, 118), QColor(207, 127, 131), QColor(229, 126, 189),
               QColor(153, 105, 85), QColor(172, 56, 105), QColor(249, 119, 131), QColor(228, 120, 154)},
              QStringList());
}

BlushWidget::~BlushWidget() = default;

FoundationWidget::FoundationWidget(QWidget* parent) : ColorSamplerWidget(parent) {
    QListView* list = colorListView();
    list->setResizeMode(QListView::Adjust);
    list->setWrapping(false);
    list->setSpacing(0);
    list->setFixedWidth(153);
    // Tall enough for all five swatches, as the scroll bars are off.
    list->setMinimumHeight(5 * 38);
    // Names pair with colours by position, so both lists must keep the same order.
    setColors({QColor(246, 213, 211), QColor(214, 155, 146), QColor(252, 136, 110), QColor(176, 84, 73),
               QColor(228, 144, 112)},
              {tr("White"), tr("Pale"), tr("Warm"), tr("Tan"), tr("Foundation")});
}

FoundationWidget::~FoundationWidget() = default;
