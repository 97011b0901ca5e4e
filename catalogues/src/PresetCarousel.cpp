/*
 * Shows the presets of one group at a time as a horizontal strip of checkable buttons, with a
 * combo box for the group and arrows for scrolling. Clicks and digit keys only emit
 * requestActivatePreset; the check mark moves when setCurrentPreset is called. Group changes pass
 * through setCurrentPresetGroup, which rebuilds the strip with buildCarousel. The combo rows
 * follow the order of groups_, and buttons_ and shownPresets_ are filled together so that one
 * index serves both. A group named Favorites is sticky: while it is shown, only a forced call or a
 * null group moves the strip away from it.
 */
#include <QAction>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QToolButton>

#include "catalogues/PresetWidgets.h"
#include "environment/environment.h"
#include "views/RightAlignedComboBox.h"

namespace {

const QString kFavoritesName = QStringLiteral("Favorites");
const QString kFavoritesSelectedKey = QStringLiteral("FavoritesGroupSelected");

// QSettings can be neither copied nor moved, so returning it by value relies on the guaranteed
// copy elision of C++17.
QSettings appSettings() {
    return QSettings(Environment::organisationName(), QCoreApplication::applicationName());
}

QFrame* verticalLine(QWidget* parent, const char* name) {
    auto* line = new QFrame(parent);
    line->setObjectName(QLatin1String(name));
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

}  // namespace

PresetCarousel::PresetCarousel(QWidget* parent) : QWidget(parent) {
    const QString prefix = QStringLiteral("presetCarousel/");
    if (objectName().isEmpty()) setObjectName(QStringLiteral("PresetCarousel"));
    setAccessibleName(QStringLiteral("presetCarousel"));
    resize(804, 83);
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName(QStringLiteral("horizontalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    groupComboBoxWidget = new RightAlignedComboBox(this);
    groupComboBoxWidget->setObjectName(QStringLiteral("groupComboBox"));
    groupComboBoxWidget->setAccessibleName(prefix + QStringLiteral("groupComboBox"));
    groupComboBoxWidget->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    groupComboBoxWidget->setMaximumWidth(200);
    groupComboBoxWidget->setMinimumWidth(220);
    groupComboBoxWidget->addItem(QStringLiteral("Velmora Omnira"));
    layout->addWidget(groupComboBoxWidget, 0, Qt::AlignVCenter);
    layout->addWidget(verticalLine(this, "line"));
    auto makeArrow = [&](const char* name) {
        auto* button = new QPushButton(this);
        button->setObjectName(QLatin1String(name));
        button->setAccessibleName(prefix + QLatin1String(name));
        button->setFixedSize(13, 50);
        button->setFlat(true);
        // Holding the arrow down repeats clicked, so the strip keeps moving one button width at a
        // time.
        button->setAutoRepeat(true);
        return button;
    };
    previousButtonWidget = makeArrow("previousButton");
    layout->addWidget(previousButtonWidget);
    scrollAreaWidget = new QScrollArea(this);
    scrollAreaWidget->setObjectName(QStringLiteral("scrollArea"));
    scrollAreaWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    scrollAreaWidget->setFrameShape(QFrame::NoFrame);
    scrollAreaWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollAreaWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    presetButtonsWidget = new QWidget;
    presetButtonsWidget->setObjectName(QStringLiteral("presetButtonsWidget"));
    presetButtonsWidget->setAccessibleName(prefix + QStringLiteral("presetButtonsWidget"));
    presetButtonsWidget->setGeometry(0, 0, 100, 47);
    presetButtonsWidget->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Ignored);
    presetButtonsWidget->setStyleSheet(QStringLiteral("background:transparent"));
    // The scroll area takes ownership of the strip here, which is why the strip was created
    // without a parent.
    scrollAreaWidget->setWidget(presetButtonsWidget);
    layout->addWidget(scrollAreaWidget);
    nextButtonWidget = makeArrow("nextButton");
    layout->addWidget(nextButtonWidget);
    layout->addWidget(verticalLine(this, "line1"));

    // A choice in the box is forced, so it can leave Favorites. An index of -1 or one past the
    // list becomes a null group, which empties the strip. Code that changes the box itself must
    // block its signals, or it would land here as if the user had chosen.
    connect(groupComboBoxWidget, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
        setCurrentPresetGroup(index >= 0 && index < groups_.size() ? groups_.at(index) : nullptr, true);
    });
    QScrollBar* bar = scrollAreaWidget->horizontalScrollBar();
    // setValue clamps to the bar's range, so neither arrow needs a bounds check.
    connect(previousButtonWidget, &QPushButton::clicked, this, [bar]() { bar->setValue(bar->value() - kButtonWidth); });
    connect(nextButtonWidget, &QPushButton::clicked, this, [bar]() { bar->setValue(bar->value() + kButtonWidth); });
    connect(bar, &QScrollBar::valueChanged, this, &PresetCarousel::updateArrows);
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar]() {
        // The scroll area resets the range from the content; the strip's own range wins.
        const int wanted = kButtonWidth * buttons_.size();
        // setRange emits rangeChanged again and re-enters this handler; on that pass the maximum
        // already equals wanted, so the recursion ends.
        if (bar->maximum() != wanted) bar->setRange(0, wanted);
        updateArrows();
    });
    // The order gives each key its preset index: Key_1 is index 0, Key_3 is index 2, and Key_0
    // comes last as index 9, the tenth preset.
    const Qt::Key keys[] = {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5,
                            Qt::Key_6, Qt::Key_7, Qt::Key_8, Qt::Key_9, Qt::Key_0};
    for (int k = 0; k < 10; ++k) {
        auto* action = new QAction(this);
        action->setShortcut(QKeySequence(keys[k]));
        // The digits work wherever the focus is inside the window, not just on the carousel.
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, [this, k]() { digit(k); });
        addAction(action);
    }
}

