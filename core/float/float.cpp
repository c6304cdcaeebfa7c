#include "core/float/float.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

// Letters (either case) and digits have a class each, the first 36; so do the separators of
// paths and names, typed in filters as often; the other bytes none (-1).
constexpr size_t letter_classes = 36;
constexpr std::string_view separator_class_bytes = "/._-";
constexpr size_t place_classes = letter_classes + separator_class_bytes.size();
constexpr std::array<int8_t, 256> place_class = [] {
    std::array<int8_t, 256> classes{};
    for (int b = 0; b < 256; b++) {
        unsigned char c = b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b;
        size_t separator = separator_class_bytes.find(char(c));
        if (c >= 'a' && c <= 'z') {
            classes[size_t(b)] = int8_t(c - 'a');
        } else if (c >= '0' && c <= '9') {
            classes[size_t(b)] = int8_t(26 + c - '0');
        } else if (separator != std::string_view::npos) {
            classes[size_t(b)] = int8_t(letter_classes + separator);
        } else {
            classes[size_t(b)] = -1;
        }
    }
    return classes;
}();

// Where each class first and last occurs in each text, as far as a byte tells: a first place
// past 254 reads as 254 and a last place past 255 as 255; a class a text lacks has first 255. One
// column of all the texts per class, so that a filter reads only the columns of its own bytes.
constexpr uint8_t no_place = 255;
struct Places {
    std::pmr::vector<uint8_t> first{app_memory::pool_resource()}; // [class * texts + text]
    std::pmr::vector<uint8_t> last{app_memory::pool_resource()};
};

void fill_places(const std::pmr::vector<std::string_view>& texts, Places& p) {
    const size_t n = texts.size();
    p.first.assign(place_classes * n, no_place);
    p.last.assign(place_classes * n, 0);
    for (size_t i = 0; i < n; i++) {
        const std::string_view text = texts[i];
        for (size_t q = 0; q < text.size(); q++) {
            const int k = place_class[static_cast<unsigned char>(text[q])];
            if (k < 0) continue;
            const size_t at = size_t(k) * n + i;
            if (p.first[at] == no_place) p.first[at] = uint8_t(std::min<size_t>(q, 254));
            p.last[at] = uint8_t(std::min<size_t>(q, 255));
        }
    }
}

// The columns of a filter's bytes; none for a byte without a class.
struct Filter_Places {
    std::array<const uint8_t*, filter_capacity> first{};
    std::array<const uint8_t*, filter_capacity> last{};
    size_t length = 0;
    Filter_Places(const Places& p, size_t texts, std::string_view filter) : length(filter.size()) {
        for (size_t j = 0; j < filter.size(); j++) {
            const int k = place_class[static_cast<unsigned char>(filter[j])];
            if (k < 0) continue;
            first[j] = p.first.data() + size_t(k) * texts;
            last[j] = p.last.data() + size_t(k) * texts;
        }
    }
};

// False only when the filter cannot be a subsequence of text `i`, whatever the case mode:
// `earliest` never passes the place the subsequence test would find for the byte, so a class
// whose last place is not past it for the byte before rules the text out. Most texts a filter of
// a few letters misses are turned down here, without reading them.
bool may_match(const Filter_Places& f, size_t i) {
    int earliest = -1;
    for (size_t j = 0; j < f.length; j++) {
        if (f.first[j] == nullptr) {
            earliest = std::min(earliest + 1, 254);
            continue;
        }
        const int first = f.first[j][i];
        if (first == no_place || int(f.last[j][i]) <= earliest) return false;
        earliest = std::min(std::max(earliest + 1, first), 254);
    }
    return true;
}

// The key places of the items, with their scores, that one prefix of the filter passed.
struct Level {
    size_t length = 0;
    std::pmr::vector<uint32_t> places; // ascending
    std::pmr::vector<int32_t> scores;
    Level() : places(app_memory::pool_resource()), scores(app_memory::pool_resource()) {}
};

