/*
 * Checks the decoder on its own and then the dispatch to the host hooks. The decoder tests append
 * bytes to a private queue, run decode_queue at a time they choose and compare the recorded
 * events, so timeouts are tested without sleeping. The dispatch tests use the live queue through
 * _drain, with hooks that write to a log. That live state is global, so the fixture resets it
 * before each test and puts the hooks back afterwards.
 */
#include "tui/input.h"
#include "tui/input_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/editor/exec_command.h"
#include "core/panetree/tree_test_support.h"

namespace {

using editor::Key;
using tui::Event;
using tui::Event_Kind;

constexpr uint32_t S = tui::mod_shift, C = tui::mod_ctrl, A = tui::mod_alt;
constexpr int64_t ms = 1000 * 1000;

struct Recorded {
    Event_Kind kind;
    Key key;
    char32_t rune;
    uint32_t mods;
    // An owned copy, since the event's view lasts only until the next event. For the same reason
    // raw.text must not be read after the sink has returned.
    std::string text;
    Event raw;
};

bool record(void* context, const Event& ev) {
    auto* out = static_cast<std::vector<Recorded>*>(context);
    out->push_back({ev.kind, ev.key, ev.rune, ev.mods, std::string(ev.text), ev});
    return true;
}

// A decoder with a queue and a lone-Esc time of its own.
using Test_Decoder = tui_test::Own_Decoder;

// Bytes left over from earlier calls on the same decoder are decoded first, which is how the tests
// play split reads. The default time is 1 because an esc_since of 0 means that no ESC waits.
std::vector<Recorded> decode(tui::Decoder& d, std::string_view bytes, int64_t now = 1,
                             bool flush = false) {
    std::vector<Recorded> out;
    d.queue->append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    tui::decode_queue(d, flush, now, record, &out);
    return out;
}

// Uses a fresh decoder that is gone on return, so an unfinished item at the end of the bytes is
// lost without a sign.
std::vector<Recorded> decode(std::string_view bytes) {
    Test_Decoder d;
    return decode(d, bytes);
}

// Reads the decoder's own lone-Esc time, not the live tui::esc_since.
int64_t wait_ms(const tui::Decoder& d, int64_t now) {
    return tui::wait_ms(now, *d.esc_since, 0);
}

TEST(InputDecoder, KeysFromTheTerminalsSequences) {
    struct Case {
        const char* name;
        std::string bytes;
        Key key;
        char32_t rune;
        uint32_t mods;
    } cases[] = {
        {"plain letter", "a", Key::Char, U'a', 0},
        {"ctrl+right", "\x1b[1;5C", Key::CtrlRight, 0, C},
        {"ctrl+shift+right", "\x1b[1;6C", Key::Right, 0, S | C},
        {"ctrl+shift+up", "\x1b[1;6A", Key::CtrlShiftUp, 0, S | C},
        {"ctrl+up", "\x1b[1;5A", Key::Up, 0, C},
        {"ctrl+down", "\x1b[1;5B", Key::CtrlDown, 0, C},
        {"ctrl+shift+down", "\x1b[1;6B", Key::CtrlShiftDown, 0, S | C},
        {"left", "\x1b[D", Key::Left, 0, 0},
        {"shift+tab", "\x1b[Z", Key::Tab, 0, S},
        {"kitty ctrl+c", "\x1b[99;5u", Key::Char, U'c', C},
        {"kitty ctrl+shift+p", "\x1b[112;6u", Key::CtrlShiftP, 0, S | C},
        {"kitty ctrl+P upper", "\x1b[80;5u", Key::CtrlP, 0, C},
        {"kitty keypad enter ctrl", "\x1b[57414;5u", Key::CtrlEnter, 0, C},
        {"kitty esc", "\x1b[27u", Key::Esc, 0, 0},
        {"kitty backspace", "\x1b[127u", Key::Backspace, 0, 0},
        {"kitty shift+enter", "\x1b[13;2u", Key::ShiftEnter, 0, S},
        {"kitty ctrl+space", "\x1b[32;5u", Key::CtrlSpace, 0, C},
        {"modifyOtherKeys ctrl+w", "\x1b[27;5;119~", Key::CtrlW, 0, C},
        {"modifyOtherKeys alt+x", "\x1b[27;3;120~", Key::Char, U'x', A},
        {"byte 0x17", "\x17", Key::CtrlW, 0, C},
        {"byte 0x07 is ctrl+g", "\x07", Key::Char, U'g', C},
        {"byte 0x0a is ctrl+j", "\x0a", Key::Char, U'j', C},
        {"byte 0x0d", "\r", Key::Return, 0, 0},
        {"byte 0x00", std::string(1, '\0'), Key::CtrlSpace, 0, C},
        {"byte 0x1d", "\x1d", Key::CtrlRBracket, 0, C},
        {"byte 0x7f", "\x7f", Key::Backspace, 0, 0},
        {"byte 0x08", "\x08", Key::Backspace, 0, 0},
        {"tab", "\t", Key::Tab, 0, 0},
        {"alt+x", "\x1bx", Key::Char, U'x', A},
        {"alt+return", "\x1b\r", Key::Return, 0, A},
        {"esc esc", "\x1b\x1b", Key::Esc, 0, 0},
        {"ss3 up", "\x1bOA", Key::Up, 0, 0},
        {"ss3 enter", "\x1bOM", Key::Return, 0, 0},
        {"f5", "\x1b[15~", Key::F5, 0, 0},
        {"shift+f5", "\x1b[15;2~", Key::ShiftF5, 0, S},
        {"f9", "\x1b[20~", Key::F9, 0, 0},
        {"shift+f11", "\x1b[23;2~", Key::ShiftF11, 0, S},
        {"delete", "\x1b[3~", Key::Delete, 0, 0},
        {"page up", "\x1b[5~", Key::PageUp, 0, 0},
        {"page down", "\x1b[6~", Key::PageDown, 0, 0},
        {"two-byte utf-8", "\xc3\xa9", Key::Char, U'\u00e9', 0},
        {"four-byte utf-8", "\xf0\x9f\x98\x80", Key::Char, U'\U0001F600', 0},
        {"alt+utf-8", "\x1b\xc3\xa9", Key::Char, U'\u00e9', A},
    };
    for (const Case& c : cases) {
        auto ev = decode(c.bytes);
        // Exactly one event: a sequence that fell apart into characters would give more, and one
        // still waited for would give none.
        ASSERT_EQ(ev.size(), 1u) << c.name;
        EXPECT_EQ(ev[0].kind, Event_Kind::Key) << c.name;
        EXPECT_EQ(ev[0].key, c.key) << c.name;
        EXPECT_EQ(ev[0].rune, c.rune) << c.name;
        EXPECT_EQ(ev[0].mods, c.mods) << c.name;
    }
}

// Covers keys that are recognised but have no editor key (Insert, Home, F1), replies from the
// terminal, and codes that are no characters, such as 55296, which is the surrogate 0xD800.
TEST(InputDecoder, SequencesWithoutAMeaningAreConsumedSilently) {
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"insert", "\x1b[2~"},
        {"home", "\x1b[1~"},
        {"f1", "\x1b[11~"},
        {"kitty functional key", "\x1b[57358u"},
        {"kitty flags reply", "\x1b[?1u"},
        {"device attributes", "\x1b[>0;10;1c"},
        {"x10 mouse", "\x1b[M !!"},
        {"paste end outside a paste", "\x1b[201~"},
        {"unknown final", "\x1b[5q"},
        {"ss3 unknown", "\x1bOP"},
        {"kitty surrogate code", "\x1b[55296u"},
    };
    for (const Case& c : cases) {
        Test_Decoder d;
        auto ev = decode(d, c.bytes);
        EXPECT_TRUE(ev.empty()) << c.name;
        // Without this check an item that is merely incomplete would pass too, as it gives no
        // event either.
        EXPECT_TRUE(d.queue->pending().empty()) << c.name;
        EXPECT_EQ(*d.esc_since, 0) << c.name;
    }
}

