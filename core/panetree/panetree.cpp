#include "core/panetree/panetree.h"

namespace panetree {

Pane_Tree* state = nullptr;

} // namespace panetree