// What fuzzy rebuilds of one item list reuse, all but `by_rank` kept per item in the order of
// all sort keys (its key place): ranking then deals out places, which are integers, instead of
// comparing long, scattered, mostly shared path prefixes, and a level in place order is already
// in key order. Each item's byte mask (an item missing a filter byte is not scored), and the
// matches of the prefixes of the filter typed so far: typing only narrows the matches of the
// shorter filter, whatever the case mode (an exact match is also a folded one), and Backspace
// finds its matches already scored. Valid until the items are freed.
struct Prepared {
    bool ready = false;
    bool any_sort_text = false;
    std::pmr::vector<uint64_t> masks;
    // [class * texts + place]: the score of the letter class's lower-case letter or digit as the
    // whole filter, 0 for a text without it; a one-letter filter reads only its own column.
    std::pmr::vector<uint8_t> letter_scores;
    Places places; // a longer filter turns most texts down from these
    // Each item's match text, side by side: a rebuild reads these instead of the large items.
    std::pmr::vector<std::string_view> texts;
    // The bytes `texts` point at, one after another in place order: scoring most of a large list
    // then reads one run of memory instead of a text allocated apart per item.
    std::pmr::vector<char> text_bytes;
    std::pmr::vector<uint32_t> by_rank; // place in key order -> item
    std::pmr::string levels_filter;     // the levels are of prefixes of this, shortest first
    std::pmr::vector<Level> levels;
    // The storage of levels dropped, which later levels take instead of new memory: a large
    // block freed to the pool gives its pages back, and a keystroke would fault them in again.
    std::pmr::vector<Level> spare_levels;
    Prepared()
        : masks(app_memory::pool_resource()), letter_scores(app_memory::pool_resource()),
          texts(app_memory::pool_resource()), text_bytes(app_memory::pool_resource()),
          by_rank(app_memory::pool_resource()), levels_filter(app_memory::pool_resource()),
          levels(app_memory::pool_resource()), spare_levels(app_memory::pool_resource()) {}
};

Prepared prepared;

// A closed list kept for reopen_kept, with its tables; key 0: none.
struct Kept_List {
    uint64_t key = 0;
    int64_t preselected = -1;
    std::pmr::vector<Item> items{app_memory::pool_resource()};
    Prepared prepared;
};
Kept_List kept;

std::atomic<int64_t> ready_lists_alive{0};
// The first preselected item of the open list, or -1; kept with it.
int64_t open_preselected = -1;

// Matches kept over all levels, per item: a filter of repeated bytes over similar texts would
// otherwise keep nearly every item once per byte.
constexpr size_t level_budget_per_item = 3;

