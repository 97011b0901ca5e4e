// Make-up drawn through the eye meshes: mascara (lash rows on both lids), the eyeliner's template
// records (the apply driver runs the eyeliner loop over them) and eyeshadow (three coloured layers
// around each eye). The left eye takes a template as stored, the right eye takes it mirrored.
#pragma once

#include "retouchkit/engine.h"
#include "retouchkit/region_ops.h"

namespace vmrk {

// Template eye points of the 415 x 310 lash and liner templates (slots 12-17 for the left eye,
// 18-23 for the right, mirrored one) and of the 150 x 102 eyeshadow templates.
extern const KitPoint kLashTemplateLeftEye[6];
extern const KitPoint kLashTemplateRightEye[6];
extern const KitPoint kShadowTemplateLeftEye[6];
extern const KitPoint kShadowTemplateRightEye[6];

// Fill a record from mascara template min(index, 11). 0; the decode's or an allocation's status,
// the record then left empty (drawing it does nothing).
int32_t prepareMascaraLeft(RetouchCore* core, MeshTemplate* out, uint32_t index);
int32_t prepareMascaraRight(RetouchCore* core, MeshTemplate* out, uint32_t index);

// The eyeliner's left and right records from eyeliner template index (0..5, clamped). 0; the
// decode's or an allocation's status, the record then left without points.
int32_t prepareEyelinerLeft(RetouchCore* core, MeshTemplate* out, int32_t index);
int32_t prepareEyelinerRight(RetouchCore* core, MeshTemplate* out, int32_t index);

// Records from eyeshadow template `index` with the shadow mesh. 0; the decode's or an
// allocation's status (the record then draws nothing).
int32_t prepareEyeshadowLeft(RetouchCore* core, MeshTemplate* out, uint32_t index);
int32_t prepareEyeshadowRight(RetouchCore* core, MeshTemplate* out, uint32_t index);

// The nine eyeshadow tables (Y, Cb, Cr for layers 1, 2, 3, 256 bytes each) at `level` for `count`
// colours (1..4): layer k moves toward colour k; with four colours all layers take the first
// colour's chroma and their luma goes toward 250, 175 and 125.
void eyeshadowTables(int32_t level, int32_t count, const uint8_t (*colours)[3], uint8_t* tables);

// Writes the shadow frames (106-116 and 156-166) of both eyes into a point array. Returns the eyes
// that got one (kLeftEyeFramed, kRightEyeFramed); an eye whose corners coincide gets none.
int32_t buildShadowFrames(KitPoint* points);

// The mascara stage. 0 when at least one face was drawn, 97 when none qualified; a template that
// cannot be decoded or a drawing that fails (unsupported format, no memory) gives its status,
// the first one, while the rest is still drawn.
int32_t applyMascara(RetouchCore* core);

// The eyeshadow stage. 0 when at least one face was processed, 97 when none qualified; -3 when
// the colour tables cannot be allocated; the first failing decode, allocation or colour-table
// application otherwise (the rest still drawn).
int32_t applyEyeshadow(RetouchCore* core);

}  // namespace vmrk
