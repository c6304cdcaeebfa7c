#include "windows/workers/lsp_proc.h"

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/elog/elog.h"
#include "core/lsp/client.h"
#include "core/lsp/drain.h"
#include "core/lsp/inbound.h"
#include "core/lsp/registry.h"
#include "core/lsp/sync.h"
#include "core/panetree/panetree.h"
#include "core/syntax/lang.h"
#include "platform/fs.h"

namespace windows {

std::array<Lsp_Proc_Slot, lsp_slot_count> lsp_slots;
Lsp_Stop_Waits lsp_stop_waits;

namespace {

uint64_t last_generation = 0;
constexpr size_t read_size = 65536;
constexpr size_t stderr_line_cap = 1024;
constexpr size_t max_editors = 32;

void log_fmt(elog::Level level, const char* category, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
void log_fmt(elog::Level level, const char* category, const char* fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    elog::write(level, category, text);
}

Lsp_Proc_Slot* live_slot_named(std::string_view name) {
    for (Lsp_Proc_Slot& s : lsp_slots)
        if (s.used && !s.abandoned && s.name && name == s.name) return &s;
    return nullptr;
}

// On the reader thread: the chunk is framed and parsed here; only whole messages are posted, so
// that a long message costs the UI thread nothing until it is complete.
void stdout_chunk(void* ctx, const char* bytes, size_t length) {
    auto* slot = static_cast<Lsp_Proc_Slot*>(ctx);
    if (!slot->inbound) return;
    lsp::Inbound_Batch batch;
    lsp::inbound_feed(*slot->inbound, {bytes, length}, lsp::inbound_collect, &batch);
    if (!batch.first) return;
    auto* p = static_cast<Lsp_Output*>(app_memory::c_malloc(sizeof(Lsp_Output)));
    char* name = pool_strdup(slot->name);
    if (!p || !name) {
        app_memory::c_free(p);
        app_memory::c_free(name);
        lsp::inbound_free(batch.first); // the messages are dropped; the stream stays in step
        return;
    }
    *p = Lsp_Output{name, batch.first, slot->generation};
    if (!post_message(slot->window, wm_lsp_output, 0, reinterpret_cast<intptr_t>(p)))
        lsp_free_output(p);
}

void free_inbound(Lsp_Proc_Slot& s) {
    if (!s.inbound) return;
    s.inbound->~Inbound();
    app_memory::pool_resource()->deallocate(s.inbound, sizeof(lsp::Inbound), alignof(lsp::Inbound));
    s.inbound = nullptr;
}

void stdout_end(void* ctx) {
    auto* slot = static_cast<Lsp_Proc_Slot*>(ctx);
    // After a stop we asked for, the end is ours: reported late, it would stop a new server
    // started under the same name meanwhile.
    if (!slot->name || slot->reader.stop.load()) return;
    char* name = pool_strdup(slot->name);
    // The generation lets the UI tell this server's end from that of a successor of its name.
    if (name && !post_message(slot->window, wm_lsp_end, uintptr_t(slot->generation),
                              reinterpret_cast<intptr_t>(name)))
        app_memory::c_free(name);
}

// A server's standard error is its own chatter: each line goes to the log, never to the client.
void log_stderr_line(Lsp_Proc_Slot* slot) {
    if (!slot->err_line.empty() && slot->err_line.back() == '\r') slot->err_line.pop_back();
    if (!slot->err_line.empty())
        log_fmt(elog::Level::Debug, "win/lsp", "%s: %s", slot->name, slot->err_line.c_str());
    slot->err_line.clear();
}

void stderr_chunk(void* ctx, const char* bytes, size_t length) {
    auto* slot = static_cast<Lsp_Proc_Slot*>(ctx);
    for (size_t i = 0; i < length; i++) {
        if (bytes[i] == '\n') {
            log_stderr_line(slot);
        } else {
            slot->err_line.push_back(bytes[i]);
            if (slot->err_line.size() >= stderr_line_cap) log_stderr_line(slot);
        }
    }
}

void stderr_end(void* ctx) {
    log_stderr_line(static_cast<Lsp_Proc_Slot*>(ctx));
}

void flush_slot(Lsp_Proc_Slot& s) {
    if (!s.used || s.abandoned || !s.client) return;
    char piece[4096];
    for (size_t n; (n = lsp::pop_outbound(s.client, piece)) != 0;)
        writer_enqueue(s.writer, piece, int32_t(n));
}

void clear_slot(Lsp_Proc_Slot& s) {
    free_inbound(s);
    app_memory::c_free(s.name);
    s.name = nullptr;
    s.client = nullptr;
    s.process = platform::process::Child{};
    s.err_line.clear();
    s.window = Post_Target{};
    s.generation = 0;
    s.used = 0;
    s.abandoned = 0;
}

// The directory of the first open editor with a path, made absolute; empty without one.
std::string root_directory() {
    editor::Editor* all[max_editors];
    int64_t n = panetree::collect_editors(all);
    for (int64_t i = 0; i < n; i++) {
        char* path = lsp_editor_path_cstring(all[i]);
        if (!path) continue;
        if (!*path) {
            app_memory::c_free(path);
            continue;
        }
        std::string root = platform::fs::file_identity(path);
        app_memory::c_free(path);
        size_t slash = root.rfind('/');
        root.resize(slash == std::string::npos ? 0 : slash);
        return root;
    }
    return {};
}

// The tsserver.js of the TypeScript installed beside the server program, found as node finds the
// server's own "typescript" package: in the node_modules folder of each folder from the server's
// script upward. Empty when there is none.
std::string installed_tsserver(const std::string& program) {
    std::string script = platform::fs::resolved_identity(program);
    for (size_t cut = script.rfind('/'); cut != std::string::npos;
         cut = cut == 0 ? std::string::npos : script.rfind('/', cut - 1)) {
        std::string_view folder = std::string_view(script).substr(0, cut);
        if (folder.ends_with("/node_modules")) continue;
        std::string candidate = std::string(folder) + "/node_modules/typescript/lib/tsserver.js";
        if (platform::fs::is_regular_file(candidate)) return candidate;
    }
    return {};
}

// Whether a toolchain file's text may name a toolchain by path, in either form rustup reads (a
// TOML table, or a bare toolchain name). Judged on the side of caution: a `path` anywhere, an
// escape that could spell one in a quoted key, or a slash, outside whole-line comments (which are
// not skipped where a multi-line string could make a line look like one).
bool names_toolchain_path(std::string_view text) {
    bool comments =
        text.find("\"\"\"") == std::string_view::npos && text.find("'''") == std::string_view::npos;
    for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        size_t first = line.find_first_not_of(" \t\r");
        if (comments && first != std::string_view::npos && line[first] == '#') continue;
        if (line.find("path") != std::string_view::npos ||
            line.find_first_of("/\\") != std::string_view::npos)
            return true;
    }
    return false;
}

// The toolchain file the rustup proxy obeys for a program started in `folder` (an absolute path):
// rust-toolchain or rust-toolchain.toml in the nearest folder upward that has either. The one of
// them that names a toolchain path, or cannot be read to tell; empty when none does.
std::string toolchain_file_naming_a_path(const std::string& folder) {
    constexpr int64_t cap = 64 * 1024;
    for (size_t cut = folder.size(); cut != std::string::npos;
         cut = cut == 0 ? std::string::npos : folder.rfind('/', cut - 1)) {
        std::string_view dir = std::string_view(folder).substr(0, cut);
        if (cut != 0 && dir.ends_with('/')) continue;
        bool found = false;
        for (const char* file_name : {"rust-toolchain", "rust-toolchain.toml"}) {
            std::string file = std::string(dir) + "/" + file_name;
            if (!platform::fs::exists(file)) continue;
            found = true;
            std::pmr::string text(app_memory::pool_resource());
            if (platform::fs::read_named_file(file, cap, text) != platform::fs::Read_Error::None ||
                names_toolchain_path(text))
                return file;
        }
        if (found) return {};
    }
    return {};
}

// A refused start is tried again at every pass: each is said once while LSP stays on, and logged
// each time (with `detail` after the text when there is one).
struct Refusals_Told {
    bool typescript = false;
    bool rust_toolchain = false;
} refusals_told;

void refuse_start(bool& told, const char* text, const std::string& detail = {}) {
    if (!told) editor::status_popup_push(text, 3000);
    told = true;
    elog::write(elog::Level::Warn, "win/lsp", detail.empty() ? text : text + (": " + detail));
}

void start_server(const std::string& name, const Post_Target& window) {
    const lsp::Server_Config* row = lsp::config_by_name(name);
    if (!row) return;
    if (lsp::servers_in_use() >= lsp::server_capacity) {
        if (!lsp::server_limit_warned) {
            lsp::server_limit_warned = true;
            char text[512];
            std::snprintf(text, sizeof text, "lsp: server limit reached (%d) — %s not started",
                          int(lsp::server_capacity), name.c_str());
            editor::status_popup_push(text, 3000);
            elog::write(elog::Level::Error, "core/lsp", text);
        }
        lsp::note_start_failure(name, "server limit reached (" +
                                          std::to_string(lsp::server_capacity) + ")");
        return;
    }
    std::string command(row->command);
    std::string program = platform::process::find_executable(command);
    if (program.empty()) {
        log_fmt(elog::Level::Warn, "win/lsp",
                "LSP server '%s' not found on PATH; server not started", command.c_str());
        // A path to a file that is there but cannot run is no "not found".
        bool there = command.find('/') != std::string::npos && access(command.c_str(), F_OK) == 0;
        lsp::note_start_failure(
            name, platform::process::spawn_error_text(command, there ? EACCES : ENOENT));
        return;
    }
    std::string initialization_options;
    if (row->own_typescript) {
        std::string tsserver = installed_tsserver(program);
        if (tsserver.empty()) {
            char text[512];
            std::snprintf(text, sizeof text,
                          "lsp: no TypeScript installed beside %s \xE2\x80\x94 not started, so "
                          "that it does not run the workspace's",
                          command.c_str());
            refuse_start(refusals_told.typescript, text);
            return;
        }
        initialization_options = "{\"tsserver\":{\"path\":";
        lsp::_write_json_string(initialization_options, tsserver);
        initialization_options += "}}";
    }
    std::string root = root_directory();
    std::vector<std::string> env;
    if (row->own_rust_toolchain) {
        // The proxy looks from the folder it is started in; the server runs cargo in the root.
        char cwd[PATH_MAX];
        std::string file = root.empty() ? std::string() : toolchain_file_naming_a_path(root);
        if (file.empty() && getcwd(cwd, sizeof cwd)) file = toolchain_file_naming_a_path(cwd);
        if (!file.empty()) {
            char text[512];
            std::snprintf(
                text, sizeof text,
                "lsp: %s may name a toolchain path \xE2\x80\x94 %s not started, so that it "
                "does not run the workspace's",
                file.substr(file.rfind('/') + 1).c_str(), command.c_str());
            refuse_start(refusals_told.rust_toolchain, text, file);
            return;
        }
        // Nothing of the workspace's own is built or run: no build scripts, no procedural
        // macros, no check on save, and none of the compilers or wrappers its cargo
        // configuration names (which `cargo metadata` already runs).
        initialization_options = "{\"cargo\":{\"buildScripts\":{\"enable\":false}},"
                                 "\"procMacro\":{\"enable\":false},\"checkOnSave\":false}";
        std::vector<std::string_view> set{
            "RUSTC_WRAPPER=", "CARGO_BUILD_RUSTC_WRAPPER=", "RUSTC_WORKSPACE_WRAPPER=",
            "CARGO_BUILD_RUSTC_WORKSPACE_WRAPPER="};
        if (!getenv("RUSTC") || !*getenv("RUSTC")) set.emplace_back("RUSTC=rustc");
        env = platform::process::environment_with(set);
    }
    std::vector<std::string> argv{program};
    for (std::string_view a : row->args) argv.emplace_back(a);
    platform::process::Spawn_Options so;
    so.argv = argv;
    so.env = env;
    platform::process::Child child;
    platform::process::Spawn_Result r = platform::process::spawn(so, child);
    if (!r.ok) {
        log_fmt(elog::Level::Error, "win/lsp",
                "process start failed for LSP server '%s' (errno=%d)", command.c_str(), r.error);
        lsp::note_start_failure(name, platform::process::spawn_error_text(program, r.error));
        return;
    }
    Lsp_Proc_Slot* slot = lsp_slot_alloc();
    if (!slot) {
        lsp::note_start_failure(name, "no free server slot");
        platform::process::kill_and_reap(child);
        platform::process::close_fd(child.stdin_fd);
        platform::process::close_fd(child.stdout_fd);
        platform::process::close_fd(child.stderr_fd);
        return;
    }
    clear_slot(*slot);
    slot->used = 1;
    slot->name = pool_strdup(name.c_str());
    slot->client = lsp::create();
    slot->process = child;
    slot->window = window;
    slot->generation = ++last_generation;
    int stdin_fd = child.stdin_fd;
    slot->process.stdin_fd = slot->process.stdout_fd = slot->process.stderr_fd = -1;
    if (!slot->name || !slot->client) {
        lsp::note_start_failure(name, "out of memory");
        platform::process::close_fd(stdin_fd);
        platform::process::close_fd(child.stdout_fd);
        platform::process::close_fd(child.stderr_fd);
        lsp_slot_stop(slot);
        return;
    }
    if (!writer_start(slot->writer, stdin_fd, window, Writer_Language_Server)) {
        elog::write(elog::Level::Error, "win/lsp", "lsp writer-thread spawn failed");
        lsp::note_start_failure(name, "its input thread did not start");
        platform::process::close_fd(stdin_fd);
        platform::process::close_fd(child.stdout_fd);
        platform::process::close_fd(child.stderr_fd);
        lsp_slot_stop(slot);
        return;
    }
    lsp::initialize(slot->client, root.c_str(), initialization_options);
    if (!lsp::server_register(slot->name, slot->client)) {
        lsp::note_start_failure(name, "it could not be registered");
        platform::process::close_fd(child.stdout_fd);
        platform::process::close_fd(child.stderr_fd);
        lsp_slot_stop(slot);
        return;
    }
    void* in = app_memory::pool_resource()->allocate(sizeof(lsp::Inbound), alignof(lsp::Inbound));
    slot->inbound = new (in) lsp::Inbound(lsp::fresh_arenas());
    slot->inbound->request_kinds = slot->client->request_kinds;
    bool readers = platform::process::reader_start(slot->reader, child.stdout_fd, read_size,
                                                   {stdout_chunk, stdout_end}, slot);
    if (readers)
        readers = platform::process::reader_start(slot->err_reader, child.stderr_fd, read_size,
                                                  {stderr_chunk, stderr_end}, slot);
    else
        platform::process::close_fd(child.stderr_fd);
    if (!readers) {
        lsp::note_start_failure(name, "its output threads did not start");
        lsp::server_unregister(slot->name);
        lsp_slot_stop(slot);
    }
}

} // namespace

void lsp_free_output(Lsp_Output* p) {
    if (!p) return;
    lsp::inbound_free(p->messages);
    app_memory::c_free(p->name);
    app_memory::c_free(p);
}

char* pool_strdup(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text);
    auto* copy = static_cast<char*>(app_memory::c_malloc(n + 1));
    if (copy) std::memcpy(copy, text, n + 1);
    return copy;
}

