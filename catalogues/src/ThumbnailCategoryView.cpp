/*
 * Presents a two-level item model as a scrolling column of collapsible boxes, one per group row,
 * with that group's items as picture tiles in a two-column grid. Model signals add and remove
 * boxes and tiles, and two tables keyed by model index lead back from a row to its widget. Clicks
 * and arrow keys change the current index of the selection model, whose selectionChanged then
 * marks boxes and tiles and scrolls to them. Opening a box is a request to its group object, and
 * the box changes when that object reports its new status. Tiles keep picture, name, star and
 * loading state in plain fields and build their child widgets when first needed. setModel reads no
 * rows itself: boxes come from a later reset or row insertion.
 */
#include "catalogues/ThumbnailCategoryView.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QIcon>
#include <QPointer>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "looks/CatalogueRoles.h"
#include "presets/PresetGroup.h"

// Declared at global scope, ahead of the unnamed namespace, so that it refers to a function
// defined elsewhere and not to one local to this file.
void vmInitCatalogueResources();

namespace {

// A tile's name in lines that fit `room`: broken between words, and inside a word only
// where that word alone is wider than the room. A long name (a German preset's) shows
// whole on two lines rather than cut short.
QStringList nameLines(const QFontMetrics& metrics, const QString& text, int room) {
    QStringList lines;
    QString current;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // Greedy filling: a word joins the current line while the joined text still fits,
        // otherwise the line is closed and the word starts the next one.
        const QString joined = current.isEmpty() ? word : current + QLatin1Char(' ') + word;
        if (metrics.horizontalAdvance(joined) <= room) {
            current = joined;
            continue;
        }
        if (!current.isEmpty()) lines << current;
        current = word;
        // Cuts a word wider than the room into the longest pieces that fit. With room for three
        // equal letters, "abcdefgh" gives "abc" and "def", and "gh" stays as the start of the next
        // line. Both size checks keep a piece at one character or more, so the loop ends even when
        // a single character is too wide.
        while (current.size() > 1 && metrics.horizontalAdvance(current) > room) {
            int fits = current.size() - 1;
            while (fits > 1 && metrics.horizontalAdvance(current.left(fits)) > room) --fits;
            lines << current.left(fits);
            current = current.mid(fits);
        }
    }
    // Empty text still yields one empty line, so nameHeight can count on at least one.
    if (!current.isEmpty() || lines.isEmpty()) lines << current;
    return lines;
}

// A style sheet rule that tests a dynamic property is not applied again when the property changes.
// Taking the style off and putting it back makes the rules match against the new value.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

// Left, top, right, bottom: the two sets differ in the top margin alone, 15 for an open group and
// 1 for a closed one.
const QMargins kExpandedMargins(0, 15, 0, 0);
const QMargins kCollapsedMargins(0, 1, 0, 0);

// Plays the animated loading picture: the SVG's own animation, redrawn whenever the
// renderer asks for it (a movie would show such a file as one still frame).
// Parsing the animation and the star once per tile made large catalogues slow to
// build; every tile shares one renderer (and so one animation clock) and one icon.
QSvgRenderer* sharedLoadingRenderer() {
    // The renderer belongs to the application object. The QPointer turns null when that object
    // deletes it, so a later call makes a new renderer and does not return a dangling pointer.
    static QPointer<QSvgRenderer> renderer;
    if (!renderer) {
        vmInitCatalogueResources();
        renderer = new QSvgRenderer(QStringLiteral(":/Style/Images/loading.svg"), QCoreApplication::instance());
    }
    return renderer;
}

QIcon starIcon() {
    // Never destroyed: reachable until exit, and no icon outlives the application's
    // pixmap machinery during static destruction.
    static const QIcon* icon = [] {
        auto* i = new QIcon;
        // With one picture for Off and one for On, a checkable button switches stars by itself as
        // its checked state changes.
        i->addFile(QStringLiteral(":/Style/Images/star-off.svg"), QSize(), QIcon::Normal, QIcon::Off);
        i->addFile(QStringLiteral(":/Style/Images/star-on.svg"), QSize(), QIcon::Normal, QIcon::On);
        return i;
    }();
    return *icon;
}

