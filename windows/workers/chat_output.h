#pragma once
#include <cstdint>

// The UI thread's side of a chat agent's output: each chunk the reader thread posts goes to the
// pane's session parser, and the session pump writes what it produced into the transcript.
namespace windows {

// WM_APP+11: one chunk of agent output (a Chat_Output_Msg, freed here). A chunk for a pane
// without a session (its agent is gone) is only freed. The lines the pump queued for the agent
// stay in the session's outbound bytes until the agent's writer takes them.
void on_chat_output(uintptr_t payload);

} // namespace windows
