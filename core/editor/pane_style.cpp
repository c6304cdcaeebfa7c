/*
 * Parses and runs the pane command, which shows, sets, clears and optionally saves the text size
 * and colours of a pane family. _pane_cmd peels the family, property and value off the text,
 * answers queries at once, and otherwise validates the value before it touches any state. An
 * accepted value goes into pane_styles, raises pane_style_gen if it differs, and, when typed,
 * marks its pair so that a later config replay skips it. The reply is formatted back from the
 * stored state, so it shows what took effect.
 */
#include "core/editor/pane_style.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <vector>

#include "core/config/config.h"
#include "core/editor/exec_command.h"
#include "core/editor/status.h"
#include "core/editor/trim.h"

namespace editor {

std::array<Pane_Style, pane_family_count> pane_styles{};
uint64_t pane_style_gen = 0;
std::array<std::array<bool, pane_prop_count>, pane_family_count> pane_style_set_since_start{};

namespace {

struct Family_Word {
    std::string_view word;
    Pane_Family family;
};

// "dbg" is the older word for the debug family; keys and listings always say "debug".
constexpr Family_Word family_words[] = {
    {"results", Pane_Family::Results}, {"chat", Pane_Family::Chat}, {"proc", Pane_Family::Proc},
    {"debug", Pane_Family::Debug},     {"dbg", Pane_Family::Debug},
};

// Indexed by the numeric value of Pane_Prop, so the order has to match the enum; prop_of casts the
// index straight back.
constexpr std::string_view prop_words[pane_prop_count] = {"fontsize", "bg", "fg"};

constexpr std::string_view usage =
    "E: usage: pane[!] <results|chat|proc|debug> <fontsize|bg|fg> [<value>|reset]";

// Returns the first match, so "debug" must stand before "dbg" in the table. A family without an
// entry falls through to "editor".
std::string_view family_word(Pane_Family f) {
    for (const Family_Word& w : family_words)
        if (w.family == f) return w.word;
    return "editor";
}

// The match is exact and case-sensitive, and `out` is written only on success. "editor" is not in
// the table, so the command refuses it.
bool family_of(std::string_view word, Pane_Family& out) {
    for (const Family_Word& w : family_words)
        if (w.word == word) {
            out = w.family;
            return true;
        }
    return false;
}

bool prop_of(std::string_view word, Pane_Prop& out) {
    for (size_t i = 0; i < pane_prop_count; ++i)
        if (prop_words[i] == word) {
            out = static_cast<Pane_Prop>(i);
            return true;
        }
    return false;
}

Pane_Style& style_of(Pane_Family f) {
    return pane_styles[static_cast<size_t>(f)];
}

bool& set_since_start(Pane_Family f, Pane_Prop p) {
    return pane_style_set_since_start[static_cast<size_t>(f)][static_cast<size_t>(p)];
}

// A colour relies on its flag because an all-zero colour is a legal override; a size needs no
// flag, as 0 already means inherit.
bool overridden(Pane_Family f, Pane_Prop p) {
    const Pane_Style& st = style_of(f);
    switch (p) {
    case Pane_Prop::Fontsize: return st.fontsize >= 1;
    case Pane_Prop::Bg: return st.bg_set;
    case Pane_Prop::Fg: return st.fg_set;
    }
    return false;
}

// The word up to the first blank, and the trimmed rest after it.
std::string_view split_word(std::string_view text, std::string_view& rest) {
    // Expects text without leading blanks, since one would make the word empty. Trimming the rest
    // lets runs of blanks pass: "proc   fontsize   4" gives "proc" and "fontsize   4".
    size_t blank = text.find(' ');
    if (blank == std::string_view::npos) {
        rest = {};
        return text;
    }
    rest = _trim(text.substr(blank + 1));
    return text.substr(0, blank);
}

void list_overrides(Editor* e) {
    std::string out = "pane:";
    bool any_family = false;
    for (size_t i = static_cast<size_t>(Pane_Family::Results); i < pane_family_count; ++i) {
        auto f = static_cast<Pane_Family>(i);
        bool any_prop = false;
        for (size_t p = 0; p < pane_prop_count; ++p) {
            auto prop = static_cast<Pane_Prop>(p);
            if (!overridden(f, prop)) continue;
            // The first override of a family brings the separator and the family name, later ones
            // just a comma, as in "pane: results fontsize 14, fg #102030; debug fg #ffffff".
            if (!any_prop) {
                out += any_family ? "; " : " ";
                out += family_word(f);
                any_family = true;
            } else {
                out += ",";
            }
            any_prop = true;
            out += " ";
            out += prop_words[p];
            out += " ";
            out += pane_style_format(f, prop);
        }
    }
    if (!any_family) out += " no overrides";
    editor_set_status(e, out);
}

void show_family(Editor* e, Pane_Family f) {
    std::string out = "pane ";
    out += family_word(f);
    out += ": fontsize " + pane_style_format(f, Pane_Prop::Fontsize);
    out += ", bg " + pane_style_format(f, Pane_Prop::Bg);
    out += ", fg " + pane_style_format(f, Pane_Prop::Fg);
    editor_set_status(e, out);
}

std::string key_value(std::string_view key, std::string_view value) {
    std::string out(key);
    out += ": ";
    out += value;
    return out;
}

// Optional sign and decimal digits, the whole text.
std::optional<int64_t> parse_decimal(std::string_view text) {
    int64_t n = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, n);
    // Parsing must reach the end, so "12 pt" is refused rather than read as 12, and a number too
    // big for 64 bits fails as well. A negative such as -5 parses and is left to the caller's
    // range check.
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return n;
}

// A debug setting also drops the lines under its older keys, so that they can't be replayed beside
// the new one. "debugfontsize" concerns the size alone, so saving bg or fg leaves it in place.
bool persist(Pane_Family f, Pane_Prop p, std::string_view key, std::string_view value) {
    if (f != Pane_Family::Debug) return config::persist_line(key, value);
    std::string old_key = "pane dbg ";
    old_key += prop_words[static_cast<size_t>(p)];
    // Holds a view into old_key, which must stay alive and unchanged until the call below returns.
    std::vector<std::string_view> older{old_key};
    if (p == Pane_Prop::Fontsize) older.push_back("debugfontsize");
    return config::persist_line_dropping(key, value, older);
}

uint8_t channel_byte(float v) {
    // Not above zero covers negative values and NaN alike.
    if (!(v > 0.0f)) return 0;
    // Clamping has to come before the cast, because converting a float outside the target's range
    // is undefined. Adding 0.5 turns truncation into rounding: 0.5 gives 127.5 + 0.5 = 128, hex
    // 80.
    float clamped = v < 1.0f ? v : 1.0f;
    return static_cast<uint8_t>(clamped * 255.0f + 0.5f);
}

} // namespace