// The label is this object's parent, so both go together and the connection to the shared renderer
// ends with them. It declares no signals and connects through member pointers, so it needs no
// Q_OBJECT.
class LoadingAnimation : public QObject {
public:
    explicit LoadingAnimation(QLabel* label) : QObject(label), label_(label), renderer_(sharedLoadingRenderer()) {}
    void start() {
        // A second start would connect draw twice and paint every frame two times.
        if (running_) return;
        running_ = true;
        connect(renderer_, &QSvgRenderer::repaintNeeded, this, &LoadingAnimation::draw);
        // Gives the label a frame at once, since the renderer's signal comes no sooner than its
        // next animation step.
        draw();
    }
    void stop() {
        running_ = false;
        // Removes this object's connection alone; the shared renderer keeps running for other
        // tiles that are loading.
        disconnect(renderer_, &QSvgRenderer::repaintNeeded, this, &LoadingAnimation::draw);
    }
    bool isRunning() const { return running_; }

private:
    void draw() {
        // If the picture failed to load, the label gets an empty transparent 32 by 32 frame.
        const QSize size = renderer_->isValid() ? renderer_->defaultSize() : QSize(32, 32);
        QPixmap frame(size);
        frame.fill(Qt::transparent);
        QPainter painter(&frame);
        renderer_->render(&painter);
        // Painting has to end before the pixmap is handed to the label, because the painter would
        // otherwise still be active on it.
        painter.end();
        label_->setPixmap(frame);
    }
    QLabel* label_;
    // Shared with the other tiles and owned by the application object, so it is not deleted here.
    QSvgRenderer* renderer_ = nullptr;
    bool running_ = false;
};

// The picture area: a label that never shows text. The tile's picture is drawn on top
// of whatever background a style sheet gives the label, so a sheet that paints labels
// cannot hide it.
class PictureLabel : public QLabel {
public:
    explicit PictureLabel(QWidget* parent) : QLabel(parent) {}
    // Not owned. It points at the tile's own image member, so a new image is seen without setting
    // the pointer again, but the label still needs an update() to draw it.
    const QImage* picture = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override {
        QLabel::paintEvent(event);
        if (!picture || picture->isNull()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Stretches the image over the whole label. The proportions hold because setThumbnail
        // derives the label's height from the image.
        painter.drawImage(rect(), *picture);
    }
};

}  // namespace

// --- ThumbnailGroup ------------------------------------------------------------------

ThumbnailGroup::ThumbnailGroup(QWidget* parent) : QGroupBox(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("ThumbnailGroup"));
    resize(400, 300);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    setMinimumSize(0, 0);
    setFlat(true);
    // The check box serves as the open/closed indicator, so isChecked() tells whether the group is
    // expanded.
    setCheckable(true);
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setSpacing(0);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setContentsMargins(0, 1, 0, 0);
    contentsFrame = new QFrame(this);
    contentsFrame->setObjectName(QStringLiteral("contentsFrame"));
    contentsFrame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    contentsFrame->setFocusPolicy(Qt::NoFocus);
    contentsFrame->setFrameShape(QFrame::NoFrame);
    contentsFrame->setFrameShadow(QFrame::Plain);
    contentsFrame->setLineWidth(0);
    contentsFrame->setAccessibleName(QStringLiteral("ThumbnailGroup/contentsFrame"));
    gridLayout = new QGridLayout(contentsFrame);
    gridLayout->setSpacing(3);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setContentsMargins(0, 0, 0, 0);
    verticalLayout->addWidget(contentsFrame);
    setWindowTitle(tr("GroupBox"));
    setAccessibleName(tr("thumbnailGroup"));
    setTitle(tr("GroupBox"));
    collapse();
}

// Keeps the margins, the frame's visibility and the check mark in step. It is reached through the
// group object's statusChanged and emits no expandedChanged, so the request does not loop back.
void ThumbnailGroup::setExpanded(bool expanded) {
    // The tiles get their widgets before the frame shows them: made while still hidden,
    // they come on screen in the frame's one show instead of one show each.
    if (expanded) {
        for (int i = 0; i < gridLayout->count(); ++i)
            if (auto* tile = qobject_cast<ThumbnailWidget*>(gridLayout->itemAt(i)->widget())) tile->ensureForm();
    }
    verticalLayout->setContentsMargins(expanded ? kExpandedMargins : kCollapsedMargins);
    contentsFrame->setVisible(expanded);
    // Qt disables the children of an unchecked checkable group box, so this also enables the tiles
    // on opening and disables them on closing.
    setChecked(expanded);
}

void ThumbnailGroup::setSelected(bool selected) {
    // The property is there for style sheet selectors to test, and has no visible effect until the
    // repolish that follows.
    setProperty("itemSelected", selected);
    repolish(this);
}

void ThumbnailGroup::addThumbnail(QWidget* tile) {
    // The cell follows from the number of tiles already there: the first goes to row 0 column 0,
    // the second to row 0 column 1, the sixth (n = 5) to row 2 column 1. This works only while the
    // grid has no gaps. Take the first of four tiles out and n is 3, which points at the cell the
    // fourth still occupies, so relayout must follow a removal.
    const int n = gridLayout->count();
    gridLayout->addWidget(tile, n / 2, n % 2, Qt::AlignLeft | Qt::AlignTop);
    // Two columns even while a group holds a single tile.
    gridLayout->setColumnStretch(0, 1);
    gridLayout->setColumnStretch(1, 1);
}

