// The "Save preset" dialog and the "Duplicated preset" question as the window uses
// them: plain forms that hold the texts the window reads back. The catalogue's own
// versions, with icon pickers and previews, take their place.
#pragma once

#include <QDialog>
#include <QString>

#include "model/VMRParams.h"

class PresetCatalog;
class PresetGroup;
class PresetManager;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class NewPresetDialog : public QDialog {
    Q_OBJECT
public:
    // The export button for the engine interface exists only with apiExportEnabled;
    // layerParams are the corrections an icon preview would show.
    NewPresetDialog(PresetManager* manager, bool apiExportEnabled, const VMRParams& layerParams,
                    QWidget* parent = nullptr);

    // Fills the group list with the manager's groups and selects the given one.
    void setGroups(PresetGroup* group);
    void setPresetName(const QString& text);
    void setDescription(const QString& text);
    void setIcon(const QString& icon);

    QString presetName() const;
    // Simplified.
    QString groupName() const;
    // Simplified.
    QString description() const;
    // The chosen icon's resource path; empty when none.
    QString icon() const;

signals:
    void requestExportToAPI(QWidget* parent);
    void requestExportToTessik(QWidget* parent);

private:
    PresetManager* m_manager;
    QLineEdit* m_name;
    QComboBox* m_group;
    QLineEdit* m_description;
    QString m_icon;
};

class DropNameCollisionDialog : public QDialog {
    Q_OBJECT
public:
    // Results: 0 cancel, 1 overwrite, 2 save under the name typed in the dialog.
    enum Result { Cancel = 0, Overwrite = 1, SaveAsNew = 2 };

    // The catalogue is only looked at, to refuse a new name that is taken as well.
    DropNameCollisionDialog(const QString& name, const PresetCatalog* catalogue, QWidget* parent = nullptr);

    void setMessage(const QString& text);
    // The name typed for result 2.
    QString name() const;

private:
    void updateSaveButton();

    const PresetCatalog* m_catalogue;
    QLabel* m_message;
    QLineEdit* m_name;
    QPushButton* m_saveAsNew;
};
