// The "LOOKS" tool panel: the Looks group switch, a look switch, a group list and a
// look list, and the strength. It writes the chosen look into the parameters and works
// on the looks panel's model, whose current look is the chosen one.
#pragma once

#include <QList>
#include <QPointer>

#include "controls/VMRParamsFill.h"
#include "model/VMRParams.h"
#include "panels/GenericToolWidget.h"

class Look;
class LookGroup;
class LooksModel;
class QCheckBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QModelIndex;
class QPushButton;
class QRadioButton;
class QStandardItem;
class QToolButton;
class QVBoxLayout;
class SliderWrapper;
class SpinBoxWrapper;
class TreeComboBox;

class LooksWidget : public GenericToolWidget, public VMRParamsFill {
    Q_OBJECT
    Q_INTERFACES(VMRParamsFill)
public:
    explicit LooksWidget(QWidget* parent = nullptr);
    ~LooksWidget() override;

    void setLooksModel(LooksModel* model);
    LooksModel* looksModel() const { return model_; }
    int strength() const;
    QList<LookGroup*> groups() const { return groups_; }

    void fillParams(QVMRParams* params) override;
    void setParams(const QVMRParams* params) override;

    // The form.
    QRadioButton* looksRadioButton = nullptr;
    QPushButton* pushButton = nullptr;
    QPushButton* helpButton = nullptr;
    QLabel* label = nullptr;
    QToolButton* showButton = nullptr;
    QFrame* groupBoxMiddle = nullptr;
    QCheckBox* lookCheckBox = nullptr;
    QLabel* groupLabel = nullptr;
    TreeComboBox* groupLookComboBox = nullptr;
    QLabel* lookLabel = nullptr;
    TreeComboBox* lookComboBox = nullptr;
    QLabel* strengthLabelOut = nullptr;
    SliderWrapper* lookStrengthSliderOut = nullptr;
    SpinBoxWrapper* strengthSpinBoxOut = nullptr;
    QFrame* groupBox = nullptr;
    QPushButton* buyButton = nullptr;
    QAction* showAction = nullptr;

public slots:
    void setStrength(int value, bool moving);
    void helpButtonClicked();
    void groupRadioButtonToggled(bool b);
    void groupSelectionChanged(int index);
    void rowsInserted(const QModelIndex& parent, int row);
    void removeGroup(const QModelIndex& parent, int row);

signals:
    void changed(bool moving);
    // Declared for listeners; the chosen look travels through the model.
    void currentLookChanged(Look* look);
    void appEventGenerated(QString category, QString name);

private:
    void buildForm();
    void setGroups(const QList<LookGroup*>& groups);
    void addGroupItem(LookGroup* group, int row);
    void fillLooks(LookGroup* group);
    QStandardItem* makeLookItem(Look* look) const;
    void groupInserted(const QModelIndex& index);
    QModelIndex currentComboIndex() const;
    void onModelCurrentLookChanged();
    void onLookSwitch(bool on);
    void onGroupSwitch(bool on);
    void onLookListChanged(int index);
    void openBuyPage();
    // Shows a look (none: no current item) in the two lists without choosing it.
    void showInLists(const QModelIndex& look);
    // The user changed the look's choice or switch since the last setParams.
    void markLookEdited();

    QHBoxLayout* horizontalLayout_4 = nullptr;
    QGroupBox* content = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QFrame* frame = nullptr;
    QHBoxLayout* gridLayout_2 = nullptr;
    QGridLayout* gridLayout = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QList<LookGroup*> groups_;
    // The looks panel's model, which may go before the tool when the window closes.
    QPointer<LooksModel> model_;
    QList<QMetaObject::Connection> modelConnections_;
    // The look fields of the photo last shown. Until the user changes the look's choice or
    // switch they are filled back as they came: a look the library does not hold, or one
    // switched on without an identifier, stays the photo's while its strength is changed.
    bool shown_ = false;
    bool lookEdited_ = false;
    bool applying_ = false;
    int shownOn_ = 0;
    LutGuid shownId_{};
};
