// Diagnostic lines of the usage-metrics code: "DEBUG: ", a context word, a space and
// the message, and a space and a result code where there is one.
#pragma once

#include <string>

namespace metrics {
void debug(const char* context, const std::string& message);
void debug(const char* context, const std::string& message, int code);
}  // namespace metrics