// Favorites is recognised by name rather than by pointer. Null gives false, so callers may pass
// currentGroup_ without checking it.
bool PresetCarousel::isFavorites(const PresetGroup* group) const {
    return group && group->name(QString()) == kFavoritesName;
}

// Refreshes the strip first, then asks for the preset at index k. A digit beyond the end does
// nothing: with four presets, k = 4 stops because count() <= k. The preset that is already current
// is not requested again.
void PresetCarousel::digit(int k) {
    rebuildWhenStale();
    if (!currentGroup_ || currentGroup_->count() <= k) return;
    const QSharedPointer<Preset> preset = currentGroup_->presets().at(k);
    if (preset != currentPreset_) emit requestActivatePreset(preset);
}

// Throws away all buttons and makes new ones from the current group, or leaves an empty strip of
// zero width when there is none. The new buttons start unchecked, so a caller that wants the
// current preset marked must check its button afterwards.
void PresetCarousel::buildCarousel() {
    // A widget that still has a layout refuses another one, so the old layout must go before
    // setLayout is called below.
    delete presetButtonsWidget->layout();
    qDeleteAll(buttons_);
    buttons_.clear();
    shownPresets_.clear();
    auto* layout = new QHBoxLayout;
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    if (!currentGroup_) {
        presetButtonsWidget->setLayout(layout);
        presetButtonsWidget->setFixedWidth(0);
        updateArrows();
        return;
    }
    for (const QSharedPointer<Preset>& preset : currentGroup_->presets()) {
        auto* button = new QToolButton(presetButtonsWidget);
        button->setProperty("presetButton", true);
        button->setStyleSheet(QStringLiteral(
            "QToolTip {width: 300px; color: rgba(0,0,0,255); background-color: rgba(70,210,242,255); font-family: "
            "\"Open Sans\"; font-size: 11px; padding: 3px;}"));
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setFixedSize(kButtonWidth, 50);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        button->setIconSize(QSize(26, 26));
        const QString name = preset->name();
        const QFontMetrics metrics(button->font());
        button->setText(metrics.elidedText(name, Qt::ElideRight, kButtonWidth));
        button->setIcon(preset->icon());
        const QString description = preset->description();
        if (!description.isEmpty()) {
            // The name becomes a bold title only when it is wider than the button, which is when
            // the label above was elided. A name that fits is already readable, so the tooltip
            // then holds just the description.
            const QString title = metrics.horizontalAdvance(name) > kButtonWidth
                                      ? QStringLiteral("<p><b>%1</b></p>").arg(name)
                                      : QString();
            button->setToolTip(title + QStringLiteral("<p>%1</p>").arg(description));
        } else {
            button->setToolTip(QStringLiteral("<p>%1</p>").arg(name));
        }
        buttons_.append(button);
        shownPresets_.append(preset);
        layout->addWidget(button);
        // The lambda holds its own shared pointer, so the preset stays alive as long as this
        // button's connection does.
        connect(button, &QToolButton::clicked, this, [this, preset]() { emit requestActivatePreset(preset); });
    }
    presetButtonsWidget->setFixedWidth(kButtonWidth * buttons_.size());
    QScrollBar* bar = scrollAreaWidget->horizontalScrollBar();
    bar->setMinimum(0);
    bar->setMaximum(kButtonWidth * buttons_.size());
    presetButtonsWidget->setLayout(layout);
    updateArrows();
}

