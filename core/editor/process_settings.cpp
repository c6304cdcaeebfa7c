/*
 * Holds settings shared by the whole process: the font family, the language-server overrides and
 * chat autoscroll. The font and override setters raise a counter, so a reader can notice a change
 * by comparing numbers instead of contents. The buffer checks judge by the editor's path alone.
 */
#include "core/editor/process_settings.h"

#include <algorithm>

#include "core/app_memory/app_memory.h"
#include "core/config/config.h"
#include "core/editor/editor.h"
#include "core/editor/exec_command.h"
#include "core/editor/status.h"
#include "core/syntax/lang.h"

namespace editor {

uint64_t font_changes = 0;
uint64_t lsp_server_override_changes = 0;
bool chat_autoscroll = true;

namespace {

std::pmr::string& font_family_value() {
    // Allocated once and never deleted, so no destructor runs at exit and late callers still find
    // it.
    static std::pmr::string* v = new std::pmr::string(app_memory::pool_resource());
    return *v;
}

std::pmr::string pool_copy(std::string_view s) {
    return std::pmr::string(s, app_memory::pool_resource());
}

} // namespace

std::string_view font_family() {
    return font_family_value();
}

void _set_font_family(std::string_view name) {
    // Replaces the string that font_family() returns a view of, so views taken earlier must not be
    // used afterwards.
    font_family_value() = pool_copy(name);
    font_changes += 1;
}

std::pmr::vector<Lsp_Server_Override>& lsp_server_overrides() {
    static auto* v = new std::pmr::vector<Lsp_Server_Override>(app_memory::pool_resource());
    return *v;
}

void lsp_server_override_set(std::string_view language, std::string_view command,
                             std::span<const std::string_view> args) {
    // Clearing first keeps one override per language; a replacement thus raises the counter twice.
    // The arguments must not point into the old override, which is gone before they are copied.
    lsp_server_override_clear(language);
    // Both separators count: /opt/bin/pylsp gives pylsp, and a command without any is its own
    // name.
    size_t slash = command.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? command : command.substr(slash + 1);
    Lsp_Server_Override o{pool_copy(language), pool_copy(name), pool_copy(command),
                          std::pmr::vector<std::pmr::string>(app_memory::pool_resource())};
    for (std::string_view a : args) o.args.push_back(pool_copy(a));
    auto& list = lsp_server_overrides();
    if (list.capacity() == 0) list.reserve(8);
    list.push_back(std::move(o));
    lsp_server_override_changes += 1;
}

bool lsp_server_override_clear(std::string_view language) {
    auto& list = lsp_server_overrides();
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const Lsp_Server_Override& o) { return o.language == language; });
    if (it == list.end()) return false;
    list.erase(it);
    lsp_server_override_changes += 1;
    return true;
}

void lsp_server_overrides_free_all() {
    auto& list = lsp_server_overrides();
    list.clear();
    list.shrink_to_fit();
    // Raised even if the list was already empty.
    lsp_server_override_changes += 1;
}

bool is_chat_buffer(const Editor* e) {
    return e && syntax::is_chat_name(editor_path(e));
}

bool is_markdown_buffer(const Editor* e) {
    if (!e) return false;
    // The painter asks for every row: the path is measured once.
    std::string_view p = editor_path(e);
    if (syntax::is_chat_name(p)) return true;
    // A bare ".md" has no name before the extension and does not count as Markdown.
    if (p.size() <= 3) return false;
    std::string_view ext = p.substr(p.size() - 3);
    return ext[0] == '.' && (ext[1] == 'm' || ext[1] == 'M') && (ext[2] == 'd' || ext[2] == 'D');
}

void chat_scroll_toggle(Editor* e, bool on, bool mark_by_hand, bool persist) {
    if (mark_by_hand) set_by_hand[static_cast<size_t>(Hand_Set::Chat_Autoscroll)] = true;
    chat_autoscroll = on;
    if (!persist) return;
    // An empty replacement removes the line. Autoscroll is on by default, so only the off state is
    // written.
    bool ok = config::persist_raw_line("set chatscroll", "");
    // The call stands before && ok so that it runs even when the first one failed.
    ok = config::persist_raw_line("set nochatscroll", on ? "" : "set nochatscroll") && ok;
    editor_set_status(e, _persist_note(on ? "chat autoscroll on" : "chat autoscroll off", ok));
}

} // namespace editor
