// Build step: writes the plug-in's property list and terminology beside it.
#include <cstdio>
#include <string>

#include "vmps/PluginResources.h"

// Exits with 2 for wrong arguments and 1 when a file cannot be written. The terminology is tried
// only after the property list succeeded, and a list already written stays if the terminology
// fails.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder of the plug-in>\n", argv[0]);
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    if (!vmps::writeResourceFile(folder + vmps::kPropertyListFile, vmps::pluginPropertyList()) ||
        !vmps::writeResourceFile(folder + vmps::kTerminologyFile, vmps::pluginTerminology())) {
        std::fprintf(stderr, "cannot write the plug-in's resources into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
