#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/buffer/cursor.h"
#include "core/buffer/fold.h"
#include "core/buffer/pool.h"
#include "core/buffer/rope.h"
#include "core/buffer/scratch.h"
#include "core/buffer/wrap.h"
#include "core/editor/arena.h"
#include "core/editor/bindings.h"
#include "core/editor/commands.h"
#include "core/editor/keys.h"
#include "core/gitdiff/gitdiff.h"
#include "core/syntax/lang.h"

namespace script {
struct Script_State;
}

// One buffer with everything that belongs to it: text, view, mode, history, undo, options,
// bindings, suggestion, diff state and scratch memory.
namespace editor {

// A fixed text field: at most N bytes (N − 1 where the owner keeps a NUL) and the length in use.
template <size_t N> struct Text_Field {
    int64_t len = 0; // first: it and the start of a short text share a cache line
    std::array<char, N> bytes{};

    std::string_view view() const { return {bytes.data(), static_cast<size_t>(len)}; }
    // Stores the first `cap` bytes of `text` (cap ≤ N) and a NUL after them when there is room.
    void set(std::string_view text, size_t cap = N - 1) {
        size_t n = text.size() < cap ? text.size() : cap;
        for (size_t i = 0; i < n; ++i) bytes[i] = text[i];
        if (n < N) bytes[n] = '\0';
        len = static_cast<int64_t>(n);
    }
    void clear() { set({}); }
};

enum class Pane_Family : uint8_t { Editor = 0, Results = 1, Chat = 2, Proc = 3, Debug = 4 };

enum class Diff_Base_Kind : int32_t { Head = 0, Revision = 1, File = 2, Memory = 3 };

// A snapshot: a counted reference to the root of the text as it was (the rope shares its nodes
// with the current text and the other snapshots), and the cursor then.
struct Undo_Entry {
    buffer::Rope_Handle root;
    int64_t line = 0;
    int64_t col = 0;
    int64_t top = 0;
};

struct Diagnostic_Row {
    int32_t line = 0;
    int32_t col = 0;
    int32_t end_col = 0;
    int32_t severity = 0; // 1 error, 2 warning, 3 information, 4 hint
    std::array<char, 256> message{};
};

// The order of an editor's diagnostics: severity value highest first (errors last, so that they
// are painted over the rest), then by line within one severity.
inline bool diagnostic_before(const Diagnostic_Row& a, const Diagnostic_Row& b) {
    return a.severity != b.severity ? a.severity > b.severity : a.line < b.line;
}

// Calls visit(row) for each diagnostic on `line`, in list order, with a binary search per
// severity in a list kept in diagnostic_before's order.
template <class Visit>
void for_each_diagnostic_on_line(std::span<const Diagnostic_Row> list, int64_t line,
                                 Visit&& visit) {
    const Diagnostic_Row* end = list.data() + list.size();
    for (const Diagnostic_Row* at = list.data(); at != end;) {
        int32_t severity = at->severity;
        const Diagnostic_Row* run_end = std::partition_point(
            at, end, [&](const Diagnostic_Row& d) { return d.severity >= severity; });
        const Diagnostic_Row* first = std::partition_point(
            at, run_end, [&](const Diagnostic_Row& d) { return d.line < line; });
        for (; first != run_end && first->line == line; ++first) visit(*first);
        at = run_end;
    }
}

// A semantic token in byte positions; `kind` is the span kind the painters use.
struct Sem_Token {
    int32_t line = 0;
    int32_t col = 0;
    int32_t length = 0;
    int32_t kind = 0;
};

// The highlighter's state at a line start: lexer state in the low byte, bracket depth in the
// high 32 bits.
using Line_State = uint64_t;

// Lines whose text changed since the cached line states after them were computed, as sorted,
// disjoint ranges; a full list is widened rather than grown.
struct Line_State_Dirty {
    struct Range {
        int64_t first = 0;
        int64_t last = 0;
    };
    static constexpr int32_t capacity = 16;
    std::array<Range, capacity> ranges{};
    int32_t count = 0;
};

template <typename T> using Pool_Vector = std::pmr::vector<T>;

// The gutter's memo of which lines leave a bracket open at their end (-1: not known yet), for a
// window of lines from `first`; the journal moves it through edits.
struct Fold_Opener_Memo {
    Pool_Vector<int8_t> values;
    int64_t first = 0;
    buffer::Rope_Tag root = 0;
    int64_t seq = 0;
    uint64_t path_hash = 0;
};

struct Binding_Pair {
    Pool_Vector<Binding> keys;
    Pool_Vector<Chord_Binding> chords;
};

struct Editor_Vrows {
    buffer::Vrows rows;
    uint32_t rebuilds = 0;
    uint32_t gitdiff_changes = 0;
    uint32_t fold_changes = 0;
};

constexpr size_t path_capacity = 4096;
// The line ends of a new buffer and of a text without any: LF, this system's own (0 LF, 1 CR LF).
constexpr int32_t native_fileformat = 0;
constexpr int64_t history_slots = 50;
// The proposal's verdict once something other than the user's keys changed its text: it is
// answered as rejected.
constexpr uint8_t proposal_withdrawn = 3;
constexpr size_t undo_limit = 100;

struct Editor {
    buffer::Rope_Node* rope = nullptr;
    buffer::Cursor* cursor = nullptr;
    Pool_Vector<buffer::Cursor> cursors;
    Mode mode = Mode::Normal;
    bool modified = false;
    int64_t file_mtime = 0;
    Command pending = Command::None;
    int64_t visual_anchor_line = 0;
    int64_t visual_anchor_col = 0;
    bool visual_from_results = false;
    bool search_from_results = false;
    bool cmdline_from_results = false;
    bool chat_picker_active = false;
    int64_t action_line = 0;
    int64_t action_col = 0;
    char32_t action_rune = 0;
    int8_t tags_available = 0;
    int64_t cmdline_cursor = 0;
    int64_t history_count = 0;
    int64_t history_index = -1;
    // Who wrote the command line, each history entry and the line saved while browsing them: a
    // line that anything but the user's keys wrote into is not the user's typing.
    Origin cmdline_origin = Origin::User;
    Origin history_saved_origin = Origin::User;
    std::array<Origin, history_slots> history_origins{};
    Pool_Vector<Undo_Entry> undo;
    Pool_Vector<Undo_Entry> redo;
    bool insert_undo_taken = false;
    int64_t line_numbers = 0;
    bool list = false;
    bool trailws = true;
    bool wrap = false;
    bool read_only = false;
    int32_t fileformat = native_fileformat;
    Pool_Vector<Diagnostic_Row> diagnostics; // in diagnostic_before's order
    Pool_Vector<Sem_Token> sem_tokens;
    int64_t sem_tokens_version = 0;
    int64_t edit_count = 0;
    int64_t last_edit_seq = 0;
    Pool_Vector<Line_State> line_states;
    int64_t line_states_version = 0;
    syntax::Lang line_states_lang = syntax::Lang::None;
    uint64_t line_states_name_hash = 0;
    // The rope and journal position the entries describe: an edit keeps the entries, those after
    // the first line it changed to be checked again.
    buffer::Rope_Tag line_states_root = 0;
    int64_t line_states_seq = 0;
    // Entries from this index on were kept through edits and are checked again before use.
    int64_t line_states_trusted = 0;
    Line_State_Dirty line_states_dirty;
    bool vindent = false;
    bool reindenting = false;
    bool skip_reindent = false;
    bool indent_detected = false;
    bool indent_tabs = false;
    int64_t indent_width = 0;
    buffer::Fold_List folds;
    Fold_Opener_Memo fold_openers;
    std::array<std::span<const Binding>, 7> builtin_bindings{};
    int64_t align_first = 0;
    int64_t align_last = 0;
    Command last_find = Command::None;
    char32_t last_find_rune = 0;
    std::array<Pool_Vector<Binding>, 6> user_keys;
    std::array<Pool_Vector<Chord_Binding>, 6> user_chords;
    std::array<Binding_Pair, 5> pane_bindings;
    Pool_Vector<User_Command> user_commands;
    std::array<Pool_Vector<User_Command_Binding>, 6> user_cmd_keys;
    std::array<Pool_Vector<User_Command_Chord>, 6> user_cmd_chords;
    std::array<Key_Stroke, 4> key_seq{};
    int64_t key_seq_len = 0;
    Key_Stroke leader{Key::Char, U'\\'};
    PickerKind picker = PickerKind::None;
    Pane_Family pane_family = Pane_Family::Editor;
    bool files_picker_open = false;
    uint8_t dbg_test_picker_mode = 0;
    double hscroll = 0;
    int64_t hscroll_line = 0;
    int64_t hscroll_col = 0;
    bool hscroll_valid = false;
    int64_t center_line = -1;
    int64_t completion_anchor = -1;
    bool completion_inline = false;
    int64_t ghost_anchor = 0;
    int32_t ghost_kind = 0;
    bool (*script_command_hook)(Editor* e, const char* name) = nullptr;
    char* (*script_eval_hook)(script::Script_State* state, std::string_view chunk) = nullptr;
    void (*script_text_changed_hook)(Editor* e) = nullptr;
    script::Script_State* script = nullptr;
    bool in_text_changed = false;
    int64_t edit_depth = 0;
    void (*plugin_text_changed_hook)(Editor* e) = nullptr;
    int64_t ghost_generation = 0;
    void (*float_accept_hook)(Editor* e) = nullptr;
    void (*float_cancel_hook)(Editor* e) = nullptr;
    bool swap_dirty = false;
    int64_t swap_written_at = 0;
    bool backup_pending = false;
    int64_t backup_mtime = 0;
    bool read_only_before_backup = false;
    bool swap_failure_reported = false;
    gitdiff::State gitdiff;
    int64_t git_index_stamp = 0;
    bool diff_on = false;
    std::pmr::map<int32_t, bool> diff_collapsed;
    Editor_Vrows vrows;
    bool diff_dirty = false;
    Diff_Base_Kind diff_base_kind = Diff_Base_Kind::Head;
    int32_t proposal_id = 0;
    uint8_t proposal_verdict = 0; // 0 pending, 1 accepted, 2 rejected, proposal_withdrawn
    // The proposal's text as the agent showed it and the user's own edits left it.
    buffer::Rope_Tag proposal_shown_tag = 0;
    buffer::Rope_Pool rope_pool;
    Arena arena;
    void* arena_block = nullptr;
    int64_t id = 0;
    // The last absolute path editor_identity was asked for, and its identity: each edit asks.
    mutable std::string identity_of;
    mutable std::string identity;
    // A failed undo snapshot is reported once until a snapshot succeeds again.
    bool undo_failure_reported = false;

