#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace editor {
struct Editor;
}

// The one floating list of the process: completion, hover, signature help, palettes, pickers,
// context menus, the debugger's value tip and script pickers all open it. It belongs to one owner
// editor, which receives the keys while it is open. Painters read the state record; `version`
// tells them and the key handler that something they show changed. UI thread only.
namespace float_ {

// A kind of higher priority is not displaced by one of lower priority.
enum class Kind : int32_t {
    None = 0,
    Autocomplete = 1,
    Hover = 2,
    CommandPalette = 3,
    ContextMenu = 4,
    SignatureHelp = 5,
    CmdlinePicker = 6,
    Custom = 7,
    DebugTip = 8,
};

// Only a hint to the painter.
enum class Anchor : int32_t {
    CursorCell = 0,
    PaneCell = 1,
    CommandLine = 2,
    Center = 3,
    Window = 4,
};

enum class FilterKind : int32_t {
    Substring = 0,
    Fuzzy = 1,
};

struct Item {
    std::pmr::string label;
    std::pmr::string detail;
    std::pmr::string documentation; // empty: no documentation panel
    std::pmr::string payload;       // what accepting the row hands back
    std::pmr::string match_text;    // matched against the filter instead of `label` when set
    std::pmr::string sort_text;     // fuzzy ranking key instead of `label` when set
    bool preselect = false;
    bool deprecated = false;
    uint8_t kind = 0;
};

constexpr int64_t filter_capacity = 256;

struct State {
    bool open = false;
    Kind kind = Kind::None;
    Anchor anchor = Anchor::CursorCell;
    editor::Editor* owner = nullptr;
    int32_t row = 0;
    int32_t col = 0;
    int64_t anchor_offset = 0;
    std::pmr::vector<Item> items;      // the float's own copies, in the editor memory pool
    std::pmr::vector<int64_t> visible; // indices into `items`, in display order
    int32_t selected = -1;             // index into `visible`
    int32_t scroll = 0;                // first row of `visible` shown
    std::array<char, filter_capacity> filter{};
    int64_t filter_len = 0;
    FilterKind filter_kind = FilterKind::Substring;
    int32_t max_rows = 0; // 0 or less: 10
    int32_t max_cols = 0; // 0: no cap
    int32_t doc_scroll = 0;
    int32_t doc_max = -1; // -1 until the painter reports it
    int32_t doc_page = 0;
    int64_t doc_item = -1; // the item the documentation scroll belongs to
    int32_t version = 0;
    // Not 0: when the float closes or another list replaces it, its items and ranking tables are
    // kept under this key for reopen_kept instead of being freed.
    uint64_t kept_key = 0;
    State();
};

extern State state;

// False, changing nothing, when an open float of higher priority refuses `kind`. The caller keeps
// what it passed; the float copies the items.
bool open(Kind kind, editor::Editor* owner, int32_t row, int32_t col, int64_t anchor_offset,
          std::span<const Item> items, int32_t max_rows, int32_t max_cols, Anchor anchor,
          FilterKind filter_kind);
// The same, taking the items instead of copying them when they are in the editor memory pool.
bool open_taking(Kind kind, editor::Editor* owner, int32_t row, int32_t col, int64_t anchor_offset,
                 std::pmr::vector<Item>&& items, int32_t max_rows, int32_t max_cols, Anchor anchor,
                 FilterKind filter_kind);
void close();
// Keeps the open list, when it closes, under `key` (not 0; it names the items exactly). One list
// is kept at a time: keeping another frees it.
void keep_on_close(uint64_t key);
// Opens the list kept under `key` as `open` would open those items again, without copying or
// ranking them anew. False, changing nothing, when no list is kept under that key or a float of
// higher priority refuses `kind`.
bool reopen_kept(uint64_t key, Kind kind, editor::Editor* owner, int32_t row, int32_t col,
                 int64_t anchor_offset, int32_t max_rows, int32_t max_cols, Anchor anchor,
                 FilterKind filter_kind);

// A list with the ranking tables a fuzzy float builds for its items, made ready away from the UI
// thread so that keeping it costs the UI thread nothing but a swap.
struct Ready_List;
// Any thread: takes the items (in the editor memory pool) and builds their tables, touching no
// state of the float. nullptr when `stop` (polled, may be nullptr) was seen set, or the items are
// not in the pool; nothing of it then stays allocated.
Ready_List* make_ready_list(std::pmr::vector<Item>&& items, const std::atomic<bool>* stop);
// Frees a list unread; nothing for nullptr.
void free_ready_list(Ready_List* list);
// Takes the list and keeps it under `key` as if a list opened under that key had just closed, for
// reopen_kept; the list kept before is freed. When a list is already open or kept under `key`,
// that one stays and this one is freed unread.
void keep_ready(uint64_t key, Ready_List* list);
// Whether a list is open or kept under `key` (not 0).
bool has_list(uint64_t key);
// Lists made ready and not yet freed, whoever holds them (tests).
int64_t _ready_lists_alive();

void select(int32_t row);
void move_selection(int32_t delta);
// Cut to 256 bytes.
void set_filter(std::string_view text);
void filter_append(char byte);
// Drops one byte, not a whole UTF-8 character.
bool filter_backspace();
// A copy in the caller's temporary allocator; empty when nothing is selected.
std::pmr::string accept_payload(std::pmr::memory_resource* temp);
// Valid until the float changes.
std::string_view selected_detail();
// From app_memory::c_malloc, freed by the receiver with app_memory::c_free; nullptr when nothing is
// selected or the documentation is empty.
char* selected_doc_cstring();
// The painter reports the documentation panel's largest scroll offset and height and gets the
// offset to draw.
int32_t set_doc_scroll(int32_t max_scroll, int32_t page);
// A page (or half of one) down for a direction of 0 or more, up below 0; true when it moved.
bool scroll_doc(bool half, int32_t direction);

int64_t _rebuild_visible();
void _free_items();

} // namespace float_