void forget_prepared() {
    prepared.ready = false;
    prepared.any_sort_text = false;
    // Released, not kept: a large list's tables should not outlive it.
    std::pmr::vector<uint64_t>(app_memory::pool_resource()).swap(prepared.masks);
    std::pmr::vector<uint8_t>(app_memory::pool_resource()).swap(prepared.letter_scores);
    std::pmr::vector<uint8_t>(app_memory::pool_resource()).swap(prepared.places.first);
    std::pmr::vector<uint8_t>(app_memory::pool_resource()).swap(prepared.places.last);
    std::pmr::vector<std::string_view>(app_memory::pool_resource()).swap(prepared.texts);
    std::pmr::vector<char>(app_memory::pool_resource()).swap(prepared.text_bytes);
    std::pmr::vector<uint32_t>(app_memory::pool_resource()).swap(prepared.by_rank);
    std::pmr::vector<Level>(app_memory::pool_resource()).swap(prepared.levels);
    std::pmr::vector<Level>(app_memory::pool_resource()).swap(prepared.spare_levels);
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
void rank_keys(const std::pmr::vector<Item>& items, Prepared& tables) {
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
    const size_t n = items.size();
    std::pmr::vector<Key_Chunk> keys(n, app_memory::pool_resource());
    for (size_t i = 0; i < n; i++) {
        std::string_view key = sort_key_of(items[i]);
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
    tables.by_rank.resize(n);
    for (size_t k = 0; k < n; k++) tables.by_rank[k] = keys[k].item;
}

// The helper threads that score `rows` candidates beside this one, and starting them.
size_t helpers_for(size_t rows);
void start_helpers(size_t helpers);

// Builds the tables of `items` into `tables`, reading nothing else: any thread may run it. False,
// the tables then unfinished, as soon as `stop` is seen set.
bool build_tables(const std::pmr::vector<Item>& items, Prepared& tables,
                  const std::atomic<bool>* stop) {
    auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
    constexpr size_t stop_check_rows = 8192;
    const size_t n = items.size();
    rank_keys(items, tables);
    if (stopped()) return false;
    tables.masks.resize(n);
    tables.letter_scores.assign(letter_classes * n, 0);
    tables.texts.resize(n);
    size_t text_bytes = 0;
    for (const Item& item : items) text_bytes += match_text_of(item).size();
    // Filled to this size and never grown, so that the views into it stay valid; moving or
    // swapping the vector keeps its bytes where they are.
    tables.text_bytes.resize(text_bytes);
    char* next_text = tables.text_bytes.data();
    for (size_t place = 0; place < n; place++) {
        if (place % stop_check_rows == 0 && stopped()) return false;
        const Item& item = items[tables.by_rank[place]];
        const std::string_view text = match_text_of(item);
        if (!text.empty()) std::memcpy(next_text, text.data(), text.size());
        tables.texts[place] = std::string_view(next_text, text.size());
        next_text += text.size();
        tables.masks[place] = byte_mask(tables.texts[place]);
        const fuzzy::Letter_Marks marks = fuzzy::letter_marks(tables.texts[place]);
        for (size_t k = 0; k < letter_classes; k++) {
            const unsigned char byte = k < 26 ? 'a' + k : '0' + (k - 26);
            // A one-byte score is at most a few dozen points, and 0 only for a miss.
            const fuzzy::Score_Result r = fuzzy::score_letter(marks, byte);
            if (r.matched) tables.letter_scores[k * n + place] = uint8_t(r.score);
        }
        if (!item.sort_text.empty()) tables.any_sort_text = true;
    }
    if (stopped()) return false;
    fill_places(tables.texts, tables.places);
    // Started here, off the keystroke, for a list whose keystrokes they will help score.
    start_helpers(helpers_for(n));
    tables.ready = true;
    return !stopped();
}

void prepare() {
    if (prepared.ready) return;
    build_tables(state.items, prepared, nullptr);
}

// A score as a level keeps it: 256 filter bytes at a few dozen points each stay far below the cap.
int32_t kept_score(int64_t score) {
    return int32_t(std::clamp<int64_t>(score, 0, INT32_MAX - 1));
}

size_t level_storage(const Level& level) {
    return level.places.capacity();
}

// The rows a level's storage is taken for at most: every item, and the one row past them that
// the scoring writes into.
size_t level_rows_most(const Prepared& p) {
    return p.texts.size() + 1;
}

// The rows the levels and their spares may hold together, per item. The levels kept hold at
// most level_budget_per_item of them (one level may hold more), and one more is left for a spare
// to start the next level in.
constexpr size_t level_storage_per_item = level_budget_per_item + 1;

// Frees spares, the smallest first, until the levels and the spares fit their budget.
void trim_spare_levels(Prepared& p) {
    size_t total = 0;
    for (const Level& level : p.levels) total += level_storage(level);
    for (const Level& level : p.spare_levels) total += level_storage(level);
    const size_t budget = level_storage_per_item * level_rows_most(p);
    while (!p.spare_levels.empty() && total > budget) {
        auto smallest = std::min_element(
            p.spare_levels.begin(), p.spare_levels.end(),
            [](const Level& a, const Level& b) { return level_storage(a) < level_storage(b); });
        total -= level_storage(*smallest);
        p.spare_levels.erase(smallest);
    }
}

// Keeps the storage of a level that is dropped; its rows mean nothing from here on.
void spare_level(Prepared& p, Level&& level) {
    if (level_storage(level) == 0) return;
    p.spare_levels.push_back(std::move(level));
    trim_spare_levels(p);
}

void drop_levels(Prepared& p) {
    while (!p.levels.empty()) {
        spare_level(p, std::move(p.levels.back()));
        p.levels.pop_back();
    }
    p.levels_filter.clear();
}

// A level of `rows` rows for a filter prefix of `length` bytes, whose rows hold whatever its
// storage held before: the spare that holds them with the least room over, or else the largest.
Level take_level(Prepared& p, size_t length, size_t rows) {
    Level level;
    if (!p.spare_levels.empty()) {
        auto pick = p.spare_levels.begin();
        for (auto at = p.spare_levels.begin(); at != p.spare_levels.end(); ++at) {
            const bool holds = level_storage(*at) >= rows;
            const bool pick_holds = level_storage(*pick) >= rows;
            if (holds != pick_holds ? holds
                                    : (holds ? level_storage(*at) < level_storage(*pick)
                                             : level_storage(*at) > level_storage(*pick)))
                pick = at;
        }
        level = std::move(*pick);
        p.spare_levels.erase(pick);
    }
    // Growing copies what the storage held; nothing of it is wanted.
    if (level.places.capacity() < rows) {
        level.places.clear();
        level.scores.clear();
    }
    level.length = length;
    level.places.resize(rows);
    level.scores.resize(rows);
    return level;
}

// A level that kept few of the rows its storage was taken for moves to storage of its size, and
// the large storage waits for a level that fills it.
void fit_level(Prepared& p, Level& level) {
    const size_t rows = level.places.size();
    if (rows * 2 >= level_storage(level)) return;
    Level fitted;
    fitted.length = level.length;
    fitted.places.assign(level.places.begin(), level.places.end());
    fitted.scores.assign(level.scores.begin(), level.scores.end());
    std::swap(level, fitted);
    spare_level(p, std::move(fitted));
}

// Many candidates are scored in chunks of this many, which this thread and up to eleven helper
// threads take in turn as each is free: a helper that wakes when the chunks are gone takes none,
// and this thread waits only for the chunks already taken, each a short wait.
constexpr size_t chunk_rows = 1024;
constexpr size_t slice_threshold = 32768;
constexpr size_t most_helpers = 11;
// The cells of one scoring's counts of each chunk's rows of each score.
constexpr size_t most_count_cells = size_t{1} << 18;

// What the threads of one scoring share. A helper holds it until it sees that no chunk is left,
// which may be after the scoring returned: it reaches the scoring's own data only while scoring a
// chunk it took, and the scoring waits for every chunk taken. Its filter is its own copy.
struct Chunk_Run {
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    size_t chunks = 0;
    std::string filter;
    const std::function<void(size_t, const fuzzy::Pattern&, fuzzy::Scratch&)>* score_chunk =
        nullptr;
    // A chunk no thread has taken; `chunks` when none is left.
    size_t take() { return std::min(next.fetch_add(1), chunks); }
    void work() {
        size_t chunk = take();
        if (chunk == chunks) return;
        const fuzzy::Pattern pattern(filter);
        fuzzy::Scratch scratch;
        for (; chunk < chunks; chunk = take()) {
            (*score_chunk)(chunk, pattern, scratch);
            if (done.fetch_add(1) + 1 == chunks) done.notify_all();
        }
    }
};

// The helper threads, started when first wanted and parked between scorings: starting threads
// for every keystroke cost the keystroke more than a tenth of its scoring. They are never
// stopped, and the process ends with them parked; the record is never freed, so that no
// destructor runs under a parked thread at exit.
struct Helper_Threads {
    // One more for each run handed out; the helpers wait on it.
    std::atomic<uint64_t> generation{0};
    std::atomic<std::shared_ptr<Chunk_Run>> run;
    std::mutex start_lock;
    size_t started = 0;
};

Helper_Threads& helper_threads() {
    static Helper_Threads* threads = new Helper_Threads;
    return *threads;
}

// A spinning thread's hint to the processor.
void pause_a_moment() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// How long this thread stays awake for the chunks the helpers are still scoring.
constexpr auto tail_awake = std::chrono::milliseconds(2);

// How long a helper that finished its chunks stays awake for more: a scoring hands out the rows
// it ranked right after its matches, and waking a parked thread takes longer than this.
constexpr auto helper_awake = std::chrono::microseconds(200);

void helper_main(Helper_Threads* threads, uint64_t seen) {
    for (;;) {
        const auto until = std::chrono::steady_clock::now() + helper_awake;
        for (unsigned spin = 1; threads->generation.load(std::memory_order_relaxed) == seen;
             spin++) {
            pause_a_moment();
            if (spin % 64 == 0 && std::chrono::steady_clock::now() > until) break;
        }
        threads->generation.wait(seen);
        seen = threads->generation.load();
        if (std::shared_ptr<Chunk_Run> run = threads->run.load()) run->work();
    }
}

size_t helpers_for(size_t rows) {
    if (rows < slice_threshold) return 0;
    const size_t cores = std::max<size_t>(std::thread::hardware_concurrency(), 1);
    return std::min(most_helpers, cores - 1);
}

void start_helpers(size_t helpers) {
    Helper_Threads& threads = helper_threads();
    std::lock_guard<std::mutex> guard(threads.start_lock);
    for (; threads.started < helpers; threads.started++) {
        try {
            std::thread(helper_main, &threads, threads.generation.load()).detach();
        } catch (...) {
            // No thread: its chunks are scored by the others.
            break;
        }
    }
}

void run_chunks(std::string_view filter, size_t chunks, size_t helpers,
                const std::function<void(size_t, const fuzzy::Pattern&, fuzzy::Scratch&)>& score) {
    auto run = std::make_shared<Chunk_Run>();
    run->chunks = chunks;
    run->filter.assign(filter);
    run->score_chunk = &score;
    Helper_Threads& threads = helper_threads();
    if (helpers > 0) {
        start_helpers(helpers);
        threads.run.store(run);
        threads.generation.fetch_add(1);
        threads.generation.notify_all();
    }
    run->work();
    // Only chunks another thread is scoring are left, each a short wait: this thread stays awake
    // for them, as waking it again would take longer.
    const auto until = std::chrono::steady_clock::now() + tail_awake;
    for (unsigned spin = 1; run->done.load(std::memory_order_acquire) != chunks; spin++) {
        pause_a_moment();
        if (spin % 64 == 0 && std::chrono::steady_clock::now() > until) break;
    }
    for (size_t d = run->done.load(); d != chunks; d = run->done.load()) run->done.wait(d);
    if (helpers > 0) {
        std::shared_ptr<Chunk_Run> handed = run;
        threads.run.compare_exchange_strong(handed, nullptr);
    }
}

// Scores the candidates of the wider level (or all items) into `out`, which has a row more than
// the candidates, and leaves it holding the matches in candidate order, which is place order.
// True when the visible rows were ranked on the way. Those the tables rule out are dropped before
// scoring, by whichever thread takes their chunk: a filter most texts match leaves few to drop, and
// its scoring is then shared too.
bool score_candidates(std::string_view filter, const Level* wider, size_t candidates, Level& out) {
    const unsigned char letter = static_cast<unsigned char>(filter[0]);
    if (filter.size() == 1 && fuzzy::markable(letter)) {
        // The letter's column alone answers: an empty text, or one without the letter, scores 0.
        const uint8_t* scores =
            prepared.letter_scores.data() + size_t(place_class[letter]) * prepared.texts.size();
        auto letter_matches = [&](const auto& candidate) {
            // Every candidate is written at the next free row, which only a match takes: the row
            // past the candidates holds the candidate after the last match.
            uint32_t* places = out.places.data();
            int32_t* kept = out.scores.data();
            size_t k = 0;
            for (size_t c = 0; c < candidates; c++) {
                const uint32_t place = candidate(c);
                places[k] = place;
                kept[k] = scores[place];
                k += scores[place] != 0;
            }
            out.places.resize(k);
            out.scores.resize(k);
        };
        if (wider != nullptr)
            letter_matches([wider](size_t c) { return wider->places[c]; });
        else
            letter_matches([](size_t c) { return uint32_t(c); });
        return false;
    }
    // Each candidate the tables let through is scored. Chunk c writes its matches from row
    // c * chunk_rows on, and they are closed up after.
    std::pmr::memory_resource* pool = app_memory::pool_resource();
    const uint64_t needed = byte_mask(filter);
    const Filter_Places filter_places(prepared.places, prepared.texts.size(), filter);
    const uint64_t* masks = prepared.masks.data();
    const std::string_view* texts = prepared.texts.data();
    const size_t chunks = (candidates + chunk_rows - 1) / chunk_rows;
    uint32_t* places = out.places.data();
    int32_t* scores = out.scores.data();
    std::pmr::vector<size_t> found(chunks, 0, pool);
    const size_t helpers = helpers_for(candidates);
    // Shared, the chunks count their rows of each score, and deal them out into the visible
    // rows after: this thread would otherwise read every match again from the other threads'
    // caches. counts[chunk * score_cells + score]; the chunk's scores lie in [lowest, highest].
    const size_t score_cells = size_t(fuzzy::score_bound(filter.size())) + 1;
    const bool counted = helpers > 0 && chunks * score_cells <= most_count_cells;
    std::pmr::vector<uint32_t> counts(counted ? chunks * score_cells : 0, 0, pool);
    std::pmr::vector<int32_t> lowest(chunks, 0, pool);
    std::pmr::vector<int32_t> highest(chunks, 0, pool);
    std::atomic<bool> uncounted{false};
    const std::function<void(size_t, const fuzzy::Pattern&, fuzzy::Scratch&)> score_chunk =
        [&](size_t chunk, const fuzzy::Pattern& pattern, fuzzy::Scratch& scratch) {
            const size_t begin = chunk * chunk_rows;
            const size_t end = std::min(begin + chunk_rows, candidates);
            size_t kept = begin;
            for (size_t c = begin; c < end; c++) {
                const uint32_t place = wider != nullptr ? wider->places[c] : uint32_t(c);
                if ((masks[place] & needed) != needed || !may_match(filter_places, place) ||
                    texts[place].empty())
                    continue;
                const fuzzy::Score_Result r = fuzzy::score(pattern, texts[place], scratch);
                if (!r.matched) continue;
                places[kept] = place;
                scores[kept] = kept_score(r.score);
                kept++;
            }
            found[chunk] = kept - begin;
            if (!counted || kept == begin) return;
            uint32_t* cells = counts.data() + chunk * score_cells;
            int32_t low = scores[begin];
            int32_t high = scores[begin];
            for (size_t k = begin; k < kept; k++) {
                if (size_t(scores[k]) >= score_cells) {
                    uncounted.store(true, std::memory_order_relaxed);
                    return;
                }
                cells[scores[k]]++;
                low = std::min(low, scores[k]);
                high = std::max(high, scores[k]);
            }
            lowest[chunk] = low;
            highest[chunk] = high;
        };
    run_chunks(filter, chunks, helpers, score_chunk);
    size_t total = 0;
    for (size_t chunk = 0; chunk < chunks; chunk++) total += found[chunk];
    bool ranked = false;
    if (counted && !uncounted.load() && total > 0) {
        // Score down, then chunk, then place in the chunk: the order rank_level gives. Each count
        // becomes where the chunk's first row of that score goes.
        int32_t best = 0;
        int32_t worst = INT32_MAX;
        for (size_t chunk = 0; chunk < chunks; chunk++) {
            if (found[chunk] == 0) continue;
            best = std::max(best, highest[chunk]);
            worst = std::min(worst, lowest[chunk]);
        }
        uint32_t next = 0;
        for (int32_t score = best; score >= worst; score--) {
            for (size_t chunk = 0; chunk < chunks; chunk++) {
                if (found[chunk] == 0 || score < lowest[chunk] || score > highest[chunk]) continue;
                uint32_t& cell = counts[chunk * score_cells + size_t(score)];
                const uint32_t rows = cell;
                cell = next;
                next += rows;
            }
        }
        state.visible.resize(total);
        int64_t* visible = state.visible.data();
        const uint32_t* by_rank = prepared.by_rank.data();
        const std::function<void(size_t, const fuzzy::Pattern&, fuzzy::Scratch&)> deal_chunk =
            [&](size_t chunk, const fuzzy::Pattern&, fuzzy::Scratch&) {
                uint32_t* cells = counts.data() + chunk * score_cells;
                const size_t begin = chunk * chunk_rows;
                for (size_t k = begin; k < begin + found[chunk]; k++)
                    visible[cells[scores[k]]++] = by_rank[places[k]];
            };
        run_chunks("", chunks, helpers, deal_chunk);
        ranked = true;
    }
    total = 0;
    for (size_t chunk = 0; chunk < chunks; chunk++) {
        const size_t begin = chunk * chunk_rows;
        if (total != begin) {
            std::memmove(places + total, places + begin, found[chunk] * sizeof(uint32_t));
            std::memmove(scores + total, scores + begin, found[chunk] * sizeof(int32_t));
        }
        total += found[chunk];
    }
    out.places.resize(total);
    out.scores.resize(total);
    return ranked;
}

// The order of the rows: score down, then key place up. A level's places ascend, so counting
// the rows of each score and dealing them out in level order gives it without comparing. Scores
// are small (a few dozen points per filter byte), so the counts are few; where they would
// outnumber the rows, the rows are sorted instead.
void rank_level(const Level& matches) {
    const size_t count = matches.places.size();
    state.visible.resize(count);
    int32_t best = 0;
    for (int32_t score : matches.scores) best = std::max(best, score);
    const uint32_t* by_rank = prepared.by_rank.data();
    if (size_t(best) > 4 * count + 1024) {
        std::pmr::vector<uint64_t> order(count, app_memory::pool_resource());
        for (size_t k = 0; k < count; k++) {
            // Scores are at most INT32_MAX - 1, so the complement keeps them in 32 bits.
            const uint64_t down = uint64_t(uint32_t(INT32_MAX - matches.scores[k]));
            order[k] = down << 32 | matches.places[k];
        }
        std::sort(order.begin(), order.end());
        for (size_t k = 0; k < count; k++) state.visible[k] = by_rank[uint32_t(order[k])];
        return;
    }
    // slot_start[best - score]: where the rows of that score begin in `visible`. Rows next to
    // each other in key order mostly score alike, so a run of equal scores is counted and dealt
    // out from a register instead of through its slot in memory for every row.
    std::pmr::vector<size_t> slot_start(size_t(best) + 2, 0, app_memory::pool_resource());
    const int32_t* scores = matches.scores.data();
    const uint32_t* places = matches.places.data();
    for (size_t k = 0; k < count;) {
        const int32_t score = scores[k];
        size_t end = k + 1;
        while (end < count && scores[end] == score) end++;
        slot_start[size_t(best - score) + 1] += end - k;
        k = end;
    }
    for (size_t k = 1; k < slot_start.size(); k++) slot_start[k] += slot_start[k - 1];
    int64_t* visible = state.visible.data();
    for (size_t k = 0; k < count;) {
        const int32_t score = scores[k];
        size_t at = slot_start[size_t(best - score)];
        for (; k < count && scores[k] == score; k++) visible[at++] = by_rank[places[k]];
        slot_start[size_t(best - score)] = at;
    }
}

// The empty filter passes every item with score 0: the rows in key order.
void rank_all_items() {
    state.visible.assign(prepared.by_rank.begin(), prepared.by_rank.end());
}

// The matches of the filter: those of the longest kept prefix narrowed by the added bytes, or
// the level kept for this very filter.
void rebuild_fuzzy() {
    std::string_view filter = filter_text();
    std::string_view before = prepared.levels_filter;
    size_t common =
        size_t(std::mismatch(filter.begin(), filter.end(), before.begin(), before.end()).first -
               filter.begin());
    while (!prepared.levels.empty() && prepared.levels.back().length > common) {
        spare_level(prepared, std::move(prepared.levels.back()));
        prepared.levels.pop_back();
    }
    prepared.levels_filter.assign(filter);

    // The matches as (place, score), from a kept level or from scoring the candidates.
    if (filter.empty()) {
        rank_all_items();
        return;
    }
    if (prepared.levels.empty() || prepared.levels.back().length != filter.size()) {
        const size_t candidates =
            prepared.levels.empty() ? state.items.size() : prepared.levels.back().places.size();
        // A row past the candidates for the scoring to write into (level_rows_most).
        Level level = take_level(prepared, filter.size(), candidates + 1);
        const Level* wider = prepared.levels.empty() ? nullptr : &prepared.levels.back();
        const bool ranked = score_candidates(filter, wider, candidates, level);
        fit_level(prepared, level);
        prepared.levels.push_back(std::move(level));
        size_t kept = 0;
        for (const Level& l : prepared.levels) kept += level_storage(l);
        // The shortest prefixes go first: they cost the most to keep and are reached last.
        while (prepared.levels.size() > 1 &&
               kept > level_budget_per_item * level_rows_most(prepared)) {
            kept -= level_storage(prepared.levels.front());
            Level dropped = std::move(prepared.levels.front());
            prepared.levels.erase(prepared.levels.begin());
            spare_level(prepared, std::move(dropped));
        }
        trim_spare_levels(prepared);
        if (ranked) return;
    }
    rank_level(prepared.levels.back());
}

} // namespace

struct Ready_List {
    std::pmr::vector<Item> items{app_memory::pool_resource()};
    Prepared prepared;
    int64_t preselected = -1;
};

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
    if (state.kept_key != 0) {
        // The list kept before goes; this one takes its place, tables and all.
        kept.items.swap(state.items);
        std::swap(prepared, kept.prepared);
        kept.key = state.kept_key;
        kept.preselected = open_preselected;
        state.kept_key = 0;
        drop_levels(kept.prepared);
    }
    state.items.clear();
    forget_prepared();
}

