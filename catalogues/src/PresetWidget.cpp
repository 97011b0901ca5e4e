/*
 * Builds the presets panel: a header with buttons and a menu, a bar for naming a new group, and a
 * tree and a thumbnail view over one shared model. Choosing, deleting and adding groups go out as
 * signals, and the calls that change the model come back in through the panel's group and preset
 * methods. Favourites, import and the check for taken names go through the manager, and favourites
 * and import do nothing until one is set. The current preset is remembered to tell a real choice
 * from a selection made by the panel itself. Favourites are stored by name and matched again on
 * loading.
 */
#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "catalogues/PresetDialogs.h"
#include "catalogues/PresetManager.h"
#include "catalogues/PresetModel.h"
#include "catalogues/PresetWidgets.h"
#include "documents/ModalHooks.h"
#include "environment/environment.h"
#include "panels/GenericToolWidget.h"
#include "views/AcceptableLineEdit.h"
#include "vmplat/qt/QVMRPlatform.h"

// Declared at global scope on purpose: inside the unnamed namespace below, this would declare a
// different function with no definition.
void vmInitCatalogueResources();

namespace {

// Must stay equal to the literal that PresetsFavoritesManager::addFavorite() looks up, or no copy
// can be made.
const QString kFavoritesName = QStringLiteral("Favorites");
const QString kFavoritesGroupKey = QStringLiteral("favorite-presets");

QSettings appSettings() {
    // QSettings can be neither copied nor moved, so returning it by value relies on the object
    // being built directly in the caller.
    return QSettings(Environment::organisationName(), QCoreApplication::applicationName());
}

QString desktopFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

PresetWidget::OpenFileHook& openFileHook() {
    // One hook serves all panels. As a local static it is built on first use, so it can be set
    // before any panel exists. Left empty, importPreset() uses Qt's own file dialog.
    static PresetWidget::OpenFileHook hook;
    return hook;
}

PresetItem* presetItemAt(const QModelIndex& index) {
    // Null for a group row as well as for an invalid index, so callers can use the result as the
    // test for a preset row.
    return dynamic_cast<PresetItem*>(PresetModel::itemAt(index));
}

PresetGroupItem* groupItemAt(const QModelIndex& index) {
    return dynamic_cast<PresetGroupItem*>(PresetModel::itemAt(index));
}

// Imported content is the user's own from then on, whatever its file said.
void makeUserOwned(const QSharedPointer<Preset>& preset) {
    preset->setReadOnly(false);
    preset->setBuiltIn(false);
}

}  // namespace

// --- Delegate --------------------------------------------------------------------------------

QRect PresetDelegate::trashIconRect(const QRect& row) {
    // Two thirds of the row height, with a margin on the right: for a row 30 high whose right() is
    // 199, s is 20 and the icon spans x 174 to 193.
    const int s = 2 * row.height() / 3;
    return QRect(row.right() - s - 5, row.top(), s, row.height() - 1);
}

QRect PresetDelegate::trashHitRect(const QRect& row) {
    const int s = 2 * row.height() / 3;
    // Starts where the icon does but also takes in the margin, so with the same numbers clicks
    // from x 174 to 198 count.
    return QRect(row.right() - s - 5, row.top(), s + 5, row.height() - 1);
}

bool PresetDelegate::isDeletable(const QModelIndex& index) {
    // Both painting and clicking ask this, so the icon and its clickable area belong to the same
    // rows. Read-only content, which includes the favourites, gets neither.
    if (PresetItem* item = presetItemAt(index)) return item->preset && !item->preset->isReadOnly();
    if (PresetGroupItem* item = groupItemAt(index)) return item->group && !item->group->isReadOnly();
    return false;
}

void PresetDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, option, index);
    // Painted after the default drawing so that the icon lies on top of the text.
    if (!isDeletable(index) || !(option.state & (QStyle::State_MouseOver | QStyle::State_Selected))) return;
    QSvgRenderer renderer(QStringLiteral(":/Style/Images/trashcan.svg"));
    renderer.render(painter, trashIconRect(option.rect));
}

