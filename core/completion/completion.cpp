/*
 * Finds candidates for the command line and writes them into it one at a time. The shape of the
 * line decides the source in create: the name table while no blank has been typed, a directory
 * listing after a command that takes a path. Paths go through _expand_tilde and _split_for_listing
 * to the cached listing, and the matches are sorted. complete_in_cmdline keeps the resulting State
 * from one Tab to the next. The listing cache is shared by _match_files and files_in_dir without a
 * lock, so calls must stay on one thread.
 */
#include "core/completion/completion.h"

#include <unistd.h>

#include <algorithm>

#include "core/app_memory/app_memory.h"
#include "core/editor/cmdline_input.h"
#include "core/editor/editor.h"
#include "platform/fs.h"

namespace completion {

namespace {

// `held` tells a cached directory without entries from no cached directory.
struct Listing_Cache {
    bool held = false;
    std::pmr::string path{app_memory::pool_resource()};
    std::pmr::vector<sysfs::Dir_Entry> entries{app_memory::pool_resource()};
};

Listing_Cache& cache() {
    static Listing_Cache* c = new Listing_Cache; // lives for the process, never torn down
    return *c;
}

char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A drive letter with a colon counts too, so that the working directory is not put in front of it.
bool is_absolute(std::string_view p) {
    if (!p.empty() && p[0] == '/') return true;
    return p.size() >= 2 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) &&
           p[1] == ':';
}

bool working_dir(std::string& out) {
    char buf[4096];
    if (!::getcwd(buf, sizeof buf) || buf[0] == '\0') return false;
    out = buf;
    return true;
}

bool hidden_allowed(std::string_view partial) {
    return !partial.empty() && partial[0] == '.';
}

bool listed(const sysfs::Dir_Entry& d, bool dirs_only, bool hidden) {
    if (d.name == "." || d.name == "..") return false;
    if (dirs_only && !d.is_dir) return false;
    return hidden || d.name.empty() || d.name[0] != '.';
}

// The sort is stable: names that differ only in case compare equal and keep the order they were
// found in.
void sort_candidates(std::pmr::vector<std::pmr::string>& v) {
    if (v.size() >= 2)
        std::stable_sort(v.begin(), v.end(),
                         [](const std::pmr::string& a, const std::pmr::string& b) {
                             return case_insensitive_less(a, b);
                         });
}

} // namespace

