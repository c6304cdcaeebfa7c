// Setting commands: their rows of the ':' chain.
#include "core/editor/cmd_settings.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/cmdline/parse_int.h"
#include "core/config/config.h"
#include "core/editor/editor.h"
#include "core/editor/exec_chain.h"
#include "core/editor/ghost.h"
#include "core/editor/indent.h"
#include "core/editor/process_settings.h"
#include "core/editor/run_command.h"
#include "core/editor/status.h"
#include "core/editor/trim.h"
#include "core/editor/undo.h"
#include "core/elog/elog.h"
#include "core/gitdiff/gitdiff.h"
#include "core/syntax/lang.h"

namespace editor {

// Stored in the negative, so "set ligatures" writes false. Change it through set_ligatures_value,
// which also keeps font_changes up to date.
bool no_ligatures = false;
// Separate from the effect and the intensity, which keep their values while this is false.
// Choosing color-grade or grayscale turns it on, but choosing none does not turn it off.
bool shader_on = false;
Shader_Effect shader_effect = Shader_Effect::Color_Grade;
// From 0.0 to 1.0; set_shader_intensity refuses anything else.
float shader_intensity = 0.25f;
bool no_gpu = false;
// On by default, like the update check below, which is why the bang forms store only the "no" line
// of either setting.
bool mcp_enabled = true;
bool updatecheck_enabled = true;
// 0 stands for the default size. A size given by command lies from 4 to 200.
int64_t font_size = 0;
// The command refuses negative numbers, accepts 0, and limits larger ones to
// ai_suggestions_rate_cap.
int64_t ai_suggestions_max_per_minute = 20;
// Both model hooks are optional, so test them before a call.
std::string (*ghost_model_hook)() = nullptr;
void (*set_ghost_model_hook)(std::string_view model) = nullptr;
// _apply_ai_url checks a new value with ai_suggestions_url_allowed before it is stored here.
std::string ai_suggestions_url(ai_suggestions_default_url);

namespace {

using chain::exact;
using chain::prefix;

// ~/.editor edits of the bang forms: drop removes the line's key, write makes it the one line.
bool drop(std::string_view line) {
    return config::persist_raw_line(line, "");
}
bool write(std::string_view line) {
    // Key and text are the same because these on/off lines carry no value.
    return config::persist_raw_line(line, line);
}

// `ok` matters only when `persisted` is true. The forms without a bang pass false for both and get
// the bare message.
void report(Editor* e, std::string_view message, bool persisted, bool ok) {
    editor_set_status(e, persisted ? _persist_note(message, ok) : std::string(message));
}

// `format` must hold exactly one %lld; the cast is there because int64_t need not be long long.
// Text beyond 127 bytes is cut.
std::string format_int(const char* format, int64_t n) {
    char buf[128];
    std::snprintf(buf, sizeof buf, format, static_cast<long long>(n));
    return buf;
}

// Returns a string of its own, so the pieces may be views into a command line or a temporary.
std::string with_text(std::string_view head, std::string_view text, std::string_view tail = {}) {
    std::string out(head);
    out += text;
    out += tail;
    return out;
}

// MCP server and release check.

template <bool On, bool Bang> Action set_mcp(Editor* e, std::string_view) {
    mcp_enabled = On;
    // On is stored as the absence of the line: "set mcp!" removes "set nomcp" and "set nomcp!"
    // writes it. Without Bang the && stops before the file is touched.
    bool ok = Bang && config::persist_raw_line("set nomcp", On ? "" : "set nomcp");
    report(e, On ? "MCP server on" : "MCP server off", Bang, ok);
    return Action::None;
}
template <bool On, bool Bang> Action set_updatecheck(Editor* e, std::string_view) {
    updatecheck_enabled = On;
    // The key is the negative line in both directions, so "set updatecheck!" removes that line and
    // adds none.
    bool ok = Bang && config::persist_raw_line("set noupdatecheck", On ? "" : "set noupdatecheck");
    report(e, On ? "Update check on (every hour)" : "Update check off", Bang, ok);
    return Action::None;
}

// Line numbers, list mode, trailing whitespace.

template <int N> Action set_numbers(Editor* e, std::string_view) {
    // The rows use 1 for nu, 2 for rnu and 0 for off. As nonu and nornu both give 0, either one
    // ends whichever mode is on.
    e->line_numbers = N;
    return Action::None;
}
template <bool On> Action set_list(Editor* e, std::string_view) {
    e->list = On;
    return Action::None;
}
Action set_list_bang(Editor* e, std::string_view) {
    e->list = true;
    // The opposite line goes first, so that the file does not hold both.
    bool ok = drop("set nolist");
    // The call stands on the left of && so that a failed drop does not skip the write; `ok` is
    // true only if both worked. The other two-step bang forms follow the same pattern.
    ok = write("set list") && ok;
    report(e, "list mode on", true, ok);
    return Action::None;
}
Action set_nolist_bang(Editor* e, std::string_view) {
    e->list = false;
    // Off is stored by removing "set list"; no "set nolist" line is written.
    report(e, "list mode off", true, drop("set list"));
    return Action::None;
}
template <bool On> Action set_trailws(Editor* e, std::string_view) {
    e->trailws = On;
    return Action::None;
}
Action set_trailws_bang(Editor* e, std::string_view) {
    e->trailws = true;
    // Stored the other way round from list mode: on is the absence of a line and off is a written
    // "set notrailws".
    report(e, "trailing-whitespace marker on", true, drop("set notrailws"));
    return Action::None;
}
Action set_notrailws_bang(Editor* e, std::string_view) {
    e->trailws = false;
    report(e, "trailing-whitespace marker off", true, write("set notrailws"));
    return Action::None;
}

// Git-diff gutter, wrap, vindent, reindent, line endings.

Action set_gitdiff(Editor* e, std::string_view) {
    e->gitdiff.disabled = false;
    // Clearing the flag computes no diff, so the returned Action tells the caller that a refresh
    // is due.
    return Action::GitdiffRefresh;
}
Action set_gitdiff_bang(Editor* e, std::string_view) {
    e->gitdiff.disabled = false;
    report(e, "git-diff gutter on", true, drop("set nogitdiff"));
    return Action::GitdiffRefresh;
}
Action set_nogitdiff(Editor* e, std::string_view) {
    gitdiff::clear(e->gitdiff);
    return Action::None;
}
Action set_nogitdiff_bang(Editor* e, std::string_view) {
    gitdiff::clear(e->gitdiff);
    report(e, "git-diff gutter off", true, write("set nogitdiff"));
    return Action::None;
}
Action set_wrap(Editor* e, std::string_view) {
    e->wrap = true;
    return Action::None;
}
Action set_wrap_bang(Editor* e, std::string_view) {
    e->wrap = true;
    bool ok = drop("set nowrap");
    ok = write("set wrap") && ok;
    report(e, "wrap on", true, ok);
    return Action::None;
}
Action set_nowrap(Editor* e, std::string_view) {
    e->wrap = false;
    // The editor may have no cursor. top_sub goes back to 0 together with wrap, and turning wrap
    // on leaves it alone.
    if (e->cursor) e->cursor->top_sub = 0;
    return Action::None;
}
Action set_nowrap_bang(Editor* e, std::string_view) {
    // Goes through the plain form so that the reset of top_sub is not missed.
    set_nowrap(e, {});
    report(e, "wrap off", true, drop("set wrap"));
    return Action::None;
}

// The flag lives both in e->cursor and in each entry of e->cursors, and all of them must agree.
// The pointer may be null and the list may be empty.
void set_vindent_flags(Editor* e, bool active) {
    if (e->cursor) e->cursor->keep_out_of_indent = active;
    for (buffer::Cursor& c : e->cursors) c.keep_out_of_indent = active;
}

template <bool Bang> Action set_vindent(Editor* e, std::string_view) {
    e->vindent = true;
    // The option itself is on for any file type, while the cursor flags follow uses_brace_indent,
    // so in other files the option is set without holding the cursors.
    set_vindent_flags(e, uses_brace_indent(e));
    bool ok = true;
    if (Bang) {
        ok = drop("set novindent");
        ok = write("set vindent") && ok;
    }
    if (is_brace_lang(syntax::lang_for_name(editor_path(e)))) {
        // A count of 1 or more takes the status line for the hint: 3 gives "vindent on — 3 line(s)
        // differ, :reindent to normalize". With 0 the usual message is shown.
        int64_t n = count_misindented(e);
        if (n >= 1)
            editor_set_status(
                e, format_int("vindent on \xE2\x80\x94 %lld line(s) differ, :reindent to normalize",
                              n));
        else
            report(e, "vindent on", Bang, ok);
    } else if (Bang && ok) {
        // Success puts the persisted note inside the same parentheses. A failed write goes to
        // report, which adds its own note.
        editor_set_status(e, "vindent on (persisted; inactive for this file type)");
    } else {
        report(e, "vindent on (inactive for this file type)", Bang, ok);
    }
    return Action::None;
}
template <bool Bang> Action set_novindent(Editor* e, std::string_view) {
    e->vindent = false;
    // Needs no look at the file type: with the option off, no cursor is held.
    set_vindent_flags(e, false);
    report(e, "vindent off", Bang, Bang && drop("set vindent"));
    return Action::None;
}

Action reindent(Editor* e, std::string_view) {
    if (e->read_only) {
        editor_set_status(e, "E: buffer is read-only");
        return Action::None;
    }
    // The step goes on the stack only once the text changed: a run that changes nothing keeps
    // the redo history and every older step.
    Undo_Entry before;
    // Has to come before reindent_buffer, which edits the text in place. `taken` tells whether the
    // snapshot worked; if not, null is pushed in its place.
    bool taken = _undo_snapshot(e, before);
    // A negative result means an unsupported file type, 0 means nothing changed, and a positive
    // one is the number of changed lines.
    int64_t changed = reindent_buffer(e);
    if (changed > 0) _push_undo_snapshot(e, taken ? &before : nullptr);
    if (changed < 0)
        editor_set_status(e, "reindent: unsupported file type (brace languages only)");
    else if (changed == 0)
        editor_set_status(e, "reindent: no changes");
    else
        editor_set_status(e, format_int("reindent: %lld line(s) changed", changed));
    return Action::None;
}

Action show_fileformat(Editor* e, std::string_view) {
    // 1 is dos and anything else is shown as unix; the setter stores only 0 or 1.
    editor_set_status(e, e->fileformat == 1 ? "fileformat: dos" : "fileformat: unix");
    return Action::None;
}
Action set_fileformat(Editor* e, std::string_view argument) {
    // The match is case-sensitive after trimming: "dos" and "crlf" are taken, while "DOS" is
    // refused and the old format stays.
    std::string_view value = _trim(argument);
    if (value == "unix" || value == "lf")
        e->fileformat = 0;
    else if (value == "dos" || value == "crlf")
        e->fileformat = 1;
    else {
        editor_set_status(e, with_text("unknown fileformat: ", value, " (use unix or dos)"));
        return Action::None;
    }
    // Reports from the stored field, so "set ff=crlf" answers "fileformat: dos".
    return show_fileformat(e, {});
}

// Renderer options: process-wide, with set-by-hand marks.

void set_ligatures_value(bool off) {
    // Compared before the assignment, so the counter moves only on a real change; repeating the
    // current setting adds nothing.
    if (no_ligatures != off) font_changes += 1;
    no_ligatures = off;
}
template <bool On> Action set_ligatures(Editor*, std::string_view) {
    // When the replay is to skip this setting, neither the value nor its mark may change, so the
    // test comes first. The other plain renderer rows start the same way.
    if (_replay_skips(Hand_Set::Ligatures)) return Action::None;
    _mark_set_by_hand(Hand_Set::Ligatures);
    set_ligatures_value(!On);
    return Action::None;
}
Action set_ligatures_bang(Editor* e, std::string_view) {
    // The bang form sets the mark directly and does not ask _replay_skips, so it takes effect
    // whatever was set before.
    set_by_hand[static_cast<size_t>(Hand_Set::Ligatures)] = true;
    set_ligatures_value(false);
    // On is the default and needs no line, so both spellings are removed.
    bool ok = drop("set noligatures");
    ok = drop("set ligatures") && ok;
    report(e, "font ligatures on", true, ok);
    return Action::None;
}
Action set_noligatures_bang(Editor* e, std::string_view) {
    set_by_hand[static_cast<size_t>(Hand_Set::Ligatures)] = true;
    set_ligatures_value(true);
    bool ok = drop("set ligatures");
    ok = write("set noligatures") && ok;
    report(e, "font ligatures off", true, ok);
    return Action::None;
}

template <bool On> Action set_shader(Editor*, std::string_view) {
    if (_replay_skips(Hand_Set::Shader)) return Action::None;
    _mark_set_by_hand(Hand_Set::Shader);
    shader_on = On;
    return Action::None;
}
Action set_shader_bang(Editor* e, std::string_view) {
    set_by_hand[static_cast<size_t>(Hand_Set::Shader)] = true;
    shader_on = true;
    bool ok = drop("set noshader");
    // For the shader it is on that needs a written line, as off is the default.
    ok = write("set shader") && ok;
    report(e, "shader effect on", true, ok);
    return Action::None;
}
Action set_noshader_bang(Editor* e, std::string_view) {
    set_by_hand[static_cast<size_t>(Hand_Set::Shader)] = true;
    shader_on = false;
    // Off is stored as the absence of both lines.
    bool ok = drop("set shader");
    ok = drop("set noshader") && ok;
    report(e, "shader effect off", true, ok);
    return Action::None;
}

template <bool On> Action set_chatscroll(Editor*, std::string_view) {
    if (_replay_skips(Hand_Set::Chat_Autoscroll)) return Action::None;
    _mark_set_by_hand(Hand_Set::Chat_Autoscroll);
    chat_autoscroll = On;
    return Action::None;
}
template <bool On> Action set_chatscroll_bang(Editor* e, std::string_view) {
    chat_scroll_toggle(e, On, true, true);
    return Action::None;
}

template <bool On> Action set_gpu(Editor*, std::string_view) {
    if (_replay_skips(Hand_Set::Gpu)) return Action::None;
    _mark_set_by_hand(Hand_Set::Gpu);
    // The variable is the negative of the option: "set gpu" stores false.
    no_gpu = !On;
    return Action::None;
}
// On is the default, stored as the absence of both lines.
Action set_gpu_bang(Editor* e, std::string_view) {
    set_by_hand[static_cast<size_t>(Hand_Set::Gpu)] = true;
    no_gpu = false;
    bool ok = drop("set nogpu");
    ok = drop("set gpu") && ok;
    report(e, "GPU renderer on", true, ok);
    return Action::None;
}
Action set_nogpu_bang(Editor* e, std::string_view) {
    set_by_hand[static_cast<size_t>(Hand_Set::Gpu)] = true;
    no_gpu = true;
    bool ok = drop("set gpu");
    // Off is the only GPU state that leaves a line in the file.
    ok = write("set nogpu") && ok;
    report(e, "GPU renderer off", true, ok);
    return Action::None;
}

// Added to the effect and intensity reports, because either value can be changed while the shader
// is off.
const char* shader_state() {
    return shader_on ? "on" : "off";
}
const char* effect_name(Shader_Effect effect) {
    // There is no default case, so a compiler can warn when a new effect has no name here. The "?"
    // below is reached only by a value outside the enum.
    switch (effect) {
    case Shader_Effect::None: return "none";
    case Shader_Effect::Color_Grade: return "color-grade";
    case Shader_Effect::Grayscale: return "grayscale";
    }
    return "?";
}
// For example "shader-effect: grayscale (shader on)". The state is read at this moment, so callers
// change shader_on first.
void report_effect(Editor* e, std::string_view name) {
    editor_set_status(
        e, with_text("shader-effect: ", name, std::string(" (shader ") + shader_state() + ")"));
}
Action show_shader_effect(Editor* e, std::string_view) {
    report_effect(e, effect_name(shader_effect));
    return Action::None;
}
Action set_shader_effect(Editor* e, std::string_view argument) {
    if (_replay_skips(Hand_Set::Shader_Effect)) return Action::None;
    std::string_view value = _trim(argument);
    // Leaves shader_on as it is, so the report can read "shader-effect: none (shader on)".
    if (value == "none") {
        shader_effect = Shader_Effect::None;
    } else if (value == "color-grade" || value == "grayscale") {
        shader_effect =
            value == "grayscale" ? Shader_Effect::Grayscale : Shader_Effect::Color_Grade;
        // A real effect also switches the shader on. That changes a second setting, so its mark is
        // set as well.
        shader_on = true;
        _mark_set_by_hand(Hand_Set::Shader);
    } else {
        // Returns before the mark below, so a mistyped name neither changes the effect nor counts
        // as set by hand.
        editor_set_status(e, with_text("E: unknown shader effect: ", value,
                                       " (use none, color-grade or grayscale)"));
        return Action::None;
    }
    _mark_set_by_hand(Hand_Set::Shader_Effect);
    report_effect(e, value);
    return Action::None;
}
void report_intensity(Editor* e) {
    // Two decimals are for display only: 0.333 is stored as given and shown as 0.33. The longest
    // text within the allowed range is 35 characters, well inside the buffer.
    char msg[96];
    std::snprintf(msg, sizeof msg, "shader-intensity: %.2f (shader %s)",
                  static_cast<double>(shader_intensity), shader_state());
    editor_set_status(e, msg);
}
Action show_shader_intensity(Editor* e, std::string_view) {
    report_intensity(e);
    return Action::None;
}
// The whole text as a number, or NaN.
double parse_float(std::string_view text) {
    // strtod needs a terminated string, which a view does not promise, so the text is copied.
    std::string s(text);
    // For an empty string strtod consumes nothing, and the end test below would then pass with the
    // value 0, so this case is caught here.
    if (s.empty()) return NAN;
    char* end = nullptr;
    // strtod reports a range error through errno and does not clear it on success, so an old error
    // must be wiped first.
    errno = 0;
    double v = std::strtod(s.c_str(), &end);
    // The number must use up the whole text: "0.5x" stops at the x and gives NaN.
    if (errno != 0 || end != s.c_str() + s.size()) return NAN;
    return v;
}
Action set_shader_intensity(Editor* e, std::string_view argument) {
    if (_replay_skips(Hand_Set::Shader_Effect)) return Action::None;
    std::string_view value = _trim(argument);
    double v = parse_float(value);
    // Written as a negated range so that NaN fails too, since every comparison with NaN is false.
    // The test `v < 0.0 || v > 1.0` would let it through. Both ends are allowed.
    if (!(v >= 0.0 && v <= 1.0)) {
        editor_set_status(e, "E: shader intensity must be a number from 0.0 to 1.0 (got " +
                                 _quote_text(value) + ")");
        return Action::None;
    }
    shader_intensity = static_cast<float>(v);
    // Intensity and effect share this one mark, so setting either by hand marks both. Unlike
    // choosing an effect, setting the intensity does not switch the shader on.
    _mark_set_by_hand(Hand_Set::Shader_Effect);
    report_intensity(e);
    return Action::None;
}

// Log level.

const char* level_name(elog::Level level) {
    switch (level) {
    case elog::Level::Trace: return "trace";
    case elog::Level::Debug: return "debug";
    case elog::Level::Info: return "info";
    case elog::Level::Warn: return "warn";
    case elog::Level::Error: return "error";
    case elog::Level::Fatal: return "fatal";
    }
    return "?";
}
Action show_loglevel(Editor* e, std::string_view) {
    editor_set_status(e, with_text("loglevel: ", level_name(elog::min_level())));
    return Action::None;
}
template <bool Bang> Action set_loglevel(Editor* e, std::string_view argument) {
    std::string_view name = _trim(argument);
    elog::Parsed_Level parsed = elog::parse_level(name);
    // Nothing has changed yet, so an unknown name leaves both the current level and the file as
    // they were.
    if (!parsed.ok) {
        editor_set_status(e, with_text("unknown loglevel: ", name));
        return Action::None;
    }
    elog::set_min_level(parsed.level);
    std::string message = with_text("loglevel: ", level_name(parsed.level));
    // Stored under the key "loglevel", without "set": "set loglevel! debug" writes "loglevel
    // debug". That line matches the row of loglevel_line, not this one.
    bool ok = Bang && config::persist_raw_line("loglevel", with_text("loglevel ", name));
    report(e, message, Bang, ok);
    return Action::None;
}
// The line that "set loglevel! " writes, replayed quietly.
Action loglevel_line(Editor*, std::string_view argument) {
    elog::Parsed_Level parsed = elog::parse_level(_trim(argument));
    // An unknown name is passed over without a message, and the current level stays.
    if (parsed.ok) elog::set_min_level(parsed.level);
    return Action::None;
}

// AI settings.

const char* inline_mode_name() {
    switch (inline_suggestions) {
    case Inline_Suggestions::Off: return "off";
    case Inline_Suggestions::Lsp: return "lsp";
    case Inline_Suggestions::Ai: return "ai";
    }
    return "?";
}
Action show_inline_suggest(Editor* e, std::string_view) {
    editor_set_status(e, with_text("inline_suggestions: ", inline_mode_name()));
    return Action::None;
}
template <bool Bang> Action set_inline_suggest(Editor* e, std::string_view argument) {
    // The rows only choose between session and file; the work is in the _apply function, which is
    // outside the unnamed namespace. The three ai_suggestions settings below are split the same
    // way.
    _apply_inline_suggest(e, _trim(argument), Bang);
    return Action::None;
}
Action show_ai_max(Editor* e, std::string_view) {
    editor_set_status(
        e, format_int("ai_suggestions_max_per_minute: %lld", ai_suggestions_max_per_minute));
    return Action::None;
}
template <bool Bang> Action set_ai_max(Editor* e, std::string_view argument) {
    _apply_ai_max(e, argument, Bang);
    return Action::None;
}
Action show_ai_model(Editor* e, std::string_view) {
    // This file keeps no copy of the model name, so the hook is the only source for it.
    std::string model = ghost_model_hook ? ghost_model_hook() : "(hook not installed)";
    editor_set_status(e, with_text("ai_suggestions_model: ", model));
    return Action::None;
}
template <bool Bang> Action set_ai_model(Editor* e, std::string_view argument) {
    _apply_ai_model(e, argument, Bang);
    return Action::None;
}
Action show_ai_url(Editor* e, std::string_view) {
    editor_set_status(e, with_text("ai_suggestions_url: ", ai_suggestions_url));
    return Action::None;
}
template <bool Bang> Action set_ai_url(Editor* e, std::string_view argument) {
    _apply_ai_url(e, argument, Bang);
    return Action::None;
}

// Font family and size.

std::string font_message() {
    // Reads the family back, so it must run after _set_font_family. An empty family is worded as a
    // reset.
    std::string_view family = font_family();
    return family.empty() ? std::string("font reset to default") : with_text("font: ", family);
}
Action show_font(Editor* e, std::string_view) {
    std::string_view family = font_family();
    editor_set_status(e, with_text("font: ", family.empty() ? "<default>" : family));
    return Action::None;
}
Action reset_font(Editor* e, std::string_view) {
    _set_font_family("");
    // persist_line takes the key and the value apart, unlike persist_raw_line, which takes whole
    // lines. The reset passes an empty value.
    report(e, "font reset to default", true, config::persist_line("font", ""));
    return Action::None;
}
template <bool Bang> Action set_font(Editor* e, std::string_view argument) {
    std::string_view family = _trim(argument);
    // An argument of blanks trims to an empty family, the same value that "font!" sets.
    _set_font_family(family);
    bool ok = Bang && config::persist_line("font", family);
    report(e, font_message(), Bang, ok);
    return Action::None;
}
Action show_fontsize(Editor* e, std::string_view) {
    if (font_size == 0)
        editor_set_status(e, "fontsize: <default>");
    else
        editor_set_status(e, format_int("fontsize: %lld", font_size));
    return Action::None;
}
Action reset_fontsize(Editor* e, std::string_view) {
    font_size = 0;
    // Counted even if the size was already the default, unlike ligatures, where only a real change
    // counts.
    font_changes += 1;
    report(e, "fontsize reset to default", true, config::persist_line("fontsize", ""));
    return Action::None;
}
template <bool Bang> Action set_fontsize(Editor* e, std::string_view argument) {
    std::string_view text = _trim(argument);
    std::optional<int64_t> n = cmdline::parse_int(text);
    if (!n) {
        editor_set_status(e, with_text("E: invalid font size: ", text));
        return Action::None;
    }
    // Text that is not an integer was answered above, so this message can show the number: 300
    // gives "E: font size out of range 4-200: 300". Both 4 and 200 are allowed.
    if (*n < 4 || *n > 200) {
        editor_set_status(e, format_int("E: font size out of range 4-200: %lld", *n));
        return Action::None;
    }
    // Reached only after both checks, so a refused size touches neither the counter, the size nor
    // the file.
    font_changes += 1;
    font_size = *n;
    bool ok = Bang && config::persist_line("fontsize", std::to_string(*n));
    report(e, format_int("fontsize: %lld", *n), Bang, ok);
    return Action::None;
}

// Chat setting lines and the general bang form.

Action chat_line(Editor*, std::string_view) {
    // Takes the model, effort, mode and thinking lines without effect or message, so the chain has
    // a row for them.
    return Action::None;
}
Action chat_agent_line(Editor* e, std::string_view) {
    // Quiet while the config is being applied, where this line is expected. Typed by hand, it has
    // to say that nothing changed.
    if (!applying_config)
        editor_set_status(e, "chat_agent not changed: use :set! chat_agent <name>");
    return Action::None;
}
Action set_bang_usage(Editor* e, std::string_view) {
    editor_set_status(e, "E: usage: :set! <key> [value]");
    return Action::None;
}
Action set_bang(Editor* e, std::string_view argument) {
    // Comes before any parsing, so a refused "set!" changes neither the session nor the file.
    if (!settings_writable()) {
        refuse_unattended(e, "set!");
        return Action::None;
    }
    std::string_view rest = _trim(argument);
    if (rest.empty()) return set_bang_usage(e, {});
    // Without a blank find_first_of gives npos and the key is the whole rest. For "set! chat_agent
    // x" the key is "chat_agent" and the line is "set chat_agent x".
    std::string_view key = rest.substr(0, rest.find_first_of(" \t"));
    std::string line = with_text("set ", rest);
    // Runs the line so that it takes effect in this session too. chat_agent is left out because
    // its row changes nothing and only answers with a hint to use this form.
    if (key != "chat_agent") _run_command_no_action(e, line);
    // The key goes without its value, so a new value replaces the stored line instead of adding a
    // second one.
    bool ok = config::persist_raw_line(with_text("set ", key), line);
    // Comes last, so it replaces whatever status the line left when it ran.
    editor_set_status(e, _persist_note(line, ok));
    return Action::None;
}

// The template arguments are On and Bang, so one function serves all four spellings.
constexpr Exec_Entry mcp_rows[] = {
    exact("set mcp", set_mcp<true, false>),
    exact("set nomcp", set_mcp<false, false>),
    exact("set mcp!", set_mcp<true, true>),
    exact("set nomcp!", set_mcp<false, true>),
};
constexpr Exec_Entry updatecheck_rows[] = {
    exact("set updatecheck", set_updatecheck<true, false>),
    exact("set noupdatecheck", set_updatecheck<false, false>),
    exact("set updatecheck!", set_updatecheck<true, true>),
    exact("set noupdatecheck!", set_updatecheck<false, true>),
};
constexpr Exec_Entry display_before_diff_rows[] = {
    exact("set nu", set_numbers<1>),
    exact("set number", set_numbers<1>),
    exact("set rnu", set_numbers<2>),
    exact("set relativenumber", set_numbers<2>),
    exact("set nonu", set_numbers<0>),
    exact("set nonumber", set_numbers<0>),
    exact("set nornu", set_numbers<0>),
    exact("set norelativenumber", set_numbers<0>),
    exact("set list", set_list<true>),
    exact("set list!", set_list_bang),
    exact("set nolist", set_list<false>),
    exact("set nolist!", set_nolist_bang),
    exact("set trailws", set_trailws<true>),
    exact("set trailws!", set_trailws_bang),
    exact("set notrailws", set_trailws<false>),
    exact("set notrailws!", set_notrailws_bang),
    exact("set gitdiff", set_gitdiff),
    exact("set gitdiff!", set_gitdiff_bang),
    exact("set nogitdiff", set_nogitdiff),
    exact("set nogitdiff!", set_nogitdiff_bang),
};
// An exact row shows or switches a setting. A prefix row ends in "=" or a blank and hands the rest
// to its function, so "set ff" shows the format and "set ff=dos" sets it.
constexpr Exec_Entry display_after_diff_rows[] = {
    exact("set wrap", set_wrap),
    exact("set wrap!", set_wrap_bang),
    exact("set nowrap", set_nowrap),
    exact("set nowrap!", set_nowrap_bang),
    exact("set vindent", set_vindent<false>),
    exact("set vindent!", set_vindent<true>),
    exact("set novindent", set_novindent<false>),
    exact("set novindent!", set_novindent<true>),
    exact("reindent", reindent),
    exact("set ff", show_fileformat),
    exact("set fileformat", show_fileformat),
    prefix("set ff=", set_fileformat),
    prefix("set fileformat=", set_fileformat),
    exact("set ligatures", set_ligatures<true>),
    exact("set ligatures!", set_ligatures_bang),
    exact("set noligatures", set_ligatures<false>),
    exact("set noligatures!", set_noligatures_bang),
    exact("set shader", set_shader<true>),
    exact("set shader!", set_shader_bang),
    exact("set noshader", set_shader<false>),
    exact("set noshader!", set_noshader_bang),
    exact("set chatscroll", set_chatscroll<true>),
    exact("set nochatscroll", set_chatscroll<false>),
    exact("set chatscroll!", set_chatscroll_bang<true>),
    exact("set nochatscroll!", set_chatscroll_bang<false>),
    exact("set gpu", set_gpu<true>),
    exact("set gpu!", set_gpu_bang),
    exact("set nogpu", set_gpu<false>),
    exact("set nogpu!", set_nogpu_bang),
    exact("set shader-effect", show_shader_effect),
    prefix("set shader-effect ", set_shader_effect),
    exact("set shader-intensity", show_shader_intensity),
    prefix("set shader-intensity ", set_shader_intensity),
};
// The blank that ends each prefix keeps the plain and bang forms apart: "set loglevel! debug" does
// not begin with "set loglevel ". The last row, without "set", reads the line that the bang form
// stores.
constexpr Exec_Entry loglevel_ai_rows[] = {
    exact("set loglevel", show_loglevel),
    exact("loglevel", show_loglevel),
    prefix("set loglevel ", set_loglevel<false>),
    prefix("set loglevel! ", set_loglevel<true>),
    exact("set inline_suggestions", show_inline_suggest),
    prefix("set inline_suggestions ", set_inline_suggest<false>),
    prefix("set inline_suggestions! ", set_inline_suggest<true>),
    exact("set ai_suggestions_max_per_minute", show_ai_max),
    prefix("set ai_suggestions_max_per_minute ", set_ai_max<false>),
    prefix("set ai_suggestions_max_per_minute! ", set_ai_max<true>),
    exact("set ai_suggestions_model", show_ai_model),
    prefix("set ai_suggestions_model ", set_ai_model<false>),
    prefix("set ai_suggestions_model! ", set_ai_model<true>),
    exact("set ai_suggestions_url", show_ai_url),
    prefix("set ai_suggestions_url ", set_ai_url<false>),
    prefix("set ai_suggestions_url! ", set_ai_url<true>),
    prefix("loglevel ", loglevel_line),
};
// "font!" alone resets and persists, while "font! " with a name sets and persists that family.
constexpr Exec_Entry font_rows[] = {
    exact("font", show_font),
    exact("font!", reset_font),
    prefix("font ", set_font<false>, true),
    prefix("font! ", set_font<true>, true),
};
// The three fontsize tables stay apart because each becomes a Group of its own, which can then
// take its own place in the chain.
constexpr Exec_Entry fontsize_rows[] = {exact("fontsize", show_fontsize)};
constexpr Exec_Entry fontsize_bang_rows[] = {exact("fontsize!", reset_fontsize)};
constexpr Exec_Entry fontsize_prefix_rows[] = {
    prefix("fontsize ", set_fontsize<false>, true),
    prefix("fontsize! ", set_fontsize<true>, true),
};
// Here the bang follows "set" and works for any key, unlike the rows above, where it follows the
// name of one setting.
constexpr Exec_Entry chat_setting_rows[] = {
    prefix("set chat_model ", chat_line),
    prefix("set chat_agent ", chat_agent_line),
    prefix("set chat_effort ", chat_line),
    prefix("set chat_mode ", chat_line),
    prefix("set chat_thinking ", chat_line),
    exact("set!", set_bang_usage),
    prefix("set! ", set_bang),
};

} // namespace

void _apply_inline_suggest(Editor* e, std::string_view value, bool persist) {
    bool ok = false;
    if (value == "ai" || value == "lsp") {
        inline_suggestions = value == "ai" ? Inline_Suggestions::Ai : Inline_Suggestions::Lsp;
        if (persist)
            ok = config::persist_raw_line("set inline_suggestions",
                                          with_text("set inline_suggestions ", value));
    } else if (value == "off") {
        inline_suggestions = Inline_Suggestions::Off;
        // Off also has to remove a suggestion already held: text, anchor and kind are reset
        // together, then the cancel hook runs if there is one. Changing between lsp and ai leaves
        // them alone.
        e->ghost.clear();
        e->ghost_anchor = 0;
        e->ghost_kind = Ghost_None;
        if (ghost_cancel_hook) ghost_cancel_hook();
        // Off is stored as the absence of the line.
        if (persist) ok = config::persist_raw_line("set inline_suggestions", "");
    } else {
        editor_set_status(
            e, with_text("unknown inline_suggestions: ", value, " (use off, lsp or ai)"));
        // Returns before the report, so an unknown value changes nothing and is not confirmed.
        return;
    }
    report(e, with_text("inline_suggestions: ", value), persist, ok);
}

void _apply_ai_max(Editor* e, std::string_view text, bool persist) {
    std::string_view trimmed = _trim_blanks(text);
    std::optional<int64_t> n = cmdline::parse_int(trimmed);
    // 0 is accepted. A negative number or text that is not a number is refused and quoted, and the
    // old limit stays.
    if (!n || *n < 0) {
        editor_set_status(e, "ai_suggestions_max_per_minute: bad value " + _quote_text(trimmed));
        return;
    }
    ai_suggestions_max_per_minute = std::min(*n, ai_suggestions_rate_cap);
    bool ok =
        persist && config::persist_raw_line("set ai_suggestions_max_per_minute",
                                            with_text("set ai_suggestions_max_per_minute ", text));
    report(e, format_int("ai_suggestions_max_per_minute: %lld", *n), persist, ok);
}

void _apply_ai_model(Editor* e, std::string_view text, bool persist) {
    std::string_view model = _trim_blanks(text);
    if (set_ghost_model_hook) set_ghost_model_hook(model);
    bool ok = persist && config::persist_raw_line("set ai_suggestions_model",
                                                  with_text("set ai_suggestions_model ", model));
    report(e, with_text("ai_suggestions_model: ", model), persist, ok);
}

bool ai_suggestions_url_allowed(std::string_view url) {
    // The URL is saved as a single config line, so a line break inside it would split that line.
    // Blanks at the ends are already trimmed by _apply_ai_url.
    if (url.find_first_of(" \t\r\n") != std::string_view::npos) return false;
    if (url.starts_with("https://")) return url.size() > 8;
    if (!url.starts_with("http://")) return false;
    std::string_view host = url.substr(7);
    host = host.substr(0, host.find_first_of("/?#"));
    if (host.starts_with("["))
        return host.starts_with("[::1]") && (host.size() == 5 || host[5] == ':');
    host = host.substr(0, host.find(':'));
    return host == "127.0.0.1" || host == "localhost";
}

void _apply_ai_url(Editor* e, std::string_view text, bool persist) {
    std::string_view url = _trim_blanks(text);
    // A refused URL leaves the current one in use and the file unchanged.
    if (!ai_suggestions_url_allowed(url)) {
        editor_set_status(e, "ai_suggestions_url: bad value " + _quote_text(url));
        return;
    }
    // Copies the text, since `url` is only a view into the caller's command line.
    ai_suggestions_url.assign(url);
    bool ok = persist && config::persist_raw_line("set ai_suggestions_url",
                                                  with_text("set ai_suggestions_url ", url));
    report(e, with_text("ai_suggestions_url: ", url), persist, ok);
}

namespace chain {

// The row tables are local to this file; these Groups are what gives them a name outside it.
const Group mcp_setting{mcp_rows};
const Group updatecheck_setting{updatecheck_rows};
// The display rows are divided after the gitdiff ones, so the two halves can stand at different
// places in the chain.
const Group display_settings_before_diff{display_before_diff_rows};
const Group display_settings_after_diff{display_after_diff_rows};
const Group loglevel_ai{loglevel_ai_rows};
const Group font{font_rows};
const Group fontsize{fontsize_rows};
const Group fontsize_bang{fontsize_bang_rows};
const Group fontsize_prefix{fontsize_prefix_rows};
const Group chat_settings{chat_setting_rows};

} // namespace chain

} // namespace editor
