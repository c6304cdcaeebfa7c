#pragma once
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>

#include "core/editor/cmd_project.h"
#include "core/plugin/editor_plugin.h"

namespace editor {
struct Editor;
}

// Native plugins: shared objects loaded into the process, told of every pane made and destroyed,
// and driving the editor through the host table. Plugins are never unloaded. UI thread only.
namespace plugin {

struct Plugin {
    std::pmr::string path; // canonical
    std::pmr::string name;
    void* library = nullptr;
    void (*on_editor_init)(EditorRef editor) = nullptr;
    void (*on_editor_destroy)(EditorRef editor) = nullptr;
    void (*shutdown)() = nullptr;
};

struct Load_Result {
    std::string message;
    int32_t result = 0; // 0 loaded, 1 that canonical path is loaded already, 2 failed
};

// The host's part of a pane's destruction (its own references, the debugger's, the language
// servers', the file tree's), run first by detach_editor.
extern void (*editor_closed_hook)(editor::Editor* e);

// Trimmed, "~/" taken from the home folder, made absolute against the working directory and
// cleaned lexically; empty when it cannot be.
std::string canonical_path(std::string_view path);

Load_Result load(std::string_view path);
// Every library of ~/.editor.plugins ending in ".so", in bytewise name order; failures are logged.
void scan_default_dir();
editor::Plugin_Load_Result load_from_command(std::string_view path);
// The text of :plugins.
std::string status_line();

// The pane tree's two hooks. Attaching makes the pane's Lua state before plugins hear of the pane;
// detaching closes it last.
void attach_editor(editor::Editor* e);
void detach_editor(editor::Editor* e);

using Text_Listener = void (*)(EditorRef editor, void* user);
// With a callback: adds the listener unless that triple is there already. With none: removes
// every listener of the editor registered with that user pointer.
void text_listener_add(editor::Editor* e, Text_Listener callback, void* user);
void _dispatch_text_changed(editor::Editor* e);

// At exit, once every pane has been destroyed: the shutdown calls in reverse load order, then
// the lists are freed. The libraries stay mapped.
void shutdown_all();

// The loaded plugins and attached editors, in their order (for tests and :plugins).
int64_t plugin_count();
const Plugin* plugin_at(int64_t index);
int64_t attached_count();
editor::Editor* attached_at(int64_t index);
int64_t listener_count();

// The one host table handed to every plugin.
const EditorHostApi* host_api();

// The plugin float of a pane: its callbacks are dropped and, when the open float is a Custom one
// the pane owns, it closes without calling on_cancel.
void _float_forget(editor::Editor* e);
bool _float_hooks_are_ours(const editor::Editor* e);

} // namespace plugin
