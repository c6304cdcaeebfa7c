#pragma once
#include <string_view>

// A flutter or dart run: the run process, its stdout reader, the output pane, the run status and
// the device enumeration worker.
namespace windows {

struct App;
struct Output_Chunk_Msg;
struct Flutter_Enum_Result;

// WM_APP+5: one chunk of the run's stdout; frees the chunk.
void fp_on_output(App& app, Output_Chunk_Msg* chunk);
// WM_APP+9: the result of `flutter devices --machine`; frees it.
void fp_on_devices(App& app, Flutter_Enum_Result* result);
// A status text on the focused editor with its popup; nil shows the run's computed state.
void fp_show_status(App& app, const char* text);

} // namespace windows
