// The rectangle classifiers of levels 2 to 4: for each landmark of the eye-and-brow and mouth
// lists and each level image, boosted weak classifiers of rectangle features that score the
// anchor standing for the labelled point above the anchors around it.
#pragma once

#include <iosfwd>
#include <vector>

#include "locator/level_fits.h"
#include "locator_pack.h"
#include "train.h"

namespace loctrain {

// Trains the tables of one level (2: 128-pixel images of the crops; 3 and 4: 192 and 320 of
// the crops enlarged four times) into the pack.
void trainRectClassifiers(locpack::Pack& p, const std::vector<TrainFace>& faces, int level,
                          const TrainOptions& o, std::ostream& log);

// Whether a weak classifier fires at an anchor of a d x d integral image, as the trainer works it
// out (from the quotient of its feature and the rectangle's total).
bool weakClassifierFires(const int32_t* S, int32_t d, int32_t ax, int32_t ay, const vmrk::WeakClassifier& wc);

}  // namespace loctrain
