// The compiled-in face model. The tables are generated from facedetect/models/trained.fdm
// and facedetect/models/eyes.fdm by tools/facemodel (vm_facemodel), which refuses any source
// that breaks the model rules. The engine library's build also carries its two extra eye
// cascades.
#include "cascade_model.h"

VM_FD_NAMESPACE_BEGIN

#include "model_tables.inc"

VM_FD_NAMESPACE_END
