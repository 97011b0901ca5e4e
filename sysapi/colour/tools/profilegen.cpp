// Writes the working colour profiles into a folder at build time, so that the
// program ships profiles of its own making.
#include <cstdio>
#include <string>

#include "vmsys/colour.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    using vmsys::colour::StandardProfile;
    for (StandardProfile p :
         {StandardProfile::Srgb, StandardProfile::ProPhoto, StandardProfile::AdobeCompatible}) {
        const std::string path = std::string(argv[1]) + "/" + vmsys::colour::profileFileName(p);
        const auto bytes = vmsys::colour::buildProfile(p);
        if (bytes.empty() || !vmsys::colour::writeProfileFile(bytes, path)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