char* lsp_editor_path_cstring(const editor::Editor* e) {
    if (!e) return nullptr;
    std::string_view p = lsp::_editor_file_path(e);
    auto* copy = static_cast<char*>(app_memory::c_malloc(p.size() + 1));
    if (!copy) return nullptr;
    if (!p.empty()) std::memcpy(copy, p.data(), p.size());
    copy[p.size()] = 0;
    return copy;
}

Lsp_Proc_Slot* lsp_slot_alloc() {
    for (Lsp_Proc_Slot& s : lsp_slots)
        if (!s.used) return &s;
    return nullptr;
}

void lsp_ensure_servers(const Post_Target& window) {
    if (!lsp::enabled || !panetree::state) return;
    // Each pass tries again every server the tab needs, so it says afresh which ones failed.
    lsp::start_failures.clear();
    editor::Editor* eds[max_editors];
    size_t n = lsp::_active_tab_editors(eds);
    for (size_t i = 0; i < n; i++) {
        char* path = lsp_editor_path_cstring(eds[i]);
        if (!path) continue;
        syntax::File_Type_Lookup ft = syntax::file_type_for_path(path);
        app_memory::c_free(path);
        std::string name(lsp::config_for_language(ft.found ? ft.row.lsp_id : ""));
        if (name.empty()) continue;
        bool registered = false;
        for (const lsp::Server_Entry& e : lsp::servers)
            registered |= e.used && std::string_view(e.name) == name;
        if (registered || live_slot_named(name)) continue;
        start_server(name, window);
    }
}

