#include "core/float/float.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/app_memory/app_memory.h"
#include "core/fuzzy/fuzzy.h"

namespace float_ {

State::State() : items(app_memory::pool_resource()), visible(app_memory::pool_resource()) {}

State state;

namespace {

constexpr int32_t default_rows = 10;

// 0 for None and for values outside the enum, which are never opened.
int priority(Kind kind) {
    switch (kind) {
    case Kind::Autocomplete: return 3;
    case Kind::Hover: return 1;
    case Kind::CommandPalette: return 4;
    case Kind::ContextMenu: return 4;
    case Kind::SignatureHelp: return 2;
    case Kind::CmdlinePicker: return 4;
    case Kind::Custom: return 4;
    case Kind::DebugTip: return 2;
    case Kind::None: return 0;
    }
    return 0;
}

std::string_view filter_text() {
    return {state.filter.data(), size_t(state.filter_len)};
}

std::string_view match_text_of(const Item& item) {
    return item.match_text.empty() ? std::string_view(item.label)
                                   : std::string_view(item.match_text);
}

unsigned char fold(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

bool contains_folded(std::string_view text, std::string_view needle) {
    if (needle.size() > text.size()) return false;
    for (size_t start = 0; start + needle.size() <= text.size(); start++) {
        size_t k = 0;
        while (k < needle.size() && fold(text[start + k]) == fold(needle[k])) k++;
        if (k == needle.size()) return true;
    }
    return false;
}

Item pool_copy(const Item& from) {
    std::pmr::memory_resource* pool = app_memory::pool_resource();
    Item to{
        std::pmr::string(from.label, pool),
        std::pmr::string(from.detail, pool),
        std::pmr::string(from.documentation, pool),
        std::pmr::string(from.payload, pool),
        std::pmr::string(from.match_text, pool),
        std::pmr::string(from.sort_text, pool),
        from.preselect,
        from.deprecated,
        from.kind,
    };
    return to;
}

int32_t rows_shown() {
    return state.max_rows > 0 ? state.max_rows : default_rows;
}

void scroll_into_view() {
    int32_t count = int32_t(state.visible.size());
    int32_t rows = rows_shown();
    if (state.selected < state.scroll) {
        state.scroll = state.selected;
    } else if (state.selected >= state.scroll + rows) {
        state.scroll = state.selected - rows + 1;
    }
    state.scroll = std::clamp(state.scroll, 0, std::max(count - rows, 0));
}

int64_t selected_item() {
    if (state.selected < 0 || size_t(state.selected) >= state.visible.size()) return -1;
    return state.visible[size_t(state.selected)];
}

const Item* selected_item_record() {
    int64_t index = selected_item();
    if (index < 0 || size_t(index) >= state.items.size()) return nullptr;
    return &state.items[size_t(index)];
}

void rebuild_substring() {
    std::string_view filter = filter_text();
    for (size_t i = 0; i < state.items.size(); i++) {
        if (filter.empty() || contains_folded(match_text_of(state.items[i]), filter)) {
            state.visible.push_back(int64_t(i));
        }
    }
}

struct Ranked {
    int64_t item;
    int64_t score;
    std::string_view key;
};

void rebuild_fuzzy() {
    std::string_view filter = filter_text();
    std::pmr::vector<Ranked> ranked(app_memory::pool_resource());
    ranked.reserve(state.items.size());
    fuzzy::Scratch scratch;
    for (size_t i = 0; i < state.items.size(); i++) {
        const Item& item = state.items[i];
        int64_t score = 0;
        if (!filter.empty()) {
            std::string_view text = match_text_of(item);
            if (text.empty()) continue;
            fuzzy::Score_Result r = fuzzy::score(filter, text, scratch);
            if (!r.matched) continue;
            score = r.score;
        }
        std::string_view key = item.sort_text.empty() ? std::string_view(item.label)
                                                      : std::string_view(item.sort_text);
        ranked.push_back({int64_t(i), score, key});
    }
    // Ties of score and key keep the given order, so a rebuild never reshuffles equal rows.
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.score != b.score) return a.score > b.score;
        // One pass over the keys: paths share long prefixes, and with a short filter most pairs
        // tie on the score.
        int c = a.key.compare(b.key);
        if (c != 0) return c < 0;
        return a.item < b.item;
    });
    for (const Ranked& r : ranked) state.visible.push_back(r.item);
}

} // namespace

int64_t _rebuild_visible() {
    state.visible.clear();
    bool any_sort_text = std::any_of(state.items.begin(), state.items.end(),
                                     [](const Item& item) { return !item.sort_text.empty(); });
    if (state.filter_kind == FilterKind::Fuzzy && (state.filter_len > 0 || any_sort_text)) {
        rebuild_fuzzy();
    } else {
        rebuild_substring();
    }
    state.scroll = 0;
    state.selected = state.visible.empty() ? -1 : 0;
    return int64_t(state.visible.size());
}

void _free_items() {
    state.items.clear();
}

