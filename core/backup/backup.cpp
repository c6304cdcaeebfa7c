/*
 * Keeps an edited buffer's text in a file under the home folder and reads it back. A write turns
 * the buffer path into a file name, builds a short text header and streams header and body through
 * an atomic replace; a read derives the same name, loads the whole file and splits the header from
 * the body. Nothing is held in memory between calls: the path, byte for byte, is what links a
 * write to a later read. A change to the naming or the hash therefore loses sight of files already
 * on disk, and the header builder and the parser have to change together.
 */
#include "core/backup/backup.h"

#include <unistd.h>

#include "core/sysfs/sysfs.h"
#include "platform/clock.h"
#include "platform/diag.h"
#include "platform/fs.h"

namespace backup {

namespace {

constexpr std::string_view magic = "EDITORSWAP\n";
constexpr std::string_view separator = "--\n";
// With this cap a file name is at most 209 + 1 + 16 + 4 = 230 bytes, under the 255 that common
// Linux file systems allow.
constexpr size_t base_name_cap = 209;

// Both separators count on every platform. A drive prefix is dropped only when no separator is
// left, so "C:foo.c" gives "foo.c"; a path made of separators alone gives an empty name.
std::string_view base_name(std::string_view path) {
    auto is_sep = [](char c) { return c == '/' || c == '\\'; };
    while (!path.empty() && is_sep(path.back())) path.remove_suffix(1);
    size_t cut = path.find_last_of("/\\");
    if (cut != std::string_view::npos) return path.substr(cut + 1);
    bool letter =
        !path.empty() && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    if (letter && path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
    return path;
}

// A signed integer with an optional base prefix (0x, 0o, 0b); the whole text must be the number.
bool parse_int(std::string_view s, int64_t& out) {
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    unsigned base = 10;
    // A prefix counts only when something follows it: "0x" alone stays decimal and fails at its
    // 'x'.
    if (s.size() > 2 && s[0] == '0') {
        char p = s[1];
        if (p == 'x' || p == 'X') base = 16;
        if (p == 'o' || p == 'O') base = 8;
        if (p == 'b' || p == 'B') base = 2;
        if (base != 10) s.remove_prefix(2);
    }
    if (s.empty()) return false;
    // Accumulated as a magnitude so that the most negative value parses.
    uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t value = 0;
    for (char c : s) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        if (d >= base) return false;
        // Tested before multiplying, so value never wraps. For a positive decimal,
        // 922337203685477580 may still take a 7, but an 8 lowers the bound to 922337203685477579
        // and is refused.
        if (value > (limit - d) / base) return false;
        value = value * base + d;
    }
    // Negated while unsigned: the magnitude 2^63 has no positive int64_t, yet it converts to the
    // most negative value.
    out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
    return true;
}

// The line starting at `pos` without its LF, or false when no LF ends it.
bool next_line(std::string_view file, size_t& pos, std::string_view& line) {
    size_t lf = file.find('\n', pos);
    // On failure both pos and line stay as they were.
    if (lf == std::string_view::npos) return false;
    line = file.substr(pos, lf - pos);
    pos = lf + 1;
    return true;
}

} // namespace

std::string _hex16(std::string_view bytes) {
    uint64_t h = 0xCBF29CE484222325ULL;
    // Unsigned bytes matter: a signed char above 0x7F would be sign-extended and disturb the upper
    // bits of the hash.
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001B3ULL;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    // Filled from the last digit backwards, so small values keep their leading zeros and the width
    // stays 16.
    for (int i = 15; i >= 0; --i) {
        out[static_cast<size_t>(i)] = digits[h & 0xF];
        h >>= 4;
    }
    return out;
}

// Separators pass through, so the caller has to hand in a bare name. One byte replaces one byte,
// which keeps the length within the cap.
std::string _sanitize_component(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' ||
            c == '|')
            c = '_';
    }
    return out;
}

std::string swap_dir() {
    std::string home = platform::fs::home_dir();
    if (home.empty()) return {};
    return home + "/.editor.backups";
}

std::string swap_path_for(std::string_view buffer_path) {
    if (buffer_path.empty()) return {};
    std::string dir = swap_dir();
    if (dir.empty()) return {};
    std::string_view base = base_name(buffer_path);
    if (base.size() > base_name_cap) {
        // Steps back from a UTF-8 continuation byte so that no character is split. In a run of
        // two-byte characters byte 209 is a second half, and the cut moves to 208.
        size_t cut = base_name_cap;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
        base = base.substr(0, cut);
    }
    // The hash takes the raw path, before cutting and replacing, and so tells apart files whose
    // visible names agree.
    return dir + "/" + _sanitize_component(base) + "-" + _hex16(buffer_path) + ".swp";
}

Owner this_process() {
    // Process ids are reused; the start time tells this process from a later one with the same id.
    return Owner{static_cast<int64_t>(::getpid()), platform::clock::process_start_ticks()};
}

std::string _build_header(std::string_view buffer_path, int64_t mtime, Owner owner) {
    std::string h;
    h.reserve(magic.size() + buffer_path.size() + 80);
    h += magic;
    h += "path=";
    // Written unescaped, line feeds included; _parse needs the expected path to find the end of
    // such a path.
    h += buffer_path;
    h += "\nmtime=";
    h += std::to_string(mtime);
    h += '\n';
    // The parser refuses an owner whose pid is not positive, so an unknown one has to be left out.
    if (owner.pid > 0) {
        h += "owner=";
        h += std::to_string(owner.pid);
        h += ' ';
        h += std::to_string(owner.start);
        h += '\n';
    }
    h += separator;
    return h;
}

