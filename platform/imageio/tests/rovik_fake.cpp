// A RAW library that opens every file, reports lens texts far longer than the
// platform's buffers, and exports nothing else: sizes are then 0 and renders fail.
#include <cstring>
#include <string>

#include "roviksdk/rovik.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int dummy;
std::string longText(char c, size_t n) {
    std::string s(n, c);
    // A two-byte character straddles the 999-byte cut.
    s[998] = char(0xC3);
    s[999] = char(0xA9);
    return s;
}
}  // namespace

FAKE_EXPORT int32_t rovikInitLibraryExW(const char16_t*, const char16_t*, const char16_t*, int32_t) {
    return 1;
}
FAKE_EXPORT int32_t rovikHandlesFileW(const char16_t*) {
    return 1;
}
FAKE_EXPORT RovikHandle rovikOpenFileW(const char16_t*) {
    return reinterpret_cast<RovikHandle>(&dummy);
}
FAKE_EXPORT RovikLensInfo* rovikGetLensInfo(RovikHandle) {
    static std::string a = longText('a', 5000), b = longText('b', 1500), c = longText('c', 4000);
    static RovikLensInfo info{{a.c_str(), b.c_str(), c.c_str()}, {1, 2, 3, 4}};
    return &info;
}
