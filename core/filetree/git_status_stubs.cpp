// Until git status reaches the tree, no records are ever loaded.
#include "core/filetree/filetree.h"
#include "core/filetree/git_status.h"

namespace filetree {

bool status_loaded = false;

void status_clear() {
    status_loaded = false;
    sync_deco();
}

Git_Kind row_git_kind(const Node&) {
    return Git_Kind::None;
}

} // namespace filetree
