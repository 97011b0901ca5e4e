/* A tiny engine library for the binding tests: every export the platform resolves,
 * VMR_CreateEngine only when FAKE_WITHOUT_CREATE is not defined, and a count of the
 * engines alive so a test can see that the binding destroyed its engine. */
#include <stdint.h>
#include <stdlib.h>

#define FAKE_EXPORT __attribute__((visibility("default")))

FAKE_EXPORT int fakeEnginesAlive = 0;

typedef struct FakeEngine {
    int32_t marker;
} FakeEngine;

FAKE_EXPORT void _SetFilterRecord(void* record) {
    (void)record;
}
FAKE_EXPORT int32_t VMR_SetParam(void* param, int32_t preset) {
    (void)param;
    return preset;
}
FAKE_EXPORT int32_t VMR_Apply(void* a, void* b, void* c, void* d, void* e, int32_t f) {
    (void)a, (void)b, (void)c, (void)d, (void)e, (void)f;
    return 0;
}
FAKE_EXPORT void* VMR_Calc(void* a, void* b, void* c, int32_t d, int32_t e, void* f, void* g, void* h,
                           int32_t i) {
    (void)a, (void)b, (void)c, (void)d, (void)e, (void)f, (void)g, (void)h, (void)i;
    return 0;
}
#ifndef FAKE_WITHOUT_CREATE
FAKE_EXPORT void* VMR_CreateEngine(void) {
    FakeEngine* e = (FakeEngine*)calloc(1, sizeof(FakeEngine));
    if (e) ++fakeEnginesAlive;
    return e;
}
#endif
FAKE_EXPORT void VMR_DestroyEngine(void* engine) {
    if (!engine) return;
    --fakeEnginesAlive;
    free(engine);
}
FAKE_EXPORT void VMR_ReleaseProfile(void* profile) {
    (void)profile;
}
FAKE_EXPORT uint8_t VMR_AbnormalTintDetected(void* profile, int32_t index) {
    (void)profile, (void)index;
    return 0;
}
FAKE_EXPORT int32_t VMR_FAEFaceCount(void* profile) {
    (void)profile;
    return 0;
}
FAKE_EXPORT void* VMR_EnumFAEFaceRect(void* profile, void* previous) {
    (void)profile, (void)previous;
    return 0;
}