// The form is chosen from the rounded alpha byte, so 254.6/255 already counts as opaque and loses
// its last two digits.
std::string format_hex_color(Color c) {
    uint8_t r = channel_byte(c.r), g = channel_byte(c.g), b = channel_byte(c.b),
            a = channel_byte(c.a);
    char buf[16];
    if (a == 255 && !(c.a < 0.0f))
        std::snprintf(buf, sizeof buf, "#%02x%02x%02x", r, g, b);
    else
        std::snprintf(buf, sizeof buf, "#%02x%02x%02x%02x", r, g, b, a);
    return buf;
}

std::string pane_style_format(Pane_Family family, Pane_Prop prop) {
    const Pane_Style& st = style_of(family);
    switch (prop) {
    case Pane_Prop::Fontsize:
        return st.fontsize <= 0 ? std::string("inherit") : std::to_string(st.fontsize);
    case Pane_Prop::Bg: return st.bg_set ? format_hex_color(st.bg) : std::string("theme");
    case Pane_Prop::Fg: return st.fg_set ? format_hex_color(st.fg) : std::string("theme");
    }
    return {};
}

void pane_style_set_color(Pane_Family family, Pane_Prop prop, Color c, bool set) {
    if (prop == Pane_Prop::Fontsize) return;
    Pane_Style& st = style_of(family);
    bool& flag = prop == Pane_Prop::Bg ? st.bg_set : st.fg_set;
    Color& color = prop == Pane_Prop::Bg ? st.bg : st.fg;
    // Clearing what is already clear ignores `c`, and setting the stored colour again is no
    // change, so neither raises the counter.
    if (flag == set && (!set || color == c)) return;
    flag = set;
    color = set ? c : Color{};
    ++pane_style_gen;
}

