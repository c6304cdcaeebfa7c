#pragma once
#include <cstdint>

namespace platform::diag {

int64_t process_id();
// The kernel's id of the calling thread; distinct among live threads of all processes.
int64_t thread_id();

} // namespace platform::diag
