/*
 * Runs the memory view: it turns an expression into an address, reads bytes there through the
 * debug adapter and draws them as hex or binary rows. A command, a page step or a stop leads to
 * `mem_request`, which copies the wanted range into the client and either reads at once or first
 * has the expression evaluated. The reply handlers turn the adapter's answer into an
 * `Event_MemResult` on the client's queue, and `_on_mem_result` moves that into `mem_view` and
 * redraws the pane. What the user asked for lives in `mem_view`, while the running request works
 * on the client's `mem_*` copies.
 */
#include "core/debug/memview.h"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

#include "core/buffer/cursor.h"
#include "core/cmdline/parse_int.h"
#include "core/debug/json_read.h"
#include "core/debug/pane_rows.h"
#include "core/debug/rows.h"
#include "core/debug/session.h"
#include "core/debug/value_view.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"

namespace debug {

namespace {

constexpr int32_t mem_float_kind = 8;

// Gives the six bits of a base64 character, or -1 for anything else. That includes '=', so padding
// has to be removed before decoding.
int base64_value(char ch) {
    if (ch >= 'A' && ch <= 'Z') return ch - 'A';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9') return ch - '0' + 52;
    if (ch == '+') return 62;
    if (ch == '/') return 63;
    return -1;
}

// The cast matters because `isspace` is undefined for negative values, which plain char can have
// for bytes above 127.
bool is_blank(char ch) {
    return std::isspace(uint8_t(ch)) != 0;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

int hex_value(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

struct Hex_Scan {
    bool found = false;
    size_t at = 0; // where its "0x" starts
    uint64_t value = 0;
};

// The first "0x" or "0X" followed by a hex digit, read up to 16 digits.
Hex_Scan first_hex(std::string_view text) {
    // The bound leaves room for one digit after the prefix. In "0xg 0x1f" the first prefix has no
    // digit and is skipped, and the scan gives `at` 4 and value 31.
    for (size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i] != '0' || (text[i + 1] != 'x' && text[i + 1] != 'X')) continue;
        if (hex_value(text[i + 2]) < 0) continue;
        Hex_Scan s{true, i, 0};
        // 16 digits fill the 64 bits exactly; a further digit would shift the top ones out, so it
        // is left unread.
        for (size_t j = i + 2, n = 0; j < text.size() && n < 16 && hex_value(text[j]) >= 0;
             ++j, ++n)
            s.value = s.value << 4 | uint64_t(hex_value(text[j]));
        return s;
    }
    return {};
}

int64_t clamp_count(int64_t n) {
    return std::clamp(n, mem_count_min, mem_count_max);
}

void say(std::string_view text) {
    editor::status_focused(text);
}

// Also drops the pointer of a pane that has been closed in the meantime, so it has to run before
// `mem_view.editor` is used.
bool pane_open() {
    if (mem_view.editor && !panetree::editor_is_open(mem_view.editor)) mem_view.editor = nullptr;
    return mem_view.editor != nullptr;
}

// An open pane can be a hidden float. Only a visible one counts here, which spares a stop from
// reading memory that nobody sees.
bool pane_showing() {
    const panetree::Pane_Tree* t = panetree::state;
    for (int64_t i = 0; t && mem_view.editor && i < t->float_count; ++i)
        if (t->floats[size_t(i)].editor == mem_view.editor) return !t->floats[size_t(i)].hidden;
    return false;
}

// Queues a failed result. The text is copied into an arena because callers pass temporary strings.
// While a message is being handled its arena is used and the event carries null; otherwise one is
// acquired and the event carries it along.
void queue_failure(Client* c, std::string_view text) {
    Arena* a = c->msg_arena ? c->msg_arena : _acquire_arena(c);
    _queue(c, Event_MemResult{a == c->msg_arena ? nullptr : a, false, 0, {}, 0, a->copy(text)});
}

// The highest bit comes first, so 5 gives "00000101".
void append_bits(std::string& out, uint8_t b) {
    for (int bit = 7; bit >= 0; --bit) out += (b >> bit) & 1 ? '1' : '0';
}

} // namespace

// The object is never deleted, so the reference stays usable while other globals are destroyed at
// exit.
Mem_View& mem_view = *new Mem_View();

// A result that is not `ok` is how callers tell a literal address from an expression that has to
// be evaluated.
Parsed_Address _parse_address(std::string_view text) {
    std::optional<uint64_t> v = cmdline::parse_uint(trim(text));
    if (!v) return {};
    return {*v, true};
}

// An empty expression keeps the current one with its page, so the command can repeat a read or
// change just the count. A count of zero or less keeps the old count.
void mem_command(std::string_view expression, int64_t count) {
    Mem_View& m = mem_view;
    // All results of the old expression go, or its bytes would appear under the new name. Clearing
    // `resolved` also blocks paging until the new base address is known.
    if (!expression.empty()) {
        m.expression.assign(trim(expression));
        m.page_offset = 0;
        m.resolved = false;
        m.bytes.clear();
        m.unreadable = 0;
        m.read_error.clear();
    }
    if (count > 0) m.count = clamp_count(count);
    // Reached when nothing was ever given, and also when the argument was only blanks, since it is
    // trimmed above.
    if (m.expression.empty()) {
        say("E: usage :mem <expr> [<count>]");
        return;
    }
    m.fresh = true;
    // Asking first means that a refused request opens no pane.
    if (!mem_request()) return;
    // Called for its side effect: a stale pointer must be gone before it is compared with the pane
    // opened next.
    pane_open();
    editor::Editor* pane = panetree::open_float_pane(mem_float_kind, true);
    if (pane && pane != m.editor) {
        _set_view_text(pane, "", "[memory]", editor::PickerKind::DbgMemory, true);
        m.editor = pane;
    }
    if (m.editor) panetree::focus_editor(m.editor);
    // Draws right away, before the answer is in, so that a new expression shows its "reading"
    // header.
    _render_mem(false);
}

// Starts a read and returns whether one was sent; the result comes later through the event queue.
// A refusal changes nothing in the view or the client, which `mem_page` relies on to undo its
// step.
bool mem_request() {
    Client* c = session;
    if (!c) {
        say("dbg: not running");
        return false;
    }
    if (c->backend == Backend_Kind::Dart_Vm) {
        say("dbg: this backend cannot read memory");
        return false;
    }
    if (c->state != State::Paused) {
        say("dbg: not paused");
        return false;
    }
    Mem_View& m = mem_view;
    if (m.expression.empty()) return false;
    // The new generation goes out with every request of this read, including the follow-up ones,
    // so they all belong together. The count, offset and expression are copied because the view
    // may change before the replies arrive.
    c->mem_generation += 1;
    c->mem_count = clamp_count(m.count);
    c->mem_offset = m.page_offset;
    c->mem_expression.assign(m.expression);
    // A literal such as 0x1000 is read directly, while a name such as buf needs an evaluation
    // first to find its address.
    if (Parsed_Address a = _parse_address(m.expression); a.ok)
        _mem_read(c, a.value);
    else
        _mem_evaluate(c, m.expression, 0);
    m.reading = true;
    return true;
}

// Repeats the last read at the same page after a stop and says nothing when there is nothing to
// do. A read that is still running is left alone, so no second one is put on top of it.
void mem_refresh_on_stop() {
    if (!pane_open() || !pane_showing()) return;
    if (mem_view.reading || !session || mem_view.expression.empty()) return;
    mem_request();
}

void action_mem_set_mode(editor::Editor* e) {
    int64_t want = e ? e->action_line : -1;
    Mem_View& m = mem_view;
    // 0 picks hex and 1 picks binary. Any other value, including the -1 for a null editor,
    // switches to the other format.
    m.format = want == 0 || want == 1 ? uint8_t(want) : uint8_t(m.format == 0 ? 1 : 0);
    // The bytes already held are drawn again, so no new read is needed and this works while the
    // program runs.
    if (pane_open())
        _render_mem(false);
    else
        say(m.format == 0 ? "mem: hex" : "mem: binary");
    refresh_panes();
}

// Moves one page of `count` bytes up or down. It needs a resolved base address, because a step
// down must stop at address 0.
void mem_page(int64_t direction) {
    Mem_View& m = mem_view;
    if (direction == 0 || !m.resolved) return;
    int64_t offset = m.page_offset + (direction > 0 ? m.count : -m.count);
    // With a base of 32 and a count of 64, one step down would give -64 and is limited to -32,
    // which reads from 0. The cast cannot overflow, as the base is smaller than a positive int64_t
    // here.
    if (offset < 0 && uint64_t(-offset) > m.base_address) offset = -int64_t(m.base_address);
    int64_t old_offset = m.page_offset;
    bool old_fresh = m.fresh;
    // `mem_request` takes the offset from the view, so it has to be set before the call and put
    // back when the call is refused.
    m.page_offset = offset;
    m.fresh = true;
    if (!mem_request()) {
        m.page_offset = old_offset;
        m.fresh = old_fresh;
    }
}

// Gives the expression to use for the memory of a debug pane row, or an empty string when the row
// is out of range, of another kind or no longer in its list. Entries are found by id, since the
// row index counts across the whole pane.
std::string mem_expression_of_row(const editor::Editor* e, int64_t row) {
    if (!e || e != pane_editor) return {};
    const std::pmr::vector<Pane_Row>& rows = pane_rows();
    if (row < 0 || row >= int64_t(rows.size())) return {};
    const Pane_Row r = rows[size_t(row)];
    // Holds only the path pieces. The returned string is a copy, so it may outlive this buffer.
    std::pmr::monotonic_buffer_resource temp(512, app_memory::pool_resource());
    // Joins the names on the path with dots: "s" and "len" give "s.len".
    auto joined = [](const std::pmr::vector<std::string_view>& names) {
        std::string out;
        for (std::string_view n : names) {
            if (!out.empty()) out += '.';
            out += n;
        }
        return out;
    };
    switch (r.kind) {
    case Pane_Row_Kind::Watch:
        for (const Watch& w : watches())
            if (w.id == r.row_id) return std::string(w.expression);
        return {};
    case Pane_Row_Kind::Local: {
        const Row_List& list = locals();
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].id == r.row_id) return joined(_node_path(list, int64_t(i), 0, &temp));
        return {};
    }
    // The path covers just the members below the watch, so the watch's own expression is put in
    // front of it.
    case Pane_Row_Kind::Watch_Child:
        for (const Watch& w : watches())
            for (size_t i = 0; i < w.children.size(); ++i)
                if (w.children[i].id == r.row_id)
                    return std::string(w.expression) + "." +
                           joined(_node_path(w.children, int64_t(i), 1, &temp));
        return {};
    default: return {};
    }
}

