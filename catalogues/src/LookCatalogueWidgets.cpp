/*
 * Builds a titled section with a note, a preset panel based on it, and a strip that names the
 * current preset. Panel and strip hold shared pointers to that preset and release them when told
 * it is being removed.
 */
#include "catalogues/LookCatalogueWidgets.h"

#include <QLabel>
#include <QVBoxLayout>

EmptySection::EmptySection(const QString& title, const QString& note, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* caption = new QLabel(title, this);
    caption->setObjectName(QStringLiteral("sectionTitle"));
    auto* text = new QLabel(note, this);
    text->setObjectName(QStringLiteral("sectionNote"));
    text->setWordWrap(true);
    // Disabling the label only gives it the palette's muted text colour; it takes no input anyway.
    text->setEnabled(false);
    layout->addWidget(caption);
    layout->addWidget(text);
    // The stretch takes the spare height, keeping both labels at the top.
    layout->addStretch(1);
}

PresetWidget::PresetWidget(QWidget* parent)
    : EmptySection(tr("PRESETS"), tr("Preset browsing is not available yet."), parent) {}

void PresetWidget::updateVerticalPolicy() {
    // sizePolicy() returns a copy, so it must be set back; starting from it preserves the
    // horizontal policy.
    QSizePolicy policy = sizePolicy();
    policy.setVerticalPolicy(QSizePolicy::Expanding);
    setSizePolicy(policy);
}

void PresetWidget::renderThumbnails(const QString& path, QVMRPlatform* platform) {
    Q_UNUSED(path);
    Q_UNUSED(platform);
}

void PresetWidget::presetAboutToBeRemoved(QSharedPointer<Preset> preset) {
    // Removing some other preset leaves the current one alone.
    if (current_ == preset) current_.reset();
}

PresetCarousel::PresetCarousel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("carouselPresetName"));
    layout->addWidget(label_, 0, Qt::AlignCenter);
}

// Names the preset the image carries; offers no other preset to pick.
void PresetCarousel::setCurrentPreset(QSharedPointer<Preset> preset) {
    // A null preset is valid and blanks the label.
    current_ = preset;
    label_->setText(preset ? preset->name() : QString());
}

void PresetCarousel::presetRemoved(QSharedPointer<Preset> preset) {
    // Goes through the setter so that the label is cleared along with the pointer.
    if (current_ == preset) setCurrentPreset({});
}
