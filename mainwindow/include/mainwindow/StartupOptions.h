// What a program entry hands to the editor window: the files to open, the preset to
// start with, the layout and feature switches of the deliverable, the preload settings
// and an optional job session. The entry creates it on the heap; the window owns it
// from then on and deletes it.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "documents/JobConfiguration.h"

struct StartupOptions {
    // Image files or folders opened once the window exists.
    QStringList filesToOpen;
    // Preset selected at start in file mode.
    QString defaultPresetName;
    // Quality of the external editor's in-place save.
    float saveJpegQuality = 0.93f;
    // Close-and-save button instead of learn and apply, no Save or Save As.
    bool hostApplyMode = false;
    // Opening asks for a source folder; drops and Save All go through job sessions.
    bool jobMode = false;
    // Multi-image view button; six times preloadSizeRatio images are preloaded.
    bool multiImageView = false;
    // The preload cache is updated whenever a page has loaded.
    bool preloadEnabled = false;
    // False: the window clears and hides its menu bar.
    bool standaloneProgram = false;
    // The window edits image files; false when it edits a host image.
    bool fileMode = false;
    bool showFaceDetectionAction = false;
    bool apiExportEnabled = false;
    // Partner icons, help and learning program; no start-up of this system sets it.
    bool partnerBuild = false;
    bool rightToolBarToggleVisible = true;
    bool presetMenuButtonVisible = true;
    // Program the learn button starts in the partner build.
    QString learningProgramPath;
    bool rawAdjustmentsHidden = true;
    // Images around the current page loaded ahead.
    qint32 preloadSizeRatio = 5;
    // Upper bounds on the images the preload cache keeps per resolution.
    qint32 lowResPreloadLimit = 50;
    qint32 fullResPreloadLimit = 2;
    // The job started in job mode.
    JobConfiguration jobConfiguration;
    // The batch processor is installed: its button opens it instead of its page.
    bool batchwellAvailable = false;
};
