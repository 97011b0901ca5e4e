// libFuzzer entry: every reader must refuse or decode any byte string without a fault.
#include <cstddef>
#include <cstdint>

#include "vmsys/codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vmsys::codecs::Frame frame;
    vmsys::codecs::decodeMemory(data, size, frame);
    return 0;
}
