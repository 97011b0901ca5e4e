/*
 * Builds the looks panel, which shows one LooksModel both as a tile view and as a text tree, with
 * a strength control below. A click in either view ends in the model's setCurrentLook;
 * currentLookChanged then leads to changeCurrentLook, which brings the selections of both views
 * into line. Favourites are copies of looks in an extra group at the top, created on demand,
 * dropped when empty, and stored in the settings as group and look names. Thumbnail rendering
 * waits until the tile view is visible. setLookGroups has to run before loadFavorites, which finds
 * looks by name in the model.
 */
#include "catalogues/LooksViewWidget.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

#include "catalogues/LooksFavoritesManager.h"
#include "catalogues/LooksModel.h"
#include "catalogues/LooksThumbnailCategoryView.h"
#include "controls/StrengthWidget.h"
#include "environment/environment.h"
#include "looks/Look.h"
#include "model/QVMRParams.h"
#include "model/VMRParams.h"
#include "panels/GenericToolWidget.h"
#include "vmplat/qt/QVMRPlatform.h"

// Declared at global scope on purpose: inside the unnamed namespace below it would name a
// different function, local to this file.
void vmInitCatalogueResources();

namespace {

// Serves as the title of the group and as the key by which it is found again in the model, so both
// uses have to change together.
const QString kFavoritesName = QStringLiteral("Favorites");
const QString kFavoritesGroupKey = QStringLiteral("favorite-looks");
const QString kQxAppName = QStringLiteral("Velmora QX for Norvel NPX");

// A settings key never holds "/" or "\" (they would nest it) and never repeats one
// written before (equal names in two groups would overwrite each other). The keys are
// not read back: the value names the group and the look.
QString favouriteKey(const QString& name, QSet<QString>& used) {
    QString base = name;
    base.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    if (base.isEmpty()) base = QStringLiteral("look");
    QString key = base;
    // Numbering starts at 2 for the second holder of a name: "a/b" becomes "a_b", and a later look
    // named "a_b" gets the key "a_b (2)".
    for (int n = 2; used.contains(key); ++n) key = QStringLiteral("%1 (%2)").arg(base).arg(n);
    used.insert(key);
    return key;
}

// The application's settings (organisation and application name), as everywhere.
QSettings appSettings() {
    return QSettings(Environment::organisationName(), QCoreApplication::applicationName());
}

LookGroup* lookGroupAt(const QModelIndex& index) {
    if (!index.isValid()) return nullptr;
    // Gives null for a look row as well as for an empty index, which is how the tree's selection
    // handler tells a group from a look.
    return qobject_cast<LookGroup*>(qvariant_cast<QObject*>(index.data(kCatalogueObjectRole)));
}

}  // namespace

// Lets a second click on a selected row take the selection away. The state has to be read before
// the base class handles the press, because that call selects the row and the old state would be
// lost. The deselection then arrives in the selectionChanged handler from setLookGroups, which
// clears the current look.
void DeselectableTreeView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex under = indexAt(event->pos());
    const bool wasSelected = under.isValid() && selectionModel() && selectionModel()->isSelected(under);
    QTreeView::mousePressEvent(event);
    if (wasSelected && selectionModel()) selectionModel()->select(under, QItemSelectionModel::Deselect);
}