bool PresetDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) {
    const bool press = event->type() == QEvent::MouseButtonPress;
    const bool release = event->type() == QEvent::MouseButtonRelease;
    if ((press || release) && isDeletable(index)) {
        const QPoint pos = static_cast<QMouseEvent*>(event)->pos();
        if (trashHitRect(option.rect).contains(pos)) {
            // The press is swallowed too, so the base class does not act on it; the deletion is
            // asked for on release. Nothing is removed here, the signal leaves that to the
            // receiver.
            if (release) {
                if (PresetItem* item = presetItemAt(index))
                    emit requestDeletePreset(item->preset);
                else if (PresetGroupItem* item = groupItemAt(index))
                    emit requestDeleteGroup(item->group);
            }
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// --- Thumbnail view ------------------------------------------------------------------------------

PresetThumbnailCategoryView::PresetThumbnailCategoryView(QWidget* parent) : ThumbnailCategoryView(parent) {}

void PresetThumbnailCategoryView::createThumbnail(const QModelIndex& itemIndex) {
    PresetItem* item = presetItemAt(itemIndex);
    if (!item || !itemIndex.parent().isValid()) return;
    const QSharedPointer<Preset> preset = item->preset;
    if (!preset) return;
    const QString name = preset->name();
    const QString description = preset->description();
    ThumbnailWidget* tile =
        addTile(itemIndex, name, item->thumbnail, item->loading, item->favorite,
                description.isEmpty() ? QStringLiteral("<p>%1</p>").arg(name)
                                      : QStringLiteral("<p><b>%1</b></p><p>%2</p>").arg(name, description));
    if (!tile) return;
    // A persistent index lets the tile follow its row when others are inserted or removed above
    // it, and turns invalid when the row goes. The lambda checks for that before using it.
    const QPersistentModelIndex row(itemIndex);
    connect(tile, &ThumbnailWidget::selected, this, [this, row, preset]() {
        QItemSelectionModel* selection = selectionModel();
        // Clicking the tile that is already current does nothing, so the preset is not activated
        // twice.
        if (!selection || !row.isValid() || selection->currentIndex() == row) return;
        selection->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Current);
        emit presetSelected(preset);
    });
    // The star click is only reported. The mark itself is set in the model later and comes back to
    // the tile through updateThumbnail().
    connect(tile, &ThumbnailWidget::favorite, this, [this, preset](bool starred) { emit presetFavorited(preset, starred); });
}

void PresetThumbnailCategoryView::updateThumbnail(const QModelIndex& topLeft, const QModelIndex&,
                                                  const QVector<int>&) {
    PresetItem* item = presetItemAt(topLeft);
    if (!item || !topLeft.parent().isValid()) return;
    // Only the first row of the range is refreshed. That suits the model, whose dataChanged
    // signals name one row each; a signal for a wider range would need a loop here.
    refreshTile(topLeft, item->thumbnail, item->loading, item->favorite);
}

void PresetThumbnailCategoryView::connectSelectionModel() {
    ThumbnailCategoryView::connectSelectionModel();
    // The connection belongs to the selection model present now, so a new one needs this method to
    // run again. Group rows, which have no parent, are ignored.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) {
                if (!current.parent().isValid()) return;
                if (PresetItem* item = presetItemAt(current)) emit presetSelected(item->preset);
            });
}

// --- Panel ----------------------------------------------------------------------------------------

void PresetWidget::setOpenFileHook(OpenFileHook hook) {
    // Replaces the dialog for all panels; an empty function brings back Qt's own.
    openFileHook() = std::move(hook);
}

