#include "core/float/float.h"

#include <algorithm>
#include <array>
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

std::string_view sort_key_of(const Item& item) {
    return item.sort_text.empty() ? std::string_view(item.label) : std::string_view(item.sort_text);
}

// Letters and digits get a bit each; the other bytes share the rest. A shared bit can only let an
// item through to the scorer, never keep a match out.
constexpr std::array<uint64_t, 256> byte_bits = [] {
    std::array<uint64_t, 256> bits{};
    for (int b = 0; b < 256; b++) {
        unsigned char c = b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b;
        if (c >= 'a' && c <= 'z') {
            bits[size_t(b)] = uint64_t{1} << (c - 'a');
        } else if (c >= '0' && c <= '9') {
            bits[size_t(b)] = uint64_t{1} << (26 + c - '0');
        } else {
            bits[size_t(b)] = uint64_t{1} << (36 + c % 28);
        }
    }
    return bits;
}();

uint64_t byte_mask(std::string_view text) {
    uint64_t mask = 0;
    for (char c : text) mask |= byte_bits[static_cast<unsigned char>(c)];
    return mask;
}

// The items, with their scores, that one prefix of the filter passed.
struct Level {
    size_t length;
    std::pmr::vector<uint32_t> items; // in item order
    std::pmr::vector<int32_t> scores;
    explicit Level(size_t length)
        : length(length), items(app_memory::pool_resource()), scores(app_memory::pool_resource()) {}
};

// What fuzzy rebuilds of one item list reuse: each item's byte mask (an item missing a filter
// byte is not scored), each item's place in the order of all sort keys (ranking then compares
// integers instead of long, scattered, mostly shared path prefixes), and the matches of the
// prefixes of the filter typed so far. Typing only narrows the matches of the shorter filter,
// whatever the case mode (an exact match is also a folded one), and Backspace finds its matches
// already scored. Valid until the items are freed.
struct Prepared {
    bool ready = false;
    bool any_sort_text = false;
    std::pmr::vector<uint64_t> masks;
    std::pmr::vector<uint32_t> rank;    // item -> place in key order
    std::pmr::vector<uint32_t> by_rank; // place in key order -> item
    std::pmr::string levels_filter;     // the levels are of prefixes of this, shortest first
    std::pmr::vector<Level> levels;
    Prepared()
        : masks(app_memory::pool_resource()), rank(app_memory::pool_resource()),
          by_rank(app_memory::pool_resource()), levels_filter(app_memory::pool_resource()),
          levels(app_memory::pool_resource()) {}
};

Prepared prepared;

// Matches kept over all levels, per item: a filter of repeated bytes over similar texts would
// otherwise keep nearly every item once per byte.
constexpr size_t level_budget_per_item = 3;

void forget_prepared() {
    prepared.ready = false;
    prepared.any_sort_text = false;
    // Released, not kept: a large list's tables should not outlive it.
    std::pmr::vector<uint64_t>(app_memory::pool_resource()).swap(prepared.masks);
    std::pmr::vector<uint32_t>(app_memory::pool_resource()).swap(prepared.rank);
    std::pmr::vector<uint32_t>(app_memory::pool_resource()).swap(prepared.by_rank);
    std::pmr::vector<Level>(app_memory::pool_resource()).swap(prepared.levels);
    prepared.levels_filter.clear();
}

// Eight key bytes from `offset`, big-endian, zero past the end.
uint64_t key_chunk(std::string_view key, size_t offset) {
    unsigned char bytes[8] = {};
    std::memcpy(bytes, key.data() + offset, std::min<size_t>(key.size() - offset, 8));
    uint64_t chunk = 0;
    for (unsigned char b : bytes) chunk = chunk << 8 | b;
    return chunk;
}

// Orders every item by (sort key in byte order, item index), eight key bytes at a time: a run of
// items equal so far is ordered by its next eight bytes. `left` (bytes left, 9 for more than 8)
// puts a key before the keys it is a prefix of, since both read as the same zero-padded chunk.
void rank_keys() {
    // The key travels with its record: after the first pass the records are in key order, and
    // reaching each key through its item would miss the cache once per item and pass.
    struct Key_Chunk {
        uint64_t chunk;
        const char* key;
        uint32_t size;
        uint32_t left;
        uint32_t item;
    };
    struct Run {
        size_t begin;
        size_t end;
        size_t offset;
    };
    const size_t n = state.items.size();
    std::pmr::vector<Key_Chunk> keys(n, app_memory::pool_resource());
    for (size_t i = 0; i < n; i++) {
        std::string_view key = sort_key_of(state.items[i]);
        keys[i].key = key.data();
        keys[i].size = uint32_t(key.size());
        keys[i].item = uint32_t(i);
    }
    std::pmr::vector<Run> todo(app_memory::pool_resource());
    if (n > 1) todo.push_back({0, n, 0});
    while (!todo.empty()) {
        Run run = todo.back();
        todo.pop_back();
        for (size_t k = run.begin; k < run.end; k++) {
            std::string_view key(keys[k].key, keys[k].size);
            keys[k].chunk = key_chunk(key, run.offset);
            keys[k].left = uint32_t(std::min<size_t>(key.size() - run.offset, 9));
        }
        std::sort(keys.begin() + ptrdiff_t(run.begin), keys.begin() + ptrdiff_t(run.end),
                  [](const Key_Chunk& a, const Key_Chunk& b) {
                      if (a.chunk != b.chunk) return a.chunk < b.chunk;
                      if (a.left != b.left) return a.left < b.left;
                      return a.item < b.item;
                  });
        for (size_t from = run.begin; from < run.end;) {
            size_t to = from + 1;
            while (to < run.end && keys[to].chunk == keys[from].chunk &&
                   keys[to].left == keys[from].left) {
                to++;
            }
            if (to - from > 1 && keys[from].left > 8) todo.push_back({from, to, run.offset + 8});
            from = to;
        }
    }
    prepared.rank.resize(n);
    prepared.by_rank.resize(n);
    for (size_t k = 0; k < n; k++) {
        prepared.by_rank[k] = keys[k].item;
        prepared.rank[keys[k].item] = uint32_t(k);
    }
}

