/*
 * Turns the agent's output into a queue of events. In plain-text mode each chunk becomes a text
 * event; otherwise bytes are gathered until a newline completes a line, which is parsed as one
 * JSON message and sorted by its type. Streamed messages build up state across lines:
 * message_start resets it, block starts and deltas fill it, and block stops turn it into events. A
 * later result message reads the model and token count that the last message_start left. Events
 * are taken out in the order they were queued.
 */
#include "core/chat/parser.h"

#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>

#include "core/chat/json_text.h"

namespace chat {

namespace {

// The user turns and tool results the agent echoes back; they can be huge and are never needed.
constexpr std::string_view user_echo = "{\"type\":\"user\"";

Event make(Event_Kind kind, std::string text = {}, std::string text2 = {}, std::string text3 = {}) {
    Event e;
    e.kind = kind;
    e.text = std::move(text);
    e.text2 = std::move(text2);
    e.text3 = std::move(text3);
    return e;
}

// The limit counts bytes, and a shorter text is taken whole.
std::string cut(std::string_view text, size_t n) {
    return std::string(text.substr(0, n));
}

// Accepts null so that lookups can be chained without a test after each step.
const boost::json::value* obj_member(const boost::json::value* v, std::string_view key) {
    return v ? _json_member(*v, key) : nullptr;
}

bool is_object(const boost::json::value* v) {
    return v && v->is_object();
}

// An integer member (a float is truncated); `fallback` when absent, not a number, or a float
// that no integer holds.
int64_t int_member(const boost::json::value& v, std::string_view key, int64_t fallback) {
    const boost::json::value* m = _json_member(v, key);
    if (!m) return fallback;
    if (m->is_int64()) return m->get_int64();
    if (m->is_uint64()) return int64_t(m->get_uint64());
    // The bounds lie just inside the int64 range, about 9.22e18, because converting a double
    // outside it is undefined. NaN fails both comparisons and gives the fallback.
    if (m->is_double() && m->get_double() >= -9.2e18 && m->get_double() <= 9.2e18)
        return int64_t(m->get_double());
    return fallback;
}

// Token counts and the cost of a session as the status line shows them: a number past what any
// session reaches (or below zero) is left out, as if the agent had not sent it.
constexpr double count_max = 9007199254740992.0; // 2^53: every count below is exact
constexpr double cost_max = 1e9;

// The limit is tested before the cast, so the conversion to int64 cannot overflow.
int64_t count_member(const boost::json::value& v, std::string_view key) {
    double n = _json_num(v, key);
    return n >= 0 && n <= count_max ? int64_t(n) : 0;
}

double cost_member(const boost::json::value& v, std::string_view key) {
    double n = _json_num(v, key);
    return n >= 0 && n <= cost_max ? n : 0;
}

void handle_result(Parser* p, const boost::json::value& root) {
    Event ev;
    ev.kind = Event_Kind::Result;
    const boost::json::value* is_error = _json_member(root, "is_error");
    // A missing or non-boolean is_error counts as success.
    ev.ok = !(is_error && is_error->is_bool() && is_error->get_bool());
    ev.cost = cost_member(root, "total_cost_usd");
    ev.tokens = p->context_tokens;
    if (!p->model.empty()) {
        const boost::json::value* usage = _json_member(root, "modelUsage");
        // The usage table is keyed by model name, so the window can be found only after a
        // message_start has named the model.
        const boost::json::value* row = obj_member(usage, p->model);
        if (is_object(usage) && is_object(row)) ev.window = count_member(*row, "contextWindow");
    }
    std::string_view subtype = _json_str(root, "subtype");
    ev.text2 = subtype;
    if (!ev.ok) {
        std::string_view text = _json_str(root, "result");
        // The most specific text wins: the result, then the API error status, then the subtype.
        if (text.empty()) text = _json_str(root, "api_error_status");
        if (text.empty()) text = subtype;
        ev.text = text;
    }
    _emit(p, std::move(ev));
}

void handle_assistant(Parser* p, const boost::json::value& root) {
    const boost::json::value* message = _json_member(root, "message");
    // Text of other assistant messages is taken from the text_delta events of the stream; just the
    // synthetic ones are read from the finished message.
    if (!message || _json_str(*message, "model") != "<synthetic>") return;
    const boost::json::value* content = _json_member(*message, "content");
    if (!content || !content->is_array()) return;
    for (const boost::json::value& part : content->get_array()) {
        if (_json_str(part, "type") != "text") continue;
        std::string_view text = _json_str(part, "text");
        if (!text.empty()) _emit(p, make(Event_Kind::Text, std::string(text)));
    }
}

} // namespace

namespace {

boost::json::parse_options line_options() {
    boost::json::parse_options options;
    // Boost.JSON stops at a depth of 32 by default, which would turn a deeply nested tool input
    // into a parse error.
    options.max_depth = 4096; // the parser keeps its nesting on the heap
    return options;
}

} // namespace

Parser::Parser() : json_parser({}, line_options()) {}

// The caller owns the parser and gives it back through parser_destroy.
Parser* parser_init(Parser_Kind kind) {
    Parser* p = new Parser;
    p->kind = kind;
    return p;
}

void parser_destroy(Parser* p) {
    delete p;
}

void _emit(Parser* p, Event event) {
    p->events.push_back(std::move(event));
    p->has_events = true;
}

std::optional<Event> pop_event(Parser* p) {
    if (!p || p->events.empty()) return std::nullopt;
    Event ev = std::move(p->events.front());
    p->events.pop_front();
    return ev;
}

// A chunk may end anywhere, even inside a UTF-8 sequence or an escape, since JSON is not looked at
// until its line is complete.
void parser_feed(Parser* p, std::string_view bytes) {
    if (!p || bytes.empty()) return;
    if (p->kind == Parser_Kind::Plain_Text) {
        _emit(p, make(Event_Kind::Text, std::string(bytes)));
        return;
    }
    p->line_buffer.append(bytes);
    // The view stays valid through the loop because the buffer is not changed until every complete
    // line has been handled.
    std::string_view buf = p->line_buffer;
    for (;;) {
        // The search resumes where the last call gave up, so a long line that arrives in many
        // pieces is not scanned again from its start.
        size_t nl = buf.find('\n', p->scanned_to);
        if (nl == std::string_view::npos) {
            p->scanned_to = buf.size();
            break;
        }
        std::string_view line = buf.substr(p->line_start, nl - p->line_start);
        p->line_start = p->scanned_to = nl + 1;
        // _handle_line reads the first byte unchecked and relies on this test.
        if (!line.empty()) _handle_line(p, line);
    }
    // Only the unterminated tail moves; it is at most one line.
    p->line_buffer.erase(0, p->line_start);
    // Positions shift with the erased bytes: for {}, a newline and {"t, line_start is 3 and
    // scanned_to 6, so three bytes remain and scanned_to becomes 3.
    p->scanned_to -= p->line_start;
    p->line_start = 0;
}

void _handle_line(Parser* p, std::string_view line) {
    // Output that is no JSON object makes no event; the latest such line replaces the one before
    // it.
    if (line[0] != '{') {
        p->last_text_line = cut(line, last_text_line_capacity);
        return;
    }
    // Compared byte for byte before any parsing to save the cost of a large line. A user message
    // spelled differently is parsed, but matches no branch below.
    if (line.starts_with(user_echo)) return;
    {
        boost::system::error_code ec;
        // Parsing draws on the parser's own block first and goes to the heap when that is full.
        // Memory is given back all at once when the arena ends.
        boost::json::monotonic_resource arena(p->json_block.data(), p->json_block.size());
        p->json_parser.reset(&arena);
        p->json_parser.write(line.data(), line.size(), ec);
        // The value may be released only after a successful parse; a malformed line therefore ends
        // here without an event.
        boost::json::value root = ec ? boost::json::value() : p->json_parser.release();
        const boost::json::value* type = ec ? nullptr : _json_member(root, "type");
        if (type && type->is_string()) {
            std::string_view t = type->get_string();
            if (t == "system") {
                std::string_view subtype = _json_str(root, "subtype");
                if (subtype == "init") {
                    _emit(p, make(Event_Kind::Init, std::string(_json_str(root, "session_id")),
                                  std::string(_json_str(root, "model")),
                                  std::string(_json_str(root, "permissionMode"))));
                } else if (subtype == "status") {
                    // The mode travels in text3, the same field the init event uses for it.
                    std::string_view mode = _json_str(root, "permissionMode");
                    if (!mode.empty())
                        _emit(p, make(Event_Kind::Permission_Mode, {}, {}, std::string(mode)));
                }
            } else if (t == "stream_event") {
                const boost::json::value* parent = _json_member(root, "parent_tool_use_id");
                // Events that carry a parent tool id are dropped, which keeps their block indexes
                // and token counts out of the state of the top-level stream.
                if (!parent || parent->is_null()) {
                    if (const boost::json::value* ev = _json_member(root, "event"))
                        _handle_stream_event(p, *ev);
                }
            } else if (t == "assistant") {
                handle_assistant(p, root);
            } else if (t == "control_request") {
                const boost::json::value* request = _json_member(root, "request");
                if (request && _json_str(*request, "subtype") == "can_use_tool") {
                    // The input is cut from the line itself and not written out again from the
                    // tree, so its spacing, key order and number spelling stay as sent.
                    std::string_view input = _pluck_json_raw(line, "input");
                    _emit(p, make(Event_Kind::Permission_Request,
                                  std::string(input.empty() ? "{}" : input),
                                  std::string(_json_str(root, "request_id")),
                                  std::string(_json_str(*request, "tool_name"))));
                }
            } else if (t == "control_response") {
                const boost::json::value* response = _json_member(root, "response");
                Event ev = make(Event_Kind::Control_Response, std::string(line));
                // Without a response object the event still goes out, with the whole line in text
                // and no request id.
                if (is_object(response)) {
                    ev.text2 = _json_str(*response, "request_id");
                    ev.ok = _json_str(*response, "subtype") == "success";
                }
                _emit(p, std::move(ev));
            } else if (t == "result") {
                handle_result(p, root);
            }
        }
        // The parser outlives the arena, so it must let go of it before this block ends. Strings
        // read from root were copied into events or parser fields above, as their storage ends
        // here too.
        root = nullptr;
        p->json_parser.reset();
    }
}

void _handle_stream_event(Parser* p, const boost::json::value& event) {
    if (!event.is_object()) return;
    // An event without an index is taken as block 0.
    int64_t index = int_member(event, "index", 0);
    bool valid = index >= 0 && index < int64_t(block_slots);
    std::string_view type = _json_str(event, "type");
    if (type == "message_start") {
        _emit(p, make(Event_Kind::Message_Start));
        // Cleared before the message is examined, so one without usage or model does not inherit
        // the values of the previous message.
        p->blocks.fill(Block_Kind::None);
        p->context_tokens = 0;
        p->model.clear();
        const boost::json::value* message = _json_member(event, "message");
        if (!is_object(message)) return;
        const boost::json::value* usage = _json_member(*message, "usage");
        if (is_object(usage)) {
            // Three counts of at most 2^53 each fit easily in an int64. Cached tokens are part of
            // the context as well: 10 new, 2000 read and 300 written make 2310.
            int64_t sum = count_member(*usage, "input_tokens") +
                          count_member(*usage, "cache_read_input_tokens") +
                          count_member(*usage, "cache_creation_input_tokens");
            p->context_tokens = sum <= int64_t(count_max) ? sum : 0;
        }
        p->model = cut(_json_str(*message, "model"), model_capacity);
    } else if (type == "content_block_start") {
        const boost::json::value* block = _json_member(event, "content_block");
        std::string_view bt = block ? _json_str(*block, "type") : std::string_view();
        Block_Kind kind = bt == "text"       ? Block_Kind::Text
                          : bt == "thinking" ? Block_Kind::Thinking
                          : bt == "tool_use" ? Block_Kind::Tool
                                             : Block_Kind::None;
        if (valid) p->blocks[size_t(index)] = kind;
        if (kind == Block_Kind::Tool) {
            // One name and one input buffer serve all tool blocks, and input deltas are added
            // without regard to their index, so tool blocks must come one after another.
            p->tool_name = _json_str(*block, "name");
            p->tool_input.clear();
        } else if (kind == Block_Kind::Thinking) {
            _emit(p, make(Event_Kind::Thinking_Start));
        }
    } else if (type == "content_block_delta") {
        const boost::json::value* delta = _json_member(event, "delta");
        if (!is_object(delta)) return;
        std::string_view dt = _json_str(*delta, "type");
        if (dt == "text_delta") {
            std::string_view text = _json_str(*delta, "text");
            if (!text.empty()) _emit(p, make(Event_Kind::Text, std::string(text)));
        } else if (dt == "thinking_delta") {
            std::string_view text = _json_str(*delta, "thinking");
            if (!text.empty()) _emit(p, make(Event_Kind::Thinking, std::string(text)));
        } else if (dt == "input_json_delta") {
            // The pieces are no valid JSON by themselves, as a split may fall inside a key or
            // string; they are joined and sent on at the block's stop.
            p->tool_input += _json_str(*delta, "partial_json");
        }
    } else if (type == "content_block_stop") {
        if (!valid) return;
        Block_Kind kind = p->blocks[size_t(index)];
        // Emptying the slot first means that a second stop for the same index emits nothing.
        p->blocks[size_t(index)] = Block_Kind::None;
        if (kind == Block_Kind::Tool) {
            // Tools called without arguments send no pieces, so "{}" keeps the event's input a
            // JSON object.
            _emit(p, make(Event_Kind::Tool_Use,
                          p->tool_input.empty() ? std::string("{}") : p->tool_input,
                          p->tool_name.empty() ? std::string("<tool>") : p->tool_name));
            p->tool_name.clear();
            p->tool_input.clear();
        } else if (kind == Block_Kind::Thinking) {
            _emit(p, make(Event_Kind::Thinking_Stop));
        }
    }
}

} // namespace chat
