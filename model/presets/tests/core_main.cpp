// Test entry for the suites that need no GUI: a core application in a temporary home.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include "TestHome.h"
#include "resources/resources.h"

int main(int argc, char** argv) {
    testhome::prepare();
    QCoreApplication app(argc, argv);
    vmInitPresetResources();
    testhome::setUiLanguage("en");
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    QDir(testhome::root()).removeRecursively();
    return result;
}
