// The external editor program.
#include "vmlr/ExternalEditorProgram.h"

int main(int argc, char** argv) {
    return ExternalEditorProgram::run(argc, argv);
}
