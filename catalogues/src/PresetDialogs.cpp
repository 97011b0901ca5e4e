/*
 * Builds the widgets used when a preset is saved or its name collides: an icon strip, a form for
 * name, group, icon and description, and a question with three answers. Nothing here stores a
 * preset: the dialogs gather input, close with a result or emit an export request, and leave the
 * getters for the caller to read. In the form, edits to the name or group and groups added to the
 * manager lead to one check that switches Save on or off. The collision dialog puts a single "is
 * it taken" question to a group or a catalogue, both to propose a free name and to judge a typed
 * one.
 */
#include "catalogues/PresetDialogs.h"

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "catalogues/PresetManager.h"
#include "presets/PresetIcons.h"

namespace {

// Gives a widget its object name and a path-like accessible name, then hands it back so creation
// and naming fit in one expression. With prefix "newPresetDialog/" and name "okButton" the
// accessible name becomes "newPresetDialog/okButton". The name must be Latin-1, and the prefix
// must bring its own slash.
template <typename W>
W* named(W* widget, const char* name, const QString& prefix) {
    widget->setObjectName(QLatin1String(name));
    widget->setAccessibleName(prefix + QLatin1String(name));
    return widget;
}

// Also the first part of each path stored in the icon list, so changing it stops previously saved
// icon paths from matching in setSelectedIconPath.
const QString kIconFolder = QStringLiteral(":/Style/preset_icons");

}  // namespace

// --- Icon chooser -------------------------------------------------------------------

void PresetIconChooserDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
    // The base class paint is not called, so there is no highlight or focus frame. Selection shows
    // only through the icon's On state, and an icon without a separate On picture looks the same
    // either way.
    const QIcon icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
    const bool selected = option.state & QStyle::State_Selected;
    icon.paint(painter, option.rect, Qt::AlignCenter, QIcon::Normal, selected ? QIcon::On : QIcon::Off);
}

