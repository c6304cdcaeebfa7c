/*
 * The empty body never reads its pointer and changes nothing.
 */
#include "core/editor/cmdline_float_stub.h"

namespace editor {

void _update_cmdline_float(Editor*) {}

} // namespace editor
