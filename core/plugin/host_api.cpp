// The host procedures handed to native plugins: thin wrappers that check what they are given and
// pass the work to the editor's own operations.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/api/ops.h"
#include "core/api/queue.h"
#include "core/api/value.h"
#include "core/app_memory/app_memory.h"
#include "core/buffer/scratch.h"
#include "core/editor/bindings.h"
#include "core/editor/cmd_settings.h"
#include "core/editor/editor.h"
#include "core/editor/exec_command.h"
#include "core/editor/ghost.h"
#include "core/editor/handle_key.h"
#include "core/editor/process_settings.h"
#include "core/editor/register.h"
#include "core/editor/run_command.h"
#include "core/editor/status.h"
#include "core/editor/theme.h"
#include "core/editor/undo.h"
#include "core/editor/view.h"
#include "core/elog/elog.h"
#include "core/float/float.h"
#include "core/host/pane_actions.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "core/plugin/plugin.h"
#include "core/tags/tags.h"

// Plugins are compiled on their own against this layout, so a moved slot would make them call the
// wrong procedure. Two 4-byte counts and 71 pointers of 8 bytes make 8 + 71 * 8 = 576; slot n lies
// at 8 + 8n, which puts slot 70 at 568.
static_assert(sizeof(EditorHostApi) == 576, "the host table is 576 bytes");
static_assert(offsetof(EditorHostApi, api_list) == 568, "slot 70 lies at offset 568");
static_assert(offsetof(EditorHostApi, status) == 8, "slot 0 follows the two counts");
// Six string pointers fill 48 bytes, then three single bytes and five reserved ones bring the item
// to 56 without hidden padding.
static_assert(sizeof(EditorFloatItem) == 56 && offsetof(EditorFloatItem, kind) == 48);
static_assert(sizeof(EditorFloatOptions) == 48 && offsetof(EditorFloatOptions, user) == 40);
static_assert(sizeof(EditorDiagnostic) == 272 && offsetof(EditorDiagnostic, message) == 16);