// Closes the gap a removed tile leaves by adding the rest again in their old order.
void ThumbnailGroup::relayout() {
    // The widgets are collected first, because emptying the grid loses their order. Deleting a
    // layout item does not delete the widget it holds.
    QList<QWidget*> widgets;
    for (int i = 0; i < gridLayout->count(); ++i)
        if (QWidget* w = gridLayout->itemAt(i)->widget()) widgets.append(w);
    while (QLayoutItem* item = gridLayout->takeAt(0)) delete item;
    for (QWidget* w : widgets) addThumbnail(w);
}

// Asks the style which part of the box lies under the point, so the hit area follows the style's
// own placement of the check box.
bool ThumbnailGroup::onIndicator(const QPoint& pos) const {
    QStyleOptionGroupBox option;
    option.initFrom(this);
    option.subControls = QStyle::SC_All;
    option.features = QStyleOptionFrame::None;
    return style()->hitTestComplexControl(QStyle::CC_GroupBox, &option, pos, this) == QStyle::SC_GroupBoxCheckBox;
}

// The base class is not called, so the box does not toggle itself. A left press on the indicator
// asks for the opposite state, and one elsewhere asks for the group to be selected. Other buttons
// are ignored and pass on to the parent widget.
void ThumbnailGroup::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    if (onIndicator(event->pos()))
        emit expandedChanged(!isChecked());
    else
        emit selected();
}

void ThumbnailGroup::mouseReleaseEvent(QMouseEvent* event) {
    // The box's own toggling on release must never happen: the group object decides.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
}

// Qt delivers an ordinary press before the double click. On the title the group is therefore
// selected first and toggled second; on the indicator both events ask for a toggle.
void ThumbnailGroup::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    emit expandedChanged(!isChecked());
}

// --- ThumbnailWidget -----------------------------------------------------------------

ThumbnailWidget::ThumbnailWidget(const QString& text, QWidget* parent) : QWidget(parent) {
    vmInitCatalogueResources();
    if (objectName().isEmpty()) setObjectName(QStringLiteral("ThumbnailWidget"));
    resize(129, 132);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAutoFillBackground(false);
    setWindowTitle(tr("Form"));
    setAccessibleName(tr("thumbnailWidget"));
    // The child widgets are made when the tile is first shown or looked into: a large
    // catalogue builds hundreds of tiles, most of them in closed groups, and every child
    // widget under a style sheet costs far more than the tile itself.
    text_ = text;
}

// Const because sizeless queries such as placeholder() are const and still need the form. The
// layout pointer doubles as the mark that the form exists, so repeated calls cost one test.
void ThumbnailWidget::ensureForm() const {
    if (verticalLayout_2) return;
    const_cast<ThumbnailWidget*>(this)->makeForm();
}

void ThumbnailWidget::makeForm() {
    // Set before anything else, so that an ensureForm call made during the build, as by
    // loadingIndicator() below, returns at once and does not build a second form.
    verticalLayout_2 = new QVBoxLayout(this);
    verticalLayout_2->setSpacing(kSpacing);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    auto* picture = new PictureLabel(this);
    picture->picture = &picture_;
    thumbnailPlaceholder = picture;
    thumbnailPlaceholder->setObjectName(QStringLiteral("thumbnailPlaceholder"));
    thumbnailPlaceholder->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Equal minimum and maximum fix the size. The height may already come from a picture that was
    // set before the form existed.
    thumbnailPlaceholder->setMinimumSize(kPlaceholderWidth, placeholderHeight_);
    thumbnailPlaceholder->setMaximumSize(kPlaceholderWidth, placeholderHeight_);
    thumbnailPlaceholder->setAlignment(Qt::AlignCenter);
    thumbnailPlaceholder->setAccessibleName(QStringLiteral("ThumbnailWidget/thumbnailPlaceholder"));
    verticalLayout_2->addWidget(thumbnailPlaceholder);
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setSpacing(kSpacing);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    // A negative margin means unset, which Qt takes as 0 for a layout nested in another layout, so
    // sizeHint has no margins to add for this row.
    horizontalLayout->setContentsMargins(0, -1, -1, -1);
    label = new QLabel(this);
    label->setObjectName(QStringLiteral("label"));
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    label->setMinimumSize(kLabelMinimumWidth, kRowHeight);
    // Qt's largest widget size, meaning no limit on the width.
    label->setMaximumSize(16777215, kRowHeight);
    QFont font = label->font();
    font.setPointSize(10);
    label->setFont(font);
    label->setAccessibleName(QStringLiteral("ThumbnailWidget/label"));
    horizontalLayout->addWidget(label);
    starButton = new QPushButton(this);
    starButton->setObjectName(QStringLiteral("starButton"));
    starButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    starButton->setMinimumSize(kRowHeight, kRowHeight);
    starButton->setMaximumSize(kRowHeight, kRowHeight);
    starButton->setIcon(starIcon());
    starButton->setIconSize(QSize(12, 12));
    starButton->setCheckable(true);
    starButton->setFlat(true);
    starButton->setAccessibleName(QStringLiteral("ThumbnailWidget/starButton"));
    starButton->setChecked(starred_);
    horizontalLayout->addWidget(starButton);
    verticalLayout_2->addLayout(horizontalLayout);
    // clicked comes from the user and not from setChecked, so a star set by the program is not
    // reported as a favourite change. The field is updated before the signal, so a receiver that
    // asks the tile sees the new state.
    connect(starButton, &QPushButton::clicked, this, [this](bool checked) {
        starButton->setChecked(checked);
        starred_ = checked;
        emit favorite(checked);
    });
    horizontalLayout->setAlignment(starButton, Qt::AlignTop);
    // Wraps the stored name in the label's font and sets the label's height, which could not be
    // done before the label existed.
    setText(text_);
    // Children made while the tile is already on screen are shown with it, laid out
    // before the first paint.
    if (isVisible()) {
        thumbnailPlaceholder->show();
        label->show();
        starButton->show();
    }
    // Lays the form out now, because showIndicator copies the placeholder's geometry and would
    // otherwise copy a position not yet computed.
    verticalLayout_2->activate();
    // Catches up with a setLoading(true) that came before the form existed. The indicator must be
    // created first, since showIndicator uses it unchecked.
    if (loading_) {
        loadingIndicator();
        showIndicator();
    }
}