// An arrow is hidden when the bar stands at that end of its range; if minimum and maximum are
// equal, both are hidden.
void PresetCarousel::updateArrows() {
    QScrollBar* bar = scrollAreaWidget->horizontalScrollBar();
    previousButtonWidget->setVisible(bar->value() != bar->minimum());
    nextButtonWidget->setVisible(bar->value() != bar->maximum());
}

void PresetCarousel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateArrows();
}

void PresetCarousel::refillComboBox() {
    // clear() and the first addItem() change the current index. Without the blocker each change
    // would reach the combo handler and force a group switch in the middle of the refill.
    const QSignalBlocker blocker(groupComboBoxWidget);
    groupComboBoxWidget->clear();
    for (PresetGroup* group : qAsConst(groups_)) {
        groupComboBoxWidget->addItem(group->name(QString()));
        groupComboBoxWidget->setItemData(groupComboBoxWidget->count() - 1, int(Qt::AlignRight), Qt::TextAlignmentRole);
    }
    // Keep the box on the group that is shown.
    const int shown = groups_.indexOf(currentGroup_);
    if (shown >= 0) groupComboBoxWidget->setCurrentIndex(shown);
}

void PresetCarousel::setPresetGroups(QList<PresetGroup*> groups) {
    groups_ = groups;
    refillComboBox();
    // A current group that survives in the new list stays selected and its strip is not rebuilt.
    if (currentGroup_ && groups_.contains(currentGroup_)) return;
    // Clearing the old group first keeps a stale Favorites from refusing the unforced switch
    // below, and keeps that switch from storing the Favorites setting.
    currentGroup_ = nullptr;
    setCurrentPresetGroup(groups_.isEmpty() ? nullptr : groups_.first(), false);
}

void PresetCarousel::appendGroup(PresetGroup* group) {
    insertGroup(group, groups_.size());
}

void PresetCarousel::insertGroup(PresetGroup* group, int position) {
    // Out-of-range positions are clamped: with three groups, 7 becomes 3 and appends, and -1
    // becomes 0.
    position = qBound(0, position, groups_.size());
    groups_.insert(position, group);
    refillComboBox();
    // Favorites may join the list after another group has been selected, so a stored choice of it
    // is applied on each insertion, once a group of that name is present.
    if (appSettings().value(kFavoritesSelectedKey, false).toBool())
        for (PresetGroup* g : qAsConst(groups_))
            if (isFavorites(g)) {
                setCurrentPresetGroup(g, false);
                break;
            }
}

// The group must still be alive during this call, since its name may be read after it leaves
// groups_. Removing a group that is not shown only refills the box.
void PresetCarousel::presetGroupAboutToBeRemoved(PresetGroup* group) {
    if (!groups_.removeOne(group)) return;
    const bool wasCurrent = group == currentGroup_;
    // With no current group, the fallback to the first remaining group does not overwrite the
    // stored Favorites choice.
    if (wasCurrent) currentGroup_ = nullptr;
    refillComboBox();
    if (!wasCurrent) return;
    if (!groups_.isEmpty()) {
        setCurrentPresetGroup(groups_.first(), isFavorites(group));
        return;
    }
    {
        const QSignalBlocker blocker(groupComboBoxWidget);
        groupComboBoxWidget->setCurrentIndex(-1);
    }
    buildCarousel();
    setCurrentPreset(QSharedPointer<Preset>());
}

