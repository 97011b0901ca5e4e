/*
 * Draws a four-channel histogram and wraps it in a foldable panel with two clipping check boxes.
 * Data enters through updateHistogram, which lets the drawing widget fetch a table from the
 * platform; each accepted table replaces the old one and schedules a repaint. The fold state is
 * driven by one checkable arrow button, and its toggled signal hides the drawing, turns the arrow
 * and stores the setting. The check boxes are reported together through the changed signal.
 */
#include "views/HistogramWidget.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPolygon>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstring>

#include "environment/environment.h"
#include "vmplat/qt/QVMRPlatform.h"

// --- Histogram -------------------------------------------------------------------------

Histogram::Histogram(QWidget* parent) : QFrame(parent) {
    // Zeroed before the first paint can read it; an all-zero table draws every curve flat along
    // the bottom edge.
    std::memset(m_table, 0, sizeof m_table);
    setObjectName(QStringLiteral("Histogram"));
    resize(400, 300);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Raised);
    setWindowTitle(tr("Frame"));
    setAccessibleName(QStringLiteral("histogram"));
}

Histogram::~Histogram() = default;

void Histogram::clear() {
    std::memset(m_table, 0, sizeof m_table);
    update();
}

// Copies a full m_table worth of bytes, so the caller's array must be at least that long; it need
// not outlive the call.
void Histogram::setTable(const std::uint8_t* table) {
    std::memcpy(m_table, table, sizeof m_table);
    update();
}

// Asks the platform for a new table and repaints on success, which is a return of 0. A null
// platform leaves the present curves alone. The selector is reduced to a yes or no: 1 passes true,
// any other value passes false.
void Histogram::setData(QVMRPlatform* platform, int selector, const CropGeometry* region) {
    if (!platform) return;
    // Into a scratch table first, so a failure keeps the curves shown before.
    std::uint8_t fresh[kTableSize];
    if (platform->histogram(fresh, region, selector == 1) != 0) return;
    std::memcpy(m_table, fresh, sizeof m_table);
    update();
}

void Histogram::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    QPainter painter(this);
    const QRect r = rect();
    const int left = r.left(), top = r.top(), right = r.right(), bottom = r.bottom();
    const int width = r.width(), height = r.height();
    painter.setBrush(QBrush(QColor(61, 61, 61), Qt::SolidPattern));
    painter.drawRect(left, top, right, bottom);
    // With fewer pixels than bins, several bins would share one column, so a message is drawn in
    // place of the curves.
    if (width < kBins) {
        painter.setPen(QColor(117, 117, 117));
        painter.drawText(r, Qt::AlignHCenter | Qt::AlignVCenter,
                         QCoreApplication::translate("Histogram", "Invalid histogram data."));
        return;
    }
    // 0.00390625 is 1/256, so 256 steps span the width: at 512 pixels the step is 2, and bin 128
    // lands 256 pixels from the left edge.
    const float xStep = static_cast<float>(width) * 0.00390625f;
    // Table values run from 0 to 255, so 255 steps span the height. At a height of 100, value 255
    // gives y = 0 at the top and value 0 gives y = 100.
    const float yStep = static_cast<float>(height) / 255.0f;
    static const QColor colours[4] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255), QColor(255, 255, 255)};
    // The table holds the channels one after another, kBins bytes each, so channel 2 starts at 2 *
    // kBins. Later channels are painted over earlier ones, with white last.
    for (int channel = 0; channel < 4; ++channel) {
        QPolygon polygon;
        polygon.reserve(kBins + 2);
        // Starting with the two bottom corners, right then left, lets the curve run on from left
        // to right. drawPolygon joins the last bin back to the first corner, which closes the area
        // under the curve.
        polygon << QPoint(right, bottom) << QPoint(left, bottom);
        for (int i = 0; i < kBins; ++i) {
            const int v = m_table[channel * kBins + i];
            const int x = static_cast<int>(static_cast<float>(i) * xStep + static_cast<float>(left));
            // Screen y grows downwards, hence 255 - v: large counts must come out near the top.
            const int y = static_cast<int>(static_cast<float>(255 - v) * yStep + static_cast<float>(top));
            polygon << QPoint(x, y);
        }
        QColor fill = colours[channel];
        // About half opaque, so that overlapping channels stay visible through each other; the
        // outline keeps the full colour.
        fill.setAlpha(127);
        painter.setPen(colours[channel]);
        painter.setBrush(fill);
        painter.drawPolygon(polygon, Qt::OddEvenFill);
    }
}