void _pane_cmd(Editor* e, bool bang, std::string_view text) {
    std::string_view rest;
    std::string_view fam_word = split_word(_trim(text), rest);
    if (fam_word.empty()) {
        if (bang)
            editor_set_status(e, usage);
        else
            list_overrides(e);
        return;
    }
    Pane_Family family{};
    if (!family_of(fam_word, family)) {
        editor_set_status(e, "E: unknown pane family: " + std::string(fam_word));
        return;
    }
    std::string_view value;
    std::string_view prop_word = split_word(rest, value);
    if (prop_word.empty()) {
        if (bang)
            editor_set_status(e, usage);
        else
            show_family(e, family);
        return;
    }
    Pane_Prop prop{};
    if (!prop_of(prop_word, prop)) {
        editor_set_status(e, "E: unknown pane property: " + std::string(prop_word));
        return;
    }
    // Built from family_word rather than the typed word, so "pane dbg bg" is shown and saved as
    // "pane debug bg".
    std::string key = "pane ";
    key += family_word(family);
    key += " ";
    key += prop_word;
    // Without a bang a missing value is a query; with one it falls through and clears the
    // override.
    if (value.empty() && !bang) {
        editor_set_status(e, key_value(key, pane_style_format(family, prop)));
        return;
    }

    bool clear = value.empty() || value == "reset" || value == "default" ||
                 (prop == Pane_Prop::Fontsize && value == "0");
    int64_t size = 0;
    Color color{};
    if (!clear && prop == Pane_Prop::Fontsize) {
        std::optional<int64_t> n = parse_decimal(value);
        if (!n) {
            editor_set_status(e, "E: invalid font size: " + std::string(value));
            return;
        }
        // A plain "0" never gets here, as it was taken as a clear above.
        if (*n < 4 || *n > 200) {
            char msg[96];
            std::snprintf(msg, sizeof msg, "E: font size out of range 4-200 (0 = inherit): %lld",
                          static_cast<long long>(*n));
            editor_set_status(e, msg);
            return;
        }
        size = *n;
    } else if (!clear) {
        Color_Lookup parsed = parse_hex_color(value);
        if (!parsed.found) {
            editor_set_status(e, "E: invalid colour: " + std::string(value) +
                                     " (expected #rrggbb[aa] or #rgb[a])");
            return;
        }
        color = parsed.color;
    }

    // Reached only once the value has passed, so a refused command leaves no mark. A typed command
    // marks the pair even when it clears the override or changes nothing; a replayed line gives
    // way to that mark.
    bool& hand_set = set_since_start(family, prop);
    if (applying_config && hand_set) return;
    if (!applying_config) hand_set = true;

    if (prop == Pane_Prop::Fontsize) {
        Pane_Style& st = style_of(family);
        if (st.fontsize != size) {
            st.fontsize = size;
            ++pane_style_gen;
        }
    } else {
        pane_style_set_color(family, prop, color, !clear);
    }
    // A replay ends here: success stays silent, and a bang in the config doesn't write the config
    // while it is being applied.
    if (applying_config) return;

    std::string message = key_value(key, pane_style_format(family, prop));
    if (!bang) {
        editor_set_status(e, message);
        return;
    }
    std::string stored;
    // A colour is saved as typed, so #ABC stays #ABC in the file while the status shows #aabbcc.
    // When clearing, the empty string makes the save remove the line.
    if (!clear) stored = prop == Pane_Prop::Fontsize ? std::to_string(size) : std::string(value);
    editor_set_status(e, _persist_note(message, persist(family, prop, key, stored)));
}

} // namespace editor
