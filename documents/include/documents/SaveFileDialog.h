// The modal "Save files" dialog: target folder, optional sub-folder, naming pattern,
// what happens to files that exist, file type, colour space and size reduction, with
// an example name for the first image. Every choice is remembered in the user settings;
// "Save" emits the choices with the images. The dialog writes no image itself.
#pragma once

#include <QDialog>
#include <QFileInfo>
#include <QList>
#include <QVector>

#include "documents/SaveDialogOptions.h"
#include "documents/VmrImage.h"

class SaveFileDialog : public QDialog {
    Q_OBJECT
public:
    // What the batch holds decides which file types are offered.
    enum BatchComposition { NoRawFiles = 0, OnlyRawFiles = 1, RawAndOtherFiles = 2 };

    // `images` is never empty: nobody asks how to save nothing.
    explicit SaveFileDialog(QList<SharedVmrImage> images, QWidget* parent = nullptr);
    ~SaveFileDialog() override;

    // The options as stored, without any check: values outside the tables pass through.
    static SaveDialogOptions savedOptions();
    // Writes the options, "bShouldUsePreservedSettings" = true, and the dialog's list of
    // custom locations; false when the settings could not be written.
    bool storeOptions(const SaveDialogOptions& options);
    // After Save: whether the chosen options were written for the next save (the photos
    // are saved with them either way).
    bool optionsKept() const { return m_optionsKept; }

    // The offered file types for a composition, as SaveType values in shown order.
    static QVector<int> offeredTypes(int composition);
    static int compositionOf(const QList<SharedVmrImage>& images);

signals:
    void requestSaveImages(SaveDialogOptions saveOptions, QList<SharedVmrImage> images);

public slots:
    void saveLocationIndexChanged(int index);
    void customSaveLocationButtonClicked(bool checked = false);
    void predefinedFileNameOptionsIndexChanged(int index);
    void saveButtonClicked(bool checked = false);

private:
    struct Form;
    void loadSettings();
    void updateExampleName();
    void chooseFolder();

    Form* ui;
    QList<SharedVmrImage> m_images;
    QFileInfo m_firstFile;
    int m_composition = NoRawFiles;
    bool m_optionsKept = true;
};