// Works out the size without any child widgets, so closed groups can be measured cheaply. It
// repeats the arithmetic of makeForm: a change to the margins, spacing or rows there has to be
// made here too, or tiles change size when they are built.
QSize ThumbnailWidget::sizeHint() const {
    if (verticalLayout_2) return QWidget::sizeHint();
    // What the form's layout asks for: the picture above a row of name and star.
    const int width = qMax(kPlaceholderWidth, kLabelMinimumWidth + kSpacing + kRowHeight);
    // The label's font: 10 points, unless a style sheet gives the tiles a size of its own.
    ensurePolished();
    QFont font = this->font();
    // pointSize() is -1 for a font sized in pixels, as with the 11px sheet that addGroup sets.
    // Such a font keeps its size.
    if (font.pointSize() > 0) font.setPointSize(10);
    return QSize(width + 2 * kMargin, kMargin + placeholderHeight_ + kSpacing + nameHeight(font) + kMargin);
}

int ThumbnailWidget::nameHeight(const QFont& font) const {
    // Measured in bold as well, so selecting the tile does not change its height.
    QFont bold = font;
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    const int lines = nameLines(metrics, text_, kNameRoom).size();
    // One line uses the fixed row height, which is also the star's height. More lines use the
    // font's spacing: two lines at 16 pixels make 32.
    return lines == 1 ? kRowHeight : lines * metrics.lineSpacing();
}

// Before the form exists there is no layout to ask, so the minimum is the computed size.
QSize ThumbnailWidget::minimumSizeHint() const {
    if (verticalLayout_2) return QWidget::minimumSizeHint();
    return sizeHint();
}

// Asking for a child widget builds the whole form. Code that needs just the state can call
// isStarChecked() or the setters, which do not.
QLabel* ThumbnailWidget::placeholder() const {
    ensureForm();
    return thumbnailPlaceholder;
}

QLabel* ThumbnailWidget::nameLabel() const {
    ensureForm();
    return label;
}

QPushButton* ThumbnailWidget::star() const {
    ensureForm();
    return starButton;
}

QLabel* ThumbnailWidget::loadingIndicator() const {
    ensureForm();
    if (!loadingLabel_) {
        // Made on first use: most tiles are built long before any of them loads.
        auto* self = const_cast<ThumbnailWidget*>(this);
        // A child of the tile but in no layout, since it lies over the picture; placeIndicator has
        // to position it by hand.
        QLabel* indicator = new QLabel(self);
        indicator->setObjectName(QStringLiteral("loadingIndicator"));
        indicator->setAlignment(Qt::AlignCenter);
        // Lets a press on the animation through to the tile, so a loading tile can still be
        // selected.
        indicator->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The picture under it stays visible whatever the window's style sheet paints.
        indicator->setStyleSheet(QStringLiteral("background: transparent;"));
        indicator->hide();
        self->loadingLabel_ = indicator;
        self->animation_ = new LoadingAnimation(indicator);
    }
    return loadingLabel_;
}

// Before the form exists this just stores the name; makeForm calls it again once there is a label.
void ThumbnailWidget::setText(const QString& text) {
    text_ = text;
    if (!label) return;
    const QFontMetrics metrics(label->font());
    label->setText(nameLines(metrics, text, kNameRoom).join(QLatin1Char('\n')));
    const int height = nameHeight(label->font());
    // Minimum and maximum height are equal here, so comparing one is enough. Skipping an unchanged
    // height avoids a needless new layout of the grid.
    if (height != label->maximumHeight()) {
        label->setMinimumHeight(height);
        label->setMaximumHeight(height);
        updateGeometry();
    }
}