PresetWidget::PresetWidget(QWidget* parent) : QWidget(parent) {
    // Called first, because the form's icons and the style sheet are read from ":/Style" paths.
    vmInitCatalogueResources();
    buildForm();
    model_ = new PresetModel(this);
    // Created after the model, since its constructor writes itself into it.
    favoritesManager_ = new PresetsFavoritesManager(model_, this);
    delegate_ = new PresetDelegate(this);

    presetTextView->setItemDelegate(delegate_);
    // Group items carry the editable flag, but with no triggers the tree does not open an editor
    // on a click or key press.
    presetTextView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    presetTextView->setModel(model_);
    presetTextView->setIconSize(QSize(0, 0));
    presetTextView->setSelectionMode(QAbstractItemView::SingleSelection);
    presetTextView->setSelectionBehavior(QAbstractItemView::SelectItems);
    presetTextView->setDragEnabled(true);
    presetTextView->setAcceptDrops(true);
    presetTextView->viewport()->setAcceptDrops(true);
    presetTextView->setDropIndicatorShown(true);
    // Internal moves match the model, which accepts nothing but the move action.
    presetTextView->setDragDropMode(QAbstractItemView::InternalMove);
    // Lets the tree follow the pointer without a pressed button, which the delegate needs to show
    // the trash icon on hover.
    presetTextView->setMouseTracking(true);

    connect(thumbnailViewButton, &QPushButton::clicked, this, &PresetWidget::on_thumbnailViewButton_clicked);
    connect(listViewButton, &QPushButton::clicked, this, &PresetWidget::on_listViewButton_clicked);
    QSettings settings = appSettings();
    // The stored 0 means thumbnails and any other number the list. Clicking the button runs the
    // normal handler, which also hides the other view, so the click connections above have to
    // exist already.
    if (settings.value(QStringLiteral("PresetPanelView"), 0).toInt() == 0)
        thumbnailViewButton->click();
    else
        listViewButton->click();
    QFile css(QStringLiteral(":/Style/thumbnail-view-styles.css"));
    if (css.open(QIODevice::ReadOnly)) setStyleSheet(QString::fromUtf8(css.readAll()));
    thumbnailCategoryView->setModel(model_);

    connect(thumbnailCategoryView, &PresetThumbnailCategoryView::presetSelected, this,
            &PresetWidget::requestActivatePreset);
    connect(thumbnailCategoryView, &PresetThumbnailCategoryView::presetFavorited, this,
            &PresetWidget::addPresetToFavorites);
    // The tree gets its selection model from setModel(), so this must come after it.
    connect(presetTextView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { treeCurrentChanged(current); });
    connect(model_, &QAbstractItemModel::modelReset, this, [this]() {
        connect(presetTextView->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this](const QModelIndex& current) { treeCurrentChanged(current); }, Qt::UniqueConnection);
    });
    connect(showButton, &QToolButton::toggled, this, [this](bool checked) {
        showButton->setArrowType(checked ? Qt::DownArrow : Qt::RightArrow);
        groupBox1->setVisible(checked);
        Environment::storeSetting(QStringLiteral("ShowPresetsPanel"), checked);
        on_showButton_toggled(checked);
    });
    connect(showButton, &QToolButton::clicked, addGroupGroup, &QWidget::hide);
    // The title works as a larger handle for the arrow button. Going through click() sends both
    // toggled and clicked, so the group bar is hidden as well.
    connect(pushButton, &QPushButton::clicked, showButton, &QToolButton::click);
    connect(groupNameEditWidget, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Without a manager there is nothing to compare with and the button is enabled. Empty text
        // is caught later, in createGroup().
        okAddGroupButtonWidget->setEnabled(!manager_ || !manager_->findGroup(text));
    });
    auto createFromEdit = [this]() {
        const QString text = groupNameEditWidget->text();
        // The Return key reaches this even while OK is disabled, so the check for a taken name is
        // repeated. The OK button needs no second check.
        if (!manager_ || !manager_->findGroup(text)) createGroup(text);
    };
    connect(groupNameEditWidget, &QLineEdit::returnPressed, this, createFromEdit);
    connect(groupNameEditWidget, &AcceptableLineEdit::accepted, this, createFromEdit);
    connect(okAddGroupButtonWidget, &QPushButton::clicked, this, [this]() { createGroup(groupNameEditWidget->text()); });
    connect(cancelAddGroupButton, &QPushButton::clicked, addGroupGroup, &QWidget::hide);
    connect(delegate_, &PresetDelegate::requestDeleteGroup, this, &PresetWidget::requestDeleteGroup);
    connect(delegate_, &PresetDelegate::requestDeletePreset, this, &PresetWidget::requestDeletePreset);
    connect(helpButton, &QPushButton::clicked, this, &PresetWidget::helpButtonClicked);
    addGroupGroup->hide();
    showButton->setChecked(settings.value(QStringLiteral("ShowPresetsPanel"), true).toBool());
    // buildForm() leaves the button checked, so restoring true emits no toggled signal and the
    // handler above does not run. The visibility is therefore set here for both cases.
    groupBox1->setVisible(showButton->isChecked());

    presetMenu_ = new QMenu(this);
    presetMenu_->setObjectName(QStringLiteral("presetMenu"));
    connect(presetMenu_->addAction(tr("+ Add or edit a preset")), &QAction::triggered, this, &PresetWidget::addEditPreset);
    connect(presetMenu_->addAction(tr("+ Add a group")), &QAction::triggered, this, &PresetWidget::addPresetGroup);
    connect(presetMenu_->addAction(tr("   Export presets")), &QAction::triggered, this, &PresetWidget::exportPreset);
    connect(presetMenu_->addAction(tr("   Import presets")), &QAction::triggered, this, &PresetWidget::importPreset);
    connect(presetMenu_->addAction(tr("   Buy more")), &QAction::triggered, this, &PresetWidget::buyPreset);
    presetMenuButton->setMenu(presetMenu_);
}

PresetWidget::~PresetWidget() {
    // A render still waiting for the thumbnails to be shown must not call into a panel that is
    // being destroyed. Disconnecting an empty connection does nothing.
    disconnect(pendingRender_);
}

