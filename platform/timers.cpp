/*
 * Keeps periodic timers in an unsorted table with one entry per id, searched from the front. A
 * loop sleeps for wait_ms and then calls fire_due, which works from a list of ids made beforehand,
 * because procedures may add or remove table entries while it runs.
 */
#include "platform/timers.h"

#include <algorithm>
#include <vector>

namespace platform::timers {

namespace {

struct Timer {
    uint32_t id = 0;
    int64_t period_ns = 0;
    int64_t due = 0;
    Timer_Proc proc = nullptr;
};

std::vector<Timer> table;

Timer* find(uint32_t id) {
    for (Timer& t : table)
        if (t.id == id) return &t;
    return nullptr;
}

} // namespace

void set(uint32_t id, int64_t period_ms, Timer_Proc proc, int64_t now) {
    int64_t period = std::max<int64_t>(period_ms, 1) * 1'000'000;
    Timer* t = find(id);
    if (!t) {
        table.push_back({id, 0, 0, nullptr});
        t = &table.back();
    }
    t->period_ns = period;
    t->due = now + period;
    t->proc = proc;
}

bool kill(uint32_t id) {
    auto it = std::find_if(table.begin(), table.end(), [&](const Timer& t) { return t.id == id; });
    if (it == table.end()) return false;
    table.erase(it);
    return true;
}

bool armed(uint32_t id) {
    return find(id) != nullptr;
}

int64_t due(uint32_t id) {
    const Timer* t = find(id);
    return t ? t->due : 0;
}

void clear() {
    table.clear();
}

int64_t next_due() {
    int64_t best = 0;
    for (const Timer& t : table)
        if (best == 0 || t.due < best) best = t.due;
    return best;
}

int64_t wait_ms(int64_t now) {
    if (table.empty()) return -1;
    int64_t left = next_due() - now;
    if (left <= 0) return 0;
    // Rounding up keeps a caller from waking too early: 1 ns left gives (1 + 999,999) / 1,000,000
    // = 1.
    return (left + 999'999) / 1'000'000;
}

int fire_due(int64_t now, void (*to_window)(uint32_t id)) {
    std::vector<std::pair<int64_t, uint32_t>> due;
    for (const Timer& t : table)
        if (t.due <= now) due.emplace_back(t.due, t.id);
    // Pairs compare by due time and then by id, so timers due at the same moment fire in id order.
    std::stable_sort(due.begin(), due.end());
    int fired = 0;
    for (const auto& [when, id] : due) {
        Timer* t = find(id);
        // Killed or re-armed by an earlier procedure of this pass.
        if (!t || t->due > now) continue;
        // The next period is set and proc copied before the call: the procedure may kill this
        // timer or grow the table, leaving t dangling.
        t->due = now + t->period_ns;
        Timer_Proc proc = t->proc;
        ++fired;
        if (proc)
            proc(id);
        else if (to_window)
            to_window(id);
    }
    return fired;
}

} // namespace platform::timers
