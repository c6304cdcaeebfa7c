#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace editor {
struct Editor;
}

// Edit proposals: an agent's openDiff shows a whole new version of a file in a "[proposal] " pane
// and is answered when the user accepts or rejects it there, closes the pane, or the agent
// withdraws it. UI thread only.
namespace mcp {

struct Proposal {
    int32_t proposal_id = 0;
    int64_t conn_id = 0;
    std::string id_json;
    editor::Editor* editor = nullptr;
    int64_t editor_id = 0;
    std::string path;
    std::string tab_name;
};

// Pending proposals in order of creation; nullptr until the first.
extern std::vector<Proposal>* proposals;
extern int32_t next_proposal_id;

std::vector<Proposal>& _proposals();
size_t proposal_count();

// Finishes one proposal: verdict 1 accepts, any other rejects; the pane closes and, with `send`,
// the waiting call gets its answer.
void complete_call(size_t index, uint8_t verdict, bool send);
// Completes every proposal with that tab name as rejected, with a reply.
void _close_proposals_named(std::string_view tab_name);

// The ":mention" step of the tick.
void _mention();

} // namespace mcp