void PresetWidget::buildForm() {
    const QString prefix = QStringLiteral("presetWidget/");
    if (objectName().isEmpty()) setObjectName(QStringLiteral("PresetWidget"));
    setAccessibleName(QStringLiteral("presetWidget"));
    setWindowTitle(QStringLiteral("Form"));
    resize(430, 536);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto name = [&prefix](QWidget* w, const char* objectName) {
        // The accessible name is the object name behind a common prefix, as in
        // "presetWidget/showButton". Style sheets and lookups can depend on these strings, and two
        // of them, "groupNameEdit" and "okAddGroupButton", differ from the member names.
        w->setObjectName(QLatin1String(objectName));
        w->setAccessibleName(prefix + QLatin1String(objectName));
    };
    groupBoxMain = new QGroupBox(this);
    name(groupBoxMain, "groupBoxMain");
    groupBoxMain->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    groupBoxMain->setFlat(false);
    groupBoxMain->setCheckable(false);
    layout->addWidget(groupBoxMain);
    auto* mainLayout = new QVBoxLayout(groupBoxMain);
    mainLayout->setSpacing(0);
    mainLayout->setContentsMargins(0, 0, 0, 0);

    frameHead = new QFrame(groupBoxMain);
    name(frameHead, "frameHead");
    frameHead->setFixedHeight(26);
    frameHead->setProperty("isGroup", true);
    auto* head = new QHBoxLayout(frameHead);
    head->setSpacing(0);
    head->setContentsMargins(8, 0, 12, 0);
    showButton = new QToolButton(frameHead);
    name(showButton, "showButton");
    showButton->setMaximumSize(20, 10);
    showButton->setStyleSheet(QStringLiteral("text-align: left; border: none;"));
    showButton->setCheckable(true);
    showButton->setChecked(true);
    showButton->setArrowType(Qt::DownArrow);
    head->addWidget(showButton);
    pushButton = new QPushButton(tr("PRESETS"), frameHead);
    name(pushButton, "pushButton");
    pushButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    pushButton->setStyleSheet(QStringLiteral(
        "font: bold 12px \"Open Sans\"; padding-left: 8px; background: transparent; border: none; "
        "text-align: left; color: rgba(155,155,155,255);"));
    head->addWidget(pushButton);
    auto makeToggle = [&](const char* objectName, const QString& off, const QString& on, const QString& tip) {
        auto* button = new QPushButton(frameHead);
        name(button, objectName);
        button->setFixedSize(24, 16);
        QIcon icon;
        icon.addFile(off, QSize(), QIcon::Normal, QIcon::Off);
        icon.addFile(on, QSize(), QIcon::Normal, QIcon::On);
        button->setIcon(icon);
        button->setCheckable(true);
        // Exclusive among the auto-exclusive buttons of the same parent, so checking one view
        // button unchecks the other. The arrow button shares the parent but is not auto-exclusive
        // and stays independent.
        button->setAutoExclusive(true);
        button->setFlat(true);
        button->setToolTip(tip);
        head->addWidget(button);
        return button;
    };
    thumbnailViewButton = makeToggle("thumbnailViewButton", QStringLiteral(":/Style/Images/grid-off.svg"),
                                     QStringLiteral(":/Style/Images/grid-on.svg"), tr("Browse presets visually"));
    thumbnailViewButton->setChecked(true);
    listViewButton = makeToggle("listViewButton", QStringLiteral(":/Style/Images/list-off.svg"),
                                QStringLiteral(":/Style/Images/list-on.svg"), tr("Browse presets in a list"));
    presetMenuButton = new QToolButton(frameHead);
    name(presetMenuButton, "presetMenuButton");
    presetMenuButton->setPopupMode(QToolButton::InstantPopup);
    head->addWidget(presetMenuButton);
    helpButton = new QPushButton(frameHead);
    name(helpButton, "helpButton");
    helpButton->setIcon(QIcon(QStringLiteral(":/Style/Images/question-on.svg")));
    helpButton->setStyleSheet(QStringLiteral("border:none;outline:none;"));
    head->addWidget(helpButton);
    mainLayout->addWidget(frameHead);

    groupBox1 = new QFrame(groupBoxMain);
    name(groupBox1, "groupBox1");
    groupBox1->setFrameShape(QFrame::NoFrame);
    auto* body = new QVBoxLayout(groupBox1);
    body->setSpacing(0);
    body->setContentsMargins(0, 0, 0, 0);
    addGroupGroup = new QGroupBox(groupBox1);
    name(addGroupGroup, "addGroupGroup");
    addGroupGroup->setMinimumHeight(30);
    addGroupGroup->setMaximumHeight(50);
    auto* bar = new QHBoxLayout(addGroupGroup);
    bar->setContentsMargins(4, 0, 4, 0);
    groupNameEditWidget = new AcceptableLineEdit(addGroupGroup);
    name(groupNameEditWidget, "groupNameEdit");
    groupNameEditWidget->setFixedHeight(30);
    groupNameEditWidget->setPlaceholderText(tr("Enter a group name"));
    bar->addWidget(groupNameEditWidget);
    cancelAddGroupButton = new QPushButton(tr("Cancel"), addGroupGroup);
    name(cancelAddGroupButton, "cancelAddGroupButton");
    cancelAddGroupButton->setFlat(true);
    bar->addWidget(cancelAddGroupButton);
    okAddGroupButtonWidget = new QPushButton(tr("OK"), addGroupGroup);
    name(okAddGroupButtonWidget, "okAddGroupButton");
    okAddGroupButtonWidget->setFlat(true);
    // The field starts empty and has sent no textChanged yet, so the button's state is set by
    // hand.
    okAddGroupButtonWidget->setEnabled(false);
    bar->addWidget(okAddGroupButtonWidget);
    body->addWidget(addGroupGroup);
    // The tree and the thumbnails share this layout. The two view buttons' handlers show one and
    // hide the other.
    presetTextView = new QTreeView(groupBox1);
    name(presetTextView, "presetTextView");
    presetTextView->setHeaderHidden(true);
    body->addWidget(presetTextView);
    thumbnailCategoryView = new PresetThumbnailCategoryView(groupBox1);
    name(thumbnailCategoryView, "thumbnailCategoryView");
    body->addWidget(thumbnailCategoryView);
    mainLayout->addWidget(groupBox1);
}

