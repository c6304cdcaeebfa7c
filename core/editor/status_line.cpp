#include "core/editor/status_line.h"

#include <cinttypes>
#include <cstdio>

#include "core/buffer/utf8.h"
#include "core/editor/editor.h"
#include "core/editor/line_states.h"

namespace editor {

std::string update_available_version;
bool update_check_enabled = true;

namespace {

std::string_view mode_tag(Mode m) {
    switch (m) {
    case Mode::Normal: return "-- NORMAL --";
    case Mode::Insert: return "-- INSERT --";
    case Mode::Visual: return "-- VISUAL --";
    case Mode::Visual_Line: return "-- VISUAL LINE --";
    case Mode::Visual_Block: return "-- VISUAL BLOCK --";
    case Mode::Results: return "-- RESULTS --";
    default: return "";
    }
}

std::string_view state_mark(const Editor* e) {
    if (e->modified) return " [+]";
    if (e->backup_pending) return " [bak]";
    if (e->read_only) return " [RO]";
    return "";
}

// Code points among the bytes [start, start + n) of the rope, read leaf by leaf so that a cursor
// far into a long line costs no copy of it.
int64_t rope_cp_count(const buffer::Rope_Node* root, int64_t start, int64_t n) {
    int64_t count = 0;
    while (n > 0) {
        Rope_Chunk c = _rope_chunk_at(root, start);
        if (!c.bytes || c.len <= 0) break;
        int64_t take = c.len < n ? c.len : n;
        for (int64_t i = 0; i < take; ++i)
            count += !buffer::utf8::is_continuation(static_cast<uint8_t>(c.bytes[i]));
        start += take;
        n -= take;
    }
    return count;
}

} // namespace

std::pmr::string status_line_left(const Editor* e, int name_form,
                                  std::pmr::memory_resource* allocator) {
    std::pmr::string out(allocator);
    if (!e) return out;
    switch (e->mode) {
    case Mode::Command:
        out = ":";
        out += e->cmdline.view();
        return out;
    case Mode::Search:
        out = "/";
        out += e->cmdline.view();
        return out;
    case Mode::Align: out = "Align on: "; return out;
    default: break;
    }
    out = mode_tag(e->mode);
    if (name_form <= 1) {
        std::string_view name = editor_path(e);
        if (name.empty()) {
            name = "[No Name]";
        } else if (name_form == 1) {
            size_t slash = name.find_last_of("/\\");
            if (slash != std::string_view::npos) name = name.substr(slash + 1);
        }
        out += "  ";
        out += name;
    }
    out += state_mark(e);
    return out;
}

std::pmr::string status_line_right(const Editor* e, std::pmr::memory_resource* allocator) {
    std::pmr::string out(allocator);
    if (!e || e->mode == Mode::Command || e->mode == Mode::Search || e->mode == Mode::Align)
        return out;
    int64_t line = e->cursor ? e->cursor->line : 0;
    int64_t col = e->cursor ? e->cursor->col : 0;
    int64_t chars = 0;
    if (e->rope && col > 0) {
        auto [start, end] = buffer::rope_line_range(e->rope, line);
        int64_t len = end - start;
        chars = rope_cp_count(e->rope, start, col < len ? col : len);
    }
    char pos[48];
    std::snprintf(pos, sizeof pos, "%" PRId64 ":%" PRId64, line + 1, chars + 1);
    if (update_check_enabled && !update_available_version.empty()) {
        out = update_available_version;
        out += " available  ";
    }
    out += pos;
    return out;
}

} // namespace editor