// A null group clears the strip and the current preset even while Favorites is shown. Otherwise an
// unforced call cannot leave Favorites, and a group that is unknown or already shown is ignored.
void PresetCarousel::setCurrentPresetGroup(PresetGroup* group, bool force) {
    if (!group) {
        currentGroup_ = nullptr;
        {
            const QSignalBlocker blocker(groupComboBoxWidget);
            groupComboBoxWidget->setCurrentIndex(-1);
        }
        buildCarousel();
        setCurrentPreset(QSharedPointer<Preset>());
        return;
    }
    if (!force && isFavorites(currentGroup_)) return;
    if (!groups_.contains(group) || group == currentGroup_) return;
    // Stored only when one group replaces another. The first selection, made while currentGroup_
    // is null, leaves the saved value alone so that insertGroup can still act on it.
    if (currentGroup_) Environment::storeSetting(kFavoritesSelectedKey, isFavorites(group));
    currentGroup_ = group;
    {
        const QSignalBlocker blocker(groupComboBoxWidget);
        groupComboBoxWidget->setCurrentIndex(groups_.indexOf(group));
    }
    buildCarousel();
}

// Moves the check mark to the given preset and switches to its group if needed; null just clears
// the mark. currentPreset_ is assigned last because uncheckCurrent needs the old value to find the
// old button.
void PresetCarousel::setCurrentPreset(QSharedPointer<Preset> preset) {
    rebuildWhenStale();
    auto uncheckCurrent = [this]() {
        const int at = shownIndexOf(currentPreset_);
        if (currentPreset_ && at >= 0 && at < buttons_.size()) buttons_[at]->setChecked(false);
    };
    PresetGroup* group = preset ? preset->ownerGroup() : nullptr;
    // While Favorites is shown, a preset owned by another group is remembered but does not pull
    // the strip over to that group, and no button is checked.
    if (isFavorites(currentGroup_) && group && !isFavorites(group)) {
        uncheckCurrent();
        currentPreset_ = preset;
        return;
    }
    uncheckCurrent();
    if (group && groups_.contains(group)) {
        setCurrentPresetGroup(group, false);
        if (group == currentGroup_) {
            const int at = shownIndexOf(preset);
            if (at >= 0 && at < buttons_.size()) buttons_[at]->setChecked(true);
        }
    }
    currentPreset_ = preset;
}

// Looks for the same preset object first, then for the one its owner group holds under the same
// name, so a copy still finds its button. Returns -1 when neither is in the strip.
int PresetCarousel::shownIndexOf(const QSharedPointer<Preset>& preset) const {
    const int at = shownPresets_.indexOf(preset);
    if (at >= 0 || !preset || !preset->ownerGroup()) return at;
    // A photo renders its own copy of the preset it was given; unedited, it keeps the group.
    return shownPresets_.indexOf(preset->ownerGroup()->findPreset(preset->name()));
}

// Compares the strip with the group's live list by pointer and order, so a swap or reorder that
// keeps the count is noticed too. Run it before using button indices, as digit and
// setCurrentPreset do.
void PresetCarousel::rebuildWhenStale() {
    if (!currentGroup_) return;
    if (shownPresets_ == currentGroup_->presets()) return;
    buildCarousel();
    const int at = shownIndexOf(currentPreset_);
    if (currentPreset_ && at >= 0) buttons_[at]->setChecked(true);
}

void PresetCarousel::presetAdded(QSharedPointer<Preset> preset) {
    // The last test matters when a preset has no owner group and none is shown: both are null,
    // compare equal and would get past the second test.
    if (!preset || preset->ownerGroup() != currentGroup_ || !currentGroup_) return;
    buildCarousel();
    // The rebuild dropped the check mark; this restores it if the current preset belongs to
    // Favorites.
    if (isFavorites(currentGroup_)) setCurrentPreset(currentPreset_);
}

void PresetCarousel::presetChanged(QSharedPointer<Preset> preset) {
    if (!preset || preset->ownerGroup() != currentGroup_ || !currentGroup_) return;
    const int at = shownPresets_.indexOf(preset);
    // Only the icon is refreshed, leaving the label and tooltip as built. A preset still in the
    // strip but already gone from its group is skipped.
    if (at >= 0 && at < buttons_.size() && currentGroup_->presets().contains(preset))
        buttons_[at]->setIcon(preset->icon());
}

void PresetCarousel::presetRemoved(QSharedPointer<Preset> preset) {
    if (!preset || !currentGroup_ || preset->ownerGroup() != currentGroup_) return;
    // The rebuild reads the group's list as it is now. If the preset is still listed, its button
    // stays until a later rebuild, such as the one rebuildWhenStale makes once the lists differ.
    buildCarousel();
    if (preset == currentPreset_)
        setCurrentPreset(QSharedPointer<Preset>());
    else if (isFavorites(currentGroup_))
        setCurrentPreset(currentPreset_);
}