void lsp_flush_all() {
    for (Lsp_Proc_Slot& s : lsp_slots) flush_slot(s);
}

void lsp_pump(const Post_Target& window) {
    if (!lsp::enabled) return;
    lsp_ensure_servers(window);
    lsp::sync_buffer();
    lsp_flush_all();
}

void lsp_on_server_output(Lsp_Output* p) {
    if (!p) return;
    Lsp_Proc_Slot* slot = p->name ? live_slot_named(p->name) : nullptr;
    if (slot && slot->client && slot->generation == p->generation) {
        lsp::feed_parsed(slot->client, p->messages);
        p->messages = nullptr;
        lsp::drain_events();
        lsp::sync_buffer();
        lsp_flush_all();
    }
    lsp_free_output(p);
}

void lsp_on_server_end(const char* name, uint64_t generation) {
    Lsp_Proc_Slot* slot = name ? live_slot_named(name) : nullptr;
    if (slot && slot->generation == generation) lsp_stop_server(name);
}

int64_t lsp_unsent_bytes(const lsp::Client* client) {
    for (Lsp_Proc_Slot& s : lsp_slots)
        if (s.used && !s.abandoned && s.client == client) return writer_pending_bytes(s.writer);
    return 0;
}

bool editor_has_lsp(editor::Editor* e) {
    return lsp::server_for_editor(e) != nullptr;
}