TEST(InputDecoder, InvalidUtf8CostsItsBytesAndNothingElse) {
    // In order: a byte UTF-8 never uses, an overlong NUL, a surrogate half, a stray continuation
    // byte, and a code point just above U+10FFFF. The x behind each shows that decoding picks up
    // again at the right byte.
    const char* cases[] = {"\xffx", "\xc0\x80x", "\xed\xa0\x80x", "\x80x", "\xf4\x90\x80\x80x"};
    for (const char* c : cases) {
        Test_Decoder d;
        auto ev = decode(d, c);
        ASSERT_EQ(ev.size(), 1u) << c;
        EXPECT_EQ(ev[0].rune, U'x') << c;
        EXPECT_TRUE(d.queue->pending().empty()) << c;
    }
}

TEST(InputDecoder, MouseReports) {
    struct Case {
        const char* name;
        std::string bytes;
        uint8_t action, button;
        int32_t x, y, dx, dy;
        bool left_drag;
        uint32_t mods;
    } cases[] = {
        {"left press", "\x1b[<0;10;5M", 0, 0, 9, 4, 0, 0, false, 0},
        {"left release", "\x1b[<0;10;5m", 1, 0, 9, 4, 0, 0, false, 0},
        {"right press with ctrl", "\x1b[<18;1;1M", 0, 2, 0, 0, 0, 0, false, C},
        {"wheel down", "\x1b[<65;1;1M", 3, 0, 0, 0, 0, 1, false, 0},
        {"wheel up", "\x1b[<64;3;4M", 3, 0, 2, 3, 0, -1, false, 0},
        {"wheel right with shift", "\x1b[<71;1;1M", 3, 0, 0, 0, 1, 0, false, S},
        {"drag with left held", "\x1b[<32;2;2M", 2, 0, 1, 1, 0, 0, true, 0},
        {"motion without button", "\x1b[<35;7;8M", 2, 3, 6, 7, 0, 0, false, 0},
        {"alt press middle", "\x1b[<9;1;1M", 0, 1, 0, 0, 0, 0, false, A},
    };
    for (const Case& c : cases) {
        auto ev = decode(c.bytes);
        ASSERT_EQ(ev.size(), 1u) << c.name;
        // The mouse fields are only in raw; the other members of Recorded hold what the key and
        // paste tests compare.
        const Event& m = ev[0].raw;
        EXPECT_EQ(m.kind, Event_Kind::Mouse) << c.name;
        EXPECT_EQ(m.action, c.action) << c.name;
        EXPECT_EQ(m.button, c.button) << c.name;
        EXPECT_EQ(m.x, c.x) << c.name;
        EXPECT_EQ(m.y, c.y) << c.name;
        EXPECT_EQ(m.wheel_dx, c.dx) << c.name;
        EXPECT_EQ(m.wheel_dy, c.dy) << c.name;
        EXPECT_EQ(m.left_drag, c.left_drag) << c.name;
        EXPECT_EQ(m.mods, c.mods) << c.name;
    }
}

