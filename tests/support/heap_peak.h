// The most heap that a piece of code held at once.  Linking
// tests/support/heap_peak.cpp into a program counts every allocation of the
// process (through malloc's own entry points, or the sanitizer's hooks in a
// sanitized build); these functions read the count.
#ifndef VELQUIST_TESTS_HEAP_PEAK_H
#define VELQUIST_TESTS_HEAP_PEAK_H

#include <cstddef>

namespace heap_peak {

// Starts a measurement: the peak is reset to what is held now.
void start();
// The most bytes held at once since start(), beyond what was held then.
std::size_t peak_since_start();

} // namespace heap_peak

#endif
