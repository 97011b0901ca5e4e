/*
 * Paints a combo box with its current text at the trailing side of the field: the style draws a
 * copy of the option without text and icon, and the text follows as a separate step inside the
 * edit field.
 */
#include "views/RightAlignedComboBox.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

RightAlignedComboBox::RightAlignedComboBox(QWidget* parent) : QComboBox(parent) {}

void RightAlignedComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));

    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The frame and arrow only: the text is drawn below, aligned our way.
    const QString text = option.currentText;
    option.currentText.clear();
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);

    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    painter.setClipRect(field);
    // An editable box shows its text in its own line edit.
    if (!text.isEmpty() && !isEditable()) {
        const QRect textRect = field.adjusted(1, 0, -1, 0);
        // Mirrored in a right-to-left layout, where AlignRight becomes left.
        const Qt::Alignment alignment =
            QStyle::visualAlignment(layoutDirection(), Qt::AlignRight | Qt::AlignVCenter);
        style()->drawItemText(&painter, textRect, static_cast<int>(alignment), palette(), isEnabled(), text);
    }
}