// Closes the pane and drops everything read from the ended session. Expression, count and format
// stay, so a bare command can repeat the read in the next session.
void mem_session_end() {
    Mem_View& m = mem_view;
    if (m.editor) {
        if (panetree::editor_is_open(m.editor)) panetree::destroy_float(m.editor);
        m.editor = nullptr;
    }
    // An answer may never come now, and a flag left set would keep `mem_refresh_on_stop` from
    // reading again.
    m.reading = false;
    m.resolved = false;
    m.page_offset = 0;
    m.bytes.clear();
    m.unreadable = 0;
    m.read_error.clear();
}

// Builds the full text of the pane: a header, an empty line and the rows. An error takes
// precedence in the header, and "reading" appears only while there are no bytes, so a refresh
// keeps the old contents in view.
std::string mem_format(const Mem_View& m) {
    const bool hex = m.format == 0;
    std::string out;
    if (!m.read_error.empty())
        out = fmt::format("{}  (read failed: {})\n\n", std::string_view(m.expression),
                          std::string_view(m.read_error));
    else if (m.bytes.empty() && m.reading)
        out = fmt::format("{}  (reading\xE2\x80\xA6)\n\n", std::string_view(m.expression));
    else
        out = fmt::format("{}  @ 0x{:x}  {} bytes  {}\n\n", std::string_view(m.expression),
                          m.address, int64_t(m.bytes.size()) + std::max<int64_t>(m.unreadable, 0),
                          hex ? "hex" : "binary");
    const size_t per_row = hex ? 16 : 8;
    const size_t cell = hex ? 2 : 8;
    const size_t total = m.bytes.size() + size_t(std::max<int64_t>(m.unreadable, 0));
    out.reserve(out.size() + (total / per_row + 1) * (hex ? 80 : 100));
    for (size_t start = 0; start < total; start += per_row) {
        fmt::format_to(std::back_inserter(out), "0x{:016x}  ", m.address + start);
        for (size_t p = 0; p < per_row; ++p) {
            if (p > 0) out += ' ';
            if (hex && p == 8) out += ' ';
            size_t i = start + p;
            // Cells past the end are filled with blanks so that the text column of a short last
            // row stays aligned.
            if (i >= total)
                out.append(cell, ' ');
            else if (i >= m.bytes.size())
                out.append(cell, '?');
            else if (hex)
                fmt::format_to(std::back_inserter(out), "{:02x}", m.bytes[i]);
            else
                append_bits(out, m.bytes[i]);
        }
        out += "  |";
        for (size_t p = 0; p < per_row && start + p < total; ++p) {
            if (hex && p == 8) out += ' ';
            size_t i = start + p;
            // The index is checked because unreadable cells have no entry in `bytes`.
            uint8_t b = i < m.bytes.size() ? m.bytes[i] : 0;
            out += i >= m.bytes.size() ? '?' : b >= 32 && b <= 126 ? char(b) : '.';
        }
        out += "|\n";
    }
    // Without this the last newline would leave an empty line at the end of the pane.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Takes the pointer as current, so callers run `pane_open` before it.
void _render_mem(bool fresh) {
    if (!mem_view.editor) return;
    _set_view_text(mem_view.editor, mem_format(mem_view), "[memory]", editor::PickerKind::DbgMemory,
                   fresh);
}

void _on_mem_result(const Event_MemResult& r) {
    Mem_View& m = mem_view;
    m.reading = false;
    if (r.ok) {
        // The bytes are copied because the event only has a view of them.
        m.bytes.assign(r.data.begin(), r.data.end());
        m.address = r.address;
        m.unreadable = r.unreadable;
        // The reply is for the page, so taking off the offset gives the address of the expression:
        // 0x1040 at offset 64 gives 0x1000. Negative offsets work through unsigned wrapping:
        // address 0 at offset -32 gives 32.
        if (m.page_offset > 0 && uint64_t(m.page_offset) > r.address)
            m.base_address = 0;
        else
            m.base_address = r.address - uint64_t(m.page_offset);
        m.resolved = true;
        m.read_error.clear();
    } else {
        m.read_error.assign(r.text);
        // A failed read of something new must not leave old bytes below its header. A failed
        // refresh keeps them, under the error.
        if (m.fresh) {
            m.bytes.clear();
            m.unreadable = 0;
        }
        say(fmt::format("mem: {}", r.text));
    }
    // `fresh` is used up only when the text is really drawn.
    if (pane_open()) {
        _render_mem(m.fresh);
        m.fresh = false;
    }
}

// Evaluates in the selected frame, so names mean what they mean there. `second_try` is 0 for the
// user's expression and 1 for a derived one, which ends the attempts after two.
void _mem_evaluate(Client* c, std::string_view expression, int64_t second_try) {
    std::pmr::string a(app_memory::pool_resource());
    a += "{\"expression\":";
    _write_json_string(a, expression);
    a += fmt::format(",\"frameId\":{},\"context\":\"watch\"}}", c->selected_frame_id);
    _request(c, "evaluate", a, Request_Kind::EvaluateMemAddr, c->mem_generation, second_try);
}

// Adds the page offset to the address here, which is why the request itself sends offset 0. An
// offset reaching below zero reads from 0.
void _mem_read(Client* c, uint64_t address) {
    uint64_t at = address;
    if (c->mem_offset < 0 && uint64_t(-c->mem_offset) > address)
        at = 0;
    else
        at = address + uint64_t(c->mem_offset);
    if (c->supports_read_memory) {
        _request(c, "readMemory",
                 fmt::format("{{\"memoryReference\":\"0x{:x}\",\"offset\":0,\"count\":{}}}", at,
                             c->mem_count),
                 Request_Kind::ReadMemory, c->mem_generation);
        return;
    }
    // Without `readMemory` support the read goes out as an lldb command. The 16 bytes per line
    // must agree with what `_parse_lldb_memory_read` takes from a line.
    std::pmr::string a(app_memory::pool_resource());
    a += "{\"expression\":";
    _write_json_string(a, fmt::format("`memory read --size 1 --format y --num-per-line 16 "
                                      "--count {} --force 0x{:x}",
                                      c->mem_count, at));
    a += fmt::format(",\"frameId\":{},\"context\":\"repl\"}}", c->selected_frame_id);
    _request(c, "evaluate", a, Request_Kind::EvaluateMemCmd, c->mem_generation);
}

// Looks for an address in the reply in order of reliability: the memory reference, then a hex
// number in the result text. If neither is there, the address of the expression is tried once
// before giving up.
void _handle_mem_addr_response(Client* c, const boost::json::object& m, int64_t second_try) {
    const boost::json::object& body = json::object(m, "body");
    std::string_view result = json::str(body, "result");
    std::string_view type = json::str(body, "type");
    std::string_view expr = c->mem_expression;
    // For strings and slices the content is wanted and not the value that points to it, so this
    // comes before any address in the reply is used.
    if (second_try == 0 && (type == "string" || (type.size() >= 2 && type.substr(0, 2) == "[]"))) {
        _mem_evaluate(c, fmt::format("({}).data", expr), 1);
        return;
    }
    if (Parsed_Address a = _parse_address(json::str(body, "memoryReference")); a.ok) {
        _mem_read(c, a.value);
        return;
    }
    if (Hex_Scan s = first_hex(result); s.found) {
        // The number counts only at the start or right after '@' or ')', as in "(int *) 0x7ffe10".
        // In "count = 0x10" it is an ordinary value and is passed over.
        std::string_view before = trim(result.substr(0, s.at));
        if (before.empty() || before.back() == '@' || before.back() == ')') {
            _mem_read(c, s.value);
            return;
        }
    }
    if (second_try == 0)
        _mem_evaluate(c, fmt::format("&({})", expr), 1);
    else
        queue_failure(c, fmt::format("not an address: {}", result));
}

// Reads lines such as "0x1000: 0x48 0x65 He": the address is 0x1000, the bytes are 48 and 65, and
// "He" ends the line because 'H' is no hex digit. At most `count` bytes are taken.
Lldb_Memory _parse_lldb_memory_read(std::string_view text, int64_t count) {
    Lldb_Memory out;
    bool seen = false;
    size_t limit = size_t(std::max<int64_t>(count, 0));
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty() || line.substr(0, 6) == "(lldb)") continue;
        // An error line discards the bytes collected before it.
        if (line.substr(0, 6) == "error:") return {false, 0, {}, std::string(line)};
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        Hex_Scan s = first_hex(line.substr(0, colon));
        if (!s.found) continue;
        // Only the first address is kept, so the lines are taken to follow each other without
        // gaps.
        if (!seen) out.address = s.value;
        seen = true;
        std::string_view rest = line.substr(colon + 1);
        // The limit of 16 also keeps the text column out when it happens to look like a hex pair.
        for (size_t on_line = 0; on_line < 16 && out.bytes.size() < limit; ++on_line) {
            while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
            size_t end = 0;
            while (end < rest.size() && !is_blank(rest[end])) ++end;
            std::string_view word = rest.substr(0, end);
            rest.remove_prefix(end);
            if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
                word.remove_prefix(2);
            if (word.size() != 2 || hex_value(word[0]) < 0 || hex_value(word[1]) < 0) break;
            out.bytes += char(hex_value(word[0]) << 4 | hex_value(word[1]));
        }
    }
    if (!seen) return {false, 0, {}, "no memory in reply"};
    out.ok = true;
    return out;
}