TEST(InputDecoder, FocusReports) {
    auto ev = decode("\x1b[I\x1b[O");
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].kind, Event_Kind::Focus_In);
    EXPECT_EQ(ev[1].kind, Event_Kind::Focus_Out);
}

TEST(InputDecoder, OverlongAndBrokenCsiSequences) {
    // 65 bytes without a final byte are dropped; what follows is decoded afresh.
    std::string longer = "\x1b[" + std::string(70, '1') + "Ax";
    auto ev = decode(longer);
    // The dropped 65 bytes leave seven digits, the A and the x as characters.
    ASSERT_EQ(ev.size(), 9u);
    EXPECT_EQ(ev[0].rune, U'1');
    EXPECT_EQ(ev[7].rune, U'A');
    EXPECT_EQ(ev[8].rune, U'x');

    // A byte that cannot end a CSI sequence ends it without an event and is decoded itself.
    ev = decode("\x1b[1;5\ry");
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].key, Key::Return);
    EXPECT_EQ(ev[1].rune, U'y');

    // Huge parameters stop growing instead of overflowing.
    ev = decode("\x1b[99999999999999999999;5u");
    EXPECT_TRUE(ev.empty());
}

// Holds because an incomplete item leaves the queue untouched. The inputs include a paste with an
// escape sequence inside it, so some cuts fall within the start marker, the body and the end
// marker.
TEST(InputDecoder, EverySequenceSplitAtEveryByteGivesTheSameEvents) {
    const std::string inputs[] = {
        "\x1b[1;5C",        "\x1b[27;5;119~", "\x1b[<0;10;5M",
        "\xf0\x9f\x98\x80", "\x1bOA",         "\x1b[57414;5u",
        "\x1b[I",           "a\xc3\xa9z",     "\x1b[200~pa\x1b[Ast\x1b[201~q",
    };
    for (const std::string& in : inputs) {
        auto whole = decode(in);
        ASSERT_FALSE(whole.empty()) << in;
        // Starts at 1 and stops before the end, so both reads have at least one byte. No call
        // flushes, so a cut right after an ESC waits for the rest and does not become the Esc key.
        for (size_t cut = 1; cut < in.size(); ++cut) {
            Test_Decoder d;
            auto a = decode(d, in.substr(0, cut));
            auto b = decode(d, in.substr(cut));
            a.insert(a.end(), b.begin(), b.end());
            ASSERT_EQ(a.size(), whole.size()) << in << " cut at " << cut;
            for (size_t i = 0; i < a.size(); ++i) {
                EXPECT_EQ(a[i].kind, whole[i].kind) << in << " cut at " << cut;
                EXPECT_EQ(a[i].key, whole[i].key) << in << " cut at " << cut;
                EXPECT_EQ(a[i].rune, whole[i].rune) << in << " cut at " << cut;
                EXPECT_EQ(a[i].text, whole[i].text) << in << " cut at " << cut;
            }
        }
    }
}

