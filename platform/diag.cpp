#include "platform/diag.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace platform::diag {

int64_t process_id() {
    return static_cast<int64_t>(getpid());
}

int64_t thread_id() {
    return static_cast<int64_t>(syscall(SYS_gettid));
}

} // namespace platform::diag
