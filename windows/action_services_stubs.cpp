// Least bodies of the services the action dispatcher calls that are not in the tree yet.
#include "windows/action_services.h"

namespace windows {

int64_t font_size() {
    return 0;
}

} // namespace windows
