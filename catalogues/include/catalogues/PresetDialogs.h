// The "Save preset" dialog with its icon strip, and the "Duplicated preset" question
// asked when a preset would land beside one of the same name.
#pragma once

#include <QDialog>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStyledItemDelegate>
#include <QWidget>

#include "model/VMRParams.h"
#include "presets/Preset.h"

class PresetCatalog;
class PresetGroup;
class PresetManager;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QStandardItemModel;

class PresetIconChooserDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The strip of icons a preset can carry: the text icon, then the program's glyphs.
class PresetIconChooserWidget : public QWidget {
    Q_OBJECT
public:
    explicit PresetIconChooserWidget(QWidget* parent = nullptr);
    // Empty for the text icon.
    QString selectedIconPath() const;
    void setSelectedIconPath(const QString& path);
    QListView* iconList() const { return iconList_; }

private:
    QListView* iconList_ = nullptr;
    QStandardItemModel* model_ = nullptr;
};

class NewPresetDialog : public QDialog {
    Q_OBJECT
public:
    NewPresetDialog(PresetManager* manager, bool showExportButtons, QWidget* parent = nullptr);
    // The window's older form: the parameters are not shown.
    NewPresetDialog(PresetManager* manager, bool showExportButtons, const VMRParams&, QWidget* parent = nullptr)
        : NewPresetDialog(manager, showExportButtons, parent) {}

    QString presetName() const;
    void setPresetName(const QString& text);
    // Simplified.
    QString groupName() const;
    void setGroup(PresetGroup* group);
    void setGroups(PresetGroup* group) { setGroup(group); }
    // Simplified.
    QString description() const;
    void setDescription(const QString& text);
    // The chosen icon's resource path; empty for the text icon.
    QString icon() const;
    void setIcon(const QString& path);

    QComboBox* groupComboBox() const { return groupCombo_; }
    QLineEdit* nameLineEdit() const { return nameEdit_; }
    QPushButton* okButton() const { return okButton_; }
    QPlainTextEdit* descriptionEdit() const { return descriptionEdit_; }
    PresetIconChooserWidget* iconChooser() const { return iconChooser_; }

public slots:
    void readyToAccept();
    void presetGroupAdded();

signals:
    void requestExportToAPI(QWidget* parent);
    void requestExportToTessik(QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fillGroups();

    PresetManager* manager_ = nullptr;
    PresetGroup* selectedGroup_ = nullptr;
    QList<PresetGroup*> listedGroups_;
    QLineEdit* nameEdit_ = nullptr;
    QComboBox* groupCombo_ = nullptr;
    PresetIconChooserWidget* iconChooser_ = nullptr;
    QPlainTextEdit* descriptionEdit_ = nullptr;
    QPushButton* exportToAPIButton_ = nullptr;
    QPushButton* exportToTessikButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* okButton_ = nullptr;
};

class DropNameCollisionDialog : public QDialog {
    Q_OBJECT
public:
    // Results: 0 cancel, 1 overwrite, 2 store under the name typed in the dialog.
    enum Result { Cancel = 0, Overwrite = 1, SaveAsNew = 2 };

    // A drop: names are compared with the target group's presets.
    DropNameCollisionDialog(const QSharedPointer<Preset>& draggedPreset, PresetGroup* targetGroup,
                            QWidget* parent = nullptr);
    // A clash with a catalogue: names are compared with the catalogue's presets.
    DropNameCollisionDialog(const QString& name, const PresetCatalog* catalogue, QWidget* parent = nullptr);

    void setMessage(const QString& text);
    QString newName() const;
    QString name() const { return newName(); }
    QLabel* label() const { return label_; }
    QLineEdit* newNameLineEdit() const { return newNameEdit_; }
    QPushButton* saveAsButton() const { return saveAsButton_; }

public slots:
    void validateSaveAs();

private:
    void build();
    bool taken(const QString& name) const;

    QSharedPointer<Preset> draggedPreset_;
    PresetGroup* targetGroup_ = nullptr;
    const PresetCatalog* catalogue_ = nullptr;
    QString name_;
    QLabel* label_ = nullptr;
    QLineEdit* newNameEdit_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* overwriteButton_ = nullptr;
    QPushButton* saveAsButton_ = nullptr;
};
