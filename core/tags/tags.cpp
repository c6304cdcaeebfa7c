/*
 * Finds where a symbol is defined by way of a ctags index, and keeps the positions to jump back
 * to. A lookup climbs from the file's directory to the nearest index, scans it for the first line
 * with that symbol, then turns the line's address into a 0-based line number: from a "line:"
 * field, a plain number, or a search pattern run over the target file. The positions live in a
 * fixed ring shared by `push` and `pop` without locking, so they must stay on one thread.
 */
#include "core/tags/tags.h"

#include <algorithm>
#include <cstring>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/sysfs/sysfs.h"
#include "platform/fs.h"

namespace tags {

namespace {

// A ring: `stack_start` is the oldest entry and the newest sits at (`stack_start` + `stack_count`
// - 1) modulo 50.
std::array<Tag_Entry, stack_slots> stack;
size_t stack_start = 0;
size_t stack_count = 0;

constexpr std::string_view index_name = "tags";

// The directory above `dir` (which ends in "/"): false when there is none to try.
bool parent_dir(std::string_view& dir) {
    if (dir.empty()) return false;
    // The search begins before the trailing slash, which would otherwise be found again. "a/b/"
    // gives "a/", then the empty string for the current directory, then false; "/a/" gives "/",
    // then false.
    size_t slash = dir.size() >= 2 ? dir.rfind('/', dir.size() - 2) : std::string_view::npos;
    if (slash == std::string_view::npos) {
        if (dir[0] == '/') return false;
        dir = {};
        return true;
    }
    dir = dir.substr(0, slash + 1);
    return true;
}

// Keeps the trailing slash, so a name can be appended directly. A bare file name gives an empty
// directory, and the index is then looked for as plain "tags".
std::string_view dir_of(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

// The directory holding the index file for `path`; false when none of the 8 tested holds one.
bool find_index(std::string_view path, std::string& dir_out) {
    std::string_view dir = dir_of(path);
    std::string candidate;
    for (int tested = 0; tested < max_index_dirs; ++tested) {
        if (dir.size() > path_capacity - 4) return false;
        candidate.assign(dir);
        candidate += index_name;
        if (platform::fs::exists(candidate)) {
            dir_out.assign(dir);
            return true;
        }
        if (!parent_dir(dir)) return false;
    }
    return false;
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n\f\v";
    size_t a = s.find_first_not_of(ws);
    if (a == std::string_view::npos) return {};
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

// The leading decimal digits of `s` as a number (saturating); -1 when there are none.
int64_t leading_number(std::string_view s) {
    int64_t n = -1;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        // Capping at each digit keeps the 64-bit product from overflowing however many digits
        // follow, and lets callers narrow the result to 32 bits.
        n = std::min<int64_t>((n < 0 ? 0 : n) * 10 + (c - '0'), INT32_MAX);
    }
    return n;
}

// Calls `each` with every line (CR before the LF dropped) until it answers true.
template <class F> void for_lines(std::string_view text, F each) {
    // A final LF does not produce an extra empty line, but empty lines in between are passed on,
    // so counting calls gives correct line numbers.
    while (!text.empty()) {
        size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (each(line)) return;
    }
}

void store(Tag_Entry& slot, std::string_view path, int64_t line, int64_t column) {
    // One byte is kept for the NUL, so at most 4095 bytes of the path are stored. What an earlier,
    // longer path left behind the NUL stays there, and readers must stop at it.
    size_t n = std::min(path.size(), path_capacity - 1);
    std::memcpy(slot.path.data(), path.data(), n);
    slot.path[n] = 0;
    slot.line = static_cast<int32_t>(line);
    slot.column = static_cast<int32_t>(column);
}

// Whether `needle` occurs in `text`, in time linear in both (a repository's pattern of many
// repeats against a long line must not take their product).
bool contains(std::string_view text, std::string_view needle) {
    return ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

} // namespace

std::pmr::string _resolve_path(std::string_view index_dir, std::string_view file,
                               std::pmr::memory_resource* allocator) {
    std::pmr::string out(allocator);
    if (!file.empty() && file[0] == '/') {
        out = file;
        return out;
    }
    out.reserve(index_dir.size() + file.size());
    out += index_dir;
    // Joined without a separator, since `index_dir` brings its own slash. The result is not
    // cleaned: "/p/" and "../x.c" give "/p/../x.c".
    out += file;
    return out;
}

namespace {

// The pattern's text and anchors; false for a pattern that matches nothing.
struct Search {
    std::string body;
    bool at_start = false, at_end = false;
    bool hit(std::string_view line) const {
        return at_start && at_end ? line == body
               : at_start         ? line.starts_with(body)
               : at_end           ? line.ends_with(body)
                                  : contains(line, body);
    }
    // How much of a line's start decides a hit (a CR may end a line that matches whole).
    size_t head() const { return !at_start ? SIZE_MAX : at_end ? body.size() + 1 : body.size(); }
};

// Takes the first character as the delimiter, so "/" and "?" patterns are read alike. For /^a\/b$/
// both anchors are set, the text between them is a\/b, and unescaping leaves "a/b" as the body.
bool search_of(std::string_view pattern, Search& out) {
    if (pattern.size() <= 1) return false;
    char delim = pattern[0];
    size_t open = 1;
    out.at_start = pattern[1] == '^';
    if (out.at_start) open = 2;
    // Taken from the end because escaped delimiters may occur inside. With no closing delimiter
    // this finds the opening one at 0, which is below `open` and rejects the pattern.
    size_t close = pattern.rfind(delim);
    if (close == std::string_view::npos || close < open) return false;
    std::string_view body = pattern.substr(open, close - open);
    if (body.empty()) return false;
    // This comes after the check for empty text, so /^$/ is accepted with an empty body and
    // matches an empty line.
    out.at_end = body.back() == '$';
    if (out.at_end) body.remove_suffix(1);
    // The delimiter and the backslash stand escaped by a backslash; any other backslash is itself.
    out.body.clear();
    out.body.reserve(body.size());
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\\' && i + 1 < body.size() && (body[i + 1] == delim || body[i + 1] == '\\'))
            ++i;
        out.body.push_back(body[i]);
    }
    return true;
}

std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

} // namespace

int32_t _pattern_line(std::string_view pattern, std::string_view text) {
    Search search;
    if (!search_of(pattern, search)) return 0;
    int32_t found = 0, n = 0;
    for_lines(text, [&](std::string_view line) {
        if (search.hit(line)) {
            found = n;
            return true;
        }
        ++n;
        return false;
    });
    return found;
}

// Gives the line `_pattern_line` would, but reads the file piece by piece. When the pattern is
// unusable or the file cannot be opened, `bytes_read` is left as the caller set it.
int32_t _pattern_line_in_file(std::string_view pattern, const std::string& path,
                              int64_t* bytes_read) {
    Search search;
    if (!search_of(pattern, search)) return 0;
    platform::fs::Named_Lines lines(app_memory::pool_resource());
    // A target that cannot be read leaves the line at 0; the lookup itself stands.
    if (platform::fs::open_named_lines(lines, path, sysfs::max_line_lookup_bytes,
                                       sysfs::line_lookup_chunk_bytes) !=
        platform::fs::Read_Error::None)
        return 0;
    int32_t found = 0;
    std::string_view line;
    bool whole = true;
    // Of a line longer than what decides, only that much is kept: a line of a gigabyte costs its
    // reading, not its room.
    for (int64_t n = 0;
         n < INT32_MAX && platform::fs::named_line(lines, n, line, search.head(), &whole); ++n) {
        // A cut line can still be judged by its start, but not by its end. For /^int f$/ the body
        // has 5 bytes and `head` is 6: "int f" with a CR still fits whole and matches, while
        // anything longer is cut and cannot be equal. A pattern anchored at the end alone asks for
        // the full line.
        if (whole ? search.hit(without_cr(line)) : !search.at_end && search.hit(line)) {
            found = static_cast<int32_t>(n);
            break;
        }
    }
    if (bytes_read) *bytes_read = lines.bytes_read;
    return found;
}

Found find_for_file(std::string_view path, std::string_view symbol,
                    std::pmr::memory_resource* allocator) {
    Found out{false, std::pmr::string(allocator), 0, 0};
    if (path.empty() || symbol.empty()) return out;
    std::string dir;
    if (!find_index(path, dir)) return out;
    // `matched`, `file` and `address` below are views into this buffer, so it must outlive them
    // and stay unmodified.
    std::pmr::string index(app_memory::pool_resource());
    if (platform::fs::read_named_file(dir + std::string(index_name), max_index_bytes, index) !=
        platform::fs::Read_Error::None)
        return out;

    std::string_view matched;
    bool have = false;
    for_lines(index, [&](std::string_view line) {
        // Lines starting with "!" are the index's own header entries, not symbols.
        if (line.empty() || line[0] == '!') return false;
        size_t tab = line.find('\t');
        // The whole first field must be equal, so looking up "main" does not stop at "main_loop".
        if (tab == std::string_view::npos || line.substr(0, tab) != symbol) return false;
        matched = line.substr(tab + 1);
        have = true;
        return true;
    });
    if (!have) return out;

    size_t tab = matched.find('\t');
    std::string_view file = matched.substr(0, tab);
    std::string_view address =
        tab == std::string_view::npos ? std::string_view() : matched.substr(tab + 1);
    out.ok = true;
    out.path = _resolve_path(dir, file, allocator);

    size_t ext = address.find(";\"");
    if (ext != std::string_view::npos) {
        size_t at = address.find("line:", ext + 2);
        if (at != std::string_view::npos) {
            std::string_view rest = address.substr(at + 5);
            // When only blanks remain, the search yields npos and the `min` turns that into
            // removing everything, which `remove_prefix` requires.
            rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
            int64_t n = leading_number(rest);
            if (n > 0) {
                out.line = static_cast<int32_t>(n - 1);
                return out;
            }
        }
    }
    std::string_view addr = trim(ext == std::string_view::npos ? address : address.substr(0, ext));
    if (addr.empty()) return out;
    if (addr[0] >= '0' && addr[0] <= '9') {
        int64_t n = leading_number(addr);
        out.line = n > 0 ? static_cast<int32_t>(n - 1) : 0;
    } else if (addr[0] == '/' || addr[0] == '?') {
        out.line = _pattern_line_in_file(addr, std::string(out.path), &out.target_read);
    }
    return out;
}

// Tests just that an index exists, without reading it, so a later lookup may still find nothing. A
// null editor or one without a path gives false.
bool has_tags_file(editor::Editor* e) {
    if (!e) return false;
    std::string_view path = editor::editor_path(e);
    if (path.empty()) return false;
    std::string dir;
    return find_index(path, dir);
}

void push(std::string_view path, int64_t line, int64_t column) {
    if (stack_count < stack_slots) {
        store(stack[(stack_start + stack_count) % stack_slots], path, line, column);
        ++stack_count;
        return;
    }
    // When full, the newest entry takes the oldest one's slot and the start moves on. The 51st
    // push lands in slot 0 and `stack_start` becomes 1; `pop` then reads (1 + 49) modulo 50, slot
    // 0 again.
    store(stack[stack_start], path, line, column);
    stack_start = (stack_start + 1) % stack_slots;
}

void push_hook(std::string_view path, int64_t line, int64_t column) {
    push(path.substr(0, path.find('\0')), line, column);
}

Popped pop(std::pmr::memory_resource* allocator) {
    Popped out{false, std::pmr::string(allocator), 0, 0};
    if (stack_count == 0) return out;
    // Lowered first, so that start plus count is the index of the newest entry. The slot keeps its
    // data until a later push reuses it, and the path is copied into the caller's allocator before
    // that can happen.
    --stack_count;
    const Tag_Entry& slot = stack[(stack_start + stack_count) % stack_slots];
    out.ok = true;
    out.path.assign(slot.path.data(), ::strnlen(slot.path.data(), path_capacity));
    out.line = slot.line;
    out.column = slot.column;
    return out;
}

} // namespace tags
