// The functions of the `editor` table that act on the script's pane, the shared register, the
// theme, the tag stack, the log and the pane tree. Each reads and checks its Lua arguments first;
// the C++ work happens in helpers whose objects are gone before results are pushed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "core/api/queue.h"
#include "core/buffer/cursor.h"
#include "core/buffer/rope.h"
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
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "core/script/script_internal.h"
#include "core/tags/tags.h"

namespace script {

namespace {

using editor::Editor;

// Gives a Lua script its view of a text pane and the engine around it. A binding first resolves
// its pane with pane(L), then converts its arguments, since a Lua argument error may jump out of
// the function at that point. Readers copy text into the thread's scratch memory, hand it to Lua,
// and only then end the scratch region. Changes to the rope run between batch_begin and batch_end,
// so derived data is refreshed once. Rows and columns are 1-based in Lua and 0-based in the
// engine, while byte offsets are 0-based on both sides. fill_editor_table puts all of it into the
// table on top of the Lua stack.
std::pmr::memory_resource* temp() {
    return &buffer::thread_scratch();
}

// Keeps a scratch string alive without a destructor to run: the region it lives in releases it.
std::string_view keep(std::pmr::string&& s) {
    // A short string keeps its characters inside the string object itself, so the object has to
    // live in the region too: a view of the local s would dangle on return. Callers pass strings
    // built on temp(); as no destructor runs, characters taken from another resource would not be
    // given back.
    void* mem = temp()->allocate(sizeof(std::pmr::string), alignof(std::pmr::string));
    return *new (mem) std::pmr::string(std::move(s));
}

// Raises a Lua error for a value that is neither a string nor a number; a number is converted to
// text on the stack. The length comes from Lua, so embedded zero bytes survive. The view points
// into Lua's own string and holds only while that argument stays on the stack.
std::string_view check_text(lua_State* L, int index) {
    size_t n = 0;
    const char* t = luaL_checklstring(L, index, &n);
    return {t, n};
}

void push_text(lua_State* L, std::string_view text) {
    lua_pushlstring(L, text.data(), text.size());
}

// Turns an empty text into nil, so a script can write "if name then". It returns the result count,
// which lets a binding return this call directly.
int push_text_or_nil(lua_State* L, std::string_view text) {
    if (text.empty())
        lua_pushnil(L);
    else
        push_text(L, text);
    return 1;
}

// A count or index from Lua cut to 32 bits, as the engine's fields hold.
int32_t cut32(lua_Integer v) {
    // Going through unsigned types keeps the low 32 bits. 2^40 + 8 becomes 8, and -5 stays -5.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

int64_t at_least_one(lua_Integer v) {
    return v < 1 ? 1 : static_cast<int64_t>(v);
}

// An edit batch around one change: the derived data follows once, when the outermost batch ends.
struct Batch {
    // Which rope the pane had when the batch began, as editor_begin_edit reported it.
    // editor_end_edit needs it back to tell what changed, so it must be taken before the rope is
    // replaced.
    buffer::Rope_Tag before;
};
Batch batch_begin(Editor* e) {
    return {editor::editor_begin_edit(e)};
}
void batch_end(Editor* e, Batch b) {
    editor::editor_end_edit(e, b.before);
    // The arena is emptied only when no edit is open any more. Inside a larger batch the edit
    // around this one may still hold memory from it, so an inner batch leaves it alone.
    if (e->edit_depth == 0) e->arena.rewind(0);
}

// ---- top level

int l_map(lua_State* L) {
    // An unknown mode, key notation or command comes back to the script as false; only an argument
    // of the wrong type raises an error.
    Editor* e = pane(L);
    std::string_view mode = check_text(L, 1), keys = check_text(L, 2), command = check_text(L, 3);
    lua_pushboolean(L, editor::editor_map_key(e, mode, keys, command));
    return 1;
}

// Binds the keys to a name without looking that name up among the registered commands here, so a
// script may bind a chord before it registers the function behind it.
int l_map_cmd(lua_State* L) {
    Editor* e = pane(L);
    std::string_view mode = check_text(L, 1), keys = check_text(L, 2), name = check_text(L, 3);
    lua_pushboolean(L, editor::_upsert_user_cmd_chord(e, mode, keys, name));
    return 1;
}

// Takes over the registry reference `ref`: from here on the command map is what holds it. The
// origin is read at registration, so it describes who made the command and not who later runs it.
void store_command(Script_State* s, std::string_view name, int ref) {
    Script_State::Command command{ref, editor::maker_origin()};
    auto at = s->commands.find(name);
    if (at != s->commands.end()) {
        // Registering a name again replaces its function. The old reference has to be released
        // before it is overwritten, or the registry would keep the old function alive with nothing
        // left to find it by.
        luaL_unref(s->L, LUA_REGISTRYINDEX, at->second.ref);
        at->second = command;
        return;
    }
    // The key is a copy in pool memory, because `name` is a view of a Lua string that may be
    // collected once the binding returns.
    s->commands.emplace(std::pmr::string(name, app_memory::pool_resource()), command);
}

int l_register_command(lua_State* L) {
    pane(L);
    std::string_view name = check_text(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    Script_State* s = state_of(L);
    // luaL_ref pops the value it stores, so it is given a copy and the arguments stay in place,
    // which also keeps `name` valid. Both arguments are checked before this point: an error raised
    // after luaL_ref would leave a reference that nobody releases.
    lua_pushvalue(L, 2);
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    store_command(s, name, ref);
    return 0;
}

int l_status(lua_State* L) {
    Editor* e = pane(L);
    editor::editor_set_status(e, check_text(L, 1));
    return 0;
}

int l_row(lua_State* L) {
    Editor* e = pane(L);
    // A pane without a cursor reports row 1, the same as a cursor on the first line.
    lua_pushinteger(L, e->cursor ? e->cursor->line + 1 : 1);
    return 1;
}

int l_col(lua_State* L) {
    Editor* e = pane(L);
    lua_pushinteger(L, e->cursor ? e->cursor->col + 1 : 1);
    return 1;
}

// Line `row` (1-based) without its line break; absent outside the text. An empty line is an
// empty string, so that a script can tell it from a line that does not exist.
struct Line_Text {
    bool exists = false;
    std::string_view text;
};
Line_Text line_text(Editor* e, lua_Integer row) {
    // The range test is done on the full Lua integer, before any arithmetic or cast. With four
    // lines, rows 1 to 4 pass, while 0, -1 and 5 return the default value, whose `exists` is
    // false.
    if (!e->rope || row < 1 || row > buffer::rope_line_count(e->rope)) return {};
    return {true, keep(buffer::rope_get_line(e->rope, static_cast<int64_t>(row - 1), temp()))};
}

int l_get_line(lua_State* L) {
    Editor* e = pane(L);
    lua_Integer row = luaL_checkinteger(L, 1);
    // The region is opened only after the argument check, because a Lua error raised in between
    // would skip temp_end. lua_pushlstring copies the bytes, so the scratch string may go as soon
    // as the push is done.
    Temp_Region t = temp_begin();
    Line_Text line = line_text(e, row);
    if (line.exists)
        push_text(L, line.text);
    else
        lua_pushnil(L);
    temp_end(t);
    return 1;
}

// A command or key run from Lua may close the pane itself (a project switch replaces every
// pane): the state then no longer names it, and the pane is not touched again. The state itself
// lives on until the script returns.
int32_t run_command_batch(Script_State* s, Editor* e, std::string_view command) {
    editor::Script_Call_Scope script;
    Batch b = batch_begin(e);
    editor::Action a = editor::run_command(e, command);
    // The state is asked, and not `e`, since `e` may be gone by now. That is why the binding
    // fetches the state before the command runs and passes it in.
    if (s->editor) batch_end(e, b);
    return static_cast<int32_t>(a);
}

int l_run_command(lua_State* L) {
    Editor* e = pane(L);
    std::string_view command = check_text(L, 1);
    // The script receives the action as a plain number. Nothing here carries it out: for 'w' the
    // script gets the SaveFile value and no file is written.
    lua_pushinteger(L, run_command_batch(state_of(L), e, command));
    return 1;
}

// Works as run_command_batch does, for one key. The numbers are cast without a range check, so the
// key handler has to cope with values that name no key.
int32_t handle_key_batch(Script_State* s, Editor* e, int32_t key, int32_t rune) {
    editor::Script_Call_Scope script;
    Batch b = batch_begin(e);
    editor::Action a =
        editor::handle_key(e, static_cast<editor::Key>(key), static_cast<char32_t>(rune));
    if (s->editor) batch_end(e, b);
    return static_cast<int32_t>(a);
}

int l_handle_key(lua_State* L) {
    Editor* e = pane(L);
    int32_t key = cut32(luaL_checkinteger(L, 1));
    int32_t rune = cut32(luaL_checkinteger(L, 2));
    lua_pushinteger(L, handle_key_batch(state_of(L), e, key, rune));
    return 1;
}

const char* mode_name(editor::Mode m) {
    using editor::Mode;
    switch (m) {
    case Mode::Insert: return "insert";
    case Mode::Command: return "command";
    case Mode::Visual: return "visual_char";
    case Mode::Visual_Line: return "visual_line";
    case Mode::Visual_Block: return "visual_block";
    case Mode::Results: return "results";
    case Mode::Search: return "search";
    // Normal shares this branch with modes that have no name of their own, such as Align. A mode
    // added to the enum reads as "normal" in scripts until it gets a case here.
    default: return "normal";
    }
}

int l_get_mode(lua_State* L) {
    Editor* e = pane(L);
    lua_pushstring(L, mode_name(e->mode));
    return 1;
}

int l_is_dirty(lua_State* L) {
    Editor* e = pane(L);
    lua_pushboolean(L, e->modified);
    return 1;
}

int l_get_filename(lua_State* L) {
    Editor* e = pane(L);
    return push_text_or_nil(L, editor::editor_path(e));
}

std::string_view display_name(Editor* e) {
    return keep(editor::GetDisplayName(e, temp()));
}

int l_get_display_name(lua_State* L) {
    Editor* e = pane(L);
    Temp_Region t = temp_begin();
    push_text(L, display_name(e));
    temp_end(t);
    return 1;
}

std::string_view content_of(Editor* e) {
    if (!e->rope) return {};
    // The whole text is flattened into scratch memory and then copied again by Lua, so the cost
    // grows with the size of the buffer. For a part of the text get_substring is cheaper.
    return keep(buffer::rope_substring(e->rope, 0, buffer::rope_len(e->rope), temp()));
}

int l_get_content(lua_State* L) {
    Editor* e = pane(L);
    Temp_Region t = temp_begin();
    push_text(L, content_of(e));
    temp_end(t);
    return 1;
}

int l_get_search_pattern(lua_State* L) {
    Editor* e = pane(L);
    return push_text_or_nil(L, e->search_pattern.view());
}

void go_to(Editor* e, int64_t row, int64_t col) {
    // Expects row and col to be at least 1, which both callers ensure through at_least_one, so the
    // subtraction cannot go below 0. The upper end is left to cursor_set: row 99 in a text of four
    // lines lands on row 4.
    if (e->cursor) buffer::cursor_set(e->cursor, e->rope, row - 1, col - 1, true);
}

int l_goto_line(lua_State* L) {
    Editor* e = pane(L);
    go_to(e, at_least_one(luaL_checkinteger(L, 1)), 1);
    return 0;
}

int l_goto_position(lua_State* L) {
    Editor* e = pane(L);
    int64_t row = at_least_one(luaL_checkinteger(L, 1));
    int64_t col = at_least_one(luaL_checkinteger(L, 2));
    go_to(e, row, col);
    return 0;
}

void clear_ghost(Editor* e) {
    // The anchor and the kind describe the ghost text, so the three are reset together. Setting an
    // empty ghost text comes through here as well and leaves the same state.
    e->ghost.clear();
    e->ghost_anchor = 0;
    e->ghost_kind = 0;
}

int l_set_ghost_text(lua_State* L) {
    Editor* e = pane(L);
    std::string_view text = check_text(L, 1);
    if (text.empty())
        clear_ghost(e);
    else
        editor::editor_set_ghost(e, text, editor::Ghost_Script);
    return 0;
}

int l_clear_ghost(lua_State* L) {
    clear_ghost(pane(L));
    return 0;
}

int l_get_ghost_text(lua_State* L) {
    Editor* e = pane(L);
    push_text(L, e->ghost.view());
    return 1;
}

int l_on_text_changed(lua_State* L) {
    pane(L);
    Script_State* s = state_of(L);
    // The old listener is released whatever the argument is, so a call with nil, a number or
    // nothing at all just removes it. This is also why the argument is not checked and cannot
    // raise an error. For a function, the new reference and its origin are then stored side by
    // side, as for a command.
    release_ref(L, s->text_changed_ref);
    if (lua_type(L, 1) == LUA_TFUNCTION) {
        lua_pushvalue(L, 1);
        s->text_changed_ref = luaL_ref(L, LUA_REGISTRYINDEX);
        s->text_changed_origin = editor::maker_origin();
    }
    return 0;
}

// ---- editor.buffer

int l_line_count(lua_State* L) {
    Editor* e = pane(L);
    lua_pushinteger(L, e->rope ? buffer::rope_line_count(e->rope) : 0);
    return 1;
}

int l_length(lua_State* L) {
    Editor* e = pane(L);
    lua_pushinteger(L, e->rope ? buffer::rope_len(e->rope) : 0);
    return 1;
}

// The part of [start, start + length) that lies inside a text of `total` bytes.
struct Byte_Range {
    int64_t from = 0;
    int64_t count = 0;
};
// For a text of 13 bytes, start -2 and length 4 give from 0 and end 2, so two bytes. Start 11 with
// length 10^15 gives from 11 and end 13. Start 20 with length 3 gives from 13 and end 13, an empty
// range. The bytes before the text use up part of the length; the range is not moved to the right.
Byte_Range inside_text(int64_t total, lua_Integer start, lua_Integer length) {
    // This test also protects the subtraction below: with length above 0 and total not negative,
    // total - length cannot overflow. When the sum start + length is reached, it is known to be at
    // most total.
    if (length <= 0) return {};
    int64_t from = std::clamp<int64_t>(start, 0, total);
    // start + length without overflow: a length past the text only reaches its end.
    int64_t end = start > total - length ? total : std::max<int64_t>(start + length, 0);
    return end > from ? Byte_Range{from, end - from} : Byte_Range{};
}

// Only bytes that exist.
std::string_view substring(Editor* e, lua_Integer start, lua_Integer length) {
    // Without a rope the total is 0, so the range is empty and rope_substring is not reached with
    // a null rope.
    Byte_Range r = inside_text(e->rope ? buffer::rope_len(e->rope) : 0, start, length);
    if (r.count == 0) return {};
    return keep(buffer::rope_substring(e->rope, r.from, r.count, temp()));
}

int l_get_substring(lua_State* L) {
    Editor* e = pane(L);
    lua_Integer start = luaL_checkinteger(L, 1);
    lua_Integer length = luaL_checkinteger(L, 2);
    Temp_Region t = temp_begin();
    push_text(L, substring(e, start, length));
    temp_end(t);
    return 1;
}

// Clamps where get_line would answer nil. In "ab\n\ncd\nefghij" row 3 starts at 4, rows up to 1
// give 0, and row 99 gives the length, 13, which is a valid place to insert.
int64_t offset_for_line(Editor* e, lua_Integer row) {
    if (!e->rope || row <= 1) return 0;
    if (row > buffer::rope_line_count(e->rope)) return buffer::rope_len(e->rope);
    return buffer::rope_line_start(e->rope, static_cast<int64_t>(row - 1));
}

int l_offset_for_line(lua_State* L) {
    Editor* e = pane(L);
    lua_pushinteger(L, offset_for_line(e, luaL_checkinteger(L, 1)));
    return 1;
}

void insert_text(Editor* e, lua_Integer offset, std::string_view text) {
    // An empty text leaves before the batch and before the modified flag, so inserting nothing
    // does not make the pane dirty.
    if (text.empty() || !e->rope) return;
    Batch b = batch_begin(e);
    int64_t at = std::clamp<int64_t>(offset, 0, buffer::rope_len(e->rope));
    // rope_insert hands back the rope to use from now on, so its result must be stored. The batch
    // was opened above, while the pane still had the old rope, because its tag has to describe the
    // text before the change.
    e->rope = buffer::rope_insert(e->rope, at, text, editor::rope_alloc(e));
    e->modified = true;
    batch_end(e, b);
}

int l_insert(lua_State* L) {
    Editor* e = pane(L);
    lua_Integer offset = luaL_checkinteger(L, 1);
    std::string_view text = check_text(L, 2);
    insert_text(e, offset, text);
    return 0;
}

void delete_text(Editor* e, lua_Integer offset, lua_Integer length) {
    if (!e->rope) return;
    Byte_Range r = inside_text(buffer::rope_len(e->rope), offset, length);
    // A range that misses the text ends here, so the pane is neither marked modified nor given a
    // batch.
    if (r.count == 0) return;
    Batch b = batch_begin(e);
    e->rope = buffer::rope_delete(e->rope, r.from, r.count, editor::rope_alloc(e));
    e->modified = true;
    // The cursor stays on text that still exists.
    if (e->cursor) {
        // The line is brought into the text first, because the limit for the column depends on
        // which line the cursor is on. Both happen before the batch ends, so the work done there
        // sees a valid cursor. Insert mode passes false, since there the cursor may stand after
        // the last character.
        buffer::cursor_clamp_to_buffer(e->cursor, e->rope);
        buffer::cursor_clamp_col(e->cursor, e->rope, e->mode != editor::Mode::Insert);
    }
    batch_end(e, b);
}

int l_delete(lua_State* L) {
    Editor* e = pane(L);
    lua_Integer offset = luaL_checkinteger(L, 1);
    lua_Integer length = luaL_checkinteger(L, 2);
    delete_text(e, offset, length);
    return 0;
}

// ---- editor.cursor

int l_scroll_row(lua_State* L) {
    Editor* e = pane(L);
    // The value goes out as stored, without the 1 that row and col add.
    lua_pushinteger(L, e->cursor ? e->cursor->top : 0);
    return 1;
}

int l_byte_offset(lua_State* L) {
    Editor* e = pane(L);
    // 0-based, so it can be passed straight to buffer.insert, buffer.delete or
    // buffer.get_substring. On "efghij", which starts at offset 7, column 5 gives 11.
    lua_pushinteger(L, e->cursor ? buffer::cursor_offset(e->cursor, e->rope) : 0);
    return 1;
}

int l_center_on_line(lua_State* L) {
    Editor* e = pane(L);
    editor::editor_center_on_line(e, at_least_one(luaL_checkinteger(L, 1)) - 1);
    return 0;
}

// ---- editor.mode

int l_enter_visual_char(lua_State* L) {
    Editor* e = pane(L);
    // Works only from Normal mode, so a second call during a selection does not move the anchor.
    // Without a cursor there is nothing to anchor to and the mode stays as it is.
    if (e->mode == editor::Mode::Normal && e->cursor) {
        e->mode = editor::Mode::Visual;
        e->visual_anchor_line = e->cursor->line;
        e->visual_anchor_col = e->cursor->col;
    }
    return 0;
}

int l_exit_visual(lua_State* L) {
    Editor* e = pane(L);
    // Results, Insert and the other modes that are not visual are left alone, so a script may call
    // this without looking at the mode first.
    if (editor::is_visual(e->mode)) e->mode = editor::Mode::Normal;
    return 0;
}

int l_enter_results(lua_State* L) {
    Editor* e = pane(L);
    e->mode = editor::Mode::Results;
    e->cmdline_from_results = false;
    return 0;
}

// ---- editor.theme

int l_get_theme(lua_State* L) {
    pane(L);
    push_text(L, editor::theme_name());
    return 1;
}

int l_set_theme(lua_State* L) {
    pane(L);
    lua_pushboolean(L, editor::theme_apply(check_text(L, 1)));
    return 1;
}

// Maps 0..1 to 0..255, rounding to the nearest step: 0.5 gives 127.5 + 0.5, which is 128, or 80 in
// hex.
int channel(float v) {
    return static_cast<int>(std::trunc(v * 255.0f + 0.5f));
}

int l_get_color(lua_State* L) {
    pane(L);
    editor::Color_Lookup c = editor::theme_get_color(check_text(L, 1));
    if (!c.found) {
        lua_pushnil(L);
        return 1;
    }
    char text[16];
    // The mask keeps a channel to two digits: a value of 2.0 gives 510, which prints as fe. The
    // text is thus nine characters and a terminator, which fits the buffer. Alpha is included even
    // when the colour was set without it.
    std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", channel(c.color.r) & 0xFF,
                  channel(c.color.g) & 0xFF, channel(c.color.b) & 0xFF, channel(c.color.a) & 0xFF);
    lua_pushstring(L, text);
    return 1;
}

int l_set_color(lua_State* L) {
    pane(L);
    std::string_view slot = check_text(L, 1), colour = check_text(L, 2);
    editor::Color_Lookup c = editor::parse_hex_color(colour);
    // A colour that cannot be parsed stops before the theme is touched. The script sees false both
    // for that and for a slot that does not exist.
    lua_pushboolean(L, c.found && editor::theme_set_color(slot, c.color));
    return 1;
}

// ---- editor.file

void set_content(Editor* e, std::string_view text, std::string_view name) {
    // A longer name is cut to one byte less than path_capacity. The text itself is passed on
    // whole.
    editor::editor_set_content(e, text, name.substr(0, editor::path_capacity - 1));
}

int l_set_content(lua_State* L) {
    Editor* e = pane(L);
    std::string_view text = check_text(L, 1);
    std::string_view name;
    // The exact type is tested because lua_tolstring would turn a number into a name. With 5, nil
    // or no second argument the name stays empty, and the pane then has no file name.
    if (lua_type(L, 2) == LUA_TSTRING) {
        size_t n = 0;
        const char* t = lua_tolstring(L, 2, &n);
        name = {t, n};
    }
    set_content(e, text, name);
    return 0;
}

// ---- editor.register

int l_register_get(lua_State* L) {
    pane(L);
    const editor::Register& r = editor::the_register();
    // Both branches push two values, so a script can rely on getting the text and the linewise
    // flag in one assignment.
    if (r.text.empty()) {
        lua_pushnil(L);
        lua_pushboolean(L, false);
    } else {
        push_text(L, r.text);
        lua_pushboolean(L, r.linewise);
    }
    return 2;
}

void paste(Editor* e, std::string_view text, bool linewise) {
    Batch b = batch_begin(e);
    editor::editor_paste_external(e, text, linewise);
    batch_end(e, b);
}

int l_register_paste(lua_State* L) {
    Editor* e = pane(L);
    std::string_view text = check_text(L, 1);
    // Lua's truth rules apply: a missing or nil second argument pastes by character, and anything
    // but nil and false, even 0, pastes by line.
    paste(e, text, lua_toboolean(L, 2) != 0);
    return 0;
}

int l_yank_dirty(lua_State* L) {
    pane(L);
    editor::Register& r = editor::the_register();
    // Reading the flag also clears it, so a second call gives false until the register changes
    // again. The register is shared, so one script's read uses the change up for other panes too.
    lua_pushboolean(L, r.changed);
    r.changed = false;
    return 1;
}

// ---- editor.diag

int l_diag_count(lua_State* L) {
    Editor* e = pane(L);
    lua_pushinteger(L, static_cast<lua_Integer>(e->diagnostics.size()));
    return 1;
}

int l_diag_get(lua_State* L) {
    Editor* e = pane(L);
    lua_Integer i = luaL_checkinteger(L, 1);
    // The index is compared as a signed Lua integer before it is cast to size_t; a negative one
    // would otherwise turn into a huge index.
    if (i < 1 || i > static_cast<lua_Integer>(e->diagnostics.size())) {
        lua_pushnil(L);
        return 1;
    }
    const editor::Diagnostic_Row& d = e->diagnostics[static_cast<size_t>(i - 1)];
    lua_createtable(L, 0, 5);
    lua_pushinteger(L, d.line + 1);
    lua_setfield(L, -2, "line");
    lua_pushinteger(L, d.col + 1);
    lua_setfield(L, -2, "col_start");
    lua_pushinteger(L, d.end_col + 1);
    lua_setfield(L, -2, "col_end");
    lua_pushinteger(L, d.severity);
    lua_setfield(L, -2, "severity");
    // The message is a fixed array that may be filled to its last byte with no terminator, so the
    // length search is bounded by the size of the array.
    push_text(L, std::string_view(d.message.data(), strnlen(d.message.data(), d.message.size())));
    lua_setfield(L, -2, "message");
    return 1;
}

// ---- editor.tags

struct Tag_Hit {
    bool ok = false;
    std::string_view path;
    int64_t line = 0;
};
// The found path is built in scratch memory and moved into the region by keep, so the caller must
// have a region open and push the path before ending it. The line stays 0-based here; the binding
// adds 1.
Tag_Hit lookup_tag(std::string_view file, std::string_view word) {
    tags::Found f = tags::find_for_file(file, word, temp());
    if (!f.ok) return {};
    return {true, keep(std::move(f.path)), f.line};
}

int l_tags_lookup(lua_State* L) {
    pane(L);
    std::string_view file = check_text(L, 1), word = check_text(L, 2);
    Temp_Region t = temp_begin();
    Tag_Hit hit = lookup_tag(file, word);
    if (hit.ok) {
        push_text(L, hit.path);
        lua_pushinteger(L, hit.line + 1);
    } else {
        lua_pushnil(L);
        lua_pushnil(L);
    }
    temp_end(t);
    return 2;
}

int l_tags_push(lua_State* L) {
    pane(L);
    std::string_view path = check_text(L, 1);
    lua_Integer row = luaL_checkinteger(L, 2);
    lua_Integer col = luaL_checkinteger(L, 3);
    int32_t line = cut32(row - 1 < 0 ? 0 : row - 1);
    int32_t column = cut32(col - 1 < 0 ? 0 : col - 1);
    tags::push(path.substr(0, tags::path_capacity - 1), line, column);
    return 0;
}

// Sets `column` only when there was something to pop; the caller starts it at 0 and reads it only
// after checking `ok`.
Tag_Hit pop_tag(int64_t& column) {
    tags::Popped p = tags::pop(temp());
    if (!p.ok) return {};
    column = p.column;
    return {true, keep(std::move(p.path)), p.line};
}

int l_tags_pop(lua_State* L) {
    pane(L);
    Temp_Region t = temp_begin();
    int64_t column = 0;
    Tag_Hit hit = pop_tag(column);
    if (hit.ok) {
        push_text(L, hit.path);
        lua_pushinteger(L, hit.line + 1);
        lua_pushinteger(L, column + 1);
    } else {
        lua_pushnil(L);
        lua_pushnil(L);
        lua_pushnil(L);
    }
    temp_end(t);
    return 3;
}

// ---- editor.font and editor.log

int l_font_family(lua_State* L) {
    pane(L);
    push_text(L, editor::font_family());
    return 1;
}

int l_font_size(lua_State* L) {
    pane(L);
    lua_pushinteger(L, editor::font_size);
    return 1;
}

int l_log_write(lua_State* L) {
    pane(L);
    elog::Level level = elog::Level::Info;
    int type = lua_type(L, 1);
    // The actual Lua type decides, so the string '2' goes to parse_level and is not read as a
    // number. An integer is passed on as it stands, without a range check. A fraction such as 2.5,
    // or a value that is neither number nor string, leaves the level at Info.
    if (type == LUA_TNUMBER) {
        int ok = 0;
        lua_Integer n = lua_tointegerx(L, 1, &ok);
        if (ok) level = static_cast<elog::Level>(cut32(n));
    } else if (type == LUA_TSTRING) {
        size_t n = 0;
        const char* t = lua_tolstring(L, 1, &n);
        level = elog::parse_level({t, n}).level;
    }
    std::string_view subsystem = check_text(L, 2), message = check_text(L, 3);
    elog::write(level, subsystem, message);
    return 0;
}

// ---- editor.pane

int l_split_h(lua_State* L) {
    pane(L);
    panetree::split(panetree::Pane_Kind::HSplit, 0.5);
    return 0;
}

int l_split_v(lua_State* L) {
    pane(L);
    panetree::split(panetree::Pane_Kind::VSplit, 0.5);
    return 0;
}

int l_tab_new(lua_State* L) {
    pane(L);
    panetree::tab_new();
    return 0;
}

void step_tab(int64_t by) {
    panetree::Pane_Tree* t = panetree::state;
    if (!t || t->tab_count <= 0) return;
    // The count is added first because % in C++ keeps the sign: from tab 0 of 2, a step of -1
    // gives (0 + 2 - 1) % 2 = 1, where -1 % 2 would give -1. This holds for steps down to minus
    // the count. With one tab the result is 0.
    t->active_tab = (t->active_tab + t->tab_count + by) % t->tab_count;
    // Must follow the change of tab: the layout held until now belongs to the tab just left.
    panetree::_drop_layout();
}

int l_tab_next(lua_State* L) {
    pane(L);
    step_tab(1);
    return 0;
}

int l_tab_prev(lua_State* L) {
    pane(L);
    step_tab(-1);
    return 0;
}

// Only queues the request; the tab is still there when the script goes on. Closing it at once
// could take away the pane whose script is running.
void queue_tab_close() {
    api::Queue_Entry entry;
    entry.kind = api::Queue_Kind::Close_Tab;
    api::_push(std::move(entry));
}

int l_tab_close(lua_State* L) {
    pane(L);
    queue_tab_close();
    return 0;
}

int l_tab_count(lua_State* L) {
    pane(L);
    lua_pushinteger(L, panetree::state ? panetree::state->tab_count : 0);
    return 1;
}

int l_active_tab(lua_State* L) {
    pane(L);
    // 0-based, unlike rows and columns: the first tab is 0. Without a pane tree it gives 0, just
    // as for the first tab, so tab_count is what tells the two apart.
    lua_pushinteger(L, panetree::state ? panetree::state->active_tab : 0);
    return 1;
}

int l_focus_next(lua_State* L) {
    pane(L);
    panetree::focus_next();
    return 0;
}

struct Entry {
    const char* name;
    lua_CFunction f;
};

void set_all(lua_State* L, Editor* e, std::initializer_list<Entry> entries) {
    for (const Entry& x : entries) set_function(L, e, x.name, x.f);
}

// Pushes one table, fills it while it is on top of the stack, and lets lua_setfield pop it into
// the parent just below. The stack height is therefore unchanged, and the calls in
// fill_editor_table can follow one another.
void sub_table(lua_State* L, Editor* e, const char* name, std::initializer_list<Entry> entries) {
    lua_createtable(L, 0, static_cast<int>(entries.size()));
    set_all(L, e, entries);
    lua_setfield(L, -2, name);
}

} // namespace

// Expects the table to fill on top of the stack and leaves it there. Several functions appear
// under two names, such as l_row as current_row and cursor.row, so a change to one of them shows
// in both places.
void fill_editor_table(lua_State* L, Editor* e) {
    set_all(L, e,
            {{"map", l_map},
             {"map_cmd", l_map_cmd},
             {"register_command", l_register_command},
             {"status", l_status},
             {"current_row", l_row},
             {"current_col", l_col},
             {"get_line", l_get_line},
             {"run_command", l_run_command},
             {"handle_key", l_handle_key},
             {"get_mode", l_get_mode},
             {"is_dirty", l_is_dirty},
             {"get_filename", l_get_filename},
             {"get_display_name", l_get_display_name},
             {"get_content", l_get_content},
             {"get_search_pattern", l_get_search_pattern},
             {"goto_line", l_goto_line},
             {"goto_position", l_goto_position},
             {"set_ghost_text", l_set_ghost_text},
             {"clear_ghost", l_clear_ghost},
             {"get_ghost_text", l_get_ghost_text},
             {"on_text_changed", l_on_text_changed}});
    sub_table(L, e, "buffer",
              {{"line_count", l_line_count},
               {"length", l_length},
               {"get_line", l_get_line},
               {"get_content", l_get_content},
               {"get_substring", l_get_substring},
               {"offset_for_line", l_offset_for_line},
               {"insert", l_insert},
               {"delete", l_delete}});
    sub_table(L, e, "cursor",
              {{"row", l_row},
               {"col", l_col},
               {"scroll_row", l_scroll_row},
               {"byte_offset", l_byte_offset},
               {"goto_line", l_goto_line},
               {"goto_position", l_goto_position},
               {"center_on_line", l_center_on_line}});
    sub_table(L, e, "mode",
              {{"get", l_get_mode},
               {"enter_visual_char", l_enter_visual_char},
               {"exit_visual", l_exit_visual},
               {"enter_results", l_enter_results}});
    sub_table(L, e, "theme",
              {{"get_theme", l_get_theme},
               {"set_theme", l_set_theme},
               {"get_color", l_get_color},
               {"set_color", l_set_color}});
    sub_table(L, e, "file",
              {{"get_filename", l_get_filename},
               {"get_display_name", l_get_display_name},
               {"is_dirty", l_is_dirty},
               {"get_content", l_get_content},
               {"set_content", l_set_content},
               {"get_search_pattern", l_get_search_pattern},
               {"run_command", l_run_command}});
    sub_table(L, e, "register",
              {{"get", l_register_get}, {"paste", l_register_paste}, {"yank_dirty", l_yank_dirty}});
    sub_table(L, e, "diag", {{"count", l_diag_count}, {"get", l_diag_get}});
    sub_table(L, e, "tags",
              {{"lookup", l_tags_lookup}, {"push", l_tags_push}, {"pop", l_tags_pop}});
    sub_table(L, e, "font", {{"get_family", l_font_family}, {"get_size", l_font_size}});
    sub_table(L, e, "log", {{"write", l_log_write}});
    // Unlike sub_table, this leaves its new table on the stack, so the next line has to store it
    // before anything else is added. The api table below works the same way.
    push_float_table(L, e);
    lua_setfield(L, -2, "float");
    sub_table(L, e, "pane",
              {{"split_h", l_split_h},
               {"split_v", l_split_v},
               {"tab_new", l_tab_new},
               {"tab_next", l_tab_next},
               {"tab_prev", l_tab_prev},
               {"tab_close", l_tab_close},
               {"tab_count", l_tab_count},
               {"active_tab", l_active_tab},
               {"focus_next", l_focus_next}});
    push_api_table(L, e);
    lua_setfield(L, -2, "api");
}

} // namespace script