// --- HistogramWidget -------------------------------------------------------------------

namespace {
// QSettings can be neither copied nor moved. Returning it by value works because the object is
// built directly in the caller's place, so keep this a single return expression.
QSettings histogramSettings() {
    return QSettings(Environment::organisationName(), QCoreApplication::applicationName());
}
}  // namespace

HistogramWidget::HistogramWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("HistogramWidget"));
    resize(334, 152);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    setSizePolicy(policy);
    setMinimumSize(0, 0);
    setMaximumHeight(185);
    setAccessibleName(QStringLiteral("histogramWidget"));

    auto* verticalLayout_3 = new QVBoxLayout(this);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    verticalLayout_3->setSpacing(0);
    verticalLayout_3->setContentsMargins(0, 0, 0, 0);

    m_groupBox = new QGroupBox(this);
    m_groupBox->setObjectName(QStringLiteral("groupBox"));
    m_groupBox->setSizePolicy(policy);
    m_groupBox->setMaximumHeight(152);
    m_groupBox->setStyleSheet(QString());
    m_groupBox->setAccessibleName(QString());
    verticalLayout_3->addWidget(m_groupBox);
    auto* verticalLayout = new QVBoxLayout(m_groupBox);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(6, 6, 12, 6);

    m_histoGroupBox = new QGroupBox(m_groupBox);
    m_histoGroupBox->setObjectName(QStringLiteral("histoGroupBox"));
    m_histoGroupBox->setTitle(QString());
    m_histoGroupBox->setAccessibleName(QString());
    verticalLayout->addWidget(m_histoGroupBox);
    auto* verticalLayout_2 = new QVBoxLayout(m_histoGroupBox);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(4);
    verticalLayout_2->setContentsMargins(8, 8, 8, 8);

    auto* frame = new QFrame(m_histoGroupBox);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setSizePolicy(policy);
    frame->setFrameShape(QFrame::NoFrame);
    frame->setFrameShadow(QFrame::Plain);
    frame->setLineWidth(0);
    verticalLayout_2->addWidget(frame);
    auto* horizontalLayout_2 = new QHBoxLayout(frame);
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout_2->setSpacing(0);
    horizontalLayout_2->setContentsMargins(0, 0, 8, 0);

    m_label = new QLabel(tr("HISTOGRAM"), frame);
    m_label->setObjectName(QStringLiteral("label"));
    m_label->setStyleSheet(QStringLiteral("font-size: 12px;"));
    m_label->setProperty("isGroup", false);
    m_label->setAccessibleName(QStringLiteral("histogramWidget/label"));
    horizontalLayout_2->addWidget(m_label);

    // This transparent button takes the free width between the title and the arrow. Its click is
    // passed to the arrow button, so the whole strip folds the panel.
    m_pushButton = new QPushButton(frame);
    m_pushButton->setObjectName(QStringLiteral("pushButton"));
    m_pushButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_pushButton->setStyleSheet(QStringLiteral("background:transparent;border:0;"));
    m_pushButton->setAccessibleName(QStringLiteral("histogramWidget/pushButton"));
    horizontalLayout_2->addWidget(m_pushButton);

    m_showButton = new QToolButton(frame);
    m_showButton->setObjectName(QStringLiteral("showButton"));
    m_showButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    m_showButton->setMaximumHeight(20);
    m_showButton->setLayoutDirection(Qt::LeftToRight);
    m_showButton->setStyleSheet(QStringLiteral("text-align: left; border: none;"));
    m_showButton->setIconSize(QSize(10, 10));
    m_showButton->setCheckable(true);
    // Checked before any connection exists, so this sets the starting state without writing the
    // setting.
    m_showButton->setChecked(true);
    m_showButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_showButton->setArrowType(Qt::DownArrow);
    m_showButton->setAccessibleName(QStringLiteral("histogramWidget/showButton"));
    horizontalLayout_2->addWidget(m_showButton);

    m_content = new Histogram(m_histoGroupBox);
    m_content->setObjectName(QStringLiteral("content"));
    m_content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_content->setMinimumSize(278, 100);
    m_content->setFrameShape(QFrame::NoFrame);
    m_content->setFrameShadow(QFrame::Plain);
    m_content->setAccessibleName(QStringLiteral("histogramWidget/content"));
    verticalLayout_2->addWidget(m_content);

    // Both boxes are children of the drawing widget and placed by fixed coordinates, not by a
    // layout. They lie over the curves and disappear with them when the panel is folded.
    m_checkBoxBlacks = new QCheckBox(m_content);
    m_checkBoxBlacks->setObjectName(QStringLiteral("checkBoxBlacks"));
    m_checkBoxBlacks->setGeometry(2, 0, 20, 20);
    m_checkBoxBlacks->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_checkBoxBlacks->setToolTip(
        tr("<html><head/><body><p>Highlight pure black content in the preview image</p></body></html>"));
    m_checkBoxBlacks->setAccessibleName(QStringLiteral("histogramWidget/checkBoxBlacks"));

    m_checkBoxWhites = new QCheckBox(m_content);
    m_checkBoxWhites->setObjectName(QStringLiteral("checkBoxWhites"));
    m_checkBoxWhites->setGeometry(263, 0, 20, 20);
    m_checkBoxWhites->setToolTip(
        tr("<html><head/><body><p>Highlight pure white content in the preview image</p></body></html>"));
    m_checkBoxWhites->setAccessibleName(QStringLiteral("histogramWidget/checkBoxWhites"));

    connect(m_showButton, &QToolButton::toggled, m_content, &QWidget::setVisible);
    connect(m_pushButton, &QPushButton::clicked, m_showButton, &QToolButton::click);
    // Runs on every toggle, whether by the arrow, the strip or code. The arrow points down while
    // the curves are shown and left while they are folded.
    connect(m_showButton, &QToolButton::toggled, this, [this](bool checked) {
        m_showButton->setArrowType(checked ? Qt::DownArrow : Qt::LeftArrow);
        Environment::storeSetting(QStringLiteral("ShowHistogram"), checked);
    });
    connect(m_checkBoxBlacks, &QCheckBox::toggled, this, &HistogramWidget::clippingChanged);
    connect(m_checkBoxWhites, &QCheckBox::toggled, this, &HistogramWidget::clippingChanged);
    // Must come after the connections: a stored false then fires toggled, which hides the drawing
    // and turns the arrow. A stored true, or no stored value, changes nothing because the button
    // is already checked, so the state set up above has to match the unfolded look.
    m_showButton->setChecked(histogramSettings().value(QStringLiteral("ShowHistogram"), true).toBool());
    clearHistogram();
}

HistogramWidget::~HistogramWidget() = default;

// Either box triggers this, and both states are read afresh, so listeners receive the full pair,
// whites first.
void HistogramWidget::clippingChanged() {
    emit changed(m_checkBoxWhites->isChecked(), m_checkBoxBlacks->isChecked());
}

// Goes through the boxes, so each one that really changes emits changed. Turning both on from off
// gives two reports, (true, false) and then (true, true); setting the present state again gives
// none.
void HistogramWidget::setClipping(bool whites, bool blacks) {
    m_checkBoxWhites->setChecked(whites);
    m_checkBoxBlacks->setChecked(blacks);
}

void HistogramWidget::updateHistogram(QVMRPlatform* platform, int selector, const CropGeometry* region) {
    m_content->setData(platform, selector, region);
}

void HistogramWidget::clearHistogram() {
    m_content->clear();
}