bool open(Kind kind, editor::Editor* owner, int32_t row, int32_t col, int64_t anchor_offset,
          std::span<const Item> items, int32_t max_rows, int32_t max_cols, Anchor anchor,
          FilterKind filter_kind) {
    if (priority(kind) == 0) return false;
    if (state.open && priority(state.kind) > 0 && priority(kind) < priority(state.kind)) {
        return false;
    }
    _free_items();
    state.open = true;
    state.kind = kind;
    state.max_rows = max_rows;
    state.owner = owner;
    state.row = row;
    state.col = col;
    state.anchor_offset = anchor_offset;
    state.max_cols = max_cols;
    state.anchor = anchor;
    state.filter_kind = filter_kind;
    state.filter_len = 0;
    state.scroll = 0;
    state.doc_scroll = 0;
    state.doc_max = -1;
    state.doc_page = 0;
    state.doc_item = -1;

    int64_t preselected = -1;
    state.items.reserve(items.size());
    for (const Item& item : items) {
        if (item.preselect && preselected < 0) preselected = int64_t(state.items.size());
        state.items.push_back(pool_copy(item));
    }
    _rebuild_visible();

    if (kind == Kind::Hover) {
        state.selected = -1;
    } else if (!state.visible.empty()) {
        state.selected = 0;
        if (preselected >= 0) {
            auto at = std::find(state.visible.begin(), state.visible.end(), preselected);
            if (at != state.visible.end()) state.selected = int32_t(at - state.visible.begin());
        }
        scroll_into_view();
    }
    state.version++;
    return true;
}

void close() {
    if (!state.open) return;
    _free_items();
    state.visible.clear();
    state.open = false;
    state.kind = Kind::None;
    state.owner = nullptr;
    state.selected = -1;
    state.scroll = 0;
    state.filter_len = 0;
    state.filter_kind = FilterKind::Substring;
    state.doc_scroll = 0;
    state.doc_max = -1;
    state.doc_page = 0;
    state.doc_item = -1;
    state.version++;
}

void select(int32_t row) {
    if (!state.open) return;
    int32_t count = int32_t(state.visible.size());
    if (count == 0) {
        state.selected = -1;
        state.scroll = 0;
        return;
    }
    row = std::clamp(row, 0, count - 1);
    if (row == state.selected) return;
    state.selected = row;
    scroll_into_view();
    state.version++;
}

void move_selection(int32_t delta) {
    if (!state.open || state.visible.empty()) return;
    int64_t count = int64_t(state.visible.size());
    int64_t target = std::clamp(int64_t(state.selected) + delta, int64_t(0), count - 1);
    if (target == state.selected) return;
    select(int32_t(target));
}

void set_filter(std::string_view text) {
    if (!state.open) return;
    if (text.size() > size_t(filter_capacity)) text = text.substr(0, size_t(filter_capacity));
    if (text == filter_text()) return;
    std::memcpy(state.filter.data(), text.data(), text.size());
    state.filter_len = int64_t(text.size());
    _rebuild_visible();
    state.version++;
}

void filter_append(char byte) {
    if (!state.open || state.filter_len >= filter_capacity) return;
    state.filter[size_t(state.filter_len)] = byte;
    state.filter_len++;
    _rebuild_visible();
    state.version++;
}

bool filter_backspace() {
    if (!state.open || state.filter_len == 0) return false;
    state.filter_len--;
    _rebuild_visible();
    state.version++;
    return true;
}

std::pmr::string accept_payload(std::pmr::memory_resource* temp) {
    const Item* item = state.open ? selected_item_record() : nullptr;
    if (item == nullptr) return std::pmr::string(temp);
    return std::pmr::string(item->payload, temp);
}

std::string_view selected_detail() {
    const Item* item = state.open ? selected_item_record() : nullptr;
    return item == nullptr ? std::string_view() : std::string_view(item->detail);
}

char* selected_doc_cstring() {
    const Item* item = state.open ? selected_item_record() : nullptr;
    if (item == nullptr || item->documentation.empty()) return nullptr;
    char* out = static_cast<char*>(app_memory::c_malloc(item->documentation.size() + 1));
    if (out == nullptr) return nullptr;
    std::memcpy(out, item->documentation.data(), item->documentation.size());
    out[item->documentation.size()] = '\0';
    return out;
}

int32_t set_doc_scroll(int32_t max_scroll, int32_t page) {
    int64_t item = selected_item();
    if (item != state.doc_item) {
        state.doc_scroll = 0;
        state.doc_item = item;
    }
    state.doc_max = std::max(max_scroll, 0);
    state.doc_page = std::max(page, 1);
    if (state.doc_scroll > state.doc_max) state.doc_scroll = state.doc_max;
    return std::min(state.doc_scroll, state.doc_max);
}

bool scroll_doc(bool half, int32_t direction) {
    int64_t step = std::max(state.doc_page, 1);
    if (half) step = std::max<int64_t>(step / 2, 1);
    if (direction < 0) step = -step;
    if (!state.open) return false;
    int64_t item = selected_item();
    if (item != state.doc_item) {
        state.doc_scroll = 0;
        state.doc_max = -1;
        state.doc_page = 0;
        state.doc_item = item;
    }
    int64_t offset = std::max<int64_t>(int64_t(state.doc_scroll) + step, 0);
    if (state.doc_max >= 0) offset = std::min<int64_t>(offset, state.doc_max);
    offset = std::min<int64_t>(offset, INT32_MAX);
    if (offset == state.doc_scroll) return false;
    state.doc_scroll = int32_t(offset);
    state.version++;
    return true;
}

} // namespace float_