void lsp_stop_server(const char* name) {
    if (!name) return;
    Lsp_Proc_Slot* slot = live_slot_named(name);
    if (!slot) return;
    // The slot's name outlives the caller's copy only until the slot is released.
    std::string key(name);
    if (lsp::Client* c = slot->client) {
        if (c->state == lsp::State::Ready) {
            c->shutdown_id = c->next_id++;
            lsp::_send_request(c, c->shutdown_id, "shutdown", "null");
            c->state = lsp::State::ShuttingDown;
        }
        flush_slot(*slot);
    }
    writer_wait_drained(slot->writer, lsp_stop_waits.drain_ms);
    platform::process::wait_exit(slot->process, lsp_stop_waits.exit_ms);
    lsp::server_unregister(key.c_str());
    lsp_slot_stop(slot);
}

void lsp_slot_stop(Lsp_Proc_Slot* slot) {
    if (!slot || !slot->used || slot->abandoned) return;
    platform::process::reader_request_stop(slot->reader);
    platform::process::reader_request_stop(slot->err_reader);
    writer_stop(slot->writer);
    platform::process::kill_group(slot->process, SIGKILL);
    bool writer_ended = writer_join(slot->writer, lsp_stop_waits.join_ms);
    bool reader_ended = platform::process::reader_join(slot->reader, lsp_stop_waits.join_ms);
    bool err_ended = platform::process::reader_join(slot->err_reader, lsp_stop_waits.join_ms);
    platform::process::kill_and_reap(slot->process); // no zombie is left either way
    if (!writer_ended || !reader_ended || !err_ended) {
        slot->abandoned = 1;
        elog::write(elog::Level::Warn, "win/lsp",
                    "lsp reader/writer thread did not exit after child kill; abandoning slot");
        return;
    }
    lsp::destroy(slot->client);
    clear_slot(*slot);
}

void lsp_stop_all() {
    editor::Editor* all[max_editors];
    int64_t n = panetree::collect_editors(all);
    for (int64_t i = 0; i < n; i++) lsp::close_editor(all[i]);
    lsp_flush_all();
    std::vector<std::string> names;
    for (Lsp_Proc_Slot& s : lsp_slots)
        if (s.used && !s.abandoned && s.name) names.emplace_back(s.name);
    for (const std::string& name : names) lsp_stop_server(name.c_str());
    lsp::enabled = false;
    lsp::start_failures.clear();
    refusals_told = Refusals_Told{};
}

} // namespace windows