int PresetWidget::groupCount() const {
    return model_->groups().size();
}

void PresetWidget::setPresetGroups(QList<PresetGroup*> groups) {
    model_->setGroups(groups);
}

void PresetWidget::appendPresetGroup(PresetGroup* group) {
    model_->appendGroup(group);
}

void PresetWidget::insertPresetGroup(PresetGroup* group, int position) {
    model_->insertGroup(group, position);
}

void PresetWidget::presetGroupAboutToBeRemoved(PresetGroup* group) {
    model_->removeGroup(group);
}

void PresetWidget::presetAboutToBeRemoved(QSharedPointer<Preset> preset) {
    // Has to be called while the group still lists the preset, because the model finds the row by
    // its position there.
    model_->removePreset(preset);
}

void PresetWidget::on_thumbnailViewButton_clicked() {
    presetTextView->hide();
    thumbnailCategoryView->show();
    Environment::storeSetting(QStringLiteral("PresetPanelView"), 0);
}

void PresetWidget::on_listViewButton_clicked() {
    thumbnailCategoryView->hide();
    presetTextView->show();
    Environment::storeSetting(QStringLiteral("PresetPanelView"), 1);
}

void PresetWidget::on_showButton_toggled(bool checked) {
    QSizePolicy policy = sizePolicy();
    // Collapsed, the panel keeps to its preferred height; expanded, it takes the vertical space on
    // offer.
    policy.setVerticalPolicy(checked ? QSizePolicy::Expanding : QSizePolicy::Fixed);
    setSizePolicy(policy);
}

void PresetWidget::updateVerticalPolicy() {
    // Needed when the stored state equals the one the form was built with: no toggled signal was
    // sent then, so the policy was not set.
    on_showButton_toggled(showButton->isChecked());
}

void PresetWidget::hidePresetMenuButton() {
    presetMenuButton->hide();
}

void PresetWidget::treeCurrentChanged(const QModelIndex& index) {
    PresetItem* item = presetItemAt(index);
    if (!item || !currentPreset_ || !item->preset) return;
    // Compared by content, so moving to a row whose settings are already active requests nothing.
    // Before a current preset is known, the tree's selection activates nothing either.
    if (item->preset->differs(*currentPreset_)) emit requestActivatePreset(item->preset);
}

void PresetWidget::setCurrentPreset(QSharedPointer<Preset> preset) {
    if (model_->groups().isEmpty()) return;
    // Stored before the selection moves. The tree reports that move to treeCurrentChanged(), which
    // then finds no difference and does not ask for the preset again.
    currentPreset_ = preset;
    // A preset without a row gives an invalid index, and selecting that clears the selection in
    // both views.
    const QModelIndex row = model_->indexOfPreset(preset);
    const auto flags = QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Current;
    presetTextView->selectionModel()->setCurrentIndex(row, flags);
    if (QItemSelectionModel* thumbs = thumbnailCategoryView->selectionModel()) thumbs->setCurrentIndex(row, flags);
}

void PresetWidget::addPresetGroup() {
    addGroupGroup->show();
    groupNameEditWidget->setFocus();
}

