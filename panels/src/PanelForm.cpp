/*
 * Builds the shared parts of the side-bar panels and wires their behaviour: the header with its
 * foldable body, sliders and spin boxes, change reporting, and lists that may hold an unknown
 * stored choice. The helpers keep no state of their own; the widgets belong to their Qt parents
 * and the connections do the work afterwards. showChoice and writeChoice are a matching pair and
 * need the same offset. Cover is the one class with state: it watches the controls it lies over
 * and recomputes its place whenever they move, resize, show or hide.
 */
#include "PanelForm.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QSignalBlocker>

namespace panelform {

// Returns plain pointers into a widget tree owned by `panel`; the Header struct may be dropped
// once the caller has copied what it needs. `panel` must not have a layout yet, since the outer
// one is installed on it here.
Header buildHeader(QWidget* panel, const QString& outerLayoutName, const QString& radioName,
                   const QString& title, bool bodyDisabled, bool groupEnablesBody) {
    Header h;
    auto* outer = new QVBoxLayout(panel);
    outer->setObjectName(outerLayoutName);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);

    h.content = new QGroupBox(panel);
    h.content->setObjectName(QStringLiteral("content"));
    h.content->setCheckable(false);
    h.content->setTitle(QString());
    outer->addWidget(h.content);
    h.contentLayout = new QVBoxLayout(h.content);
    h.contentLayout->setObjectName(QStringLiteral("verticalLayout"));
    h.contentLayout->setSpacing(0);
    h.contentLayout->setContentsMargins(0, 0, 12, 6);

    h.frame = new QFrame(h.content);
    h.frame->setObjectName(QStringLiteral("frame"));
    h.frame->setFrameShape(QFrame::NoFrame);
    h.frame->setFrameShadow(QFrame::Plain);
    h.frame->setLineWidth(0);
    h.frame->setProperty("isGroup", true);
    auto* headerLayout = new QHBoxLayout(h.frame);
    headerLayout->setSpacing(0);
    headerLayout->setContentsMargins(12, 0, 8, 0);

    h.groupButton = new QRadioButton(title, h.frame);
    h.groupButton->setObjectName(radioName);
    // A lone radio button: it must toggle off as well as on.
    h.groupButton->setAutoExclusive(false);
    h.pushButton = new QPushButton(h.frame);
    h.pushButton->setObjectName(QStringLiteral("pushButton"));
    h.pushButton->setFlat(true);
    h.pushButton->setStyleSheet(QStringLiteral("background:transparent;border:0;"));
    // Takes up the free width between the title and the help button, so that the empty part of the
    // header can be clicked.
    h.pushButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    h.helpButton = new QPushButton(h.frame);
    h.helpButton->setObjectName(QStringLiteral("helpButton"));
    h.helpButton->setStyleSheet(QStringLiteral("border:none;outline:none;"));
    h.helpButton->setIcon(helpIcon(false));
    h.label = new QLabel(h.frame);
    h.label->setObjectName(QStringLiteral("label_2"));
    h.label->setEnabled(false);
    h.showButton = new QToolButton(h.frame);
    h.showButton->setObjectName(QStringLiteral("showButton"));
    h.showButton->setMaximumWidth(26);
    h.showButton->setStyleSheet(QStringLiteral("border: none;\n"));
    h.showButton->setIconSize(QSize(10, 10));
    h.showButton->setCheckable(true);
    // Checked before the connection to the body is made; this agrees with the body, which has not
    // been hidden.
    h.showButton->setChecked(true);
    h.showButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    h.showButton->setArrowType(Qt::DownArrow);
    headerLayout->addWidget(h.groupButton);
    headerLayout->addWidget(h.pushButton);
    headerLayout->addWidget(h.helpButton);
    headerLayout->addWidget(h.label);
    headerLayout->addWidget(h.showButton);
    h.contentLayout->addWidget(h.frame);

    h.body = new QFrame(h.content);
    h.body->setObjectName(QStringLiteral("groupBox"));
    h.body->setFrameShape(QFrame::NoFrame);
    h.body->setFrameShadow(QFrame::Plain);
    h.body->setLineWidth(0);
    // The group switch starts off and its connection below acts on changes alone, so the starting
    // state has to be set here.
    h.body->setEnabled(!bodyDisabled);
    h.contentLayout->addWidget(h.body);

    QObject::connect(h.showButton, &QToolButton::toggled, h.body, &QWidget::setVisible);
    // click() flips the checkable show button, whose toggled signal then shows or hides the body.
    // Both ways of folding thus share one state.
    QObject::connect(h.pushButton, &QPushButton::clicked, h.showButton, &QToolButton::click);
    if (groupEnablesBody) QObject::connect(h.groupButton, &QRadioButton::toggled, h.body, &QWidget::setEnabled);
    return h;
}

QIcon helpIcon(bool groupOn) {
    return QIcon(groupOn ? QStringLiteral(":/Style/Images/question-on.svg")
                         : QStringLiteral(":/Style/Images/question-off.svg"));
}

// The maximum comes before the minimum in the arguments, so a symmetric slider is asked for as
// 100, -100.
SliderWrapper* slider(QWidget* parent, const QString& name, int maximum, int minimum) {
    auto* s = new SliderWrapper(parent);
    s->setObjectName(name);
    s->setOrientation(Qt::Horizontal);
    s->setFixedWidth(134);
    s->setRange(minimum, maximum);
    return s;
}

SpinBoxWrapper* spinBox(QWidget* parent, const QString& name, int maximum, int minimum) {
    auto* s = new SpinBoxWrapper(parent);
    s->setObjectName(name);
    s->setMaximumWidth(30);
    s->setFrame(false);
    s->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    s->setButtonSymbols(QAbstractSpinBox::NoButtons);
    s->setRange(minimum, maximum);
    s->setAccelerated(true);
    return s;
}

