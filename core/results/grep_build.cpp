/*
 * Searches a directory tree for a fixed string and collects one row per matching line. The walk
 * keeps a growing queue of directories; each one taken from it is listed, its subdirectories join
 * the queue, and its other entries are read, decoded, checked for NUL bytes and searched. Decoding
 * comes before the NUL check because UTF-16 text is full of zero bytes. The buffers for content,
 * decoded text and shown names are reused from file to file, so a view into them holds only until
 * the next file.
 */
#include "core/results/grep_build.h"

#include "core/results/results.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "core/buffer/utf8.h"
#include "core/grep/grep.h"
#include "core/results/results.h"
#include "platform/fs.h"

namespace grep {

namespace {

// Applied to directories only, so a file such as ".env" is still searched. The root is queued
// without this test and may itself have a hidden name.
bool skipped_dir(std::string_view name) {
    if (!name.empty() && name[0] == '.') return true;
    return std::find(SKIP_DIRS.begin(), SKIP_DIRS.end(), name) != SKIP_DIRS.end();
}

void put_utf8(std::pmr::string& out, uint32_t cp) {
    char buf[4];
    int n = buffer::utf8::encode(static_cast<char32_t>(cp), buf);
    out.append(buf, static_cast<size_t>(n));
}

void utf16_to_utf8(std::string_view units, bool big_endian, std::pmr::string& out) {
    out.clear();
    // One and a half times the input is enough: a two-byte unit becomes at most three bytes, and a
    // four-byte pair becomes four.
    out.reserve(units.size() + units.size() / 2);
    size_t n = units.size() / 2;
    auto unit = [&](size_t i) -> uint32_t {
        auto a = static_cast<unsigned char>(units[2 * i]);
        auto b = static_cast<unsigned char>(units[2 * i + 1]);
        return big_endian ? (uint32_t{a} << 8 | b) : (uint32_t{b} << 8 | a);
    };
    for (size_t i = 0; i < n; ++i) {
        uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            uint32_t low = unit(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra increment
                // consumes the low half.
                put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD; // a half of a pair alone
        put_utf8(out, u);
    }
}

void append_int(std::pmr::string& out, int64_t v) {
    char buf[24];
    int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    out.append(buf, static_cast<size_t>(n));
}

// Appends a row for every line of the text holding the pattern; returns how many.
int64_t grep_text(std::string_view text, std::string_view pattern, std::string_view name,
                  std::pmr::string& rows) {
    // The pattern must be non-empty and hold no line feed, which build_grep checks: a match then
    // lies within one line, and `from` is the start of a line on each pass.
    int64_t count = 0;
    int64_t line = 0;   // line number (0-based) of `counted`
    size_t counted = 0; // newlines before this offset are in `line`
    size_t from = 0;
    const char* base = text.data();
    while (from < text.size()) {
        const void* hit = ::memmem(base + from, text.size() - from, pattern.data(), pattern.size());
        if (!hit) break;
        size_t at = static_cast<size_t>(static_cast<const char*>(hit) - base);
        // Only the stretch since the last match is counted, so the newlines of a large file are
        // not counted again for each hit.
        line += std::count(base + counted, base + at, '\n');
        counted = at;
        const void* nl_before = ::memrchr(base + from, '\n', at - from);
        size_t start =
            nl_before ? static_cast<size_t>(static_cast<const char*>(nl_before) - base) + 1 : from;
        const void* nl_after = std::memchr(base + at, '\n', text.size() - at);
        size_t end =
            nl_after ? static_cast<size_t>(static_cast<const char*>(nl_after) - base) : text.size();
        size_t body_end = end;
        // A carriage return is dropped only before a line feed; one that ends the text without a
        // line feed stays in the row.
        if (nl_after && body_end > start && base[body_end - 1] == '\r') --body_end;
        // A match that reaches into the line end's carriage return is not in the line.
        if (at + pattern.size() <= body_end) {
            rows.append(name);
            rows.push_back(':');
            append_int(rows, line + 1);
            rows.append(":  ");
            rows.append(base + start, body_end - start);
            rows.push_back('\n');
            ++count;
        }
        // Going on after the line end gives a line one row however many matches it holds. On a
        // last line without a line feed this is size + 1, which ends the loop.
        from = end + 1;
    }
    return count;
}

// The directory's entries in the order the system lists them: directories to walk (links to
// directories are not followed) and everything else, whose kind and size the read checks.
void list_dir(const std::string& dir, std::vector<std::pair<std::string, bool>>& out) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    int dfd = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        bool is_dir = e->d_type == DT_DIR;
        // Some file systems do not report the type in the entry, so it is asked for; without
        // following links, a link to a directory still counts as a non-directory.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            is_dir =
                ::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (is_dir && skipped_dir(name)) continue;
        out.emplace_back(std::string(name), is_dir);
    }
    ::closedir(d);
}

} // namespace

