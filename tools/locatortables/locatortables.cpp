// Landmark locator table generator.
//
//   vm_locatortables pack [--facedata DIR] OUTPUT.pack   build the neutral pack from the mean
//                                                        frontal landmarks of the face data
//                                                        bundle (default: ../shared/facedata
//                                                        beside the project root)
//   vm_locatortables source PACK OUTPUT.inc              check the pack and write the source
//   vm_locatortables --compare PACK FILE.inc             exit 1 unless FILE.inc is what PACK gives
//   vm_locatortables check PACK                          list what keeps PACK from being used
//
// Files are written through a temporary name, so a failed run leaves the old file.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "locator_pack.h"

namespace {

int usage() {
    std::cerr << "usage: vm_locatortables pack [--facedata DIR] OUTPUT.pack\n"
                 "       vm_locatortables source PACK OUTPUT.inc\n"
                 "       vm_locatortables --compare PACK FILE.inc\n"
                 "       vm_locatortables check PACK\n";
    return 2;
}

void writeFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary);
        out << text;
        if (!out.flush()) throw locpack::PackError("cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw locpack::PackError("cannot write " + path);
    }
}

bool readFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    *text = ss.str();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    try {
        if (mode == "pack") {
            std::string facedata = std::string(VM_LOCATORTABLES_ROOT) + "/../shared/facedata";
            int i = 2;
            if (argc == 5 && std::string(argv[2]) == "--facedata") {
                facedata = argv[3];
                i = 4;
            }
            if (argc != i + 1) return usage();
            writeFile(argv[i], locpack::formatPack(locpack::buildNeutralPack(facedata)));
            return 0;
        }
        if (mode == "source" && argc == 4) {
            writeFile(argv[3], locpack::generateSource(locpack::readPack(argv[2])));
            return 0;
        }
        if (mode == "--compare" && argc == 4) {
            const std::string fresh = locpack::generateSource(locpack::readPack(argv[2]));
            std::string current;
            if (!readFile(argv[3], &current)) {
                std::cerr << "cannot read " << argv[3] << "\n";
                return 1;
            }
            if (current != fresh) {
                std::cerr << argv[3] << " differs from what " << argv[2]
                          << " gives; rebuild the target locator_tables\n";
                return 1;
            }
            return 0;
        }
        if (mode == "check" && argc == 3) {
            const std::vector<std::string> problems = locpack::checkPack(locpack::readPack(argv[2]));
            for (const std::string& p : problems) std::cerr << p << "\n";
            return problems.empty() ? 0 : 1;
        }
    } catch (const locpack::PackError& e) {
        std::cerr << "vm_locatortables: " << e.what() << "\n";
        return 1;
    }
    return usage();
}
