// The level-1 tables of faces handed over by their eye points alone (the sparse regressor sets)
// and of the appearance path (the appearance model, the regression from its residual to the six
// shape-parameter increments and their limits), trained on what the kit's own level-1 fit sees.
#pragma once

#include <iosfwd>
#include <vector>

#include "locator_pack.h"
#include "train.h"

namespace loctrain {

// The four sparse sets (their targets, sizes and shifts as fixed): pass 0 from the placement,
// passes 1 and 2 from what the trained pass 0 leaves, on faces handed over as the faces panel
// hands them over (both eyes, the box from the eyes, no mouth, no yaw).
void trainSparseSets(locpack::Pack& p, const std::vector<TrainFace>& faces, const TrainOptions& o,
                     std::ostream& log);
// The appearance path: the appearance model (mean and six components of the appearance at the
// labelled points), the regression from its residual to the six shape-parameter increments on
// what the fits see, and the increments' limits from their spread.
void trainAppearance(locpack::Pack& p, const std::vector<TrainFace>& faces, const TrainOptions& o,
                     std::ostream& log);
// The level-1 point regressors again, on their detected faces and besides on the states the
// sparse path leaves for them (faces given by their eyes), then the sets of the later passes on
// what the new regressors leave of pass 0.
void trainSparsePathRefinement(locpack::Pack& p, const std::vector<TrainFace>& faces, const TrainOptions& o,
                               std::ostream& log);

}  // namespace loctrain
