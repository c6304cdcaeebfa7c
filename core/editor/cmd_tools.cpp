// Chat, file-tree, inline-diff, float and other tool commands: their rows of the ':' chain.
#include "core/editor/exec_chain.h"

namespace editor::chain {

const Group diff{};
const Group floats{};
const Group ghost{};
const Group lists_tools{};
const Group tree_prompts{};
const Group chat{};

} // namespace editor::chain
