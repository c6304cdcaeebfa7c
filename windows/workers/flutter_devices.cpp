// The device list: `flutter devices --machine` on a worker thread, its result on the UI thread
// and the picker pane it fills.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/flutter/session.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "platform/process.h"
#include "windows/base/app.h"
#include "windows/base/busy.h"
#include "windows/base/post.h"
#include "windows/base/ui_queue.h"
#include "windows/workers/flutter_proc.h"

namespace windows {

namespace {

// In bytes; a longer device list is cut at this length.
constexpr size_t picker_text_cap = 32767;
constexpr size_t status_cap = 319;
// The longest the editor's end is held up by a worker that has not finished.
constexpr int64_t enum_end_wait_ms = 1000;

// Made on the heap for one worker, which deletes it before posting. The result it points to
// outlives it and passes to the UI thread with the message.
struct Enum_Args {
    Post_Target window;
    std::string launcher;
    Flutter_Enum_Result* result = nullptr;
};

// One pipe read to its end into a growing buffer of its own.
struct Pipe_Collector {
    int pipe = -1;
    char* buf = nullptr;
    // Stays above len by at least one, so a terminating zero can be written at buf[len] without
    // growing.
    int32_t cap = 0;
    int32_t len = 0;
};

// Runs until end of file or a read error. It keeps reading even when memory runs out, because a
// tool facing a full pipe would block and never exit.
void fp_collect_thread(Pipe_Collector* c) {
    char piece[4096];
    for (;;) {
        ssize_t n = ::read(c->pipe, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        int64_t need = int64_t(c->len) + n + 1;
        if (need > c->cap) {
            // Doubles until the piece and one spare byte fit: with cap 16384, len 16000 and 4096
            // new bytes, need is 20097 and cap becomes 32768.
            int64_t cap = std::max<int64_t>(c->cap, 1);
            while (cap < need) cap *= 2;
            // The lengths are 32-bit, so a larger capacity counts as a failed allocation. The old
            // buffer stays valid in both cases.
            void* grown = cap > INT32_MAX ? nullptr : app_memory::c_realloc(c->buf, size_t(cap));
            if (!grown) continue; // the piece is dropped, reading goes on
            c->buf = static_cast<char*>(grown);
            c->cap = int32_t(cap);
        }
        std::memcpy(c->buf + c->len, piece, size_t(n));
        c->len += int32_t(n);
    }
}

// The enumeration's child while it runs, so that the editor's end can take it along; `ending`
// is set once the editor ends, and a child started after that is killed at once.
struct Enum_Child {
    std::mutex lock;
    std::condition_variable finished;
    // Points at a local of the worker thread, so it must be null again before that function
    // returns; reap_registered sees to it.
    platform::process::Child* child = nullptr;
    bool ending = false;
    int32_t workers = 0; // started and not yet past their post
};

// One record for the process, shared by the worker and the UI thread; its fields are touched only
// under its lock.
Enum_Child& enum_child_record() {
    static Enum_Child c;
    return c;
}

void worker_done() {
    Enum_Child& c = enum_child_record();
    std::lock_guard<std::mutex> g(c.lock);
    c.workers -= 1;
    c.finished.notify_all();
}

// Storing the child and testing `ending` under one lock leaves no gap: either fp_end_enumeration
// finds the child, or the flag is already seen here.
void register_child(platform::process::Child* child) {
    Enum_Child& c = enum_child_record();
    std::lock_guard<std::mutex> g(c.lock);
    c.child = child;
    if (c.ending) platform::process::kill_group(*child, SIGKILL);
}

// Reaps the child once it has exited. The look and the unregistering happen under the lock, so
// that the editor's end never signals a process number that has been given to another.
void reap_registered(platform::process::Child& child) {
    Enum_Child& c = enum_child_record();
    for (;;) {
        {
            std::lock_guard<std::mutex> g(c.lock);
            // A zero timeout only looks, so the lock is held briefly; a blocking wait here would
            // keep fp_end_enumeration from sending its kill.
            if (platform::process::wait_exit(child, 0)) {
                c.child = nullptr;
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Worker thread: spawns the tool, drains both pipes, reaps the child, then posts the result. A
// failure is recorded in the result and posted the same way, so the UI thread has one place that
// ends the busy state.
void fp_devices_thread(Enum_Args* args) {
    Flutter_Enum_Result* result = args->result;
    const std::string sub[] = {"devices", "--machine"};
    std::vector<std::string> argv = fp_build_cmdline(args->launcher, sub);
    platform::process::Spawn_Options so;
    so.argv = argv;
    so.stdin_mode = platform::process::Stream::Null;
    platform::process::Child child;
    platform::process::Spawn_Result r = platform::process::spawn(so, child);
    if (!r.ok) {
        // Zero means "no spawn error" to enumerate_failure, so a failure without a code is stored
        // as -1.
        result->create_error = r.error ? r.error : -1;
    } else {
        register_child(&child);
        Pipe_Collector out{child.stdout_fd, static_cast<char*>(app_memory::c_malloc(16384)), 16384,
                           0};
        Pipe_Collector err{child.stderr_fd, static_cast<char*>(app_memory::c_malloc(4096)), 4096,
                           0};
        if (!out.buf || !err.buf) {
            app_memory::c_free(out.buf);
            app_memory::c_free(err.buf);
            // Nothing will read the pipes, so the tool is killed before the wait. The texts stay
            // null, which fp_on_devices treats as a failure.
            platform::process::kill_group(child, SIGKILL);
            reap_registered(child);
            platform::process::close_fd(child.stdout_fd);
            platform::process::close_fd(child.stderr_fd);
        } else {
            std::thread err_thread;
            try {
                // The two pipes are drained at the same time: reading one to its end first could
                // leave the tool stuck on the other once that was full.
                err_thread = std::thread(fp_collect_thread, &err);
            } catch (const std::system_error&) {
                // Without its collector stderr is not read: it is closed, the tool then sees its
                // writes fail instead of waiting on a full pipe.
                platform::process::close_fd(child.stderr_fd);
            }
            fp_collect_thread(&out);
            // Must come before err.buf is read or handed over, since the collector may still be
            // moving it.
            if (err_thread.joinable()) err_thread.join();
            platform::process::close_fd(child.stdout_fd);
            platform::process::close_fd(child.stderr_fd);
            reap_registered(child);
            result->exit_code = uint32_t(platform::process::exit_code(child));
            // Only stderr is terminated, because enumerate_failure reads it as a C string; stdout
            // travels with its length.
            err.buf[err.len] = '\0';
            result->err_text = err.buf;
            result->out_len = out.len;
            result->out_text = out.buf;
        }
    }
    // Copied out because args is deleted before the post. After a successful post the result
    // belongs to the UI thread and is not touched here again.
    Post_Target window = args->window;
    delete args;
    if (!post_message(window, wm_flutter_devices, 0, reinterpret_cast<intptr_t>(result))) {
        // The queue is gone: nobody waits for this thread, whose handle stays with the record.
        app_memory::c_free(result->out_text);
        app_memory::c_free(result->err_text);
        result->out_text = result->err_text = nullptr;
    }
    // Comes after the post, so that a count of zero tells fp_end_enumeration that the result is
    // already in the queue or was refused by it.
    worker_done();
}

// Builds the status text from the spawn error, else from the first line of stderr, else from the
// exit code alone. With "No SDK\nmore" and exit 1 it ends in "(exit 1): No SDK".
std::string enumerate_failure(const Flutter_Enum_Result* r) {
    std::string msg;
    if (r->create_error != 0) {
        msg = "flutter: enumerate failed \xE2\x80\x94 " +
              platform::process::spawn_error_text(fp_find_flutter_bat(), r->create_error);
    } else {
        std::string_view line = r->err_text ? std::string_view(r->err_text) : std::string_view();
        // Without a line break find_first_of gives npos, and substr then keeps the whole text.
        line = line.substr(0, line.find_first_of("\r\n"));
        line = line.substr(0, 199);
        std::string code = std::to_string(r->exit_code);
        if (!line.empty())
            msg = "flutter: enumerate failed (exit " + code + "): " + std::string(line);
        else
            msg = "flutter: enumerate failed (exit " + code +
                  ", no output) \xE2\x80\x94 is `flutter` on PATH for this process?";
    }
    if (msg.size() > status_cap) msg.resize(status_cap);
    return msg;
}

// Needs width >= s.size(), as the subtraction is unsigned. "web" at width 6 gets three blanks.
void pad_to(std::string& text, std::string_view s, size_t width) {
    text.append(s);
    text.append(width - s.size(), ' ');
}

} // namespace

// Starts one enumeration and returns at once; the answer arrives later in fp_on_devices. Ownership
// of args and result passes to the worker only when its thread has started, so a failed start
// frees both here.
void flutter_action_enumerate(App& app) {
    if (app.flutter_proc) {
        fp_show_status(app, "flutter: already running \xE2\x80\x94 q or `:run stop` first");
        return;
    }
    if (!fp_ensure_session(app)) return;
    std::string launcher = fp_find_flutter_bat();
    auto* result =
        static_cast<Flutter_Enum_Result*>(app_memory::c_malloc(sizeof(Flutter_Enum_Result)));
    if (!result) {
        fp_show_status(app, "flutter: error allocating FlutterEnumResult");
        return;
    }
    // The record is raw memory with no constructor run: the zeros make its pointers null and its
    // error code "none", and it must be released with c_free.
    std::memset(result, 0, sizeof *result);
    {
        Enum_Child& c = enum_child_record();
        std::lock_guard<std::mutex> g(c.lock);
        // A start after an earlier fp_end_enumeration must not have its child killed on
        // registration.
        c.ending = false;
        // Counted before the thread exists, so the worker's own decrement cannot come first.
        c.workers += 1;
    }
    auto* args = new (std::nothrow) Enum_Args{event_loop_target(), std::move(launcher), result};
    if (!args) {
        app_memory::c_free(result);
        fp_show_status(app, "flutter: error allocating EnumArgs");
        return;
    }
    std::thread* worker = nullptr;
    try {
        worker = new std::thread(fp_devices_thread, args);
    } catch (const std::exception&) {
        worker = nullptr;
    }
    if (!worker) {
        // No thread will run to take back the count made above.
        worker_done();
        delete args;
        app_memory::c_free(result);
        fp_show_status(app, "flutter: thread spawn failed");
        return;
    }
    // Kept in the result so that whoever releases it can join and delete the thread.
    result->thread = worker;
    busy_start(app, "flutter: enumerating devices");
}

void fp_end_enumeration() {
    Enum_Child& c = enum_child_record();
    std::unique_lock<std::mutex> g(c.lock);
    // Set before the kill and under the same lock, so a child that is not yet registered is killed
    // by register_child.
    c.ending = true;
    if (c.child) platform::process::kill_group(*c.child, SIGKILL);
    // The worker posts its result while the queue still takes it, so that the queue's own end
    // releases it; one whose pipe a helper outside the group holds is left behind.
    c.finished.wait_for(g, std::chrono::milliseconds(enum_end_wait_ms),
                        [&] { return c.workers <= 0; });
}

// Accepts null and a partly filled result. The thread is joined first, since until it ends it may
// still be using the record.
void fp_free_enum_result(Flutter_Enum_Result* r) {
    if (!r) return;
    if (r->thread) {
        if (r->thread->joinable()) r->thread->join();
        delete r->thread;
    }
    app_memory::c_free(r->out_text);
    app_memory::c_free(r->err_text);
    app_memory::c_free(r);
}

// Takes ownership of the posted result and frees it on each path after the null check. The exit
// code does not decide success: any stdout goes to the parser, and only empty output is reported
// as a failed enumeration.
void fp_on_devices(App& app, Flutter_Enum_Result* r) {
    if (!r) return;
    if (r->thread) {
        r->thread->join();
        delete r->thread;
        // Cleared so that fp_free_enum_result does not join and delete the thread a second time.
        r->thread = nullptr;
    }
    busy_stop(app);
    flutter::Session* s = fp_ensure_session(app);
    if (!r->out_text || r->out_len < 1) {
        std::string msg = enumerate_failure(r);
        fp_show_status(app, msg.c_str());
    } else if (s) {
        if (!flutter::set_devices_json(s, std::string_view(r->out_text, size_t(r->out_len)))) {
            fp_show_status(app, "flutter: device JSON parse failed");
        } else {
            // Drains the session's events until none is left, so none of them lingers for a later
            // reader. Events other than DevicesReady are dropped here.
            for (flutter::Popped p;
                 (p = flutter::pop_event(s)).ok && p.kind != flutter::Event_Kind::None;)
                if (p.kind == flutter::Event_Kind::DevicesReady) fp_show_device_picker(app);
            fp_show_status(app, nullptr);
        }
    } else {
        fp_show_status(app, nullptr);
    }
    fp_free_enum_result(r);
    request_repaint();
}

void fp_show_device_picker(App& app) {
    flutter::Session* s = fp_ensure_session(app);
    if (!s) return;
    // An open picker is reused and refilled, so a repeated enumeration does not stack panes.
    if (!fp_float_open(app.flutter_devices, fp_devices_pane_kind)) {
        app.flutter_devices = panetree::open_float_pane(fp_devices_pane_kind, true);
        if (!app.flutter_devices) return;
    }
    std::string text = "# flutter devices - Enter to launch, q to cancel\r\n";
    if (s->devices.empty()) {
        text += "\r\n(no devices detected. Connect a device, start an emulator,\r\n"
                "or enable web: `flutter config --enable-web`.)\r\n";
    } else {
        // Widths come from the same list that is printed below, which keeps pad_to's subtraction
        // from going below zero.
        size_t id_w = 0, name_w = 0;
        for (const flutter::Device& d : s->devices) {
            id_w = std::max(id_w, d.id.size());
            name_w = std::max(name_w, d.name.size());
        }
        // One line for each device, in the session's order, after a single heading line: the
        // device at index 0 is on the text's second line.
        for (const flutter::Device& d : s->devices) {
            text += "  ";
            pad_to(text, d.id, id_w);
            text += "  ";
            pad_to(text, d.name, name_w);
            text += "  ";
            text += d.platform;
            if (d.emulator) text += " (emulator)";
            text += "\r\n";
        }
    }
    if (text.size() > picker_text_cap) text.resize(picker_text_cap);
    editor::Editor* e = app.flutter_devices;
    editor::editor_set_content(e, text, "[flutter devices]");
    e->modified = false;
    e->arena.rewind(0);
    e->mode = editor::Mode::Results;
    e->search_from_results = false;
    e->picker = editor::PickerKind::FlutterDevice;
    panetree::focus_editor(e);
    request_repaint();
}

} // namespace windows