// The two controls need the same range: a slider up to 200 beside a spin box up to 100 would
// disagree above 100.
void pair(SliderWrapper* slider, SpinBoxWrapper* spin) {
    QObject::connect(slider, QOverload<int>::of(&QSlider::valueChanged), spin, &SpinBoxWrapper::setValue);
    QObject::connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), slider, &SliderWrapper::setValue);
}

// `context` is the receiver of the connections, so they end when it is destroyed and its thread
// runs the reports.
void forwardChanges(QObject* context, const std::function<void(bool moving)>& report,
                    const QList<QAbstractButton*>& buttons, const QList<QComboBox*>& combos,
                    const QList<SliderWrapper*>& sliders, const QList<SpinBoxWrapper*>& spins) {
    // Captures a copy of `report`: the argument may be a temporary of the caller, while the
    // connections outlive this call.
    auto now = [report] { report(false); };
    for (QAbstractButton* b : buttons) QObject::connect(b, &QAbstractButton::toggled, context, now);
    for (QComboBox* c : combos)
        QObject::connect(c, QOverload<int>::of(&QComboBox::currentIndexChanged), context, now);
    // A queued report runs after the caller has returned, when a signal blocker held during
    // setParams is already gone. Showing parameters therefore relies on the setters not emitting
    // this signal.
    auto later = [report](int, bool moving) { report(moving); };
    for (SliderWrapper* s : sliders)
        QObject::connect(s, QOverload<int, bool>::of(&SliderWrapper::valueChanged), context, later,
                         Qt::QueuedConnection);
    for (SpinBoxWrapper* s : spins)
        QObject::connect(s, QOverload<int, bool>::of(&SpinBoxWrapper::valueChanged), context, later,
                         Qt::QueuedConnection);
}

// With an offset of 1 and three items, a stored 3 selects index 2, while a stored 4 gives index 3,
// which no item has, and clears the selection.
void showChoice(QComboBox* combo, int stored, int offset) {
    const int index = stored - offset;
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

// Index -1 leaves `field` untouched, which is how a value showChoice could not display survives a
// round trip.
void writeChoice(const QComboBox* combo, int& field, int offset) {
    if (combo->currentIndex() >= 0) field = combo->currentIndex() + offset;
}

void pickFirstWhenTicked(QObject* panel, QAbstractButton* box, QComboBox* combo) {
    QObject::connect(box, &QAbstractButton::toggled, panel, [panel, combo](bool on) {
        // Does nothing on unticking, while the panel is showing parameters, when an item is
        // already chosen, or when the list is empty.
        if (!on || panel->signalsBlocked() || combo->currentIndex() >= 0 || combo->count() == 0) return;
        const QSignalBlocker quiet(combo);
        combo->setCurrentIndex(0);
    });
}

}  // namespace panelform

// Outside any namespace, as the resource initialiser requires.
void vmInitPanelResources() {
    // The initialiser of a function-local static runs once, on the first call; later calls find it
    // done.
    static const bool done = [] {
        Q_INIT_RESOURCE(panels);
        return true;
    }();
    Q_UNUSED(done);
}

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

namespace panelform {

// Starts hidden and watches the body and the covered controls. The loop must use covered_, because
// the parameter has already been moved from.
Cover::Cover(QWidget* panel, QWidget* body, QList<QWidget*> covered)
    : QWidget(panel), body_(body), covered_(std::move(covered)) {
    setObjectName(QStringLiteral("v3Cover"));
    hide();
    body_->installEventFilter(this);
    for (QWidget* w : covered_) w->installEventFilter(this);
}

void Cover::setActive(bool on) {
    active_ = on;
    place();
}

// Hides the cover while it is off or the body is folded away; otherwise stretches it over one
// rectangle around the covered controls. Anything lying between those controls is covered as well.
void Cover::place() {
    if (!active_ || !body_->isVisible()) {
        hide();
        return;
    }
    QWidget* panel = parentWidget();
    QRect area;
    // Positions are mapped to the panel, the cover's parent, since the controls may sit deeper in
    // the tree. The empty starting rectangle does not affect the union.
    for (QWidget* w : covered_) area = area.united(QRect(w->mapTo(panel, QPoint(0, 0)), w->size()));
    // The whole width of the rows: labels and check boxes are covered too.
    const QPoint bodyOrigin = body_->mapTo(panel, QPoint(0, 0));
    // The left edge goes first because setWidth measures from it. With a body at x 0 and 280 wide,
    // an area from 140 becomes 0 to 280; top and height stay as united.
    area.setLeft(bodyOrigin.x());
    area.setWidth(body_->width());
    setGeometry(area);
    show();
    raise();
}

bool Cover::eventFilter(QObject* watched, QEvent* event) {
    Q_UNUSED(watched);
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::LayoutRequest:
        // An inactive, hidden cover has nothing to follow. The cover does not watch itself, so
        // moving it in place() does not lead back here.
        if (active_ || isVisible()) place();
        break;
    default:
        break;
    }
    // The base class returns false, so the watched widgets still handle their events.
    return QWidget::eventFilter(watched, event);
}

// An ignored press would travel on to the parent widget; accepting it ends it here.
void Cover::mousePressEvent(QMouseEvent* event) {
    event->accept();
    emit pressed();
}

void Cover::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

// The default handler calls mousePressEvent, which would emit pressed a second time for one double
// click.
void Cover::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}

void Cover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(40, 40, 40, 150));
}

}  // namespace panelform
