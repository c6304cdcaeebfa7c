// Language-server, debugger and run commands: their rows of the ':' chain.
#include "core/editor/exec_chain.h"

namespace editor::chain {

const Group lsp{};
const Group debug_panes{};
const Group dbg_test{};
const Group debug_control{};
const Group run{};
const Group lists_debug{};
const Group debug_prompts{};
const Group refs_symbols{};

} // namespace editor::chain