void ThumbnailWidget::requestRepaint() {
    // Counts requests and not paints: Qt may merge several update() calls into one paint event.
    ++repaintRequests_;
    update();
}

// Copies the placeholder's current geometry, so it must run after the layout has been activated,
// and again whenever the placeholder changes size.
void ThumbnailWidget::placeIndicator() {
    if (!loadingLabel_ || !thumbnailPlaceholder) return;
    loadingLabel_->setGeometry(thumbnailPlaceholder->geometry());
    loadingLabel_->setAlignment(Qt::AlignCenter);
    loadingLabel_->raise();
}

// Needs loadingLabel_ to exist; both callers run loadingIndicator() first.
void ThumbnailWidget::showIndicator() {
    placeIndicator();
    loadingLabel_->show();
    // animation_ is assigned in loadingIndicator() alone, and with a LoadingAnimation, so the
    // static cast holds. A qobject_cast cannot be used on that class, as it has no Q_OBJECT.
    if (auto* player = static_cast<LoadingAnimation*>(animation_)) player->start();
}

void ThumbnailWidget::setThumbnail(const QImage& image) {
    // Equal keys mean the same shared image data, so repeated refreshes with one image cost
    // nothing. Equal pictures loaded separately have different keys and go through. A null image
    // replacing a null image stops here too.
    if (image.cacheKey() == picture_.cacheKey()) return;
    picture_ = image;
    if (!image.isNull() && image.width() > 0) {
        // Keeps the image's proportions at the fixed width. Multiplying first matters in whole
        // numbers: for a width of 120, a 400 by 300 image gives 120 * 300 / 400 = 90, while 300 /
        // 400 first would give 0. A null image skips this step and leaves the last height in
        // place.
        placeholderHeight_ = kPlaceholderWidth * image.height() / image.width();
        if (thumbnailPlaceholder) {
            thumbnailPlaceholder->setFixedHeight(placeholderHeight_);
            // The placeholder moves only once the layout has run again.
            verticalLayout_2->activate();
            placeIndicator();
        } else {
            updateGeometry();
        }
    }
    requestRepaint();
    if (thumbnailPlaceholder) thumbnailPlaceholder->update();
}

void ThumbnailWidget::setLoading(bool loading) {
    if (loading == loading_) return;
    loading_ = loading;
    // A tile not built yet starts its animation when it is.
    if (thumbnailPlaceholder) {
        if (loading) {
            loadingIndicator();
            showIndicator();
        } else if (loadingLabel_) {
            // Stops the redraws before hiding, so a hidden indicator does not go on rendering
            // frames.
            if (auto* player = static_cast<LoadingAnimation*>(animation_)) player->stop();
            loadingLabel_->hide();
        }
    }
    requestRepaint();
}

void ThumbnailWidget::setStarChecked(bool checked) {
    // Kept in the field as well, because makeForm takes the button's first state from it.
    starred_ = checked;
    if (!starButton) return;
    // Holds back the button's toggled signal, so a state coming from the program is not taken for
    // a user's change.
    const QSignalBlocker blocker(starButton);
    starButton->setChecked(checked);
}

bool ThumbnailWidget::isStarChecked() const {
    return starButton ? starButton->isChecked() : starred_;
}

void ThumbnailWidget::select() {
    setSelectedMark(true);
}

void ThumbnailWidget::deselect() {
    setSelectedMark(false);
}

void ThumbnailWidget::setSelectedMark(bool selected) {
    // The mark elides the name again in the label's font and width of this moment, so
    // the label must exist now.
    ensureForm();
    setProperty("itemSelected", selected);
    repolish(this);
    // The label is polished separately, because its own rules may depend on the tile's property.
    repolish(label);
    // The repolish may have changed the font's weight and with it the width of the words, so the
    // line breaks are worked out again. The height stays steady because nameHeight measures in
    // bold in either state.
    setText(text_);
}

void ThumbnailWidget::showEvent(QShowEvent* event) {
    // Qt shows a widget's existing children before it sends this event. Children made here come
    // too late for that and rely on the explicit show() calls in makeForm.
    ensureForm();
    QWidget::showEvent(event);
}

void ThumbnailWidget::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A plain QWidget subclass does not draw its style sheet background by itself; this call does
    // it, which is also how the selected mark can become visible.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    // The picture itself is drawn by the placeholder, above its own background.
}

void ThumbnailWidget::mousePressEvent(QMouseEvent* event) {
    // Accepting any button keeps the press from travelling up to the group box, where a left press
    // would select the group in place of the tile.
    event->accept();
    emit selected();
}

// --- ThumbnailCategoryView -----------------------------------------------------------