LooksViewWidget::LooksViewWidget(QWidget* parent) : QWidget(parent) {
    vmInitCatalogueResources();
    favorites_ = new LooksFavoritesManager(this);
    model_ = new LooksModel(this);
    // The form comes before the settings are read: the widgets have to exist, and buildForm also
    // connects the on_..._clicked slots that the click() calls below depend on.
    buildForm();

    looksTextView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    looksTextView->setIconSize(QSize(0, 0));
    looksTextView->setSelectionMode(QAbstractItemView::SingleSelection);
    looksTextView->setSelectionBehavior(QAbstractItemView::SelectItems);
    looksTextView->setStyleSheet(QStringLiteral("font-size: 11px;"));

    QSettings settings = appSettings();
    // click() is used instead of setChecked because the views are shown and hidden in the clicked
    // slots. The tile button is already checked by buildForm, so setting it checked again would
    // emit nothing. A stored 0 opens the tiles, other numbers the list.
    if (settings.value(QStringLiteral("LooksPanelView"), 0).toInt() == 0)
        thumbnailViewButton->click();
    else
        listViewButton->click();

    QFile css(QStringLiteral(":/Style/thumbnail-view-styles.css"));
    if (css.open(QIODevice::ReadOnly)) setStyleSheet(QString::fromUtf8(css.readAll()));

    thumbnailCategoryView->setModel(model_);
    connect(model_, &LooksModel::currentLookChanged, this, &LooksViewWidget::changeCurrentLook);
    connect(thumbnailCategoryView, &LooksThumbnailCategoryView::lookFavorited, this,
            &LooksViewWidget::addLookToFavorites);
    connect(lookStrength, &StrengthWidget::valueChanged, this, &LooksViewWidget::strengthChanged);

    VMRParams defaults;
    setDefaultParams(defaults);
    // The strength falls back to the value that setDefaultParams gives, so the control and a fresh
    // parameter block agree.
    lookStrength->setDefaultValue(defaults.iOutLUTstrength);
    lookStrength->setTitle(tr("LOOKs"));

    looksMenu_ = new QMenu(this);
    looksMenu_->setObjectName(QStringLiteral("looksMenu"));
    QAction* buy = looksMenu_->addAction(tr("Buy more"));
    connect(buy, &QAction::triggered, this, &LooksViewWidget::openBuyPage);
    looksMenuButton->setMenu(looksMenu_);

    connect(showButton, &QToolButton::toggled, this, [this](bool checked) {
        showButton->setArrowType(checked ? Qt::DownArrow : Qt::RightArrow);
        Environment::storeSetting(QStringLiteral("ShowLooksPanel"), checked);
    });
    // Set after the handler above is connected. buildForm leaves the button checked, so a stored
    // true changes nothing, while a stored false fires toggled, which turns the arrow, hides the
    // body and fixes the panel's height.
    showButton->setChecked(settings.value(QStringLiteral("ShowLooksPanel"), true).toBool());
    connect(helpButton, &QPushButton::clicked, this, &LooksViewWidget::helpButtonClicked);
}

LooksViewWidget::~LooksViewWidget() {
    // A render still waiting for the tile view to be shown would run its lambda on this object, so
    // it is cut before the members go.
    disconnect(pendingRender_);
    // The "Favorites" group has no parent: it leaves the model and goes with the panel.
    if (favoritesGroup_) {
        // The model lets go of the group first, while the pointer is still valid, because
        // removeGroup searches by it and disconnects its signals.
        model_->removeGroup(favoritesGroup_);
        delete favoritesGroup_.data();
    }
}