void PresetWidget::createGroup(const QString& name) {
    if (name.isEmpty()) return;
    // The callers pass a copy of the field's text, so clearing the field does not change name. The
    // new group is handed over with the signal, and the receiver has to take ownership.
    groupNameEditWidget->clear();
    emit requestAppendPresetGroup(new PresetGroup(name));
    addGroupGroup->hide();
}

PresetGroup* PresetWidget::selectedGroup() const {
    // Read from the tree even while thumbnails are shown. A selected preset row gives null, not
    // its group.
    const QModelIndexList selected = presetTextView->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) return nullptr;
    PresetGroupItem* item = groupItemAt(selected.first());
    return item ? item->group : nullptr;
}

void PresetWidget::addEditPreset() {
    emit requestCreateNewPreset(selectedGroup(), QString());
    emit appEventGenerated(QStringLiteral("presets"), QStringLiteral("created"));
}

void PresetWidget::addPresetToFavorites(QSharedPointer<Preset> preset, bool checked) {
    if (!manager_ || !preset) return;
    if (!loadingFavorites_) {
        // Told once the mark is set, whichever way this returns.
        const QScopedValueRollback<bool> told(loadingFavorites_, true);
        // The outer call sets the flag and calls itself once; the inner call sees the flag and
        // does the work. favoritesChanged is thus sent once per change, and not at all for the
        // additions made by loadFavorites(), which sets the flag itself.
        addPresetToFavorites(preset, checked);
        emit favoritesChanged();
        return;
    }
    if (checked) {
        if (!manager_->findGroup(kFavoritesName)) {
            auto* favorites = new PresetGroup(kFavoritesName);
            // Read-only keeps the group from being renamed, dropped on or deleted through the
            // trash icon.
            favorites->setReadOnly(true);
            manager_->insertGroup(favorites, 0);
        }
        // Looked up after the favourites group may have been inserted at the top: a preset in
        // group row 0 is then in group row 1, and an earlier index would point at the wrong group.
        const QModelIndex row = model_->indexOfPreset(preset);
        const QModelIndex copy = favoritesManager_->addFavorite(row);
        if (copy.isValid()) {
            model_->setFavoriteMark(model_->indexOfPreset(preset), true);
            model_->setFavoriteMark(copy, true);
        }
        return;
    }
    const QModelIndex row = model_->indexOfPreset(preset);
    const QModelIndex home = favoritesManager_->removeFavorite(row);
    model_->setFavoriteMark(home, false);
    // The group exists only while it has content. Removing the last favourite removes it, and the
    // next star creates a new one at the top.
    if (PresetGroup* favorites = manager_->findGroup(kFavoritesName))
        if (favorites->count() == 0) manager_->removeGroup(favorites);
}

bool PresetWidget::saveFavorites() {
    // The value names group and preset; the key only has to be unique and flat, so
    // equal names in two groups (or names with "/") do not overwrite each other.
    QList<QPair<QString, QString>> entries;
    QSet<QString> used;
    for (const QSharedPointer<Preset>& preset : favoritesManager_->favoritePresets()) {
        if (!preset || !preset->ownerGroup()) continue;
        QString base = preset->name();
        base.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
        if (base.isEmpty()) base = QStringLiteral("preset");
        QString key = base;
        // Two presets named "Soft" in groups A and B get the keys "Soft" and "Soft (2)", with the
        // values "A-Soft" and "B-Soft". Loading reads only the values, so the numbering need not
        // stay the same between runs.
        for (int n = 2; used.contains(key); ++n) key = QStringLiteral("%1 (%2)").arg(base).arg(n);
        used.insert(key);
        entries.append({key, QStringLiteral("%1-%2").arg(preset->ownerGroup()->name(QString()), preset->name())});
    }
    return Environment::writeSettings([&entries](QSettings& settings) {
        settings.beginGroup(kFavoritesGroupKey);
        // Removing an empty key clears the whole settings group, so favourites that are no longer
        // starred do not survive the save.
        settings.remove(QString());
        for (const auto& entry : entries) settings.setValue(entry.first, entry.second);
        settings.endGroup();
    });
}

