// Test entry for the suites that draw pixmaps: an offscreen GUI application.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>

#include "TestHome.h"
#include "resources/resources.h"

int main(int argc, char** argv) {
    testhome::prepare();
    QGuiApplication app(argc, argv);
    vmInitPresetResources();
    testhome::setUiLanguage("en");
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    QDir(testhome::root()).removeRecursively();
    return result;
}