PresetIconChooserWidget::PresetIconChooserWidget(QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("PresetIconChooserWidget"));
    resize(400, 50);
    setWindowTitle(QStringLiteral("Form"));
    setAccessibleName(QStringLiteral("presetIconChooserWidget"));
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName(QStringLiteral("horizontalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    iconList_ = named(new QListView(this), "iconList", QStringLiteral("presetIconChooserWidget/"));
    iconList_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Minimum and maximum height are both 50, which pins the strip to one row while the width
    // stays free to grow.
    iconList_->setMinimumSize(0, 50);
    iconList_->setMaximumSize(16777215, 50);
    iconList_->setFocusPolicy(Qt::WheelFocus);
    iconList_->setStyleSheet(QStringLiteral("    border: 1px solid rgba(61,61,61,255);"));
    iconList_->setFlow(QListView::LeftToRight);
    iconList_->setSpacing(6);
    iconList_->setGridSize(QSize(36, 36));
    iconList_->setUniformItemSizes(true);
    layout->addWidget(iconList_);
    iconList_->setItemDelegate(new PresetIconChooserDelegate(iconList_));

    // Row 0 is the text icon and has no UserRole data. That missing path is how "no icon file" is
    // represented, so this row must stay first: both selection methods depend on it.
    model_ = new QStandardItemModel(this);
    auto* text = new QStandardItem;
    text->setData(PresetTextIcon(QStringLiteral("A B C"), QSize(26, 26)).icon(), Qt::DecorationRole);
    text->setSizeHint(QSize(36, 36));
    text->setEditable(false);
    model_->appendRow(text);
    // Sorted by name without regard to case, so the order is stable. Row numbers still shift when
    // an icon is added to the folder, which is why the path and not the row identifies a choice.
    const QStringList entries = QDir(kIconFolder).entryList(QDir::NoFilter, QDir::Name | QDir::IgnoreCase);
    for (const QString& entry : entries) {
        const QString path = kIconFolder + QLatin1Char('/') + entry;
        auto* item = new QStandardItem;
        item->setData(PresetSvgIcon::fromFile(path, QSize(36, 36)).icon(), Qt::DecorationRole);
        item->setData(path, Qt::UserRole);
        item->setSizeHint(QSize(36, 36));
        item->setEditable(false);
        model_->appendRow(item);
    }
    iconList_->setIconSize(QSize(26, 26));
    iconList_->setModel(model_);
    // Must follow setModel, because the view has no selection to set before it has a model. Row 0
    // exists even when the icon folder is empty.
    iconList_->setCurrentIndex(model_->index(0, 0));
}

// Empty both when the text icon is current and when nothing is, so callers cannot tell these two
// apart.
QString PresetIconChooserWidget::selectedIconPath() const {
    const QModelIndex current = iconList_->currentIndex();
    return current.isValid() ? current.data(Qt::UserRole).toString() : QString();
}

// An empty path goes back to the text icon, while a path that matches no row leaves the current
// choice as it was. The comparison is exact, including case.
void PresetIconChooserWidget::setSelectedIconPath(const QString& path) {
    if (path.isEmpty()) {
        iconList_->setCurrentIndex(model_->index(0, 0));
        return;
    }
    for (int row = 1; row < model_->rowCount(); ++row)
        if (model_->index(row, 0).data(Qt::UserRole).toString() == path) {
            iconList_->setCurrentIndex(model_->index(row, 0));
            return;
        }
}

// --- Save preset ----------------------------------------------------------------------

NewPresetDialog::NewPresetDialog(PresetManager* manager, bool showExportButtons, QWidget* parent)
    : QDialog(parent), manager_(manager) {
    const QString prefix = QStringLiteral("newPresetDialog/");
    setObjectName(QStringLiteral("NewPresetDialog"));
    setAccessibleName(QStringLiteral("newPresetDialog"));
    setWindowTitle(tr("Save preset"));
    resize(543, 462);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(named(new QLabel(tr("Preset Name:"), this), "nameLabel", prefix));
    nameEdit_ = named(new QLineEdit(this), "nameLineEdit", prefix);
    nameEdit_->setFixedHeight(30);
    nameEdit_->setPlaceholderText(tr("Enter a preset name"));
    layout->addWidget(nameEdit_);
    layout->addWidget(named(new QLabel(tr("Select a group or type a new group name:"), this), "groupLabel", prefix));
    groupCombo_ = named(new QComboBox(this), "newGroupComboBox", prefix);
    groupCombo_->setEditable(true);
    groupCombo_->setToolTip(tr("Pick a preset group, or type a new group name here"));
    layout->addWidget(groupCombo_);
    layout->addWidget(named(new QLabel(tr("Icon"), this), "iconLabel", prefix));
    iconChooser_ = new PresetIconChooserWidget(this);
    iconChooser_->setObjectName(QStringLiteral("iconChooser"));
    iconChooser_->setAccessibleName(prefix + QStringLiteral("iconChooser"));
    iconChooser_->setFixedHeight(50);
    iconChooser_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(iconChooser_);
    descriptionEdit_ = named(new QPlainTextEdit(this), "descriptionPlainTextEdit", prefix);
    descriptionEdit_->setPlaceholderText(tr("Describe this preset here (optional)"));
    descriptionEdit_->setTabChangesFocus(true);
    layout->addWidget(descriptionEdit_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(18);
    exportToAPIButton_ = named(new QPushButton(tr("Export To API"), this), "exportToAPIButton", prefix);
    exportToTessikButton_ = named(new QPushButton(tr("Export To Tessik"), this), "exportToTessikButton", prefix);
    cancelButton_ = named(new QPushButton(tr("Cancel"), this), "cancelButton", prefix);
    okButton_ = named(new QPushButton(tr("Save"), this), "okButton", prefix);
    // Push buttons in a dialog are auto-default unless told otherwise, and Return would then click
    // one of them. Return is handled in the key events below instead.
    for (QPushButton* b : {exportToAPIButton_, exportToTessikButton_, cancelButton_, okButton_}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    buttons->addWidget(exportToAPIButton_);
    buttons->addWidget(exportToTessikButton_);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(okButton_);
    layout->addLayout(buttons);

    // An explicit hide outlasts the later show of the dialog, so the buttons stay hidden without
    // being left out of the layout.
    if (!showExportButtons) {
        exportToAPIButton_->hide();
        exportToTessikButton_->hide();
    }
    // The signal carries the group and its position. The slot takes neither and rebuilds the whole
    // list. Without a manager the dialog still works, with only the fallback group on offer.
    if (manager_) connect(manager_, &PresetManager::presetGroupAdded, this, &NewPresetDialog::presetGroupAdded);
    connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    connect(nameEdit_, &QLineEdit::textChanged, this, &NewPresetDialog::readyToAccept);
    connect(groupCombo_, &QComboBox::currentTextChanged, this, &NewPresetDialog::readyToAccept);
    // The dialog passes itself along so the receiver can read its fields, and it does not close
    // itself here. readyToAccept governs Save alone, so a request can arrive while Save is
    // disabled.
    connect(exportToAPIButton_, &QPushButton::clicked, this, [this]() { emit requestExportToAPI(this); });
    connect(exportToTessikButton_, &QPushButton::clicked, this, [this]() { emit requestExportToTessik(this); });
    fillGroups();
    // Needed after fillGroups, which starts by disabling Save: this judges the finished list and
    // the current name together.
    readyToAccept();
}

// Keeps listedGroups_ parallel to the combo entries, so entry i of the combo is listedGroups_[i].
// setGroup relies on this, so an entry must not be added or sorted on one side only.
void NewPresetDialog::fillGroups() {
    groupCombo_->clear();
    listedGroups_.clear();
    okButton_->setEnabled(false);
    if (manager_)
        for (PresetGroup* group : manager_->presetGroups()) {
            // A read-only group cannot take a new preset, so it is not offered. Its name can still
            // be typed, which readyToAccept covers.
            if (group->isReadOnly()) continue;
            groupCombo_->addItem(group->name(QString()));
            listedGroups_.append(group);
        }
    // This entry is only a suggested name with no group behind it, so listedGroups_ stays empty
    // and setGroup finds nothing to select.
    if (listedGroups_.isEmpty()) groupCombo_->addItem(tr("My Presets"));
    groupCombo_->setCurrentIndex(0);
}

void NewPresetDialog::presetGroupAdded() {
    fillGroups();
    readyToAccept();
}

QString NewPresetDialog::presetName() const {
    return nameEdit_->text();
}

void NewPresetDialog::setPresetName(const QString& text) {
    nameEdit_->setText(text);
}

// Outer blanks go and inner runs shrink to one space, so "  My   Presets " gives "My Presets".
// findGroup compares exactly, so the check and the caller should both use this form and not the
// raw combo text.
QString NewPresetDialog::groupName() const {
    return groupCombo_->currentText().simplified();
}

// Moves the combo only for a group that is listed. Null or a read-only group leaves the entry as
// it is.
void NewPresetDialog::setGroup(PresetGroup* group) {
    selectedGroup_ = group;
    const int at = group ? listedGroups_.indexOf(group) : -1;
    if (at >= 0) groupCombo_->setCurrentIndex(at);
}

// Line breaks also collapse to single spaces: two lines "Warm" and "for calls" come back as "Warm
// for calls".
QString NewPresetDialog::description() const {
    return descriptionEdit_->toPlainText().simplified();
}

void NewPresetDialog::setDescription(const QString& text) {
    descriptionEdit_->setPlainText(text);
}

QString NewPresetDialog::icon() const {
    return iconChooser_->selectedIconPath();
}

void NewPresetDialog::setIcon(const QString& path) {
    iconChooser_->setSelectedIconPath(path);
}

// Decides whether Save is enabled. Suppose "Studio" exists only in the writable group "A": saving
// "Studio" to "A" is allowed as a replacement, to "B" it is refused, and "Studio 2" is accepted in
// either if both are writable. Without a manager, two non-empty fields are enough.
void NewPresetDialog::readyToAccept() {
    const QString group = groupName();
    const QString name = presetName();
    bool ok = !group.isEmpty() && !name.isEmpty();
    if (ok && manager_) {
        const QSharedPointer<Preset> namesake = manager_->findPresetByName(name);
        // A group name that is not found is no error, since it stands for a group to be created.
        // The preset name must then be unused in all groups.
        if (PresetGroup* existing = manager_->findGroup(group)) {
            if (existing->isReadOnly()) ok = false;
            if (namesake && namesake->isReadOnly()) ok = false;
        }
        // An existing preset is replaced only in its own group, never shadowed elsewhere.
        if (namesake && !manager_->findPreset(group, name)) ok = false;
    }
    okButton_->setEnabled(ok);
}

// Swallows the press so that QDialog does not act on it. Saving waits for the release.
void NewPresetDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void NewPresetDialog::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return) {
        event->accept();
        // Return inside the description belongs to the text, so its release must not save. The
        // enabled test matters because accept() called directly would bypass the disabled button.
        if (okButton_->isEnabled() && !descriptionEdit_->hasFocus()) accept();
        return;
    }
    QDialog::keyReleaseEvent(event);
}

void NewPresetDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    nameEdit_->setFocus();
    nameEdit_->selectAll();
}

