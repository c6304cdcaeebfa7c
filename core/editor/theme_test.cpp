/*
 * Checks the live colour table, the built-in palettes and the hex parser. The table is
 * process-wide, so tests that touch it run in a fixture that applies the default palette before
 * and after each one. The generation counter is not reset by that; tests save its value and
 * compare against the saved one.
 */
#include "core/editor/theme.h"

#include <gtest/gtest.h>

#include "core/syntax/lex.h"

namespace {

using editor::Color;

struct Theme_Reset : ::testing::Test {
    void SetUp() override { editor::theme_apply("catppuccin-mocha"); }
    void TearDown() override { editor::theme_apply("catppuccin-mocha"); }
};

// Wanted values are written to about three decimals while parsed ones are exact n / 255 fractions,
// so equality would fail; the tolerance covers the rounding.
void expect_near(Color got, Color want) {
    EXPECT_NEAR(got.r, want.r, 1e-3);
    EXPECT_NEAR(got.g, want.g, 1e-3);
    EXPECT_NEAR(got.b, want.b, 1e-3);
    EXPECT_NEAR(got.a, want.a, 1e-3);
}

TEST_F(Theme_Reset, KeysFollowTheSlotOrder) {
    auto keys = editor::theme_keys();
    ASSERT_EQ(keys.size(), 61u);
    EXPECT_EQ(editor::theme_slot_of("syn.text"), 0);
    EXPECT_EQ(editor::theme_slot_of("syn.macro"), int32_t(syntax::Span_Kind::Macro));
    EXPECT_EQ(editor::theme_slot_of("bg"), int32_t(editor::Slot::Bg));
    EXPECT_EQ(editor::theme_slot_of("ghost_fg"), int32_t(editor::Slot::Ghost_Fg));
    EXPECT_EQ(editor::theme_slot_of("tree_git_untracked"), 60);
    // The round trip also proves the names distinct: theme_slot_of answers the first match, so a
    // repeated name would give the lower index at its second place.
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(editor::theme_slot_of(keys[i]), int32_t(i));
    // One letter too many must miss, which rules out prefix matching; the next line rules out
    // ignoring case.
    EXPECT_EQ(editor::theme_slot_of("syn.keywords"), -1);
    EXPECT_EQ(editor::theme_slot_of("BG"), -1);
}

TEST_F(Theme_Reset, DefaultRows) {
    expect_near(editor::theme[editor::Slot::Bg], {0.12f, 0.12f, 0.14f, 1});
    expect_near(editor::theme[editor::Slot::Cursor_Line], {1, 1, 1, 0.05f});
    expect_near(editor::theme[editor::Slot::Ac_Bg], {0.14f, 0.14f, 0.2f, 0.98f});
    // The default palette ties directory names to the type colour; the other palettes tie them to
    // the function colour, as EveryPaletteKeepsTheSharedRows checks.
    expect_near(editor::theme[editor::Slot::Tree_Dir_Fg], editor::theme[editor::Slot::Syn_Type]);
    EXPECT_EQ(editor::theme_name(), "catppuccin-mocha");
}

TEST_F(Theme_Reset, ApplyByNameOrAlias) {
    struct Case {
        const char* name;
        bool ok;
        const char* recorded;
        Color bg;
    } cases[] = {
        {"tokyonight", true, "tokyo-night", {0.102f, 0.106f, 0.149f, 1}},
        {"gruvbox", true, "gruvbox", {0.157f, 0.157f, 0.157f, 1}},
        {"nord", true, "nord", {0.18f, 0.204f, 0.251f, 1}},
        {"onedark", true, "one-dark", {0.157f, 0.173f, 0.204f, 1}},
        {"catppuccin", true, "catppuccin-mocha", {0.12f, 0.12f, 0.14f, 1}},
        {"Nord", false, "catppuccin-mocha", {0.12f, 0.12f, 0.14f, 1}},
        {"", false, "catppuccin-mocha", {0.12f, 0.12f, 0.14f, 1}},
    };
    for (const Case& c : cases) {
        // Each case starts from the default, so a refused name must still show the default's name
        // and background instead of those left by the case before.
        editor::theme_apply("catppuccin-mocha");
        uint64_t gen = editor::theme_generation;
        EXPECT_EQ(editor::theme_apply(c.name), c.ok) << c.name;
        // A refused name must leave the counter alone, or painters would rebuild cached colours
        // for nothing.
        EXPECT_EQ(editor::theme_generation, gen + (c.ok ? 1 : 0)) << c.name;
        EXPECT_EQ(editor::theme_name(), c.recorded) << c.name;
        expect_near(editor::theme[editor::Slot::Bg], c.bg);
    }
}

// Guards relations between rows that a palette edit could break unnoticed: some slots repeat
// another slot of the same palette, others are equal across the palettes. Exact equality is meant
// here, since such rows should hold the same value and not merely a close one.
TEST_F(Theme_Reset, EveryPaletteKeepsTheSharedRows) {
    const auto palettes = editor::builtin_palettes();
    ASSERT_EQ(palettes.size(), 5u);
    const editor::Theme& first = palettes[0].theme;
    for (const editor::Palette& p : palettes) {
        const editor::Theme& t = p.theme;
        EXPECT_EQ(t[editor::Slot::Syn_Punct], t[editor::Slot::Syn_Text]) << p.name;
        EXPECT_EQ(t[editor::Slot::Link_Underline], t[editor::Slot::Syn_Function]) << p.name;
        EXPECT_EQ(t[editor::Slot::Tree_Git_Untracked], t[editor::Slot::Syn_String]) << p.name;
        if (p.name != "catppuccin-mocha") {
            EXPECT_EQ(t[editor::Slot::Tree_Dir_Fg], t[editor::Slot::Syn_Function]) << p.name;
        }
        for (auto s : {editor::Slot::Cursor_Line, editor::Slot::Search_Match,
                       editor::Slot::Gitdiff_Added, editor::Slot::Gitdiff_Modified,
                       editor::Slot::Gitdiff_Deleted, editor::Slot::Gitdiff_Add_Bg,
                       editor::Slot::Gitdiff_Del_Bg, editor::Slot::Gitdiff_Old_Fg})
            EXPECT_EQ(t[s], first[s]) << p.name << " slot " << int(s);
        for (const Color& c : t.colors) {
            for (float v : {c.r, c.g, c.b, c.a}) {
                EXPECT_GE(v, 0.0f) << p.name;
                EXPECT_LE(v, 1.0f) << p.name;
            }
        }
    }
    // Picks palettes by index, so reordering the built-in list fails here even when its colours
    // are unchanged.
    expect_near(palettes[1].theme[editor::Slot::Syn_Keyword], {0.733f, 0.604f, 0.969f, 1});
    expect_near(palettes[2].theme[editor::Slot::Selection], {0.35f, 0.33f, 0.24f, 0.5f});
}

TEST_F(Theme_Reset, SetColorKeepsTheName) {
    ASSERT_TRUE(editor::theme_apply("gruvbox"));
    editor::Color_Lookup black = editor::parse_hex_color("#000000");
    ASSERT_TRUE(black.found);
    // Read after the palette was applied, so the differences below count the single-colour changes
    // alone.
    uint64_t gen = editor::theme_generation;
    EXPECT_TRUE(editor::theme_set_color("bg", black.color));
    EXPECT_EQ(editor::theme_generation, gen + 1);
    expect_near(editor::theme[editor::Slot::Bg], {0, 0, 0, 1});
    EXPECT_EQ(editor::theme_name(), "gruvbox");

    // A full copy of the table, used twice: the refused key must change nothing, and the accepted
    // one must change its own slot and no other.
    editor::Theme before = editor::theme;
    EXPECT_FALSE(editor::theme_set_color("syn.keywords", {1, 1, 1, 1}));
    EXPECT_EQ(editor::theme_generation, gen + 1);
    EXPECT_EQ(editor::theme.colors, before.colors);

    EXPECT_TRUE(editor::theme_set_color("syn.keyword", {1, 0, 0, 1}));
    for (int32_t i = 0; i < editor::theme_slot_count; ++i) {
        if (i != int32_t(editor::Slot::Syn_Keyword)) {
            EXPECT_EQ(editor::theme.colors[i], before.colors[i]);
        }
    }

    editor::Color_Lookup got = editor::theme_get_color("syn.keyword");
    EXPECT_TRUE(got.found);
    expect_near(got.color, {1, 0, 0, 1});
    got = editor::theme_get_color("nope");
    EXPECT_FALSE(got.found);
    // A miss carries a zeroed colour, alpha included, so a caller that ignores found would paint
    // something fully transparent.
    EXPECT_EQ(got.color, Color{});
}

// The rejected forms fail at different points: #12345 has a length of 6, which no form has, fff
// lacks the hash, and #12345g has a valid length but a bad last digit, found after two channels
// were already read.
TEST(ParseHexColor, Forms) {
    struct Case {
        const char* text;
        bool ok;
        Color c;
    } cases[] = {
        {"#fff", true, {1, 1, 1, 1}},
        {"#0008", true, {0, 0, 0, 0x88 / 255.0f}},
        {"#1aF", true, {0x11 / 255.0f, 0xaa / 255.0f, 1, 1}},
        {"#12345678", true, {0x12 / 255.0f, 0x34 / 255.0f, 0x56 / 255.0f, 0x78 / 255.0f}},
        {"#A0b0C0", true, {0xa0 / 255.0f, 0xb0 / 255.0f, 0xc0 / 255.0f, 1}},
        {"#12345", false, {}},
        {"fff", false, {}},
        {"#", false, {}},
        {"#ggg", false, {}},
        {"#12345g", false, {}},
        {"#1234567890", false, {}},
    };
    for (const Case& c : cases) {
        editor::Color_Lookup r = editor::parse_hex_color(c.text);
        EXPECT_EQ(r.found, c.ok) << c.text;
        // Runs for refused texts as well, where the wanted colour is all zero: channels parsed
        // before the bad digit must not leak out.
        expect_near(r.color, c.c);
    }
}

} // namespace