namespace {

bool refused(Kind kind) {
    if (priority(kind) == 0) return true;
    return state.open && priority(state.kind) > 0 && priority(kind) < priority(state.kind);
}

void set_open_fields(Kind kind, editor::Editor* owner, int32_t row, int32_t col,
                     int64_t anchor_offset, int32_t max_rows, int32_t max_cols, Anchor anchor,
                     FilterKind filter_kind) {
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
}

int64_t first_preselected(const std::pmr::vector<Item>& items) {
    auto first =
        std::find_if(items.begin(), items.end(), [](const Item& item) { return item.preselect; });
    return first == items.end() ? -1 : int64_t(first - items.begin());
}

// The rows for the empty filter, the selection on the preselected item or the first.
void show_items(Kind kind, int64_t preselected) {
    open_preselected = preselected;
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
}

} // namespace

bool open(Kind kind, editor::Editor* owner, int32_t row, int32_t col, int64_t anchor_offset,
          std::span<const Item> items, int32_t max_rows, int32_t max_cols, Anchor anchor,
          FilterKind filter_kind) {
    if (refused(kind)) return false;
    _free_items();
    set_open_fields(kind, owner, row, col, anchor_offset, max_rows, max_cols, anchor, filter_kind);
    int64_t preselected = -1;
    state.items.reserve(items.size());
    for (const Item& item : items) {
        if (item.preselect && preselected < 0) preselected = int64_t(state.items.size());
        state.items.push_back(pool_copy(item));
    }
    show_items(kind, preselected);
    return true;
}

