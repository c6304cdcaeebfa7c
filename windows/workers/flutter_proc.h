#pragma once
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "windows/base/post.h"
#include "windows/workers/stdin_writer.h"

namespace editor {
struct Editor;
}
namespace flutter {
struct Session;
}

// A flutter or dart run: the run process, its stdout reader, the output pane, the run status and
// the device enumeration worker. Everything but the worker threads runs on the UI thread.
namespace windows {

struct App;
struct Output_Chunk_Msg;

// The live run; present on the App only while the run is live.
struct Flutter_Proc {
    platform::process::Child process;
    Stdin_Writer writer;              // tag Writer_Flutter, owns the run's stdin
    platform::process::Reader reader; // stdout and stderr (one pipe): wm_run_output, wm_run_end
    Post_Target notify_window;
    // Set when the run is being ended: the reader drops what it reads from then on.
    std::atomic<int32_t> stop{0};
    // This run's number, carried by its chunks and its end.
    uint64_t generation = 0;
    // Chunks posted and not yet handled: the reader waits while too many are, so that a run
    // printing faster than the UI thread takes its output is held up by its pipe instead.
    std::atomic<int32_t> in_flight{0};
};

// The wm_flutter_devices payload: what `flutter devices --machine` printed and how it ended.
// The action allocates it (and the thread), the worker fills it, the UI handler frees it.
struct Flutter_Enum_Result {
    std::thread* thread;
    char* out_text; // not NUL-terminated; nil when nothing came
    int32_t out_len;
    char* err_text;       // NUL-terminated; may be nil
    int32_t create_error; // errno of a failed start, else 0
    uint32_t exit_code;
};

// The argument text of the last dart run that started, for a hot restart of a dart run.
extern char* dart_relaunch_args;
// How long ending a run waits for each of its threads. Tests shorten it.
extern int64_t fp_join_ms;

// The float kinds of the run pane and the device picker.
constexpr int32_t fp_run_pane_kind = 4;
constexpr int32_t fp_devices_pane_kind = 5;
// `e` is still open as the float of that kind. A pane the user closed is not taken for another
// one that was opened since at the same address.
bool fp_float_open(const editor::Editor* e, int32_t kind);

flutter::Session* fp_ensure_session(App& app);
// The launchers: $FLUTTER / $DART when set and not empty, else the name found on PATH.
std::string fp_find_flutter_bat();
std::string fp_find_dart();
// The argument list of a run: the program, then each argument whole.
std::vector<std::string> fp_build_cmdline(std::string_view program,
                                          std::span<const std::string> args);
// Starts a run; false (with its message) when it could not start.
bool fp_spawn(App& app, std::string program, std::span<const std::string> args, bool dart);
void fp_flush_stdin(App& app);
void fp_show_output_pane(App& app);
std::string fp_flutter_status_string(const flutter::Session* s);

// WM_APP+5: one chunk of the run's stdout; frees the chunk.
void fp_on_output(App& app, Output_Chunk_Msg* chunk);
// WM_APP+6: the run's stdout ended; ends the run when it is still the live one.
void fp_on_output_end(App& app, uint64_t generation);
// The end of the program: the run ends, the session and the relaunch text are freed.
void fp_shutdown(App& app);
// WM_APP+9: the result of `flutter devices --machine`; frees it.
void fp_on_devices(App& app, Flutter_Enum_Result* result);
// The editor is ending: a running `flutter devices` is killed with its helpers, and one that
// starts from now on is killed at once (until the next enumeration is asked for).
void fp_end_enumeration();
// Releases an enumeration result whole, its worker joined first.
void fp_free_enum_result(Flutter_Enum_Result* result);
void fp_show_device_picker(App& app);
// A status text on the focused editor with its popup; nil shows the run's computed state.
void fp_show_status(App& app, const char* text);
// WM_APP+18 for the run's stdin writer.
void fp_on_writer_failed(App& app);

// Flutter and Dart.
void flutter_action_enumerate(App& app);
void flutter_action_launch(App& app, std::string_view device);
void flutter_action_hot_reload(App& app);
void flutter_action_hot_restart(App& app);
void flutter_action_stop(App& app);
void flutter_action_launch_dart(App& app, std::string_view text);
void flutter_action_devtools(App& app);
bool fp_is_dart_path(std::string_view path);
// Ends a flutter or dart run; `stopped_by_user` when the editor ends it, not the process itself.
void fp_end_session(App& app, bool stopped_by_user);
// The App's flutter or dart session is running (state 2).
bool flutter_run_live(App& app);

} // namespace windows