void _handle_mem_cmd_response(Client* c, const boost::json::object& m) {
    const boost::json::object& body = json::object(m, "body");
    Lldb_Memory r = _parse_lldb_memory_read(json::str(body, "result"), c->mem_count);
    if (!r.ok) return queue_failure(c, r.error);
    Arena* a = c->msg_arena ? c->msg_arena : _acquire_arena(c);
    // The parsed bytes are local to this function, so the event needs a copy in the arena. Those
    // missing from the count asked for are reported as unreadable: 48 of 64 leave 16.
    std::string_view bytes = a->copy(r.bytes);
    _queue(c, Event_MemResult{a == c->msg_arena ? nullptr : a,
                              true,
                              r.address,
                              std::span<const uint8_t>(
                                  reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                              std::max<int64_t>(c->mem_count - int64_t(r.bytes.size()), 0),
                              {}});
}

void _handle_read_memory_response(Client* c, const boost::json::object& m) {
    const boost::json::object& body = json::object(m, "body");
    Parsed_Address addr = _parse_address(json::str(body, "address"));
    std::string_view data = json::str(body, "data");
    while (!data.empty() && data.back() == '=') data.remove_suffix(1);
    int64_t unreadable = json::integer(body, "unreadableBytes", 0);
    Arena* a = c->msg_arena ? c->msg_arena : _acquire_arena(c);
    bool from_message = a == c->msg_arena;
    auto fail = [&] {
        _queue(c, Event_MemResult{
                      from_message ? nullptr : a, false, 0, {}, 0, "readMemory: undecodable data"});
    };
    // Only what a view can show is decoded (four characters give three bytes): an adapter that
    // answers with far more than was asked costs no more than the answer asked for.
    int64_t asked = std::max<int64_t>(c->mem_count, 0);
    // For 16 bytes this allows 24 characters, which decode to 18; the surplus is cut off after
    // decoding.
    const size_t shown_chars = size_t((asked + 2) / 3) * 4;
    if (data.size() > shown_chars) data = data.substr(0, shown_chars);
    // One leftover character holds just six bits and cannot make a byte.
    if (data.size() % 4 == 1) return fail();
    // Two leftover characters give one more byte and three give two, so 22 characters make 16
    // bytes.
    size_t out_len = data.size() / 4 * 3 + (data.size() % 4 ? data.size() % 4 - 1 : 0);
    uint8_t* out = out_len ? static_cast<uint8_t*>(a->resource.allocate(out_len, 1)) : nullptr;
    size_t o = 0;
    uint32_t acc = 0;
    int bits = 0;
    for (char ch : data) {
        int v = base64_value(ch);
        if (v < 0) return fail();
        // "SGk" shows the steps: after 'G' there are 12 bits, the upper 8 give 0x48 and 4 remain;
        // 'k' makes them 10, which gives 0x69. Older bits stay in `acc`, but the cast to a byte
        // drops them.
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[o++] = uint8_t(acc >> bits);
        }
    }
    // What the adapter gives beyond the count asked for is not shown: neither bytes nor a count
    // of unreadable ones that no view could hold.
    size_t shown = std::min(o, size_t(asked));
    // `shown` is at most `asked`, so the upper bound is never negative, and bytes plus unreadable
    // ones never exceed the count asked for.
    unreadable = std::clamp<int64_t>(unreadable, 0, asked - int64_t(shown));
    _queue(c, Event_MemResult{from_message ? nullptr : a,
                              true,
                              addr.ok ? addr.value : 0,
                              std::span<const uint8_t>(out, shown),
                              unreadable,
                              {}});
}

} // namespace debug