bool open_taking(Kind kind, editor::Editor* owner, int32_t row, int32_t col, int64_t anchor_offset,
                 std::pmr::vector<Item>&& items, int32_t max_rows, int32_t max_cols, Anchor anchor,
                 FilterKind filter_kind) {
    if (items.get_allocator().resource() != app_memory::pool_resource())
        return open(kind, owner, row, col, anchor_offset, items, max_rows, max_cols, anchor,
                    filter_kind);
    if (refused(kind)) return false;
    _free_items();
    set_open_fields(kind, owner, row, col, anchor_offset, max_rows, max_cols, anchor, filter_kind);
    state.items = std::move(items);
    show_items(kind, first_preselected(state.items));
    return true;
}

void keep_on_close(uint64_t key) {
    if (state.open) state.kept_key = key;
}

bool reopen_kept(uint64_t key, Kind kind, editor::Editor* owner, int32_t row, int32_t col,
                 int64_t anchor_offset, int32_t max_rows, int32_t max_cols, Anchor anchor,
                 FilterKind filter_kind) {
    if (key == 0 || refused(kind)) return false;
    // The list asked for is taken out first: the one now open is kept in its turn, in its place.
    Ready_List wanted;
    if (state.open && state.kept_key == key) {
        wanted.items.swap(state.items);
        std::swap(wanted.prepared, prepared);
        wanted.preselected = open_preselected;
        state.kept_key = 0;
    } else if (kept.key == key) {
        wanted.items.swap(kept.items);
        std::swap(wanted.prepared, kept.prepared);
        wanted.preselected = kept.preselected;
        kept.key = 0;
    } else {
        return false;
    }
    _free_items();
    state.items.swap(wanted.items);
    std::swap(prepared, wanted.prepared);
    drop_levels(prepared);
    state.kept_key = key;
    set_open_fields(kind, owner, row, col, anchor_offset, max_rows, max_cols, anchor, filter_kind);
    state.visible.reserve(state.items.size());
    show_items(kind, wanted.preselected);
    return true;
}

