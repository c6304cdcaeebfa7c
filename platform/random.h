#pragma once
#include <cstddef>

// Random bytes from the kernel's generator.
namespace platform::random {

// Fills `out` with `size` bytes from getrandom; false when the kernel could not give them all.
bool fill(void* out, size_t size);

} // namespace platform::random