// --- Duplicated preset -----------------------------------------------------------------

DropNameCollisionDialog::DropNameCollisionDialog(const QSharedPointer<Preset>& draggedPreset,
                                                 PresetGroup* targetGroup, QWidget* parent)
    : QDialog(parent), draggedPreset_(draggedPreset), targetGroup_(targetGroup) {
    // The target group and preset are set in the initialiser list because build already searches
    // them for a free name.
    build();
}

DropNameCollisionDialog::DropNameCollisionDialog(const QString& name, const PresetCatalog* catalogue,
                                                 QWidget* parent)
    : QDialog(parent), catalogue_(catalogue), name_(name) {
    build();
}

// The group is asked first, and a catalogue covers its loose presets as well as those inside its
// groups. With neither source no name counts as taken.
bool DropNameCollisionDialog::taken(const QString& candidate) const {
    if (targetGroup_) return !targetGroup_->findPreset(candidate, QString()).isNull();
    if (catalogue_) return !catalogue_->findPreset(candidate).isNull();
    return false;
}

void DropNameCollisionDialog::build() {
    const QString prefix = QStringLiteral("dropNameCollisionDialog/");
    setObjectName(QStringLiteral("DropNameCollisionDialog"));
    setAccessibleName(QStringLiteral("dropNameCollisionDialog"));
    setWindowTitle(tr("Duplicated preset"));
    resize(431, 179);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* layout = new QVBoxLayout(this);
    label_ = named(new QLabel(this), "label", prefix);
    label_->setStyleSheet(QStringLiteral("font-size: 13px"));
    label_->setWordWrap(true);
    label_->setText(tr("There's a preset with the same name in that group. Overwrite the existing preset with the "
                       "one you are dragging, or save this preset with a new name?"));
    layout->addWidget(label_);
    newNameEdit_ = named(new QLineEdit(this), "newNameLineEdit", prefix);
    layout->addWidget(newNameEdit_);
    auto* row = new QHBoxLayout;
    cancelButton_ = named(new QPushButton(tr("Cancel"), this), "cancelButton", prefix);
    overwriteButton_ = named(new QPushButton(tr("Overwrite"), this), "overwriteButton", prefix);
    saveAsButton_ = named(new QPushButton(tr("Change name"), this), "saveAsButton", prefix);
    for (QPushButton* b : {cancelButton_, overwriteButton_, saveAsButton_}) {
        b->setFlat(true);
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    // Makes Return choose the new name, so Overwrite needs a deliberate click.
    saveAsButton_->setDefault(true);
    layout->addLayout(row);

    // The proposal: the name followed by the first number that is still free.
    const QString base = (draggedPreset_ ? draggedPreset_->name() : name_) + QStringLiteral(" %1");
    QString proposal;
    // With nothing to check against, the field stays empty. Otherwise the search has no upper
    // limit and ends because the presets are finite: if "Studio 1" and "Studio 2" exist, it stops
    // at "Studio 3".
    if (targetGroup_ || catalogue_)
        for (int n = 1;; ++n) {
            const QString candidate = base.arg(n);
            if (!taken(candidate)) {
                proposal = candidate;
                break;
            }
        }
    // Set before textChanged is connected, so no check runs for it. The proposal has just been
    // found free, and the button rightly starts enabled.
    newNameEdit_->setText(proposal);
    // Each button closes the dialog with its own result code. Carrying out the overwrite or the
    // rename is left to the caller.
    connect(cancelButton_, &QPushButton::clicked, this, [this]() { done(Cancel); });
    connect(overwriteButton_, &QPushButton::clicked, this, [this]() { done(Overwrite); });
    connect(saveAsButton_, &QPushButton::clicked, this, [this]() { done(SaveAsNew); });
    connect(newNameEdit_, &QLineEdit::textChanged, this, &DropNameCollisionDialog::validateSaveAs);
}

// Replaces the default text, which speaks of dragging a preset into a group and may not suit a
// check against a catalogue.
void DropNameCollisionDialog::setMessage(const QString& text) {
    label_->setText(text);
}

// Returned exactly as typed, the same string that validateSaveAs tested. Trimming it in only one
// of the two places could let a taken name through.
QString DropNameCollisionDialog::newName() const {
    return newNameEdit_->text();
}

// Runs on each edit and affects only the rename button. Overwrite and Cancel stay available
// whatever is typed.
void DropNameCollisionDialog::validateSaveAs() {
    if (!targetGroup_ && !catalogue_) return;
    saveAsButton_->setEnabled(!taken(newNameEdit_->text()));
}