// Creates the widgets and layouts in code. The object names are more than labels:
// connectSlotsByName at the end matches them with slots such as on_showButton_toggled, and the
// accessible names are built from them, so a renamed widget loses its slot.
void LooksViewWidget::buildForm() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("LooksViewWidget"));
    resize(247, 536);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    verticalLayout_3 = new QVBoxLayout(this);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    verticalLayout_3->setSpacing(0);
    verticalLayout_3->setContentsMargins(0, 0, 0, 0);
    groupBoxMain = new QGroupBox(this);
    groupBoxMain->setObjectName(QStringLiteral("groupBoxMain"));
    groupBoxMain->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    groupBoxMain->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    groupBoxMain->setFlat(false);
    groupBoxMain->setCheckable(false);
    verticalLayout_2 = new QVBoxLayout(groupBoxMain);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(0);
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);

    frameHead = new QFrame(groupBoxMain);
    frameHead->setObjectName(QStringLiteral("frameHead"));
    frameHead->setFixedHeight(26);
    frameHead->setProperty("isGroup", true);
    horizontalLayout = new QHBoxLayout(frameHead);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(8, 0, 12, 0);
    showButton = new QToolButton(frameHead);
    showButton->setObjectName(QStringLiteral("showButton"));
    showButton->setMaximumSize(20, 10);
    showButton->setStyleSheet(QStringLiteral("text-align: left; border: none;"));
    showButton->setIconSize(QSize(10, 10));
    showButton->setCheckable(true);
    showButton->setChecked(true);
    showButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    showButton->setArrowType(Qt::DownArrow);
    horizontalLayout->addWidget(showButton);
    pushButton = new QPushButton(frameHead);
    pushButton->setObjectName(QStringLiteral("pushButton"));
    pushButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    pushButton->setStyleSheet(QStringLiteral(
        "font: bold 12px \"Open Sans\"; padding-left: 8px; background: transparent; border: none; "
        "text-align: left; color: rgba(155,155,155,255);"));
    pushButton->setText(tr("LOOKS"));
    horizontalLayout->addWidget(pushButton);
    frame = new QFrame(frameHead);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameShape(QFrame::NoFrame);
    frame->setLineWidth(0);
    horizontalLayout_2 = new QHBoxLayout(frame);
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout_2->setSpacing(0);
    horizontalLayout_2->setContentsMargins(0, 0, 10, 0);
    // Both toggles get the same parent and autoExclusive, so checking one unchecks the other
    // without a button group. The Off and On icons follow the checked state by themselves.
    auto makeToggle = [this](const char* name, const QString& off, const QString& on, const QString& tip) {
        auto* button = new QPushButton(frame);
        button->setObjectName(QString::fromLatin1(name));
        button->setFixedSize(24, 16);
        QIcon icon;
        icon.addFile(off, QSize(), QIcon::Normal, QIcon::Off);
        icon.addFile(on, QSize(), QIcon::Normal, QIcon::On);
        button->setIcon(icon);
        button->setCheckable(true);
        button->setAutoExclusive(true);
        button->setFlat(true);
        button->setToolTip(tip);
        horizontalLayout_2->addWidget(button);
        return button;
    };
    thumbnailViewButton = makeToggle("thumbnailViewButton", QStringLiteral(":/Style/Images/grid-off.svg"),
                                     QStringLiteral(":/Style/Images/grid-on.svg"), tr("Browse LOOKs visually"));
    thumbnailViewButton->setChecked(true);
    listViewButton = makeToggle("listViewButton", QStringLiteral(":/Style/Images/list-off.svg"),
                                QStringLiteral(":/Style/Images/list-on.svg"), tr("Browse LOOks in a list"));
    looksMenuButton = new QToolButton(frame);
    looksMenuButton->setObjectName(QStringLiteral("looksMenuButton"));
    looksMenuButton->setPopupMode(QToolButton::InstantPopup);
    horizontalLayout_2->addWidget(looksMenuButton);
    horizontalLayout->addWidget(frame);
    helpButton = new QPushButton(frameHead);
    helpButton->setObjectName(QStringLiteral("helpButton"));
    helpButton->setStyleSheet(QStringLiteral("border:none;outline:none;"));
    helpButton->setIcon(QIcon(QStringLiteral(":/Style/Images/question-on.svg")));
    horizontalLayout->addWidget(helpButton);
    verticalLayout_2->addWidget(frameHead);

    groupBox1 = new QFrame(groupBoxMain);
    groupBox1->setObjectName(QStringLiteral("groupBox1"));
    groupBox1->setFrameShape(QFrame::NoFrame);
    groupBox1->setFrameShadow(QFrame::Raised);
    groupBox1->setLineWidth(0);
    verticalLayout = new QVBoxLayout(groupBox1);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 6, 0, 0);
    looksTextView = new DeselectableTreeView(groupBox1);
    looksTextView->setObjectName(QStringLiteral("looksTextView"));
    looksTextView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    looksTextView->setHeaderHidden(true);
    verticalLayout->addWidget(looksTextView);
    thumbnailCategoryView = new LooksThumbnailCategoryView(groupBox1);
    thumbnailCategoryView->setObjectName(QStringLiteral("thumbnailCategoryView"));
    thumbnailCategoryView->setMinimumSize(0, 0);
    verticalLayout->addWidget(thumbnailCategoryView);
    lookStrength = new StrengthWidget(groupBox1);
    lookStrength->setObjectName(QStringLiteral("lookStrength"));
    // Stays disabled until setParams sees a current look together with a look identifier in the
    // parameters.
    lookStrength->setEnabled(false);
    verticalLayout->addWidget(lookStrength);
    verticalLayout_2->addWidget(groupBox1);
    verticalLayout_3->addWidget(groupBoxMain);

    setWindowTitle(tr("Form"));
    setAccessibleName(QStringLiteral("looksViewWidget"));
    for (QWidget* w : QList<QWidget*>{showButton, pushButton, thumbnailViewButton, listViewButton, looksMenuButton,
                                      helpButton, looksTextView, thumbnailCategoryView, lookStrength})
        w->setAccessibleName(QStringLiteral("LooksViewWidget/") + w->objectName());

    // Hiding the body leaves just the header row; on_showButton_toggled changes the size policy to
    // go with it.
    connect(showButton, &QToolButton::toggled, groupBox1, &QWidget::setVisible);
    connect(pushButton, &QPushButton::clicked, showButton, &QToolButton::click);
    // Has to come after the children are created and named, since it searches them by object name.
    QMetaObject::connectSlotsByName(this);
}