Ready_List* make_ready_list(std::pmr::vector<Item>&& items, const std::atomic<bool>* stop) {
    if (items.get_allocator().resource() != app_memory::pool_resource()) return nullptr;
    auto* list = new (std::nothrow) Ready_List;
    if (list == nullptr) return nullptr;
    ready_lists_alive.fetch_add(1, std::memory_order_relaxed);
    list->items = std::move(items);
    list->preselected = first_preselected(list->items);
    if (!build_tables(list->items, list->prepared, stop)) {
        free_ready_list(list);
        return nullptr;
    }
    return list;
}

void free_ready_list(Ready_List* list) {
    if (list == nullptr) return;
    delete list;
    ready_lists_alive.fetch_sub(1, std::memory_order_relaxed);
}

bool has_list(uint64_t key) {
    return key != 0 && (kept.key == key || (state.open && state.kept_key == key));
}

void keep_ready(uint64_t key, Ready_List* list) {
    if (list == nullptr) return;
    if (key != 0 && !has_list(key)) {
        // The list kept before goes out with the emptied record.
        kept.items.swap(list->items);
        std::swap(kept.prepared, list->prepared);
        kept.preselected = list->preselected;
        kept.key = key;
    }
    free_ready_list(list);
}

int64_t _ready_lists_alive() {
    return ready_lists_alive.load(std::memory_order_relaxed);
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
    // An emptied query may come without any bytes behind it.
    if (!text.empty()) std::memcpy(state.filter.data(), text.data(), text.size());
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