TEST(InputDecoder, AnIncompleteUtf8CharacterWaitsAndABrokenOneCostsOneByte) {
    Test_Decoder d;
    // E2 announces three bytes and 82 continues it, so both stay queued until AC completes U+20AC.
    EXPECT_TRUE(decode(d, "\xe2\x82").empty());
    EXPECT_EQ(d.queue->pending().size(), 2u);
    auto ev = decode(d, "\xac");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].rune, U'\u20ac');

    // This goes to the overload with a fresh decoder, so nothing from the first half can affect
    // it.
    ev = decode("\xe2x");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].rune, U'x');
}

TEST(InputDecoder, LoneEscWaitsForTheWindowThenIsEsc) {
    Test_Decoder d;
    // Any start above 0 would do; the later times are offsets from it, set against the 25 ms
    // window.
    int64_t t0 = 1000 * ms;
    EXPECT_TRUE(decode(d, "\x1b", t0).empty());
    EXPECT_EQ(*d.esc_since, t0);
    EXPECT_EQ(wait_ms(d, t0), 25);
    EXPECT_EQ(wait_ms(d, t0 + 10 * ms), 15);
    EXPECT_LT(t0 + 24 * ms - *d.esc_since, tui::esc_wait_ns);
    // A later pass without new bytes keeps the first time.
    EXPECT_TRUE(decode(d, "", t0 + 5 * ms).empty());
    EXPECT_EQ(*d.esc_since, t0);
    // The window's end is included: at exactly 25 ms the ESC is due, while at 24 ms above it was
    // not.
    EXPECT_GE(t0 + 25 * ms - *d.esc_since, tui::esc_wait_ns);
    EXPECT_EQ(wait_ms(d, t0 + 30 * ms), 0);
    // No new bytes, only the flush: this is the call the main loop makes once the window has run
    // out.
    auto ev = decode(d, "", t0 + 30 * ms, true);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].key, Key::Esc);
    EXPECT_EQ(*d.esc_since, 0);
    ev = decode(d, "j", t0 + 31 * ms);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].rune, U'j');
    // With no ESC waiting there is nothing to wake up for, hence −1 and not 0.
    EXPECT_EQ(wait_ms(d, t0 + 31 * ms), -1);
}

