// Faces as the desktop editor gets them: each whole photo opened through the preview platform
// and the kit's analysis (default preset), eye points against a photos.tsv-like truth file,
// and what the default red-eye pass and Teeth Whitening 100 change away from the features.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace faceeval {

struct EditorFacesOptions {
    std::string photos;  // folder of <photo>.jpg
    std::string truth;   // tab-separated, a header line, the columns of photos.tsv
    std::set<std::string> persons;  // when not empty, only rows of these people (column "person")
    bool retouch = true;            // also save with the red-eye pass and Teeth Whitening 100
    bool verbose = false;           // one line per labelled face on standard error
    std::string crops;  // when set, a crop of every labelled face at 100% with the eye points drawn
    // --retouch: each a feature set (name=level,...) saved and measured against a save with every
    // face feature off; `save` the folder for the PNG files of both (empty: none written).
    std::vector<std::string> retouchSpecs;
    std::string save;
    std::string landmarks;  // the bundle's landmarks.tsv, for truth rows with a face_id
    int threads = 4;        // saves at a time
    // When 2 or more: the people (column person) dealt into this many person-disjoint folds by
    // `seed`, each fold's eye table printed before the whole one.
    // Each fold's faces are then placed by an eye refiner fitted on the other people's faces of
    // the bundle in `data` (none fitted when it is empty: the shipped refiner places them all).
    int folds = 0;
    uint64_t seed = 0;
    std::string data;
    // When set, a file of hand-read eyes of profiles (columns photo, facing, eye_x, eye_y): each
    // names the eye a truth row's profile shows, for the profiles table's "point on the shown eye".
    std::string profileEyes;
};

// Prints the tables and the closing line to standard output; throws std::runtime_error on
// unreadable input.
int runEditorFaces(const EditorFacesOptions& o);

// Writes the six-person group (6000 x 4000, made as the tests make it) as mixed_group.jpg with its
// truth file mixed_group.tsv into the folder; the faces' labelled points come from the bundle
// folder `data` (photos.tsv, landmarks.tsv) when it has them.
int writeGroupFixture(const std::string& folder, const std::string& data);

}  // namespace faceeval
