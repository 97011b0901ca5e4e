// The "LOOKS" section of the side bar: the looks of the Output library as a tree list
// or as groups of thumbnails rendered from the shown image, one look or none to pick,
// favourites (shown again in "Favorites" and kept in the settings) and the looks
// strength. It owns the look model that the looks tool shares.
#pragma once

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QTreeView>
#include <QWidget>

#include "controls/VMRParamsFill.h"

class Look;
class LookGroup;
class LooksFavoritesManager;
class LooksModel;
class LooksThumbnailCategoryView;
class QFrame;
class QGroupBox;
class QHBoxLayout;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QVMRPlatform;
class StrengthWidget;

// A tree view in which a click on the selected row deselects it.
class DeselectableTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit DeselectableTreeView(QWidget* parent = nullptr) : QTreeView(parent) {}

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

class LooksViewWidget : public QWidget, public VMRParamsFill {
    Q_OBJECT
    Q_INTERFACES(VMRParamsFill)
public:
    explicit LooksViewWidget(QWidget* parent = nullptr);
    ~LooksViewWidget() override;

    void setLookGroups(const QList<LookGroup*>& groups);
    LooksModel* looksModel() const { return model_; }
    LooksFavoritesManager* favoritesManager() const { return favorites_; }
    void loadFavorites();
    // Writes the favourites into the settings; false (and logged) when the settings file
    // could not be written, which then keeps its previous content.
    bool saveFavorites();
    void updateVerticalPolicy();
    void renderThumbnails(const QString& path, QVMRPlatform* platform);

    void fillParams(QVMRParams* params) override;
    void setParams(const QVMRParams* params) override;

    // Stored for the window's adjustment switch; the looks stay available.
    void setV3AdjustmentsDisabled(bool disabled) { v3Disabled_ = disabled; }
    bool v3AdjustmentsDisabled() const { return v3Disabled_; }

    // The form, for the window's layout and for tests.
    QToolButton* showButton = nullptr;
    QPushButton* pushButton = nullptr;
    QPushButton* thumbnailViewButton = nullptr;
    QPushButton* listViewButton = nullptr;
    QToolButton* looksMenuButton = nullptr;
    QPushButton* helpButton = nullptr;
    QFrame* groupBox1 = nullptr;
    DeselectableTreeView* looksTextView = nullptr;
    LooksThumbnailCategoryView* thumbnailCategoryView = nullptr;
    StrengthWidget* lookStrength = nullptr;

public slots:
    void changeCurrentLook();
    void helpButtonClicked();
    void groupRadioButtonToggled(bool toggle);
    void addLookToFavorites(Look* look, bool checked);
    void on_thumbnailViewButton_clicked();
    void on_listViewButton_clicked();
    void on_showButton_toggled(bool checked);
    void onVmoModeChanged() {}

signals:
    void appEventGenerated(QString category, QString name);
    // The user starred or unstarred a look.
    void favoritesChanged();
    void strengthChanged(int value, bool moving);
    void displayV3Limits();

private:
    void buildForm();
    void favoriteLook(Look* look);
    void unfavoriteLook(Look* look);
    void ensureFavoritesGroup();
    void openBuyPage();

    LooksFavoritesManager* favorites_ = nullptr;
    LooksModel* model_ = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QGroupBox* groupBoxMain = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QFrame* frameHead = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QFrame* frame = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QMenu* looksMenu_ = nullptr;
    QPointer<LookGroup> favoritesGroup_;  // made here, owned here
    QMetaObject::Connection pendingRender_;
    QList<QMetaObject::Connection> treeSelection_;
    bool v3Disabled_ = false;
};
