// The preset panel with its thumbnail and tree views, the tree's delegate with the
// trash can, and the strip of preset buttons above the image.
#pragma once

#include <QList>
#include <QMetaObject>
#include <QSharedPointer>
#include <QString>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>

#include "catalogues/ThumbnailCategoryView.h"
#include "presets/Preset.h"
#include "presets/PresetGroup.h"

// Declares the panel and the button strip that let a user pick, star and edit presets, with the
// delegate and tile view the panel is built on. What the user asks for leaves as request signals,
// while public slots take in groups, the current preset and notices of removal. Presets travel as
// QSharedPointer and so outlive a signal, but groups are plain pointers: a removal notice has to
// arrive while the group still exists. Panel and strip keep separate current presets, so both must
// be told of a change.
class AcceptableLineEdit;
class PresetCatalog;
class PresetManager;
class PresetModel;
class PresetsFavoritesManager;
class QDialog;
class QFrame;
class QGroupBox;
class QMenu;
class QPushButton;
class QScrollArea;
class QToolButton;
class QTreeView;
class QVMRPlatform;
class RightAlignedComboBox;

// Tree rows have no child widgets, so the trash can is painted and its clicks are recognised from
// the row's geometry. The rectangle helpers are static and take only the row, which lets painting
// and hit testing work from the same figures.
class PresetDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Qt passes a row's mouse events through here; returning true marks the event as handled,
    // false leaves it to the view.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    static QRect trashIconRect(const QRect& row);
    // Separate from trashIconRect, so the area that takes a click can differ from the drawn
    // picture.
    static QRect trashHitRect(const QRect& row);
    // Has only the index to go by, so the answer must come from the model's data and not from
    // delegate state.
    static bool isDeletable(const QModelIndex& index);

signals:
    void requestDeletePreset(QSharedPointer<Preset> preset);
    // The group goes out as a plain pointer, so a queued receiver must not assume that it still
    // exists.
    void requestDeleteGroup(PresetGroup* group);
};

class PresetThumbnailCategoryView : public ThumbnailCategoryView {
    Q_OBJECT
public:
    explicit PresetThumbnailCategoryView(QWidget* parent = nullptr);

signals:
    void presetSelected(QSharedPointer<Preset> preset);
    void presetFavorited(QSharedPointer<Preset> preset, bool checked);

protected:
    // The base's addTile makes the tile and files it under the row, but returns null when the
    // group has no box, so its result needs a check before use.
    void createThumbnail(const QModelIndex& itemIndex) override;
    // The two corners can span several rows, and by Qt's convention an empty `roles` means that
    // any role may have changed.
    void updateThumbnail(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                         const QVector<int>& roles) override;
    // selectionModel() is null until a model is set, so links to it belong in this hook and not in
    // the constructor.
    void connectSelectionModel() override;
};

class PresetWidget : public QWidget {
    Q_OBJECT
public:
    // The seams of the file choosers: the chosen path, or a null text when cancelled.
    using OpenFileHook = std::function<QString(const QString& caption, const QString& start, const QString& filter)>;
    // Static, so one hook serves all panels of the process; a test that sets it affects panels
    // made later too.
    static void setOpenFileHook(OpenFileHook hook);

    explicit PresetWidget(QWidget* parent = nullptr);
    ~PresetWidget() override;

    void loadFavorites();
    // Writes the favourites into the settings; false (and logged) when the settings file
    // could not be written, which then keeps its previous content.
    bool saveFavorites();
    void updateVerticalPolicy();
    void hidePresetMenuButton();
    void renderThumbnails(const QString& imagePath, QVMRPlatform* platform);
    QSharedPointer<Preset> currentPreset() const { return currentPreset_; }
    int groupCount() const;

    PresetModel* model() const { return model_; }
    PresetsFavoritesManager* favoritesManager() const { return favoritesManager_; }
    QTreeView* treeView() const { return presetTextView; }
    PresetThumbnailCategoryView* thumbnailView() const { return thumbnailCategoryView; }
    PresetDelegate* delegate() const { return delegate_; }
    QMenu* presetMenu() const { return presetMenu_; }
    AcceptableLineEdit* groupNameEdit() const { return groupNameEditWidget; }
    QPushButton* okAddGroupButton() const { return okAddGroupButtonWidget; }
    QGroupBox* addGroupBar() const { return addGroupGroup; }

public slots:
    // Stores the pointer without taking ownership or connecting anything. It is null until this
    // call, and the manager must outlive its use here.
    void setPresetManager(PresetManager* manager) { manager_ = manager; }
    void setPresetGroups(QList<PresetGroup*> groups);
    void appendPresetGroup(PresetGroup* group);
    void insertPresetGroup(PresetGroup* group, int position);
    void presetGroupAboutToBeRemoved(PresetGroup* group);
    // currentPreset_ is a strong reference: while it still points to the removed preset, that
    // preset stays in memory.
    void presetAboutToBeRemoved(QSharedPointer<Preset> preset);
    void setCurrentPreset(QSharedPointer<Preset> preset);
    // The arguments match PresetThumbnailCategoryView::presetFavorited, so that signal fits this
    // slot directly; a call with the preset alone counts as checked.
    void addPresetToFavorites(QSharedPointer<Preset> preset, bool checked = true);
    void addEditPreset();
    void addPresetGroup();
    void exportPreset();
    void importPreset();
    void buyPreset();
    void helpButtonClicked();
    void on_thumbnailViewButton_clicked();
    void on_listViewButton_clicked();
    void on_showButton_toggled(bool checked);
    void onVmoModeChanged() {}

signals:
    // The user starred or unstarred a preset.
    void favoritesChanged();
    void requestActivatePreset(QSharedPointer<Preset> preset);
    void requestAppendPresetGroup(PresetGroup* group);
    void requestCreateNewPreset(PresetGroup* group, QString presetName);
    void requestDeletePreset(QSharedPointer<Preset> preset);
    void requestDeleteGroup(PresetGroup* group);
    void appEventGenerated(QString category, QString name);
    void appNumEventGenerated(QString category, QString name, double value);
    void appTxtEventGenerated(QString category, QString name, QString text);

private:
    // Set while the stored favourites are marked, and while a mark the user set is
    // being made: favoritesChanged then waits for the outermost call.
    bool loadingFavorites_ = false;
    void buildForm();
    // An invalid index is regular input: Qt's selection model reports one when no row is current.
    void treeCurrentChanged(const QModelIndex& index);
    void createGroup(const QString& name);
    // Takes the catalogue by non-const reference, so callers must expect its contents to be
    // altered.
    bool resolveNameClashes(PresetCatalog& catalogue);
    PresetGroup* selectedGroup() const;
    void showError(const QString& text);