void LooksViewWidget::setLookGroups(const QList<LookGroup*>& groups) {
    model_->setLookGroups(groups);
    // The tree has no selection model until it is given a model, so this precedes the connections
    // below.
    looksTextView->setModel(model_);
    // When the tree keeps its selection model from an earlier call, connections left in place
    // would make one selection change set the current look twice.
    for (const QMetaObject::Connection& c : qAsConst(treeSelection_)) disconnect(c);
    treeSelection_.clear();
    QItemSelectionModel* selection = looksTextView->selectionModel();
    treeSelection_ << connect(selection, &QItemSelectionModel::currentChanged, this,
                              [this](const QModelIndex& current, const QModelIndex&) {
                                  // Moving to a group row keeps the current look. An empty index
                                  // is not a group, so it passes and clears the look.
                                  if (lookGroupAt(current)) return;
                                  model_->setCurrentLook(current);
                              });
    // Covers clicks that leave the tree's current index where it is, for which currentChanged
    // stays silent. Clicking the current look deselects it and clears the model's look; clicking
    // it once more selects it and sets the look again.
    treeSelection_ << connect(selection, &QItemSelectionModel::selectionChanged, this,
                              [this](const QItemSelection& selected, const QItemSelection& deselected) {
                                  const QModelIndex c = looksTextView->currentIndex();
                                  if (selected.contains(c)) model_->setCurrentLook(c);
                                  if (deselected.contains(c)) model_->setCurrentLook(QModelIndex());
                              });
}

void LooksViewWidget::updateVerticalPolicy() {
    on_showButton_toggled(showButton->isChecked());
}

void LooksViewWidget::on_thumbnailViewButton_clicked() {
    looksTextView->hide();
    thumbnailCategoryView->show();
    Environment::storeSetting(QStringLiteral("LooksPanelView"), 0);
}

void LooksViewWidget::on_listViewButton_clicked() {
    thumbnailCategoryView->hide();
    looksTextView->show();
    Environment::storeSetting(QStringLiteral("LooksPanelView"), 1);
}

void LooksViewWidget::on_showButton_toggled(bool checked) {
    QSizePolicy policy = sizePolicy();
    // A collapsed panel takes just the height of its size hint, an open one shares the spare
    // height of the layout.
    policy.setVerticalPolicy(checked ? QSizePolicy::Expanding : QSizePolicy::Fixed);
    setSizePolicy(policy);
}

