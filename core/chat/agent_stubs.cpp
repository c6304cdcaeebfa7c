// Least body of the agent table's answer until the table is in the tree: the default row, a
// persistent agent whose command line takes a model.
#include "core/chat/commands.h"

namespace chat {

Agent_Traits agent_traits() {
    return {true, true};
}

} // namespace chat