bool write(std::string_view buffer_path, int64_t mtime, std::string_view text, Owner owner) {
    return write_pieces(
        buffer_path, mtime, [text](const Piece_Sink& put) { return put(text); }, owner);
}

bool write_pieces(std::string_view buffer_path, int64_t mtime,
                  const std::function<bool(const Piece_Sink& put)>& pieces, Owner owner) {
    std::string dir = swap_dir();
    if (dir.empty()) return false;
    // The files hold whole buffers: the folder is private whatever the umask allows.
    if (!platform::fs::make_private_dir(dir)) return false;
    std::string swap = swap_path_for(buffer_path);
    if (swap.empty()) return false;
    // The atomic replace keeps an existing file's mode, so an older, wider one is narrowed first;
    // a link there is replaced, and what it names is left as it is.
    if (platform::fs::exists(swap) &&
        platform::fs::own_entry_state(swap) != platform::fs::Own_Read::Link &&
        !platform::fs::make_private_file(swap))
        return false;
    const std::string header = _build_header(buffer_path, mtime, owner);
    return platform::fs::replace_own_file_by(swap, platform::diag::thread_id(), [&](int fd) {
        // Small pieces (rope leaves) are gathered so the file is written in large blocks.
        constexpr size_t block = size_t{1} << 20;
        // Starting with the header puts it before the first piece and gets it written even when
        // the body is empty.
        std::string pending = header;
        pending.reserve(block);
        const Piece_Sink put = [&](std::string_view piece) {
            if (pending.size() + piece.size() <= block) {
                pending.append(piece);
                return true;
            }
            // What was gathered goes out before the new piece, or the bytes would land out of
            // order. A piece of a full block or more then skips the buffer.
            if (!platform::fs::write_all(fd, pending)) return false;
            pending.clear();
            if (piece.size() >= block) return platform::fs::write_all(fd, piece);
            pending.append(piece);
            return true;
        };
        return pieces(put) && platform::fs::write_all(fd, pending);
    });
}

namespace {

// The header's lines after the path's line feed at `pos` - 1: mtime, the owner when there is one,
// the separator.
bool parse_after_path(std::string_view file, size_t pos, Parse_Result& r) {
    // Fields are stored as they are parsed, so after a false return r may be half filled and must
    // be dropped.
    std::string_view line;
    if (!next_line(file, pos, line) || line.substr(0, 6) != "mtime=") return false;
    if (!parse_int(line.substr(6), r.mtime)) return false;
    if (file.substr(pos).starts_with("owner=")) {
        if (!next_line(file, pos, line)) return false;
        std::string_view fields = line.substr(6);
        size_t blank = fields.find(' ');
        if (blank == std::string_view::npos || !parse_int(fields.substr(0, blank), r.owner.pid) ||
            !parse_int(fields.substr(blank + 1), r.owner.start) || r.owner.pid <= 0)
            return false;
    }
    // A second owner line ends up here and fails, as only the separator may follow. pos is at most
    // the file size, so the subtraction cannot wrap.
    if (file.size() - pos < separator.size() || file.substr(pos, separator.size()) != separator)
        return false;
    r.body_offset = pos + separator.size();
    return true;
}

} // namespace

Parse_Result _parse(std::string_view file, std::string_view expected_path) {
    if (file.size() <= 10 || file.substr(0, magic.size()) != magic) return {};
    const size_t start = magic.size() + 5;
    if (file.substr(magic.size(), 5) != "path=") return {};
    // A path holding a line feed is told from the lines after it by its own bytes.
    const size_t after = start + expected_path.size();
    // The line feed check keeps a mere prefix from matching: "/a/b" against a stored "/a/b.c"
    // meets a '.' there.
    if (!expected_path.empty() && file.size() > after && file[after] == '\n' &&
        file.substr(start, expected_path.size()) == expected_path) {
        Parse_Result r;
        if (parse_after_path(file, after + 1, r)) {
            r.header_path = file.substr(start, expected_path.size());
            r.ok = true;
            return r;
        }
    }
    // start may lie past the end of a short file; find then reports no match.
    const size_t lf = file.find('\n', start);
    Parse_Result r;
    if (lf == std::string_view::npos || !parse_after_path(file, lf + 1, r)) return {};
    r.header_path = file.substr(start, lf - start);
    r.ok = true;
    return r;
}

Read_Result read(std::string_view buffer_path, std::pmr::memory_resource* allocator) {
    Read_Result r{std::pmr::string(allocator), 0, std::pmr::string(allocator), {}, false,
                  Read_Status::Missing};
    std::string swap = swap_path_for(buffer_path);
    // An empty path or an absent home folder is reported as Missing too.
    if (swap.empty() || !platform::fs::exists(swap)) return r;
    std::pmr::string bytes(allocator);
    // The text of the largest file the editor opens, and its header.
    if (platform::fs::read_named_file(swap, sysfs::max_open_file_bytes + (int64_t{1} << 16),
                                      bytes) != platform::fs::Read_Error::None) {
        r.status = Read_Status::Unreadable;
        return r;
    }
    // A file that names another path still gives Ok, with that path in header_path; comparing the
    // two is left to the caller.
    Parse_Result p = _parse(bytes, buffer_path);
    if (!p.ok) {
        r.status = Read_Status::Malformed;
        return r;
    }
    r.header_path.assign(p.header_path);
    r.mtime = p.mtime;
    r.owner = p.owner;
    bytes.erase(0, p.body_offset); // header_path was copied above
    // Both strings use the same allocator, so the move takes over the buffer instead of copying
    // the text.
    r.body = std::move(bytes);
    r.ok = true;
    r.status = Read_Status::Ok;
    return r;
}

} // namespace backup