ThumbnailCategoryView::ThumbnailCategoryView(QWidget* parent) : QScrollArea(parent) {
    vmInitCatalogueResources();
    if (objectName().isEmpty()) setObjectName(QStringLiteral("ThumbnailCategoryView"));
    resize(322, 359);
    setFrameShape(QFrame::NoFrame);
    setFrameShadow(QFrame::Plain);
    setLineWidth(0);
    // Lets the contents follow the viewport's size, which the filler below needs in order to
    // stretch.
    setWidgetResizable(true);
    scrollAreaWidgetContents = new QWidget();
    scrollAreaWidgetContents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    scrollAreaWidgetContents->setGeometry(QRect(0, 0, 322, 359));
    verticalLayout = new QVBoxLayout(scrollAreaWidgetContents);
    verticalLayout->setSpacing(0);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    contentsFrame = new QFrame(scrollAreaWidgetContents);
    contentsFrame->setObjectName(QStringLiteral("contentsFrame"));
    contentsFrame->setFrameShape(QFrame::NoFrame);
    contentsFrame->setFrameShadow(QFrame::Plain);
    contentsFrame->setLineWidth(0);
    // Holds the group boxes in the order of the model's top-level rows.
    verticalLayout_2 = new QVBoxLayout(contentsFrame);
    verticalLayout_2->setSpacing(0);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setContentsMargins(0, 1, 0, 0);
    verticalLayout->addWidget(contentsFrame);
    filler = new QFrame(scrollAreaWidgetContents);
    filler->setObjectName(QStringLiteral("filler"));
    // Takes up the height the groups leave over, which keeps them together at the top.
    filler->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    filler->setFocusPolicy(Qt::StrongFocus);
    filler->setStyleSheet(QStringLiteral("background-color: rgba(42,42,42,255);"));
    filler->setFrameShape(QFrame::NoFrame);
    filler->setFrameShadow(QFrame::Plain);
    filler->setLineWidth(0);
    verticalLayout_3 = new QVBoxLayout(filler);
    verticalLayout_3->setSpacing(0);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    verticalLayout_3->setContentsMargins(0, 0, 0, 0);
    verticalLayout->addWidget(filler);
    // Hands the contents widget, created without a parent, over to the scroll area, which owns it
    // from here.
    setWidget(scrollAreaWidgetContents);
    setWindowTitle(tr("ScrollArea"));
}

ThumbnailCategoryView::~ThumbnailCategoryView() = default;

// Returns null for an invalid index and for a row whose object is not an ExpandableGroup, so
// callers have to check.
ExpandableGroup* ThumbnailCategoryView::groupOf(const QModelIndex& groupIndex) {
    if (!groupIndex.isValid()) return nullptr;
    static const int registered = qRegisterMetaType<ExpandableGroup*>("ExpandableGroup*");
    Q_UNUSED(registered);
    // Read as a plain QObject first, then narrowed by qobject_cast, which yields null for an
    // object of another class.
    QObject* object = qvariant_cast<QObject*>(groupIndex.data(kCatalogueObjectRole));
    return qobject_cast<ExpandableGroup*>(object);
}

// The group's box must already be in the table; without it no tile is made and the result is null.
// An empty `starred` leaves the star as the tile was created.
ThumbnailWidget* ThumbnailCategoryView::addTile(const QModelIndex& itemIndex, const QString& name, const QImage& picture,
                                                bool loading, std::optional<bool> starred, const QString& toolTip) {
    ThumbnailGroup* box = groups.value(itemIndex.parent());
    if (!box) return nullptr;
    auto* tile = new ThumbnailWidget(name, box->contents());
    // These setters store values in the new tile without building its child widgets, so filling a
    // closed group stays cheap.
    tile->setThumbnail(picture);
    tile->setLoading(loading);
    if (starred) tile->setStarChecked(*starred);
    tile->setToolTip(toolTip);
    box->addThumbnail(tile);
    // A persistent index follows its row when others are inserted or removed before it, so the
    // entry keeps pointing at the same item.
    thumbnails.insert(QPersistentModelIndex(itemIndex), tile);
    return tile;
}

// An index without a tile, such as that of a group row, is ignored.
void ThumbnailCategoryView::refreshTile(const QModelIndex& itemIndex, const QImage& picture, bool loading,
                                        bool starred) {
    ThumbnailWidget* tile = thumbnails.value(itemIndex);
    if (!tile) return;
    tile->setThumbnail(picture);
    tile->setLoading(loading);
    tile->setStarChecked(starred);
}