// Copies the model's current look into the selection of both views. Setting an index there fires
// handlers that call setCurrentLook and so come back here; this ends because a selection model
// reports no change for the index it already holds.
void LooksViewWidget::changeCurrentLook() {
    if (!model_) return;
    const QModelIndex current = model_->currentLook();
    const auto flags = QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Current;
    QList<QItemSelectionModel*> selections;
    // The tree has no selection model before setLookGroups, so a null one is left out.
    if (looksTextView->selectionModel()) selections << looksTextView->selectionModel();
    if (thumbnailCategoryView->selectionModel()) selections << thumbnailCategoryView->selectionModel();
    for (QItemSelectionModel* selection : selections) {
        if (current.isValid()) {
            selection->setCurrentIndex(current, flags);
        } else {
            // Looks are deselected one by one and group rows are left alone. selectedIndexes
            // returns a separate list, so the loop is not disturbed when the selection shrinks.
            for (const QModelIndex& i : selection->selectedIndexes())
                if (i.parent().isValid()) selection->select(i, QItemSelectionModel::Deselect);
        }
    }
}

void LooksViewWidget::helpButtonClicked() {
    GenericToolWidget::openHelpPage(QStringLiteral("/assets/redirect/v3-help-looksgroup.html"));
}

void LooksViewWidget::openBuyPage() {
    // The buy page depends on an exact match of the application name; other names get the general
    // page.
    GenericToolWidget::openHelpPage(QCoreApplication::applicationName() == kQxAppName
                                        ? QStringLiteral("/assets/redirect/V3-QX-buy-presets.html")
                                        : QStringLiteral("/assets/redirect/V3-buy-presets.html"));
    emit appEventGenerated(QStringLiteral("looks"), QStringLiteral("buy"));
}

void LooksViewWidget::groupRadioButtonToggled(bool toggle) {
    helpButton->setIcon(QIcon(toggle ? QStringLiteral(":/Style/Images/question-on.svg")
                                     : QStringLiteral(":/Style/Images/question-off.svg")));
}

// --- Favourites ----------------------------------------------------------------------

void LooksViewWidget::ensureFavoritesGroup() {
    // Does nothing when the group is there, so it can run before each favourite is added. A new
    // group goes in at row 0 and moves the other groups down by one, which is why rows kept across
    // this call need persistent indexes.
    if (model_->groupIndexByName(kFavoritesName).isValid()) return;
    favoritesGroup_ = new LookGroup(kFavoritesName);
    model_->insertGroup(favoritesGroup_, 0);
}

void LooksViewWidget::addLookToFavorites(Look* look, bool checked) {
    if (checked) {
        // The group has to exist before favoriteLook, which asks the favourites manager for a copy
        // of the look.
        ensureFavoritesGroup();
        favoriteLook(look);
    } else {
        unfavoriteLook(look);
    }
    // Sent for both directions and even if the look was not found. loadFavorites calls
    // favoriteLook directly and therefore does not send it.
    emit favoritesChanged();
}

void LooksViewWidget::favoriteLook(Look* look) {
    // The look's own row: a name lookup would find the first of two equally named groups.
    const QPersistentModelIndex home(model_->indexOfLook(look));
    if (!home.isValid()) return;
    const QModelIndex copy = favorites_->addFavorite(home);
    if (!copy.isValid()) return;
    // The look's own row and its copy are both marked, so the two rows show the same state.
    model_->setFavorite(home, true);
    model_->setFavorite(copy, true);
}

void LooksViewWidget::unfavoriteLook(Look* look) {
    const QModelIndex row = model_->indexOfLook(look);
    if (!row.isValid()) return;
    const QModelIndex home = favorites_->removeFavorite(row);
    // The mark is taken from the row that removeFavorite returns, not from the row passed in. An
    // empty index is ignored by setFavorite.
    model_->setFavorite(home, false);
    const QModelIndex favoritesIndex = model_->groupIndexByName(kFavoritesName);
    LookGroup* group = lookGroupAt(favoritesIndex);
    // Taking out the last favourite removes the group, and ensureFavoritesGroup makes a new one
    // the next time a look is marked.
    if (group && group->looks().isEmpty()) {
        model_->removeGroup(group);
        // The group may be behind the signal that led here; it goes once that returns.
        group->deleteLater();
    }
}

