/*
 * Registers the main window's compiled-in resources and the preset resources once per process,
 * then adds the *.ttf files under :/Fonts to the application's fonts; later calls return at once.
 */
#include "mainwindow/mainwindow_resources.h"

#include <QDir>
#include <QFontDatabase>
#include <QtGlobal>

#include "resources/resources.h"

static void initWindowResources() {
    Q_INIT_RESOURCE(mainwindow);
    Q_INIT_RESOURCE(mainwindow_fonts);
}

void vmInitMainWindowResources() {
    static bool done = false;
    if (done) return;
    done = true;
    initWindowResources();
    vmInitPresetResources();
    for (const QString& file : QDir(QStringLiteral(":/Fonts")).entryList({QStringLiteral("*.ttf")}, QDir::Files))
        QFontDatabase::addApplicationFont(QStringLiteral(":/Fonts/") + file);
}
