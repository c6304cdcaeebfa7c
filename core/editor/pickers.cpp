/*
 * Turns the line under the cursor into an action: the parsers put their results in the editor's
 * action fields and return the Action for the caller to carry out. A line that does not fit gives
 * Action::None and leaves those fields untouched. Links are followed here in full instead, by
 * matching the fragment against heading slugs and moving the cursor and view. The parsers work on
 * views into a local string, which must outlive them.
 */
#include "core/editor/pickers.h"

#include <cstdio>

#include "core/app_memory/app_memory.h"
#include "core/buffer/fold.h"
#include "core/buffer/utf8.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/editor/trim.h"
#include "core/flutter_cfg/flutter_cfg.h"

namespace editor {

namespace {

constexpr std::string_view box_line = "\xE2\x94\x80";  // U+2500
constexpr std::string_view play_mark = "\xE2\x96\xB6"; // U+25B6

std::pmr::string cursor_line(Editor* e) {
    return buffer::rope_get_line(e->rope, e->cursor->line, app_memory::pool_resource());
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Digits at `at` and the position after them; none when there are none or they overflow.
bool read_number(std::string_view s, size_t at, int64_t& value, size_t& end) {
    end = at;
    value = 0;
    while (end < s.size() && is_digit(s[end])) {
        // The bound leaves room for one more digit of up to 9, so the step below cannot overflow;
        // a longer number fails.
        if (value > (INT64_MAX - 9) / 10) return false;
        value = value * 10 + (s[end] - '0');
        ++end;
    }
    return end > at;
}

Action jump(Editor* e, std::string_view path, int64_t line) {
    e->action_text.set(path, 4095);
    // Result lines count from 1 and the action from 0, so a.c(10) stores 9.
    e->action_line = line - 1;
    e->action_pattern.set(e->search_pattern.view(), 256);
    return Action::GotoFile;
}

} // namespace

Action _parse_result_line(Editor* e) {
    std::pmr::string text = cursor_line(e);
    std::string_view line = text;
    if (line.empty() || line[0] == ' ' || line.substr(0, 3) == box_line) return Action::None;
    // The path(line) form goes first. A parenthesis without a number, as in a(b).c:12:1, falls
    // through to the colon form.
    size_t p = line.find('(');
    if (p != std::string_view::npos && p >= 1) {
        int64_t n = 0;
        size_t end = 0;
        if (read_number(line, p + 1, n, end) && end < line.size() &&
            (line[end] == ')' || line[end] == ',' || line[end] == ':'))
            return jump(e, line.substr(0, p), n);
    }
    // A drive letter's colon must not end the path: in C:/src/a.c:12:1 the search starts at index
    // 2 and finds the colon before 12. Setting 0x20 folds ASCII capitals to lower case.
    size_t from =
        line.size() >= 2 && ((line[0] | 0x20) >= 'a' && (line[0] | 0x20) <= 'z') && line[1] == ':'
            ? 2
            : 0;
    size_t c = line.find(':', from);
    if (c == std::string_view::npos || c == 0) return Action::None;
    int64_t n = 0;
    size_t end = 0;
    // A colon must also follow the number, so a.c:12 is no jump. Just the first colon is tried, so
    // "note: a.c:3:1" fails as well.
    if (read_number(line, c + 1, n, end) && n > 0 && end < line.size() && line[end] == ':')
        return jump(e, line.substr(0, c), n);
    return Action::None;
}

Action _parse_flutter_device_line(Editor* e) {
    std::pmr::string text = cursor_line(e);
    std::string_view line = text;
    if (line.empty() || line[0] == '#' || line[0] == '(' || line.substr(0, 3) == box_line ||
        line.substr(0, 3) == play_mark)
        return Action::None;
    size_t a = line.find_first_not_of(" \t");
    if (a == std::string_view::npos) return Action::None;
    size_t b = line.find_first_of(" \t", a);
    std::string_view id =
        line.substr(a, b == std::string_view::npos ? std::string_view::npos : b - a);
    flutter_cfg::run_device_set(id);
    e->action_text.set(id, 4095);
    return Action::FlutterLaunch;
}

Action _parse_space_menu_line(Editor* e) {
    std::pmr::string text = cursor_line(e);
    std::string_view line = text;
    size_t sep = line.find("  :");
    if (sep == std::string_view::npos) return Action::None;
    std::string_view rest = line.substr(sep + 3);
    std::string_view command = _trim(rest, " \t\r\n");
    // Nothing at all after the separator is accepted as an empty command, but blanks alone are
    // not.
    if (command.empty() && !rest.empty()) return Action::None;
    // A placeholder means the command still needs an argument: "e <path>" gives the text "e " and
    // action_line 1, a complete command gives 0.
    size_t lt = command.find('<');
    if (lt != std::string_view::npos) {
        e->action_text.set(command.substr(0, lt), 4095);
        e->action_line = 1;
    } else {
        e->action_text.set(command, 4095);
        e->action_line = 0;
    }
    return Action::SpaceMenuSelect;
}

std::string _slugify(std::string_view text) {
    std::string slug;
    int64_t pos = 0;
    while (pos < static_cast<int64_t>(text.size())) {
        buffer::utf8::Decoded d = buffer::utf8::decode(text, pos);
        // Advancing by at least one byte keeps the loop finite when decode reports no length.
        pos += d.len > 0 ? d.len : 1;
        int32_t cp = d.cp;
        // Characters outside these cases vanish without a dash, so My_Heading becomes myheading.
        if (cp >= 'A' && cp <= 'Z')
            slug.push_back(static_cast<char>(cp - 'A' + 'a'));
        else if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || cp == '-')
            slug.push_back(static_cast<char>(cp));
        else if (cp == ' ')
            slug.push_back('-');
    }
    return slug;
}

int64_t _find_heading_row(Editor* e, std::string_view fragment) {
    int64_t last = buffer::rope_newlines(e->rope);
    for (int64_t i = 0; i <= last; ++i) {
        std::pmr::string text = buffer::rope_get_line(e->rope, i, app_memory::pool_resource());
        std::string_view line = text;
        size_t hashes = line.find_first_not_of('#');
        // The # run must be followed by a space; npos covers empty lines and lines of # alone. Of
        // several equal slugs the topmost wins, since the scan returns at once.
        if (hashes == 0 || hashes == std::string_view::npos || line[hashes] != ' ') continue;
        std::string_view heading = _trim(line.substr(hashes));
        if (_slugify(heading) == fragment) return i;
    }
    return -1;
}

void _follow_link(Editor* e) {
    std::pmr::string text = cursor_line(e);
    std::string_view line = text;
    if (line.empty()) return;
    std::string_view fragment;
    bool found = false;
    size_t at = 0;
    int64_t col = e->cursor->col;
    while ((at = line.find('[', at)) != std::string_view::npos) {
        size_t close = line.find(']', at + 1);
        if (close == std::string_view::npos) break;
        if (close + 1 >= line.size() || line[close + 1] != '(') {
            at = close + 1;
            continue;
        }
        size_t end = line.find(')', close + 2);
        if (end == std::string_view::npos) break;
        std::string_view target = line.substr(close + 2, end - close - 2);
        if (!target.empty() && target[0] == '#') {
            bool here = col >= static_cast<int64_t>(at) && col <= static_cast<int64_t>(end);
            // The first # link on the line is the fallback; a later one replaces it only if the
            // cursor lies between its [ and ), both included.
            if (!found || here) {
                fragment = target.substr(1);
                found = true;
            }
            if (here) break;
        }
        at = end + 1;
    }
    if (!found || fragment.empty()) return;
    int64_t row = _find_heading_row(e, fragment);
    if (row < 0) {
        std::string msg = "anchor not found: #" + std::string(fragment);
        editor_set_status(e, msg);
        return;
    }
    buffer::cursor_set(e->cursor, e->rope, row, 0, true);
    // Puts the target about mid-pane: with no folds, row 41 at height 10 gets top 36. Without a
    // height there is nothing to centre.
    if (e->cursor->height > 0) {
        e->cursor->top = buffer::folds_step_line(&e->folds, row, -(e->cursor->height / 2),
                                                 buffer::rope_newlines(e->rope) + 1);
        e->cursor->top_sub = 0;
        e->cursor->top_vrows = 0;
    }
}

} // namespace editor