void PresetWidget::loadFavorites() {
    if (!manager_) return;
    QSettings settings = appSettings();
    settings.beginGroup(kFavoritesGroupKey);
    const QStringList keys = settings.childKeys();
    QList<QSharedPointer<Preset>> found;
    for (const QString& key : keys) {
        const QString value = settings.value(key).toString();
        // Names may hold "-" themselves: the split that names an existing group and
        // preset wins, the first "-" first as before.
        QSharedPointer<Preset> preset;
        // For "A-B-Soft" the first try is group "A" with preset "B-Soft", the second group "A-B"
        // with preset "Soft". The loop ends at the first pair that exists, or when no "-" is left,
        // and an entry without a match is dropped.
        for (int at = value.indexOf(QLatin1Char('-')); at >= 0 && !preset; at = value.indexOf(QLatin1Char('-'), at + 1)) {
            PresetGroup* group = manager_->findGroup(value.left(at));
            // The copies have the same names as their originals, and a copy must not become a
            // favourite itself.
            if (!group || group->name(QString()) == kFavoritesName) continue;
            const QString presetName = value.mid(at + 1);
            const QList<QSharedPointer<Preset>> presets = group->presets();
            // Walked from the end, so among equal names in one group the last one is taken.
            for (int i = presets.size() - 1; i >= 0 && !preset; --i)
                if (presets[i]->name() == presetName) preset = presets[i];
        }
        if (preset && !found.contains(preset)) found.append(preset);
    }
    settings.endGroup();
    // The settings are resolved completely before the first preset is added, because adding
    // changes the groups being searched.
    const QScopedValueRollback<bool> loading(loadingFavorites_, true);
    for (const QSharedPointer<Preset>& preset : found) addPresetToFavorites(preset, true);
}

void PresetWidget::showError(const QString& text) {
    QMessageBox box(QMessageBox::Warning, tr("Export presets"), text, QMessageBox::Ok, this);
    ModalHooks::exec(box);
}

void PresetWidget::exportPreset() {
    PresetCatalog catalogue;
    QString defaultName;
    const QModelIndexList selected = presetTextView->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        if (!currentPreset_) return;
        // With nothing selected, the active settings are exported as a separate copy, so the
        // suffix and the ownership flags do not touch the preset in use. Each language's name is
        // extended, "Soft" to "Soft - edited" in English.
        QSharedPointer<Preset> copy(new Preset);
        copy->copyFrom(*currentPreset_);
        copy->setOwnerGroup(nullptr);
        makeUserOwned(copy);
        LanguageMap names = copy->names();
        for (auto it = names.begin(); it != names.end(); ++it) it.value() += QStringLiteral(" - ") + tr("edited");
        copy->setNames(names);
        catalogue.addPreset(copy);
        defaultName = copy->name();
    } else if (PresetItem* item = presetItemAt(selected.first())) {
        catalogue.addPreset(item->preset);
        defaultName = selected.first().data().toString();
    } else if (PresetGroupItem* item = groupItemAt(selected.first())) {
        catalogue.setGroups({item->group});
        defaultName = selected.first().data().toString();
    }
    QString path = ModalHooks::saveFileName(this, tr("Export to file…"),
                                            desktopFolder() + QLatin1Char('/') + defaultName + QStringLiteral(".preset"),
                                            QStringLiteral("*.preset"));
    if (path.isEmpty()) return;
    // The test is case-sensitive: "look" becomes "look.preset", and "look.PRESET" gets the
    // extension added as well.
    if (!path.endsWith(QLatin1String(".preset"))) path += QStringLiteral(".preset");
    QString error;
    if (!catalogue.write(path, &error)) {
        showError(tr("The presets could not be exported to %1.").arg(QDir::toNativeSeparators(path)));
        return;
    }
    emit appEventGenerated(QStringLiteral("presets"), QStringLiteral("export"));
}

bool PresetWidget::resolveNameClashes(PresetCatalog& catalogue) {
    // The list is complete before any clash is handled, since overwriting removes presets from the
    // catalogue. It also keeps those presets alive until the loop ends.
    QList<QSharedPointer<Preset>> imported = catalogue.presets();
    for (PresetGroup* group : catalogue.groups()) imported += group->presets();
    for (const QSharedPointer<Preset>& preset : imported) {
        for (;;) {
            const QSharedPointer<Preset> existing = manager_->findPresetByName(preset->name());
            if (!existing) break;
            DropNameCollisionDialog dialog(preset->name(), &catalogue, this);
            const int answer = ModalHooks::exec(dialog);
            if (answer == DropNameCollisionDialog::SaveAsNew) {
                const QString typed = dialog.newName();
                QString name = typed;
                // Numbers are tried until one is free: if "Soft" is taken, "Soft 1" follows, then
                // "Soft 2".
                for (int n = 1; manager_->findPresetByName(name); ++n) name = QStringLiteral("%1 %2").arg(typed).arg(n);
                preset->setName(name);
                break;
            }
            if (answer == DropNameCollisionDialog::Overwrite) {
                // A read-only preset cannot be overwritten, so the question is asked again until
                // another answer is given.
                if (existing->isReadOnly()) continue;
                // Group and uid are remembered and restored around the copy, so the existing
                // preset keeps its place and identity and takes only the content. The imported one
                // leaves the catalogue, otherwise it would be added a second time.
                PresetGroup* home = existing->ownerGroup();
                const int uid = existing->uid();
                existing->copyFrom(*preset);
                existing->setOwnerGroup(home);
                existing->setUid(uid);
                makeUserOwned(existing);
                emit existing->changed();
                catalogue.removePreset(preset->name());
                break;
            }
            // Any other answer cancels, and the caller gives up the import.
            return false;
        }
    }
    return true;
}

