/*
 * Edits a colour as hue, saturation and brightness, with a slider and a number box for each
 * channel. The constructor builds the controls and then listens to both kinds; a change in either
 * goes through report(), which stores the new colour and emits it. Colours from outside enter
 * through setCurrentColor() and showColor(), which move the controls and restyle the hue and
 * saturation grooves. Both paths share current_, so a colour handed straight back by a listener is
 * ignored.
 */
#include "panels/HsbColorWidget.h"

#include <QGridLayout>
#include <QLabel>

#include "controls/SliderWrapper.h"
#include "controls/SpinBoxWrappers.h"

HsbColorWidget::HsbColorWidget(QWidget* parent) : QWidget(parent) {
    // Must run first: it fills the slider and box pointers that the connections below read.
    buildForm();
    for (SliderWrapper* s : {hSlider, sSlider, bSlider})
        connect(s, QOverload<int, bool>::of(&SliderWrapper::valueChanged), this, &HsbColorWidget::onSliderValueChanged);
    // A typed number is a colour change too, or the box would show a value the
    // colour does not have.
    for (SpinBoxWrapper* s : {hSpinBox, sSpinBox, bSpinBox})
        connect(s, QOverload<int, bool>::of(&SpinBoxWrapper::valueChanged), this, &HsbColorWidget::onSpinValueChanged);
}

HsbColorWidget::~HsbColorWidget() = default;

void HsbColorWidget::buildForm() {
    setObjectName(QStringLiteral("HsbColorWidget"));
    setWindowTitle(QStringLiteral("Form"));
    setAccessibleName(tr("hsbColorWidget"));
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(6);
    grid->setContentsMargins(0, 0, 0, 0);
    // Hue stops at 359 because 360 is the same angle as 0. The letters are only marked for
    // translation here; tr() looks them up in the loop.
    const struct {
        const char* letter;
        const char* prefix;
        int maximum;
        const char* suffix;
    } rows[] = {{QT_TR_NOOP("H"), "h", 359, "\u00b0"},
                {QT_TR_NOOP("S"), "s", 255, ""},
                {QT_TR_NOOP("B"), "b", 255, ""}};
    SliderWrapper** sliders[] = {&hSlider, &sSlider, &bSlider};
    SpinBoxWrapper** spins[] = {&hSpinBox, &sSpinBox, &bSpinBox};
    for (int r = 0; r < 3; ++r) {
        const QString prefix = QString::fromLatin1(rows[r].prefix);
        auto* label = new QLabel(tr(rows[r].letter), this);
        label->setObjectName(prefix + QStringLiteral("DescriptionLabel"));
        label->setMinimumWidth(20);
        auto* slider = new SliderWrapper(this);
        slider->setObjectName(prefix + QStringLiteral("Slider"));
        slider->setOrientation(Qt::Horizontal);
        slider->setRange(0, rows[r].maximum);
        auto* spin = new SpinBoxWrapper(this);
        spin->setObjectName(prefix + QStringLiteral("SpinBox"));
        spin->setRange(0, rows[r].maximum);
        spin->setSuffix(QString::fromUtf8(rows[r].suffix));
        spin->setFrame(false);
        spin->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
        spin->setMaximumWidth(30);
        // Relies on the object names set above, giving for example "hsbColorWidget/hSlider".
        for (QWidget* w : std::initializer_list<QWidget*>{label, slider, spin})
            w->setAccessibleName(tr("hsbColorWidget/%1").arg(w->objectName()));
        grid->addWidget(label, r, 0);
        grid->addWidget(slider, r, 1);
        grid->addWidget(spin, r, 2);
        *sliders[r] = slider;
        *spins[r] = spin;
    }
    // Box and slider drive each other without looping, because setting a value already held emits
    // no valueChanged: 40 in the box moves the slider to 40, which sets the box to 40 again, and
    // there it ends.
    for (int r = 0; r < 3; ++r)
        connect(*spins[r], QOverload<int>::of(&QSpinBox::valueChanged), *sliders[r], &SliderWrapper::setValue);
    for (int r : {1, 0, 2})
        connect(*sliders[r], QOverload<int>::of(&QSlider::valueChanged), *spins[r], &SpinBoxWrapper::setValue);
}

void HsbColorWidget::setCurrentColor(QColor color) {
    // Comparing rgb() ignores alpha and protects positions that RGB cannot hold. With hue 200 and
    // brightness 0 the reported colour is plain black; reading that back into the controls would
    // lose the hue.
    if (current_.isValid() && color.isValid() && color.rgb() == current_.rgb()) return;
    current_ = color;
    showColor(color);
}

void HsbColorWidget::onSliderValueChanged(int, bool moving) {
    report(hSlider->value(), sSlider->value(), bSlider->value(), moving);
}

void HsbColorWidget::onSpinValueChanged(int, bool moving) {
    // The box tells before its slider follows, so read the boxes.
    report(hSpinBox->value(), sSpinBox->value(), bSpinBox->value(), moving);
}

// The control ranges keep h within 0 to 359 and s and v within 0 to 255, as fromHsv() requires.
// current_ is set before the signal, so a listener may call setCurrentColor() with the same colour
// and it returns at once.
void HsbColorWidget::report(int h, int s, int v, bool moving) {
    current_ = QColor::fromHsv(h, s, v, 255);
    emit currentColorChanged(current_, moving);
}

namespace {

// A style sheet that draws the groove takes the platform's handle away with it;
// without this the handle of a restyled slider is not drawn and cannot be grabbed.
const QString kHandleRule = QStringLiteral(
    " QSlider::handle:horizontal {background: #f0f0f0; border: 1px solid #5c5c5c; width: 8px; margin: -2px 0;"
    " border-radius: 3px;}");

}  // namespace

void HsbColorWidget::showColor(const QColor& color) {
    const int h = color.hsvHue();
    const int s = color.hsvSaturation();
    const int v = color.value();
    // A grey has hue -1, which the control's range turns into 0.
    hSlider->setValue(h);
    hSpinBox->setValue(h);
    sSlider->setValue(s);
    sSpinBox->setValue(s);
    bSlider->setValue(v);
    bSpinBox->setValue(v);
    // Previews saturation 0 to 255 at the current hue: arg() fills both %1 places, so hue 120 runs
    // from grey to green. The fixed 178 keeps the track visible for dark colours.
    sSlider->setStyleSheet(QStringLiteral("QSlider::groove:horizontal {background: qlineargradient(x1:0, y1:0, x2:1, "
                                          "y2:0, stop:0 hsv(%1, 0, 178), stop:1 hsv(%1, 255, 178));}")
                               .arg(h) +
                           kHandleRule);
    hSlider->setStyleSheet(QStringLiteral("QSlider::groove:horizontal {background: qlineargradient(x1:0, y1:0, x2:1, "
                                          "y2:0, stop:0 hsv(0, %1, 178), stop:0.5 hsv(180, %1, 178) stop:1 hsv(359, "
                                          "%1, 178));}")
                               .arg(s) +
                           kHandleRule);
}
