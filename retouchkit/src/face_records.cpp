// The core's per-face records: release and the free test, apart from the engine so that what
// only handles records (the state block) links without the rest of the kit.
#include <cstddef>

#include "retouchkit/engine.h"
#include "retouchkit/face_records.h"

namespace vmrk {

void freeFaceParamRecords(RetouchAllocator* allocator, FaceParamRecord** table, int32_t count) {
    if (!table || !*table) return;
    for (int32_t i = 0; i < count; ++i) {
        MouthBlock& mouth = (*table)[i].mouthBlock;
        kitFree(allocator, mouth.midLine);
        mouth.midLine = nullptr;
        kitFree(allocator, mouth.upperRidge);
        mouth.upperRidge = nullptr;
        kitFree(allocator, mouth.lowerRidge);
        mouth.lowerRidge = nullptr;
    }
    kitFree(allocator, *table);
    *table = nullptr;
}

int32_t faceParamRecordIsFree(const FaceParamRecord* record) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(record);
    for (size_t i = 0; i < sizeof(FaceParamRecord); ++i)
        if (bytes[i]) return 0;
    return 1;
}

}  // namespace vmrk
