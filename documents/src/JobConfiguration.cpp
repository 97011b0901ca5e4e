#include "documents/JobConfiguration.h"

#include <QCoreApplication>

#include "presets/Preset.h"

// Out of line so that every user of the records links this file and with it the
// registration below.
JobConfigurationUploadkadrix::JobConfigurationUploadkadrix() = default;
JobConfiguration::JobConfiguration() = default;

void registerJobConfigurationMetaTypes() {
    qRegisterMetaType<JobConfigurationUploadkadrix>("JobConfigurationUploadkadrix");
    qRegisterMetaType<JobConfiguration>("JobConfiguration");
    // The upload request names its saved paths this way rather than as QStringList.
    qRegisterMetaType<QList<QString>>("QList<QString>");
}

// The window's upload request carries the lab settings through a queued connection;
// registering with the application object means no receiver can be wired up too early.
Q_COREAPP_STARTUP_FUNCTION(registerJobConfigurationMetaTypes)
