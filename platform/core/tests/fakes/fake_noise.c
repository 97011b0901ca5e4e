/* A noise library that lacks two of the four functions the platform looks for. */
#include <stdint.h>

#define FAKE_EXPORT __attribute__((visibility("default")))

FAKE_EXPORT int32_t PrefillParams(void* params, int32_t preset) {
    (void)params;
    return preset;
}
FAKE_EXPORT int32_t NoiseDetect(void* a, const uint8_t* b, int32_t c, int32_t d, int32_t e, int32_t f,
                                int32_t g, void* h, void* i) {
    (void)a, (void)b, (void)c, (void)d, (void)e, (void)f, (void)g, (void)h, (void)i;
    return 1;
}
