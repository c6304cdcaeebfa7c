/*
 * Fills a caller's buffer by calling getrandom in a loop, since one call may return fewer bytes
 * than asked or be interrupted.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace platform::random {

bool fill(void* out, size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    size_t done = 0;
    while (done < size) {
        ssize_t n = getrandom(p + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace platform::random
