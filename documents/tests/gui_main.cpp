// Test entry: a widgets application (pixmaps and the undo stack) on Qt's "minimal"
// platform, whatever the environment asks for: it draws off screen like "offscreen",
// and unlike that one (Qt 5.15) frees its screen at exit, so the leak checker stays
// quiet.
#include <gtest/gtest.h>

#include <QApplication>

#if defined(__SANITIZE_THREAD__)
// Qt is not built with the thread sanitizer: its own locks are invisible to it, so only
// the accesses of instrumented code count (the Executor marks Qt's hand-over itself).
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}
#endif

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "minimal");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