// The same first byte ends up as part of Up or as an Alt prefix, depending only on what follows
// it.
TEST(InputDecoder, EscThenTheRestWithinTheWindow) {
    Test_Decoder d;
    EXPECT_TRUE(decode(d, "\x1b").empty());
    auto ev = decode(d, "[A");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].key, Key::Up);

    Test_Decoder d2;
    EXPECT_TRUE(decode(d2, "\x1b").empty());
    ev = decode(d2, "x");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].rune, U'x');
    EXPECT_EQ(ev[0].mods, A);
}

TEST(InputDecoder, FlushGivesUpAnUnfinishedSequenceAndDecodesTheRest) {
    Test_Decoder d;
    auto ev = decode(d, "\x1b[1;", 1, true);
    // The flush turns just the ESC into a key, so the three bytes behind it come out as characters
    // in the same call.
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].key, Key::Esc);
    EXPECT_EQ(ev[1].rune, U'[');
    EXPECT_EQ(ev[2].rune, U'1');
    EXPECT_EQ(ev[3].rune, U';');
    EXPECT_TRUE(d.queue->pending().empty());
}

TEST(InputPaste, BracketedPasteIsTextWithNewlinesNormalised) {
    // The ESC [ A inside the body must stay text and not become Up. CR LF shrinks to one newline,
    // and the lone CR becomes one as well.
    auto ev = decode("\x1b[200~a\x1b[Ab\r\nc\rd\x1b[201~x");
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].kind, Event_Kind::Paste);
    EXPECT_EQ(ev[0].text, "a\x1b[Ab\nc\nd");
    EXPECT_EQ(ev[1].rune, U'x');
}

TEST(InputPaste, TheEndMarkerInALaterReadCompletesThePaste) {
    Test_Decoder d;
    EXPECT_TRUE(decode(d, "\x1b[200~first part ").empty());
    EXPECT_TRUE(d.in_paste);
    EXPECT_EQ(*d.esc_since, 0) << "no lone-Esc timer inside a paste";
    // The queue now holds 11 + 6 + 4 = 21 bytes, so the next search starts at 21 − 5 = 16, just
    // before the marker at 17. Starting at the end of the old bytes would miss it.
    EXPECT_TRUE(decode(d, "second\x1b[20").empty());
    auto ev = decode(d, "1~");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].text, "first part second");
    EXPECT_FALSE(d.in_paste);
}

