// Whole photos of people (the bundle's photos/ and photos.tsv), held-out people only, through
// the engine library's face pass as a caller of the analysis sees it.
#pragma once

#include <cstdint>
#include <string>

namespace faceeval {

struct PhotoOptions {
    std::string data;
    std::string write;  // folder for the annotated sheet and the photo list; empty: none
    uint64_t seed = 1;  // the trainer's split seed
    int threads = 4;
    int annotate = 24;  // photos on the sheet, those with a miss or a false hit first
};

// Prints the tables to standard output; throws facetrain::DataError on unreadable data.
void runPhotoEvaluation(const PhotoOptions& o);

}  // namespace faceeval