    PresetModel* model_ = nullptr;
    PresetManager* manager_ = nullptr;
    QSharedPointer<Preset> currentPreset_;
    PresetsFavoritesManager* favoritesManager_ = nullptr;
    PresetDelegate* delegate_ = nullptr;
    QMenu* presetMenu_ = nullptr;
    // Keeping the handle allows this one connection to be cut without touching others;
    // disconnecting a default-constructed handle does nothing.
    QMetaObject::Connection pendingRender_;

    QGroupBox* groupBoxMain = nullptr;
    QFrame* frameHead = nullptr;
    QToolButton* showButton = nullptr;
    QPushButton* pushButton = nullptr;
    QPushButton* thumbnailViewButton = nullptr;
    QPushButton* listViewButton = nullptr;
    QToolButton* presetMenuButton = nullptr;
    QPushButton* helpButton = nullptr;
    QFrame* groupBox1 = nullptr;
    QTreeView* presetTextView = nullptr;
    PresetThumbnailCategoryView* thumbnailCategoryView = nullptr;
    QGroupBox* addGroupGroup = nullptr;
    AcceptableLineEdit* groupNameEditWidget = nullptr;
    QPushButton* cancelAddGroupButton = nullptr;
    QPushButton* okAddGroupButtonWidget = nullptr;
};

// The strip shows one group at a time. A position found by shownIndexOf ties a preset to its
// button, so buttons_ and shownPresets_ must stay in the same order and be rebuilt together.
class PresetCarousel : public QWidget {
    Q_OBJECT
public:
    // In logical pixels: seven buttons need at least 700, before spacing and margins.
    static constexpr int kButtonWidth = 100;

    explicit PresetCarousel(QWidget* parent = nullptr);
    QSharedPointer<Preset> currentPreset() const { return currentPreset_; }
    PresetGroup* currentGroup() const { return currentGroup_; }
    QList<QToolButton*> buttons() const { return buttons_; }
    QWidget* buttonsWidget() const { return presetButtonsWidget; }
    QPushButton* previousButton() const { return previousButtonWidget; }
    QPushButton* nextButton() const { return nextButtonWidget; }
    QScrollArea* scrollArea() const { return scrollAreaWidget; }
    RightAlignedComboBox* groupComboBox() const { return groupComboBoxWidget; }

public slots:
    void setPresetGroups(QList<PresetGroup*> groups);
    void appendGroup(PresetGroup* group);
    void insertGroup(PresetGroup* group, int position);
    void presetGroupAboutToBeRemoved(PresetGroup* group);
    void setCurrentPresetGroup(PresetGroup* group, bool force = false);
    void setCurrentPreset(QSharedPointer<Preset> preset);
    void presetAdded(QSharedPointer<Preset> preset);
    void presetChanged(QSharedPointer<Preset> preset);
    void presetRemoved(QSharedPointer<Preset> preset);
    void buildCarousel();

signals:
    // The user starred or unstarred a preset.
    void favoritesChanged();
    void requestActivatePreset(QSharedPointer<Preset> preset);

protected:
    // The width decides how many buttons fit: a scroll area 450 wide has room for at most four
    // whole ones of kButtonWidth.
    void resizeEvent(QResizeEvent* event) override;

private:
    void refillComboBox();
    void updateArrows();
    void digit(int k);
    // A move drop takes a preset out of its group without a signal: the strip must not
    // keep a button for it.
    // The button of a preset: the group's object itself, or a photo's unedited copy of it.
    int shownIndexOf(const QSharedPointer<Preset>& preset) const;
    // Serves the move drop case described above: with no signal to react to, staleness has to be
    // detected by looking.
    void rebuildWhenStale();
    bool isFavorites(const PresetGroup* group) const;

    // Plain pointers that keep no group alive; an entry, and currentGroup_ if it matches, must go
    // before its group is destroyed.
    QList<PresetGroup*> groups_;
    PresetGroup* currentGroup_ = nullptr;
    QSharedPointer<Preset> currentPreset_;
    QList<QToolButton*> buttons_;
    // Strong references, so a preset taken out of its group stays valid for as long as the strip
    // lists it.
    QList<QSharedPointer<Preset>> shownPresets_;

    RightAlignedComboBox* groupComboBoxWidget = nullptr;
    QPushButton* previousButtonWidget = nullptr;
    QScrollArea* scrollAreaWidget = nullptr;
    QWidget* presetButtonsWidget = nullptr;
    QPushButton* nextButtonWidget = nullptr;
};
