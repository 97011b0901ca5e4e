// One job session: the folder whose images are processed with one preset, where the
// corrected files go and what happens to the originals, and the partner lab settings
// for an upload after the corrections.
#pragma once

#include <QDir>
#include <QList>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class Preset;

// Where the corrected files of a job go.
enum JobOutputMode : qint32 {
    SpecifiedFolder = 0,    // into the folder `outputFolder`
    RelativeToInput = 1,    // into the folder named `outputFolder` inside `sourceFolder`
    OverwriteOriginal = 2,  // each corrected file replaces its original
};

// What happens to each original after its corrected file is written.
enum JobBackupMode : qint32 {
    MoveToFolder = 0,          // moved into the folder `backupFolder`
    MoveToRelativeFolder = 1,  // moved into the folder named `backupFolder` inside `sourceFolder`
    DeleteOriginal = 2,
    LeaveOriginal = 3,
};

// Account, order and server at the partner lab Kadrix.
struct JobConfigurationUploadkadrix {
    JobConfigurationUploadkadrix();

    QString userName;
    // As typed; it travels in memory with the record and its copies only.
    QString password;
    // Index into "REGULAR", "REWORK", "RUSH", "DIY".
    qint32 priority = 0;
    QString orderId;
    QString server;
};

// A copyable value record; copies share the preset object rather than cloning it.
struct JobConfiguration {
    // Empty source path (the current directory), no preset, empty texts and lists,
    // false flags and 0 in every integer.
    JobConfiguration();

    QDir sourceFolder;
    bool includeSubfolders = false;
    QSharedPointer<Preset> preset;
    qint32 outputMode = SpecifiedFolder;
    QString outputFolder;
    qint32 backupMode = MoveToFolder;
    QString backupFolder;
    // 1: files go straight into the specified folder; anything else keeps each file's
    // path below `sourceFolder`.
    qint32 flattenFolders = 0;
    QStringList files;
    QString manifestPath;
    QString presetGroupName;
    QString presetName;
    bool uploadEnabled = false;
    JobConfigurationUploadkadrix uploadConfiguration;
};

Q_DECLARE_METATYPE(JobConfigurationUploadkadrix)
Q_DECLARE_METATYPE(JobConfiguration)

// Registers both records (and the path list of the upload request) for queued signals. Also runs by itself when the application
// object is created; calling it again does no harm.
void registerJobConfigurationMetaTypes();
