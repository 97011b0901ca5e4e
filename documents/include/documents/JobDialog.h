// The modal "Session Configuration" dialog of a job session: source folder and its
// sub-folders, the preset to apply, where the corrected files go, what happens to the
// originals, and the account, order and server for an upload to the partner lab Kadrix.
// The settings of an accepted dialog are remembered for the next one; the password is
// remembered only in protected form.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "documents/JobConfiguration.h"

class PresetGroup;
class QComboBox;

class JobDialog : public QDialog {
    Q_OBJECT
public:
    struct Form;

    JobDialog(const QString& sourceFolder, const QList<PresetGroup*>& presetGroups, bool sourceEditable,
              QWidget* parent = nullptr);
    ~JobDialog() override;

    // The record of the controls; stores the dialog's settings. Called once, after the
    // dialog was accepted.
    JobConfiguration jobConfiguration();

    // An existing folder in which a file can be created.
    static bool isWritableFolder(const QString& path);

    // The two built-in upload servers (settings of their own, with the lab's hosts as
    // defaults) and the site of the partner's help page.
    static QStringList builtInServers();
    static QUrl kadrixHelpUrl();

    Form* form() const { return ui; }

public slots:
    void checkInputValidity();
    void on_chooseSourceFolderButton_clicked();
    void on_chooseOutputFolderButton_clicked();
    void on_chooseOriginalFolderButton_clicked();
    void on_presetGroupComboBox_currentIndexChanged(int index);
    void on_outOverwriteRadioButton_toggled(bool checked);
    void on_roesButton_clicked();
    void on_helpkadrixButton_clicked();
    void on_uploadkadrixServerButton_clicked();

private:
    void loadSettings();
    void storeSettings(const JobConfiguration& job);
    void chooseWritableFolder(QComboBox* list);
    void onServerTextChanged(const QString& text);
    // The host of a custom server the user typed; empty when cancelled or unusable.
    QString promptCustomServer(bool* confirmed);

    Form* ui;
    QList<PresetGroup*> m_groups;
    bool m_outputFolderValid = true;
    bool m_outputRelativeValid = true;
    bool m_originalsFolderValid = true;
    bool m_originalsRelativeValid = true;
    bool m_kadrixValid = true;
};