bool _read_regular_file(const std::string& path, int64_t limit, std::pmr::string& out) {
    return platform::fs::read_named_file(path, limit, out) == platform::fs::Read_Error::None;
}

// The result points into `bytes` or into `storage`, so both must outlive it and stay unchanged
// while it is used.
std::string_view _decode_text(std::string_view bytes, std::pmr::string& storage) {
    auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF)
        return bytes.substr(3);
    if (bytes.size() >= 2 &&
        ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF))) {
        storage.clear();
        // A mark with less than one whole unit after it leaves the text empty; an odd last byte is
        // ignored by the conversion.
        if (bytes.size() >= 4) utf16_to_utf8(bytes.substr(2), at(0) == 0xFE, storage);
        return storage;
    }
    return bytes;
}

Grep_Result build_grep(std::string_view root, std::string_view pattern,
                       std::pmr::memory_resource* allocator, const std::atomic<bool>* stop) {
    Grep_Result result{std::pmr::string(allocator), 0};
    auto stopped = [&] {
        if (!stop || !stop->load(std::memory_order_relaxed)) return false;
        result.interrupted = true;
        return true;
    };
    // Rows are single lines, so a pattern with a line feed could never match one; an empty pattern
    // would match everywhere.
    if (root.empty() || pattern.empty() || pattern.find('\n') != std::string_view::npos)
        return result;
    std::pmr::vector<std::pmr::string> dirs(allocator);
    dirs.reserve(256);
    dirs.emplace_back(root);
    std::pmr::unordered_set<std::pmr::string> seen(1024, allocator);
    std::pmr::string content(allocator), decoded(allocator), path(allocator), shown(allocator);
    std::string file_path;
    std::vector<std::pair<std::string, bool>> entries;
    for (size_t index = 0; index < dirs.size() && dirs.size() < max_walk_dirs; ++index) {
        if (stopped()) break;
        // A copy, because queueing subdirectories below can reallocate `dirs` and leave a
        // reference dangling.
        std::string dir(dirs[index]);
        char* real = ::realpath(dir.c_str(), nullptr);
        if (!real) continue;
        // The resolved path identifies the directory, so one reached by two spellings is listed
        // once. The set holds its own copy, and realpath's buffer can be freed right after.
        bool fresh = seen.emplace(real).second;
        std::free(real);
        if (!fresh) continue;
        entries.clear();
        list_dir(dir, entries);
        // The directory's own path with one separator after it.
        std::string prefix = dir;
        if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
        for (const auto& [name, is_dir] : entries) {
            if (stopped()) break;
            file_path = prefix;
            file_path += name;
            if (is_dir) {
                dirs.emplace_back(file_path);
                continue;
            }
            if (!_read_regular_file(file_path, max_file_bytes, content)) continue;
            std::string_view text = _decode_text(content, decoded);
            size_t probe = std::min(text.size(), binary_probe_bytes);
            if (std::memchr(text.data(), '\0', probe)) continue;
            std::string_view rel = file_path;
            // The root is cut off only at a path boundary: under root "/r", "/r/src/a.c" becomes
            // "src/a.c". A root that ends in a slash already includes the separator.
            if (rel.substr(0, root.size()) == root &&
                (rel.size() == root.size() || rel[root.size()] == '/' || root.back() == '/')) {
                rel.remove_prefix(root.size());
                if (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
            }
            // A line feed in a name would split the row in two, so the name is rewritten into
            // `shown`, which must keep it until grep_text returns.
            if (rel.find('\n') != std::string_view::npos) {
                shown.clear();
                results::append_row_text(shown, rel);
                rel = shown;
            }
            result.matches += grep_text(text, pattern, rel, result.rows);
        }
    }
    return result;
}

} // namespace grep
