/*
 * Reads the settings file in the home folder and rewrites single settings in it. Both readers
 * split the text with for_each_line; one picks the memory limit, the other the command lines to
 * replay. The persist functions check their input, then the thread's refusal count, and then go
 * through _rewrite_locked, which reads the old text, edits it in memory and replaces the file
 * while holding a lock file. A successful rewrite is also noted in a per-thread list that
 * take_rewrites empties.
 */
#include "core/config/config.h"

#include <utility>

#include "core/cmdline/parse_int.h"
#include "core/sysfs/sysfs.h"
#include "platform/fs.h"

namespace config {

namespace {

constexpr int64_t default_limit_mib = 1024;

// The mark is not among the spaces trimmed later, so without this step a first line of
// "memorylimit 256" would not be recognised.
std::string_view skip_bom(std::string_view text) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

std::string_view trim_blanks_left(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// Splits at LF; the last piece counts when not empty; one trailing CR is dropped.
template <typename F> void for_each_line(std::string_view text, F&& f) {
    // Empty lines inside the text are passed on, which lets a rewrite keep them: "a\n\nb" gives
    // "a", "" and "b", while "a\n" gives just "a".
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = nl == std::string_view::npos ? text : text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        f(line);
    }
}

// Decodes one UTF-8 code point at the front; returns its length (1 for a bad byte).
size_t decode(std::string_view s, uint32_t& cp) {
    // `s` must not be empty. For C2 A0 the lead byte gives length 2, the mask 0x1F leaves 2, and
    // (2 << 6) | 0x20 makes 0xA0, the no-break space.
    unsigned char c = static_cast<unsigned char>(s[0]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is read as a single byte, so the loop below stays
    // inside `s`.
    if (len > s.size()) len = 1;
    if (len == 1) {
        cp = c;
        return 1;
    }
    cp = c & (0x7F >> len);
    for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return len;
}

bool is_unicode_space(uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

std::string_view trim_unicode_space(std::string_view s) {
    while (!s.empty()) {
        uint32_t cp = 0;
        size_t n = decode(s, cp);
        if (!is_unicode_space(cp)) break;
        s.remove_prefix(n);
    }
    while (!s.empty()) {
        // Step back to the start of the last code point.
        size_t start = s.size() - 1;
        // Stepping back over continuation bytes keeps letters whole: "à" is C3 A0, and its last
        // byte alone would pass for a no-break space and be cut off.
        while (start > 0 && s.size() - start < 4 &&
               (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        uint32_t cp = 0;
        size_t n = decode(s.substr(start), cp);
        // If the decoded character does not reach the end, the tail is a stray byte and trimming
        // stops. For "a" followed by A0, start is 0 and n is 1, but the size is 2.
        if (start + n != s.size() || !is_unicode_space(cp)) break;
        s.remove_suffix(n);
    }
    return s;
}

// `word` may itself contain blanks: "set list" matches "set list extra" but not "set listchars".
// The size comparison comes first, so the index after it is in range.
bool first_word_is(std::string_view line, std::string_view word) {
    if (line.substr(0, word.size()) != word) return false;
    return line.size() == word.size() || line[word.size()] == ' ' || line[word.size()] == '\t';
}

// A break inside a key or value would split it over two lines, and the second would be replayed as
// a command of its own.
bool has_line_break(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

bool any_key_matches(std::string_view line, const std::vector<std::string_view>& keys) {
    for (std::string_view k : keys)
        if (line_matches_key(line, k)) return true;
    return false;
}

} // namespace

std::string file_path() {
    std::string home = platform::fs::home_dir();
    if (home.empty()) return {};
    return home + "/.editor";
}

bool line_matches_key(std::string_view line, std::string_view key) {
    return first_word_is(trim_blanks_left(line), key);
}

int64_t memory_limit_of(std::string_view text) {
    int64_t limit = default_limit_mib;
    bool found = false;
    for_each_line(skip_bom(text), [&](std::string_view raw) {
        if (found) return;
        std::string_view line = trim_unicode_space(raw);
        if (!first_word_is(line, "memorylimit")) return;
        // Set before the number is parsed, so the first directive decides even when its value is
        // bad; later ones are ignored and the default stays.
        found = true;
        // 11 is the length of "memorylimit". The value then ends at the first blank, tab or "#",
        // so "512 # x" is parsed as "512".
        std::string_view value = trim_unicode_space(line.substr(11));
        value = value.substr(0, value.find_first_of("\t #"));
        std::optional<int64_t> v = cmdline::parse_int(value);
        if (v) limit = *v;
    });
    if (limit <= 64) return 64;
    if (limit >= 3072) return 3072;
    return limit;
}

int64_t read_memory_limit() {
    std::string path = file_path();
    if (path.empty()) return default_limit_mib;
    // The pool does not exist yet: read with the plain heap.
    sysfs::Read_File_Result r = sysfs::_read_file(path, std::pmr::new_delete_resource());
    if (!r.ok) return default_limit_mib;
    return memory_limit_of(r.bytes);
}

std::pmr::vector<std::pmr::string> apply_lines_of(std::string_view text,
                                                  std::pmr::memory_resource* allocator) {
    std::pmr::vector<std::pmr::string> lines(allocator);
    if (text.size() > 2) text = skip_bom(text);
    for_each_line(text, [&](std::string_view raw) {
        // Only leading blanks go; trailing ones remain part of the replayed command.
        std::string_view line = trim_blanks_left(raw);
        if (line.empty() || line.front() == '#') return;
        if (first_word_is(line, "wingeometry") || first_word_is(line, "memorylimit") ||
            first_word_is(line, "shellenv"))
            return;
        // Makes a copy in the vector's own memory resource, so the lines stay valid after the
        // file's bytes are freed.
        lines.emplace_back(line);
    });
    return lines;
}

std::pmr::vector<std::pmr::string> read_apply_lines(std::pmr::memory_resource* allocator) {
    std::string path = file_path();
    if (path.empty()) return std::pmr::vector<std::pmr::string>(allocator);
    sysfs::Read_File_Result r = sysfs::_read_file(path, allocator);
    if (!r.ok) return std::pmr::vector<std::pmr::string>(allocator);
    return apply_lines_of(r.bytes, allocator);
}

// Drops every line of the keys, not just the first, so a setting repeated in the file ends up
// there once. The new line goes last and is therefore replayed after the lines that were kept. An
// empty new line makes this a pure removal.
std::string rewrite_content(std::string_view old_text, const std::vector<std::string_view>& keys,
                            std::string_view new_line) {
    std::string out;
    out.reserve(old_text.size() + new_line.size() + 1);
    for_each_line(skip_bom(old_text), [&](std::string_view line) {
        if (any_key_matches(line, keys)) return;
        out.append(line);
        out.push_back('\n');
    });
    if (!new_line.empty()) {
        out.append(new_line);
        out.push_back('\n');
    }
    return out;
}

std::string joined_lines(std::span<const std::pmr::string> lines) {
    std::string text;
    for (const std::pmr::string& line : lines) (text += line) += '\n';
    return text;
}

namespace {

// The rewrites not yet taken, as the lines they applied before and after; a few at most.
constexpr size_t kept_rewrites = 16;
// Kept per thread, so take_rewrites sees only what its own thread wrote.
thread_local std::vector<Rewrite> rewrites;

void note_rewrite(std::string_view before, std::string_view after) {
    // At 16 entries the oldest makes room, so a thread that never takes its rewrites does not grow
    // the list without end.
    if (rewrites.size() >= kept_rewrites) rewrites.erase(rewrites.begin());
    // Holds the split lines only until they are joined; the stored strings are copies and do not
    // refer to it.
    std::pmr::monotonic_buffer_resource scratch;
    rewrites.push_back({joined_lines(apply_lines_of(before, &scratch)),
                        joined_lines(apply_lines_of(after, &scratch))});
}

} // namespace

std::vector<Rewrite> take_rewrites() {
    return std::exchange(rewrites, {});
}

int _open_lock_file(const std::string& path) {
    return platform::fs::lock_exclusive(path);
}

bool _rewrite_locked(const std::string& path, const std::vector<std::string_view>& keys,
                     std::string_view new_line) {
    // Another editor process may be rewriting the same file; the lock file serialises us.
    // Without a lock the rewrite still goes ahead.
    int lock = _open_lock_file(path + ".lock");
    std::pmr::string old;
    bool read_ok = platform::fs::read_file(path, old);
    bool ok = false;
    // A file that exists but cannot be read is left alone, because treating it as empty would
    // replace the user's settings with one line. Only a missing file counts as empty.
    if (read_ok || !platform::fs::exists(path)) {
        if (!read_ok) old.clear();
        std::string text = rewrite_content(old, keys, new_line);
        ok = sysfs::write_file_atomic(path, text);
        if (ok) note_rewrite(old, text);
    }
    // Released after the replacement, so that the next holder of the lock starts from the new
    // text.
    platform::fs::unlock_and_close(lock);
    return ok;
}

namespace {
// Counts the open scopes, so nested ones keep refusing until the outermost ends. `refusals` only
// grows, and a scope reports the difference since it began: a refusal in an inner scope counts for
// the outer one too.
thread_local int64_t writes_refused = 0;
thread_local int64_t refusals = 0;

bool refuse_write() {
    if (writes_refused <= 0) return false;
    ++refusals;
    return true;
}
} // namespace

Writes_Refused::Writes_Refused() : saved_refusals(refusals) {
    ++writes_refused;
}
Writes_Refused::~Writes_Refused() {
    --writes_refused;
}
int64_t Writes_Refused::refused() const {
    return refusals - saved_refusals;
}

bool persist_line(std::string_view key, std::string_view value) {
    return persist_line_dropping(key, value, {});
}

bool persist_raw_line(std::string_view key, std::string_view line) {
    // Checked before refuse_write, so malformed input is not counted as a refused write.
    if (key.empty() || has_line_break(key) || has_line_break(line)) return false;
    if (refuse_write()) return false;
    std::string path = file_path();
    if (path.empty()) return false;
    return _rewrite_locked(path, {key}, line);
}

bool persist_line_dropping(std::string_view key, std::string_view value,
                           const std::vector<std::string_view>& further_keys) {
    if (key.empty() || has_line_break(key) || has_line_break(value)) return false;
    if (refuse_write()) return false;
    std::string path = file_path();
    if (path.empty()) return false;
    // The further keys are only matched against old lines and never written, so they need no check
    // for line breaks.
    std::vector<std::string_view> keys{key};
    keys.insert(keys.end(), further_keys.begin(), further_keys.end());
    std::string line;
    // An empty value leaves `line` empty, which removes the setting instead of writing a bare key.
    if (!value.empty()) {
        line.append(key);
        line.push_back(' ');
        line.append(value);
    }
    return _rewrite_locked(path, keys, line);
}

} // namespace config
