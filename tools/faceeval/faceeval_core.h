// Pieces of the face detector evaluation that do not need the data bundle: box overlap,
// the one-to-one assignment of detector hits to pasted faces, per-megapixel counting, the
// synthetic scene geometry (where a rotated, scaled face crop lands and the box it gets) and
// the still-image detector call as an application makes it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "facedata.h"

namespace faceeval {

// Axis-aligned box in pixel-edge units: it covers [x, x + w) x [y, y + h).
struct Box {
    double x = 0, y = 0, w = 0, h = 0;
};

// Intersection over union; 0 when either box is empty or they do not meet.
double iou(const Box& a, const Box& b);

// Greedy one-to-one assignment: the pair with the largest overlap is taken first, each face and
// each hit at most once, and only pairs with overlap >= minIoU count. Ties go to the lower face
// index, then the lower hit index, so the result does not depend on the sort's stability.
struct Assignment {
    std::vector<int> hitOfTruth;  // per face: the hit index, or -1
    std::vector<int> truthOfHit;  // per hit: the face index, or -1
    size_t matched = 0;
    size_t unmatchedHits() const { return truthOfHit.size() - matched; }
};
Assignment assignGreedy(const std::vector<Box>& truths, const std::vector<Box>& hits, double minIoU);

// Whole photos of people: true when a hit that matches no face lies on the person whose face
// box is given, that is its centre is beside the head (up to one face width either side) or
// anywhere below the middle of the forehead: neck, chest, shoulders, hair and ears. Other
// unmatched hits are "elsewhere" (the background).
bool onPerson(const Box& face, const Box& hit);

// Runs fn(0) ... fn(count - 1) on up to `threads` threads, each taking the next index.
template <typename Fn>
void parallelFor(size_t count, int threads, Fn fn) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    const int n = std::max(1, std::min<int>(threads, int(count)));
    for (int t = 0; t < n; ++t)
        pool.emplace_back([&]() {
            for (size_t k; (k = next.fetch_add(1)) < count;) fn(k);
        });
    for (auto& th : pool) th.join();
}

// False hits and the image area they were found in.
struct AreaCount {
    size_t hits = 0;
    uint64_t pixels = 0;
    size_t images = 0;
    void add(size_t imageHits, int width, int height);
    double megapixels() const { return double(pixels) / 1e6; }
    // 0 when no area was counted (nothing to divide by).
    double perMegapixel() const { return pixels ? double(hits) / megapixels() : 0.0; }
};

// Found / total per class.
struct Tally {
    size_t found = 0, total = 0;
    void add(bool hit) {
        found += hit ? 1 : 0;
        ++total;
    }
    double rate() const { return total ? double(found) / double(total) : 0.0; }
};

// ---------------------------------------------------------------------------------------------
// Scene geometry
// ---------------------------------------------------------------------------------------------

// Where the face sits in a crop and how much of the crop around it is pasted: a disc about
// the face square's centre, fully opaque up to innerRadius and fading out to outerRadius
// (crop pixels). Defaults: the aligned 96 x 96 crop of the bundle, face square [18, 78).
struct CropGeometry {
    int side = facetrain::kAlignedSide;
    double squareX = 18, squareY = 18, squareSide = 60;
    double innerRadius = 31, outerRadius = 41;
    double centreX() const { return squareX + squareSide / 2; }
    double centreY() const { return squareY + squareSide / 2; }
};

// One pasted face: the face square's centre in the scene, its side in scene pixels and its
// roll in degrees, positive turning clockwise as seen on the image (the image-right eye of a
// frontal face goes down), which is the detector's sense of roll.
struct FacePaste {
    double cx = 0, cy = 0, side = 0, roll = 0;
};

// The ground-truth box: the upright square of the face's side about the face's centre. The
// detector reports upright squares at every roll, so a turned face is scored against the
// square it would be given, not against the turned square's bounding box.
Box truthBox(const FacePaste& paste);
// Scene position of a crop point (pixel-edge units) after the paste's scale and turn.
void cropToScene(const CropGeometry& g, const FacePaste& paste, double u, double v, double& x, double& y);
// Radius in scene pixels beyond which the paste changes nothing.
double pasteRadius(const CropGeometry& g, const FacePaste& paste);
// True when the whole soft disc lies inside a width x height image.
bool fitsInside(const CropGeometry& g, const FacePaste& paste, int width, int height);
// Blends the crop into the scene (bilinear from the crop, soft disc edge). The crop holds
// g.side x g.side grey pixels; the scene is width x height, row length width.
void pasteFace(uint8_t* scene, int width, int height, const uint8_t* crop, const CropGeometry& g,
               const FacePaste& paste);

// Picks a centre for a face of the given side so that its disc fits the image and keeps
// clear of the discs already placed; false after `tries` failed draws.
bool placeFace(const CropGeometry& g, int width, int height, double side, double roll,
               const std::vector<FacePaste>& placed, facetrain::Rng& rng, FacePaste& out, int tries = 60);

// ---------------------------------------------------------------------------------------------
// Detector
// ---------------------------------------------------------------------------------------------

// Configuration of a still-image detection as the retouch kit makes it: colour analysis, the
// roll hint read, eye localisation, the kit's twelve roll angles plus half profile and profile.
struct DetectorSetup {
    uint32_t flags = 0x822;
    std::vector<int16_t> angles{0, 90, -90, 30, -30, 60, -60, 45, -45, 135, -135, 180};
};

struct Detection {
    Box box;
    int roll = 0, view = 0, strength = 0;
};

// B, G, R pixels of a JPEG file, rows packed; throws facetrain::DataError when it cannot be read.
std::vector<uint8_t> readJpegBgr(const std::string& path, int& width, int& height);

// Creates a scanner through the public interface, processes one image, reads every result and
// releases the scanner. format: 1 grey, 3 B, G, R. Throws std::runtime_error when the scanner
// cannot be created or the call fails for another reason than finding no face.
std::vector<Detection> detectStill(const uint8_t* pixels, int width, int height, int stride, uint32_t format,
                                   const DetectorSetup& setup = DetectorSetup());

}  // namespace faceeval