TEST(InputPaste, APasteWithoutEndIsGivenUpAfterTheIdleCap) {
    Test_Decoder d;
    int64_t t0 = 5000 * ms;
    EXPECT_TRUE(decode(d, "\x1b[200~stuck", t0).empty());
    // This pass brings no bytes, so the idle clock still counts from t0; the waits checked below
    // depend on that.
    EXPECT_TRUE(decode(d, "", t0 + 1000 * ms).empty()) << "still within the cap";
    // Typing after the cap: what waited is the paste, the new keys are keys again.
    // The loop is told when to wake for the cap, counted from the last bytes that came.
    EXPECT_EQ(tui::paste_wait_ms(d, t0 + 1000 * ms), tui::paste_idle_cap_ns / ms - 1000);
    // One nanosecond later 1999999999 ns are left, which still rounds up to 2000 ms.
    EXPECT_EQ(tui::paste_wait_ms(d, t0 + 1000 * ms + 1), tui::paste_idle_cap_ns / ms - 1000)
        << "rounded up: never woken before the cap";
    EXPECT_EQ(tui::paste_wait_ms(d, t0 + tui::paste_idle_cap_ns), 0);
    EXPECT_EQ(tui::paste_wait_ms(d, t0 + 2 * tui::paste_idle_cap_ns), 0);
    // The new bytes arrive exactly at the cap. "stuck" was the size seen at the last pass, so the
    // paste ends there and "jk" stays behind as input.
    auto ev = decode(d, "jk", t0 + tui::paste_idle_cap_ns);
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].kind, Event_Kind::Paste);
    EXPECT_EQ(ev[0].text, "stuck");
    EXPECT_EQ(ev[1].rune, U'j');
    EXPECT_EQ(ev[2].rune, U'k');
    EXPECT_FALSE(d.in_paste);
    EXPECT_EQ(tui::paste_wait_ms(d, t0 + tui::paste_idle_cap_ns), -1) << "no paste waits";
}

TEST(InputPaste, ASlowPasteThatKeepsArrivingIsNotCut) {
    Test_Decoder d;
    int64_t t = 1;
    decode(d, "\x1b[200~", t);
    std::string expect;
    // Ten steps of 2000 ms last far longer than the 3000 ms cap, which shows that the cap limits
    // the gap between reads and not the whole paste.
    for (int i = 0; i < 10; ++i) {
        t += 2000 * ms; // each piece within the idle cap of the one before
        EXPECT_TRUE(decode(d, "chunk ", t).empty());
        expect += "chunk ";
    }
    auto ev = decode(d, "\x1b[201~", t + 1000 * ms);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].text, expect);
}

TEST(InputPaste, APasteWithoutEndIsGivenUpAtTheSizeCap) {
    Test_Decoder d;
    // Lowered so that the test need not queue the 64 MiB of the default. A body that exactly
    // reaches the cap is already given up.
    d.paste_cap = 4096;
    std::string big(4096, 'a');
    auto ev = decode(d, "\x1b[200~" + big);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].text.size(), 4096u);
    EXPECT_FALSE(d.in_paste);
    ev = decode(d, "x");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].rune, U'x');
}

TEST(InputPaste, TenMegabytesInSmallReadsDecodeAsOnePaste) {
    Test_Decoder d;
    std::string line(99, 'x');
    line += "\r\n";
    decode(d, "\x1b[200~");
    size_t total = 0;
    // Each line has 101 bytes, about 10 MB in all. Were every pass to search from the start of the
    // paste, the work would grow with the square of its size.
    for (int i = 0; i < 100000; ++i) { // 10 MB in 4 KiB-ish reads
        ASSERT_TRUE(decode(d, line).empty());
        total += line.size();
    }
    auto ev = decode(d, "\x1b[201~");
    ASSERT_EQ(ev.size(), 1u);
    // Each of the 100000 lines loses one byte when its CR LF becomes LF.
    EXPECT_EQ(ev[0].text.size(), total - 100000);
}

TEST(InputDecoder, AMegabyteBurstOfKeysDecodesWhole) {
    Test_Decoder d;
    std::string burst;
    for (int i = 0; i < 1 << 20; ++i) burst.push_back(static_cast<char>('a' + i % 26));
    struct Count {
        size_t n = 0;
        char32_t last = 0;
    } count;
    d.queue->append(reinterpret_cast<const uint8_t*>(burst.data()), burst.size());
    // The sink is a plain function pointer, so the lambda cannot capture and gets the counter
    // through the context argument.
    tui::decode_queue(
        d, false, 1,
        [](void* c, const Event& ev) {
            auto* k = static_cast<Count*>(c);
            k->n++;
            k->last = ev.rune;
            return true;
        },
        &count);
    EXPECT_EQ(count.n, burst.size());
    // The last index is 1048575, and 1048575 % 26 = 21, so the burst ends with 'v'.
    EXPECT_EQ(count.last, static_cast<char32_t>('a' + ((1 << 20) - 1) % 26));
    EXPECT_TRUE(d.queue->pending().empty());
}

