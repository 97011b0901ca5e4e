// The histogram panel of the side bar: red, green, blue and luminance curves of the
// current image's preview, as the platform counts them, with the two switches of the
// views' pure-black and pure-white warnings floating over its top corners.
#pragma once

#include <QFrame>
#include <QWidget>
#include <cstdint>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QToolButton;
class QVMRPlatform;
struct CropGeometry;

class Histogram : public QFrame {
    Q_OBJECT
public:
    static constexpr int kBins = 256;
    static constexpr int kTableSize = 4 * kBins;

    explicit Histogram(QWidget* parent = nullptr);
    ~Histogram() override;

    void clear();
    // Fills the table from the platform's preview (`selector` 1: uncorrected), limited
    // to `region` when one is given; a failing platform leaves the drawing as it was.
    void setData(QVMRPlatform* platform, int selector, const CropGeometry* region);
    const std::uint8_t* table() const { return m_table; }
    // Tests and the benchmark set the table directly.
    void setTable(const std::uint8_t* table);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::uint8_t m_table[kTableSize];
};

class HistogramWidget : public QWidget {
    Q_OBJECT
public:
    explicit HistogramWidget(QWidget* parent = nullptr);
    ~HistogramWidget() override;

    void setClipping(bool whites, bool blacks);
    void updateHistogram(QVMRPlatform* platform, int selector, const CropGeometry* region);
    void clearHistogram();

    Histogram* histogram() const { return m_content; }
    QCheckBox* blacksCheckBox() const { return m_checkBoxBlacks; }
    QCheckBox* whitesCheckBox() const { return m_checkBoxWhites; }
    QToolButton* showButton() const { return m_showButton; }
    QPushButton* headerButton() const { return m_pushButton; }

signals:
    void changed(bool bShowWhitesClipping, bool bShowBlacksClipping);

private slots:
    void clippingChanged();

private:
    QGroupBox* m_groupBox = nullptr;
    QGroupBox* m_histoGroupBox = nullptr;
    QLabel* m_label = nullptr;
    QPushButton* m_pushButton = nullptr;
    QToolButton* m_showButton = nullptr;
    Histogram* m_content = nullptr;
    QCheckBox* m_checkBoxBlacks = nullptr;
    QCheckBox* m_checkBoxWhites = nullptr;
};
