/*
 * Starts a flutter or dart process, turns its output into session events and run-pane text, sends
 * requests back through its stdin, and tears everything down again. Output travels from the reader
 * thread as posted chunks to fp_on_output, which feeds the session and acts on the events it
 * yields; requests queued in the session leave through fp_flush_stdin and the writer thread. The
 * App holds the shared state: flutter_proc lives for one run, while the session in app.flutter
 * outlasts runs until fp_shutdown. A run must be ended before the next can launch, and its record
 * may be freed only after both of its threads have been joined.
 */
#include "windows/workers/flutter_proc.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory_resource>
#include <new>
#include <thread>

#include "core/app_memory/app_memory.h"
#include "core/buffer/rope.h"
#include "core/cmdline/tokenize.h"
#include "core/debug/pane_rows.h"
#include "core/editor/cmdline_pickers.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/elog/elog.h"
#include "core/flutter/session.h"
#include "core/flutter_cfg/flutter_cfg.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "windows/base/app.h"
#include "windows/base/app_messages.h"
#include "windows/base/busy.h"
#include "windows/base/ui_queue.h"
#include "windows/workers/payloads.h"
#include "windows/workers/vm_connection.h"

namespace windows {

// Owned here and allocated with app_memory::c_malloc, so it must go back through c_free. Null
// stands for a run without arguments as well as for no run yet.
char* dart_relaunch_args = nullptr;
int64_t fp_join_ms = 2000;

namespace {

constexpr size_t read_size = 65536;
constexpr int32_t max_in_flight = 8;
// The output can end a moment before the exit status can be collected, so the end of a run waits
// this long for the code and then goes on without it.
constexpr int64_t exit_code_wait_ms = 200;

// Every run gets the next number; its chunks and its end carry it, so that what an ended run
// left in the queue never reaches the next one.
uint64_t last_run_generation = 0;

// Runs on the reader thread. While eight chunks are unhandled it polls every millisecond instead
// of reading on, which lets the pipe fill up; setting stop also breaks that wait.
void post_chunk(void* ctx, const char* bytes, size_t length) {
    auto* rec = static_cast<Flutter_Proc*>(ctx);
    while (rec->in_flight.load() >= max_in_flight && !rec->stop.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (rec->stop.load()) return;
    // Counted before the post, because the UI thread may handle the message and count it down
    // before this call returns. A failed post takes the count back, or the limit would shrink for
    // the rest of the run.
    rec->in_flight.fetch_add(1);
    if (!post_chunk_copy<Output_Chunk_Msg>(rec->notify_window, wm_run_output, bytes, length,
                                           rec->generation))
        rec->in_flight.fetch_sub(1);
}

// The message carries the generation number rather than the record's address, so it can still be
// handled after the record has been deleted.
void post_end(void* ctx) {
    auto* rec = static_cast<Flutter_Proc*>(ctx);
    post_message(rec->notify_window, wm_run_end, uintptr_t(rec->generation), 0);
}

const char* run_name(const flutter::Session* s) {
    return s && s->mode == 1 ? "dart" : "flutter";
}

// The user may have closed the picker already, so the float is destroyed only if it is still open;
// the pointer is dropped either way.
void close_picker(App& app) {
    if (fp_float_open(app.flutter_devices, fp_devices_pane_kind))
        panetree::destroy_float(app.flutter_devices);
    app.flutter_devices = nullptr;
}

void open_url(std::string_view url) {
    // Whether the browser could be started is not reported.
    editor::open_with_default_app(url);
}

// The old buffer is freed before the new text is copied, so text must not point into
// dart_relaunch_args. When the allocation fails the pointer stays null and a restart would run
// without arguments.
void set_relaunch_args(std::string_view text) {
    if (dart_relaunch_args) app_memory::c_free(dart_relaunch_args);
    dart_relaunch_args = nullptr;
    if (text.empty()) return;
    dart_relaunch_args = static_cast<char*>(app_memory::c_malloc(text.size() + 1));
    if (!dart_relaunch_args) return;
    std::memcpy(dart_relaunch_args, text.data(), text.size());
    dart_relaunch_args[text.size()] = '\0';
}

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string(fallback);
}

} // namespace

// Here e is only compared, not read, so it may point to a pane that is gone. If its address now
// belongs to another float, the kind decides; an open editor that is not a float gives false.
bool fp_float_open(const editor::Editor* e, int32_t kind) {
    if (!e || !panetree::state || !panetree::editor_is_open(e)) return false;
    for (int64_t i = 0; i < panetree::state->float_count && i < panetree::max_floats; ++i) {
        const panetree::Float_Pane& f = panetree::state->floats[size_t(i)];
        if (f.editor == e) return f.kind == kind;
    }
    return false;
}

// The session is created on first use and kept between runs, so its log and state can still be
// shown after a process has ended.
flutter::Session* fp_ensure_session(App& app) {
    if (!app.flutter) app.flutter = flutter::create();
    return app.flutter;
}

std::string fp_find_flutter_bat() {
    return env_or("FLUTTER", "flutter");
}

std::string fp_find_dart() {
    return env_or("DART", "dart");
}

std::vector<std::string> fp_build_cmdline(std::string_view program,
                                          std::span<const std::string> args) {
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.emplace_back(program);
    for (const std::string& a : args) argv.push_back(a);
    return argv;
}

bool flutter_run_live(App& app) {
    return app.flutter && app.flutter->state == flutter::State::Running;
}

bool fp_is_dart_path(std::string_view path) {
    return path.size() > 4 && path.ends_with(".dart");
}

// A started app adds its id, as in "flutter: running (app-1)", and an error adds its text. A
// missing session reads as "flutter: off".
std::string fp_flutter_status_string(const flutter::Session* s) {
    if (!s) return "flutter: off";
    std::string name = run_name(s);
    switch (s->state) {
    case flutter::State::Off: return name + ": off";
    case flutter::State::Starting: return name + ": starting";
    case flutter::State::Running:
        return s->app_id.empty() ? name + ": running" : name + ": running (" + s->app_id + ")";
    case flutter::State::Stopping: return name + ": stopping";
    case flutter::State::Error:
        return s->error.empty() ? name + ": error" : name + ": error (" + s->error + ")";
    }
    return name + ": ?";
}

void fp_show_status(App& app, const char* text) {
    if (!panetree::focused_editor()) return;
    // Declared outside the branch because the view passed below points into it.
    std::string computed;
    if (!text) computed = fp_flutter_status_string(app.flutter);
    editor::status_focused(text ? std::string_view(text) : std::string_view(computed));
    request_repaint();
}

void fp_on_writer_failed(App& app) {
    editor::status_popup_push("flutter: write to process failed", 3000);
    fp_show_status(app, "flutter: stdin write failed");
}

// Replaces the pane's whole text with the session's log. If the pane was closed, the pointer is
// dropped and the run goes on without one.
void fp_show_output_pane(App& app) {
    if (!fp_float_open(app.flutter_output, fp_run_pane_kind)) {
        app.flutter_output = nullptr;
        return;
    }
    flutter::Session* s = app.flutter;
    if (!s) return;
    editor::Editor* e = app.flutter_output;
    editor::editor_set_content(e, flutter::log_view(s),
                               s->mode == 1 ? "[dart run]" : "[flutter run]");
    e->modified = false;
    e->arena.rewind(0);
    e->mode = editor::Mode::Results;
    e->search_from_results = false;
    // Each refill makes this the run pane again, so code that wants another picker value must set
    // it after this call, as fp_end_session does.
    e->picker = editor::PickerKind::FlutterOutput;
    buffer::cursor_set(e->cursor, e->rope, buffer::rope_newlines(e->rope), 0, true);
    if (e->cursor->height > 0) buffer::cursor_keep_visible(e->cursor, e->rope);
    request_repaint();
}

// Moves queued requests to the writer in pieces of at most 4096 bytes until the session has none
// left. Whoever queues a request must call this, or it waits until the next chunk of output.
void fp_flush_stdin(App& app) {
    Flutter_Proc* rec = app.flutter_proc;
    if (!rec || !app.flutter) return;
    char piece[4096];
    for (size_t n; (n = flutter::pop_outbound(app.flutter, piece)) != 0;)
        writer_enqueue(rec->writer, piece, int32_t(n));
}

bool fp_spawn(App& app, std::string program, std::span<const std::string> args, bool dart) {
    const char* name = dart ? "dart" : "flutter";
    std::vector<std::string> argv = fp_build_cmdline(program, args);
    platform::process::Spawn_Options so;
    so.argv = argv;
    so.stderr_mode = platform::process::Stream::Stdout;
    platform::process::Child child;
    platform::process::Spawn_Result r = platform::process::spawn(so, child);
    if (!r.ok) {
        std::string msg =
            std::string(name) + ": " + platform::process::spawn_error_text(argv[0], r.error);
        fp_show_status(app, msg.c_str());
        return false;
    }
    // The pipe ends are taken out of child before it is copied into the record, which leaves the
    // writer to get stdin and the reader stdout.
    int stdin_fd = child.stdin_fd, stdout_fd = child.stdout_fd;
    child.stdin_fd = child.stdout_fd = child.stderr_fd = -1;
    auto* rec = new (std::nothrow) Flutter_Proc;
    if (!rec) {
        platform::process::kill_and_reap(child);
        platform::process::close_fd(stdin_fd);
        platform::process::close_fd(stdout_fd);
        return false;
    }
    rec->process = child;
    rec->notify_window = event_loop_target();
    // Set before the threads start, since the reader stamps it on its messages. The first run gets
    // 1, so 0 belongs to no run.
    rec->generation = ++last_run_generation;
    if (!writer_start(rec->writer, stdin_fd, rec->notify_window, Writer_Flutter)) {
        platform::process::kill_and_reap(rec->process);
        platform::process::close_fd(stdin_fd);
        platform::process::close_fd(stdout_fd);
        delete rec;
        fp_show_status(app, "flutter: writer-thread spawn failed");
        return false;
    }
    if (!platform::process::reader_start(rec->reader, stdout_fd, read_size, {post_chunk, post_end},
                                         rec)) {
        writer_stop(rec->writer);
        platform::process::kill_and_reap(rec->process);
        // The writer thread uses the record, so it is freed only once that thread has ended; after
        // a timeout it is left allocated.
        if (writer_join(rec->writer, fp_join_ms)) delete rec;
        return false;
    }
    // Published only when both threads run. Chunks the reader has posted by now are handled on
    // this same UI thread after the return, so they find the run and a freshly begun session.
    app.flutter_proc = rec;
    flutter::Session* s = fp_ensure_session(app);
    if (dart)
        flutter::begin_dart_session(s);
    else
        flutter::begin_session(s);
    close_picker(app);
    if (!fp_float_open(app.flutter_output, fp_run_pane_kind)) {
        app.flutter_output = panetree::open_float_pane(fp_run_pane_kind, false);
        // The pane may fail to open; the run then continues and its log stays in the session.
        if (app.flutter_output) {
            app.flutter_output->mode = editor::Mode::Results;
            app.flutter_output->search_from_results = false;
            app.flutter_output->picker = editor::PickerKind::FlutterOutput;
        }
    }
    fp_show_output_pane(app);
    fp_show_status(app, nullptr);
    // The AppStarted event ends this indicator. A dart run has no such handshake, so nothing would
    // end it there.
    if (!dart) busy_start(app, "flutter: starting");
    return true;
}

void fp_end_session(App& app, bool stopped_by_user) {
    Flutter_Proc* rec = app.flutter_proc;
    if (!rec) return;
    // Cleared first, so that a second call returns at once and messages still queued find no live
    // run.
    app.flutter_proc = nullptr;
    busy_stop(app);

    // The code must be read before the kill below, which would replace it with the result of
    // SIGKILL. -1 means unknown and leaves the code out of the log line.
    int code = -1;
    if (!stopped_by_user && platform::process::wait_exit(rec->process, exit_code_wait_ms))
        code = platform::process::exit_code(rec->process);

    if (app.vm) {
        Vm_Connection* c = app.vm;
        app.vm = nullptr;
        ++vm_generation;
        fp_vm_close(c);
    }

    // Stop must come before the joins: a reader waiting in post_chunk for chunks to be handled
    // would otherwise wait for this very thread, which is waiting for the reader.
    rec->stop.exchange(1);
    platform::process::reader_request_stop(rec->reader);
    writer_stop(rec->writer);
    // The whole group is killed because helpers of the launcher can hold the output pipe open, and
    // the reader would then see no end.
    platform::process::kill_group(rec->process, SIGKILL);
    // Both joins are made whatever the first one returns. With the default limit this can hold up
    // the UI thread for about four seconds.
    bool writer_ended = writer_join(rec->writer, fp_join_ms);
    bool reader_ended = platform::process::reader_join(rec->reader, fp_join_ms);
    platform::process::kill_and_reap(rec->process);
    if (writer_ended && reader_ended) {
        delete rec;
    } else {
        elog::write(
            elog::Level::Warn, "win/flutter",
            "flutter reader/writer thread did not exit after child kill; leaking session struct");
    }

    flutter::Session* s = app.flutter;
    const char* name = run_name(s);
    if (s) {
        std::string text;
        if (!stopped_by_user) {
            text = std::string("[") + name + "] process exited";
            if (code >= 0) text += " (code " + std::to_string(code) + ")";
            text += "\n";
            if (text.size() > 95) text.resize(95);
        }
        flutter::end_session(s, text);
    }

    close_picker(app);
    debug::close_aux_panes();

    if (stopped_by_user) {
        if (fp_float_open(app.flutter_output, fp_run_pane_kind))
            panetree::destroy_float(app.flutter_output);
        app.flutter_output = nullptr;
        std::string msg = std::string(name) + ": stopped";
        fp_show_status(app, msg.c_str());
    } else {
        // The refill brings in the exit line and marks the pane as a run pane, so the picker is
        // cleared after it; the keys of a live run then no longer apply.
        fp_show_output_pane(app);
        if (app.flutter_output) app.flutter_output->picker = editor::PickerKind::None;
        std::string msg = std::string(name) + ": exited \xE2\x80\x94 q closes the output pane";
        fp_show_status(app, msg.c_str());
    }
    request_repaint();
}

void fp_on_output_end(App& app, uint64_t generation) {
    Flutter_Proc* rec = app.flutter_proc;
    if (rec && rec->generation == generation) fp_end_session(app, false);
}

void fp_on_output(App& app, Output_Chunk_Msg* chunk) {
    if (!chunk) return;
    Flutter_Proc* rec = app.flutter_proc;
    bool ours = rec && rec->generation == chunk->generation;
    // Only this run's chunks were counted in this record; counting down for an older one would let
    // the reader post more than its limit.
    if (ours) rec->in_flight.fetch_sub(1);
    if (ours && app.flutter && chunk->bytes && chunk->length > 0)
        flutter::feed_bytes(app.flutter, std::string_view(chunk->bytes, size_t(chunk->length)));
    // The chunk is gone after this, which is why its generation was compared beforehand.
    free_app_payload(wm_run_output, chunk);
    // What an ended run left in the queue shows nothing: the status its end set stays.
    if (!ours) return;

    // The pane shows the whole log: one refill covers every append of this chunk.
    bool refilled = false;
    while (flutter::Session* s = app.flutter) {
        flutter::Popped p = flutter::pop_event(s);
        if (!p.ok || p.kind == flutter::Event_Kind::None) break;
        switch (p.kind) {
        case flutter::Event_Kind::LogAppended:
            if (!refilled) fp_show_output_pane(app);
            refilled = true;
            break;
        case flutter::Event_Kind::AppStarted:
        case flutter::Event_Kind::ReloadComplete:
            busy_stop(app);
            fp_show_status(app, nullptr);
            break;
        case flutter::Event_Kind::AppStopped:
            busy_stop(app);
            fp_show_status(app, "flutter: app stopped");
            break;
        case flutter::Event_Kind::Exited:
            busy_stop(app);
            fp_show_status(app, "flutter: exited");
            fp_show_output_pane(app);
            break;
        case flutter::Event_Kind::VmServiceReady:
            if (!s->vm_uri.empty()) {
                // Copied first, so the address does not depend on the session while the connection
                // is set up.
                std::string uri = s->vm_uri;
                fp_vm_connect(app, uri);
            }
            break;
        case flutter::Event_Kind::DevToolsReady:
            if (!s->devtools_url.empty()) open_url(s->devtools_url);
            break;
        default: break;
        }
    }
    fp_flush_stdin(app);
    fp_show_status(app, nullptr);
    request_repaint();
}

// ---- the actions

void flutter_action_launch(App& app, std::string_view device) {
    if (device.empty()) return;
    if (app.flutter_proc) {
        fp_show_status(app, "flutter: already running");
        return;
    }
    if (!fp_ensure_session(app)) return;
    // The device text is copied here, before fp_spawn closes the picker it may have come from.
    // With device linux and flavor prod the command ends up as run --machine -d linux --flavor
    // prod.
    std::vector<std::string> args{"run", "--machine", "-d", std::string(device)};
    std::string_view flavor = flutter_cfg::run_flavor();
    if (!flavor.empty()) {
        args.emplace_back("--flavor");
        args.emplace_back(flavor);
    }
    fp_spawn(app, fp_find_flutter_bat(), args, false);
}

void flutter_action_launch_dart(App& app, std::string_view text) {
    if (app.flutter_proc) {
        fp_show_status(app, "run: session already running \xE2\x80\x94 q or `:run stop` first");
        return;
    }
    if (!fp_ensure_session(app)) return;
    std::vector<std::string> args{"run", "--enable-vm-service=0", "--pause-isolates-on-start"};
    std::pmr::monotonic_buffer_resource temp(1024, app_memory::pool_resource());
    for (const std::pmr::string& word : cmdline::tokenize(text, &temp)) args.emplace_back(word);
    // The raw text is kept, not the words, so that a restart splits it the same way again.
    if (fp_spawn(app, fp_find_dart(), args, true)) set_relaunch_args(text);
}

// A dart run reloads through its VM connection, a flutter run through a request on stdin. The
// request is refused when the app is not running, which ends in the last status.
void flutter_action_hot_reload(App& app) {
    flutter::Session* s = app.flutter;
    if (s && app.flutter_proc && s->mode == 1) {
        fp_show_status(app, fp_vm_reload_sources(app) ? "dart: reloading sources\xE2\x80\xA6"
                                                      : "dart: debug service not attached");
        return;
    }
    if (s && flutter::_send_restart(s, false)) {
        fp_flush_stdin(app);
        busy_start(app, "flutter: hot reload");
        return;
    }
    fp_show_status(app, "flutter: not running");
}

void flutter_action_hot_restart(App& app) {
    flutter::Session* s = app.flutter;
    if (s && app.flutter_proc && s->mode == 1) {
        // The text is taken over and copied before the relaunch, because a successful launch
        // stores it anew and frees the old buffer.
        char* taken = dart_relaunch_args;
        dart_relaunch_args = nullptr;
        std::string text = taken ? taken : "";
        if (taken) app_memory::c_free(taken);
        // Has to come first: the launch refuses to start while a run is live.
        fp_end_session(app, true);
        flutter_action_launch_dart(app, text);
        return;
    }
    if (s && flutter::_send_restart(s, true)) {
        fp_flush_stdin(app);
        busy_start(app, "flutter: hot restart");
        return;
    }
    fp_show_status(app, "flutter: not running");
}

void flutter_action_stop(App& app) {
    flutter::Session* s = app.flutter;
    if (!s) {
        fp_show_status(app, "flutter: not running");
        return;
    }
    // The stop request is queued and handed to the writer before the run is torn down, since
    // afterwards no writer is left to take it.
    flutter::stop(s);
    fp_flush_stdin(app);
    fp_end_session(app, true);
}

void flutter_action_devtools(App& app) {
    flutter::Session* s = app.flutter;
    if (!s || !app.flutter_proc) {
        fp_show_status(app, "flutter: not running");
        return;
    }
    if (!s->devtools_url.empty()) {
        open_url(s->devtools_url);
        fp_show_status(app, "DevTools: opened in browser");
        return;
    }
    if (s->mode == 0 && s->state == flutter::State::Running && !s->vm_uri.empty()) {
        // Asked once: pressing again while the answer is pending sends no second request. The
        // address arrives later as a DevToolsReady event, which opens the browser.
        if (!flutter::_devtools_pending(s)) flutter::request_devtools(s);
        fp_flush_stdin(app);
        fp_show_status(app, "DevTools: starting\xE2\x80\xA6");
        return;
    }
    fp_show_status(app, "DevTools: not available yet");
}

void fp_shutdown(App& app) {
    fp_end_enumeration();
    // Goes before the session is destroyed, because ending a run still writes to it.
    fp_end_session(app, true);
    flutter::destroy(app.flutter);
    app.flutter = nullptr;
    set_relaunch_args({});
}

} // namespace windows
