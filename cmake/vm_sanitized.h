// Whether this test program runs under a sanitizer, where each photo costs several times as
// much as in the Release build: sweeps that check results then take a sample of their cases
// (photos of every kind still go through the sanitizer), and the Release run takes them all.
#pragma once

// VM_SANITIZED_BUILD marks the test sources a sanitizer build compiles without the sanitizers
// (their own measuring is not what they watch): they take the same sample.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(VM_SANITIZED_BUILD)
constexpr bool kVmSanitizedBuild = true;
#else
constexpr bool kVmSanitizedBuild = false;
#endif
