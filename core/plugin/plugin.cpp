/*
 * Brings native plugins into the process and passes pane and text events on to them. load resolves
 * a library's entry points, checks its ABI version, runs its init with the host table, records it
 * and then announces the panes already attached; attach_editor and detach_editor announce later
 * panes to the recorded plugins. Text changes come in through a hook that attach_editor sets on
 * the pane, and go out to that pane's listeners. Plugins, panes and listeners share one heap
 * object, made on demand, so shutdown_all has to follow the last detach: a later detach would make
 * it anew.
 */
#include "core/plugin/plugin.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <unistd.h>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/buffer/scratch.h"
#include "core/editor/editor.h"
#include "core/elog/elog.h"
#include "core/float/float.h"
#include "core/script/script.h"
#include "platform/dl.h"
#include "platform/fs.h"

namespace plugin {

void (*editor_closed_hook)(editor::Editor* e) = nullptr;

namespace {

// The three fields together identify a registration. The user pointer is compared and handed back,
// and is not dereferenced here.
struct Listener {
    editor::Editor* editor = nullptr;
    Text_Listener callback = nullptr;
    void* user = nullptr;
};

// Made on first use, freed by shutdown_all.
struct Lists {
    std::pmr::vector<Plugin> plugins{app_memory::pool_resource()};
    std::pmr::vector<editor::Editor*> attached{app_memory::pool_resource()};
    std::pmr::vector<Listener> listeners{app_memory::pool_resource()};
};

// Null before first use and again after shutdown_all. The count functions and the dispatcher test
// it directly, so asking does not create the lists.
Lists* g_lists = nullptr;

Lists& lists() {
    if (!g_lists) g_lists = new Lists();
    return *g_lists;
}

// Turns a failed allocation into false. The vector then keeps the elements it had.
template <class Vector, class T> bool append(Vector& v, T&& value) {
    try {
        v.push_back(std::forward<T>(value));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Each view is passed as a length and a pointer, so fmt must use "%.*s"; printf ignores the second
// pair when fmt has one placeholder. snprintf returns the length it wanted: for 9000, the min cuts
// the result to the 8191 bytes that were stored.
std::string format(const char* fmt, std::string_view a, std::string_view b = {}) {
    char buf[8192];
    int n = std::snprintf(buf, sizeof buf, fmt, static_cast<int>(a.size()), a.data(),
                          static_cast<int>(b.size()), b.data());
    if (n < 0) return {};
    return std::string(buf, static_cast<size_t>(std::min<int>(n, sizeof buf - 1)));
}

Load_Result failed(std::string message) {
    return {std::move(message), 2};
}

template <class F> F look_up(void* library, const char* name) {
    return reinterpret_cast<F>(platform::dl::symbol(library, name));
}

EditorRef ref(editor::Editor* e) {
    return reinterpret_cast<EditorRef>(e);
}

} // namespace

std::string canonical_path(std::string_view path) {
    std::string_view t = trim(path);
    if (t.empty()) return {};
    std::string full;
    if (t.starts_with("~/")) {
        std::string home = platform::fs::home_dir();
        if (home.empty()) return {};
        // Dropping just the "~" keeps the slash: with home "/home/u", "~/p.so" becomes
        // "/home/u/p.so".
        full = home + std::string(t.substr(1));
    } else {
        full = std::string(t);
    }
    if (!full.starts_with('/')) {
        char cwd[4096];
        // On Linux getcwd may succeed with a path starting "(unreachable)", which cannot serve as
        // an absolute prefix.
        if (!::getcwd(cwd, sizeof cwd) || cwd[0] != '/') return {};
        full = std::string(cwd) + "/" + full;
    }
    return platform::fs::clean_absolute(full);
}

Load_Result load(std::string_view path) {
    std::string canonical = canonical_path(path);
    // The message quotes the path as it was given, blanks included, since the canonical one may be
    // empty.
    if (canonical.empty() || canonical == "/") return failed(format("bad path '%.*s'", path));
    Lists& l = lists();
    for (const Plugin& p : l.plugins)
        if (std::string_view(p.path) == canonical) return {{}, 1};

    platform::dl::Opened lib = platform::dl::open(canonical);
    if (!lib.handle) return failed(format("cannot load %.*s: %.*s", canonical, lib.error));
    using Abi_Fn = int32_t (*)();
    using Init_Fn = int32_t (*)(const EditorHostApi*);
    using Name_Fn = const char* (*)();
    auto abi_version = look_up<Abi_Fn>(lib.handle, "editor_plugin_abi_version");
    auto init = look_up<Init_Fn>(lib.handle, "editor_plugin_init");
    auto name_fn = look_up<Name_Fn>(lib.handle, "editor_plugin_name");
    Plugin p;
    p.on_editor_init =
        look_up<decltype(p.on_editor_init)>(lib.handle, "editor_plugin_on_editor_init");
    p.on_editor_destroy =
        look_up<decltype(p.on_editor_destroy)>(lib.handle, "editor_plugin_on_editor_destroy");
    p.shutdown = look_up<decltype(p.shutdown)>(lib.handle, "editor_plugin_shutdown");

    // From here until the plugin is recorded, each failure has to go through this, or the library
    // would stay mapped with no record of it.
    auto refuse = [&](std::string message) {
        platform::dl::close(lib.handle);
        return failed(std::move(message));
    };
    if (!abi_version)
        return refuse(
            format("%.*s is not an editor plugin (no editor_plugin_abi_version)", canonical));
    // The version is compared before init runs, so a plugin built for another layout is not handed
    // the host table.
    if (int32_t v = abi_version(); v != EDITOR_PLUGIN_ABI_VERSION) {
        char buf[64];
        std::snprintf(buf, sizeof buf, ": ABI v%d, host expects v%d", v, EDITOR_PLUGIN_ABI_VERSION);
        return refuse(canonical + buf);
    }
    if (!init) return refuse(format("%.*s: missing editor_plugin_init", canonical));
    if (init(host_api()) == 0) return refuse(format("%.*s: editor_plugin_init failed", canonical));

    std::string_view name = canonical;
    // The fallback name is the file name: in "/a/b.so" the last slash is at 2, so three bytes go
    // and "b.so" stays. It is a view into canonical, copied below.
    name.remove_prefix(name.rfind('/') + 1);
    const char* given = name_fn ? name_fn() : nullptr;
    if (given && *given) name = given;
    p.library = lib.handle;
    p.path = std::pmr::string(canonical, app_memory::pool_resource());
    p.name = std::pmr::string(name, app_memory::pool_resource());
    // The log text and the callback are taken now because p is moved from in the append.
    std::string logged = format("loaded %.*s (%.*s)", p.name, p.path);
    auto on_editor_init = p.on_editor_init;
    if (!append(l.plugins, std::move(p))) return refuse("out of memory");
    elog::write(elog::Level::Info, "plugin", logged);

    // A plugin loaded at run time hears of every pane already open; the list is read again after
    // each call, since the plugin may open or close panes from inside it.
    if (on_editor_init)
        for (size_t k = 0; k < lists().attached.size(); ++k)
            on_editor_init(ref(lists().attached[k]));
    return {{}, 0};
}

void scan_default_dir() {
    std::string home = platform::fs::home_dir();
    if (home.empty()) return;
    const std::string dir = home + "/.editor.plugins";
    std::vector<std::string> names;
    bool listed = platform::fs::read_dir(dir, [&](const platform::fs::Dir_Entry_View& entry) {
        if (!entry.is_dir && entry.name.ends_with(".so")) names.emplace_back(entry.name);
    });
    if (!listed) return;
    // std::string compares as unsigned bytes, a prefix first.
    std::sort(names.begin(), names.end());
    // Loading starts after the folder has been read, so load order follows the sort. Result 1,
    // already loaded, is passed over without a log line.
    for (const std::string& name : names) {
        Load_Result r = load(dir + "/" + name);
        if (r.result == 2) elog::write(elog::Level::Error, "plugin", r.message);
    }
}

editor::Plugin_Load_Result load_from_command(std::string_view path) {
    Load_Result r = load(path);
    return {std::move(r.message), r.result};
}

std::string status_line() {
    const auto& plugins = lists().plugins;
    if (plugins.empty()) return "no plugins loaded";
    std::string out =
        std::to_string(plugins.size()) + (plugins.size() == 1 ? " plugin:" : " plugins:");
    for (const Plugin& p : plugins) {
        out += ' ';
        out += p.name;
        out += " (";
        out += p.path;
        out += ')';
    }
    return out;
}

void attach_editor(editor::Editor* e) {
    if (!e) return;
    script::InitEditor(e);
    Lists& l = lists();
    // A pane attached twice is announced to the plugins once.
    if (std::find(l.attached.begin(), l.attached.end(), e) != l.attached.end()) return;
    if (!append(l.attached, e)) return;
    // Set before the plugins are called, so a listener registered inside on_editor_init already
    // hears changes that later plugins make.
    e->plugin_text_changed_hook = _dispatch_text_changed;
    for (size_t k = 0; k < lists().plugins.size(); ++k)
        if (auto f = lists().plugins[k].on_editor_init) f(ref(e));
}

void detach_editor(editor::Editor* e) {
    if (!e) return;
    if (editor_closed_hook) editor_closed_hook(e);
    for (size_t k = 0; k < lists().plugins.size(); ++k)
        if (auto f = lists().plugins[k].on_editor_destroy) f(ref(e));
    // The pane leaves the lists after the destroy callbacks, so listeners added from inside them
    // are erased too.
    Lists& l = lists();
    std::erase(l.attached, e);
    std::erase_if(l.listeners, [e](const Listener& x) { return x.editor == e; });
    e->plugin_text_changed_hook = nullptr;
    if (_float_hooks_are_ours(e)) _float_forget(e);
    script::CloseEditor(e);
}

void text_listener_add(editor::Editor* e, Text_Listener callback, void* user) {
    if (!e) return;
    auto& v = lists().listeners;
    if (callback) {
        for (const Listener& x : v)
            if (x.editor == e && x.callback == callback && x.user == user) return;
        append(v, Listener{e, callback, user});
        return;
    }
    // The last listener fills the gap, so k stays put to examine it, and order is not kept.
    // Removing user 1 from users [1, 1, 10] gives [10, 1] with k at 0, then [10].
    for (size_t k = 0; k < v.size();) {
        if (v[k].editor == e && v[k].user == user) {
            v[k] = v.back();
            v.pop_back();
        } else {
            ++k;
        }
    }
}

void _dispatch_text_changed(editor::Editor* e) {
    if (!e || !g_lists || g_lists->listeners.empty()) return;
    // Callbacks may add or remove listeners: those changes count from the next dispatch.
    buffer::Scratch_Scope scope;
    std::pmr::vector<Listener> now(scope.resource());
    for (const Listener& x : g_lists->listeners)
        if (x.editor == e && x.callback) now.push_back(x);
    // A listener removed by an earlier callback is still called in this round, so its user pointer
    // must stay valid until the loop ends.
    for (const Listener& x : now) x.callback(ref(e), x.user);
}

void shutdown_all() {
    if (!g_lists) return;
    // The decrement sits in the test because size_t cannot go below zero: with two plugins, k
    // takes 1, then 0.
    for (size_t k = g_lists->plugins.size(); k-- > 0;)
        if (auto f = g_lists->plugins[k].shutdown) f();
    delete g_lists;
    g_lists = nullptr;
}

int64_t plugin_count() {
    return g_lists ? static_cast<int64_t>(g_lists->plugins.size()) : 0;
}

// The pointer goes stale when a later load makes the vector grow, and at shutdown_all.
const Plugin* plugin_at(int64_t index) {
    if (index < 0 || index >= plugin_count()) return nullptr;
    return &g_lists->plugins[static_cast<size_t>(index)];
}

int64_t attached_count() {
    return g_lists ? static_cast<int64_t>(g_lists->attached.size()) : 0;
}

editor::Editor* attached_at(int64_t index) {
    if (index < 0 || index >= attached_count()) return nullptr;
    return g_lists->attached[static_cast<size_t>(index)];
}

int64_t listener_count() {
    return g_lists ? static_cast<int64_t>(g_lists->listeners.size()) : 0;
}

} // namespace plugin
