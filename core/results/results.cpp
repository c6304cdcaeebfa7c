/*
 * Turns editors, breakpoints and marks into the plain text of the results lists, and puts such a
 * text into a float pane. A builder collects its rows first and counts as it goes, because the
 * header above them needs the totals; joined() then sets header, rule and rows in order. When the
 * count is zero the builder gives an empty string instead of a header without rows. Stored lines
 * and columns start at zero and are printed from one. Strings that are built or returned here use
 * the caller's allocator, so that resource must outlive the result.
 */
#include "core/results/results.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "core/buffer/rope.h"
#include "core/debug/breakpoints.h"
#include "core/editor/editor.h"
#include "core/marks/marks.h"
#include "core/panetree/ops.h"
#include "platform/fs.h"

namespace results {

namespace {

// 60 copies of U+2500 and a line feed.
constexpr std::array<char, 181> rule_bytes = [] {
    // Runs at compile time. Each character takes three UTF-8 bytes, so the last round (i = 59)
    // writes indexes 177 to 179 and index 180 is left for the line feed.
    std::array<char, 181> a{};
    for (size_t i = 0; i < 60; ++i) {
        a[3 * i] = static_cast<char>(0xE2);
        a[3 * i + 1] = static_cast<char>(0x94);
        a[3 * i + 2] = static_cast<char>(0x80);
    }
    a[180] = '\n';
    return a;
}();
// The size is passed explicitly because the array has no terminating zero.
constexpr std::string_view rule(rule_bytes.data(), rule_bytes.size());

constexpr std::string_view verified_mark = "[\xE2\x9C\x93]"; // [✓]
constexpr std::string_view pending_mark = "[\xC2\xB7]";      // [·]

// The longest value, the smallest 64-bit integer, takes 20 characters and a terminator, so 24
// bytes hold any input and snprintf's result is the full length.
void append_int(std::pmr::string& out, int64_t v) {
    char buf[24];
    int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    out.append(buf, static_cast<size_t>(n));
}

// "s" unless the count is exactly one.
std::string_view plural(int64_t n, std::string_view suffix = "s") {
    // Zero takes the suffix as well: "0 matches", "1 match", "2 matches".
    return n == 1 ? std::string_view() : suffix;
}

// The file part of a row and the blanks before it.
struct Row_Name {
    std::string_view prefix;
    std::string_view name;
};
// Returns two pieces instead of one string, so the builders can append them to each row without an
// allocation per editor.
Row_Name row_name(const editor::Editor* e) {
    std::string_view path = editor::editor_path(e);
    if (path.empty()) return {"  ", no_name};
    return {"", path};
}

// Reserves the exact total first, so the three appends don't have to grow the string again.
std::pmr::string joined(std::string_view header, const std::pmr::string& rows,
                        std::pmr::memory_resource* allocator) {
    std::pmr::string out(allocator);
    out.reserve(header.size() + rule.size() + rows.size());
    out.append(header);
    out.append(rule);
    out.append(rows);
    return out;
}

} // namespace

std::string_view rule_line() {
    return rule;
}

namespace {
// Copies the text piece by piece between line feeds: "a\nb" becomes a, U+FFFD, b. A final line
// feed is replaced too and leaves an empty last piece, and empty text adds nothing. It is a
// template because std::string and std::pmr::string are distinct types; the two append_row_text
// overloads forward here.
template <class String> void append_one_line(String& row, std::string_view text) {
    for (size_t from = 0;;) {
        size_t at = text.find('\n', from);
        row.append(text.substr(from, at == text.npos ? text.npos : at - from));
        if (at == text.npos) return;
        row.append("\xEF\xBF\xBD");
        // At most the size of the text, which substr still accepts and answers with an empty
        // piece.
        from = at + 1;
    }
}
} // namespace

void append_row_text(std::string& row, std::string_view text) {
    append_one_line(row, text);
}

void append_row_text(std::pmr::string& row, std::string_view text) {
    append_one_line(row, text);
}

// The count is taken as given, so the caller decides what it counts; build_search passes the
// number of rows, not of occurrences.
std::pmr::string match_header(std::string_view title, std::string_view pattern, int64_t count,
                              std::pmr::memory_resource* allocator) {
    std::pmr::string h(allocator);
    h.append(title);
    h.append(": \"");
    h.append(pattern);
    h.append("\"  (");
    append_int(h, count);
    h.append(" match");
    h.append(plural(count, "es"));
    h.append(")\n");
    return h;
}

std::pmr::string build_search(std::span<editor::Editor* const> editors, std::string_view pattern,
                              std::pmr::memory_resource* allocator) {
    std::pmr::string rows(allocator);
    int64_t count = 0;
    // An empty pattern would be found in every line, so it is answered before the scan.
    if (pattern.empty()) return rows;
    for (editor::Editor* e : editors) {
        if (!e || !e->rope) continue;
        Row_Name rn = row_name(e);
        // Copies the rope into one contiguous string so that lines can be cut out as views. Those
        // views are good only within this round of the loop, which is why the body is copied into
        // rows.
        std::pmr::string text = buffer::rope_text(e->rope, allocator);
        std::string_view all = text;
        int64_t line = 0;
        size_t at = 0;
        // Every line, the empty one after a final line feed too.
        for (;;) {
            size_t end = all.find('\n', at);
            std::string_view body =
                all.substr(at, end == std::string_view::npos ? all.npos : end - at);
            // One hit is enough: a line that holds the pattern several times gives one row and
            // counts once.
            if (body.find(pattern) != std::string_view::npos) {
                rows.append(rn.prefix);
                rows.append(rn.name);
                rows.push_back(':');
                append_int(rows, line + 1);
                rows.append(":  ");
                rows.append(body);
                rows.push_back('\n');
                ++count;
            }
            // Checked after the line was tested, so a last line without a line feed is searched as
            // well.
            if (end == std::string_view::npos) break;
            at = end + 1;
            ++line;
        }
    }
    if (count == 0) return std::pmr::string(allocator);
    return joined(match_header("Search", pattern, count, allocator), rows, allocator);
}

std::pmr::string build_diagnostics(std::span<editor::Editor* const> editors,
                                   std::pmr::memory_resource* allocator) {
    std::pmr::string rows(allocator);
    // Indexed by severity, 1 to 4; slot 0 stays unused.
    int64_t counts[5] = {};
    for (editor::Editor* e : editors) {
        if (!e) continue;
        Row_Name rn = row_name(e);
        for (const editor::Diagnostic_Row& d : e->diagnostics) {
            // A severity outside 1 to 4 keeps the question mark. Its row is written but enters no
            // total.
            char letter = '?';
            switch (d.severity) {
            case 1: letter = 'E'; break;
            case 2: letter = 'W'; break;
            case 3: letter = 'I'; break;
            case 4: letter = 'H'; break;
            default: break;
            }
            // The range check also keeps an unknown severity from indexing outside the five slots.
            if (d.severity >= 1 && d.severity <= 4) ++counts[d.severity];
            rows.append(rn.prefix);
            rows.append(rn.name);
            rows.push_back(':');
            // Widened before the one is added, so the sum is formed in 64 bits.
            append_int(rows, int64_t{d.line} + 1);
            rows.push_back(':');
            append_int(rows, int64_t{d.col} + 1);
            rows.append(":  [");
            rows.push_back(letter);
            rows.append("] ");
            // The message sits in a fixed-size buffer: the copy ends at the first zero byte, or at
            // the buffer's size if there is none.
            rows.append(d.message.data(), strnlen(d.message.data(), d.message.size()));
            rows.push_back('\n');
        }
    }
    // Decided by the counts and not by the rows, so rows of unknown severity alone give an empty
    // result.
    if (counts[1] + counts[2] + counts[3] + counts[4] == 0) return std::pmr::string(allocator);
    std::pmr::string h(allocator);
    h.append("Diagnostics  (");
    append_int(h, counts[1]);
    h.append(" error");
    h.append(plural(counts[1]));
    h.append(", ");
    append_int(h, counts[2]);
    h.append(" warning");
    h.append(plural(counts[2]));
    h.append(", ");
    append_int(h, counts[3]);
    // "info" has no plural form here, unlike the other three words.
    h.append(" info, ");
    append_int(h, counts[4]);
    h.append(" hint");
    h.append(plural(counts[4]));
    h.append(")\n");
    return joined(h, rows, allocator);
}

std::pmr::string build_breakpoints(std::span<editor::Editor* const> editors,
                                   std::pmr::memory_resource* allocator) {
    std::pmr::string rows(allocator);
    int64_t verified = 0, pending = 0;
    for (std::string_view path : debug::breakpoint_paths(allocator)) {
        debug::Breakpoint_List* list = debug::breakpoints_find(path);
        if (!list || list->empty()) continue;
        editor::Editor* shown = nullptr;
        // Editors are matched by file identity instead of by comparing path text. The first editor
        // that matches supplies the source lines.
        platform::fs::File_Key file = platform::fs::file_key(path);
        for (editor::Editor* e : editors)
            if (e && platform::fs::same_file(file, editor::editor_identity(e))) {
                shown = e;
                break;
            }
        for (const debug::Breakpoint& bp : *list) {
            // Skipped before counting, so one-shot breakpoints show up neither in the totals nor
            // as rows.
            if (bp.oneshot) continue;
            (bp.verified ? verified : pending) += 1;
            std::pmr::string source(allocator);
            // A text with 3 line feeds has 4 lines, 0 to 3, hence the + 1. A breakpoint outside
            // that range is still listed, but without source.
            if (shown && shown->rope && bp.line >= 0 &&
                bp.line < buffer::rope_newlines(shown->rope) + 1) {
                source = buffer::rope_get_line(shown->rope, bp.line, allocator);
                size_t lead = source.find_first_not_of(" \t");
                // Drops the indentation. A line of nothing but blanks and tabs becomes empty and
                // is then left out like a missing source.
                source.erase(0, lead == std::pmr::string::npos ? source.size() : lead);
            }
            rows.append(path);
            rows.push_back(':');
            append_int(rows, bp.line + 1);
            rows.append(":  ");
            rows.append(bp.verified ? verified_mark : pending_mark);
            if (!source.empty()) {
                rows.append("  ");
                rows.append(source);
            }
            if (!bp.condition.empty()) {
                rows.append("  if ");
                rows.append(bp.condition);
            }
            rows.push_back('\n');
        }
    }
    // Each listed breakpoint is either verified or pending, so the sum equals the number of rows.
    int64_t total = verified + pending;
    if (total == 0) return std::pmr::string(allocator);
    std::pmr::string h(allocator);
    h.append("Breakpoints  (");
    append_int(h, total);
    h.append(" total, ");
    append_int(h, verified);
    h.append(" verified, ");
    append_int(h, pending);
    h.append(" pending)\n");
    return joined(h, rows, allocator);
}

std::pmr::string build_marks(std::pmr::memory_resource* allocator) {
    std::pmr::string rows(allocator);
    int64_t count = 0;
    const std::array<marks::Mark, 26>& table = marks::table();
    // The index is the letter: slot 2 is printed as 'c'. Walking the table in order therefore
    // sorts the rows by letter, whatever order the marks were set in.
    for (size_t i = 0; i < table.size(); ++i) {
        const marks::Mark& m = table[i];
        if (!m.is_set) continue;
        rows.append(m.path);
        rows.push_back(':');
        append_int(rows, m.line + 1);
        rows.push_back(':');
        append_int(rows, m.col + 1);
        rows.append(":  ");
        rows.push_back(static_cast<char>('a' + i));
        rows.push_back('\n');
        ++count;
    }
    if (count == 0) return std::pmr::string(allocator);
    std::pmr::string h(allocator);
    h.append("Marks  (");
    append_int(h, count);
    h.append(" set)\n");
    return joined(h, rows, allocator);
}

// Returns before changing anything when there is no pane. A pane that is already open for the kind
// is reused, so text, name, mode, flag and picker are all written again instead of keeping the
// values of the previous list.
editor::Editor* open_results_pane(int32_t kind, std::string_view name, std::string_view text,
                                  std::string_view pattern, editor::PickerKind picker) {
    editor::Editor* e = panetree::open_float_pane(kind, true);
    if (!e) return nullptr;
    editor::editor_set_content(e, text, name);
    e->mode = editor::Mode::Results;
    e->search_from_results = false;
    e->picker = picker;
    // An empty pattern leaves the field as it was, so a list opened without one keeps the pattern
    // of the list before it.
    if (!pattern.empty()) e->search_pattern.set(pattern, 256);
    // Done only after text, name and pattern have had their last use in this function.
    e->arena.rewind(0);
    return e;
}

} // namespace results
