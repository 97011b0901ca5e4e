#include "eye_training_data.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "facedata.h"
#include "person_photos.h"

namespace eyerefine {

namespace {

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream s(line);
    std::string f;
    while (std::getline(s, f, '\t')) out.push_back(f);
    return out;
}

}  // namespace

std::vector<vmplat::EyeTrainingFace> bundleEyeFaces(const std::string& dataDir,
                                                    const std::function<bool(const std::string&)>& wanted) {
    auto keep = [&](const std::string& person) { return !wanted || wanted(person); };
    std::vector<vmplat::EyeTrainingFace> out;
    std::vector<facetrain::FaceSample> crops = facetrain::readFaceBin(dataDir + "/faces.bin");
    facetrain::attachPersons(crops, dataDir + "/faces.tsv");
    for (const facetrain::FaceSample& c : crops) {
        // Labelled eyes, frontal and half-profile (a profile has none), the clean crops only.
        if (!(c.head.flags & 1) || (c.head.flags & 2) || c.head.viewBin == facetrain::kViewProfile) continue;
        if (!keep(c.person)) continue;
        vmplat::EyeTrainingFace f;
        f.grey = c.unaligned;
        f.width = f.height = facetrain::kUnalignedSide;
        for (int k = 0; k < 4; ++k) f.eyes[k] = c.head.unalignedEyes[k];
        f.person = c.person;
        if (std::isfinite(f.eyes[0]) && std::isfinite(f.eyes[2])) out.push_back(std::move(f));
    }
    const std::string tsv = dataDir + "/photos.tsv";
    std::ifstream in(tsv);
    if (!in) throw facetrain::DataError("cannot read " + tsv);
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> head = fields(line);
    auto column = [&](const char* name) {
        for (size_t i = 0; i < head.size(); ++i)
            if (head[i] == name) return i;
        throw facetrain::DataError(tsv + " has no column " + name);
    };
    const size_t photo = column("photo"), person = column("person"), ex[4] = {column("eyeL_x"), column("eyeL_y"),
                                                                              column("eyeR_x"), column("eyeR_y")};
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const std::vector<std::string> f = fields(line);
        if (f.size() < head.size()) throw facetrain::DataError(tsv + ": a short row");
        if (!keep(f[person])) continue;
        vmplat::EyeTrainingFace face;
        bool finite = true;
        for (int k = 0; k < 4; ++k) {
            face.eyes[k] = std::strtod(f[ex[k]].c_str(), nullptr);
            finite = finite && std::isfinite(face.eyes[k]);
        }
        if (!finite) continue;  // profiles carry no eye labels
        facetrain::GreyImage grey = facetrain::readJpegGrey(dataDir + "/photos/" + f[photo] + ".jpg");
        face.grey = std::move(grey.pixels);
        face.width = grey.width, face.height = grey.height;
        face.person = f[person];
        out.push_back(std::move(face));
    }
    return out;
}

}  // namespace eyerefine