void PresetWidget::importPreset() {
    if (!manager_) return;
    QSettings settings = appSettings();
    const QString start = settings.value(QStringLiteral("presetSavePath"), desktopFolder()).toString();
    const QString caption = tr("Import presets");
    const QString filter = QStringLiteral("*.preset *.xml");
    const QString path = openFileHook() ? openFileHook()(caption, start, filter)
                                        : QFileDialog::getOpenFileName(nullptr, caption, start, filter);
    // Stored before the check for an empty path, so a cancelled dialog also writes a value, the
    // current directory.
    Environment::storeSetting(QStringLiteral("presetSavePath"),
                              QFileInfo(path.isEmpty() ? QDir::currentPath() : path).canonicalFilePath());
    if (path.isEmpty()) return;
    PresetCatalog catalogue(path, false, true);
    // Exported built-in or "Favorites" content would stay read-only for good.
    for (const QSharedPointer<Preset>& preset : catalogue.presets()) makeUserOwned(preset);
    for (PresetGroup* group : catalogue.groups()) {
        group->setReadOnly(false);
        group->setBuiltIn(false);
        for (const QSharedPointer<Preset>& preset : group->presets()) makeUserOwned(preset);
    }
    if (!resolveNameClashes(catalogue)) {
        // takeGroups() hands the groups over, and as no one will receive them now they are deleted
        // here.
        qDeleteAll(catalogue.takeGroups());
        return;
    }
    if (catalogue.groups().isEmpty()) {
        PresetGroup* selected = selectedGroup();
        // Loose presets go to the selected group if it can be changed, then to an existing group
        // for imports, and otherwise to a new one. That group is found by its translated name, so
        // a different interface language starts another.
        if (selected && !selected->isReadOnly()) {
            for (const QSharedPointer<Preset>& preset : catalogue.presets()) selected->appendPreset(preset);
        } else if (PresetGroup* imported = manager_->findGroup(tr("Imported Presets"))) {
            for (const QSharedPointer<Preset>& preset : catalogue.presets()) imported->appendPreset(preset);
        } else {
            emit requestAppendPresetGroup(catalogue.newUserGroup(tr("Imported Presets")));
        }
    } else {
        // The groups are taken out of the catalogue, which ends with this method, and each passes
        // to whoever receives the signal.
        for (PresetGroup* group : catalogue.takeGroups()) emit requestAppendPresetGroup(group);
    }
    emit appEventGenerated(QStringLiteral("presets"), QStringLiteral("import"));
}

void PresetWidget::buyPreset() {
    // The name is compared exactly; any other application gets the general page.
    const bool qx = QCoreApplication::applicationName() == QLatin1String("Velmora QX for Norvel NPX");
    const QString page = qx ? QStringLiteral("/assets/redirect/V3-QX-buy-presets.html")
                            : QStringLiteral("/assets/redirect/V3-buy-presets.html");
    GenericToolWidget::openHelpPage(page);
    emit appEventGenerated(QStringLiteral("presets"), QStringLiteral("buy"));
}

void PresetWidget::helpButtonClicked() {
    GenericToolWidget::openHelpPage(QStringLiteral("/assets/redirect/v3-help-presetgroup.html"));
}

void PresetWidget::renderThumbnails(const QString& imagePath, QVMRPlatform* platform) {
    // A newer request replaces a waiting one, even when the new one can run at once. Otherwise the
    // older image would be rendered the next time the view is shown.
    disconnect(pendingRender_);
    if (thumbnailCategoryView->isVisible()) {
        model_->renderThumbnails(imagePath, platform);
        return;
    }
    // Only the latest request waits until the thumbnails are first shown; the image may
    // be closed before then.
    const QPointer<QVMRPlatform> guarded(platform);
    // The guarded pointer turns null if the platform is destroyed while waiting, so the model is
    // never given a dangling one.
    pendingRender_ = connect(thumbnailCategoryView, &ThumbnailCategoryView::shown, this, [this, imagePath, guarded]() {
        // Makes the connection fire once. Qt keeps the running lambda alive until it returns, so
        // the captured path and platform can still be read after this.
        disconnect(pendingRender_);
        model_->renderThumbnails(imagePath, guarded.data());
    });
}
