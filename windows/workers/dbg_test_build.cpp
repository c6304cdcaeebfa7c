// Building one Odin test and handing the built program to the debugger.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/editor/cmdline_pickers.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/panetree/ops.h"
#include "core/run_cfg/test_build.h"
#include "platform/fs.h"
#include "platform/local_ipc.h"
#include "platform/process.h"
#include "windows/base/ui_queue.h"
#include "windows/workers/dbg_proc.h"
#include "windows/workers/dbg_test_build.h"

namespace windows {

bool (*dbg_test_post_hook)(void (*proc)(void*), void* arg) = post_to_ui;

namespace {

// One running build: owned by the watcher thread until it posts, then by the UI thread.
struct Dbg_Test_Build {
    App* app = nullptr;
    platform::process::Child child;
    platform::process::Reader out, err;
    int log_fd = -1;
    // Held while the watcher is being created, so that it cannot post an incomplete record.
    std::mutex start_lock;
    std::thread watcher;
    std::string exe_path, log_path, test_names;
};

void say(std::string_view text) {
    if (editor::Editor* e = panetree::focused_editor()) editor::editor_set_status(e, text);
}

void append_to_log(void* ctx, const char* bytes, size_t length) {
    platform::fs::write_all(*static_cast<int*>(ctx), std::string_view(bytes, length));
}

std::string temp_parent() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

// The one private folder of this editor process for the test builds, under the temporary
// folder: no other user can plant a link at the log's name or swap the built program before
// the debugger starts it. Made again when it has gone or the temporary folder changed.
std::string& private_dir() {
    static std::string dir;
    return dir;
}
std::string& private_parent() {
    static std::string parent;
    return parent;
}

} // namespace

std::string dbg_test_temp_path(std::string_view suffix) {
    std::string parent = temp_parent();
    std::string& dir = private_dir();
    if (dir.empty() || private_parent() != parent || !platform::local_ipc::is_private_dir(dir)) {
        dir = platform::fs::make_temp_dir(parent, "editor-dbg-test-");
        private_parent() = parent;
        if (dir.empty()) return {};
    }
    return run_cfg::test_temp_path(dir + "/", static_cast<unsigned long>(getpid()), suffix);
}

namespace {

void build_done(void* arg) {
    std::unique_ptr<Dbg_Test_Build> b(static_cast<Dbg_Test_Build*>(arg));
    if (b->watcher.joinable()) b->watcher.join();
    run_cfg::test_build_active = false;
    int code = platform::process::exit_code(b->child);
    if (code != 0) {
        char msg[1200];
        std::snprintf(msg, sizeof msg, "dbg-test: build of %s failed (exit %d) \xE2\x80\x94 see %s",
                      b->test_names.c_str(), code, b->log_path.c_str());
        say(msg);
        platform::fs::remove_file(b->exe_path);
    } else {
        dbg_proc_start(*b->app, run_cfg::test_launch_command(b->exe_path));
        platform::fs::remove_file(b->log_path);
    }
    request_repaint();
}

void watch_build(Dbg_Test_Build* b) {
    { std::lock_guard<std::mutex> started(b->start_lock); }
    // No build takes a day; a longer wait would not fit the clock's nanoseconds.
    constexpr int64_t a_day_ms = 86'400'000;
    bool out_done = platform::process::reader_join(b->out, a_day_ms);
    bool err_done = platform::process::reader_join(b->err, a_day_ms);
    if (!out_done || !err_done) {
        // A reader still writes through the record: it stays, and the build is stopped.
        platform::process::kill_and_reap(b->child);
        b->watcher.detach();
        return;
    }
    platform::fs::close_fd(b->log_fd);
    b->log_fd = -1;
    while (!platform::process::wait_exit(b->child, 1000)) {
    }
    // Without a UI queue the program is ending: the record goes with it.
    if (!dbg_test_post_hook(build_done, b)) b->watcher.detach();
}

} // namespace

void dbg_test_build(App& app, std::string_view file, std::string_view test_names) {
    if (file.empty() || test_names.empty()) {
        say("dbg-test: missing source or test id");
        return;
    }
    if (dbg_session_running(app)) {
        say("dbg-test: dbg already running \xE2\x80\x94 :dbg stop first");
        return;
    }
    if (run_cfg::test_build_active) {
        say("dbg-test: build already in progress \xE2\x80\x94 wait for it to finish");
        return;
    }
    std::string full = editor::_abs_path(file);
    std::string exe = dbg_test_temp_path(".exe");
    std::string log = exe.empty() ? "" : dbg_test_temp_path(".log");
    if (exe.empty() || log.empty()) {
        char msg[160];
        std::snprintf(msg, sizeof msg, "dbg-test: cannot make a private temporary folder (err %d)",
                      errno);
        say(msg);
        return;
    }
    run_cfg::Test_Build_Args args =
        run_cfg::test_build_args(run_cfg::test_package_dir(full), exe, test_names);
    if (args.error != run_cfg::Test_Build_Error::None) {
        say("dbg-test: cmdline too long");
        return;
    }
    auto b = std::make_unique<Dbg_Test_Build>();
    b->app = &app;
    b->log_fd = platform::fs::open_truncate_nofollow(log);
    if (b->log_fd < 0) {
        char msg[1200];
        std::snprintf(msg, sizeof msg, "dbg-test: cannot open log %s (err %d)", log.c_str(), errno);
        say(msg);
        return;
    }
    platform::process::Spawn_Options options;
    options.argv = args.argv;
    options.stdin_mode = platform::process::Stream::Null;
    platform::process::Spawn_Result started = platform::process::spawn(options, b->child);
    if (!started.ok) {
        platform::fs::close_fd(b->log_fd);
        say("dbg-test: " + platform::process::spawn_error_text(args.argv[0], started.error));
        return;
    }
    b->exe_path = exe;
    b->log_path = log;
    b->test_names = std::string(test_names);
    platform::process::Reader_Procs procs{append_to_log, nullptr};
    int out_fd = b->child.stdout_fd, err_fd = b->child.stderr_fd;
    b->child.stdout_fd = b->child.stderr_fd = -1;
    bool readers = platform::process::reader_start(b->out, out_fd, 65536, procs, &b->log_fd);
    readers = platform::process::reader_start(b->err, err_fd, 65536, procs, &b->log_fd) && readers;
    if (!readers) {
        platform::process::kill_and_reap(b->child);
        platform::process::reader_join(b->out, 10000);
        platform::process::reader_join(b->err, 10000);
        platform::fs::close_fd(b->log_fd);
        say("dbg-test: watcher-thread spawn failed");
        return;
    }
    run_cfg::test_build_active = true;
    Dbg_Test_Build* record = b.release();
    {
        std::lock_guard<std::mutex> starting(record->start_lock);
        record->watcher = std::thread(watch_build, record);
    }
    char msg[400];
    std::snprintf(msg, sizeof msg, "dbg-test: building %s ...", record->test_names.c_str());
    say(msg);
}

} // namespace windows
