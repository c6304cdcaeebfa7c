// Stand-ins for the debug pane's builder, the [value] view and the [memory] view state until
// they are built; the names and signatures are theirs.
#include "core/debug/memview.h"
#include "core/debug/pane_rows.h"
#include "core/debug/value_view.h"

namespace debug {

editor::Editor* value_editor = nullptr;
Mem_View mem_view;

void _refresh_pane() {}

} // namespace debug