    // The text fields come last, so that the fields a key reads lie in a few cache lines and
    // pages of their own; those a frame reads first.
    Text_Field<256> cmdline;
    Text_Field<256> search_pattern;
    Text_Field<512> status;
    Text_Field<256> git_branch;
    Text_Field<512> ghost;
    std::array<char, path_capacity> path{}; // NUL-terminated, at most 4095 bytes
    Text_Field<4096> action_text;
    Text_Field<512> chat_command;
    Text_Field<256> action_word;
    Text_Field<256> action_pattern;
    Text_Field<512> action_text2;
    std::array<std::array<char, 256>, history_slots> history{};
    std::array<int64_t, history_slots> history_lens{};
    Text_Field<256> history_saved;
    Text_Field<4096> git_index_path;
    Text_Field<1024> diff_base_name;

    Editor();
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;
};

// The rope-pool allocator value of the editor.
buffer::Allocator rope_alloc(Editor* e);

Editor* editor_create();
void editor_destroy(Editor* e);
// Drops the editor's text: its rope, both undo stacks and its view cursor (the first part of
// editor_destroy; after it the rope pool holds nothing the editor drew).
void _editor_release_text(Editor* e);
void editor_set_content(Editor* e, std::string_view text, std::string_view path);
// The same with a file's text already built into a rope of the editor's pool (rope_alloc), which
// the editor takes; the format comes from the builder's counts as editor_set_content finds it.
void editor_set_content_built(Editor* e, buffer::File_Text_Builder& text, std::string_view path);
void editor_paste_external(Editor* e, std::string_view text, bool linewise);
std::pmr::string editor_buffer_text(Editor* e, std::pmr::memory_resource* allocator);
std::pmr::string GetDisplayName(Editor* e, std::pmr::memory_resource* allocator);

// The path up to its NUL.
std::string_view editor_path(const Editor* e);
// Whether the path names a file: not empty, not a pane's own name ("[grep]", "[diff] a.c") and
// not the built-in help page.
bool path_names_file(std::string_view path);
// The file's identity (platform::fs::file_identity of the path, whatever name was typed), the
// form every subsystem keys and compares a file by; empty when the path names no file. The title
// and status keep showing the path as typed.
std::string editor_identity(const Editor* e);

// A temporary region on the calling thread's scratch arena, rewound when it ends.
buffer::Scratch_Region scratch_begin();

// The whole text as one pool string (empty for an empty rope).
std::pmr::string _rope_text(const buffer::Rope_Node* root);

using buffer::Line_Col;
Line_Col line_col_of_offset(const Editor* e, int64_t offset);
int64_t next_char_offset(const Editor* e, int64_t line, int64_t col);
int64_t line_indent_len(const Editor* e, int64_t line);

} // namespace editor