void ThumbnailCategoryView::setModel(QAbstractItemModel* model) {
    // Drops every connection from the old model to this view, lambdas included, since they were
    // made with the view as their context.
    if (model_) disconnect(model_, nullptr, this, nullptr);
    model_ = model;
    if (model_) {
        connect(model_, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles) {
                    updateThumbnail(topLeft, bottomRight, roles);
                });
        connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, &ThumbnailCategoryView::onModelAboutToBeReset);
        connect(model_, &QAbstractItemModel::modelReset, this, &ThumbnailCategoryView::onModelReset);
        // Reads the first row of the announced range, so the view relies on rows being inserted
        // one at a time; the removal handler below does the same. A valid parent means an item, an
        // invalid one a group.
        connect(model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int first, int) {
            const QModelIndex index = model_->index(first, 0, parent);
            if (parent.isValid())
                createThumbnail(index);
            else
                addGroup(index);
        });
        connect(model_, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex& parent, int first, int) { onRowsAboutToBeRemoved(parent, first); });
    }
    // Deleting the old selection model also ends the click connections that addGroup made with it
    // as receiver. The new one must exist before addGroup runs, because it is the context of those
    // connections.
    delete selectionModel_;
    selectionModel_ = model_ ? new QItemSelectionModel(model_, this) : nullptr;
    if (selectionModel_) connectSelectionModel();
}

void ThumbnailCategoryView::onModelAboutToBeReset() {
    // Deletion is deferred, as a widget in the table may be the sender of the signal that caused
    // the reset. Tiles also lie inside the boxes, and Qt discards a pending deletion for an object
    // that is already gone.
    for (const auto& entry : thumbnails.entries()) entry.second->deleteLater();
    for (const auto& entry : groups.entries()) entry.second->deleteLater();
    thumbnails.clear();
    groups.clear();
}

void ThumbnailCategoryView::onModelReset() {
    for (int row = 0; row < model_->rowCount(); ++row) addGroup(model_->index(row, 0));
}

// Runs while the rows still exist, which the index, the table lookups and the parent comparison
// below depend on.
void ThumbnailCategoryView::onRowsAboutToBeRemoved(const QModelIndex& parent, int first) {
    const QModelIndex index = model_->index(first, 0, parent);
    if (!index.isValid()) return;
    if (parent.isValid()) {
        // Taken out of the table first, so the selection change triggered below no longer finds
        // this tile to repaint.
        ThumbnailWidget* tile = thumbnails.take(index);
        if (tile) {
            // The tile may be the sender of what led here (its star): it leaves the grid
            // and the screen now and is deleted once control is back in the event loop.
            if (ThumbnailGroup* box = groups.value(parent)) box->grid()->removeWidget(tile);
            tile->hide();
            tile->deleteLater();
        }
        if (selectionModel_ && index == selectionModel_->currentIndex())
            selectionModel_->select(index, QItemSelectionModel::Deselect);
        // The remaining tiles move up now; addThumbnail counts on a grid without gaps.
        if (ThumbnailGroup* box = groups.value(parent)) box->relayout();
        return;
    }
    // A group row goes with its items, which get no notifications of their own: their
    // tiles leave the table too, so nothing keeps pointing at them.
    thumbnails.removeIf([&index](const PersistentIndexTable<ThumbnailWidget*>::Entry& entry) {
        return entry.first.parent() == index;
    });
    if (ThumbnailGroup* box = groups.take(index)) {
        box->hide();
        box->deleteLater();
    }
}

void ThumbnailCategoryView::addGroup(const QModelIndex& groupIndex) {
    ExpandableGroup* group = groupOf(groupIndex);
    if (!group) return;
    auto* box = new ThumbnailGroup(nullptr);
    box->setTitle(group->name(QString()));
    box->setStyleSheet(QStringLiteral("font-size: 11px; padding-top: 2px;"));
    // Both directions are needed: the box asks through expandedChanged, and the group's
    // statusChanged makes the box open or close. A status change that starts elsewhere, such as
    // from the keyboard, takes the same way back.
    connect(group, &ExpandableGroup::statusChanged, box, &ThumbnailGroup::setExpanded);
    connect(box, &ThumbnailGroup::expandedChanged, group, &ExpandableGroup::setExpanded);
    // Captured by the click handler below. A plain index would go stale once another group is
    // inserted or removed above this one.
    const QPersistentModelIndex persistent(groupIndex);
    connect(box, &ThumbnailGroup::selected, selectionModel_, [this, persistent]() {
        selectionModel_->setCurrentIndex(persistent, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Current);
    });
    // The position is the model row, limited to the boxes present: row 5 with three boxes goes to
    // position 3. Right after a reset, boxes awaiting deletion may still be in the layout, and the
    // new ones are placed ahead of them.
    verticalLayout_2->insertWidget(qBound(0, groupIndex.row(), verticalLayout_2->count()), box);
    // Entered before the loop, because addTile looks up the box of the tile's parent and makes
    // nothing without it.
    groups.insert(persistent, box);
    for (int row = 0; row < model_->rowCount(groupIndex); ++row) createThumbnail(model_->index(row, 0, groupIndex));
}

void ThumbnailCategoryView::connectSelectionModel() {
    connect(selectionModel_, &QItemSelectionModel::selectionChanged, this, &ThumbnailCategoryView::highlightSelection);
}

