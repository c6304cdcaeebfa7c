// The file tree's body as far as the window frame needs it now: left unpainted.
#include "windows/pane_tree.h"

namespace windows {

void paint_tree_pane(App&, editor::Editor*, int32_t, int32_t, int32_t, int32_t, int32_t) {}

} // namespace windows