// Dispatch --------------------------------------------------------------------------------------

struct Dispatch_Log {
    std::vector<Recorded> keys;
    std::vector<std::string> pastes;
    std::vector<int64_t> depths;
    int mice = 0;
    std::string clipboard;
    bool clipboard_ok = false;
};
// The hook lambdas capture nothing and reach the running test's log through this pointer. It is
// set only between SetUp and TearDown, so no hook may run outside them.
Dispatch_Log* g_log = nullptr;

struct Dispatch_Fixture : panetree_test::Tree_Test {
    Dispatch_Log log;
    // Copied when the fixture is constructed, before SetUp replaces the hooks.
    tui::Host_Hooks saved = tui::host_hooks;

    void SetUp() override {
        Tree_Test::SetUp();
        g_log = &log;
        tui::host_hooks = {};
        tui::host_hooks.on_key = [](Key k, char32_t r, uint32_t m) {
            g_log->keys.push_back({Event_Kind::Key, k, r, m, {}, {}});
            // Taken while the hook runs, since the depth is back to its old value once dispatch
            // has returned.
            g_log->depths.push_back(editor::key_press_depth());
        };
        tui::host_hooks.on_paste = [](editor::Editor*, std::string_view t) {
            g_log->pastes.emplace_back(t);
        };
        tui::host_hooks.clipboard_get = [](std::pmr::memory_resource* a) {
            return tui::Clipboard_Text{std::pmr::string(g_log->clipboard, a), g_log->clipboard_ok};
        };
        tui::mouse_hook = [](const Event&) { g_log->mice++; };
        // drain_sink stops after the first event while this is false, so every test that feeds
        // several events needs it set.
        tui::running = true;
        tui::dirty = false;
        tui::has_focus = true;
        tui::input_queue.clear();
        tui::esc_since = 0;
        tui::fallback_clipboard.clear();
    }
    void TearDown() override {
        // The hooks are put back before g_log is cleared, so none of the test's lambdas is left to
        // follow a null pointer.
        tui::host_hooks = saved;
        tui::mouse_hook = nullptr;
        tui::running = false;
        tui::input_queue.clear();
        tui::esc_since = 0;
        Tree_Test::TearDown();
        g_log = nullptr;
    }
    // The time is passed in, so the lone-Esc timer depends on the test and not on the wall clock.
    void feed(std::string_view bytes, bool flush = false, int64_t now = 1) {
        tui::input_queue.append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        tui::_drain(flush, now);
    }
};

TEST_F(Dispatch_Fixture, CtrlCIsEscAndOtherCtrlLettersAreDropped) {
    // Ctrl+C comes once as a kitty sequence and once as the byte 0x03, and both must end as Esc.
    // The bytes 0x07, 0x0A and 0x12 are Ctrl+g, Ctrl+j and Ctrl+r, which are dropped, so three
    // keys remain.
    feed("\x1b[99;5u\x03\x07\x0a\x12x");
    ASSERT_EQ(log.keys.size(), 3u);
    EXPECT_EQ(log.keys[0].key, Key::Esc);
    EXPECT_EQ(log.keys[0].mods, 0u);
    EXPECT_EQ(log.keys[1].key, Key::Esc);
    EXPECT_EQ(log.keys[2].rune, U'x');
    EXPECT_TRUE(tui::dirty);
}