namespace plugin {

namespace {

using editor::Editor;

Editor* ed(EditorRef e) {
    return reinterpret_cast<Editor*>(e);
}

EditorRef ref(Editor* e) {
    return reinterpret_cast<EditorRef>(e);
}

// The thread the table was handed out on, the UI thread: only there may a call touch the editor.
std::atomic<std::thread::id> owner{};
// Atomic because the refused calls come from other threads, possibly several at once.
std::atomic<int64_t> refused_calls{0};

// The gate in front of the host procedures. Until host_api() has run, owner holds the id that
// belongs to no thread, so calls are refused. The thread check comes first, since a foreign thread
// must not get as far as the memory set-up. Callers can't tell the two causes of false apart and
// give the plugin their empty answer.
bool ready() {
    if (std::this_thread::get_id() != owner.load(std::memory_order_relaxed)) {
        // Said the first time and then once in every 1024, so that a busy thread cannot flood the
        // log.
        int64_t n = refused_calls.fetch_add(1) + 1;
        if (n == 1 || n % 1024 == 0)
            elog::write(elog::Level::Warn, "plugin",
                        "a host call from a thread other than the UI thread is refused (" +
                            std::to_string(n) + " so far)");
        return false;
    }
    return app_memory::initialize(1024);
}

void set_len(size_t* out_len, size_t n) {
    if (out_len) *out_len = n;
}

// A NUL-terminated copy on the C heap for the plugin to free with str_free.
char* copy_out(std::string_view text, size_t* out_len) {
    // Zero first, so that a failed allocation gives null with length 0 instead of a length without
    // bytes.
    set_len(out_len, 0);
    char* p = static_cast<char*>(std::malloc(text.size() + 1));
    if (!p) return nullptr;
    // An empty view may carry a null pointer, which memcpy must not be given even for 0 bytes.
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    set_len(out_len, text.size());
    return p;
}

std::string_view text_of(const char* s) {
    return s ? std::string_view(s) : std::string_view();
}

// A pane's edit batch with its own temporary memory, which is released once the outermost batch
// has closed.
template <class F> void in_edit_scope(Editor* e, F&& work) {
    // Batches can nest, since a command run for a plugin may call back into the table. The tag has
    // to be taken ahead of the work, because editor_end_edit is given the state from the start of
    // the batch.
    buffer::Rope_Tag before = editor::editor_begin_edit(e);
    // Set up before the work so that it can tell afterwards whether e was closed; if so, e must
    // not be touched again, not even to end the batch.
    panetree::Open_Note ran_in(e);
    work();
    // A command that replaced every pane (a project switch) took this editor with it.
    if (ran_in.closed()) return;
    editor::editor_end_edit(e, before);
    // An inner call leaves the arena alone, because the batch around it may still be using memory
    // from it.
    if (e->edit_depth == 0) e->arena.rewind(0);
}

int64_t text_len(const Editor* e) {
    return e->rope ? buffer::rope_len(e->rope) : 0;
}

// ---- messages, commands and keys

void h_status(EditorRef e, const char* msg) {
    if (!ready() || !e || !msg) return;
    editor::editor_set_status(ed(e), msg);
}

void h_log(int32_t level, const char* category, const char* msg) {
    if (!ready()) return;
    auto l = level >= 0 && level <= 5 ? static_cast<elog::Level>(level) : elog::Level::Info;
    elog::write(l, category ? category : "plugin", text_of(msg));
}

int32_t h_run_command(EditorRef e, const char* cmd) {
    if (!ready() || !e || !cmd) return 0;
    editor::Action action = editor::Action::None;
    // Declared ahead of the batch, so it still covers the closing of the batch in in_edit_scope.
    editor::Script_Call_Scope plugin;
    in_edit_scope(ed(e), [&] { action = editor::run_command(ed(e), cmd); });
    return static_cast<int32_t>(action);
}

int32_t h_handle_key(EditorRef e, int32_t key, uint32_t rune) {
    if (!ready() || !e) return 0;
    editor::Action action = editor::Action::None;
    editor::Script_Call_Scope plugin;
    in_edit_scope(ed(e), [&] {
        action = editor::handle_key(ed(e), static_cast<editor::Key>(key), char32_t(rune));
    });
    return static_cast<int32_t>(action);
}

// An empty name or a null function is refused here. user is handed on as it is and comes back to
// the plugin's function, so the plugin has to keep it valid.
int32_t h_register_command(EditorRef e, const char* name, EditorCommandFn fn, void* user) {
    if (!ready() || !e || !name || !*name || !fn) return 0;
    // The editor calls it as (Editor*, void*): the same pointer, under its own type.
    return editor::RegisterCommand(ed(e), name, reinterpret_cast<void (*)(Editor*, void*)>(fn),
                                   user);
}

int32_t h_map_builtin(EditorRef e, const char* mode, const char* keys, const char* command) {
    if (!ready() || !e || !mode || !keys || !command) return 0;
    return editor::editor_map_key(ed(e), mode, keys, command) ? 1 : 0;
}

int32_t h_map_cmd(EditorRef e, const char* mode, const char* keys, const char* name) {
    if (!ready() || !e || !mode || !keys || !name) return 0;
    return editor::_upsert_user_cmd_chord(ed(e), mode, keys, name) ? 1 : 0;
}

// The one host procedure without a ready() check on its path: free() touches no editor state, so a
// copy can be released from any thread. It has to stay the partner of the malloc in copy_out; a
// null pointer is fine.
void h_str_free(void* p) {
    std::free(p);
}

// ---- text

int64_t h_line_count(EditorRef e) {
    if (!ready() || !e || !ed(e)->rope) return 0;
    return buffer::rope_line_count(ed(e)->rope);
}

int64_t h_length(EditorRef e) {
    if (!ready() || !e) return 0;
    return text_len(ed(e));
}

// An existing line, empty or not, is text; only a line outside the text is null.
char* h_get_line(EditorRef e, int64_t line, size_t* out_len) {
    set_len(out_len, 0);
    if (!ready() || !e || !ed(e)->rope || line < 0) return nullptr;
    if (line >= buffer::rope_line_count(ed(e)->rope)) return nullptr;
    // The line may be pieced together in scratch memory, which lasts until the scope ends;
    // copy_out has made the plugin's copy by then.
    buffer::Scratch_Scope scope;
    return copy_out(buffer::rope_get_line(ed(e)->rope, line, scope.resource()), out_len);
}

char* h_get_content(EditorRef e, size_t* out_len) {
    set_len(out_len, 0);
    if (!ready() || !e) return nullptr;
    buffer::Scratch_Scope scope;
    // No rope is empty text, not a failure, so the plugin gets an empty string; null is left for a
    // refused call or a failed allocation.
    if (!ed(e)->rope) return copy_out({}, out_len);
    return copy_out(buffer::rope_text(ed(e)->rope, scope.resource()), out_len);
}

// Only bytes that exist: the range is clamped to the text.
char* h_get_substring(EditorRef e, int64_t offset, int64_t len, size_t* out_len) {
    set_len(out_len, 0);
    if (!ready() || !e) return nullptr;
    if (len <= 0) return copy_out({}, out_len);
    int64_t total = text_len(ed(e));
    // With 10 bytes of text, offset -3 and len 5 give start 0 and end 2: the part before the text
    // is cut off, not moved. Offset 8 and len 5 give 8 to 10, two bytes.
    int64_t start = std::clamp<int64_t>(offset, 0, total);
    int64_t end = 0;
    // len is above 0 here, so the sum can overflow only upwards, and the end of the text is then
    // the right limit.
    if (__builtin_add_overflow(offset, len, &end)) end = total;
    end = std::clamp<int64_t>(end, start, total);
    // Also the way out for an editor without a rope: its total is 0, so rope_substring isn't
    // reached with a null rope.
    if (end == start) return copy_out({}, out_len);
    buffer::Scratch_Scope scope;
    return copy_out(buffer::rope_substring(ed(e)->rope, start, end - start, scope.resource()),
                    out_len);
}

int64_t h_offset_for_line(EditorRef e, int64_t line) {
    if (!ready() || !e || !ed(e)->rope || line <= 0) return 0;
    if (line >= buffer::rope_line_count(ed(e)->rope)) return text_len(ed(e));
    return buffer::rope_line_start(ed(e)->rope, line);
}

int32_t h_insert(EditorRef e, int64_t offset, const char* bytes, int64_t len) {
    if (!ready() || !e || !bytes || len <= 0) return 0;
    Editor* x = ed(e);
    in_edit_scope(x, [&] {
        // len sets the end of the bytes, so the inserted text may contain NULs. The call returns
        // the rope with the new text, which has to be stored back for the editor to see the
        // change.
        x->rope = buffer::rope_insert(x->rope, offset, std::string_view(bytes, size_t(len)),
                                      editor::rope_alloc(x));
        x->modified = true;
    });
    return 1;
}

int32_t h_delete(EditorRef e, int64_t offset, int64_t len) {
    if (!ready() || !e || len <= 0) return 0;
    Editor* x = ed(e);
    in_edit_scope(x, [&] {
        x->rope = buffer::rope_delete(x->rope, offset, len, editor::rope_alloc(x));
        x->modified = true;
        // The cut may have taken the text under the cursor, so it is pulled back in once the new
        // rope is in place and before the batch closes.
        if (x->cursor) buffer::cursor_clamp_to_buffer(x->cursor, x->rope);
    });
    return 1;
}

// ---- cursor, view and mode

int64_t h_cursor_row(EditorRef e) {
    return ready() && e && ed(e)->cursor ? ed(e)->cursor->line : 0;
}

int64_t h_cursor_col(EditorRef e) {
    return ready() && e && ed(e)->cursor ? ed(e)->cursor->col : 0;
}

int64_t h_scroll_row(EditorRef e) {
    return ready() && e && ed(e)->cursor ? ed(e)->cursor->top : 0;
}

int64_t h_byte_offset(EditorRef e) {
    if (!ready() || !e || !ed(e)->cursor || !ed(e)->rope) return 0;
    return buffer::rope_line_start(ed(e)->rope, ed(e)->cursor->line) + ed(e)->cursor->col;
}

void h_goto_position(EditorRef e, int64_t line, int64_t col) {
    if (!ready() || !e || !ed(e)->cursor || !ed(e)->rope) return;
    Editor* x = ed(e);
    buffer::cursor_set(x->cursor, x->rope, std::max<int64_t>(line, 0), std::max<int64_t>(col, 0),
                       x->mode != editor::Mode::Insert);
}

void h_goto_line(EditorRef e, int64_t line) {
    h_goto_position(e, line, 0);
}

void h_center_on_line(EditorRef e, int64_t line) {
    if (!ready() || !e) return;
    editor::editor_center_on_line(ed(e), std::max<int64_t>(line, 0));
}

int32_t h_get_mode(EditorRef e) {
    return ready() && e ? static_cast<int32_t>(ed(e)->mode) : 0;
}

void h_enter_visual_char(EditorRef e) {
    if (!ready() || !e) return;
    Editor* x = ed(e);
    if (x->mode != editor::Mode::Normal || !x->cursor) return;
    x->mode = editor::Mode::Visual;
    x->visual_anchor_line = x->cursor->line;
    x->visual_anchor_col = x->cursor->col;
}

void h_exit_visual(EditorRef e) {
    // Any other mode is left as it is, so a stray call can't throw the user out of Insert mode.
    if (!ready() || !e || !editor::is_visual(ed(e)->mode)) return;
    ed(e)->mode = editor::Mode::Normal;
}

void h_enter_results(EditorRef e) {
    if (!ready() || !e) return;
    ed(e)->mode = editor::Mode::Results;
    ed(e)->cmdline_from_results = false;
}

// ---- file, buffer state, search and suggestion

char* h_get_filename(EditorRef e, size_t* out_len) {
    set_len(out_len, 0);
    if (!ready() || !e) return nullptr;
    std::string_view path = editor::editor_path(ed(e));
    return path.empty() ? nullptr : copy_out(path, out_len);
}

char* h_get_display_name(EditorRef e, size_t* out_len) {
    set_len(out_len, 0);
    if (!ready() || !e) return nullptr;
    buffer::Scratch_Scope scope;
    return copy_out(editor::GetDisplayName(ed(e), scope.resource()), out_len);
}

int32_t h_is_dirty(EditorRef e) {
    return ready() && e && ed(e)->modified ? 1 : 0;
}

void h_set_content(EditorRef e, const char* bytes, int64_t len, const char* name) {
    if (!ready() || !e || len < 0 || (!bytes && len > 0)) return;
    std::string_view path = text_of(name);
    if (path.size() > editor::path_capacity - 1) path = path.substr(0, editor::path_capacity - 1);
    std::string_view text = len > 0 ? std::string_view(bytes, size_t(len)) : std::string_view();
    in_edit_scope(ed(e), [&] { editor::editor_set_content(ed(e), text, path); });
}

char* h_get_search_pattern(EditorRef e, size_t* out_len) {
    set_len(out_len, 0);
    if (!ready() || !e || ed(e)->search_pattern.len == 0) return nullptr;
    return copy_out(ed(e)->search_pattern.view(), out_len);
}

void h_clear_ghost(EditorRef e) {
    if (!ready() || !e) return;
    // Text, anchor and kind describe one suggestion and are reset together, so none of them
    // outlives the others.
    ed(e)->ghost.clear();
    ed(e)->ghost_anchor = 0;
    ed(e)->ghost_kind = editor::Ghost_None;
}

void h_set_ghost_text(EditorRef e, const char* bytes, int64_t len) {
    if (!ready() || !e) return;
    if (!bytes || len <= 0) return h_clear_ghost(e);
    editor::editor_set_ghost(ed(e), std::string_view(bytes, size_t(len)), editor::Ghost_Script);
}

char* h_get_ghost_text(EditorRef e, size_t* out_len) {
    set_len(out_len, 0);
    if (!ready() || !e || ed(e)->ghost.len == 0) return nullptr;
    return copy_out(ed(e)->ghost.view(), out_len);
}

void h_on_text_changed(EditorRef e, EditorTextChangedFn fn, void* user) {
    if (!ready() || !e) return;
    text_listener_add(ed(e), fn, user);
}

// ---- register

char* h_register_get(int32_t* out_is_line, size_t* out_len) {
    set_len(out_len, 0);
    if (!ready()) return nullptr;
    const editor::Register& r = editor::the_register();
    // Cleared first and raised only once the copy exists, so an empty register or a failed
    // allocation doesn't report a linewise text.
    if (out_is_line) *out_is_line = 0;
    if (r.text.empty()) return nullptr;
    char* out = copy_out(r.text, out_len);
    if (out && out_is_line) *out_is_line = r.linewise ? 1 : 0;
    return out;
}

void h_register_paste(EditorRef e, const char* bytes, int64_t len, int32_t is_line) {
    if (!ready() || !e || !bytes || len <= 0) return;
    in_edit_scope(ed(e), [&] {
        editor::editor_paste_external(ed(e), std::string_view(bytes, size_t(len)), is_line != 0);
    });
}

// The register's one changed flag, shared with Lua and the clipboard copy: a yank is reported to
// whichever reads it first.
int32_t h_yank_dirty() {
    if (!ready()) return 0;
    editor::Register& r = editor::the_register();
    // Reading takes the flag down: after one yank the first call gives 1 and the next gives 0.
    bool changed = r.changed;
    r.changed = false;
    return changed ? 1 : 0;
}

// ---- theme and font

char* h_get_theme(size_t* out_len) {
    set_len(out_len, 0);
    return ready() ? copy_out(editor::theme_name(), out_len) : nullptr;
}

int32_t h_set_theme(const char* name) {
    return ready() && name && editor::theme_apply(name) ? 1 : 0;
}

uint32_t channel(float v) {
    float c = std::clamp(v, 0.0f, 1.0f);
    // Adding 0.5 turns the cut to an integer into rounding: 0.5 becomes 127.5 + 0.5 = 128. The
    // clamp caps the result at 255, so a channel can't spill into its neighbour when packed.
    return static_cast<uint32_t>(c * 255.0f + 0.5f);
}

int32_t h_get_color(const char* role, uint32_t* out_rgba) {
    if (!ready() || !role || !out_rgba) return 0;
    editor::Color_Lookup found = editor::theme_get_color(role);
    if (!found.found) return 0;
    // Red goes into the top byte and alpha into the lowest, so opaque red is 0xFF0000FF.
    const editor::Color& c = found.color;
    *out_rgba = channel(c.r) << 24 | channel(c.g) << 16 | channel(c.b) << 8 | channel(c.a);
    return 1;
}

int32_t h_set_color(const char* role, uint32_t rgba) {
    if (!ready() || !role) return 0;
    auto part = [rgba](int shift) { return float((rgba >> shift) & 0xFF) / 255.0f; };
    return editor::theme_set_color(role, {part(24), part(16), part(8), part(0)}) ? 1 : 0;
}

char* h_font_get_family(size_t* out_len) {
    set_len(out_len, 0);
    return ready() ? copy_out(editor::font_family(), out_len) : nullptr;
}

int32_t h_font_get_size() {
    if (!ready()) return 0;
    return static_cast<int32_t>(std::clamp<int64_t>(editor::font_size, 0, INT32_MAX));
}

// ---- diagnostics and tags

int64_t h_diag_count(EditorRef e) {
    return ready() && e ? static_cast<int64_t>(ed(e)->diagnostics.size()) : 0;
}

int32_t h_diag_get(EditorRef e, int64_t index, EditorDiagnostic* out) {
    if (!ready() || !e || !out || index < 0 || index >= h_diag_count(e)) return 0;
    const editor::Diagnostic_Row& d = ed(e)->diagnostics[static_cast<size_t>(index)];
    out->line = d.line;
    out->col_start = d.col;
    out->col_end = d.end_col;
    out->severity = d.severity;
    // At most 255 bytes are taken, which leaves room for a terminator even if the message has
    // none.
    size_t n = ::strnlen(d.message.data(), sizeof out->message - 1);
    std::memcpy(out->message, d.message.data(), n);
    // Zeroes the rest rather than one byte, so nothing from before stays in the plugin's struct; a
    // 5-byte message is followed by 251 zeros.
    std::memset(out->message + n, 0, sizeof out->message - n);
    return 1;
}

int32_t h_tags_lookup(const char* file, const char* word, char** out_path, int64_t* out_line) {
    // Outputs get their empty values ahead of the checks, so a call that returns 0 doesn't leave
    // them unset.
    if (out_path) *out_path = nullptr;
    if (out_line) *out_line = 0;
    if (!ready() || !file || !word || !out_path || !out_line) return 0;
    buffer::Scratch_Scope scope;
    tags::Found found = tags::find_for_file(file, word, scope.resource());
    if (!found.ok) return 0;
    *out_path = copy_out(found.path, nullptr);
    if (!*out_path) return 0;
    *out_line = found.line;
    return 1;
}

void h_tags_push(const char* path, int64_t row, int64_t col) {
    if (!ready() || !path) return;
    auto stored = [](int64_t v) { return std::clamp<int64_t>(v, 0, INT32_MAX); };
    tags::push(path, stored(row), stored(col));
}

int32_t h_tags_pop(char** out_path, int64_t* out_row, int64_t* out_col) {
    if (out_path) *out_path = nullptr;
    if (out_row) *out_row = 0;
    if (out_col) *out_col = 0;
    // Checked before the pop, so that a call with a missing output doesn't use up an entry.
    if (!ready() || !out_path || !out_row || !out_col) return 0;
    buffer::Scratch_Scope scope;
    tags::Popped popped = tags::pop(scope.resource());
    if (!popped.ok) return 0;
    *out_path = copy_out(popped.path, nullptr);
    *out_row = popped.line;
    *out_col = popped.column;
    return 1;
}

// ---- the plugin float

struct Float_Callbacks {
    Editor* owner = nullptr;
    EditorFloatFn on_accept = nullptr;
    EditorFloatFn on_cancel = nullptr;
    void* user = nullptr;
};
// One record serves all panes because float_::state holds a single float; owner says whose
// callbacks these are.
Float_Callbacks g_float;

// Each float's callbacks run at most once, whichever comes first.
void run_float_callback(Editor* e, bool accept) {
    // Copied and cleared before the call, since the callback may open the next float, which fills
    // g_float again; clearing afterwards would wipe the new callbacks.
    EditorFloatFn fn = accept ? g_float.on_accept : g_float.on_cancel;
    void* user = g_float.user;
    g_float = {};
    if (fn) fn(ref(e), user);
}

// The editor's hooks carry no user pointer, so the callbacks are found through g_float. The
// function's address also marks the hook as this file's own in _float_hooks_are_ours.
void accept_trampoline(Editor* e) {
    run_float_callback(e, true);
}

void cancel_trampoline(Editor* e) {
    run_float_callback(e, false);
}

std::pmr::string field(const char* s, std::pmr::memory_resource* r) {
    return std::pmr::string(text_of(s), r);
}

// Copies the items, records the callbacks and sets the editor's hooks before opening the float at
// the cursor, so that they are in place when float_::open runs. The inner block matters: list
// lives in the editor's arena and must be gone before the arena is rewound.
int32_t h_float_open(EditorRef e, const EditorFloatItem* items, int64_t count,
                     const EditorFloatOptions* opts) {
    if (!ready() || !e || count < 0 || (count > 0 && !items)) return 0;
    Editor* x = ed(e);
    std::pmr::memory_resource* r = &x->arena;
    bool opened = false;
    {
        std::pmr::vector<float_::Item> list(r);
        list.reserve(static_cast<size_t>(count));
        for (int64_t k = 0; k < count; ++k) {
            const EditorFloatItem& in = items[k];
            float_::Item item{field(in.label, r),         field(in.detail, r),
                              field(in.documentation, r), field(in.payload, r),
                              field(in.match_text, r),    field(in.sort_text, r)};
            item.preselect = in.preselect != 0;
            item.deprecated = in.deprecated != 0;
            item.kind = in.kind;
            list.push_back(std::move(item));
        }
        int32_t rows = 10, cols = 0;
        auto anchor = float_::Anchor::CursorCell;
        auto filter = float_::FilterKind::Substring;
        std::string_view filter_text;
        g_float = {x, nullptr, nullptr, nullptr};
        if (opts) {
            rows = opts->max_rows > 0 ? opts->max_rows : 10;
            cols = opts->max_cols > 0 ? opts->max_cols : 0;
            if (opts->anchor >= 0 && opts->anchor <= 2) anchor = float_::Anchor(opts->anchor);
            if (opts->filter == 1) filter = float_::FilterKind::Fuzzy;
            filter_text = text_of(opts->filter_text);
            g_float = {x, opts->on_accept, opts->on_cancel, opts->user};
        }
        x->float_accept_hook = accept_trampoline;
        x->float_cancel_hook = cancel_trampoline;
        int64_t line = x->cursor ? x->cursor->line : 0;
        int64_t col = x->cursor ? x->cursor->col : 0;
        int64_t at = x->rope ? buffer::rope_line_start(x->rope, line) + col : 0;
        opened = float_::open(float_::Kind::Custom, x, static_cast<int32_t>(line),
                              static_cast<int32_t>(col), at, list, rows, cols, anchor, filter);
        // Has to follow open(), because set_filter names no float and acts on the shared state.
        if (opened && !filter_text.empty()) float_::set_filter(filter_text);
    }
    if (x->edit_depth == 0) x->arena.rewind(0);
    return opened ? 1 : 0;
}

bool custom_float_of(const Editor* e) {
    const float_::State& f = float_::state;
    return f.open && f.kind == float_::Kind::Custom && f.owner == e;
}

void h_float_close(EditorRef e) {
    if (!ready() || !e || !custom_float_of(ed(e))) return;
    // Drops the callbacks and then closes, so on_cancel doesn't run for a close the plugin asked
    // for.
    _float_forget(ed(e));
}

int64_t h_float_selected() {
    if (!ready() || !float_::state.open) return -1;
    return float_::state.selected;
}

int64_t h_float_count() {
    if (!ready() || !float_::state.open) return 0;
    return static_cast<int64_t>(float_::state.visible.size());
}

char* h_float_item(int64_t index, int32_t which, size_t* out_len) {
    set_len(out_len, 0);
    // index counts the rows left by the filter, not the items given to h_float_open: with visible
    // = {1, 4}, index 1 is item 4. With no float open the count is 0, so every index fails. which
    // picks 0 label, 1 payload, 2 detail.
    if (!ready() || index < 0 || index >= h_float_count() || which < 0 || which > 2) return nullptr;
    int64_t item = float_::state.visible[static_cast<size_t>(index)];
    if (item < 0 || item >= static_cast<int64_t>(float_::state.items.size())) return nullptr;
    const float_::Item& it = float_::state.items[static_cast<size_t>(item)];
    const std::pmr::string& text = which == 0 ? it.label : which == 1 ? it.payload : it.detail;
    return copy_out(text, out_len);
}

void h_float_select(int32_t index) {
    if (!ready()) return;
    float_::select(std::max<int32_t>(index, 0));
}

void h_float_set_filter(const char* text) {
    if (!ready()) return;
    float_::set_filter(text ? std::string_view(text) : std::string_view(""));
}

char* h_float_get_filter(size_t* out_len) {
    set_len(out_len, 0);
    if (!ready()) return nullptr;
    const float_::State& f = float_::state;
    return copy_out(std::string_view(f.filter.data(), static_cast<size_t>(f.filter_len)), out_len);
}

// ---- panes and tabs

EditorRef h_split_h() {
    return ready() ? ref(panetree::split(panetree::Pane_Kind::HSplit, 0.5)) : nullptr;
}

EditorRef h_split_v() {
    return ready() ? ref(panetree::split(panetree::Pane_Kind::VSplit, 0.5)) : nullptr;
}

EditorRef h_tab_new() {
    return ready() ? ref(panetree::tab_new()) : nullptr;
}

void h_tab_next() {
    if (ready()) host::apply_pane_action(editor::Action::TabNext);
}

void h_tab_prev() {
    if (ready()) host::apply_pane_action(editor::Action::TabPrev);
}

void h_tab_close() {
    if (!ready()) return;
    // The call may come from a callback in the very tab that is to close. Queueing puts the close
    // off until the queue is worked through, so the editor isn't pulled away under the running
    // callback.
    api::Queue_Entry entry;
    entry.kind = api::Queue_Kind::Close_Tab;
    api::_push(std::move(entry));
}

int32_t h_tab_count() {
    return ready() && panetree::state ? static_cast<int32_t>(panetree::state->tab_count) : 0;
}

int32_t h_active_tab() {
    return ready() && panetree::state ? static_cast<int32_t>(panetree::state->active_tab) : 0;
}

void h_focus_next() {
    if (ready()) panetree::focus_next();
}

EditorRef h_focused_editor() {
    return ready() ? ref(panetree::focused_editor()) : nullptr;
}

// ---- the editor API

api::Caller plugin_caller(EditorRef e) {
    api::Caller c;
    c.origin = api::Origin::Plugin;
    c.editor = ed(e);
    c.tier = api::Tier::Exec;
    return c;
}

char* h_api_call(EditorRef e, const char* op, const char* args_json, size_t* out_len) {
    set_len(out_len, 0);
    if (!ready() || !op) return nullptr;
    buffer::Scratch_Scope scope;
    api::Caller caller = plugin_caller(e);
    return copy_out(api::invoke_json(&caller, op, text_of(args_json)), out_len);
}

// The plugin's callback and pointer, kept in the pool because an async reply can come after
// h_api_call_async has returned and its locals are gone. c_api_done frees it.
struct Api_Done {
    EditorApiDoneFn cb = nullptr;
    void* user = nullptr;
};
static_assert(sizeof(Api_Done) == 16);

void c_api_done(void* user_data, const api::Value* result, const std::string_view* error) {
    auto* record = static_cast<Api_Done*>(user_data);
    // Copied out and given back first, so the record is released whatever the plugin does in its
    // callback.
    Api_Done done = *record;
    app_memory::pool_resource()->deallocate(record, sizeof(Api_Done), alignof(Api_Done));
    std::pmr::string text = api::envelope_json(result ? *result : api::Value::nil(),
                                               error ? *error : std::string_view());
    // text is a local, which is why the envelope is valid during the call and no longer. cb can't
    // be null, since h_api_call_async refuses that.
    done.cb(text.c_str(), text.size(), done.user);
}

int32_t h_api_call_async(EditorRef e, const char* op, const char* args_json, EditorApiDoneFn cb,
                         void* user) {
    if (!ready() || !op || !cb) return 0;
    void* mem = nullptr;
    // An exception must not pass through the C interface into a plugin, so a failed allocation
    // turns into 0.
    try {
        mem = app_memory::pool_resource()->allocate(sizeof(Api_Done), alignof(Api_Done));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    auto* record = new (mem) Api_Done{cb, user};
    buffer::Scratch_Scope scope;
    api::Caller caller = plugin_caller(e);
    caller.on_done = c_api_done;
    caller.user_data = record;
    // The reply goes through on_done, so the return value is ignored. From here on the record
    // belongs to c_api_done and must not be used or freed here.
    api::invoke_json(&caller, op, text_of(args_json));
    return 1;
}

char* h_api_list(size_t* out_len) {
    return h_api_call(nullptr, "api.list", nullptr, out_len);
}

// Filled by position, so the order must match the struct's exactly. The compiler won't catch two
// slots of the same type that trade places, such as h_exit_visual and h_clear_ghost. The table
// lasts as long as the program, so a plugin may keep the pointer.
const EditorHostApi table = {
    EDITOR_PLUGIN_ABI_VERSION,
    static_cast<int32_t>(sizeof(EditorHostApi)),
    h_status,
    h_log,
    h_run_command,
    h_handle_key,
    h_register_command,
    h_map_builtin,
    h_map_cmd,
    h_str_free,
    h_line_count,
    h_length,
    h_get_line,
    h_get_content,
    h_get_substring,
    h_offset_for_line,
    h_insert,
    h_delete,
    h_cursor_row,
    h_cursor_col,
    h_scroll_row,
    h_byte_offset,
    h_goto_line,
    h_goto_position,
    h_center_on_line,
    h_get_mode,
    h_enter_visual_char,
    h_exit_visual,
    h_enter_results,
    h_get_filename,
    h_get_display_name,
    h_is_dirty,
    h_set_content,
    h_get_search_pattern,
    h_set_ghost_text,
    h_clear_ghost,
    h_get_ghost_text,
    h_on_text_changed,
    h_register_get,
    h_register_paste,
    h_yank_dirty,
    h_get_theme,
    h_set_theme,
    h_get_color,
    h_set_color,
    h_diag_count,
    h_diag_get,
    h_tags_lookup,
    h_tags_push,
    h_tags_pop,
    h_font_get_family,
    h_font_get_size,
    h_float_open,
    h_float_close,
    h_float_selected,
    h_float_count,
    h_float_item,
    h_float_select,
    h_float_set_filter,
    h_float_get_filter,
    h_split_h,
    h_split_v,
    h_tab_new,
    h_tab_next,
    h_tab_prev,
    h_tab_close,
    h_tab_count,
    h_active_tab,
    h_focus_next,
    h_focused_editor,
    h_api_call,
    h_api_call_async,
    h_api_list,
};

} // namespace

// The first call fixes the owner thread, so it has to come from the UI thread. The exchange
// succeeds only while owner still holds the empty id; a later call from another thread gets the
// table but not the ownership.
const EditorHostApi* host_api() {
    std::thread::id none{};
    owner.compare_exchange_strong(none, std::this_thread::get_id());
    return &table;
}

bool _float_hooks_are_ours(const Editor* e) {
    return e &&
           (e->float_accept_hook == accept_trampoline || e->float_cancel_hook == cancel_trampoline);
}

// Ends the plugin's hold on e's float without running on_accept or on_cancel: callbacks and hooks
// are cleared before close(), so close() finds nothing of the plugin's to call. A float that is
// not a custom one, or belongs to another pane, stays open.
void _float_forget(Editor* e) {
    if (!e) return;
    // The callbacks may belong to a float another pane opened since.
    if (g_float.owner == e) g_float = {};
    e->float_accept_hook = nullptr;
    e->float_cancel_hook = nullptr;
    if (custom_float_of(e)) float_::close();
}

} // namespace plugin
