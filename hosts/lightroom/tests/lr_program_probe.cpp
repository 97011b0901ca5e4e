// The external editor program as it ships, built in every tree (the sanitizer's too) for
// the tests that start it many times at once.
#include "vmlr/ExternalEditorProgram.h"

// Each start is the whole program on Qt's offscreen platform, whose screen Qt 5.15 does not
// free when the application goes; the window's own objects are leak-checked in process by
// the window tests, so this program's exit is not.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() {
    return 1;
}

int main(int argc, char** argv) {
    return ExternalEditorProgram::run(argc, argv);
}
