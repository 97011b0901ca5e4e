// A combo box that shows its current text right-aligned.
#pragma once

#include <QComboBox>

class RightAlignedComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit RightAlignedComboBox(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
