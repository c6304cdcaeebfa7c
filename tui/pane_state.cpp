#include "tui/pane_state.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/debug/breakpoints.h"
#include "core/debug/client.h"
#include "core/debug/pane_rows.h"
#include "core/debug/session.h"
#include "core/editor/view.h"
#include "core/syntax/lex.h"
#include "platform/fs.h"
#include "tui/tui.h"

namespace tui {

namespace {

// No file name is longer; a longer one matches nothing the debugger knows.
constexpr size_t path_max_bytes = 4096;

} // namespace

Selection selection_of(const editor::Editor* e) {
    Selection s;
    if (!editor::is_visual(e->mode) || !e->cursor) return s;
    s.on = true;
    s.mode = e->mode;
    int64_t al = e->visual_anchor_line, ac = e->visual_anchor_col;
    int64_t cl = e->cursor->line, cc = e->cursor->col;
    if (al < cl || (al == cl && ac <= cc)) {
        s.l0 = al, s.c0 = ac, s.l1 = cl, s.c1 = cc;
    } else {
        s.l0 = cl, s.c0 = cc, s.l1 = al, s.c1 = ac;
    }
    s.cmin = std::min(ac, cc);
    s.cmax = std::max(ac, cc);
    return s;
}

Debug_Marks debug_marks(const editor::Editor* e, std::pmr::memory_resource* mem) {
    Debug_Marks m;
    std::string_view path = editor::editor_path(e);
    if (path.size() > path_max_bytes) path = path.substr(0, path_max_bytes);
    if (path.empty() || path.front() == '[') return m;
    const debug::Client* session = host_hooks.debug_session ? host_hooks.debug_session() : nullptr;
    // Canonicalising asks the file system: skip it while nothing could match.
    if (debug::breakpoints().empty() && (!session || session->stop_file.empty())) return m;
    std::pmr::string canon(mem);
    if (host_hooks.canon_path)
        canon = host_hooks.canon_path(path, mem);
    else
        canon.assign(path);
    const debug::Breakpoint_List* list = debug::breakpoints_find(canon);
    if (list && !list->empty()) m.breakpoints = list;
    if (session && session->stop_line >= 0 && platform::fs::same_file(canon, session->stop_file))
        m.stopped_line = session->stop_line;
    m.signs = m.breakpoints || m.stopped_line >= 0;
    return m;
}

bool pattern_overlaps_itself(std::string_view pattern) {
    for (size_t k = 1; k < pattern.size(); ++k)
        if (pattern.substr(0, k) == pattern.substr(pattern.size() - k)) return true;
    return false;
}

int64_t row_reach_past_segment(const editor::Editor* e, syntax::Lang lang, std::string_view pattern,
                               bool inline_values) {
    // A lexer that can be taken up at a point gets a window's spans from the long-line memo
    // (editor::_long_lex); any other reads the line from its start.
    bool whole_lex = lang != syntax::Lang::None && !syntax::lex_resumable(lang);
    if (!e->cursor || e->cursor->wrap_width <= 0 || whole_lex || inline_values ||
        e == debug::pane_editor)
        return -1;
    // Which of overlapping matches are drawn depends on every one before them in the line.
    if (pattern_overlaps_itself(pattern)) return -1;
    return pattern.empty() ? 0 : int64_t(pattern.size()) - 1;
}

} // namespace tui