// Receives the difference between the old and the new selection, so widgets in neither set are
// left alone.
void ThumbnailCategoryView::highlightSelection(const QItemSelection& selected, const QItemSelection& deselected) {
    for (const auto& entry : groups.entries()) {
        ThumbnailGroup* box = entry.second;
        if (selected.contains(entry.first)) {
            box->select();
            ensureVisible(box->x(), box->y(), 20, 20);
        } else if (deselected.contains(entry.first)) {
            box->deselect();
        }
    }
    // A copy: expanding a group may run code that changes the table.
    const auto tiles = thumbnails.entries();
    for (const auto& entry : tiles) {
        ThumbnailWidget* tile = entry.second;
        if (selected.contains(entry.first)) {
            tile->select();
            if (ExpandableGroup* group = groupOf(entry.first.parent())) {
                // The group is opened before scrolling, since a tile in a hidden frame has no
                // place on screen to scroll to.
                group->expand();
                ensureWidgetVisible(tile, 50, 50);
            }
        } else if (deselected.contains(entry.first)) {
            tile->deselect();
        }
    }
}

void ThumbnailCategoryView::keyPressEvent(QKeyEvent* event) {
    // Every key is accepted, used or not, so none reaches the scroll area's own scrolling or a
    // parent widget.
    event->accept();
    const int key = event->key();
    if (key != Qt::Key_Left && key != Qt::Key_Right && key != Qt::Key_Up && key != Qt::Key_Down) return;
    if (!selectionModel_ || !model_) return;
    const QModelIndex current = selectionModel_->currentIndex();
    if (!current.isValid()) return;
    // The cases below choose a starting index and a row offset from it; the steps at the end apply
    // the offset and drop any move that leads nowhere.
    QModelIndex target;
    int offset = 0;
    const QModelIndex parent = current.parent();
    // On a tile, r is its place in the two-column grid: Left and Right move by 1, Up and Down by
    // 2.
    if (parent.isValid()) {
        const int r = current.row();
        const int n = model_->rowCount(parent);
        target = current;
        switch (key) {
            case Qt::Key_Left:
                // Left of the first tile lies the group's own header.
                if (r == 0) target = parent;
                else offset = -1;
                break;
            case Qt::Key_Right:
                // Past the last tile the move goes to the header of the next group: the parent row
                // plus 1.
                if (r == n - 1) {
                    target = parent;
                    offset = 1;
                } else {
                    offset = 1;
                }
                break;
            case Qt::Key_Up:
                // Tiles 0 and 1 form the top row, so Up leaves for the header. From tile 3 it goes
                // to tile 1.
                if (r <= 1) target = parent;
                else offset = -2;
                break;
            case Qt::Key_Down:
                // Leaves for the next group when nothing lies below. With 4 tiles, both 2 and 3
                // are in the last row and leave. With 5, tile 4 leaves, while tile 3 has no tile
                // straight below and moves by 1 to tile 4, alone in the last row.
                if (r == n - 1 || (r == n - 2 && n % 2 == 0)) {
                    target = parent;
                    offset = 1;
                } else if (r == n - 2) {
                    offset = 1;
                } else {
                    offset = 2;
                }
                break;
        }
    } else {
        ExpandableGroup* group = groupOf(current);
        const bool expanded = group && group->isExpanded();
        switch (key) {
            case Qt::Key_Left:
                // Closes the group and keeps the header selected.
                if (group) group->collapse();
                return;
            case Qt::Key_Right:
                // The first press opens a closed group and stays on the header; the next one
                // enters its first tile.
                if (!expanded) {
                    if (group) group->expand();
                    return;
                }
                target = model_->index(0, 0, current);
                break;
            case Qt::Key_Up: {
                // For the first group this asks for row -1, which gives an invalid index and so no
                // previous group. The offset of -1 then leads nowhere and the selection stays.
                const QModelIndex previous = current.sibling(current.row() - 1, 0);
                ExpandableGroup* previousGroup = groupOf(previous);
                if (previous.isValid() && previousGroup && previousGroup->isExpanded()) {
                    // Up into an open group lands on its last tile: with 3 tiles, row 2.
                    const int count = model_->rowCount(previous);
                    target = model_->index(count - 1, 0, previous);
                } else {
                    target = current;
                    offset = -1;
                }
                break;
            }
            case Qt::Key_Down:
                if (expanded) {
                    target = model_->index(0, 0, current);
                } else {
                    target = current;
                    offset = 1;
                }
                break;
        }
    }
    // Reached with an invalid index when, for example, an open group has no tiles to enter.
    if (!target.isValid()) return;
    // Siblings share a parent, so a step beyond the first or last row gives an invalid index and
    // the selection stays where it is.
    const QModelIndex next = target.sibling(target.row() + offset, target.column());
    if (!next.isValid()) return;
    // Makes the row current and the sole selection; the marking and scrolling follow from
    // selectionChanged in highlightSelection.
    selectionModel_->setCurrentIndex(next, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Current);
}

void ThumbnailCategoryView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // Sent after the base class has handled the event, so receivers run once the scroll area has
    // done its own part of showing.
    emit shown();
}