// Restores the favourites by matching stored names with the groups now in the model. Entries whose
// group or look is not found are skipped without a message.
void LooksViewWidget::loadFavorites() {
    QSettings settings = appSettings();
    settings.beginGroup(kFavoritesGroupKey);
    // allKeys: names with "/" were written as nested keys by earlier versions.
    const QStringList keys = settings.allKeys();
    for (const QString& key : keys) {
        const QString value = settings.value(key).toString();
        // The value is "group-look"; either name may hold "-", so every "-" is tried
        // until one splits it into a group and a look of that group.
        for (int dash = value.indexOf(QLatin1Char('-')); dash >= 0;
             dash = value.indexOf(QLatin1Char('-'), dash + 1)) {
            // With "A-B-C" the first pass tries group "A" with look "B-C" and the next one group
            // "A-B" with look "C"; the first pair that exists wins.
            const QString groupName = value.left(dash);
            const QString lookName = value.mid(dash + 1);
            // A favourite belongs to its own group, so a split that names the favourites group
            // itself is passed over.
            if (groupName == kFavoritesName) continue;
            const QModelIndex g = model_->groupIndexByName(groupName);
            LookGroup* group = lookGroupAt(g);
            if (!group) continue;
            Look* found = nullptr;
            for (Look* look : group->looks())
                if (look->displayName(QString()) == lookName) found = look;
            if (!found) continue;
            // A look that is already marked is not added again, which allows a repeated load
            // without double copies.
            if (!found->favourite) {
                ensureFavoritesGroup();
                favoriteLook(found);
            }
            break;
        }
    }
    settings.endGroup();
}

bool LooksViewWidget::saveFavorites() {
    QList<QPair<QString, QString>> entries;
    QSet<QString> used;
    for (Look* look : favorites_->favoriteLooks()) {
        const QString name = look->displayName(QString());
        const QString groupName = look->group() ? look->group()->name(QString()) : QString();
        // Both names go in with one arg call, so a "%1" or "%2" inside a name is kept as text and
        // not replaced.
        entries.append({favouriteKey(name, used), QStringLiteral("%1-%2").arg(groupName, name)});
    }
    return Environment::writeSettings([&entries](QSettings& settings) {
        // Old entries are removed before the new ones are written; a look taken out of the
        // favourites would otherwise return with the next load.
        settings.beginGroup(kFavoritesGroupKey);
        settings.remove(QString());
        for (const auto& entry : entries) settings.setValue(entry.first, entry.second);
        settings.endGroup();
    });
}

// --- Thumbnails and parameters -------------------------------------------------------

void LooksViewWidget::renderThumbnails(const QString& path, QVMRPlatform* platform) {
    // A request that is still waiting is out of date as soon as a new one arrives, whether the new
    // one runs now or waits too.
    disconnect(pendingRender_);
    if (thumbnailCategoryView->isVisible()) {
        model_->renderThumbnails(path, platform);
        return;
    }
    // Only the latest request waits, until the thumbnails are first shown.
    // The image (and its platform) may be closed before then.
    const QPointer<QVMRPlatform> guarded(platform);
    // Runs once: the lambda cuts its own connection before it renders, so showing the tiles again
    // does not start the same request. If the platform was deleted meanwhile, the guarded pointer
    // passes null.
    pendingRender_ = connect(thumbnailCategoryView, &ThumbnailCategoryView::shown, this, [this, path, guarded]() {
        disconnect(pendingRender_);
        model_->renderThumbnails(path, guarded.data());
    });
}

void LooksViewWidget::fillParams(QVMRParams* params) {
    if (!params || params->layerCount() < 1) return;
    // Just the strength of the first layer is written here; the look identifier in the block is
    // left as it is.
    params->block(0).iOutLUTstrength = lookStrength->value();
}

void LooksViewWidget::setParams(const QVMRParams* params) {
    if (!params || params->layerCount() < 1 || !model_) {
        lookStrength->setEnabled(false);
        return;
    }
    const VMRParams& p = params->block(0);
    // Strength makes sense with a look to act on, so it takes both a current look in the model and
    // a non-null identifier in the first layer.
    lookStrength->setEnabled(model_->currentLook().isValid() && !guidIsNull(p.outLUT));
    lookStrength->setValue(p.iOutLUTstrength);
}
