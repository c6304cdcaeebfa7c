/*
 * Turns a server's replies to reference and symbol requests into results pane text.
 * _drain_locations drops a reply whose id is not the one the entry holds for that kind, then has
 * _locations_text resolve paths, convert columns when the client counts UTF-16 units, and write
 * the rows. Line text for the conversion comes from an open editor's rope or from a Line_Cache;
 * the batch conversion drops each file from its own cache on moving to the next, while
 * _location_line_bytes uses a cache its caller keeps.
 */
#include "core/lsp/locations.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <unordered_map>

#include "core/app_memory/app_memory.h"
#include "core/buffer/rope.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/lsp/paths.h"
#include "core/lsp/positions.h"
#include "core/results/results.h"
#include "core/sysfs/sysfs.h"
#include "core/uri/uri.h"
#include "platform/fs.h"

namespace lsp {

namespace {

std::pmr::memory_resource* pool() {
    return app_memory::pool_resource();
}

// What differs between the reply kinds. `id` points to the Server_Entry member that a reply's
// request id must equal, so a new kind needs a row here and not another branch in
// _drain_locations.
struct Kind_Row {
    Event_Kind kind;
    std::string_view pane, title, word;
    int64_t Server_Entry::*id;
};

constexpr Kind_Row kind_rows[] = {
    {Event_Kind::References, "[references]", "References", "references",
     &Server_Entry::references_id},
    {Event_Kind::DocumentSymbols, "[symbols]", "Document symbols", "symbols",
     &Server_Entry::symbols_id},
    {Event_Kind::WorkspaceSymbols, "[workspace symbols]", "Workspace symbols", "workspace symbols",
     &Server_Entry::workspace_symbols_id},
};

// Null for a kind without a row, which both callers treat as nothing to show.
const Kind_Row* row_of(Event_Kind k) {
    for (const Kind_Row& r : kind_rows)
        if (r.kind == k) return &r;
    return nullptr;
}

// The first lookup of a path opens the file; later ones get the same entry, a failed open
// included, so an unreadable file is not tried again while it stays cached. The reference survives
// other insertions into the map but not the erasing of its own path.
File_Lines& lines_of_file(std::string_view path, Line_Cache& cache) {
    auto [at, fresh] = cache.try_emplace(std::string(path));
    File_Lines& f = at->second;
    if (!fresh) return f;
    // A file that cannot be read (or is no regular file) has no lines: its columns stay as sent.
    f.readable = platform::fs::open_named_lines(f.lines, at->first, sysfs::max_line_lookup_bytes,
                                                sysfs::line_lookup_chunk_bytes) ==
                 platform::fs::Read_Error::None;
    return f;
}

// Line `line` of the file without its line end; false past the file's last line.
bool file_line(File_Lines& f, int64_t line, std::string_view& out) {
    if (!f.readable || !platform::fs::named_line(f.lines, line, out)) return false;
    // With CRLF endings the carriage return is not part of the text: for "abc\r" a column of 9
    // must clamp to byte 3, not 4.
    if (out.ends_with('\r')) out.remove_suffix(1);
    return true;
}

} // namespace

namespace {

// The text of the line (open buffer first, then the file on disk) into `out`, which views
// `storage` or the cache; false when the line cannot be had.
bool location_line_text(std::string_view path, int64_t line, Line_Cache& cache,
                        std::pmr::string& storage, std::string_view& out) {
    editor::Editor* open = _editor_for_path(path);
    if (open && open->rope) {
        // For an open file the rope has the last word: a line past its end fails here instead of
        // being looked up on disk, where the text may differ. Negative lines are not checked; both
        // callers filter them out first.
        if (line >= buffer::rope_line_count(open->rope)) return false;
        storage = buffer::rope_get_line(open->rope, line, pool());
        out = storage;
        return true;
    }
    return file_line(lines_of_file(path, cache), line, out);
}

// Server columns to byte columns, taken by file and line so that each line is read and walked
// once.
void utf16_columns_to_bytes(std::span<const Location> items,
                            const std::pmr::vector<std::pmr::string>& paths,
                            std::pmr::vector<int64_t>& columns) {
    // The keys view the strings in `paths`, which must stay unchanged while the map lives.
    std::unordered_map<std::string_view, uint32_t> file_ids;
    struct Place {
        uint32_t file, item;
        int64_t line;
    };
    std::pmr::vector<Place> order(pool());
    order.reserve(items.size());
    for (size_t i = 0; i < items.size(); i++) {
        // Places skipped here keep the server's column, which the caller has already put in
        // `columns`.
        if (paths[i].empty() || items[i].line < 0) continue;
        // Files are numbered by first appearance: paths a, b, a get ids 0, 1, 0 and are visited as
        // items 0, 2, 1. A list already grouped by file with rising lines therefore counts as
        // sorted, whatever its paths are.
        uint32_t id = file_ids.try_emplace(paths[i], uint32_t(file_ids.size())).first->second;
        order.push_back({id, uint32_t(i), items[i].line});
    }
    auto by_place = [](const Place& a, const Place& b) {
        return a.file != b.file ? a.file < b.file : a.line < b.line;
    };
    // Stable, so places on one line keep the order sent; columns that rise there let line_index
    // resume its walk instead of going back to a checkpoint.
    if (!std::is_sorted(order.begin(), order.end(), by_place))
        std::stable_sort(order.begin(), order.end(), by_place);
    Line_Cache cache;
    cache.reserve(8);
    std::pmr::string storage(pool());
    Utf16_Line_Index line_index(pool());
    const Place* walked = nullptr; // the place whose line line_index holds
    bool have = false;
    for (const Place& at : order) {
        if (!walked || walked->file != at.file || walked->line != at.line) {
            // Each file's places are together: a file left is not read again, so its bytes go.
            if (walked && walked->file != at.file) cache.erase(std::string(paths[walked->item]));
            std::string_view text;
            have = location_line_text(paths[at.item], at.line, cache, storage, text);
            if (have) line_index.index(text);
            walked = &at;
        }
        // After a failed lookup line_index still describes an earlier line, whose bytes may be
        // gone, so it must not be asked.
        if (have) columns[at.item] = line_index.byte_col(items[at.item].col);
    }
}

} // namespace

// Converts a single column by walking from the line start, without building an index. A client
// that counts in UTF-8 already sends bytes, so its column passes through and no file is opened.
int64_t _location_line_bytes(const Client* c, std::string_view path, int64_t line, int64_t column,
                             Line_Cache& cache) {
    if (c->utf8_positions || line < 0) return column;
    std::pmr::string storage(pool());
    std::string_view text;
    if (!location_line_text(path, line, cache, storage, text)) return column;
    return byte_col_of_utf16(text, column);
}

// `paths` and `columns` run parallel to ev.items: index i means the same location in all three. A
// kind without a row also gives an empty text.
std::string _locations_text(const Client* c, const Server_Entry& entry, const Event_Locations& ev) {
    const Kind_Row* row = row_of(ev.kind);
    if (!row || ev.items.empty()) return {};
    std::pmr::string default_path(pool());
    // Locations without a URI take the path of the editor recorded in the entry, for document
    // symbols only. For other kinds their path stays empty and they get no row below.
    if (ev.kind == Event_Kind::DocumentSymbols && entry.symbols_editor) {
        std::string_view p = editor::editor_path(entry.symbols_editor);
        // Cuts the path at the first NUL and at 4096 bytes. Without a NUL, find gives npos, so the
        // minimum is 4096, and substr stops at the end of a shorter path.
        p = p.substr(0, std::min(p.find('\0'), size_t(4096)));
        default_path = _absolutize(p, pool());
    }
    const size_t n = ev.items.size();
    std::pmr::vector<std::pmr::string> paths(pool());
    paths.reserve(n);
    for (const Location& l : ev.items)
        paths.push_back(l.uri.empty() ? default_path : uri::from_uri(l.uri, pool()));
    std::pmr::vector<int64_t> columns(n, pool());
    for (size_t i = 0; i < n; i++) columns[i] = ev.items[i].col;
    if (!c->utf8_positions) utf16_columns_to_bytes(ev.items, paths, columns);
    std::string text(row->title);
    text += "  (" + std::to_string(n) + (n == 1 ? " result)\n" : " results)\n");
    text += results::rule_line();
    for (size_t i = 0; i < n; i++) {
        const Location& l = ev.items[i];
        if (paths[i].empty()) continue;
        results::append_row_text(text, paths[i]);
        text += ':' + std::to_string(l.line + 1) + ':' + std::to_string(columns[i] + 1) + ':';
        if (!l.name.empty()) {
            text += "  ";
            results::append_row_text(text, l.name);
        }
        text += '\n';
    }
    return text;
}

void _drain_locations(Client* c, Server_Entry& entry, const Event_Locations& ev) {
    const Kind_Row* row = row_of(ev.kind);
    // Id 0 is refused before the comparison, so an entry whose id is still 0 cannot accept a reply
    // numbered 0.
    if (!row || ev.request_id == 0 || ev.request_id != entry.*(row->id)) return;
    if (ev.items.empty()) {
        editor::status_focused(std::string(row->word) + ": no results");
        return;
    }
    std::string text = _locations_text(c, entry, ev);
    results::open_results_pane(0, row->pane, text, "", editor::PickerKind::None);
}

} // namespace lsp
