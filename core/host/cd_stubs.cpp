#include "core/host/cd_stubs.h"

namespace filetree {
void reroot() {}
} // namespace filetree