TEST_F(Dispatch_Fixture, KeysRunWithTheKeyPressDepthRaised) {
    int64_t before = editor::key_press_depth();
    feed("a\x17");
    ASSERT_EQ(log.depths.size(), 2u);
    EXPECT_EQ(log.depths[0], before + 1);
    EXPECT_EQ(log.keys[1].key, Key::CtrlW);
    // The depth must fall back after each key, or later code would still count as running inside a
    // key press.
    EXPECT_EQ(editor::key_press_depth(), before);
}

TEST_F(Dispatch_Fixture, ALoneEscThroughTheLiveQueueAndItsTimer) {
    int64_t t0 = 1000 * ms;
    feed("\x1b", false, t0);
    EXPECT_TRUE(log.keys.empty());
    EXPECT_EQ(tui::wait_ms(t0 + 10 * ms, tui::esc_since, 0), 15);
    EXPECT_FALSE(tui::esc_expired(t0 + 24 * ms));
    EXPECT_TRUE(tui::esc_expired(t0 + 25 * ms));
    // The flush delivers the Esc key and clears the timer, so the j fed next is a plain key and
    // not Alt+j.
    tui::_drain(true, t0 + 30 * ms);
    feed("j", false, t0 + 30 * ms);
    ASSERT_EQ(log.keys.size(), 2u);
    EXPECT_EQ(log.keys[0].key, Key::Esc);
    EXPECT_EQ(log.keys[1].rune, U'j');
    EXPECT_EQ(tui::esc_since, 0);
}

TEST_F(Dispatch_Fixture, CtrlVPastesTheClipboardOrTheFallbackCopy) {
    log.clipboard = "from system";
    log.clipboard_ok = true;
    tui::fallback_clipboard = "fallback";
    feed("\x16");
    log.clipboard_ok = false;
    // The kitty form of Ctrl+V (118 is 'v') must take the same path as the byte 0x16 used by the
    // other two feeds.
    feed("\x1b[118;5u");
    log.clipboard_ok = true;
    log.clipboard.clear(); // an empty clipboard pastes nothing, not the fallback
    feed("\x16");
    ASSERT_EQ(log.pastes.size(), 2u);
    EXPECT_EQ(log.pastes[0], "from system");
    EXPECT_EQ(log.pastes[1], "fallback");
    // Ctrl+V is used up by the paste and never reaches on_key.
    EXPECT_TRUE(log.keys.empty());

    panetree::destroy(); // no focused editor: nothing at all
    tui::dirty = false;
    feed("\x16");
    EXPECT_EQ(log.pastes.size(), 2u);
    // Without a focused editor the paste returns before it marks the screen, unlike an empty
    // clipboard, which still sets dirty.
    EXPECT_FALSE(tui::dirty);
}

TEST_F(Dispatch_Fixture, PastesFocusAndMouse) {
    // Three kinds of event in one read, so each must consume exactly its own bytes for the next to
    // be recognised.
    feed("\x1b[200~one\r\ntwo\x1b[201~\x1b[O\x1b[<0;1;1M");
    ASSERT_EQ(log.pastes.size(), 1u);
    EXPECT_EQ(log.pastes[0], "one\ntwo");
    EXPECT_FALSE(tui::has_focus);
    EXPECT_EQ(log.mice, 1);
    feed("\x1b[I");
    EXPECT_TRUE(tui::has_focus);
}

TEST_F(Dispatch_Fixture, DecodingStopsOnceTheProgramStopsRunning) {
    tui::host_hooks.on_key = [](Key, char32_t r, uint32_t) {
        g_log->keys.push_back({Event_Kind::Key, Key::Char, r, 0, {}, {}});
        tui::running = false; // the first key quits
    };
    feed("abc");
    EXPECT_EQ(log.keys.size(), 1u);
    // The a left the queue before its hook ran, and the rest was never decoded, so it is still
    // there as raw bytes.
    EXPECT_EQ(tui::input_queue.pending(), "bc");
}

} // namespace