void prepare() {
    if (prepared.ready) return;
    prepared.masks.resize(state.items.size());
    for (size_t i = 0; i < state.items.size(); i++) {
        const Item& item = state.items[i];
        prepared.masks[i] = byte_mask(match_text_of(item));
        if (!item.sort_text.empty()) prepared.any_sort_text = true;
    }
    rank_keys();
    prepared.ready = true;
}

// Ranked without comparing: each match's score is filed at its key place, and a walk over the
// key places deals the items out into per-score slots, highest score first. Scores are small
// (a few dozen points per filter byte), so the slots are few.
void rebuild_fuzzy() {
    std::string_view filter = filter_text();
    std::string_view before = prepared.levels_filter;
    size_t common =
        size_t(std::mismatch(filter.begin(), filter.end(), before.begin(), before.end()).first -
               filter.begin());
    while (!prepared.levels.empty() && prepared.levels.back().length > common) {
        prepared.levels.pop_back();
    }
    prepared.levels_filter.assign(filter);

    constexpr int32_t no_match = -1;
    std::pmr::vector<int32_t> score_at_place(state.items.size(), no_match,
                                             app_memory::pool_resource());
    size_t match_count = 0;
    int32_t best = 0;
    auto file = [&](uint32_t item, int32_t score) {
        score_at_place[prepared.rank[item]] = score;
        best = std::max(best, score);
        match_count++;
    };
    const Level* wider = prepared.levels.empty() ? nullptr : &prepared.levels.back();
    if (filter.empty()) {
        for (size_t i = 0; i < state.items.size(); i++) file(uint32_t(i), 0);
    } else if (wider != nullptr && wider->length == filter.size()) {
        for (size_t k = 0; k < wider->items.size(); k++) file(wider->items[k], wider->scores[k]);
    } else {
        const uint64_t needed = byte_mask(filter);
        const size_t candidates = wider != nullptr ? wider->items.size() : state.items.size();
        Level level(filter.size());
        fuzzy::Scratch scratch;
        for (size_t c = 0; c < candidates; c++) {
            const uint32_t i = wider != nullptr ? wider->items[c] : uint32_t(c);
            if ((prepared.masks[i] & needed) != needed) continue;
            std::string_view text = match_text_of(state.items[i]);
            if (text.empty()) continue;
            fuzzy::Score_Result r = fuzzy::score(filter, text, scratch);
            if (!r.matched) continue;
            // 256 filter bytes at a few dozen points each stay far below the cap.
            int32_t score = int32_t(std::clamp<int64_t>(r.score, 0, INT32_MAX - 1));
            level.items.push_back(i);
            level.scores.push_back(score);
            file(i, score);
        }
        prepared.levels.push_back(std::move(level));
        size_t kept = 0;
        for (const Level& l : prepared.levels) kept += l.items.size();
        // The shortest prefixes go first: they cost the most to keep and are reached last.
        while (prepared.levels.size() > 1 && kept > level_budget_per_item * state.items.size()) {
            kept -= prepared.levels.front().items.size();
            prepared.levels.erase(prepared.levels.begin());
        }
    }
    // slot_start[best - score]: where the rows of that score begin in `visible`.
    std::pmr::vector<size_t> slot_start(size_t(best) + 2, 0, app_memory::pool_resource());
    for (int32_t score : score_at_place) {
        if (score != no_match) slot_start[size_t(best - score) + 1]++;
    }
    for (size_t k = 1; k < slot_start.size(); k++) slot_start[k] += slot_start[k - 1];
    state.visible.resize(match_count);
    for (size_t place = 0; place < score_at_place.size(); place++) {
        int32_t score = score_at_place[place];
        if (score == no_match) continue;
        state.visible[slot_start[size_t(best - score)]++] = prepared.by_rank[place];
    }
}

} // namespace

int64_t _rebuild_visible() {
    state.visible.clear();
    if (prepared.ready && prepared.masks.size() != state.items.size()) forget_prepared();
    if (state.filter_kind == FilterKind::Fuzzy) prepare();
    if (state.filter_kind == FilterKind::Fuzzy &&
        (state.filter_len > 0 || prepared.any_sort_text)) {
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
    forget_prepared();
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