bool case_insensitive_less(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Compared as unsigned bytes, so that UTF-8 text sorts after ASCII even where char is
        // signed.
        unsigned char x = static_cast<unsigned char>(fold(a[i]));
        unsigned char y = static_cast<unsigned char>(fold(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

std::pmr::vector<std::pmr::string> _match_command(std::string_view typed,
                                                  std::pmr::memory_resource* alloc) {
    std::pmr::vector<std::pmr::string> out(alloc);
    for (std::string_view name : command_names)
        if (name.starts_with(typed)) out.emplace_back(name);
    constexpr std::string_view bang = "set! ", plain = "set ";
    if (typed.size() > 4 && typed.starts_with(bang)) {
        // Options in their bang (persisting) form; toggles ("set list!") have none.
        std::string_view want = typed.substr(bang.size());
        for (std::string_view name : command_names) {
            // Typing "set! nu" turns a table entry "set number" into "set! number". Entries with a
            // "!" of their own are passed over, as they have no second form.
            if (!name.starts_with(plain) || name.find('!') != std::string_view::npos) continue;
            std::string_view rest = name.substr(plain.size());
            if (!rest.starts_with(want)) continue;
            std::pmr::string form(bang, alloc);
            form += rest;
            out.push_back(std::move(form));
        }
    }
    sort_candidates(out);
    return out;
}

std::string _expand_tilde(std::string_view argument) {
    if (argument.empty() || argument[0] != '~') return std::string(argument);
    // Another user's home, as in "~name/", is not looked up.
    if (argument.size() > 1 && argument[1] != '/') return std::string(argument);
    std::string home = platform::fs::home_dir();
    if (home.empty()) return std::string(argument);
    return home + std::string(argument.substr(1));
}

// The directory and partial name come from `expanded`, the prefix from `typed`, so candidates keep
// what the user wrote. With home "/home/u", typing "~/sr" lists "/home/u/" for names starting with
// "sr" and puts "~/" in front of them.
Listing_Split _split_for_listing(std::string_view typed, std::string_view expanded) {
    Listing_Split s;
    size_t b = expanded.rfind('/');
    if (b == std::string_view::npos) {
        if (!working_dir(s.dir)) return s;
        s.partial = expanded;
        s.ok = true;
        return s;
    }
    s.partial = expanded.substr(b + 1);
    std::string_view dir = expanded.substr(0, b + 1);
    if (is_absolute(expanded)) {
        s.dir = dir;
    } else {
        if (!working_dir(s.dir)) return s;
        s.dir += '/';
        s.dir += dir;
    }
    // For "~" with home "/home/u" the prefix becomes "/home/" and the partial name is "u".
    size_t t = typed.rfind('/');
    // A bare "~" has no "/" of its own: its expansion, up to the last "/", stands in front.
    s.typed_prefix = t != std::string_view::npos ? typed.substr(0, t + 1) : dir;
    s.ok = true;
    return s;
}

std::span<const sysfs::Dir_Entry> _list_dir_cached(std::string_view dir) {
    if (dir.empty()) return {};
    Listing_Cache& c = cache();
    // A hit does not read the disk again: files added or removed since then show only after the
    // cache is dropped or another directory is listed.
    if (c.held && c.path == dir) return c.entries;
    std::pmr::memory_resource* pool = app_memory::pool_resource();
    sysfs::Read_Dir_Result r = sysfs::_read_dir(std::string(dir), pool);
    if (!r.ok) return {};
    _drop_listing_cache();
    c.path.assign(dir);
    c.entries = std::move(r.entries);
    c.held = true;
    return c.entries;
}

void _drop_listing_cache() {
    Listing_Cache& c = cache();
    c.held = false;
    c.path.clear();
    // clear alone would keep the capacity, and a large listing would go on holding its memory.
    c.path.shrink_to_fit();
    c.entries.clear();
    c.entries.shrink_to_fit();
}

std::pmr::vector<sysfs::Dir_Entry> files_in_dir(std::string_view dir, std::string_view partial,
                                                bool dirs_only, std::pmr::memory_resource* alloc) {
    std::pmr::vector<sysfs::Dir_Entry> out(alloc);
    bool hidden = hidden_allowed(partial);
    for (const sysfs::Dir_Entry& d : _list_dir_cached(dir)) {
        if (out.size() >= candidate_cap) break;
        if (!listed(d, dirs_only, hidden)) continue;
        // The name is copied into `alloc` because the cached entry lasts only until the next
        // listing.
        out.push_back(sysfs::Dir_Entry{std::pmr::string(d.name, alloc), d.is_dir, d.size});
    }
    return out;
}

std::pmr::vector<std::pmr::string> _match_files(std::string_view argument, bool dirs_only,
                                                std::pmr::memory_resource* alloc) {
    std::pmr::vector<std::pmr::string> out(alloc);
    std::string expanded = _expand_tilde(argument);
    Listing_Split s = _split_for_listing(argument, expanded);
    if (!s.ok) return out;
    bool hidden = hidden_allowed(s.partial);
    for (const sysfs::Dir_Entry& d : _list_dir_cached(s.dir)) {
        // The cap is applied before sorting, so a larger directory gives the first matches in
        // listing order.
        if (out.size() >= candidate_cap) break;
        // Matching is case-sensitive, although the sort is not.
        if (!listed(d, dirs_only, hidden) || !std::string_view(d.name).starts_with(s.partial))
            continue;
        std::pmr::string c(s.typed_prefix, alloc);
        c += d.name;
        // The slash also lets complete_in_cmdline recognise a directory.
        if (d.is_dir) c += '/';
        out.push_back(std::move(c));
    }
    sort_candidates(out);
    return out;
}

State* create(std::string_view line, std::pmr::memory_resource* alloc) {
    if (line.empty()) return nullptr;
    std::pmr::vector<std::pmr::string> found(alloc);
    std::string_view prefix;
    size_t h = line.find(' ');
    // "set! " lines complete as names: their bang option forms are derived from the table.
    if (h != std::string_view::npos && !line.starts_with("set! ")) {
        std::string_view word = line.substr(0, h);
        bool files = std::find(file_arg_commands.begin(), file_arg_commands.end(), word) !=
                     file_arg_commands.end();
        if (!files && word != "cd") return nullptr;
        // Only "cd" gets here with `files` false, so `!files` asks for directories alone.
        found = _match_files(line.substr(h + 1), !files, alloc);
        prefix = line.substr(0, h + 1);
    } else {
        // `prefix` stays empty, so a candidate replaces the whole line.
        found = _match_command(line, alloc);
    }
    if (found.empty()) return nullptr;
    std::pmr::polymorphic_allocator<> pa(alloc);
    State* s = pa.new_object<State>(alloc);
    s->prefix.assign(prefix);
    s->candidates = std::move(found);
    return s;
}

std::string_view current(const State* s) {
    if (!s || s->candidates.empty()) return {};
    return s->candidates[static_cast<size_t>(s->index)];
}

void destroy(State*& s) {
    if (!s) return;
    // The state remembers its resource, so its memory goes back to where create took it from.
    std::pmr::polymorphic_allocator<> pa(s->alloc);
    pa.delete_object(s);
    s = nullptr;
}

void complete_in_cmdline(State*& held, editor::Editor* e) {
    if (!e || e->mode != editor::Mode::Command) return;
    // Candidates are worked out on the first Tab only; after that the line holds a candidate, not
    // what the user typed. The holder must therefore destroy the state once the line is edited in
    // another way.
    if (!held) held = create(e->cmdline.view(), app_memory::pool_resource());
    if (!held) return;
    std::string text(held->prefix);
    std::string_view cand = current(held);
    text += cand;
    e->cmdline.clear();
    e->cmdline_cursor = 0;
    editor::cmdline_insert_text(e, text);
    int64_t count = static_cast<int64_t>(held->candidates.size());
    // If "e sr" matches only "src/", the line becomes "e src/". Keeping the state would make the
    // next Tab write the same text again.
    if (count == 1 && cand.ends_with('/')) {
        destroy(held);
        return;
    }
    // Wraps around: three candidates give 0, 1, 2, 0, and a single file stays at 0.
    held->index = (held->index + 1) % count;
}

} // namespace completion
