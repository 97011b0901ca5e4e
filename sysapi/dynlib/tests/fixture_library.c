/* A tiny library for the loader's tests. */
__attribute__((visibility("default"))) int dynlibFixtureAnswer(void) {
    return 42;
}
__attribute__((visibility("default"))) int dynlibFixtureCounter = 7;
