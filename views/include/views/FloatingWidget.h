// The floating strength panel over the image view: the overall ("uber") strength of
// the current image and, while a look is applied, the look's strength.
#pragma once

#include <QWidget>

class QVBoxLayout;
class StrengthWidget;

class FloatingWidget : public QWidget {
    Q_OBJECT
public:
    explicit FloatingWidget(QWidget* parent = nullptr);
    ~FloatingWidget() override;

    // Both setters are silent: they show a value, they do not report one.
    void setUberStrength(int value);
    void setLooksStrength(int value);
    // The values the sliders return to on a double-click.
    void setUberDefault(int value);
    void setLooksDefault(int value);
    // Shows or hides the looks row and resizes the panel to 88 or 44 high.
    void setLooksRowVisible(bool visible);

    StrengthWidget* uberStrength() const { return uberStrength_; }
    StrengthWidget* looksStrength() const { return looksStrength_; }

signals:
    void uberChanged(int value, bool moving);
    void looksChanged(int value, bool moving);

private:
    QVBoxLayout* verticalLayout_ = nullptr;
    StrengthWidget* uberStrength_ = nullptr;
    StrengthWidget* looksStrength_ = nullptr;
};
