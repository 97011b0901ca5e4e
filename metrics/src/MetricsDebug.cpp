#include "MetricsDebug.h"

#include <cstdio>

namespace metrics {

// One fprintf per line so that lines of concurrent writers do not interleave.
void debug(const char* context, const std::string& message) {
    std::fprintf(stderr, "DEBUG: %s %s\n", context, message.c_str());
}

void debug(const char* context, const std::string& message, int code) {
    std::fprintf(stderr, "DEBUG: %s %s %d\n", context, message.c_str(), code);
}

}  // namespace metrics
