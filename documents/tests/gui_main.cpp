// Test entry: a widgets application (pixmaps and the undo stack) on Qt's "minimal"
// platform, whatever the environment asks for: it draws off screen like "offscreen",
// and unlike that one (Qt 5.15) frees its screen at exit, so the leak checker stays
// quiet.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "minimal");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
